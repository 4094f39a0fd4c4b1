#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

PYBIND11_MODULE(gatecore, m) {
  // Bound by the facade module when it is loaded.
  m.attr("_CXMessage") = py::none();
  m.def("_HMCM", [](py::object msg_) { return qyr::gatecore::_HMCM(msg_); }, py::arg("msg_"));
}
