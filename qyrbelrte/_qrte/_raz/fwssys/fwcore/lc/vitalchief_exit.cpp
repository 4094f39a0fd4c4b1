// The lifecycle at the interpreter's exit (see vitalchief_exit.hpp).
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_exit.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr::lcexit {

namespace {

// Set by the exit step when it begins; a start admitted before it sees it at its end.
std::atomic<bool> gExiting{false};
std::atomic<bool> gLeft{false};
// The process whose start registered the step: a child made by fork inherits the parent's
// framework (and the host's exit hooks, which its end runs) but must leave it alone.
std::atomic<pid_t> gFwPid{0};

// The requests under way. The idle event is set while none is (a waiter tests the counts
// first: a forked child has none, whatever its copy of the event says).
struct Requests {
  std::mutex m;  // leaf: the counts; under it only the event's own lock
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eWhole};
  int starts = 0, joins = 0;
  pyx::Event idle;

  Requests() { idle.Set(); }
  int& Count(ERequest k_) { return k_ == ERequest::eStart ? starts : joins; }
  void Begin(ERequest k_) {
    std::lock_guard<std::mutex> g(m);
    if (starts + joins == 0) idle.Clear();
    ++Count(k_);
  }
  void End(ERequest k_) {
    std::lock_guard<std::mutex> g(m);
    int& c = Count(k_);
    if (c > 0) --c;  // a request that a forked child carried on was not counted there
    if (starts + joins == 0) idle.Set();
  }
  int UnderWay(ERequest k_) {
    std::lock_guard<std::mutex> g(m);
    return Count(k_);
  }
  // Waits, the GIL given up, until no request is under way or the deadline has passed;
  // true when none is. A Ctrl+C on the main thread raises from here.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline_) {
    {
      std::lock_guard<std::mutex> g(m);
      if (starts + joins == 0) return true;
    }
    return idle.WaitUntil(deadline_);
  }

  void _BeforeFork() {}
  void _AfterForkParent() {}
  // The requests of the parent's other threads did not come along.
  void _AfterForkChild() { starts = joins = 0; }
  pyx::ForkHook<Requests> forkHook{this};  // the last member
};

// For the life of the process: marks may end while the interpreter finalises.
Requests& Reqs() {
  static auto* r = new Requests();
  return *r;
}

void Warn(const std::string& msg_) { report::UrgentWarning(msg_, true); }

// A field of the manager `mgr_`; none for anything that is no manager.
py::object Field(py::handle mgr_, _LcManager::Field i_) {
  if (!py::isinstance<_LcManager>(mgr_)) return py::none();
  return mgr_.cast<_LcManager&>().Field_(i_);
}

// The guard's thread of the manager `mgr_`, or none.
py::object GuardThread(py::handle mgr_) {
  py::object gi = Field(mgr_, _LcManager::kGi);
  if (gi.is_none()) return py::none();
  return vitalhops::GuardThread(gi);
}

void Keep(std::vector<py::object>& threads_, py::object t_) {
  if (t_.is_none()) return;
  for (const py::object& k : threads_) {
    if (k.is(t_)) return;
  }
  threads_.push_back(std::move(t_));
}

// Calls `mgr_.name_()`; a thread that the host ends inside stops there for good.
void CallManager(py::handle mgr_, const char* name_) {
  if (!pyx::ExitSafeCallMethod(mgr_, name_)) throw py::error_already_set();
}

// What the exit's own thread does besides the stop request.
enum class EThen {
  eJoin,       // the framework's join
  eNothing,    // nothing: another thread's join, under way, ends the run
  eAwaitGuard  // wait for the guard's thread: a join that Ctrl+C cut left the run to it
};

// A join was requested for the manager `mgr_` (none under way may still be).
bool JoinRequested(py::handle mgr_) {
  py::object sdh = Field(mgr_, _LcManager::kSdh);
  return py::isinstance<_LcManager::_LcSDHelper>(sdh) && sdh.cast<_LcManager::_LcSDHelper&>()._isJoinRequestSubmitted();
}

