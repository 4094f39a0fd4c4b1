// The task manager's creation and start of framework tasks: the prechecks, the create
// requests, the engine's create-and-start services and the start hand-off.
#include <unistd.h>

#include <chrono>
#include <utility>
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworkerplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {

constexpr const char* kCoreJobPlan = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobplan";

py::object ProfileClass(const char* module_, const char* name_) { return pyx::ImportAttr(module_, name_); }

// The host thread that a request encloses: `enclHThrd_`, or the one named in `tpAttrs_`.
py::object EnclosedThreadOf(py::handle enclHThrd_, py::handle tpAttrs_) {
  if (Given(enclHThrd_)) return py::reinterpret_borrow<py::object>(enclHThrd_);
  if (Given(tpAttrs_) && PyDict_Check(tpAttrs_.ptr())) {
    py::object v = py::reinterpret_borrow<py::dict>(tpAttrs_).attr("get"_n)(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD);
    if (Given(v)) return v;
  }
  return py::none();
}

py::object NewCoreJob(py::handle fwtPrf_) {
  py::object none = py::none();
  return _CoreJob::_CreateTask(fwtPrf_, none, none, none, none, none, none, none, none, none);
}

py::object NewWorker(py::handle fwthrdPrf_, py::handle utConn_, py::handle taskName_, py::handle enclHThrd_,
                     py::handle thrdTgtCIF_, py::handle args_, py::handle kwargs_, py::handle tpAttrs_) {
  py::bool_ no(false);
  return _CoreWorker::_CreateThread(fwthrdPrf_, utConn_, taskName_, enclHThrd_, no, no, thrdTgtCIF_, args_, kwargs_,
                                    tpAttrs_);
}

// Whether a new task is started with its creation: as asked, or, left open, a task that
// encloses a host thread whose profile starts it automatically.
bool StartWanted(py::handle bStart_, py::handle task_, py::handle profile_) {
  if (Given(bStart_)) return pyx::Truth(bStart_);
  return jobhops::TaskFlag(task_, jobhops::TaskQ::kEnclosing) && pyx::Attr(profile_, "isAutoStartEnclHThrdEnabled", pyx::truthIfGiven);
}

// Hand-off semaphores of starts that ended with nobody else holding them, back in the state
// a new one has (free, not quiet, nothing told of them), kept with their Python object for
// the next starts: none made or freed per start. Under the GIL; a forked child drops them.
class KeptHandOffs {
 public:
  bool Take(std::shared_ptr<_BinarySemaphore>& sem_, py::object& obj_) {
    if (n_ == 0) return false;
    if (pid_ != ::getpid()) {
      Drop();
      return false;
    }
    Slot& s = slots_[--n_];
    sem_ = std::move(s.sem);
    obj_ = py::reinterpret_steal<py::object>(std::exchange(s.obj, nullptr));
    return true;
  }
  // Ends the quiet of a hand-off that nobody else holds; keeps it where nothing but this
  // start ever saw it (still quiet, its object plain) and room is left.
  void EndAlone(std::shared_ptr<_BinarySemaphore>& sem_, py::object& obj_) {
    const bool keep = n_ < kKeep && sem_->_IsQuiet() && sem_->_isValid() && Plain(obj_);
    sem_->_EndQuiet(false);
    // Free again as a new one is: taken if it was not, then given (no notice either way).
    if (!keep || (sem_->_TakeNowait(), !sem_->_Give())) {
      obj_ = py::object();
      return;
    }
    if (n_ == 0) pid_ = ::getpid();
    slots_[n_++] = Slot{std::move(sem_), obj_.release().ptr()};
  }

 private:
  static bool Plain(const py::object& obj_) {
    PyObject* o = obj_.ptr();
    PyTypeObject* t = Py_TYPE(o);
    if (t != pyx::BoundType<_BinarySemaphore>()) return false;
    if (PyObject** d = _PyObject_GetDictPtr(o); d && *d && PyDict_GET_SIZE(*d) != 0) return false;
    return t->tp_weaklistoffset <= 0 || !*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + t->tp_weaklistoffset);
  }
  void Drop() {
    while (n_ > 0) {
      Slot& s = slots_[--n_];
      s.sem.reset();
      Py_CLEAR(s.obj);
    }
  }
  struct Slot {
    std::shared_ptr<_BinarySemaphore> sem;
    PyObject* obj = nullptr;
  };
  static constexpr size_t kKeep = 4;
  Slot slots_[kKeep];
  size_t n_ = 0;
  pid_t pid_ = 0;
};
KeptHandOffs& HandOffs() {
  static KeptHandOffs* const kept = new KeptHandOffs();  // for the life of the process
  return *kept;
}

}  // namespace

