// Callback-defined task agents: the task agents that the API gate makes for a task defined
// by plain functions. `_RCTAgentBase` (no base, six slots) turns the functions into a
// callback set, a task configuration and a task mirror (`_EvaluateCtor`), records them
// (`_SetUpBase`) and serves the front end's callback-task object through its `_Rc*`
// operations; `_RCTAgent` / `_RCMTAgent` join it with the task facade `_XTask` /
// `_XMainTask` (whose instance dictionary holds the facade's agent and the phase operations
// hidden on one agent) and forward the four phase callbacks to its phase adapters.
// `_RCTaskProfile` is the read-only, live profile view over the task's configuration.
//
// An agent is valid while it holds a task mirror. No lock: the fields are written during
// construction and by the clean-up, which may run on another thread; so every operation
// reads each field it uses once and answers its invalid value when that is none.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::hookjobenvoy {

// Make the classes in the module `m_` being loaded.
py::object MakeTaskProfileClass(py::handle m_);
py::object MakeAgentBaseClass(py::handle m_);
py::object MakeAgentClass(py::handle m_, py::handle base_, bool bMain_);
// `cls_(*args_)` made in C++ for an agent class (or a subclass) that keeps the class's own
// constructor, the host's object creation and plain metaclass, with all fourteen arguments
// in a tuple; false, and nothing done, for any other call.
bool NewAgent(py::handle cls_, py::handle args_, py::object& out_);

// Whether `v_` is the runtime's override marker, its class keeping the `__get__` it was made
// with (it binds to a method, as a function does).
bool IsOwnMarker(PyObject* v_);
// `getattr(obj_, name_)` where the object's class decides it without running code and its
// attribute is a function or the runtime's marker: the instance's own value under the name,
// else the attribute bound to the object as their own binding does (into `out_`). False
// (nothing looked up) otherwise: a class with its own look-up, a data descriptor, any other
// attribute, no attribute.
bool BindMarked(py::handle obj_, PyObject* name_, py::object& out_);
// BindMarked without the binding: where it would bind, the class's attribute itself into
// `out_` and `unbound_` set (the bound method is never none and answers its attributes from
// that attribute); the instance's own value otherwise.
bool FindMarked(py::handle obj_, PyObject* name_, py::object& out_, bool& unbound_);

// `xt_.ProcessExternalMessage(msg_)` for an agent whose class and instance keep the
// runtime's own method and the base's `_RcProcExtMsg`: the phase adapter called in C++,
// its answer in `result_`. False (nothing called) for any other object: the caller asks it
// through Python.
bool ProcessExternalMessage(py::handle xt_, py::handle msg_, py::object& result_);

// A task's clean-up: the agent's callback-task object (which owns the agent) no longer owned,
// where the agent's class keeps the base's slot for it. The reference let go (empty for none)
// is answered, for the caller to drop last.
py::object LoosenTaskInstance(py::handle agent_);
// The agent's slot for its callback-task object, read in place (null where the agent has none).
PyObject** TaskInstancePlace(py::handle agent_);

}  // namespace qyr::hookjobenvoy
