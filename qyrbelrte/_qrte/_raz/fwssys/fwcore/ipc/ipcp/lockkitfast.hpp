// Plain CPython methods for the few calls that run on every take and give (Take, Give,
// acquire, release, the scope guards). pybind11's dispatcher costs more than the take
// itself; these methods are method descriptors with the vectorcall convention and find
// their C++ object through pybind11's own type caster. Used by the bindings only.
#pragma once

#include <pybind11/pybind11.h>

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <cstddef>
#include <exception>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace qyr::lkfast {

namespace py = pybind11;

// The C++ object behind `self` (an instance of T's class or of a subclass), found through
// the per-class offset cache of the typed references (`pyx::As`); null with a TypeError set
// when there is none. Used with the GIL held.
template <class T>
T* Self(PyObject* self) {
  if (T* p = pyx::As<T>(self)) return p;
  py::detail::make_caster<T> c;
  try {
    if (c.load(self, false)) {
      if (T* p = static_cast<T*>(static_cast<void*>(c.value))) return p;
    }
  } catch (py::builtin_exception& e) {  // a half-made object: its own error
    e.set_error();
    return nullptr;
  }
  PyErr_SetString(PyExc_TypeError, "method called on an object of the wrong type or not initialised");
  return nullptr;
}

// Runs f, turning a C++ exception into the Python exception pybind11 would raise. The
// unwind by which the host ends a daemon thread at exit passes on untouched.
template <class F>
QYR_UNWIND_HANDLER PyObject* Call(F&& f) {
  try {
    return f();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::cast_error& e) {  // as the bindings' dispatcher: a bad argument
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
  return nullptr;
}

// Sorts the arguments of a vectorcall into `out` by position and keyword (null: not
// given). False with a TypeError set on a surplus, repeated or unknown argument.
inline bool Args(const char* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 const char* const* names, int n, PyObject** out) {
  for (int i = 0; i < n; ++i) out[i] = nullptr;
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d arguments (%zd given)", fn, n, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (!kwnames) return true;
  const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int j = 0;
    while (j < n && PyUnicode_CompareWithASCIIString(key, names[j]) != 0) ++j;
    if (j == n) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
      return false;
    }
    if (out[j]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fn, names[j]);
      return false;
    }
    out[j] = args[nargs + k];
  }
  return true;
}

// Puts the method `def` (static storage) on the class `cls`.
inline void AddMethod(py::handle cls, PyMethodDef* def) {
  PyObject* d = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def);
  if (!d) throw py::error_already_set();
  py::setattr(cls, def->ml_name, py::reinterpret_steal<py::object>(d));
}

using FastFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A method definition of the vectorcall convention (static storage is the caller's).
inline PyMethodDef Def(const char* name, FastFn fn, const char* doc) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                     METH_FASTCALL | METH_KEYWORDS, doc};
}

}  // namespace qyr::lkfast