// ---- prechecks --------------------------------------------------------------------------

py::object _JobRosterCore::GetTaskOpPreCheck_(py::handle taskInst_, _EJobActsID taskOpID_, py::handle tskOpPCheck_) {
  if (Given(tskOpPCheck_)) {
    tskOpPCheck_.attr("Update"_n)(py::arg("bReportErr_") = true);
    return py::reinterpret_borrow<py::object>(tskOpPCheck_);
  }
  auto& t = taskInst_.cast<_AbsCoreJob&>();
  return py::cast(_JobActsPreCheck::Create(pyx::EnumObject(taskOpID_), t._tskState(), t._dHThrd(),
                                           py::bool_(t.isEnclosingPyThread()), true));
}

bool _JobRosterCore::PrecheckExecutableRequest_(py::handle tskID_, py::handle aprofile_, py::handle enclPyThrd_) {
  bool kinds = !Given(tskID_) || IsInt(tskID_);
  if (kinds && Given(aprofile_)) {
    kinds = pyx::IsInstance(aprofile_, pyx::TypeOf<_AbsFwProfile>()) && pyx::Attr(aprofile_, "isValid", pyx::truthIfGiven) &&
            (pyx::Attr(aprofile_, "isTaskProfile", pyx::truthIfGiven) || pyx::Attr(aprofile_, "isThreadProfile", pyx::truthIfGiven));
  }
  if (kinds && Given(enclPyThrd_)) kinds = IsHostThread(enclPyThrd_);
  if (!kinds) {
    Fatal(EC::VFE_00291);
    return false;
  }
  // Rows of ended tasks and of application tasks whose connection is gone are dropped first.
  Settle();
  for (py::object& t : TakeDisconnectedRows()) CleanUpOrDefer(t);
  if (!Given(tskID_) || Given(aprofile_) || Given(enclPyThrd_)) return true;

  _LockKitHold ma(Ma());
  if (!ma.owns()) return false;
  py::object task = TaskOf(GetTableEntry_(tskID_, py::none(), false));
  if (!Given(task)) {
    Fatal(EC::VFE_00298);
    return false;
  }
  if (jobhops::TaskFlag(task, jobhops::TaskQ::kAutoEnclosed)) {
    Fatal(EC::VFE_00299);
    return false;
  }
  if (!jobhops::TaskFlag(task, jobhops::TaskQ::kValid)) {
    journalface::_LogWarning(Text(K::eLogMsg_JobRoster_TID_006, {py::reinterpret_borrow<py::object>(tskID_)}));
    return false;
  }
  if (pyx::Attr(task, "isStarted", pyx::truthIfGiven) || IsStarting(task)) {
    journalface::_LogWarning(Text(K::eLogMsg_JobRoster_TID_005, {py::reinterpret_borrow<py::object>(tskID_)}));
    return false;
  }
  // A task that encloses a host thread runs on it, so only that thread can start it.
  if (jobhops::TaskFlag(task, jobhops::TaskQ::kEnclosing) && !_JobKit::IsCurPyThread(jobhops::HostThread(task))) {
    Fatal(EC::VFE_00300);
    return false;
  }
  return true;
}

// ---- create requests --------------------------------------------------------------------

