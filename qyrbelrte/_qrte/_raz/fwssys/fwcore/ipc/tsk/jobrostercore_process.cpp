// The runtime's tasks at the process's own events: the interpreter's exit (the framework's
// own step first, then the running tasks are stopped and waited for, bounded, before the
// host joins its threads) and a fork (the child renews the task manager's locks and lets go
// of the tasks whose threads stayed in the parent).
#include <algorithm>
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include <chrono>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {

// The exit's budget for the stopped tasks to end, counted from the exit's begin, and the
// least it gives them after the framework's own step.
constexpr auto kExitWait = std::chrono::milliseconds(3000);
constexpr auto kExitTaskWait = std::chrono::milliseconds(1000);

// A task that the exit stops: the runtime's own, still running on a live thread other than
// the exiting one (not a thread of the application that the manager only enclosed).
bool StoppedAtExit(py::handle t_, py::handle me_) {
  if (!jobhops::TaskFlag(t_, jobhops::TaskQ::kValid) || jobhops::TaskFlag(t_, jobhops::TaskQ::kAutoEnclosed) || !pyx::Attr(t_, "isStarted", pyx::truthIfGiven)) return false;
  py::object host = Attr(t_, "dHThrd", pyx::orNone);
  if (!IsHostThread(host) || host.is(me_) || !pyx::Truth(host.attr("is_alive"_n)())) return false;
  return !HasEnded(t_);
}

// An attribute's text form, empty when it is missing or none (the line at exit must come
// out whatever the objects have become).
std::string Peek(py::handle o_, const char* attr_) {
  try {
    if (!Given(o_)) return std::string();
    py::object v = py::getattr(o_, attr_, py::none());
    return v.is_none() ? std::string() : py::str(v).cast<std::string>();
  } catch (py::error_already_set&) {
    return std::string();
  }
}

// How the line at exit names a task left running: its name, the application's name of it
// (an application task's alias) and its thread's, each once.
std::string RowTaskText(py::handle t_) {
  std::string text = Peek(t_, "dtaskName");
  try {
    py::object conn = py::getattr(t_, "_utConn"_n, py::none());
    py::object cfg = conn.is_none() ? py::object(py::none()) : py::getattr(conn, "_taskConfig"_n, py::none());
    const std::string alias = Peek(cfg, "aliasName");
    if (!alias.empty() && alias != text) text += " \"" + alias + "\"";
  } catch (py::error_already_set&) {
  }
  const std::string thread = Peek(Attr(t_, "dHThrd", pyx::orNone), "name");
  if (!thread.empty() && thread != Peek(t_, "dtaskName")) text += " (thread " + thread + ")";
  return text.empty() ? std::string("?") : text;
}

bool IsKbi(const py::error_already_set& e_) { return e_.matches(PyExc_KeyboardInterrupt); }

// Ended as far as the exit is concerned: a task whose thread body is through may still be
// alive for its last steps in the host, which joins it at once.
bool EndedAtExit(py::handle t_) {
  return HasEnded(t_) || (IsFwTask(t_) && t_.cast<_AbsCoreJob&>().WaitHostThreadBodyEnd(std::chrono::milliseconds(0)));
}

}  // namespace

// ---- interpreter exit -------------------------------------------------------------------

// The host joins every thread that is not a daemon after its exit hooks have run. A thread
// of the runtime that did not end in time is taken off that list, so that the exit goes on
// without it as it does without a daemon thread.
void jobroster::LeaveToHost(py::handle host_) {
  try {
    if (!IsHostThread(host_) || pyx::Attr(host_, "daemon", pyx::truthIfGiven)) return;
    py::object lock = py::getattr(host_, "_tstate_lock"_n, py::none());
    py::object th = pyx::ImportModule("threading");
    py::object guard = py::getattr(th, "_shutdown_locks_lock"_n, py::none());
    py::object locks = py::getattr(th, "_shutdown_locks"_n, py::none());
    if (lock.is_none() || guard.is_none() || locks.is_none()) return;
    guard.attr("__enter__"_n)();
    try {
      locks.attr("discard"_n)(lock);
    } catch (...) {
      guard.attr("__exit__"_n)(py::none(), py::none(), py::none());
      throw;
    }
    guard.attr("__exit__"_n)(py::none(), py::none(), py::none());
  } catch (py::error_already_set&) {
    // A host without these internals joins the thread as it always does.
  }
}

