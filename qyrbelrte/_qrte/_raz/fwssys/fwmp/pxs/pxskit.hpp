// What the child-process modules share: the host's object serialisation at its default
// protocol, the child-process exception classes (Python classes: their module resolved
// once, each class read by name), and the test for an ordinary error (any error but
// interrupt and exit requests).
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::pxs {

inline constexpr const char* kFaultModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkfaultcarrier";

// pickle.dumps(obj) and pickle.loads(data), no protocol given; their errors pass. Those are
// the host's accelerator's functions, taken from it: the token guide that a start makes
// pickles, and `pickle` itself would bring `re` and its parts into every start.
inline py::object Dumps(py::handle obj_) {
  static pyx::OnceObject fn;
  return fn.Get([] { return pyx::Attr(pyx::ImportModule("_pickle"), "dumps"_n); })(obj_);
}
inline py::object Loads(py::handle data_) {
  static pyx::OnceObject fn;
  return fn.Get([] { return pyx::Attr(pyx::ImportModule("_pickle"), "loads"_n); })(data_);
}

// The child-process exception classes of the exception module.
// The module of the child-process exceptions, loaded at its first use; its classes by name.
inline py::handle FaultModule() {
  static pyx::OnceObject mod;
  return mod.Get([] { return py::reinterpret_borrow<py::object>(pyx::Import(kFaultModule)); });
}
inline py::object FaultClass(const char* name_) { return pyx::Attr(FaultModule(), name_); }

// An error of the host's general error class (not an interrupt or exit request).
inline bool IsOrdinary(const py::error_already_set& e_) { return e_.matches(PyExc_Exception); }

// The name of an object's class.
inline std::string TypeName(py::handle obj_) { return pyx::Str(pyx::Attr(py::type::handle_of(obj_), "__name__"_n)); }

// The notes of a child-process exception's reason (the child's traceback among them), each
// on a line of its own after a line break; empty when there are none.
inline std::string ReasonTraceback(py::handle xcp_) {
  py::object r = pyx::Attr(xcp_, "reason", pyx::orValue(Py_None));
  if (!PyExceptionInstance_Check(r.ptr())) return std::string();
  py::object notes = pyx::Attr(r, "__notes__", pyx::orValue(Py_None));
  if (!PyList_Check(notes.ptr())) return std::string();
  std::string out;
  for (py::handle n : notes)
    if (PyUnicode_Check(n.ptr())) out += "\n" + pyx::Str(n);
  return out;
}

// Raises the host's error `type_` with `msg_` as a Python error, which the guards of these
// modules catch like any error that Python code raised.
[[noreturn]] inline void RaiseNew(PyObject* type_, const std::string& msg_) {
  PyErr_SetString(type_, msg_.c_str());
  throw py::error_already_set();
}

// Raises `xcp_` (an exception instance) as a Python error, with `context_` as the
// exception that was being handled when it arose (may be empty).
[[noreturn]] inline void Raise(py::handle xcp_, py::handle context_ = py::handle()) {
  if (context_) PyException_SetContext(xcp_.ptr(), context_.inc_ref().ptr());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr())), xcp_.ptr());
  throw py::error_already_set();
}

// The state of a record's pickle: its fields in order (a restore sets them directly;
// ValueError for a state of another shape).
template <size_t N>
py::tuple SaveFields(const pyx::RefFields<N>& f_) {
  py::tuple t(N);
  for (size_t i = 0; i < N; ++i) t[i] = f_.Get(i);
  return t;
}

template <size_t N>
void RestoreFields(pyx::RefFields<N>& f_, py::tuple state_, const char* what_) {
  if (py::len(state_) != N) throw py::value_error(std::string("invalid state of ") + what_);
  for (size_t i = 0; i < N; ++i) f_.Set(i, state_[i]);
}

// The binding of that state (BindState): pxskit_bind.hpp.

}  // namespace qyr::pxs
