#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

PYBIND11_MODULE(gateletters, m) {
  py::module_::import("qyrbelrte._qrteg._rfwg.gatecore");
  m.attr("_XMessage") = qyr::gateletters::MakeXMessageClass(m.attr("__name__").cast<std::string>());
}
