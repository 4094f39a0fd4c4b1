#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(gateletters, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  pyx::ImportRuntime({"fwssys.assys.corecommons", "fwssys.fwmsg.msg.coreletterface", "fwssys.fwmsg.msg.corecargo"});
  m.attr("_XPayload") = qyr::gateletters::MakeXPayloadClass(mod);
  py::object header = qyr::gateletters::MakeXMessageHeaderClass(mod);
  m.attr("_XMessageHeader") = header;
  m.attr("_XMessage") = qyr::gateletters::MakeXMessageClass(mod, header);
}
