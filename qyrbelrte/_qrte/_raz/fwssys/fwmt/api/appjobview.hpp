// Reads of an application task's facade (the gate's `_XTask`, its main-task form and the
// agents of callback tasks) on the hot path of messaging: through the facade's agent
// (`_AppJobEnvoy`) to the user task (`_AppJob`) in C++ where each class on the way keeps
// the query as the runtime defines it; anything else (a facade class or agent that
// defines the query itself, a stand-in) answers by attribute. The answers are the
// facade's. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {
class _AppJob;
}

namespace qyr::appjobview {

// `taskUID`.
py::object TaskUID(py::handle xt_);
// `taskConfig`.
py::object TaskConfig(py::handle xt_);
// `isDetachedFromFW`.
bool IsDetached(py::handle xt_);
// `isRunning`, `isStopping`, `isCanceling`.
bool IsRunning(py::handle xt_);
bool IsStopping(py::handle xt_);
bool IsCanceling(py::handle xt_);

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

// The same queries of one facade asked several times in one step (a send's checks): the
// facade's agent and user task are read at its first query and kept for the next ones
// (each query still tests that the classes on the way keep it, and the state of the user
// task's connection is read at each; the connection itself is read once, as if a detach
// during the step came after it). Lives for that step only, on the stack.
// What an answer kept past one step about a facade compares with the facade later: its user
// task and the classes (with their version tags) of the facade, its agent, its user task and
// the user task's connection, all found answering every query in C++. Held with the facade
// itself (weakly) and counts of what else changes (`linkepoch`, `msgids::KeptKey`).
struct Kept {
  PyObject* ut = nullptr;  // compared only, never read
  PyTypeObject* types[4] = {};
  unsigned int tags[4] = {};
};

class Facade {
 public:
  explicit Facade(py::handle xt_) : xt_(xt_) {}
  Facade(const Facade&) = delete;
  Facade& operator=(const Facade&) = delete;

  py::handle handle() const { return xt_; }
  py::object TaskUID();
  py::object TaskConfig();
  bool IsDetached();
  bool IsRunning();
  bool IsStopping();
  bool IsCanceling();
  // After its queries: the walk answered them in C++ through the runtime's own mirror to a
  // connection of the runtime's own class that keeps its state and configuration queries
  // (into `k_`, else false).
  bool Keepable(Kept& k_) const;

 private:
  py::handle xt_;
  Walk walk_;
};

// `xt_` still has the agent's user task and the classes `k_` found (its agent read as the
// walk reads it).
bool StillAsKept(py::handle xt_, const Kept& k_);

}  // namespace qyr::appjobview