void jobroster::StopRunningTasks() {
  const auto begin = std::chrono::steady_clock::now();
  bool interrupted = false;
  // The framework first: its own stop and join end its tasks in order.
  std::vector<py::object> left;
  if (FrameworkExitStep step = TheFrameworkExitStep()) {
    try {
      left = step(interrupted);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("stopping the framework at exit");
    } catch (const std::exception& e) {
      // Nothing may leave the hook: the host would skip the rest of its shutdown.
      report::UrgentWarning(std::string("Interpreter exit: the framework's stop failed: ") + e.what(),
                                          true);
    }
  }
  try {
    py::object me = _JobKit::GetCurPyThread();
    std::vector<py::object> waiting;
    for (py::object& t : RunningTasks()) {
      if (!StoppedAtExit(t, me)) continue;
      try {
        // The task's own stop, a request; the wait is below. No lock of a task manager is
        // taken, so a thread stuck holding one keeps no one here.
        t.attr("StopTask"_n)();
      } catch (py::error_already_set& e) {
        // A Ctrl+C meanwhile ends the wait, not the exit: the other stops are still asked.
        if (IsKbi(e)) interrupted = true;
      }
      waiting.push_back(std::move(t));
    }
    const auto deadline = std::max(begin + kExitWait, std::chrono::steady_clock::now() + kExitTaskWait);
    for (const py::object& t : waiting) {
      if (interrupted) break;
      if (!IsFwTask(t)) continue;
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (rest.count() <= 0) break;
      try {
        t.cast<_AbsCoreJob&>().WaitHostThreadBodyEnd(rest);
      } catch (py::error_already_set& e) {
        if (IsKbi(e)) interrupted = true;
      }
    }
    std::vector<std::string> names;
    for (const py::object& t : waiting) {
      if (EndedAtExit(t)) continue;
      LeaveToHost(Attr(t, "dHThrd", pyx::orNone));
      names.push_back(RowTaskText(t));
    }
    for (const py::object& h : left) {
      if (!IsHostThread(h) || !pyx::Truth(h.attr("is_alive"_n)())) continue;
      LeaveToHost(h);
      names.push_back("thread " + Peek(h, "name"));
    }
    if (!names.empty()) {
      std::string line = "Interpreter exit: left running, not waited for: ";
      for (size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
      if (interrupted) line += " (the wait was interrupted)";
      report::UrgentWarning(line + ".", true);
    }
  } catch (py::error_already_set& e) {
    // The host's shutdown must go on: what this raises is shown as the host shows an error
    // that it cannot raise.
    e.discard_as_unraisable("stopping the tasks at exit");
  } catch (const std::exception& e) {
    report::UrgentWarning(std::string("Interpreter exit: the stop of the tasks failed: ") + e.what(),
                                        true);
  }
}

// ---- fork -------------------------------------------------------------------------------

namespace {

// The threads of this process as the host lists them: in a forked child the forking one
// and those started since (the host takes the parent's others off its list at the fork).
py::object ThreadsHere() { return pyx::ImportAttr("threading", "enumerate")(); }

// A task of the parent whose thread did not come along to this forked child: its thread
// was started and is not one of this process's. A task that the child started itself
// keeps its row, whenever the renewal comes.
bool LeftInParent(py::handle t_, py::handle me_, py::handle here_) {
  py::object host = Attr(t_, "dHThrd", pyx::orNone);
  if (!Given(host) || host.is(me_) || py::getattr(host, "ident"_n, py::none()).is_none()) return false;
  const int r = PySequence_Contains(here_.ptr(), host.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 0;
}

// Ends such a task as failed, so that its joins return. Its state is set without its state
// mutex, which a thread that stayed behind may hold.
void FailLeftTask(py::handle t_) {
  if (!IsFwTask(t_) || !jobhops::TaskFlag(t_, jobhops::TaskQ::kValid)) return;
  py::object st = t_.cast<_AbsCoreJob&>()._tskState();
  if (!pyx::IsInstance<_JobCondition>(st, pyx::raising)) return;
  auto& jc = st.cast<_JobCondition&>();
  std::optional<_JobCondition::_EState> cur = jc._PeekState();
  if (cur && !taskstate::IsTerminated(*cur)) jc._UpdateState(_JobCondition::_EState::eFailed);
}

}  // namespace

void _JobRosterCore::_AfterForkChild() {
  // Only the flag here (no Python, no allocation of registrants); the first use of a lock
  // in the child does the rest. The parent's list of starts, which a thread that the child
  // does not have may have been changing, is set aside as it stands: never read again, its
  // buffer still in sight of a leak check.
  static auto* setAside = new std::vector<std::vector<uintptr_t>>();
  setAside->push_back(std::move(starting_));
  new (&starting_) std::vector<uintptr_t>();
  forked_.store(true, std::memory_order_release);
}

void _JobRosterCore::RenewAfterFork() const {
  auto* self = const_cast<_JobRosterCore*>(this);
  // The parent's mutexes may be held by threads that the child does not have. The new ones
  // are made before `lm_` is taken and only swapped in under it: making a runtime lock may
  // call back into this manager (a semaphore's take is booked for the calling task, which
  // asks `Md()`), and `lm_` is a leaf. The flag is cleared in the same step as the swap, so
  // a thread that asks meanwhile renews too (its copies are dropped) and none gets the old
  // mutexes after it.
  std::shared_ptr<_Mutex> ma = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTMgrApi));
  std::shared_ptr<_Mutex> md = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTMgrTable));
  {
    std::lock_guard<std::mutex> g(lm_);
    if (!forked_.load(std::memory_order_acquire)) return;  // renewed by another thread
    forked_.store(false, std::memory_order_release);
    if (!ma_) return;  // cleaned up
    std::swap(ma, self->ma_);
    std::swap(md, self->md_);
  }
  // Created taken, as at construction; its take is booked with the new table mutex.
  std::shared_ptr<_BinarySemaphore> s = _BinarySemaphore::Create(true);
  {
    std::lock_guard<std::mutex> g(lm_);
    if (self->ma_) std::swap(s, self->s_);
  }
  // The parent's primitives (in `ma`, `md`, `s`) are let go of after every lock here.
  self->ForgetGoneTasks();
}

