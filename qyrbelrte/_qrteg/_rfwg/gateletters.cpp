#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

namespace qyr::gateletters {

namespace {
constexpr const char* kSlot = "_XMessage__m";
constexpr const char* kPayloadSlot = "_XPayload__p";

py::object Wrapped(py::handle self_) { return py::getattr(self_, kSlot, py::none()); }
py::object Cargo(py::handle self_) { return py::getattr(self_, kPayloadSlot, py::none()); }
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

py::object MakeXPayloadClass(const std::string& module_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple(kPayloadSlot);
  py::object base = pyx::ImportAttr("qyrbelrte.api", "IXPayload");
  py::object cls = pyx::MakeClass("_XPayload", py::make_tuple(base), module_, ns);
  // While messaging is enabled: the runtime payload built from `cont_`, kept when valid.
  pyx::DefMethod(
      cls, "__init__",
      [base](py::handle self, py::object cont_, py::object bSkipSerDes_) {
        base.attr("__init__")(self);
        py::setattr(self, kPayloadSlot, py::none());
        if (corecommons::_IsSubsysMsgDisabled()) return;
        py::object cargo = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo", "_CoreCargo")(
            py::arg("cont_") = cont_, py::arg("bSkipSerDes_") = bSkipSerDes_);
        if (pyx::Truth(cargo.attr("isValidPayload"))) {
          py::setattr(self, kPayloadSlot, cargo);
        } else {
          cargo.attr("CleanUp")();
        }
      },
      py::arg("cont_") = py::none(), py::arg("bSkipSerDes_") = false);
  pyx::DefProperty(cls, "isValidPayload", [](py::handle self) { return !Cargo(self).is_none(); });
  pyx::DefProperty(cls, "isMarshalingRequired", [](py::handle self) -> py::object {
    py::object c = Cargo(self);
    return c.is_none() ? py::bool_(false) : py::object(c.attr("isMarshalingRequired"));
  });
  pyx::DefProperty(cls, "numParameters", [](py::handle self) -> py::object {
    py::object c = Cargo(self);
    return c.is_none() ? py::int_(0) : py::object(c.attr("numParameters"));
  });
  // The container, given up by the runtime payload, which is then cleaned up and dropped.
  pyx::DefMethod(cls, "DetachContainer", [](py::handle self) -> py::object {
    py::object c = Cargo(self);
    if (c.is_none()) return c;
    py::object cont = c.attr("DetachContainer")();
    c.attr("CleanUp")();
    py::setattr(self, kPayloadSlot, py::none());
    return cont;
  });
  return cls;
}

}  // namespace qyr::gateletters
