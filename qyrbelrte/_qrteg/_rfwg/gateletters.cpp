#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

namespace qyr::gateletters {

namespace {
constexpr const char* kSlot = "_XMessage__m";

py::object Wrapped(py::handle self_) { return py::getattr(self_, kSlot, py::none()); }
}  // namespace

py::object MakeXMessageClass(const std::string& module_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple(kSlot);
  py::object base = pyx::ImportAttr("qyrbelrte.api", "IMessage");
  py::object cls = pyx::MakeClass("_XMessage", py::make_tuple(base), module_, ns);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object msg_) { py::setattr(self, kSlot, msg_); },
                 py::arg("msg_"));
  // After the callback: the facade no longer reaches the framework message.
  pyx::DefMethod(cls, "_Detach", [](py::handle self) { py::setattr(self, kSlot, py::none()); });
  pyx::DefProperty(cls, "isDetached", [](py::handle self) { return Wrapped(self).is_none(); });
  pyx::DefProperty(cls, "uniqueID", [](py::handle self) {
    py::object m = Wrapped(self);
    return m.is_none() ? m : py::object(m.attr("uniqueID"));
  });
  return cls;
}

}  // namespace qyr::gateletters
