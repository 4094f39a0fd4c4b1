#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

PYBIND11_MODULE(gateletters, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.corecommons");
  m.attr("_XPayload") = qyr::gateletters::MakeXPayloadClass(mod);
  m.attr("_XMessage") = qyr::gateletters::MakeXMessageClass(mod);
}
