// The lifecycle manager's failure and shutdown-request callbacks and the processing that
// carries the framework into the coordinated shutdown; the joins of tasks and child
// processes and the termination of child processes.
#include <algorithm>
#include <chrono>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreforkroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::lcstop {

using namespace detail;
using K = _ECoreWordingKey;
using vitalhops::RsQ;

namespace {

py::object SdRequest(_ELcSDRequest r_) { return pyx::EnumObject(r_); }

bool OnGuardThread(M& m_) {
  py::object gi = m_.Field_(M::kGi);
  if (gi.is_none()) return false;
  py::object h = vitalhops::GuardThread(gi);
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
    if (vitalhops::RsAsk(rs, RsQ::kAD)) return;
    failure = _LcFailure::IsLcNotErrorFree();
    vitalhops::RsUpdate(rs, failure, true);
  }
  _AbsFwService::_HMDrsBB(false);
  M::__GetLogRDService(true);
  if (failure) {
    py::object frc = _LcFailure::_GetCurrentLcFRC();
    py::object text = frc.is_none() ? _LcFailure::_GetCurrentVitality() : pyx::Attr(frc, "asCompactString"_n);
    std::string cause = text.is_none() ? std::string() : pyx::CallAttr(py::str(text), "lstrip"_n).cast<std::string>();
    report::UrgentWarning(_CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_058, {cause}), true);
  } else {
    plainjournalface::_LogKPI(_CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_056), true);
  }
  vitalhops::TmHMDivCB(tm, atask_);
  _AbsFwService::_HMDrsBB(true);
}

void HandOver(M& m_, py::handle pi_, py::handle sdReq_, py::handle failedCID_) {
  if (!pi_.is_none() && !vitalhops::SdReqIs(sdReq_, lcsdr::IsFailureHandling, "isFailureHandling"))
    vitalhops::PxyOnProcSDRequest(pi_, sdReq_);
  py::object rs = m_.Field_(M::kRs);
  if (!vitalhops::RsAsk(rs, RsQ::kAG)) {
    py::object mi = m_.Field_(M::kMi);
    if (!mi.is_none()) vitalhops::MonEnableCsd(mi);
  }
  if (!pi_.is_none()) vitalhops::PxyCheckSetCurSDPhase(pi_, sdReq_, failedCID_);
}

