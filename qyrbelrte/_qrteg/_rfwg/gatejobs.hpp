// Task and task-configuration facades, the classes on which the front end builds its task
// classes: `_XTaskConfig` (an `_ITaskConfig` over one runtime task configuration it makes
// and owns, with the default run-phase times and two factories), `_XTask` (an `_IXTask`
// that makes the task's agent `_AppJobEnvoy` with itself and its configuration, forwards
// every operation and query to it, and carries the default phase callbacks) and
// `_XMainTask` (an `_XTask` whose configuration is marked as the main task's).
//
// The classes are host-derived (their bases are the front end's interfaces) and take no
// lock. `_XTask` keeps its agent in the instance dictionary (`_XTask__a`), not in a slot, so
// that a class may combine it with a slotted base (the callback-defined task agents). The
// collaborators (`_AppJobEnvoy`, `_JobSettingsCore`, `_JobSettingsAddon`, `_ITaskConfig`,
// `_XTaskConfig`) are read from the module at each use.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatejobs {

inline constexpr const char* kModule = "qyrbelrte._qrteg._rfwg.gatejobs";

// Make the classes in the module `m_` being loaded, whose attributes already hold what
// they use.
py::object MakeXTaskConfigClass(py::handle m_);
py::object MakeXTaskClass(py::handle m_);
py::object MakeXMainTaskClass(py::handle m_, py::handle xtask_);

// The facade's `isDetachedFromFW` as `_XTask` defines it, its agent's answer asked in C++
// where the agent's class keeps its own (into `out_`); false (nothing asked) where the
// facade's class gives the name another meaning.
bool OwnIsDetached(py::handle xt_, py::object& out_);

// The facade's `Start(*args_, **kwargs_)` and `Join(timeout_)` as `_XTask` defines them, run
// in C++ where the object's class and instance keep them and their marker binds and calls as
// made (answer in `out_`); false (nothing done) otherwise, for a call by name.
bool OwnStart(py::handle xt_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_);
bool OwnJoin(py::handle xt_, py::handle timeout_, py::object& out_);
// The facade's query `name_` (the interned name of one of its forwarded properties) as
// `_XTask` defines it, asked in C++ where the object's class keeps that property (answer in
// `out_`); false (nothing asked) otherwise or for another name.
bool OwnQuery(py::handle xt_, PyObject* name_, py::object& out_);
// `facade_.__init__(self_, taskConfig_=cfg_)` run in C++ where `facade_` is `_XTask` keeping
// its own constructor; false (nothing done) otherwise.
bool OwnInit(py::handle facade_, py::handle self_, py::handle cfg_);

}  // namespace qyr::gatejobs
