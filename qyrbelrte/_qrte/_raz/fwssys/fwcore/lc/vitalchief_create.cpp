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
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace vitalchief_detail;

namespace {

// The fallback message of the start-up policy's failures, kept as the hex form of its UTF-8
// bytes (the text database may not exist yet when it is needed).
constexpr const char* kFallbackHex =
    "456e636f756e746572656420736576657265206572726f72207768696c6520707265706172696e6720666f7220737461727475702e";

std::string FallbackMessage() {
  std::string text;
  const auto nibble = [](char c_) { return c_ <= '9' ? c_ - '0' : c_ - 'a' + 10; };
  for (const char* p = kFallbackHex; p[0] && p[1]; p += 2) text.push_back(static_cast<char>(nibble(p[0]) * 16 + nibble(p[1])));
  return text;
}

// The log-redirection agent (the process's one).
std::shared_ptr<_JournalRelayEnvoy> RelayEnvoy(const char* op_) {
  // Its module makes the agent's parts at load: loaded before the first use.
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalrelayenvoy");
  std::shared_ptr<_JournalRelayEnvoy> e = _JournalRelayEnvoy::_GetInstance();
  if (!e) throw py::attribute_error("'NoneType' object has no attribute '" + std::string(op_) + "'");
  return e;
}

_LcManager& Mgr(py::handle m_) { return m_.cast<_LcManager&>(); }
const _RunVitalityDriver* Driver(const _LcManager& m_) { return static_cast<const _TILcManager*>(&m_); }

using vitalhops::RuleFlag;
using vitalhops::RuleQ;
using vitalhops::XhFlagIfGiven;
using vitalhops::XhQ;

// The set-up runner's `isVitalChiefSetupRunnerSucceeded` (false for none).
bool RunnerSucceeded(py::handle runner_) {
  using R = _LcManager::_VitalChiefSetupRunner;
  static const pyx::Hop<R> hop("isVitalChiefSetupRunnerSucceeded");
  return hopkit::Truth(hop, runner_, [](const R& r_) { return r_.isVitalChiefSetupRunnerSucceeded(); });
}

// The text of a Ctrl+C booked during the start request.
constexpr const char* kStartInner = "the start of the framework";

// How long a start that gave up on the guard's set-up still waits for the guard thread's end.
constexpr int64_t kGivenUpGraceMS = 1000;

// Books a Ctrl+C (`e_` a KeyboardInterrupt) that came during the start; false for any other
// exception, which the caller passes on.
bool BookStartKbi(const py::error_already_set& e_, bool& interrupted_) {
  if (!lcstop::detail::BookIfKbi(e_, kStartInner)) return false;
  interrupted_ = true;
  return true;
}

// Runs one step of undoing the start: a further Ctrl+C in it is booked and ends that step.
void KbiStep(const std::function<void()>& fn_) {
  bool again = false;
  try {
    fn_();
  } catch (py::error_already_set& e) {
    if (!BookStartKbi(e, again)) throw;
  }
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
        py::object thread = vitalhops::GuardThread(guard_);
        while (!(handed = pyx::Truth(pyx::Attr(sem_, "acquire"_n)(py::arg("timeout") = 0.02)))) {
          if (thread.is_none() || !pyx::Truth(pyx::CallAttr(thread, "is_alive"_n))) break;
          if (left().count() == 0) break;
        }
        if (handed) pyx::CallAttr(sem_, "release"_n);
        handed = handed || thread.is_none() || !pyx::Truth(pyx::CallAttr(thread, "is_alive"_n));
      }
      break;
    } catch (py::error_already_set& e) {
      if (!BookStartKbi(e, interrupted_)) throw;
    }
  }
  pyx::CallAttr(sem_, "acquire"_n, false);  // a give at the very end still counts
  if (!handed) {
    py::object name = pyx::Attr(vitalhops::GuardThread(guard_), "name", pyx::orValue(py::none()));
    report::UrgentWarning("lifecycle manager: the guard thread '" +
                                            (name.is_none() ? std::string("VitalSentry") : pyx::Str(name)) +
                                            "' did not end its set-up within " + std::to_string(budget) +
                                            " ms; the start is given up",
                                        true);
  }
  return handed;
}