// The units' ids of a join or termination request, checked: false (after the report) at
// the first id that is not a positive integer. `bTasks_`: the main-task identifier stands
// for the application's main task (`bMain_`).
bool CollectIds(py::handle units_, bool bTasks_, py::list& ids_, bool& bMain_, _EFwErrorCode code_, K text_,
                const std::string& kind_) {
  py::list items = units_.is_none() ? py::list() : py::list(py::reinterpret_borrow<py::object>(units_));
  py::object enumCls = pyx::ImportAttr("enum", "Enum");
  py::object mainTask = bTasks_ ? pyx::Attr(pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID"), "MainTask"_n)
                                : py::object(py::none());
  for (py::handle it : items) {
    // The main-task identifier comes before the value check, which its value (negative)
    // would fail.
    if (bTasks_ && pyx::IsInstance(it, mainTask.get_type()) && pyx::Equal(it, mainTask)) {
      bMain_ = true;
      continue;
    }
    py::object v = pyx::IsInstance(it, enumCls) ? pyx::Attr(it, "value"_n) : py::reinterpret_borrow<py::object>(it);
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
  if (svc.is_none() || !pyx::Attr(svc, "isRunning"_n, pyx::truth)) return py::none();
  return svc;
}

// The fork roster's joinable agents (`_GetJoinableList(lstPIDs_=...)`).
py::object JoinableList(py::handle svc_, py::handle pids_) {
  static const pyx::Hop<_CoreForkRoster> hop("_GetJoinableList");
  if (_CoreForkRoster* r = hop.Native(svc_)) return r->_GetJoinableList(pids_);
  return pyx::Attr(svc_, hop.name())(py::arg("lstPIDs_") = pids_);
}

// A child process's agent: ended (detached or terminated), and its termination.
bool AgentEnded(py::handle a_) {
  static const pyx::Hop<_XProcessAgent> attached("_isAttachedToFW"), terminated("_isTerminated");
  // A child terminated by command has ended once its process has.
  if (_XProcessAgent* own = pyx::As<_XProcessAgent>(a_); own && own->EndPending()) return false;
  _XProcessAgent* p = attached.Native(a_);
  if (!(p ? p->_isAttachedToFW() : pyx::Attr(a_, attached.name(), pyx::truth))) return true;
  p = terminated.Native(a_);
  return p ? p->_isTerminated() : pyx::Attr(a_, terminated.name(), pyx::truth);
}
bool AgentTerminate(py::handle a_) {
  static const pyx::Hop<_XProcessAgent> hop("_Terminate");
  if (_XProcessAgent* p = hop.Native(a_)) return p->_Terminate();
  return pyx::Truth(pyx::Attr(a_, hop.name())());
}

bool IsNonEmptyList(py::handle l_) { return PyList_Check(l_.ptr()) && PyList_GET_SIZE(l_.ptr()) > 0; }

}  // namespace

// ---- failure and shutdown requests --------------------------------------------------------

py::object OnLcFailure(M& m_, _LcStopJoinState& st_, py::handle failedCompID_, py::handle frcError_,
                       py::handle atask_, bool bPrvRequestReply_) {
  py::object xh = m_.Field_(M::kXh);
  if (xh.is_none() || _JobRoster().is_none()) return py::none();
  if (!vitalhops::XhFlag(xh, vitalhops::XhQ::kCustomSetupPassed)) return py::none();
  py::object pi = m_.Field_(M::kPi);
  if (pi.is_none() || vitalhops::PxyAsk(pi, vitalhops::PxyQ::kModeShutdown)) return py::none();
  py::object req = SdRequest(_ELcSDRequest::eRLcFailure);
  const vitalhops::SdFailure failure{failedCompID_, frcError_, atask_, bPrvRequestReply_};
  vitalhops::PxyOnProcSDRequest(pi, req, &failure);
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
  if (vitalhops::SdReqIs(sdRequest_, lcsdr::IsFailureHandling, "isFailureHandling")) {
    report::Fatal(_EFwErrorCode::VFE_00362);
    return py::bool_(false);
  }
  // A failure still waiting for this thread comes first, as it was notified first.
  ProcPendingFailure(m_, st_);
  py::object mi = m_.Field_(M::kMi);
  py::object phase = mi.is_none() ? py::object(py::none()) : vitalhops::MonPhase(mi);
  if (vitalhops::SdReqIs(sdRequest_, lcsdr::IsPreShutdown, "isPreShutdown") && phase.is_none()) StopFWProper(m_, true);
  HMDivDA(m_, sdRequest_, py::none(), py::none());
  return py::bool_(true);
}

void HMDivDA(M& m_, py::handle sdRequest_, py::handle failedCompID_, py::handle atask_) {
  py::object rs = m_.Field_(M::kRs);
  if (rs.is_none()) return;
  bool gated = vitalhops::RsAsk(rs, RsQ::kAD);
  if (gated && !sdRequest_.is_none() && vitalhops::SdReqIs(sdRequest_, lcsdr::IsShutdown, "isShutdown")) gated = false;
  if (gated) return;
  py::object req = sdRequest_.is_none() ? SdRequest(_ELcSDRequest::eRPreShutdown)
                                        : py::reinterpret_borrow<py::object>(sdRequest_);
  // Read once: a manager without a proxy (or one cleaned up meanwhile) skips its calls.
  py::object pi = m_.Field_(M::kPi);
  if (!pi.is_none() && !vitalhops::PxyCheckSDRequest(pi, req)) return;
  Expiry(m_, atask_);
  HandOver(m_, pi, req, failedCompID_);
}

// ---- joins of tasks and child processes ---------------------------------------------------

py::object JoinXUnits(M& m_, bool bTasks_, py::handle xunits_, py::handle timeout_) {
  if (m_.__hpDivBC() || !IsFullIPC(m_.Field_(M::kTs))) return Neutral();
  if (!bTasks_ && corecommons::_WarnOnDisabledSubsysMP(false, K::eMisc_Shared_Disabled_Subsys_MP)) return Neutral();
  std::shared_ptr<_Timeout> tmo;
  if (!timeout_.is_none()) {
    tmo = _Timeout::JoinSpanToTimeout(timeout_);
    if (!tmo) return Neutral();
  }
  const std::string kind = _CoreWordingVault::GetText(bTasks_ ? K::eMisc_Tasks : K::eMisc_Processes);
  py::list ids;
  bool mainMark = false;
  if (!CollectIds(xunits_, bTasks_, ids, mainMark, _EFwErrorCode::UE_00242, K::eLogMsg_LcManager_TID_063, kind))
    return Neutral();
  if (mainMark) {
    py::object mt = _CoreCommons::_GetMainXTask();
    if (!mt.is_none()) ids.append(pyx::Attr(mt, "taskUID"_n));
  }

  py::list waiting;
  if (bTasks_) {
    pyx::HostLockScope la(m_.Field_(M::kLa));
    py::object cur = m_._GetCurXTask(false)[0];
    py::object curID = cur.is_none() ? py::object(py::none()) : pyx::Attr(cur, "taskUID"_n);
    if (!curID.is_none() && pyx::Truth(pyx::CallAttr(ids, "__contains__"_n, curID))) {
      if (py::len(ids) > 1) {
        pyx::CallAttr(ids, "remove"_n, curID);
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
    py::object res = vitalhops::TmXTasks(tm, false, true, false, filter);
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
    py::object agents = JoinableList(svc, py::len(ids) > 0 ? py::object(ids) : py::object(py::none()));
    if (!IsNonEmptyList(agents)) return py::make_tuple(py::len(ids), py::none());
    waiting = py::list(agents);
  }

  const size_t total = py::len(waiting);
  const int64_t limit = tmo ? tmo->WaitMS().value_or(0) : 0;
  const auto ended = [bTasks_](py::handle u) {
    if (bTasks_) return pyx::Attr(u, "isDetachedFromFW"_n, pyx::truth) || pyx::Attr(u, "isTerminated"_n, pyx::truth);
    return AgentEnded(u);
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
  // A long join says what it waits for.
  waitnote::Note note(bTasks_ ? "The join of tasks" : "The join of child processes",
                      limit > 0 ? std::optional<Clock::time_point>(Clock::now() + std::chrono::milliseconds(limit))
                                : std::nullopt);
  const auto waitsFor = [&] {
    std::vector<std::string> units;
    for (py::handle u : waiting) units.push_back(bTasks_ ? jobglance::DescribeAppTask(u) : forkroll::Describe(u));
    return waitnote::EndOf(units);
  };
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
        if (limit > 0 && waited >= limit) {
          note.RanOut(waitsFor);
          break;
        }
        note.Look(waitsFor);
        if (m_.__hpDivBC()) break;
        pyx::HostLockScope ld(m_.Field_(M::kLd));
        py::object sdh = m_.Field_(M::kSdh);
        if (sdh.is_none() || vitalhops::SdFlag(sdh, vitalhops::SdQ::kStop)) break;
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
      for (py::handle u : waiting) uids.append(pyx::Attr(u, "taskUID"_n));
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
  py::object agents = JoinableList(svc, py::len(ids) > 0 ? py::object(ids) : py::object(py::none()));
  if (!IsNonEmptyList(agents)) return py::int_(0);
  int64_t count = 0;
  py::list pids;
  for (py::handle a : agents) {
    if (AgentTerminate(a)) ++count;
  }
  if (count < 1) return py::int_(0);
  for (py::handle a : agents) pids.append(pyx::Attr(a, "_xprocessPID"_n));
  journalface::_LogInfo(
      _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_074, {std::to_string(py::len(agents)), JoinTexts(pids)}));
  return py::int_(count);
}

}  // namespace qyr::lcstop
