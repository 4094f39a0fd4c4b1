/*
 * Loads the policy's module first, then makes and publishes the configuration view class.
 */
#include "qyrbelrte/_qrteg/_rfwg/gatesettings.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(gatesettings, m) {
  py::module_::import("qyrbelrte._qrtea._rfwa.coreenvsetup");
  m.attr("_RteConfig") = qyr::gatesettings::MakeRteConfigClass(m.attr("__name__").cast<std::string>());
}
