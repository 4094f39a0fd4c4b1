// The task agent `_AppJobEnvoy` (an `_IUTAgent`): the agent behind one application task,
// made by the task facade with itself and its configuration (`_AppJobEnvoy(xti_, xtCfg_)`).
// It makes the task's user task (`_AppJob`) and keeps it, with the facade, only when the
// user task attached to the framework; otherwise it keeps neither and answers every member
// with a fixed neutral value for its whole life, reporting nothing. A valid agent forwards
// each member to the user task (sending and broadcasting: to the message manager's class
// operations) and answers what it answers; only the sleep with self check has logic of its
// own (the time's conversion, one user error, self check, one sleep, self check). Its two
// slots are written by the constructor only; it takes no lock and catches nothing.
//
// The classes it calls (`_AppJob`, `_LetterPostCore`, `_JobKit`) are module attributes read
// at each use, so tests stand doubles in for them.
#pragma once

#include <array>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/envoyport.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::appjobenvoy {

// Makes the class in module `module_`.
py::object MakeAppJobEnvoyClass(const std::string& module_);

// `cls_(xti_, xtCfg_)`: the agent made and set up in C++ where the class keeps the host's
// object creation and this class's constructor (a subclass that defines neither too); by
// the class's call otherwise.
py::object NewEnvoy(py::handle cls_, py::handle xti_, py::handle xtCfg_);

// The agent's start and join as its class defines them, for the task facade's forwarders:
// false (nothing done) where the agent's class or instance gives the name another meaning
// (a stand-in, an override), which the caller then calls by name.
bool OwnStart(py::handle envoy_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_);
bool OwnJoin(py::handle envoy_, py::handle timeout_, py::object& out_);
// The agent's `isDetachedFromFW` likewise (false where the class gives it another meaning).
bool OwnIsDetached(py::handle envoy_, py::object& out_);
// The row of `rows_` (each with an interned `name` and the `prop` a class holds for it) for the
// interned name `name_`, where `obj_`'s class looks names up the host's generic way and finds
// that row's property (a property: the instance's dictionary cannot hide it); null otherwise.
template <class Rows>
const typename Rows::value_type* KeptProperty(py::handle obj_, PyObject* name_, const Rows& rows_) {
  if (!obj_ || !name_) return nullptr;
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t->tp_getattro != PyObject_GenericGetAttr) return nullptr;
  for (const auto& r : rows_) {
    if (r.name == name_) return r.prop && _PyType_Lookup(t, name_) == r.prop ? &r : nullptr;
  }
  return nullptr;
}

// The agent's query `name_` (an interned name of one of its state or identity properties)
// as its class defines it, answered in C++ where the agent's class keeps that property
// (false, nothing asked, otherwise or for another name).
bool OwnQuery(py::handle envoy_, PyObject* name_, py::object& out_);
// Its `isAttachedToFW` and, when attached, its `taskConfig` from one read of its user task,
// where the class keeps both queries and the user task is the runtime's own (false, nothing
// asked, otherwise).
bool OwnAttachedConfig(py::handle envoy_, bool& attached_, py::object& cfg_);
// The agent's `_xtInst` from its slot while the agent's class keeps the envoy class's getter
// (false where the class gives it another meaning).
bool OwnXtInst(py::handle envoy_, py::object& out_);
// The same, by name where the class gives it another meaning (an override, another agent class).
py::object TaskObjectOf(py::handle envoy_);
// The agent's user task from its slot (by name where its class gives the slot's name another
// meaning); none while the agent is invalid.
py::object UserTaskOf(py::handle envoy_);

// A task's clean-up: the references back to the application's task object (the agent's
// slot to its callback-task object, the envoy's and its user task's to the agent, the
// configuration's to the callback-task object and the mirror) no longer owned, where the
// classes are the runtime's own. Taken at the clean-up's start (the configuration's where
// the connection `conn_` is the runtime's own, whose clean-up then leaves them), settled at
// its end or when destroyed: an object held by nothing else then (exact counts, no
// finaliser) goes with its references, so no weak reference is made for an object about to
// die; one held elsewhere is loosened, as a loosened reference reads the same while it lives.
// Its two ends, which the tasks' `envoyport::RingRefs` calls.
void TakeRing(py::handle of_, py::handle conn_, envoyport::RingHeld& held_);
void SettleRing(envoyport::RingHeld& held_) noexcept;

}  // namespace qyr::appjobenvoy
