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

}  // namespace qyr::gatecore
