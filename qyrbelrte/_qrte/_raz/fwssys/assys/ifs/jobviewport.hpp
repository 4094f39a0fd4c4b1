// Reads of an application task's facade (the gate's `_XTask`, its main-task form and the
// agents of callback tasks) on the hot path of messaging: through the facade's agent
// (`_AppJobEnvoy`) to the user task (`_AppJob`) in C++ where each class on the way keeps
// the query as the runtime defines it; anything else (a facade class or agent that
// defines the query itself, a stand-in) answers by attribute. The answers are the
// facade's. The application tasks, which know those classes, fill the table below when the
// core library loads (`fwmt/api/appjobview.cpp`); the messages and the lifecycle read it,
// one indirect call per query. Need the GIL.
#pragma once

#include <typeinfo>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {
class _AppJob;
}

namespace qyr::appjobview {

// A facade's agent and user task as an earlier query read them (empty: not read yet), and
// the user task's mirror and connection as its first query that reads them found them
// (kept only from the runtime's own mirror: `link`).
// `native`: the user task's C++ object while the classes of the facade, its agent and its
// user task (as read, with the version tags in `tags`) were found to keep every query here.
struct Walk {
  py::object envoy, ut;
  py::object mirror, conn;
  bool link = false;
  _AppJob* native = nullptr;
  PyTypeObject* types[3] = {};
  unsigned int tags[3] = {};
};

// What an answer kept past one step about a facade compares with the facade later: its user
// task and the classes (with their version tags) of the facade, its agent, its user task and
// the user task's connection, all found answering every query in C++. Held with the facade
// itself (weakly) and counts of what else changes (`linkepoch`, `msgids::MemoKeyNow`).
struct Kept {
  PyObject* ut = nullptr;  // compared only, never read
  PyTypeObject* types[4] = {};
  unsigned int tags[4] = {};
};

// The queries, each with the walk of a step or none.
struct Views {
  py::object (*taskUID)(py::handle xt_, Walk* w_) = nullptr;
  py::object (*taskConfig)(py::handle xt_, Walk* w_) = nullptr;
  bool (*isDetached)(py::handle xt_, Walk* w_) = nullptr;
  bool (*isRunning)(py::handle xt_, Walk* w_) = nullptr;
  bool (*isStopping)(py::handle xt_, Walk* w_) = nullptr;
  bool (*isCanceling)(py::handle xt_, Walk* w_) = nullptr;
  bool (*keepable)(py::handle xt_, const Walk& w_, Kept& k_) = nullptr;
  bool (*stillAsKept)(py::handle xt_, const Kept& k_) = nullptr;
  // The user task's class (`_AppJob`) and its hand-over of a send (`_AppJob::_SendXMsg`).
  const std::type_info* appJobType = nullptr;
  py::object (*sendXMsg)(py::handle tx_, py::handle xmsg_, py::handle knownUID_, bool built_) = nullptr;
};

void Fill(const Views& views_);

namespace detail {
extern Views gViews;
}

// `taskUID`.
inline py::object TaskUID(py::handle xt_) { return detail::gViews.taskUID(xt_, nullptr); }
// `taskConfig`.
inline py::object TaskConfig(py::handle xt_) { return detail::gViews.taskConfig(xt_, nullptr); }
// `isDetachedFromFW`.
inline bool IsDetached(py::handle xt_) { return detail::gViews.isDetached(xt_, nullptr); }
// `isRunning`, `isStopping`, `isCanceling`.
inline bool IsRunning(py::handle xt_) { return detail::gViews.isRunning(xt_, nullptr); }
inline bool IsStopping(py::handle xt_) { return detail::gViews.isStopping(xt_, nullptr); }
inline bool IsCanceling(py::handle xt_) { return detail::gViews.isCanceling(xt_, nullptr); }

// The same queries of one facade asked several times in one step (a send's checks): the
// facade's agent and user task are read at its first query and kept for the next ones
// (each query still tests that the classes on the way keep it, and the state of the user
// task's connection is read at each; the connection itself is read once, as if a detach
// during the step came after it). Lives for that step only, on the stack.
class Facade {
 public:
  explicit Facade(py::handle xt_) : xt_(xt_) {}
  Facade(const Facade&) = delete;
  Facade& operator=(const Facade&) = delete;

  py::handle handle() const { return xt_; }
  py::object TaskUID() { return detail::gViews.taskUID(xt_, &walk_); }
  py::object TaskConfig() { return detail::gViews.taskConfig(xt_, &walk_); }
  bool IsDetached() { return detail::gViews.isDetached(xt_, &walk_); }
  bool IsRunning() { return detail::gViews.isRunning(xt_, &walk_); }
  bool IsStopping() { return detail::gViews.isStopping(xt_, &walk_); }
  bool IsCanceling() { return detail::gViews.isCanceling(xt_, &walk_); }
  // After its queries: the walk answered them in C++ through the runtime's own mirror to a
  // connection of the runtime's own class that keeps its state and configuration queries
  // (into `k_`, else false).
  bool Keepable(Kept& k_) const { return detail::gViews.keepable(xt_, walk_, k_); }

 private:
  py::handle xt_;
  Walk walk_;
};

// `xt_` still has the agent's user task and the classes `k_` found (its agent read as the
// walk reads it).
inline bool StillAsKept(py::handle xt_, const Kept& k_) { return detail::gViews.stillAsKept(xt_, k_); }

// The user task's class as bound (none before its module is loaded), and its hand-over.
inline py::handle AppJobType() { return py::detail::get_type_handle(*detail::gViews.appJobType, false); }
inline py::object SendXMsg(py::handle tx_, py::handle xmsg_, py::handle knownUID_, bool built_) {
  return detail::gViews.sendXMsg(tx_, xmsg_, knownUID_, built_);
}

}  // namespace qyr::appjobview
