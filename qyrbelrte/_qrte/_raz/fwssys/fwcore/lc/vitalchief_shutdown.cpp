// The lifecycle manager's failure and shutdown-request callbacks and the processing that
// carries the framework into the coordinated shutdown; the joins of tasks and child
// processes and the termination of child processes.
#include <algorithm>
#include <chrono>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::lcstop {

using namespace detail;
using K = _ECoreWordingKey;

namespace {

py::object SdRequest(_ELcSDRequest r_) { return pyx::EnumObject(r_); }

bool OnGuardThread(M& m_) {
  py::object gi = m_.Field_(M::kGi);
  if (gi.is_none()) return false;
  py::object h = py::getattr(gi, "_VitalSentry__h", py::none());
  return !h.is_none() && _JobKit::IsCurPyThread(h);
}

// The expiry step, once per manager: its test and the record's mark are one step under
// `__ld`, so that a failure and a guard request racing each other run it once.
void Expiry(M& m_, py::handle atask_) {
  py::object tm = _TJobRoster();
  if (tm.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00992);
    return;
  }
  py::object rs = m_.Field_(M::kRs);
  bool failure = false;
  {
    pyx::HostLockScope ld(m_.Field_(M::kLd));
    if (Ask(rs, "_HMLZAD")) return;
    failure = _LcFailure::IsLcNotErrorFree();
    rs.attr("_HMLZBC")(py::arg("bFailure_") = failure, py::arg("bFwssmEnabled_") = true);
  }
  _AbsFwService::_HMDrsBB(false);
  M::__GetLogRDService(true);
  if (failure) {
    py::object frc = _LcFailure::_GetCurrentLcFRC();
    py::object text = frc.is_none() ? _LcFailure::_GetCurrentVitality() : py::object(frc.attr("asCompactString"));
    std::string cause = text.is_none() ? std::string() : py::str(text).attr("lstrip")().cast<std::string>();
    plainjournalface::_LogUrgentWarning(_CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_058, {cause}), true);
  } else {
    plainjournalface::_LogKPI(_CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_056), true);
  }
  tm.attr("_HMDivCB")(py::arg("frcTask_") = atask_);
  _AbsFwService::_HMDrsBB(true);
}

void HandOver(M& m_, py::handle pi_, py::handle sdReq_, py::handle failedCID_) {
  if (!pi_.is_none() && !pyx::AttrTruth(sdReq_, "isFailureHandling")) pi_.attr("_PxyOnProcSDRequest")(sdReq_);
  py::object rs = m_.Field_(M::kRs);
  if (!Ask(rs, "_HMLZAG")) {
    py::object mi = m_.Field_(M::kMi);
    if (!mi.is_none()) mi.attr("_EnableCoordinatedShutdown")();
  }
  if (!pi_.is_none()) pi_.attr("_PxyCheckSetCurSDPhase")(sdReq_, py::arg("failedCompID_") = failedCID_);
}

// The units' ids of a join or termination request, checked: false (after the report) at
// the first id that is not a positive integer. `bTasks_`: the main-task identifier stands
// for the application's main task (`bMain_`).
bool CollectIds(py::handle units_, bool bTasks_, py::list& ids_, bool& bMain_, _EFwErrorCode code_, K text_,
                const std::string& kind_) {
  py::list items = units_.is_none() ? py::list() : py::list(py::reinterpret_borrow<py::object>(units_));
  py::object enumCls = pyx::ImportAttr("enum", "Enum");
  py::object mainTask = bTasks_ ? py::object(pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID").attr("MainTask"))
                                : py::object(py::none());
  for (py::handle it : items) {
    // The main-task identifier comes before the value check, which its value (negative)
    // would fail.
    if (bTasks_ && pyx::IsInstance(it, mainTask.get_type()) && pyx::Equal(it, mainTask)) {
      bMain_ = true;
      continue;
    }
    py::object v = pyx::IsInstance(it, enumCls) ? py::object(it.attr("value")) : py::reinterpret_borrow<py::object>(it);
    const bool valid = PyLong_Check(v.ptr()) && v > py::int_(0);
    if (!valid) {
      std::string item = py::str(it).cast<std::string>();
      journalface::_LogErrorEC(code_, kind_.empty() ? _CoreWordingVault::FormatText(text_, {item})
                                                    : _CoreWordingVault::FormatText(text_, {kind_, item}));
      return false;
    }
    ids_.append(v);
  }
  return true;
}

py::object Neutral() { return py::make_tuple(0, py::none()); }

py::object ForkRoster() {
  py::object svc = _AbsFwService::_GetFwsInstance(pyx::EnumObject(_EFwsID::eCoreForkRoster));
  if (svc.is_none() || !pyx::AttrTruth(svc, "isRunning")) return py::none();
  return svc;
}

bool IsNonEmptyList(py::handle l_) { return PyList_Check(l_.ptr()) && PyList_GET_SIZE(l_.ptr()) > 0; }

}  // namespace

