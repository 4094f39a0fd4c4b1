#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

PYBIND11_MODULE(coregateroot, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside");
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object cls = pyx::MakeClass("_CoreGateRoot", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  m.attr("__name__").cast<std::string>(), ns);
  pyx::DefStatic(cls, "FwApiIsFwAvailable", &coregateroot::FwApiIsFwAvailable);
  m.attr("_CoreGateRoot") = cls;
}