py::object _JobRosterCore::_CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_,
                                       py::object enclHThrd_, py::object rmask_, py::object delayedStartMS_,
                                       py::object args_, py::object kwargs_, py::object tpAttrs_, py::object bStart_,
                                       py::object tskOpPCheck_) {
  if (isApiNotAvailable_()) return py::none();
  py::object encl = EnclosedThreadOf(enclHThrd_, tpAttrs_);
  if (!PrecheckExecutableRequest_(py::none(), fwtPrf_, encl)) return py::none();

  py::object prof = fwtPrf_;
  const bool built = !Given(prof);
  {
    _LockKitHold ma(Ma());
    if (built) {
      prof = ProfileClass(kCoreJobPlan, "_CoreJobProfile")(
          py::arg("rbl_") = rbl_, py::arg("taskName_") = taskName_, py::arg("rmask_") = rmask_,
          py::arg("delayedStartMS_") = delayedStartMS_, py::arg("enclHThrd_") = enclHThrd_, py::arg("args_") = args_,
          py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_);
    }
    std::optional<EC> refused;
    if (!pyx::IsInstance(prof, ProfileClass(kCoreJobPlan, "_CoreJobProfile"))) {
      refused = EC::VFE_00304;
    } else if (!pyx::Attr(prof, "isValid", pyx::truthIfGiven) || !Given(prof.attr("runnable"_n))) {
      refused = EC::VFE_00305;
    } else if (py::object th = prof.attr("enclosedPyThread"_n); Given(th)) {
      if (!pyx::Truth(th.attr("is_alive"_n)())) {
        refused = EC::VFE_00306;
      } else if (Given(GetTableEntry_(py::none(), th, false))) {
        refused = EC::VFE_00307;
      } else if (!_JobKit::IsCurPyThread(th)) {
        refused = EC::VFE_00308;
      }
    }
    if (refused) {
      Fatal(*refused);
      if (built) hopkit::CleanUp(prof);
      return py::none();
    }
  }
  py::object task = CreateStartProfiledTask_(prof, bStart_, tskOpPCheck_);
  if (!Given(task)) {
    if (built) hopkit::CleanUp(prof);
    return py::none();
  }
  return task.attr("dtaskUID"_n);
}

py::object _JobRosterCore::_CreateThread(py::object fwthrdPrf_, py::object utConn_, py::object taskName_,
                                         py::object enclHThrd_, py::object bStart_, py::object thrdTgtCIF_,
                                         py::object args_, py::object kwargs_, py::object tpAttrs_,
                                         py::object tskOpPCheck_) {
  if (isApiNotAvailable_()) return py::none();
  if (!PrecheckExecutableRequest_(py::none(), fwthrdPrf_, EnclosedThreadOf(enclHThrd_, tpAttrs_))) return py::none();
  py::object thrd = CreateStartThread_(fwthrdPrf_, utConn_, taskName_, enclHThrd_, bStart_, thrdTgtCIF_, args_,
                                       kwargs_, tpAttrs_, tskOpPCheck_);
  return Attr(thrd, "dtaskUID", pyx::orNone);
}

// ---- create and start -------------------------------------------------------------------

bool _JobRosterCore::RefuseEnclosingOwnRow(py::handle enclThrd_) {
  if (!Given(enclThrd_)) return false;
  py::object entry = GetTableEntry_(py::none(), _JobKit::GetCurPyThread(), false);
  if (!Given(entry) || EntryAutoEnclosed(entry)) return false;
  Fatal(EC::VFE_00309);
  return true;
}

void _JobRosterCore::ReplaceAutoEnclosedRow(py::handle enclThrd_) {
  if (!Given(enclThrd_)) return;
  py::object entry = GetTableEntry_(py::none(), enclThrd_, false);
  if (Given(entry) && EntryAutoEnclosed(entry)) CleanUpTaskInstance_(TaskOf(entry));
}

py::object _JobRosterCore::CreateStartProfiledTask_(py::handle fwtPrf_, py::handle bStart_, py::handle tskOpPCheck_) {
  if (!pyx::IsInstance(fwtPrf_, ProfileClass(kCoreJobPlan, "_CoreJobProfile")) || !pyx::Attr(fwtPrf_, "isValid", pyx::truthIfGiven)) {
    Fatal(EC::VFE_00301);
    return py::none();
  }
  _LockKitHold ma(Ma());
  if (!ma.owns()) return py::none();
  py::object encl = fwtPrf_.attr("enclosedPyThread"_n);
  if (RefuseEnclosingOwnRow(encl)) return py::none();
  py::object task = NewCoreJob(fwtPrf_);
  if (!Given(task)) return py::none();
  ReplaceAutoEnclosedRow(encl);
  if (!AddToTable_(task)) {
    hopkit::CleanUp(task);
    return py::none();
  }
  if (!StartWanted(bStart_, task, fwtPrf_)) return task;
  return StartTaskInst_(task, tskOpPCheck_, ma, true) ? task : py::object(py::none());
}

