#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::gateletters {

namespace {

using O = py::object;
using H = py::handle;

constexpr const char* kCargo = "_XPayload__p";
constexpr const char* kHeaderField = "_h";
constexpr const char* kHeaderFacade = "_XMessage__xhh";
constexpr const char* kMsg = "_XMessage__xmsg";
constexpr const char* kLetterFace = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletterface";


O Api(const char* name_) { return pyx::ImportAttr("qyrbelrte.api", name_); }

// The text a wrapped object gives, "" for none.
O TextOf(O obj_) {
  O s = obj_.attr("ToString")();
  return s.is_none() ? O(py::str()) : s;
}

// The wrapped header while it is set and valid, else none (one read of the slot).
O ValidHeader(H self_) {
  O h = pyx::Attr(self_, kHeaderField);
  return (h.is_none() || !pyx::Truth(h.attr("isValid"))) ? O(py::none()) : h;
}

}  // namespace

py::object MakeXPayloadClass(const std::string& module_) {
  O iface = Api("IXPayload");
  O marker = Api("override");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__p");
  O cls = pyx::MakeClass("_XPayload", py::make_tuple(iface), module_, ns);
  pyx::DefMethod(
      cls, "__init__",
      [iface](H self, O cont_, O bSkipSerDes_) {
        iface.attr("__init__")(self);
        py::setattr(self, kCargo, py::none());
        if (corecommons::_IsSubsysMsgDisabled()) return;
        O cargo = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo", "_CoreCargo")(
            py::arg("cont_") = cont_, py::arg("bSkipSerDes_") = bSkipSerDes_);
        py::setattr(self, kCargo, cargo);
        if (pyx::Truth(cargo.attr("isValidPayload"))) return;
        cargo.attr("CleanUp")();
        py::setattr(self, kCargo, py::none());
      },
      py::arg("cont_") = py::none(), py::arg("bSkipSerDes_") = false);

  // A query: the runtime payload's answer while valid, `invalid` otherwise.
  struct Query {
    const char* name;
    const char* cargoName;
    O invalid;
    const char* face;
  };
  const Query queries[] = {{"isMarshalingRequired", "isMarshalingRequired", py::bool_(false), "IPayload"},
                           {"numParameters", "numParameters", py::int_(0), "IPayload"},
                           {"payloadContainer", "container", py::none(), "IXPayload"}};
  for (const Query& q : queries) {
    pyx::DefFaceGetter(cls, Api(q.face), q.name, [q](H self) {
      O c = pyx::Attr(self, kCargo);
      return c.is_none() ? q.invalid : O(c.attr(q.cargoName));
    });
  }
  pyx::DefFaceGetter(cls, Api("IPayload"), "isValidPayload", [](H self) { return !pyx::Attr(self, kCargo).is_none(); });
  pyx::DefFaceGetter(cls, Api("IPayload"), "isCustomMarshalingRequired", [](H) { return false; });

  pyx::DefMarkedMethod(cls, marker, "IsIncludingParameter", [](H self, O k) -> O {
    O c = pyx::Attr(self, kCargo);
    return c.is_none() ? O(py::bool_(false)) : O(c.attr("IsIncludingParameter")(k));
  }, py::arg("paramKey_"));
  pyx::DefMarkedMethod(cls, marker, "GetParameter", [](H self, O k) -> O {
    O c = pyx::Attr(self, kCargo);
    return c.is_none() ? c : O(c.attr("GetParameter")(k));
  }, py::arg("paramKey_"));
  // The container, given up by the runtime payload, which is then cleaned up and dropped:
  // the facade stays invalid.
  pyx::DefMarkedMethod(cls, marker, "DetachContainer", [](H self) -> O {
    O c = pyx::Attr(self, kCargo);
    if (c.is_none()) return c;
    O cont = c.attr("DetachContainer")();
    c.attr("CleanUp")();
    py::setattr(self, kCargo, py::none());
    return cont;
  });
  pyx::DefMarkedMethod(cls, marker, "SetParameter", [](H self, O k, O v) -> O {
    O c = pyx::Attr(self, kCargo);
    return c.is_none() ? O(py::bool_(false)) : O(c.attr("AddParameter")(k, v));
  }, py::arg("paramKey_"), py::arg("paramValue_"));
  pyx::DefMarkedMethod(cls, marker, "UpdatePayloadContainer", [](H self, O d, O shallow) -> O {
    O c = pyx::Attr(self, kCargo);
    return c.is_none() ? O(py::bool_(false)) : O(c.attr("UpdateContainer")(d, py::arg("bShallowCopy_") = shallow));
  }, py::arg("dictParams_"), py::arg("bShallowCopy_") = true);
  return cls;
}

