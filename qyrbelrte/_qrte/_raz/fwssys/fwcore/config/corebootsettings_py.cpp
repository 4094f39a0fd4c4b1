/*
 * Exposes the start-up configuration to Python as read-only properties plus the text method. The
 * constructor takes plain objects for the policy and the options, so Python classes can stand in
 * for the native ones, and the C++ class checks their validity itself.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corebootsettings, m) {
  using C = _CoreBootSettings;
  // Loads the modules that register the base class and the native policy and options types before
  // this class is declared.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.config.corebootrule",
                      "fwssys.fwcore.config.launchflagscore"});

  py::class_<C, _ProtAbsSlotsObject, std::shared_ptr<C>> cls(m, "_CoreBootSettings");
  cls
      .def(py::init([](py::object ppass_, py::object coreBootRule_, py::object fwSOpt_) {
             return std::make_shared<C>(_OwnerPass::FromPy(ppass_), coreBootRule_, fwSOpt_);
           }),
           py::arg("ppass_"), py::arg("coreBootRule_"), py::arg("fwSOpt_"))
      .def_property_readonly("_isValid", &C::_isValid)
      .def_property_readonly("_CoreBootSettings__isInvalid", pyx::Not(&C::_isValid))
      .def_property_readonly("_isReleaseModeEnabled", &C::_isReleaseModeEnabled)
      .def_property_readonly("_isSilentFwLogLevel", &C::_isSilentFwLogLevel)
      .def_property_readonly("_isLogTimestampEnabled", &C::_isLogTimestampEnabled)
      .def_property_readonly("_isLogHighlightingEnabled", &C::_isLogHighlightingEnabled)
      .def_property_readonly("_isLogCallstackEnabled", &C::_isLogCallstackEnabled)
      .def_property_readonly("_userLogLevel", &C::_userLogLevel)
      .def_property_readonly("_fwLogLevel", &C::_fwLogLevel)
      .def("_ToString", &C::_ToStringOpt);
  // These two return the stored objects directly, without the validity test that the logging
  // queries make.
  pyx::DefReadOnly(cls, "__sup", &C::coreBootRule, "__sopt", &C::launchFlags);
}