py::object _JobRosterCore::CreateStartThread_(py::handle fwthrdPrf_, py::handle utConn_, py::handle taskName_,
                                              py::handle enclHThrd_, py::handle bStart_, py::handle thrdTgtCIF_,
                                              py::handle args_, py::handle kwargs_, py::handle tpAttrs_,
                                              py::handle tskOpPCheck_) {
  _LockKitHold ma(Ma());
  if (!ma.owns()) return py::none();
  // The profile's and the new task's members in C++ while their classes keep them.
  static const pyx::Hop<_CoreWorkerProfile> enclosed("enclosedPyThread");
  static const pyx::Hop<_AbsCoreJob> daprofile("daprofile");
  py::object encl = hopkit::Value(enclosed, fwthrdPrf_, [](_CoreWorkerProfile& p) { return p.enclosedPyThread(); });
  if (!Given(encl)) encl = EnclosedThreadOf(enclHThrd_, tpAttrs_);
  // A thread that already runs a task of its own cannot take on another.
  if (RefuseEnclosingOwnRow(encl)) return py::none();
  py::object thrd = NewWorker(fwthrdPrf_, utConn_, taskName_, enclHThrd_, thrdTgtCIF_, args_, kwargs_, tpAttrs_);
  if (!Given(thrd)) return py::none();
  ReplaceAutoEnclosedRow(encl);
  if (!AddToTable_(thrd)) {
    hopkit::CleanUp(thrd);
    return py::none();
  }
  if (!StartWanted(bStart_, thrd, hopkit::Value(daprofile, thrd, [](_AbsCoreJob& j) { return j.daprofile(); })))
    return thrd;
  return StartTaskInst_(thrd, tskOpPCheck_, ma, true) ? thrd : py::object(py::none());
}

// ---- start ------------------------------------------------------------------------------

py::object _JobRosterCore::StartTask3(py::object taskID_, py::object tskOpPCheck_, bool bSkipPrecheck_) {
  if (isApiNotAvailable_()) return py::bool_(false);
  Settle();
  _LockKitHold ma(Ma());
  if (!ma.owns()) return py::bool_(false);
  if (!bSkipPrecheck_ && !PrecheckExecutableRequest_(taskID_, py::none(), py::none())) return py::bool_(false);
  py::object task = TaskOf(GetTableEntry_(taskID_, py::none(), true));
  if (!Given(task)) return py::bool_(false);
  return py::bool_(StartTaskInst_(task, tskOpPCheck_, ma, false));
}

bool _JobRosterCore::GuardAsksOwnLookUp() {
  // The lock guard asks the registered manager's `_GetCurTask`: this manager where the
  // registered object is the one of this manager (its own object is not looked up for it).
  static const pyx::Hop<_JobRosterCore> own("_GetCurTask");
  py::object tm = _TJobRoster();
  return Given(tm) && own.Native(tm) == this;
}

bool _JobRosterCore::AnswersCurTaskAgain(py::handle curTask_) {
  // This manager's own look-up, whose shutdown rule has nothing to do for a task that
  // encloses no thread of its own.
  if (!GuardAsksOwnLookUp()) return false;
  return !Given(curTask_) || !jobhops::TaskFlag(curTask_, jobhops::TaskQ::kEnclosing) ||
         jobhops::TaskFlag(curTask_, jobhops::TaskQ::kAutoEnclosed);
}

bool _JobRosterCore::HandOffStaysInside(py::handle task_) {
  // The runtime's own start of a framework thread: the hand-off goes only to its C++ steps
  // and to the semaphore's own give.
  static const pyx::Hop<_AbsCoreJob> start("StartTask");
  static const pyx::Hop<_CoreWorker> startTask("_StartTask");
  static pyx::KeepsCpp<2> ownGive({"Give", "_Give"});
  return _LockKitBase::_IsLockKitGuardEnabled() && jobhops::NativeOf(start, task_) &&
         jobhops::NativeOf(startTask, task_) && ownGive(pyx::BoundType<_BinarySemaphore>());
}

