#include "qyrbelrte/_qrteg/_rfwg/gatefaults.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

namespace qyr::gatefaults {

namespace {
constexpr const char* kHeld = "_XTskXcp__bxcp";
py::object Held(py::handle self) { return py::reinterpret_borrow<py::object>(self).attr(kHeld); }
}  // namespace

py::object MakeXTskXcp(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskException");
  py::object cls = pyx::MakeClass("_XTskXcp", py::make_tuple(iface), module_);
  pyx::DefMethod(cls, "__init__", [iface](py::handle self, py::object xcp_) {
    iface.attr("__init__")(self);
    py::setattr(self, kHeld, qyrfault::_XTaskXcpBase()(xcp_));
  }, py::arg("xcp_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return Held(self).attr("__str__")(); });
  pyx::DefMethod(cls, "isDieException", [](py::handle self) { return Held(self).attr("_isDieXcp"); });
  for (const char* name : {"uniqueID", "message", "errorCode", "callstack", "traceback"})
    pyx::DefProperty(cls, name, [name](py::handle self) { return Held(self).attr(name); });
  pyx::DefMethod(cls, "CleanUp", [](py::handle) {});
  return cls;
}

}  // namespace qyr::gatefaults
