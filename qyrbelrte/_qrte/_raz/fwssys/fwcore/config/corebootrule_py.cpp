#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"

PYBIND11_MODULE(corebootrule, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");

  py::class_<_CoreBootRule, _ProtAbsSlotsObject, std::shared_ptr<_CoreBootRule>>(m, "_CoreBootRule")
      .def(py::init([](py::object ppass_) { return std::make_shared<_CoreBootRule>(_OwnerPass::FromPy(ppass_)); }),
           py::arg("ppass_"))
      .def_property_readonly("isValid", &_CoreBootRule::isValid)
      .def_property_readonly("_isReleaseModeEnabled", &_CoreBootRule::_isReleaseModeEnabled)
      .def("_ToString", &_CoreBootRule::_ToStringOpt);
}
