#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

namespace qyr::gatecore {

// The facades' modules are imported at first use: the gate does not load them.

py::object _HMCTX(py::handle txcp_) {
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gatefaults", "_XTskXcp")(txcp_);
}

py::object _HMCTE(py::handle terr_) {
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gatefaults", "_XTaskError")(terr_);
}

py::object _HMCM(py::handle msg_) {
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gateletters", "_XMessage")(msg_);
}

py::object _HMCP(py::handle cont_, bool bSkipSerDes_) {
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gateletters", "_XPayload")(py::arg("cont_") = cont_,
                                                                            py::arg("bSkipSerDes_") = bSkipSerDes_);
}

}  // namespace qyr::gatecore
