#include "qyrbelrte/_qrteg/_rfwg/gatefaults.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::gatefaults {

namespace {

// The facades' private slots (the host's mangled names): a slot of the front end's class,
// read at each call.
const pyx::Name kHeld{"_XTskXcp__bxcp"}, kTe{"_XTaskError__te"}, kPlain{"_PTException__xcp"},
    kWrapped{"_PTWrappedException__xcp"};

}  // namespace

py::object MakeXTskXcp(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskException");
  py::object cls = pyx::MakeClass("_XTskXcp", py::make_tuple(iface), module_);
  pyx::DefMethod(cls, "__init__", [iface](py::handle self, py::object xcp_) {
    pyx::CallAttr(iface, "__init__"_n, self);
    py::setattr(self, kHeld, qyrfault::_XTaskXcpBase()(xcp_));
  }, py::arg("xcp_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return pyx::CallAttr(pyx::Attr(self, kHeld), "__str__"_n); });
  pyx::DefMethod(cls, "isDieException",
                 [](py::handle self) { return pyx::Attr(pyx::Attr(self, kHeld), "_isDieXcp"_n); });
  for (const char* name : {"uniqueID", "message", "errorCode", "callstack", "traceback"})
    pyx::DefFaceGetter(cls, iface, name, [name](py::handle self) { return pyx::Attr(pyx::Attr(self, kHeld), name); });
  pyx::DefMethod(cls, "CleanUp", [](py::handle) {});
  return cls;
}

py::object MakeXTaskError(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "ITaskError");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__te");  // the host names it _XTaskError__te
  py::object cls = pyx::MakeClass("_XTaskError", py::make_tuple(iface), module_, ns);
  pyx::DefMethod(cls, "__init__", [iface](py::handle self, py::object te_) {
    pyx::CallAttr(iface, "__init__"_n, self);
    py::setattr(self, kTe, te_);
  }, py::arg("te_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return py::str(pyx::Attr(self, kTe)); });
  const std::pair<const char*, const char*> fields[] = {
      {"isFatalError", "_isFatalError"}, {"uniqueID", "_uniqueID"}, {"message", "_message"}, {"errorCode", "_errorCode"}};
  for (const auto& [name, field] : fields)
    pyx::DefFaceGetter(cls, iface, name,
                       [field = field](py::handle self) { return pyx::Attr(pyx::Attr(self, kTe), field); });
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

  pyx::DefMethod(plain, "__init__", [plain, super](py::handle self, py::object xcp_) {
    py::setattr(self, kPlain, xcp_);
    pyx::CallAttr(super(plain, self), "__init__"_n);
  }, py::arg("xcp_"));
  pyx::DefMethod(plain, "__str__", [](py::handle self) { return py::str(pyx::Attr(self, kPlain)); });
  pyx::DefFaceGetter(plain, plainFace, "isWrappedException",
                     [wrapped](py::handle self) { return pyx::IsInstance(self, wrapped); });

  pyx::DefMethod(wrapped, "__init__", [plain, wrappedFace](py::handle self, py::object xcp_) {
    py::setattr(self, kWrapped, xcp_);
    pyx::CallAttr(plain, "__init__"_n, self, xcp_);
    pyx::CallAttr(wrappedFace, "__init__"_n, self);
  }, py::arg("xcp_"));
  pyx::DefMethod(wrapped, "__str__", [](py::handle self) { return py::str(pyx::Attr(self, kWrapped)); });
  for (const char* name : {"message", "code", "reason"}) {
    pyx::DefFaceGetter(plain, plainFace, name,
                       [name](py::handle self) { return pyx::Attr(pyx::Attr(self, kPlain), name); });
    pyx::DefFaceGetter(wrapped, plain, name,
                       [name](py::handle self) { return pyx::Attr(pyx::Attr(self, kWrapped), name); });
  }
  pyx::DefFaceGetter(wrapped, wrappedFace, "reasonType",
                     [](py::handle self) { return pyx::Attr(pyx::Attr(self, kWrapped), "reasonType"_n); });
  // Equality with the reason type, not a subclass test; anything but a class answers false.
  pyx::DefMarkedMethod(wrapped, pyx::ImportAttr("qyrbelrte.api", "override"), "IsReasonType",
                       [](py::handle self, py::handle cls_) {
                         return PyType_Check(cls_.ptr()) && pyx::Equal(pyx::Attr(self, "reasonType"_n), cls_);
                       },
                       py::arg("cls_"));
  m_.attr("_PTException") = plain;
  m_.attr("_PTWrappedException") = wrapped;
}

}  // namespace qyr::gatefaults