py::object MakeXMessageHeaderClass(const std::string& module_) {
  O iface = Api("IMessageHeader");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_h");
  O cls = pyx::MakeClass("_XMessageHeader", py::make_tuple(iface), module_, ns);
  pyx::DefMethod(cls, "__init__", [iface](H self, O hh_) {
    py::setattr(self, kHeaderField, py::none());
    iface.attr("__init__")(self);
    if (pyx::IsInstance(hh_, pyx::ImportAttr(kLetterFace, "_ICoreLetterHeader")) && pyx::Truth(hh_.attr("isValid")))
      py::setattr(self, kHeaderField, hh_);
  }, py::arg("hh_"));
  pyx::DefMarkedMethod(cls, Api("override"), "__str__", [](H self) {
    O h = ValidHeader(self);
    return h.is_none() ? O(py::str()) : TextOf(h);
  });
  pyx::DefProperty(cls, "_XMessageHeader__isValidHeader", [](H self) { return !ValidHeader(self).is_none(); });

  struct Query {
    const char* name;
    const char* headerName;
    O invalid;
  };
  const Query queries[] = {{"isInternalMessage", "isInternalMsg", py::bool_(false)},
                           {"msgLabel", "labelID", py::none()},
                           {"msgCluster", "clusterID", py::none()},
                           {"msgSender", "senderID", py::none()},
                           {"msgReceiver", "receiverID", py::none()}};
  for (const Query& q : queries) {
    pyx::DefFaceGetter(cls, iface, q.name, [q](H self) {
      O h = ValidHeader(self);
      return h.is_none() ? q.invalid : O(h.attr(q.headerName));
    });
  }
  // A broadcast to application tasks, else a global one; a broadcast to framework tasks
  // only is none of them.
  pyx::DefFaceGetter(cls, iface, "isBroadcastMessage", [](H self) -> O {
    O h = ValidHeader(self);
    if (h.is_none()) return py::bool_(false);
    O x = h.attr("isXTaskBroadcastMsg");
    return pyx::Truth(x) ? x : O(h.attr("isGlobalBroadcastMsg"));
  });
  pyx::DefMethod(cls, "_Detach", [](H self) { py::setattr(self, kHeaderField, py::none()); });
  return cls;
}

py::object MakeXMessageClass(const std::string& module_, py::handle header_) {
  O iface = Api("IMessage");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__xhh", "__xmsg");
  O cls = pyx::MakeClass("_XMessage", py::make_tuple(iface), module_, ns);
  O header = py::reinterpret_borrow<O>(header_);
  pyx::DefMethod(cls, "__init__", [iface, header](H self, O xm_) {
    py::setattr(self, kHeaderFacade, py::none());
    py::setattr(self, kMsg, py::none());
    iface.attr("__init__")(self);
    if (corecommons::_IsSubsysMsgDisabled()) return;
    if (!pyx::IsInstance(xm_, pyx::ImportAttr(kLetterFace, "_ICoreLetter")) || !pyx::Truth(xm_.attr("isValid"))) return;
    py::setattr(self, kHeaderFacade, header(xm_.attr("header")));
    py::setattr(self, kMsg, xm_);
  }, py::arg("xm_"));
  pyx::DefMarkedMethod(cls, Api("override"), "__str__", [](H self) {
    O m = pyx::Attr(self, kMsg);
    return m.is_none() ? O(py::str()) : TextOf(m);
  });
  pyx::DefProperty(cls, "_XMessage__isInvalidMsg", [](H self) { return pyx::Attr(self, kMsg).is_none(); });
  pyx::DefFaceGetter(cls, iface, "msgHeader", [](H self) -> O {
    return pyx::Attr(self, kMsg).is_none() ? O(py::none()) : pyx::Attr(self, kHeaderFacade);
  });
  for (const auto& [name, msgName] : {std::pair{"msgUniqueID", "uniqueID"}, std::pair{"msgPayload", "payload"}}) {
    pyx::DefFaceGetter(cls, iface, name, [msgName = msgName](H self) {
      O m = pyx::Attr(self, kMsg);
      return m.is_none() ? m : O(m.attr(msgName));
    });
  }
  // The run loop's detach after the callback: the header facade first, then both fields.
  pyx::DefMethod(cls, "_Detach", [](H self) {
    O xhh = pyx::Attr(self, kHeaderFacade);
    if (xhh.is_none()) return;
    xhh.attr("_Detach")();
    py::setattr(self, kHeaderFacade, py::none());
    py::setattr(self, kMsg, py::none());
  });
  return cls;
}

}  // namespace qyr::gateletters