// What the set-up on the guard thread and the framework's threads import at their first
// use, imported here on the caller's thread before the guard starts: an import there would
// count against the set-up's budget (a slow disk, a loaded machine, the host's import lock
// held by another thread), and the undo of a start given up would wait for an import of the
// guard thread that it needs itself. Nested imports come with these.
void LoadFrameworkModules() {
  static constexpr const char* kModules[] = {
      "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitallinkage",
      "qyrbelrte._qrte._raz.fwssys.fwcore.config.launchflagscore",
      "qyrbelrte._qrte._raz.fwssys.fwcore.config.coreoptionreader",
      "argparse", "locale", "errno",  // the option reader's parser and what its texts import
      "qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootsettings",
      "qyrbelrte._qrte._raz.fwssys.fwcore.config.corewardsettings",
      "qyrbelrte._qrte._raz.fwssys.fwcore.wardoverseer",
      "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basecoreduty",
      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobrostercore",
      "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbroker",
      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.corerelay",
      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.coreforkroster",
      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.corejournalrelay",
      "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalhaltcoord",  // the stop's, on a task's thread
  };
  for (const char* m : kModules) pyx::Import(m);
}

// __HelperB: the semaphore, the guard's start and the wait for the set-up.
bool HandOff(py::handle mgr_, py::handle runner_, bool& interrupted_, bool& givenUp_) {
  _LcManager& m = Mgr(mgr_);
  LoadFrameworkModules();
  static pyx::OnceObject semCls;
  py::object sem = semCls.Get([] {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitbasis", "_PySemaphore");
  })(1);
  m.SetField(_LcManager::kS, sem);
  pyx::CallAttr(sem, "acquire"_n);
  py::object gi = m.Field_(_LcManager::kGi);
  if (gi.is_none() || !vitalhops::GuardStart(gi, sem, runner_)) {
    if (ErrorFree()) BookWK(EC::FE_LCSF_002, K::eLogMsg_LcManager_TID_022);
    return false;
  }
  if (!AwaitHandOff(sem, gi, interrupted_)) {
    givenUp_ = true;
    // Booked before the guard's set-up ends: it then ends as failed.
    if (ErrorFree()) Book(EC::FE_LCSF_065);
    return false;
  }
  if (interrupted_) return false;
  if (vitalhops::GuardRunning(gi)) return true;
  if (ErrorFree()) Book(EC::FE_LCSF_065);
  return false;
}

// __HelperA: the log-redirection agent leaves its start-up mode.
void EndAgentMode(py::handle mgr_, bool bSetupOK_) {
  _LcManager& m = Mgr(mgr_);
  py::object dm = m.Field_(_LcManager::kDm);
  bool hl = false;
  if (!dm.is_none()) {
    py::object cfg = vitalhops::DmField(dm, _LcDepManager::kC);
    py::object bs = cfg.is_none() ? py::object(py::none()) : vitalhops::CfgBootSettings(cfg);
    // The boot settings belong to the configuration layer: read by name.
    hl = pyx::Attr(bs, "_isLogHighlightingEnabled", pyx::truthIfGiven);
  }
  py::object svc = bSetupOK_ ? _LcManager::__GetLogRDService() : py::object(py::none());
  RelayEnvoy("_ADeactivate")->_ADeactivate(corecommons::_IsLogRDConsoleSinkEnabled(), hl, svc);
}

// __HelperD: publication as the API connector.
bool Publish(py::handle mgr_, bool bSkipAutoStartMainXT_ = true) {
  _LcManager& m = Mgr(mgr_);
  py::object xh = m.Field_(_LcManager::kXh);
  if (!XhFlagIfGiven(xh, XhQ::kSetupPassed) || !XhFlagIfGiven(xh, XhQ::kRuntime)) return false;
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

// __HelperC: the outcome check and the answer record. A start that did not succeed always
// books a set-up failure when none is booked yet (`bInterrupted_`: the failure names the
// Ctrl+C), so that its banner never says SUCCESS.
py::object Outcome(py::handle mgr_, bool bAsyncStartupOK_, bool bSkipAutoStartMainXT_ = true, bool bInterrupted_ = false) {
  _LcManager& m = Mgr(mgr_);
  py::object mxt = m.Field_(_LcManager::kM);
  auto xh = [&m] { return m.Field_(_LcManager::kXh); };
  auto histText = [&xh] {
    py::object h = xh();
    return h.is_none() ? std::string("None") : pyx::Str(py::str(h));
  };
  if (bAsyncStartupOK_) {
    bool good = XhFlagIfGiven(xh(), XhQ::kFailureFree) && XhFlagIfGiven(xh(), XhQ::kSetupPassed) &&
                XhFlagIfGiven(xh(), XhQ::kRuntime);
    if (good) {
      const bool mxtPassed = XhFlagIfGiven(xh(), XhQ::kMxtPassed);
      good = mxt.is_none() ? !mxtPassed : (bSkipAutoStartMainXT_ || mxtPassed);
    }
    if (good)
      return py::cast(std::make_shared<_LcManager::_FwApiReturnRecord>(mxt, py::none()));
    CleanHistory(m, xh());
    if (!ErrorFree()) return py::none();
    const std::string msg = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_041, {histText()});
    Book(EC::FE_LCSF_107, msg);
    if (XhFlagIfGiven(xh(), XhQ::kFailureFree)) Book(EC::FE_LCSF_004, msg);
    return py::none();
  }
  if (!XhFlagIfGiven(xh(), XhQ::kFailureFree)) return py::none();
  // No exception for a set-up that passed: the start answers none all the same.
  CleanHistory(m, xh());
  Book(EC::FE_LCSF_003, _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_040,
                                                      {bInterrupted_ ? lcstop::detail::KbiText(kStartInner) : histText()}));
  return py::none();
}

