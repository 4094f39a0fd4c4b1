#include "qyrbelrte/_qrteg/_rfwg/gatefaults.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr::gatefaults {

namespace {

// The attribute `field` of self, read at each call.
py::object Field(py::handle self_, const char* field) { return self_.attr(field); }

}  // namespace

py::object MakeXTskXcp(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskException");
  py::object cls = pyx::MakeClass("_XTskXcp", py::make_tuple(iface), module_);
  constexpr const char* kHeld = "_XTskXcp__bxcp";
  pyx::DefMethod(cls, "__init__", [iface](py::handle self, py::object xcp_) {
    iface.attr("__init__")(self);
    py::setattr(self, kHeld, qyrfault::_XTaskXcpBase()(xcp_));
  }, py::arg("xcp_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return Field(self, kHeld).attr("__str__")(); });
  pyx::DefMethod(cls, "isDieException", [](py::handle self) { return Field(self, kHeld).attr("_isDieXcp"); });
  for (const char* name : {"uniqueID", "message", "errorCode", "callstack", "traceback"})
    pyx::DefFaceGetter(cls, iface, name, [name](py::handle self) { return py::object(Field(self, kHeld).attr(name)); });
  pyx::DefMethod(cls, "CleanUp", [](py::handle) {});
  return cls;
}

py::object MakeXTaskError(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskError");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__te");  // the host names it _XTaskError__te
  py::object cls = pyx::MakeClass("_XTaskError", py::make_tuple(iface), module_, ns);
  constexpr const char* kTe = "_XTaskError__te";
  pyx::DefMethod(cls, "__init__", [iface](py::handle self, py::object te_) {
    iface.attr("__init__")(self);
    py::setattr(self, kTe, te_);
  }, py::arg("te_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return py::str(Field(self, kTe)); });
  const std::pair<const char*, const char*> fields[] = {
      {"isFatalError", "_isFatalError"}, {"uniqueID", "_uniqueID"}, {"message", "_message"}, {"errorCode", "_errorCode"}};
  for (const auto& [name, field] : fields)
    pyx::DefFaceGetter(cls, iface, name, [field = field](py::handle self) { return py::object(Field(self, kTe).attr(field)); });
  return cls;
}

void MakePTExceptions(py::module_& m_) {
  const std::string mod = m_.attr("__name__").cast<std::string>();
  py::object plainFace = pyx::ImportAttr("qyrbelrte.api", "IPTException");
  py::object wrappedFace = pyx::ImportAttr("qyrbelrte.api", "IPTWrappedException");
  py::object plain = pyx::MakeClass("_PTException", py::make_tuple(plainFace), mod);
  py::object wrapped = pyx::MakeClass("_PTWrappedException", py::make_tuple(plain, wrappedFace), mod);
  py::object super = py::module_::import("builtins").attr("super");
  // Each class reads its own private field: the wrapped facade holds the record twice.
  constexpr const char* kPlain = "_PTException__xcp";
  constexpr const char* kWrapped = "_PTWrappedException__xcp";

  pyx::DefMethod(plain, "__init__", [plain, super](py::handle self, py::object xcp_) {
    py::setattr(self, kPlain, xcp_);
    super(plain, self).attr("__init__")();
  }, py::arg("xcp_"));
  pyx::DefMethod(plain, "__str__", [](py::handle self) { return py::str(Field(self, kPlain)); });
  pyx::DefFaceGetter(plain, plainFace, "isWrappedException",
                     [wrapped](py::handle self) { return pyx::IsInstance(self, wrapped); });

  pyx::DefMethod(wrapped, "__init__", [plain, wrappedFace](py::handle self, py::object xcp_) {
    py::setattr(self, kWrapped, xcp_);
    plain.attr("__init__")(self, xcp_);
    wrappedFace.attr("__init__")(self);
  }, py::arg("xcp_"));
  pyx::DefMethod(wrapped, "__str__", [](py::handle self) { return py::str(Field(self, kWrapped)); });
  for (const char* name : {"message", "code", "reason"}) {
    pyx::DefFaceGetter(plain, plainFace, name, [name](py::handle self) { return py::object(Field(self, kPlain).attr(name)); });
    pyx::DefFaceGetter(wrapped, plain, name, [name](py::handle self) { return py::object(Field(self, kWrapped).attr(name)); });
  }
  pyx::DefFaceGetter(wrapped, wrappedFace, "reasonType",
                     [](py::handle self) { return py::object(Field(self, kWrapped).attr("reasonType")); });
  // Equality with the reason type, not a subclass test; anything but a class answers false.
  pyx::DefMarkedMethod(wrapped, pyx::ImportAttr("qyrbelrte.api", "override"), "IsReasonType",
                       [](py::handle self, py::handle cls_) {
                         return PyType_Check(cls_.ptr()) && pyx::Equal(self.attr("reasonType"), cls_);
                       },
                       py::arg("cls_"));
  m_.attr("_PTException") = plain;
  m_.attr("_PTWrappedException") = wrapped;
}

}  // namespace qyr::gatefaults
