// Back references that stop owning once a task is cleaned up. An application task's objects
// refer to each other in a ring (the application's task object and its agent, the agent's
// runtime task, the configuration and the mirror): while the task runs the ring keeps them
// alive; at the task's clean-up the back references of the ring become weak, so the objects
// go with the application's last reference instead of waiting for the collector. A loosened
// field answers its object while that lives, none after. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::backref {

namespace detail {
extern PyTypeObject* gLooseType;  // null until the first loosening
py::object Referent(PyObject* ref_);
}  // namespace detail

// Whether `v_` is a loosened reference (a weak reference of the runtime's own class, which
// nothing else makes).
inline bool IsLoose(PyObject* v_) { return v_ && detail::gLooseType && Py_TYPE(v_) == detail::gLooseType; }

// The object a field's value stands for: a loosened reference's object (none once gone),
// any other value as it is.
inline py::object Tight(py::object v_) { return IsLoose(v_.ptr()) ? detail::Referent(v_.ptr()) : v_; }

// The loosened form of `obj_`; `obj_` itself where it is none, loosened already, or its class
// takes no weak reference.
py::object Loosen(py::handle obj_);

}  // namespace qyr::backref
