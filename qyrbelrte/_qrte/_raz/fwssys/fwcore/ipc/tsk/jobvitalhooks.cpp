// The hooks through which a framework task sets its state, reports its failure and hands
// over an exception that escaped its code.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobvitalhooks.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using S = _JobCondition::_EState;


// The task states' module imports the framework task's; it is imported at first use.
py::object StateObject(S s_) {
  // Once: the import keeps a module for good.
  static std::atomic<bool> loaded{false};
  if (!loaded.load(std::memory_order_acquire)) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition");
    loaded.store(true, std::memory_order_release);
  }
  return pyx::EnumObject(s_);
}



// The instance mutex of a fatal log, as `_LockInstance()` hands it out taken (none for a
// log without one): given back once, at the latest when the scope ends. Every way out but
// an exception gives it back by hand; the give at the scope's end never throws (what it
// raises is shown, and does not replace the exception on its way).
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() {
    if (lock_.is_none()) return;
    pyx::GiveAtScopeEnd("while giving a fatal log's instance mutex back", lock_, [this] { Give(); });
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  void Take(py::handle log_) {
    Give();
    py::object lock = py::getattr(log_, "_LockInstance"_n, py::none());
    lock_ = lock.is_none() ? lock : lock();
  }
  void Give() {
    py::object lock = std::exchange(lock_, py::none());
    if (!lock.is_none() && !pyx::ExitSafeCallMethod(lock, "Give")) throw py::error_already_set();
  }

 private:
  py::object lock_ = py::none();
};

// The task's fatal error that still waits for its resolution, with its instance mutex
// taken into `lock_`; none when there is none.
py::object PendingFatalError(py::handle task_, _AbsCoreJob* job_, InstanceLock& lock_) {
  py::object te = job_ ? job_->taskError() : py::object(task_.attr("taskError"_n));
  if (te.is_none()) return py::none();
  static const pyx::Hop<_CoreJobFault> hop("_currentErrorEntry");
  _CoreJobFault* f = hop.Native(te);
  py::object entry = f && !pyx::OnInstance(te, hop.name().get()) ? f->_currentErrorEntry() : te.attr(hop.name());
  if (entry.is_none() || !pyx::Attr(entry, "isFatalError", pyx::truth)) return py::none();
  lock_.Take(entry);
  if (pyx::Attr(entry, "isInvalid", pyx::truth) || !pyx::Attr(entry, "isPendingResolution", pyx::truth)) {
    lock_.Give();
    return py::none();
  }
  return entry;
}

// A fatal log created for a task that failed or aborts without a pending fatal error, its
// instance mutex taken into `lock_`; none when none came back.
py::object CreateFatalLog(py::handle task_, bool drivingX_, bool coreWorker_, InstanceLock& lock_) {
  const bool abort = pyx::Attr(task_, "_hpKA", pyx::truth);
  // A task class without a log prefix of its own is named by its task name.
  py::object prefix = task_.attr("_logPrefixCtr"_n);
  if (prefix.is_none()) prefix = task_.attr("dtaskName"_n);
  std::string text;
  if (abort) {
    py::object ctxName = task_.attr("_GetTaskApiContext"_n)().attr("compactName"_n);
    text = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Shared_TID_002,
                                         {pyx::Str(prefix), pyx::Str(_GeneralTools::_DeCapialize(ctxName))});
  } else {
    _ECoreWordingKey word = drivingX_     ? _ECoreWordingKey::eMisc_Task
                            : coreWorker_ ? _ECoreWordingKey::eMisc_Thread
                                          : _ECoreWordingKey::eMisc_TNPrefix_Runnable;
    text = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Shared_TID_001,
                                         {pyx::Str(prefix), _CoreWordingVault::GetText(word)});
  }
  _EFwErrorCode code = drivingX_ ? (coreWorker_ ? _EFwErrorCode::FE_00023 : _EFwErrorCode::FE_00923)
                                 : (coreWorker_ ? _EFwErrorCode::FE_00022 : _EFwErrorCode::FE_00924);
  // Through the logging interface's module, as it stands at the call.
  py::object create = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface", "_CreateLogFatalEC");
  py::object fatal = create(py::bool_(!drivingX_), pyx::EnumObject(code), py::str(text),
                            py::arg("bDueToXCmdAbort_") = py::bool_(abort));
  if (!fatal.is_none()) lock_.Take(fatal);
  return fatal;
}

