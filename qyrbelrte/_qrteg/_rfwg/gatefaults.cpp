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

py::object MakeXTaskError(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskError");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__te");  // the host names it _XTaskError__te
  py::object cls = pyx::MakeClass("_XTaskError", py::make_tuple(iface), module_, ns);
  constexpr const char* kTe = "_XTaskError__te";
  pyx::DefMethod(cls, "__init__", [cls](py::handle self, py::object te_) {
    py::module_::import("builtins").attr("super")(cls, self).attr("__init__")();
    py::setattr(self, kTe, te_);
  }, py::arg("te_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return py::str(self.attr(kTe)); });
  // Each query is the getter of the interface's property of that name.
  const std::pair<const char*, const char*> fields[] = {
      {"isFatalError", "_isFatalError"}, {"uniqueID", "_uniqueID"}, {"message", "_message"}, {"errorCode", "_errorCode"}};
  for (const auto& [name, field] : fields) {
    py::cpp_function get([field = field](py::handle self) { return py::object(self.attr(kTe).attr(field)); });
    py::object property = py::module_::import("builtins").attr("property");
    py::object declared = py::getattr(iface, name, py::none());
    py::object prop = py::isinstance(declared, property) ? py::object(declared.attr("getter")(get)) : property(get);
    py::setattr(cls, name, prop);
  }
  return cls;
}

void MakePTExceptions(py::module_& m_) {
  const std::string mod = m_.attr("__name__").cast<std::string>();
  py::object plain = pyx::MakeClass("_PTException", py::make_tuple(pyx::ImportAttr("qyrbelrte.api", "IPTException")), mod);
  py::object wrapped = pyx::MakeClass(
      "_PTWrappedException", py::make_tuple(plain, pyx::ImportAttr("qyrbelrte.api", "IPTWrappedException")), mod);
  constexpr const char* kXcp = "_PTException__xcp";
  auto rec = [](py::handle self) { return py::reinterpret_borrow<py::object>(self).attr(kXcp); };
  pyx::DefMethod(plain, "__init__", [](py::handle self, py::object xcp_) { py::setattr(self, kXcp, xcp_); },
                 py::arg("xcp_"));
  pyx::DefMethod(plain, "__str__", [rec](py::handle self) { return py::str(rec(self)); });
  for (const char* name : {"message", "code", "reason"})
    pyx::DefProperty(plain, name, [rec, name](py::handle self) { return rec(self).attr(name); });
  pyx::DefProperty(plain, "isWrappedException",
                   [wrapped](py::handle self) { return pyx::IsInstance(self, wrapped); });
  pyx::DefProperty(wrapped, "reasonType", [rec](py::handle self) { return rec(self).attr("reasonType"); });
  m_.attr("_PTException") = plain;
  m_.attr("_PTWrappedException") = wrapped;
}

}  // namespace qyr::gatefaults
