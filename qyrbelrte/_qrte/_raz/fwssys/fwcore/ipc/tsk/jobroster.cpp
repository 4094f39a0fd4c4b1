#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

namespace qyr {

namespace {
// The floors' below question for the calling thread's task (rosterport). The task manager
// runs Python code that any thread may be ended in at exit: it is asked through the ExitSafe
// calls.
py::object PortCurTask() {
  py::object tmgr = _TJobRoster();
  if (tmgr.is_none()) return tmgr;
  // The runtime's own task manager and task answer in C++; a stand-in or an override by name.
  static const pyx::Hop<_JobRosterCore> curTask("_GetCurTask");
  if (_JobRosterCore* own = curTask.Native(tmgr)) {
    try {
      return own->_GetCurTask(py::bool_(false));
    } catch (py::error_already_set&) {  // the error goes with the exception
      return py::object();
    } catch (const std::exception&) {
      return py::object();
    }
  }
  py::object task = pyx::ExitSafeCallMethod(tmgr, "_GetCurTask");
  if (!task) PyErr_Clear();
  return task;
}

py::object PortTaskUID(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> taskUID("dtaskUID");
  if (_AbsCoreJob* j = taskUID.Native(task_)) return j->BadgeValue("dtaskUID");
  return py::object();
}

// The runtime's task in C++ unless its class replaces the member.
py::object PortTaskName(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> name("dtaskName", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* n = name.Native(task_)) return n->dtaskName();
  return py::object();
}

int PortTaskValid(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> valid("isValid");
  if (_AbsCoreJob* j = valid.Native(task_)) return j->isValid() ? 1 : 0;
  return -1;
}

py::object PortEmblemField(py::handle emb_, rosterport::EmblemField f_) {
  using F = rosterport::EmblemField;
  // One hop per field: each answers for the member of that name.
  static const pyx::Hop<_JobEmblem> hops[] = {
      pyx::Hop<_JobEmblem>("dtaskName"),
      pyx::Hop<_JobEmblem>("dtaskUID"),
      pyx::Hop<_JobEmblem>("hasForeignErrorListnerTaskRight"),
      pyx::Hop<_JobEmblem>("isCoreHead"),
      pyx::Hop<_JobEmblem>("hasDieXcpTargetTaskRight"),
      pyx::Hop<_JobEmblem>("hasDieExceptionDelegateTargetTaskRight"),
      pyx::Hop<_JobEmblem>("hasErrorObserverTaskRight"),
      pyx::Hop<_JobEmblem>("isAutoEnclosed")};
  const _JobEmblem* e = hops[static_cast<int>(f_)].Native(emb_);
  if (!e) return py::object();
  switch (f_) {
    case F::kName: return e->dtaskName();
    case F::kTaskID: return e->dtaskUID();
    case F::kForeignListener: return py::bool_(e->hasForeignErrorListnerTaskRight());
    case F::kCoreHead: return py::bool_(e->isCoreHead());
    case F::kDieXcpTarget: return py::bool_(e->hasDieXcpTargetTaskRight());
    case F::kDieXcpDelegateTarget: return py::bool_(e->hasDieExceptionDelegateTargetTaskRight());
    case F::kErrorObserver: return py::bool_(e->hasErrorObserverTaskRight());
    default: return py::bool_(e->isAutoEnclosed());
  }
}

bool PortNotifyTaskError(py::handle te_, py::handle errLog_, py::object& answer_) {
  static const pyx::Hop<_CoreJobFault> notify("_OnErrorNotification", pyx::HopKind::kVirtual);
  _CoreJobFault* f = notify.Native(te_);
  if (!f) return false;
  answer_ = f->_OnErrorNotification(errLog_);
  return true;
}

bool PortTaskErrorMember(py::handle r_, rosterport::TaskErrorMember m_, py::object& answer_) {
  using M = rosterport::TaskErrorMember;
  static const pyx::Hop<_CoreJobFault> hops[] = {
      pyx::Hop<_CoreJobFault>("_currentErrorEntry"), pyx::Hop<_CoreJobFault>("currentErrorUniqueID"),
      pyx::Hop<_CoreJobFault>("isFatalError"), pyx::Hop<_CoreJobFault>("ClearError")};
  _CoreJobFault* f = hops[static_cast<int>(m_)].Native(r_);
  if (!f) return false;
  switch (m_) {
    case M::kEntry: answer_ = f->_currentErrorEntry(); break;
    case M::kErrorUID: answer_ = f->currentErrorUniqueID(); break;
    case M::kFatal: answer_ = py::bool_(f->isFatalError()); break;
    default: f->ClearError(); answer_ = py::none(); break;
  }
  return true;
}

bool PortConnCurrentError(py::handle conn_, bool clear_, py::object& answer_) {
  static const pyx::Hop<_IUTaskConn> cur("_currentError", pyx::HopKind::kVirtual),
      clear("_ClearCurrentError", pyx::HopKind::kVirtual);
  _IUTaskConn* l = (clear_ ? clear : cur).Native(conn_);
  if (!l) return false;
  answer_ = clear_ ? py::object(py::bool_(l->_ClearCurrentError())) : l->_currentError();
  return true;
}

bool PortTaskLcCompID(py::handle task_, py::object& answer_) {
  static const pyx::Hop<_AbsCoreJob> compID("GetLcCompID");
  _AbsCoreJob* j = compID.Native(task_);
  if (!j) return false;
  answer_ = j->GetLcCompID();
  return true;
}

bool PortProxyInfoReplacementData(py::handle tmgr_, py::object& answer_) {
  static pyx::KeepsCpp<1> keeps("_GetProxyInfoReplacementData");
  _JobRosterCore* jr = keeps.Typed<_JobRosterCore>(tmgr_);
  if (!jr) return false;
  answer_ = jr->_GetProxyInfoReplacementData();
  return true;
}

bool PortEnclosingCurThread() { return _AutoEnclosedThreadsBag::_IsProcessingCurPyThread(); }

py::object PortPhaseNA() {
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");  // the enumeration's module
  return pyx::EnumObject(_ETaskXPhaseID::eNA);
}

// The floors below ask from the load of the core library on.
const bool gRosterPortFilled = [] {
  rosterport::Fill({&PortCurTask, &_TJobRoster, &PortTaskUID, &PortTaskName, &PortTaskValid, &PortEmblemField,
                    &PortNotifyTaskError, &PortTaskErrorMember, &PortConnCurrentError, &PortTaskLcCompID,
                    &PortProxyInfoReplacementData, &PortEnclosingCurThread, &PortPhaseNA});
  jobrosterfront::FillOwnClass(&pyx::BoundType<_JobRosterCore>);
  return true;
}();
}  // namespace

namespace jobroster {

namespace {
// Leaf: only moves integers; its holders never wait, so a fork copies it whole.
std::mutex gEndsM;
pyx::ForkLock<std::mutex> gEndsMFork(gEndsM, pyx::EForkLock::eWhole);
// For the life of the process (notices may come while the interpreter finalises): the
// tasks noted in their order, a task noted again kept once (with whether its thread's end
// was noted) when they are taken. A list, not a hash table: a few notices come between two
// requests, and a note then costs no node of its own.
std::vector<EndNotice>& Ends() {
  static auto* v = new std::vector<EndNotice>();
  return *v;
}
// The connections that noted a disconnect (under gEndsM), for the life of the process,
// kept once each when taken.
std::vector<uintptr_t>& Disconnects() {
  static auto* v = new std::vector<uintptr_t>();
  return *v;
}

// Each key once, at its first place; `merge_` folds a later notice into the first.
template <class T, class Key, class Merge>
void KeepFirst(std::vector<T>& v_, Key key_, Merge merge_) {
  if (v_.size() < 2) return;
  size_t kept = 0;
  if (v_.size() <= 16) {
    for (size_t i = 0; i < v_.size(); ++i) {
      size_t j = 0;
      while (j < kept && key_(v_[j]) != key_(v_[i])) ++j;
      if (j < kept) {
        merge_(v_[j], v_[i]);
      } else {
        v_[kept++] = v_[i];
      }
    }
  } else {
    std::unordered_map<uintptr_t, size_t> at;
    at.reserve(v_.size());
    for (size_t i = 0; i < v_.size(); ++i) {
      auto [it, fresh] = at.emplace(key_(v_[i]), kept);
      if (fresh) {
        v_[kept++] = v_[i];
      } else {
        merge_(v_[it->second], v_[i]);
      }
    }
  }
  v_.resize(kept);
}

// Leaf: never held while Python runs (only reference counts move under it).
std::mutex gRunM;
pyx::ForkLock<std::mutex> gRunMFork(gRunM, pyx::EForkLock::eWhole);
// Task address to a weak reference of the task, for the life of the process.
std::unordered_map<uintptr_t, PyObject*>& Running() {
  static auto* m = new std::unordered_map<uintptr_t, PyObject*>();
  return *m;
}
// 0 none yet, 1 registered, -1 refused (the host's exit had begun).
std::atomic<int> gHooks{0};
std::atomic<FrameworkExitStep> gFwStep{nullptr};
}  // namespace

bool RegisterExitHooks() {
  int cur = 0;
  // 2 while one thread registers (the host's call may switch threads): the others count
  // on it.
  if (!gHooks.compare_exchange_strong(cur, 2)) return cur != -1;
  // ExitSafe: a daemon thread may register while the host begins to exit, and be ended
  // inside the call.
  try {
    pyx::ExitSafeCall(pyx::ImportAttr("threading", "_register_atexit"), pyx::MakeCallable([] { StopRunningTasks(); }));
  } catch (py::error_already_set&) {
    // Too late (the host is shutting down already): nothing is stopped at exit.
    gHooks.store(-1);
    return false;
  }
  gHooks.store(1);
  try {
    py::dict kw;
    kw["after_in_child"] = pyx::MakeCallable([] { EndTasksLeftInParent(); });
    pyx::ExitSafeCallArgs(pyx::ImportAttr("os", "register_at_fork"), py::tuple(), kw);
  } catch (py::error_already_set&) {
  }
  return true;
}

void SetFrameworkExitStep(FrameworkExitStep step_) { gFwStep.store(step_); }
FrameworkExitStep TheFrameworkExitStep() { return gFwStep.load(); }

void NoteTaskRunning(py::handle task_, bool bRunning_) {
  const auto key = reinterpret_cast<uintptr_t>(task_.ptr());
  PyObject* old = nullptr;
  if (bRunning_) {
    {
      std::lock_guard<std::mutex> g(gRunM);
      auto it = Running().find(key);
      if (it != Running().end() && PyWeakref_GET_OBJECT(it->second) == task_.ptr()) return;
    }
    PyObject* ref = PyWeakref_NewRef(task_.ptr(), nullptr);
    if (!ref) {
      PyErr_Clear();  // a task that takes no weak reference is not stopped at exit
      return;
    }
    {
      std::lock_guard<std::mutex> g(gRunM);
      PyObject*& slot = Running()[key];
      old = slot;  // a task gone before its end that had this address
      slot = ref;
    }
    RegisterExitHooks();
  } else {
    std::lock_guard<std::mutex> g(gRunM);
    auto it = Running().find(key);
    if (it == Running().end()) return;
    old = it->second;
    Running().erase(it);
  }
  Py_XDECREF(old);
}

std::vector<py::object> RunningTasks() {
  std::vector<py::object> refs;
  {
    std::lock_guard<std::mutex> g(gRunM);
    for (const auto& [t, ref] : Running()) refs.push_back(py::reinterpret_borrow<py::object>(ref));
  }
  std::vector<py::object> out;
  for (const py::object& ref : refs) {
    PyObject* t = PyWeakref_GET_OBJECT(ref.ptr());
    if (t != Py_None) out.push_back(py::reinterpret_borrow<py::object>(t));
  }
  return out;
}

void NoteTaskEnd(const void* task_, bool bThreadEnded_) {
  if (!task_ || !_TaskManager::_IsTMgrInstalled()) return;
  std::lock_guard<std::mutex> g(gEndsM);
  Ends().push_back({reinterpret_cast<uintptr_t>(task_), bThreadEnded_});
}

std::vector<EndNotice> TakeTaskEnds() {
  std::vector<EndNotice> out;
  {
    std::lock_guard<std::mutex> g(gEndsM);
    if (Ends().empty()) return out;
    out.assign(Ends().begin(), Ends().end());
    Ends().clear();
  }
  KeepFirst(out, [](const EndNotice& n_) { return n_.task; },
            [](EndNotice& first_, const EndNotice& later_) { first_.threadEnded |= later_.threadEnded; });
  return out;
}

void NoteDisconnect(const void* conn_) {
  if (!conn_ || !_TaskManager::_IsTMgrInstalled()) return;
  std::lock_guard<std::mutex> g(gEndsM);
  Disconnects().push_back(reinterpret_cast<uintptr_t>(conn_));
}

std::vector<uintptr_t> TakeDisconnects() {
  std::vector<uintptr_t> out;
  {
    std::lock_guard<std::mutex> g(gEndsM);
    if (Disconnects().empty()) return out;
    out.assign(Disconnects().begin(), Disconnects().end());
    Disconnects().clear();
  }
  KeepFirst(out, [](uintptr_t c_) { return c_; }, [](uintptr_t&, uintptr_t) {});
  return out;
}

}  // namespace jobroster

}  // namespace qyr
