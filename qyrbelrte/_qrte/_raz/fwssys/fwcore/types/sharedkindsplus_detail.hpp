// Helpers shared by the source files of the object base module (not a public header).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr::sharedkindsplus_detail {

inline py::handle IntType() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
inline py::handle ListType() { return reinterpret_cast<PyObject*>(&PyList_Type); }

// A plain Python int for an integer object (members of integer enumerations included).
inline py::object AsInt(py::handle o) {
  PyObject* r = PyNumber_Index(o.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace qyr::sharedkindsplus_detail
