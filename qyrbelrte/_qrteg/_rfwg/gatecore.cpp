#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

namespace qyr::gatecore {

py::object _HMCTX(py::handle txcp_) {
  // The facade's module is imported at first use: the gate does not load it.
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gatefaults", "_XTskXcp")(txcp_);
}

}  // namespace qyr::gatecore