// ---- failure and shutdown requests --------------------------------------------------------

py::object OnLcFailure(M& m_, _LcStopJoinState& st_, py::handle failedCompID_, py::handle frcError_,
                       py::handle atask_, bool bPrvRequestReply_) {
  py::object xh = m_.Field_(M::kXh);
  if (xh.is_none() || _JobRoster().is_none()) return py::none();
  if (!pyx::AttrTruth(xh, "hasPassedCustomSetupPhase")) return py::none();
  py::object pi = m_.Field_(M::kPi);
  if (pi.is_none() || Ask(pi, "_PxyIsVitalBrokerModeShutdown")) return py::none();
  py::object req = SdRequest(_ELcSDRequest::eRLcFailure);
  pi.attr("_PxyOnProcSDRequest")(req, py::arg("failedCompID_") = failedCompID_, py::arg("frcError_") = frcError_,
                                 py::arg("atask_") = atask_, py::arg("bPrvRequestReply_") = bPrvRequestReply_);
  // The notifying thread may hold its task's mutexes, which the tasks that the processing
  // stops and waits for may need: off the guard thread it runs at the guard's next cycle.
  if (OnGuardThread(m_)) HMDivDA(m_, req, failedCompID_, atask_);
  else st_.SetPendingFailure(py::reinterpret_borrow<py::object>(failedCompID_), py::reinterpret_borrow<py::object>(atask_));
  return py::none();
}

void ProcPendingFailure(M& m_, _LcStopJoinState& st_) {
  py::object comp, task;
  if (st_.TakePendingFailure(comp, task)) HMDivDA(m_, SdRequest(_ELcSDRequest::eRLcFailure), comp, task);
}

py::object OnLcShutdownRequest(M& m_, _LcStopJoinState& st_, py::handle sdRequest_) {
  if (m_.__hpDivBD() || m_.Field_(M::kPi).is_none()) return py::bool_(false);
  if (pyx::AttrTruth(sdRequest_, "isFailureHandling")) {
    report::Fatal(_EFwErrorCode::VFE_00362);
    return py::bool_(false);
  }
  // A failure still waiting for this thread comes first, as it was notified first.
  ProcPendingFailure(m_, st_);
  py::object mi = m_.Field_(M::kMi);
  py::object phase = mi.is_none() ? py::object(py::none()) : py::object(mi.attr("_hpDivAC"));
  if (pyx::AttrTruth(sdRequest_, "isPreShutdown") && phase.is_none()) StopFWProper(m_, true);
  HMDivDA(m_, sdRequest_, py::none(), py::none());
  return py::bool_(true);
}

