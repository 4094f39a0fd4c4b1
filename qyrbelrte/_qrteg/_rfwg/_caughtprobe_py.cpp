// Test hooks of the translation of a C++ exception into the host's error at each place that
// makes one: not used by the runtime itself.
#include <new>
#include <stdexcept>
#include <string>

#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace {
namespace py = pybind11;

// Throws the exception named `kind_`; answers for a name it does not know.
void Throw(const std::string& kind_) {
  if (kind_ == "host") {
    PyErr_SetString(PyExc_KeyError, "k");
    throw py::error_already_set();
  }
  if (kind_ == "binding") throw py::value_error("bad kind");
  if (kind_ == "cast") throw py::reference_cast_error();
  if (kind_ == "no_memory") throw std::bad_alloc();
  if (kind_ == "out_of_range") throw std::out_of_range("past the end");
  if (kind_ == "overflow") throw std::overflow_error("too big");
  if (kind_ == "invalid_argument") throw std::invalid_argument("not that");
  if (kind_ == "runtime") throw std::runtime_error("boom");
  if (kind_ == "unknown") throw 7;
}

std::string KindOf(py::handle h_) { return py::cast<std::string>(py::str(h_)); }

PyObject* FindThrowing(PyObject* name_) {
  Throw(KindOf(name_));
  return py::none().release().ptr();
}

// A dispatcher that lets out what its first argument names, as a dispatcher's own failure
// would leave it; keywords it refuses by a host's error let out.
PyObject* LettingOut(PyObject*, PyObject* args_, PyObject* kwargs_) {
  if (kwargs_ && PyDict_Check(kwargs_) && PyDict_GET_SIZE(kwargs_)) {
    PyErr_SetString(PyExc_TypeError, "LetOut() takes no keyword arguments");
    throw py::error_already_set();
  }
  Throw(PyTuple_Check(args_) && PyTuple_GET_SIZE(args_) ? KindOf(PyTuple_GET_ITEM(args_, 0)) : std::string());
  return py::none().release().ptr();
}
}  // namespace

PYBIND11_MODULE(_caughtprobe, m) {
  // A bound function, translated by its dispatcher.
  m.def("Bound", [](const std::string& kind_) { Throw(kind_); });
  // A bound function whose dispatcher lets the exception out, to the calls' guard (put over
  // the dispatcher at the module's end).
  m.def("LetOut", [](py::object) {});
  auto* f = reinterpret_cast<PyCFunctionObject*>(m.attr("LetOut").ptr());
  f->m_ml->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&LettingOut));
  // A direct operation of the gate, called as a request calls it; what it lets pass is
  // answered as passed on.
  m.def("Direct", [](py::object kind_) -> py::object {
    try {
      qyr::gatecore::detail::CallDirect([](py::handle h_) { Throw(KindOf(h_)); }, kind_);
    } catch (int) {
      return py::str("passed on");
    }
    return py::none();
  });
  // A module whose `__getattr__` throws the kind named by the attribute asked.
  m.def("GetattrModule", [] {
    py::object mod = py::module_::import("types").attr("ModuleType")("caughtprobe_getattr");
    qyr::pyx::SetModuleGetattr(mod, &FindThrowing);
    return mod;
  });
}