// The manager's creation and the hand-off (the body of the start request); `mgr_` receives
// the manager once it is built.
py::object Create(py::handle startupPolicy_, py::handle startOptions_, py::object& mgr_) {
  if (_LcManager::__HMDivDD()) return py::none();
  std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_GetStartupKPI();
  if (!pyx::As<_CoreBootRule>(startupPolicy_) || !RuleFlag(startupPolicy_, RuleQ::kValid)) {
    Fatal(EC::VFE_00365);
    return py::none();
  }
  if (!kpi || !kpi->isValid()) {
    Fatal(EC::VFE_00366);
    return py::none();
  }
  py::object pass = pyx::Attr(startupPolicy_, "_myPPass"_n);
  _LcFailure::_ClearInstance();
  py::object old = _LcFailure::_GetRunVitalityHistory();
  if (!old.is_none()) {
    EndWith(old, pyx::Attr(old, "_myPPass"_n));
    // A later start in the process: the fatal errors that the earlier run logged are that
    // run's, and would refuse the new main task.
    plainjournalface::_ClearLogHistory();
  }
  py::object xh = LcAttr("runvitality", "_RunVitalityHistory")(pass);
  if (!vitalhops::XhIsSet(xh, RV::ePreConfigPhase)) {
    BookWK(EC::FE_LCSF_104, K::eLogMsg_LcManager_TID_038);
    EndWith(xh, pass);
    return py::none();
  }
  _LcFailure::_SetRunVitalityHistory(xh);
  mgr_ = _LcManager::Class()(pass, startupPolicy_, startOptions_, py::arg("mainXT_") = py::none());
  if (!XhFlagIfGiven(xh, XhQ::kFailureFree)) {
    EndWith(mgr_, pass);
    return py::none();
  }
  py::object runner = pyx::Attr(_LcManager::Class(), "_VitalChiefSetupRunner"_n)(pass, startOptions_, py::arg("mainXT_") = py::none());
  _LcManager& m = Mgr(mgr_);
  py::object gi = m.Field_(_LcManager::kGi);
  // A Ctrl+C on the main thread from here on is booked once and undoes the start: the
  // framework stops as after a refused start, with a set-up failure that names the Ctrl+C,
  // and the start answers none.
  bool interrupted = false, started = false, stop = false, agentEnded = false, givenUp = false;
  py::object result = py::none();
  try {
    started = HandOff(mgr_, runner, interrupted, givenUp);
    const bool ok = !interrupted && started && _LcFailure::IsSetupPhasePassed() &&
                    RunnerSucceeded(runner) && XhFlagIfGiven(xh, XhQ::kFailureFree) &&
                    XhFlagIfGiven(xh, XhQ::kSetupPassed) && XhFlagIfGiven(xh, XhQ::kRuntime);
    agentEnded = true;
    EndAgentMode(mgr_, ok);
    if (!interrupted) {
      stop = ok ? !Publish(mgr_, true) : started;
      result = Outcome(mgr_, ok, true);
    }
    // A Ctrl+C that came meanwhile is taken here, while the start can still be undone: left
    // pending, it would leave the request as an exception with the framework up.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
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
    started = !gi.is_none() && vitalhops::GuardRunning(gi);
    if (!agentEnded) KbiStep([&] { EndAgentMode(mgr_, false); });
    KbiStep([&] { Outcome(mgr_, false, true, true); });
  }
  if (result.is_none()) stop = true;
  if (stop) {
    KbiStep([&] { m.__StopFW(true); });
    KbiStep([&] {
      py::object sdh = m.Field_(_LcManager::kSdh);
      if (sdh.is_none() || !sdh.cast<_LcManager::_LcSDHelper&>()._isJoinRequestSubmitted()) m.__JoinFW(true);
    });
  }
  // A failed start ends here whatever the stop and join did: no manager stays registered,
  // and nothing of it is cleaned up under a guard thread that still runs. A start that gave
  // up on the set-up does not wait for it again: what the guard thread has not ended in a
  // moment it undoes itself at its end, and the start answers now.
  if (result.is_none()) {
    if (!gi.is_none() && py::isinstance<_VitalSentry>(gi)) {
      _VitalSentry& g = gi.cast<_VitalSentry&>();
      const std::chrono::milliseconds span(givenUp ? kGivenUpGraceMS
                                                   : _VitalSentry::JoinBudgetMS(m.Field_(_LcManager::kMi)));
      bool dummy = false, ended = false;
      for (;;) {
        try {
          ended = g.JoinFor(span);
          break;
        } catch (py::error_already_set& e) {
          if (!BookStartKbi(e, dummy)) throw;
        }
      }
      if (!ended && givenUp) {
        py::object mgr = mgr_;
        if (g.LeaveUndo(pyx::MakeCallable([mgr] { Mgr(mgr).WalkDownAndCleanUp(); }))) return result;
      }
    }
    m.WalkDownAndCleanUp();
  }
  return result;
}

}  // namespace

