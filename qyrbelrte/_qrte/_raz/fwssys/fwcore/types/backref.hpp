// Back references that stop owning once a task is cleaned up. An application task's objects
// refer to each other in a ring (the application's task object and its agent, the agent's
// runtime task, the configuration and the mirror): while the task runs the ring keeps them
// alive; at the task's clean-up the back references of the ring become weak, so the objects
// go with the application's last reference instead of waiting for the collector. A loosened
// field answers its object while that lives, none after. The fields loosened never hold a
// plain weak reference of their own: one there is a loosened field. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::backref {

inline bool IsLoose(PyObject* v_) { return v_ && PyWeakref_CheckRefExact(v_); }

// The object a field's value stands for: a loosened reference's object (none once gone),
// any other value as it is.
inline py::object Tight(py::object v_) {
  if (!IsLoose(v_.ptr())) return v_;
  return py::reinterpret_borrow<py::object>(PyWeakref_GET_OBJECT(v_.ptr()));
}

// The loosened form of `obj_`; `obj_` itself where it is none, loosened already, or its class
// takes no weak reference.
inline py::object Loosen(py::handle obj_) {
  py::object same = py::reinterpret_borrow<py::object>(obj_);
  if (!obj_ || obj_.is_none() || IsLoose(obj_.ptr()) || !PyType_SUPPORTS_WEAKREFS(Py_TYPE(obj_.ptr()))) return same;
  PyObject* ref = PyWeakref_NewRef(obj_.ptr(), nullptr);
  if (!ref) {
    PyErr_Clear();  // kept as it is: a strong field is what it was
    return same;
  }
  return py::reinterpret_steal<py::object>(ref);
}

}  // namespace qyr::backref