// The exit's own thread: the framework's stop and what `then_` says. It counts as a join
// under way from before its start (the exit's wait must not miss it) to its end.
bool StartExitThread(py::handle mgr_, EThen then_) {
  Reqs().Begin(ERequest::eJoin);
  py::object mgr = py::reinterpret_borrow<py::object>(mgr_);
  py::object body = pyx::MakeCallable([mgr, then_]() {
    try {
      CallManager(mgr, "_StopFW");
      if (then_ == EThen::eJoin) CallManager(mgr, "_JoinFW");
      if (then_ == EThen::eAwaitGuard) {
        py::object gi = Field(mgr, _LcManager::kGi);
        if (!gi.is_none()) CallManager(gi, "_GJoin");
      }
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("stopping the framework at exit");
    } catch (const std::exception& e) {
      Warn(std::string("Interpreter exit: the framework's stop failed: ") + e.what());
    }
    Reqs().End(ERequest::eJoin);
  });
  py::object thread;
  try {
    thread = pyx::HostThreadClass()(py::arg("target") = body, py::arg("name") = "QyrExitStop", py::arg("daemon") = true);
    pyx::CallAttr(thread, "start"_n);
    return true;
  } catch (py::error_already_set& e) {
    // The host's start waits for the new thread: a Ctrl+C there may come after it began.
    if (!thread || pyx::Attr(thread, "ident", pyx::orValue(py::none())).is_none()) Reqs().End(ERequest::eJoin);
    if (e.matches(PyExc_KeyboardInterrupt)) throw;
    e.discard_as_unraisable("starting the framework's stop at exit");
    return false;
  }
}

void StepAtExit(std::vector<py::object>& left_) {
  const std::chrono::milliseconds budget = ExitBudget();
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const auto expired = [&budget](const char* what_) {
    Warn(std::string("Interpreter exit: ") + what_ + " did not end within " + std::to_string(budget.count()) +
         " ms; the exit goes on.");
  };
  Keep(left_, GuardThread(_LcManager::Sgltn()));
  // A start under way ends its run itself once it sees the exit (StopStartedAtExit).
  if (Reqs().UnderWay(ERequest::eStart) > 0 && !Reqs().WaitIdle(deadline)) {
    expired("the framework's start");
    return;
  }
  py::object mgr = _LcManager::Sgltn();
  if (mgr.is_none()) return;
  Keep(left_, GuardThread(mgr));
  // Another thread's join ends the run once the stop is requested: only the stop here. A
  // join that Ctrl+C cut has left the rest of the run to the guard's thread.
  const EThen then = Reqs().UnderWay(ERequest::eJoin) > 0 ? EThen::eNothing
                     : JoinRequested(mgr)                  ? EThen::eAwaitGuard
                                                           : EThen::eJoin;
  if (!StartExitThread(mgr, then)) return;
  if (!Reqs().WaitIdle(deadline)) expired("the framework's stop and join");
}

}  // namespace

std::chrono::milliseconds ExitBudget() {
  return std::chrono::milliseconds(3 * _LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS());
}

bool ExitBegun() {
  if (gExiting.load(std::memory_order_acquire)) return true;
  try {
    return pyx::Truth(pyx::ImportAttr("threading", "_SHUTTING_DOWN"));
  } catch (py::error_already_set&) {
    return false;
  }
}

_LcRequestMark::_LcRequestMark(ERequest kind_) noexcept : kind_(kind_) { Reqs().Begin(kind_); }
_LcRequestMark::~_LcRequestMark() { Reqs().End(kind_); }

bool AdmitStart() {
  if (jobroster::RegisterExitHooks() && !ExitBegun()) {
    gFwPid.store(getpid());
    jobroster::SetFrameworkExitStep(&AtExit);
    return true;
  }
  Warn("The framework is not started: the interpreter exits.");
  return false;
}

void StopStartedAtExit() {
  if (!ExitBegun()) return;
  py::object mgr = _LcManager::Sgltn();
  if (mgr.is_none()) return;
  Warn("Interpreter exit: the framework that has just started is stopped.");
  _LcRequestMark join(ERequest::eJoin);
  CallManager(mgr, "_StopFW");
  CallManager(mgr, "_JoinFW");
}

std::vector<py::object> AtExit(bool& interrupted_) {
  std::vector<py::object> left;
  if (gFwPid.load() != getpid()) return left;
  gExiting.store(true, std::memory_order_release);
  try {
    StepAtExit(left);
  } catch (py::error_already_set& e) {
    // A Ctrl+C ends the wait, not the exit.
    if (!e.matches(PyExc_KeyboardInterrupt)) {
      gLeft.store(true, std::memory_order_release);
      throw;
    }
    interrupted_ = true;
    Warn("Interpreter exit: the wait for the framework's stop was interrupted; the exit goes on.");
  }
  gLeft.store(true, std::memory_order_release);
  return left;
}

bool FrameworkLeftAtExit() noexcept { return gLeft.load(std::memory_order_acquire); }

}  // namespace qyr::lcexit