// The hook's own proxy members on `self_` (the task): in C++ while its class keeps them as
// bound, by name otherwise (a Python class may replace any of them).
bool OwnMainXTaskStopped(py::handle self_) {
  static const pyx::Hop<_VitalBrokerUser> hop("_PcIsMainXTaskStopped");
  if (const _VitalBrokerUser* u = hop.Native(self_)) return u->_PcIsMainXTaskStopped();
  return pyx::Truth(pyx::Attr(self_, hop.name())());
}
void OwnSetLcOperationalState(py::handle self_, py::handle compID_, bool flag_) {
  static const pyx::Hop<_VitalBrokerUser> hop("_PcSetLcOperationalState");
  if (const _VitalBrokerUser* u = hop.Native(self_)) {
    u->SetLcOperationalState(compID_, py::bool_(flag_), self_);
    return;
  }
  pyx::Attr(self_, hop.name())(compID_, py::bool_(flag_), self_);
}
bool OwnHasLcCompAnyFailureState(py::handle self_, py::handle compID_, py::handle task_) {
  static const pyx::Hop<_VitalBrokerUser> hop("_PcHasLcCompAnyFailureState");
  if (const _VitalBrokerUser* u = hop.Native(self_)) return pyx::Truth(u->HasLcCompAnyFailureState(compID_, task_));
  return pyx::Truth(pyx::Attr(self_, hop.name())(compID_, task_));
}
bool OwnProxySet(py::handle self_) {
  static const pyx::Hop<_VitalBrokerUser> hop("_PcIsVitalBrokerSet");
  if (const _VitalBrokerUser* u = hop.Native(self_)) return u->_PcIsVitalBrokerSet();
  return pyx::Truth(pyx::Attr(self_, hop.name())());
}
void OwnNotifyLcFailure(py::handle self_, py::handle compID_, py::handle error_, py::handle task_) {
  static const pyx::Hop<_VitalBrokerUser> hop("_PcNotifyLcFailure");
  if (const _VitalBrokerUser* u = hop.Native(self_)) return u->_PcNotifyLcFailure(compID_, error_, task_);
  pyx::Attr(self_, hop.name())(compID_, error_, py::arg("atask_") = task_);
}

// The runtime's own task (`job_`) with no error record or an error-free one, neither aborting
// nor failed, whose failure-state query would run in C++ alone (its own proxy member, the
// runtime's own proxy and vitality), and whose error record and badge answer in C++: the
// failure hook's answer is false then, and nothing the hook would ask runs Python code.
bool HealthyWithQuietQuery(py::handle self_, _AbsCoreJob& job_) {
  static const pyx::Hop<_VitalBrokerUser> query("_PcHasLcCompAnyFailureState");
  const _VitalBrokerUser* u = query.Native(self_);
  if (!u) return false;
  py::object p = u->_PcGetVitalBroker();
  if (!p.is_none()) {
    const _IVitalBroker* b = pyx::As<_IVitalBroker>(p);
    if (!b || !b->FailureStateQueryInCpp(p)) return false;
  }
  py::object te = job_.taskError();
  if (!te.is_none()) {
    static const pyx::Hop<_CoreJobFault> entry("_currentErrorEntry"), errorFree("isErrorFree");
    _CoreJobFault* f = entry.Native(te);
    if (!f || pyx::OnInstance(te, entry.name().get()) || !errorFree.Native(te) ||
        pyx::OnInstance(te, errorFree.name().get()) || !f->isErrorFree())
      return false;
  }
  py::object badge = job_.jobEmblem();
  if (!badge.is_none() && (!BadgeFlagOf(badge, "isCoreWorker") || !BadgeFlagOf(badge, "isDrivingXTask"))) return false;
  return !jobhops::StateInAny(self_, {taskstate::PredicateAt("isAborting"), taskstate::PredicateAt("isFailed")});
}

}  // namespace

namespace {
// The task's members that a state change asks: in C++ when the task's class keeps them all
// (the runtime's own tasks), else through its Python surface (test doubles, overrides).
struct StateHookView {
  py::handle self;
  _AbsCoreJob* job = nullptr;

