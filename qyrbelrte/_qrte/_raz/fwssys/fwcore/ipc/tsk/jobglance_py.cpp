// What the live view (`qyrbelrte.view`) reads of the runtime, as plain values: the tallies of
// the application tasks, a look at each task in the task manager's table, the child processes
// of the run, the dispatcher's back log and the mutex waits parked now. Each read takes the
// owner's lock only for its own copy; nothing is held across the whole.
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"

namespace {

using namespace qyr;

// Only for values where 0 means not known, such as a start time. Plain counters go into the dicts
// directly, so that a count of 0 stays 0.
py::object OrNone(int64_t v_) { return v_ ? py::object(py::int_(v_)) : py::object(py::none()); }
py::object OrNone(const std::string& s_) { return s_.empty() ? py::object(py::none()) : py::object(py::str(s_)); }

// State and phase go out by name only, without their numbers. The "id" key is set in each dict,
// and AppTasks below relies on it to tell a finished look.
py::dict LookDict(const jobglance::Look& l_) {
  py::dict d;
  d["id"] = l_.tid;
  d["name"] = OrNone(l_.name);
  d["alias"] = OrNone(l_.alias);
  d["state"] = OrNone(l_.stateName);
  d["phase"] = OrNone(l_.phaseName);
  // Null is tested first because a Python string cannot be built from a null pointer.
  d["callback"] = l_.callback ? py::object(py::str(l_.callback)) : py::object(py::none());
  d["phase_since_ns"] = OrNone(l_.sinceNS);
  return d;
}

py::list Tallies(int64_t maxEnded_) {
  py::list out;
  // A negative limit becomes SIZE_MAX, that is no limit: -1 asks for all the ended rows kept, 0
  // for none of them and 5 for at most five.
  for (const jobtally::Row& r : jobtally::Rows(maxEnded_ < 0 ? SIZE_MAX : static_cast<size_t>(maxEnded_))) {
    py::dict d;
    d["id"] = r.tid;
    d["alias"] = OrNone(r.alias);
    // The comparison with 0 makes each flag a Python bool instead of the bare bit value. OpenRun
    // in jobglance.cpp sets these bits.
    d["sync"] = (r.kind & jobtally::kSync) != 0;
    d["main"] = (r.kind & jobtally::kMain) != 0;
    d["messages"] = (r.kind & jobtally::kMessages) != 0;
    d["blocking"] = (r.kind & jobtally::kBlocking) != 0;
    d["cyclic"] = (r.kind & jobtally::kCyclic) != 0;
    d["ended"] = r.ended;
    // None means that no end state was filed. A filed value that matches no member gives an empty
    // string, since StateName finds no row for it.
    d["end_state"] = r.endState ? py::object(py::str(jobglance::StateName(*r.endState))) : py::object(py::none());
    d["started_ns"] = r.startedNS;
    d["ended_ns"] = OrNone(r.endedNS);
    d["sent"] = r.sent;
    d["delivered"] = r.delivered;
    d["dropped"] = r.dropped;
    py::dict refused;
    // Reasons with a count of 0 are written too, so each row has the same keys, and they are the
    // names that _RefusalReasons lists.
    for (size_t i = 0; i < jobtally::kRefusalCount; ++i)
      refused[jobtally::RefusalName(static_cast<jobtally::Refusal>(i))] = r.refused[i];
    d["refused"] = refused;
    // None means no queue, which a reader can tell from an empty queue with a depth of 0.
    if (r.queue) {
      py::dict q;
      q["depth"] = r.depth;
      q["high"] = r.high;
      q["oldest_since_ns"] = OrNone(r.oldestNS);
      q["taken"] = r.taken;
      d["queue"] = q;
    } else {
      d["queue"] = py::none();
    }
    // A waitTo of 0 marks a task with no send waiting.
    if (r.waitTo != 0) {
      py::dict w;
      w["to"] = r.waitTo;
      w["since_ns"] = r.waitSinceNS;
      w["until_ns"] = r.waitUntilNS;
      d["waiting_send"] = w;
    } else {
      d["waiting_send"] = py::none();
    }
    out.append(d);
  }
  return out;
}

// A task's current error as its error record holds it (none while it has none).
py::object ErrorOf(py::handle task_) {
  py::object err = pyx::Attr(task_, "taskError"_n, pyx::orNone);
  // The second test runs only on a real error object, because the None test before it
  // short-circuits.
  if (err.is_none() || pyx::Attr(err, "isErrorFree"_n, pyx::truth)) return py::none();
  py::dict e;
  e["code"] = pyx::Attr(err, "currentErrorCode"_n, pyx::orNone);
  e["text"] = pyx::Attr(err, "currentErrorShortMessage"_n, pyx::orNone);
  e["fatal"] = pyx::Attr(err, "isFatalError"_n, pyx::truth);
  return e;
}

py::list AppTasks() {
  py::list out;
  for (const auto& [task, agent] : jobglance::AppTasks()) {
    py::dict d;
    pyx::Quietly([&] {
      // Replaces the whole dict at once. If a later read in this block fails, the row keeps its
      // look but may lack "error" or "queue", so a reader must allow for missing keys.
      d = LookDict(jobglance::LookAt(task));
      d["error"] = ErrorOf(task);
      // Read from the runnable's own queue where the task has one (the tally's marks may be
      // of a queue put in its place since).
      py::object xq = pyx::Attr(pyx::Attr(task, "dxUnit"_n, pyx::orNone), "_xqueue"_n, pyx::orNone);
      if (const _CoreFifo* q = _CoreFifo::Exactly(xq)) {
        py::dict qd;
        qd["depth"] = q->QueuedNow();
        qd["capacity"] = q->capacity();
        d["queue"] = qd;
      } else {
        d["queue"] = py::none();
      }
    });
    // Without "id" the look itself did not finish, and the row is left out.
    if (d.contains("id")) out.append(d);
  }
  return out;
}

py::list Children() {
  py::list out;
  for (const forkroll::Child& c : forkroll::Children()) {
    py::dict d;
    d["alias"] = OrNone(c.alias);
    d["name"] = OrNone(c.name);
    d["pid"] = c.pid;
    d["started_ns"] = c.startedNS;
    // The roll holds its agent weakly. The locked pointer keeps the agent alive for the reads
    // below, or is null once the agent is gone.
    std::shared_ptr<_AbsSlotsObject> held = c.agent.lock();
    // While _XProcessAgent has no bound type the agent is not touched, and the child is listed
    // with "known" False and without the state keys.
    auto* a = pyx::BoundType<_XProcessAgent>() ? static_cast<_XProcessAgent*>(held.get()) : nullptr;
    d["known"] = a != nullptr;
    if (a) {
      pyx::Quietly([&] {
        d["running"] = a->_isRunning();
        d["done"] = a->_isDone();
        d["failed"] = a->_isFailed();
        d["terminated"] = a->_isTerminated();
        d["terminated_by_command"] = a->_isTerminatedByCmd();
        d["exit_code"] = a->_xprocessExitCode();
      });
    }
    out.append(d);
  }
  return out;
}

py::object BackLog() {
  // Nothing to look at before the dispatcher's module is loaded (no run yet).
  if (!pyx::BoundType<_CoreRelay>()) return py::none();
  // This reference has to outlive r and q, which are bare pointers reached through it.
  py::object relay = _CoreRelay::_GetInstance(false);
  const _CoreRelay* r = pyx::As<_CoreRelay>(relay);
  if (!r) return py::none();
  const _CoreFifo* q = _CoreFifo::Exactly(r->Get(_CoreRelay::kIq));
  if (!q) return py::none();
  py::dict d;
  d["depth"] = q->QueuedNow();
  d["capacity"] = q->capacity();
  // The "high" key is present only when the queue has marks. The relaxed load reads one number on
  // its own, so it need not agree with the depth taken just before.
  if (std::shared_ptr<const jobtally::QueueMarks> m = q->Marks()) d["high"] = m->high.load(std::memory_order_relaxed);
  return d;
}

py::list ParkedWaits(double atLeastS_) {
  py::list out;
  // Negative spans count as 0, so -2 lists the same waits as 0. The order of the arguments matters
  // for NaN: std::max returns its first argument then, which is 0.
  const auto span = std::chrono::duration_cast<_LkCore::Span>(std::chrono::duration<double>(std::max(0.0, atLeastS_)));
  for (const lkwait::Parked& p : lkwait::ParkedNow(span)) {
    py::dict d;
    d["waiter"] = p.waiter;
    // The core's own marker for no owner becomes None, so it cannot be mistaken for a holder's id.
    d["holder"] = p.holder == _LkRLockCore::kNoOwner ? py::object(py::none()) : py::object(py::int_(p.holder));
    d["lock"] = OrNone(p.lock);
    // Seconds as a float, the same unit as atLeastS_: a wait of 1500 ms gives 1.5.
    d["waited"] = std::chrono::duration<double>(p.waited).count();
    out.append(d);
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(jobglance, m) {
  m.doc() = "What the live view reads of the running framework (qyrbelrte.view); internal.";
  // The same clock that Describe measures phase starts against, so a reader gets a phase's age as
  // _Now() minus phase_since_ns, provided that is not None.
  m.def("_Now", [] { return pyx::clock::TicksNS(); }, "The runtime's tick clock now, in nanoseconds.");
  m.def("_Tallies", &Tallies, py::arg("maxEnded_") = -1,
        "The application tasks' tallies of this run, in the order their runs began: every running task's,\n"
        "and the most recent maxEnded_ of the ended ones (-1: all kept).");
  m.def("_Aliases", [] {
    py::dict d;
    // An id without an alias keeps its entry, with None as the value.
    for (const auto& [tid, alias] : jobtally::Aliases()) d[py::int_(tid)] = alias.empty() ? py::object(py::none()) : py::object(py::str(alias));
    return d;
  }, "Every task id of this run with its alias.");
  m.def("_RefusalReasons", [] {
    py::list names;
    // The names stand in the order of the enum values, so the position in the tuple is the value
    // of the reason.
    for (size_t i = 0; i < jobtally::kRefusalCount; ++i) names.append(jobtally::RefusalName(static_cast<jobtally::Refusal>(i)));
    return py::tuple(names);
  });
  m.def("_AppTasks", &AppTasks, "A look at each application task in the task manager's table now.");
  m.def("_Children", &Children, "The child processes started in this run.");
  m.def("_BackLog", &BackLog, "The dispatcher's back log (depth, capacity, high-water mark), or None.");
  m.def("_ParkedWaits", &ParkedWaits, py::arg("atLeastS_") = 1.0, "The mutex waits parked at least so long.");
}