void _JobRosterCore::ForgetGoneTasks() {
  // Runs on the child's only thread: the tasks of the parent's other threads have ended
  // here. They are not cleaned up (that would take their mutexes, which a thread that
  // stayed behind may hold), only let go of.
  py::object me = _JobKit::GetCurPyThread(), here = ThreadsHere();
  std::vector<py::object> tasks;
  {
    _LockKitHold hold(Md());
    py::object ta = f_.Get(kTa);
    if (!hold.owns() || !Given(ta)) return;
    for (py::handle entry : py::reinterpret_borrow<py::dict>(ta).attr("values"_n)()) {
      py::object t = TaskOf(entry);
      if (Given(t) && LeftInParent(t, me, here)) tasks.push_back(t);
    }
  }
  for (py::object& t : tasks) FailLeftTask(t);
  RemoveRows(tasks);
  // The deferred clean-ups of the parent's tasks stay undone here.
  std::vector<py::object> pending;
  {
    std::lock_guard<std::mutex> g(ListMutex());
    for (auto& r : PendingRefs()) pending.push_back(r.take());
    PendingRefs().clear();
    EndedPendingRefs().clear();
  }
  for (py::object& t : pending) {
    if (LeftInParent(t, me, here)) {
      FailLeftTask(t);
    } else {
      Defer(t);
    }
  }
}

void jobroster::EndTasksLeftInParent() {
  try {
    py::object me = _JobKit::GetCurPyThread(), here = ThreadsHere();
    for (py::object& t : RunningTasks()) {
      if (LeftInParent(t, me, here)) FailLeftTask(t);
    }
    // The task manager renews its locks now, before the child's code runs (a fork made
    // outside the host renews them at their first use).
    py::object tm = _TaskManager::_GetTheTMgrImpl();
    if (pyx::IsInstance<_JobRosterCore>(tm, pyx::raising)) tm.cast<const _JobRosterCore&>().Md();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("ending the tasks left in the parent");
  }
}

}  // namespace qyr