  explicit StateHookView(py::handle self_) : self(self_) {
    static pyx::KeepsCpp<7> keeps({"dJobConditionID", "_utConn", "_GetLcCompID", "_CheckNotifyLcFailure",
                                          "_tstMtx", "_SetGetJobCondition", "_isCoreWorker"});
    job = keeps.Typed<_AbsCoreJob>(self_);
  }
  py::object State() const { return job ? job->dJobConditionID() : py::object(self.attr("dJobConditionID"_n)); }
  py::object Conn() const { return job ? job->_utConn() : py::object(self.attr("_utConn"_n)); }
  py::object CompID() const { return job ? job->_GetLcCompID() : py::object(self.attr("_GetLcCompID"_n)()); }
  void NotifyFailure() const {
    if (job) {
      job->_CheckNotifyLcFailure();
    } else {
      self.attr("_CheckNotifyLcFailure"_n)();
    }
  }
  // The runtime's own task hands its state mutex from C++ (no Python object made for it).
  std::shared_ptr<_LockKitBase> StateMutex() const {
    return job ? job->StateMutexRes() : LockKitResOf(self.attr("_tstMtx"_n));
  }
  py::object Set(py::handle s_) const {
    return job ? job->_SetGetJobCondition(py::reinterpret_borrow<py::object>(s_))
               : py::object(self.attr("_SetGetJobCondition"_n)(s_));
  }
  bool CoreWorker() const { return job ? job->_isCoreWorker() : pyx::Attr(self, "_isCoreWorker", pyx::truth); }
};

// A state member's or component id's predicate: in C++ on a member of the runtime's own
// enumeration while its class keeps the predicate as bound, by name otherwise.
using hopkit::EnumTruth;

// The connection's update from its driving task, in C++ for the runtime's own connection.
// `known_` the holder and state the hook has just written, where the update's own read of
// them would give the same (see SetOwnState).
struct WrittenState {
  py::object holder;
  S state;
};
void UpdateConn(py::handle conn_, py::handle task_, const std::optional<WrittenState>& known_) {
  static pyx::KeepsCpp<1> keeps({"_UpdateUTD"});
  if (auto* link = keeps.Typed<_IUTaskConn>(conn_)) {
    if (known_) {
      link->UpdateUTDWritten(task_, known_->holder, static_cast<int32_t>(known_->state));
    } else {
      link->_UpdateUTD(task_);
    }
    return;
  }
  conn_.attr("_UpdateUTD"_n)(task_);
}
// `obj_` as an exact member of the states' class, which has no other instances (its members
// compare equal by their values); none for anything else, which is compared by its own
// equality.
std::optional<S> ExactState(py::handle obj_) {
  const pyx::detail::EnumEntry* e = pyx::detail::FindEnumOf<S>();
  if (!e || Py_TYPE(obj_.ptr()) != reinterpret_cast<PyTypeObject*>(e->cls)) return std::nullopt;
  return static_cast<S>(pyx::EnumValueClamped(obj_));
}

// The state change of the runtime's own task with its own holder, made once under the state
// mutex the hook holds (`held_`): the state read and the request's write as the task's
// `dJobConditionID` and `_SetGetJobCondition` would make them, without taking the mutex
// again and reading the state a second time; `want_` is the request as an exact state
// member. None where that does not apply (the general path then asks the task); false with
// the answer in `res_` where the state is that requested already; true with the resulting
// state in `res_` where a change was requested.
std::optional<bool> SetOwnState(py::handle self_, _AbsCoreJob* job_, const _LockKitBase* held_, py::handle newState_,
                                std::optional<S> want_, py::object& res_, std::optional<WrittenState>& written_) {
  if (!job_ || !held_ || !want_ || job_->_isInvalid()) return std::nullopt;
  py::object st = job_->_tskState();
  _JobCondition* jc = st.is_none() ? nullptr : pyx::As<_JobCondition>(st, pyx::exactly);
  if (!jc) return std::nullopt;
  const S want = *want_;
  S before, after;
  if (!jc->SetHeld(held_, want, before, after)) return std::nullopt;
  if (before == want) {
    res_ = py::reinterpret_borrow<py::object>(newState_);
    return false;
  }
  // The request's own member where the write took it (an exact member is the class's one).
  res_ = after == want ? py::reinterpret_borrow<py::object>(newState_) : pyx::EnumObject(after);
  job_->PutDynState(res_);
  // While the hold lasts nobody else writes: a read of the holder answers the value written,
  // unless the read's correction of an enclosing task that lost its host thread may apply
  // (asked in C++ only where the class keeps the runtime's answer; the read is made otherwise).
  static pyx::KeepsCpp<1> enclosing({"isEnclosingPyThread"});
  if (enclosing(Py_TYPE(self_.ptr())) && !job_->_AbsCoreJob::isEnclosingPyThread())
    written_ = WrittenState{std::move(st), after};
  return true;
}

}  // namespace