void HMDivDA(M& m_, py::handle sdRequest_, py::handle failedCompID_, py::handle atask_) {
  py::object rs = m_.Field_(M::kRs);
  if (rs.is_none()) return;
  bool gated = Ask(rs, "_HMLZAD");
  if (gated && !sdRequest_.is_none() && pyx::AttrTruth(sdRequest_, "isShutdown")) gated = false;
  if (gated) return;
  py::object req = sdRequest_.is_none() ? SdRequest(_ELcSDRequest::eRPreShutdown)
                                        : py::reinterpret_borrow<py::object>(sdRequest_);
  // Read once: a manager without a proxy (or one cleaned up meanwhile) skips its calls.
  py::object pi = m_.Field_(M::kPi);
  if (!pi.is_none() && !pyx::Truth(pi.attr("_PxyCheckSDRequest")(req))) return;
  Expiry(m_, atask_);
  HandOver(m_, pi, req, failedCompID_);
}

// ---- joins of tasks and child processes ---------------------------------------------------

py::object JoinXUnits(M& m_, bool bTasks_, py::handle xunits_, py::handle timeout_) {
  if (m_.__hpDivBC() || !IsFullIPC(m_.Field_(M::kTs))) return Neutral();
  if (!bTasks_ && corecommons::_WarnOnDisabledSubsysMP(false, K::eMisc_Shared_Disabled_Subsys_MP)) return Neutral();
  std::shared_ptr<_Timeout> tmo;
  if (!timeout_.is_none()) {
    tmo = _Timeout::TimespanToTimeout(timeout_);
    if (!tmo) return Neutral();
  }
  const std::string kind = _CoreWordingVault::GetText(bTasks_ ? K::eMisc_Tasks : K::eMisc_Processes);
  py::list ids;
  bool mainMark = false;
  if (!CollectIds(xunits_, bTasks_, ids, mainMark, _EFwErrorCode::UE_00242, K::eLogMsg_LcManager_TID_063, kind))
    return Neutral();
  if (mainMark) {
    py::object mt = _CoreCommons::_GetMainXTask();
    if (!mt.is_none()) ids.append(mt.attr("taskUID"));
  }

  py::list waiting;
  if (bTasks_) {
    pyx::HostLockScope la(m_.Field_(M::kLa));
    py::object cur = m_._GetCurXTask(false)[0];
    py::object curID = cur.is_none() ? py::object(py::none()) : py::object(cur.attr("taskUID"));
    if (!curID.is_none() && pyx::Truth(ids.attr("__contains__")(curID))) {
      if (py::len(ids) > 1) {
        ids.attr("remove")(curID);
        journalface::_LogWarning(
            _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_065, {py::str(curID).cast<std::string>()}));
      } else {
        journalface::_LogErrorEC(_EFwErrorCode::UE_00244, _CoreWordingVault::FormatText(
                                                              K::eLogMsg_LcManager_TID_064, {py::str(curID).cast<std::string>()}));
        return Neutral();
      }
    }
    py::object filter = py::len(ids) > 0 ? py::object(ids) : py::object(py::none());
    py::object tm = _TJobRoster();
    if (tm.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00959);
      return Neutral();
    }
    py::object res = tm.attr("_GetXTasks")(py::arg("bRunningOnly_") = false, py::arg("bJoinableOnly_") = true,
                                           py::arg("bUID_") = false, py::arg("lstUIDs_") = filter);
    py::object joinable = res[py::int_(0)], refused = res[py::int_(1)];
    if (!refused.is_none()) {
      const bool onlyCaller = py::len(refused) == 1 && !curID.is_none() && pyx::Equal(refused[py::int_(0)], curID);
      if (!onlyCaller) {
        // A join of all tasks names no ids: the ids that cannot be joined stand in.
        std::string text = JoinTexts(filter.is_none() ? refused : filter);
        journalface::_LogErrorEC(_EFwErrorCode::UE_00245,
                                 _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_070, {text}));
        return py::make_tuple(0, refused);
      }
    }
    if (py::len(joinable) == 0) return py::make_tuple(filter.is_none() ? 0 : py::len(ids), py::none());
    waiting = py::list(joinable);
  } else {
    py::object svc = ForkRoster();
    if (svc.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00960);
      return Neutral();
    }
    py::object agents =
        svc.attr("_GetJoinableList")(py::arg("lstPIDs_") = py::len(ids) > 0 ? py::object(ids) : py::object(py::none()));
    if (!IsNonEmptyList(agents)) return py::make_tuple(py::len(ids), py::none());
    waiting = py::list(agents);
  }

  const size_t total = py::len(waiting);
  const int64_t limit = tmo ? tmo->toMSec().value_or(0) : 0;
  const auto ended = [bTasks_](py::handle u) {
    if (bTasks_) return pyx::AttrTruth(u, "isDetachedFromFW") || pyx::AttrTruth(u, "isTerminated");
    return !pyx::AttrTruth(u, "_isAttachedToFW") || pyx::AttrTruth(u, "_isTerminated");
  };
  const auto left = [&] {
    py::list l;
    for (py::handle u : waiting)
      if (!ended(u)) l.append(u);
    waiting = l;
    return py::len(waiting);
  };
  // The polls every 100 ms stay (the time-out, the manager's service and a stop request
  // are looked at there, the time-out counted in polls); between them a task's state change
  // or a stop request brings a look at the units at once, which ends the wait when none is
  // left (a child process's end is seen at the next look).
  using Clock = std::chrono::steady_clock;
  constexpr auto kPoll = std::chrono::milliseconds(100);
  try {
    uint64_t seen = jobstate::Epoch();
    auto look = Clock::now();
    auto poll = look + kPoll;
    int64_t waited = 0;
    if (left() > 0) {
      for (;;) {
        PauseForChange(seen, look, std::max(std::chrono::milliseconds(1),
                                            std::chrono::duration_cast<std::chrono::milliseconds>(poll - look)));
        seen = jobstate::Epoch();
        look = Clock::now();
        if (left() == 0) break;
        if (look < poll) continue;
        poll += kPoll;
        waited += 100;
        if (limit > 0 && waited >= limit) break;
        if (m_.__hpDivBC()) break;
        pyx::HostLockScope ld(m_.Field_(M::kLd));
        py::object sdh = m_.Field_(M::kSdh);
        if (sdh.is_none() || pyx::AttrTruth(sdh, "_isStopRequestSubmitted")) break;
      }
    }
  } catch (py::error_already_set& e) {
    if (!BookIfKbi(e, _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_069, {kind})))
      report::Fatal(_EFwErrorCode::VFE_00966);
  }
  py::object remaining = py::none();
  if (py::len(waiting) > 0) {
    if (bTasks_) {
      py::list uids;
      for (py::handle u : waiting) uids.append(u.attr("taskUID"));
      remaining = uids;
    } else {
      remaining = waiting;
    }
  }
  return py::make_tuple(total - py::len(waiting), remaining);
}