namespace {
_JobRosterCore* OwnLookUp() {
  static const pyx::Hop<_JobRosterCore> own("_GetCurTask");
  if (!_TaskManager::_IsTMgrInstalled()) return nullptr;
  py::object tm = _TJobRoster();
  _JobRosterCore* jr = Given(tm) ? own.Native(tm) : nullptr;
  return jr && !jr->isInvalid_() ? jr : nullptr;
}
}  // namespace

bool _JobRosterCore::OwnLookUpHere(py::handle task_, py::handle hthrd_) {
  return Given(task_) && !jobhops::TaskFlag(task_, jobhops::TaskQ::kEnclosing) && OwnLookUp() &&
         _JobKit::IsCurPyThread(hthrd_);
}

std::optional<std::optional<int64_t>> _JobRosterCore::OwnThreadGuardUID(py::handle task_, py::handle hthrd_) {
  _JobRosterCore* jr = OwnLookUp();
  if (!jr) return std::nullopt;
  // The row the look-up finds for this thread (its kept row is one filed under the same key).
  py::object entry = jr->GetTableEntry_(py::none(), hthrd_, false);
  const _TaskEntry* row = Given(entry) ? pyx::As<_TaskEntry>(entry, pyx::exactly) : nullptr;
  if (!row || !Given(row->teJobEmblem()) || !TaskOf(entry).is(task_)) return std::nullopt;
  return _LkTaskUIDOf(task_);
}

void _JobRosterCore::AwaitStartSignal(py::handle task_, _LockKitBase& sem_,
                                      const std::optional<std::optional<int64_t>>& starter_) {
  // Only the takes run in the scope: a signal handler or a task's flag may run Python code.
  auto take = [&](auto op_) {
    std::optional<_LkCurTaskScope> scope;
    if (starter_) scope.emplace(*starter_);
    return op_();
  };
  // The new thread gives the semaphore once it runs; one that ended without giving it
  // never will, so the wait ends with that thread. A Ctrl+C on the main thread ends it too.
  while (!take([&] { return sem_.TakeWait(std::chrono::milliseconds(50)); })) {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!jobhops::TaskFlag(task_, jobhops::TaskQ::kAlive)) {
      take([&] { return sem_.TakeNowait(); });
      return;
    }
  }
}

