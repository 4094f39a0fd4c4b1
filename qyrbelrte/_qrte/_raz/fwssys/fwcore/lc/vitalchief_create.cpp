// The start request on the caller's thread: the start-up policy, the manager's creation,
// the hand-off of the set-up to the guard thread, the outcome and the publication, and the
// end of a failed start.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace vitalchief_detail;

namespace {

// The fallback message of the start-up policy's failures, kept as the hex form of its UTF-8
// bytes (the text database may not exist yet when it is needed).
constexpr const char* kFallbackHex =
    "456e636f756e746572656420736576657265206572726f72207768696c6520707265706172696e6720666f7220737461727475702e";

std::string FallbackMessage() {
  return pyx::Str(py::bytes().attr("fromhex")(kFallbackHex).attr("decode")("utf-8"));
}

py::object Vault() { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_CoreWordingVault"); }
py::object KpiBookCls() { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools", "_KpiLogBook"); }
py::object RelayEnvoy() {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalrelayenvoy", "_JournalRelayEnvoy")
      .attr("_GetInstance")();
}

_LcManager& Mgr(py::handle m_) { return m_.cast<_LcManager&>(); }
const _RunVitalityDriver* Driver(const _LcManager& m_) { return static_cast<const _TILcManager*>(&m_); }

// The text of a Ctrl+C booked during the start request.
constexpr const char* kStartInner = "the start of the framework";

// Books a Ctrl+C (`e_` a KeyboardInterrupt) that came during the start; false for any other
// exception, which the caller passes on.
bool BookStartKbi(const py::error_already_set& e_, bool& interrupted_) {
  if (!lcstop::detail::BookIfKbi(e_, kStartInner)) return false;
  interrupted_ = true;
  return true;
}

// The second take of the start semaphore: it ends when the guard thread gave it, or when
// that thread has ended without giving it, and at the latest after one phase budget. A
// Ctrl+C on the main thread is booked and ends the start (`interrupted_`), but not this
// wait: the set-up on the guard thread must have ended before the start is undone.
bool AwaitHandOff(py::handle sem_, py::handle guard_, bool& interrupted_) {
  using Clock = std::chrono::steady_clock;
  const int64_t budget = _VitalSentry::PhaseBudgetMS(py::none());
  const auto deadline = Clock::now() + std::chrono::milliseconds(budget);
  const auto left = [&deadline] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  bool handed = false;
  for (;;) {
    try {
      if (py::isinstance<_VitalSentry>(guard_)) {
        handed = guard_.cast<_VitalSentry&>().AwaitHandOff(left());
      } else {
        // A guard of another class (a test's): its thread and the semaphore tell.
        py::object thread = py::getattr(guard_, "_VitalSentry__h", py::none());
        while (!(handed = pyx::Truth(sem_.attr("acquire")(py::arg("timeout") = 0.02)))) {
          if (thread.is_none() || !pyx::Truth(thread.attr("is_alive")())) break;
          if (left().count() == 0) break;
        }
        if (handed) sem_.attr("release")();
        handed = handed || thread.is_none() || !pyx::Truth(thread.attr("is_alive")());
      }
      break;
    } catch (py::error_already_set& e) {
      if (!BookStartKbi(e, interrupted_)) throw;
    }
  }
  sem_.attr("acquire")(false);  // a give at the very end still counts
  if (!handed) {
    py::object name = py::getattr(py::getattr(guard_, "_VitalSentry__h", py::none()), "name", py::none());
    plainjournalface::_LogUrgentWarning("lifecycle manager: the guard thread '" +
                                            (name.is_none() ? std::string("VitalSentry") : pyx::Str(name)) +
                                            "' did not end its set-up within " + std::to_string(budget) +
                                            " ms; the start is given up",
                                        true);
  }
  return handed;
}

// __HelperB: the semaphore, the guard's start and the wait for the set-up.
bool HandOff(py::handle mgr_, py::handle runner_, bool& interrupted_) {
  _LcManager& m = Mgr(mgr_);
  py::object sem = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitbasis", "_PySemaphore")(1);
  m.SetField(_LcManager::kS, sem);
  sem.attr("acquire")();
  py::object gi = m.Field_(_LcManager::kGi);
  if (gi.is_none() || !pyx::Truth(gi.attr("_GStart")(sem, runner_))) {
    if (ErrorFree()) BookWK(EC::FE_LCSF_002, WK::eLogMsg_LcManager_TID_022);
    return false;
  }
  if (!AwaitHandOff(sem, gi, interrupted_)) {
    // Booked before the guard's set-up ends: it then ends as failed.
    if (ErrorFree()) Book(EC::FE_LCSF_065);
    return false;
  }
  if (interrupted_) return false;
  if (pyx::Truth(gi.attr("_isGRunning"))) return true;
  if (ErrorFree()) Book(EC::FE_LCSF_065);
  return false;
}

// __HelperA: the log-redirection agent leaves its start-up mode.
void EndAgentMode(py::handle mgr_, bool bSetupOK_) {
  _LcManager& m = Mgr(mgr_);
  py::object dm = m.Field_(_LcManager::kDm);
  bool hl = false;
  if (!dm.is_none()) {
    py::object cfg = dm.attr("fwConfig");
    py::object bs = cfg.is_none() ? py::object(py::none()) : py::object(cfg.attr("coreBootSettings"));
    hl = pyx::AttrTruthIfGiven(bs, "_isLogHighlightingEnabled");
  }
  py::object svc = bSetupOK_ ? _LcManager::__GetLogRDService() : py::object(py::none());
  RelayEnvoy().attr("_ADeactivate")(corecommons::_IsLogRDConsoleSinkEnabled(), hl, svc);
}

// __HelperD: publication as the API connector.
bool Publish(py::handle mgr_, bool bSkipAutoStartMainXT_ = true) {
  _LcManager& m = Mgr(mgr_);
  py::object xh = m.Field_(_LcManager::kXh);
  if (!pyx::AttrTruthIfGiven(xh, "hasPassedSetupPhase") || !pyx::AttrTruthIfGiven(xh, "hasReachedRuntimePhase")) return false;
  if (!m.Field_(_LcManager::kM).is_none() && !bSkipAutoStartMainXT_) return false;
  m._FwCNPublishCoreGateLink(mgr_);
  return true;
}

// Takes back the phases that the history had reached past the set-up.
void CleanHistory(_LcManager& m_, py::handle xh_) {
  if (xh_.is_none()) return;
  _RunVitalityHistory& h = xh_.cast<_RunVitalityHistory&>();
  if (h.hasReachedRuntimePhase()) h._RemoveExecutionState(RV::eRuntimePhase, Driver(m_));
  if (h.hasPassedMxtStartPhase()) h._RemoveExecutionState(RV::eMxtStartPassed, Driver(m_));
  if (h.hasPassedSetupPhase()) h._RemoveExecutionState(RV::eSetupPassed, Driver(m_));
}

// __HelperC: the outcome check and the answer record.
py::object Outcome(py::handle mgr_, bool bAsyncStartupOK_, bool bSkipAutoStartMainXT_ = true) {
  _LcManager& m = Mgr(mgr_);
  py::object mxt = m.Field_(_LcManager::kM);
  auto xh = [&m] { return m.Field_(_LcManager::kXh); };
  auto histText = [&xh] {
    py::object h = xh();
    return h.is_none() ? std::string("None") : pyx::Str(py::str(h));
  };
  if (bAsyncStartupOK_) {
    bool good = pyx::AttrTruthIfGiven(xh(), "isFailureFree") && pyx::AttrTruthIfGiven(xh(), "hasPassedSetupPhase") && pyx::AttrTruthIfGiven(xh(), "hasReachedRuntimePhase");
    if (good) {
      const bool mxtPassed = pyx::AttrTruthIfGiven(xh(), "hasPassedMxtStartPhase");
      good = mxt.is_none() ? !mxtPassed : (bSkipAutoStartMainXT_ || mxtPassed);
    }
    if (good)
      return py::cast(std::make_shared<_LcManager::_FwApiReturnRecord>(mxt, py::none()));
    CleanHistory(m, xh());
    if (!ErrorFree()) return py::none();
    const std::string msg = _CoreWordingVault::FormatText(WK::eLogMsg_LcManager_TID_041, {histText()});
    Book(EC::FE_LCSF_107, msg);
    if (pyx::AttrTruthIfGiven(xh(), "isFailureFree")) Book(EC::FE_LCSF_004, msg);
    return py::none();
  }
  if (!pyx::AttrTruthIfGiven(xh(), "isFailureFree")) return py::none();
  if (pyx::AttrTruthIfGiven(xh(), "hasPassedSetupPhase") && pyx::AttrTruthIfGiven(xh(), "hasReachedRuntimePhase") && !pyx::AttrTruthIfGiven(xh(), "hasPassedMxtStartPhase") &&
      (mxt.is_none() || !bSkipAutoStartMainXT_))
    return py::none();
  CleanHistory(m, xh());
  Book(EC::FE_LCSF_003, _CoreWordingVault::FormatText(WK::eLogMsg_LcManager_TID_040, {histText()}));
  return py::none();
}

// The manager's creation and the hand-off (the body of the start request); `mgr_` receives
// the manager once it is built.
py::object Create(py::handle startupPolicy_, py::handle startOptions_, py::object& mgr_) {
  if (_LcManager::__HMDivDD()) return py::none();
  py::object kpi = KpiBookCls().attr("_GetStartupKPI")();
  py::object ruleCls = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootrule", "_CoreBootRule");
  if (!pyx::IsInstance(startupPolicy_, ruleCls) || !pyx::AttrTruthIfGiven(startupPolicy_, "isValid")) {
    Fatal(EC::VFE_00365);
    return py::none();
  }
  if (kpi.is_none() || !pyx::IsInstance(kpi, KpiBookCls()) || !pyx::AttrTruthIfGiven(kpi, "isValid")) {
    Fatal(EC::VFE_00366);
    return py::none();
  }
  py::object pass = startupPolicy_.attr("_myPPass");
  _LcFailure::_ClearInstance();
  py::object old = _LcFailure::_GetRunVitalityHistory();
  if (!old.is_none()) {
    old.attr("CleanUpByOwnerRequest")(old.attr("_myPPass"));
    // A later start in the process: the fatal errors that the earlier run logged are that
    // run's, and would refuse the new main task.
    plainjournalface::_ClearLogHistory();
  }
  py::object xh = LcAttr("runvitality", "_RunVitalityHistory")(pass);
  if (!pyx::Truth(xh.attr("IsLcExecutionStateSet")(pyx::EnumObject(RV::ePreConfigPhase)))) {
    BookWK(EC::FE_LCSF_104, WK::eLogMsg_LcManager_TID_038);
    xh.attr("CleanUpByOwnerRequest")(pass);
    return py::none();
  }
  _LcFailure::_SetRunVitalityHistory(xh);
  mgr_ = _LcManager::Class()(pass, startupPolicy_, startOptions_, py::arg("mainXT_") = py::none());
  if (!pyx::AttrTruthIfGiven(xh, "isFailureFree")) {
    mgr_.attr("CleanUpByOwnerRequest")(pass);
    return py::none();
  }
  py::object runner = _LcManager::Class().attr("_VitalChiefSetupRunner")(pass, startOptions_, py::arg("mainXT_") = py::none());
  _LcManager& m = Mgr(mgr_);
  py::object gi = m.Field_(_LcManager::kGi);
  // A Ctrl+C on the main thread from here on is booked once and undoes the start: the
  // framework stops as after a refused start, without a failure, and the start answers none.
  bool interrupted = false, started = false, stop = false, agentEnded = false;
  py::object result = py::none();
  try {
    started = HandOff(mgr_, runner, interrupted);
    const bool ok = !interrupted && started && _LcFailure::IsSetupPhasePassed() &&
                    pyx::AttrTruthIfGiven(runner, "isVitalChiefSetupRunnerSucceeded") && pyx::AttrTruthIfGiven(xh, "isFailureFree") &&
                    pyx::AttrTruthIfGiven(xh, "hasPassedSetupPhase") && pyx::AttrTruthIfGiven(xh, "hasReachedRuntimePhase");
    agentEnded = true;
    EndAgentMode(mgr_, ok);
    if (!interrupted) {
      stop = ok ? !Publish(mgr_, true) : started;
      result = Outcome(mgr_, ok, true);
    }
  } catch (py::error_already_set& e) {
    if (!BookStartKbi(e, interrupted)) throw;
  }
  if (interrupted) {
    result = py::none();
    // The guard thread may run: its set-up ends before the start is undone.
    bool dummy = false;
    if (!gi.is_none() && py::isinstance<_VitalSentry>(gi)) {
      _VitalSentry& g = gi.cast<_VitalSentry&>();
      for (;;) {
        try {
          g.AwaitHandOff(std::chrono::milliseconds(_VitalSentry::PhaseBudgetMS(py::none())));
          break;
        } catch (py::error_already_set& e) {
          if (!BookStartKbi(e, dummy)) throw;
        }
      }
    }
    started = !gi.is_none() && pyx::AttrTruthIfGiven(gi, "_isGRunning");
    if (!agentEnded) {
      try {
        EndAgentMode(mgr_, false);
      } catch (py::error_already_set& e) {
        if (!BookStartKbi(e, dummy)) throw;
      }
    }
  }
  if (result.is_none()) stop = true;
  if (stop) {
    bool dummy = false;
    const auto step = [&](const std::function<void()>& fn_) {
      try {
        fn_();
      } catch (py::error_already_set& e) {
        if (!BookStartKbi(e, dummy)) throw;
      }
    };
    step([&] { m.__StopFW(true); });
    step([&] {
      py::object sdh = m.Field_(_LcManager::kSdh);
      if (sdh.is_none() || !sdh.cast<_LcManager::_LcSDHelper&>()._isJoinRequestSubmitted()) m.__JoinFW(true);
    });
  }
  // A failed start ends here whatever the stop and join did: no manager stays registered,
  // and nothing of it is cleaned up under a guard thread that still runs.
  if (result.is_none()) {
    if (!gi.is_none() && py::isinstance<_VitalSentry>(gi)) {
      _VitalSentry& g = gi.cast<_VitalSentry&>();
      bool dummy = false;
      for (;;) {
        try {
          g.JoinFor(std::chrono::milliseconds(_VitalSentry::JoinBudgetMS(m.Field_(_LcManager::kMi))));
          break;
        } catch (py::error_already_set& e) {
          if (!BookStartKbi(e, dummy)) throw;
        }
      }
    }
    m.WalkDownAndCleanUp();
  }
  return result;
}

}  // namespace

py::object _LcManager::_CreateStartupPolicy(py::handle ppass_) {
  const std::string fallback = FallbackMessage();
  py::object vault = Vault();
  py::object status = vault.attr("GetCreateStatus")();
  const bool idle = pyx::AttrTruthIfGiven(status, "isTDBIdle");
  py::object policy = py::none();
  if (!idle && !pyx::AttrTruthIfGiven(status, "isTDBCreated")) {
    Book(EC::FE_LCSF_096, fallback);
  } else {
    py::object kpi = KpiBookCls().attr("_CreateStartupKPI")(pyx::EnumObject(_ELcKpiID::eFwStartRequest));
    if (kpi.is_none() || !pyx::AttrTruthIfGiven(kpi, "isValid")) {
      if (!kpi.is_none()) kpi.attr("CleanUp")();
      Book(EC::FE_LCSF_097, fallback);
    } else {
      policy = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootrule", "_CoreBootRule")(ppass_);
      if (!pyx::AttrTruthIfGiven(policy, "isValid")) {
        EndWith(policy, ppass_);
        policy = py::none();
        Book(EC::FE_LCSF_098, fallback);
      } else if (idle) {
        vault.attr("_CreateDB")(policy.attr("_isReleaseModeEnabled"));
        if (!pyx::AttrTruthIfGiven(vault.attr("GetCreateStatus")(), "isTDBCreated")) {
          EndWith(policy, ppass_);
          policy = py::none();
          Book(EC::FE_LCSF_099, fallback);
        }
      }
      if (!policy.is_none()) {
        py::object ts = vault.attr("_GetDBTimestamps")();
        kpi.attr("AddKPI")(pyx::EnumObject(_ELcKpiID::eTextDBFirstFetch), py::arg("usTimeTicksKPI_") = ts[py::int_(0)]);
        kpi.attr("AddKPI")(pyx::EnumObject(_ELcKpiID::eTextDBCreate), py::arg("usTimeTicksKPI_") = ts[py::int_(1)]);
      }
    }
  }
  if (policy.is_none()) {
    _LcFailure::_PrintLcResult();
    return py::none();
  }
  RelayEnvoy().attr("_AActivate")();
  return policy;
}

py::object _LcManager::_CreateVitalChief(py::handle startupPolicy_, py::handle startOptions_) {
  if (__HMDivDD()) return py::none();
  py::object result = py::none(), mgr = py::none();
  if (!pyx::AttrTruthIfGiven(pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.corecommons", "_GetRteConfig")(), "_isFrozen"))
    BookWK(EC::FE_LCSF_110, WK::eLogMsg_LcManager_TID_027);
  else
    result = Create(startupPolicy_, startOptions_, mgr);
  if (result.is_none()) _LcFailure::_PrintLcResult();
  // The outcome goes on the run-state record of this start: the new manager's, the
  // process's first one only when no manager was built.
  py::object rs = mgr.is_none() ? py::object(py::none()) : Mgr(mgr).Field_(kRs);
  if (rs.is_none()) rs = LcAttr("vitalstanding", "_HCLZ").attr("_HMLZBA")();
  rs.attr("_HMLZBC")(py::arg("bFailure_") = result.is_none());
  return result;
}

void _LcManager::WalkDownAndCleanUp() {
  if (cleaned_.load()) return;
  WalkScopeDown();
  CleanUpWithPass(Pass());
}

void _LcManager::WalkScopeDown() {
  py::object cur = __curLcScope();
  const int64_t s = cur.attr("value").cast<int64_t>();
  if (s >= static_cast<int64_t>(_ELcScope::eSemiIPC)) {
    for (int64_t v = s - 1; v >= 0; --v)
      __UpdateScope(__curLcScope(), Scope(static_cast<_ELcScope>(v)));
  }
}

}  // namespace qyr