// ---- termination of child processes -------------------------------------------------------

py::object TerminateProcesses(M& m_, py::handle procs_) {
  if (m_.__hpDivBC() || !IsFullIPC(m_.Field_(M::kTs))) return py::int_(0);
  if (corecommons::_WarnOnDisabledSubsysMP(false, K::eMisc_Shared_Disabled_Subsys_MP)) return py::int_(0);
  py::list ids;
  bool unused = false;
  if (!CollectIds(procs_, false, ids, unused, _EFwErrorCode::UE_00256, K::eLogMsg_LcManager_TID_072, std::string()))
    return py::int_(-1);
  py::object svc = ForkRoster();
  if (svc.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00971);
    return py::int_(-1);
  }
  py::object agents =
      svc.attr("_GetJoinableList")(py::arg("lstPIDs_") = py::len(ids) > 0 ? py::object(ids) : py::object(py::none()));
  if (!IsNonEmptyList(agents)) return py::int_(0);
  int64_t count = 0;
  py::list pids;
  for (py::handle a : agents) {
    if (Ask(a, "_Terminate")) ++count;
  }
  if (count < 1) return py::int_(0);
  for (py::handle a : agents) pids.append(a.attr("_xprocessPID"));
  journalface::_LogInfo(
      _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_074, {std::to_string(py::len(agents)), JoinTexts(pids)}));
  return py::int_(count);
}

}  // namespace qyr::lcstop