bool _JobRosterCore::StartTaskInst_(py::handle taskInst_, py::handle tskOpPCheck_, _LockKitHold& apiHold_,
                                    bool cleanupOnFailure_) {
  // A start of this task that another thread has in progress.
  if (IsStarting(taskInst_)) {
    apiHold_.Give();
    return false;
  }
  const bool own = !Given(tskOpPCheck_);
  // The start's own pre-check is decided in C++ (no object made) while its class keeps what
  // is read of it.
  bool kept = false;
  std::optional<_EJobActsCTID> verdict;
  py::object pc, keptState, keptHost;
  uint64_t keptEpoch = 0;
  if (own && _JobActsPreCheck::OwnUseKept()) {
    auto& t = taskInst_.cast<_AbsCoreJob&>();
    (void)t.isEnclosingPyThread();  // asked as before (an override runs)
    kept = true;
    // Read before the state: the task's own start takes this verdict while it stands.
    keptEpoch = jobstate::Epoch();
    keptState = t._tskState();
    keptHost = t._dHThrd();
    verdict = _JobActsPreCheck::Verdict(_EJobActsID::eStart, keptState, keptHost, true);
  } else {
    pc = GetTaskOpPreCheck_(taskInst_, _EJobActsID::eStart, tskOpPCheck_);
  }
  auto ask = [&](bool (*q_)(_EJobActsCTID), const char* name_) {
    return kept ? verdict && q_(*verdict) : pyx::Attr(pc, name_, pyx::truthIfGiven);
  };
  auto drop = [&] {
    if (!kept) CleanUpOwn(pc, own);
  };
  if (ask(jobacts::IsNotApplicable, "isNotApplicable") || ask(jobacts::IsIgnorable, "isIgnorable")) {
    bool res = ask(jobacts::IsIgnorable, "isIgnorable");
    drop();
    if (cleanupOnFailure_) {
      CleanUpTaskInstance_(taskInst_);
      res = false;
    }
    apiHold_.Give();
    HMPCU_();
    return res;
  }
  const bool async = ask(jobacts::IsASynchronous, "isASynchronous");
  drop();
  py::object curTask = GetCurJobEmblem_(false).second;
  // Each hand-off has a semaphore of its own, so that starts on several threads never take
  // each other's signal. It is made taken, and that take is booked for the calling task
  // just looked up, where asking again would answer the same.
  std::shared_ptr<_BinarySemaphore> sem;
  py::object semObj = py::none();
  std::optional<std::optional<int64_t>> starter;
  if (!jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kEnclosing)) {
    std::optional<_LkCurTaskScope> scope;
    if (AnswersCurTaskAgain(curTask)) {
      starter = _LkTaskUIDOf(curTask);
      scope.emplace(*starter);
    }
    // Only a hand-off that stays inside is one of the kept ones (nothing else sees it).
    const bool inside = HandOffStaysInside(taskInst_);
    if (!inside || !HandOffs().Take(sem, semObj)) sem = _BinarySemaphore::Create(false);
    if (inside) sem->_BeginQuiet();
    sem->Take();
  }
  // A hand-off that nobody else holds at the end leaves nothing behind in the guard: its
  // notices go with it untold (and it is kept for the next start); one still held
  // elsewhere has them told in their order.
  struct Quiet {
    std::shared_ptr<_BinarySemaphore>& sem;
    py::object& obj;
    ~Quiet() {
      if (!sem) return;
      // This hold and the Python object's, whose one reference is this hold's.
      const bool made = obj && !obj.is_none();
      const bool alone = made ? Py_REFCNT(obj.ptr()) == 1 && sem.use_count() == 2 : sem.use_count() == 1;
      if (alone && made) {
        HandOffs().EndAlone(sem, obj);
        return;
      }
      obj = py::object();
      sem->_EndQuiet(!alone);
    }
  } quiet{sem, semObj};
  // No wait holds `__ma`: an asynchronous start is filed as starting (under `__md`) and `__ma`
  // goes back before the task's thread is started and waited for; a synchronous task runs
  // on this thread.
  struct Starting {
    _JobRosterCore& jr;
    py::handle task;
    bool on = false;
    ~Starting() {
      if (on) jr.UnmarkStarting(task);
    }
  } starting{*this, taskInst_, async && MarkStarting(taskInst_)};
  apiHold_.Give();

  bool ok = false;
  py::object wrapped = py::none();
  try {
    if (sem && semObj.is_none()) semObj = pyx::CastNew(sem);
    std::optional<jobacts::KeptStart> keptStart;
    if (kept && verdict) keptStart.emplace(taskInst_.ptr(), keptEpoch, keptState, keptHost, *verdict);
    ok = pyx::Truth(jobhops::StartTask(taskInst_, semObj, tskOpPCheck_, curTask));
    if (ok && sem) {
      // The start ran Python code: the look-up answers the same only while the manager and
      // its look-up are still this manager's own (the task's flags asked stay as they are).
      if (starter && !GuardAsksOwnLookUp()) starter.reset();
      AwaitStartSignal(taskInst_, *sem, starter);
    }
  } catch (py::error_already_set& e) {
    py::object xcp = e.value();
    if (qyrfault::IsRuntimeXcp(xcp) || pyx::IsInstance(xcp, pyx::ImportAttr("qyrbelrte.api", "ITaskException"))) throw;
    rosterbreak::Note(e);
    wrapped = qyrfault::WrapHostException(xcp, py::str(TracebackOf(e)));
    ok = false;
  }
  if (starting.on) {
    UnmarkStarting(taskInst_);
    starting.on = false;
  }
  if (!ok && cleanupOnFailure_ && jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kValid)) CleanUpTaskInstance_(taskInst_);
  if (Given(wrapped)) HandleQyrBaseXcp_(wrapped, py::none(), curTask);
  // The task just started stays readable for the caller (a synchronous task has ended here).
  HMPCU_(taskInst_);
  return ok;
}

}  // namespace qyr
