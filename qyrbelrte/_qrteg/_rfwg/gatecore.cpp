#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

namespace qyr::gatecore {

namespace {
constexpr const char* kModule = "qyrbelrte._qrteg._rfwg.gatecore";
constexpr const char* kFacades = "qyrbelrte._qrteg._rfwg.gateletters";
}  // namespace

py::object _HMCM(py::handle msg_) {
  py::object cls = pyx::ImportAttr(kModule, "_CXMessage");
  if (cls.is_none()) {
    pyx::Import(kFacades);
    cls = pyx::ImportAttr(kModule, "_CXMessage");
  }
  return cls(msg_);
}

}  // namespace qyr::gatecore
