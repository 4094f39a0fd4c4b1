#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/backref.hpp"

namespace qyr::backref {

namespace detail {

PyTypeObject* gLooseType = nullptr;

py::object Referent(PyObject* ref_) {
  PyObject* o = PyWeakref_GetObject(ref_);  // borrowed; none once the object is gone
  if (!o) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(o);
}

namespace {

// A class of its own (kept for the process's life), so that a loosened field is told from
// a weak reference a caller stored.
PyTypeObject* LooseType() {
  if (gLooseType) return gLooseType;
  py::dict ns;
  ns["__slots__"] = py::tuple();
  ns["__module__"] = py::str("qyrbelrte._qrte._raz.fwssys.fwcore.types");
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      py::str("_LooseRef"), py::make_tuple(py::handle(reinterpret_cast<PyObject*>(&_PyWeakref_RefType))), ns);
  gLooseType = reinterpret_cast<PyTypeObject*>(cls.release().ptr());
  return gLooseType;
}

}  // namespace
}  // namespace detail

py::object Loosen(py::handle obj_) {
  py::object same = py::reinterpret_borrow<py::object>(obj_);
  if (!obj_ || obj_.is_none() || IsLoose(obj_.ptr()) || !PyType_SUPPORTS_WEAKREFS(Py_TYPE(obj_.ptr()))) return same;
  PyObject* ref = PyObject_CallOneArg(reinterpret_cast<PyObject*>(detail::LooseType()), obj_.ptr());
  if (!ref) {
    PyErr_Clear();  // kept as it is: a strong field is what it was
    return same;
  }
  return py::reinterpret_steal<py::object>(ref);
}

}  // namespace qyr::backref