py::object jobvitalhooks::_HMPKUSTZ(py::handle self_, py::handle newState_, bool bSetOnly_) {
  const StateHookView t(self_);
  // The runtime's own task is read once, under its state mutex, unless the failure hook may
  // run first (it needs the state before the mutex): its first read only decided that. A
  // task without state (invalid, or without its holder) still answers none before the mutex;
  // one whose holder went meanwhile answers none under it. A task of another class is asked
  // twice, as it always was.
  const std::optional<S> exact = t.job ? ExactState(newState_) : std::nullopt;
  const bool failedByCmd = t.job && !bSetOnly_ &&
                           (exact ? *exact == S::eFailedByXCmdReturn
                                  : pyx::Equal(newState_, StateObject(S::eFailedByXCmdReturn)));
  py::object before;
  if (!t.job || failedByCmd) {
    before = t.State();
    if (before.is_none()) return before;
  } else if (t.job->_isInvalid() || t.job->_tskState().is_none()) {
    return py::none();
  }
  py::object uc = t.Conn();
  // The runtime's own task answers its component id from its badge alone: read only where
  // it is used. A task of another class is asked here, as it always was.
  py::object compID = t.job ? py::object() : t.CompID();
  const bool withXTask = !uc.is_none();
  const auto notify = [&] {
    if (!withXTask || bSetOnly_) return false;
    if (t.job) return failedByCmd && !pyx::Equal(newState_, before);
    return !pyx::Equal(newState_, before) && pyx::Equal(newState_, StateObject(S::eFailedByXCmdReturn));
  };
  if (notify()) t.NotifyFailure();

  std::shared_ptr<_LockKitBase> mtx = t.StateMutex();
  const _LockKitBase* held = mtx.get();  // a runtime mutex (a subclass's too) or none
  _LockKitHold hold(std::move(mtx));
  py::object res;
  std::optional<WrittenState> written;
  if (!hold.owns()) held = nullptr;
  if (std::optional<bool> done = SetOwnState(self_, t.job, held, newState_, exact, res, written)) {
    if (!*done) return res;
  } else {
    // The state as it is now: another thread may have changed it since the first read.
    py::object cur = t.State();
    if (cur.is_none() || pyx::Equal(newState_, cur)) return cur;
    res = t.Set(newState_);
  }
  if (!res.is(newState_) && !pyx::Equal(res, newState_)) {
    report::Fatal(t.CoreWorker() ? _EFwErrorCode::VFE_00220 : _EFwErrorCode::VFE_00202);
    return res;
  }
  if (withXTask) {
    UpdateConn(uc, self_, written);
    // The main application task that ended done or canceled withdraws its operational state.
    static pyx::KeepsCpp<1> terminated({"isTerminated"}), failed({"isFailed"}), mainX({"isMainXtask"});
    auto comp = [&]() -> py::handle {
      if (!compID) compID = t.CompID();
      return compID;
    };
    // An exact member's value is known already.
    auto stateTruth = [&](pyx::KeepsCpp<1>& keeps_, const char* name_, bool (*pred_)(S)) {
      if (exact && keeps_(Py_TYPE(newState_.ptr()))) return pred_(*exact);
      return EnumTruth<S>(newState_, keeps_, name_, pred_);
    };
    if (!bSetOnly_ && stateTruth(terminated, "isTerminated", taskstate::IsTerminated) &&
        !stateTruth(failed, "isFailed", taskstate::IsFailed) &&
        EnumTruth<_ELcCompID>(comp(), mainX, "isMainXtask", lccomp::IsMainXtask) &&
        !OwnMainXTaskStopped(self_))
      OwnSetLcOperationalState(self_, compID, false);
  }
  return res;
}