py::object _LcManager::_CreateStartupPolicy(py::handle ppass_) {
  const std::string fallback = FallbackMessage();
  using TS = _ETextDBCreateStatus;
  const TS status = _CoreWordingVault::GetCreateStatus();
  const bool idle = status == TS::eTDBIdle;
  py::object policy = py::none();
  if (!idle && status != TS::eTDBCreated) {
    Book(EC::FE_LCSF_096, fallback);
  } else {
    std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_CreateStartupKPI(pyx::EnumObject(_ELcKpiID::eFwStartRequest));
    if (!kpi || !kpi->isValid()) {
      if (kpi) kpi->CleanUp();
      Book(EC::FE_LCSF_097, fallback);
    } else {
      // The policy's class is read at each use (a test may replace it).
      policy = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootrule", "_CoreBootRule")(ppass_);
      if (!RuleFlag(policy, RuleQ::kValid)) {
        EndWith(policy, ppass_);
        policy = py::none();
        Book(EC::FE_LCSF_098, fallback);
      } else if (idle) {
        _CoreWordingVault::_CreateDB(RuleFlag(policy, RuleQ::kReleaseMode));
        if (_CoreWordingVault::GetCreateStatus() != TS::eTDBCreated) {
          EndWith(policy, ppass_);
          policy = py::none();
          Book(EC::FE_LCSF_099, fallback);
        }
      }
      if (!policy.is_none()) {
        const auto ts = _CoreWordingVault::_GetDBTimestamps();
        const auto ticks = [](const std::optional<int64_t>& t_) { return t_ ? py::object(py::int_(*t_)) : py::object(py::none()); };
        kpi->AddKPI(pyx::EnumObject(_ELcKpiID::eTextDBFirstFetch), ticks(ts.first));
        kpi->AddKPI(pyx::EnumObject(_ELcKpiID::eTextDBCreate), ticks(ts.second));
      }
    }
  }
  if (policy.is_none()) {
    _LcFailure::_PrintLcResult();
    return py::none();
  }
  RelayEnvoy("_AActivate")->_AActivate();
  return policy;
}

py::object _LcManager::_CreateVitalChief(py::handle startupPolicy_, py::handle startOptions_) {
  if (__HMDivDD()) return py::none();
  py::object result = py::none(), mgr = py::none();
  std::shared_ptr<_CoreEnvSetup> cfg = corecommons::_GetRteConfig();
  if (!cfg || !cfg->_isFrozen())
    BookWK(EC::FE_LCSF_110, K::eLogMsg_LcManager_TID_027);
  else
    result = Create(startupPolicy_, startOptions_, mgr);
  if (result.is_none()) lcstop::detail::PrintRunResult();
  // The outcome goes on the run-state record of this start: the new manager's, the
  // process's first one only when no manager was built.
  py::object rs = mgr.is_none() ? py::object(py::none()) : Mgr(mgr).Field_(kRs);
  if (rs.is_none()) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstanding");  // its class, for the record's object
    rs = py::cast(_HCLZ::_HMLZBA());
  }
  vitalhops::RsUpdate(rs, result.is_none());
  return result;
}

void _LcManager::WalkDownAndCleanUp() {
  if (cleaned_.load()) return;
  WalkScopeDown();
  CleanUpWithPass(Pass());
}

void _LcManager::WalkScopeDown() {
  py::object cur = __curLcScope();
  const int64_t s = vitalhops::ScopeValue(cur);
  if (s >= static_cast<int64_t>(_ELcScope::eSemiIPC)) {
    for (int64_t v = s - 1; v >= 0; --v)
      __UpdateScope(__curLcScope(), Scope(static_cast<_ELcScope>(v)));
  }
}

}  // namespace qyr