bool jobvitalhooks::_HMPKUSLF(py::handle self_) {
  // The task's own members in C++ while its class keeps them all (the task is then its own
  // driving task), by name otherwise.
  static pyx::KeepsCpp<5> keeps({"_isInvalid", "_dTask", "_GetLcCompID", "jobEmblem", "taskError"});
  _AbsCoreJob* job = keeps.Typed<_AbsCoreJob>(self_);
  if (job ? job->_isInvalid() : pyx::Attr(self_, "_isInvalid", pyx::truth)) return false;
  // A task without an error and neither aborting nor failed answers false whatever the proxy
  // knows: where asking it runs no Python code, it is not asked (most tasks at their end).
  if (job && HealthyWithQuietQuery(self_, *job)) return false;
  py::object task = job ? py::reinterpret_borrow<py::object>(self_) : py::object(self_.attr("_dTask"_n));
  py::object compID = job ? job->_GetLcCompID() : py::object(task.attr("_GetLcCompID"_n)());
  if (OwnHasLcCompAnyFailureState(self_, compID, task)) return false;

  InstanceLock lock;
  py::object fatal = PendingFatalError(self_, job, lock);
  py::object badge = job ? job->jobEmblem() : py::object(self_.attr("jobEmblem"_n));
  const bool coreWorker = !badge.is_none() && EmblemTruth(badge, "isCoreWorker");
  const bool drivingX = !badge.is_none() && EmblemTruth(badge, "isDrivingXTask");
  if (fatal.is_none()) {
    // One read of the state where the task's class keeps both predicates.
    if (!jobhops::StateInAny(self_, {taskstate::PredicateAt("isAborting"), taskstate::PredicateAt("isFailed")}))
      return false;
    fatal = CreateFatalLog(self_, drivingX, coreWorker, lock);
    if (fatal.is_none()) return false;
  }

  // The instance mutex is held across the clone only, never while the proxy is called.
  py::object clone = fatal.attr("Clone"_n)();
  lock.Give();
  if (clone.is_none()) {
    report::Fatal(coreWorker ? _EFwErrorCode::VFE_00221 : _EFwErrorCode::VFE_00115);
    return false;
  }
  // Without a proxy nobody takes the failure: it stays the task's, with its impact.
  if (!OwnProxySet(self_)) return false;
  OwnNotifyLcFailure(self_, compID, clone, task);
  fatal.attr("_UpdateErrorImpact"_n)(pyx::EnumObject(_EErrorImpact::eNIByFrcLinkage));
  return true;
}

py::object jobvitalhooks::_HMPKBA(py::handle self_, py::handle xcp_, bool bCaughtByApiXtor_) {
  if (pyx::Attr(self_, "_isInvalid", pyx::truth)) return pyx::EnumObject(xcmd::Abort());
  const bool taskXcp = qyrfault::_IsXTXcp(xcp_);
  const bool wrapped = !taskXcp && !xcp_.is_none() && pyx::IsInstance(xcp_, qyrfault::_QyrBaseException());

  auto setState = [&](S s_, bool bSetOnly_) {
    py::object set = self_.attr("_CheckSetJobCondition"_n);
    bSetOnly_ ? set(StateObject(s_), py::arg("bSetOnly_") = true) : set(StateObject(s_));
  };
  if (wrapped && !jobhops::State(self_, "isAborting") && pyx::Truth(self_.attr("_ProcUnhandledXcp"_n)(xcp_)))
    setState(S::eProcessingAborted, false);
  self_.attr("_SetTaskXPhase"_n)(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));

  if (!jobhops::State(self_, "isAborting")) {
    if (bCaughtByApiXtor_) {
      if (taskXcp && !jobhops::State(self_, "isFailed")) setState(S::eFailed, true);
    } else {
      _EExecutionCmdID cmd = xcmd::ConvertFrom(self_.attr("_ProcErrors"_n)());
      if (xcmd::IsAbort(cmd)) {
        setState(S::eProcessingAborted, false);
      } else if (!xcmd::IsContinue(cmd)) {
        if (xcmd::IsStop(cmd) && jobhops::State(self_, "isCanceling")) cmd = xcmd::Cancel();
        setState(xcmd::IsCancel(cmd) ? S::eProcessingCanceled : S::eProcessingStopped, false);
      }
    }
  }
  if (jobhops::State(self_, "isRunning")) return pyx::EnumObject(xcmd::Continue());
  if (jobhops::State(self_, "isAborting")) return pyx::EnumObject(xcmd::Abort());
  if (jobhops::State(self_, "isCanceling")) return pyx::EnumObject(xcmd::Cancel());
  return pyx::EnumObject(xcmd::Stop());
}

}  // namespace qyr
