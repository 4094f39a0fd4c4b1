/*
 * Binds the abstract message and header interfaces, whose members mostly answer none until a
 * subclass replaces them. The exceptions compute from `self`: a message's four classifications
 * forward to its header, and the header's three don't-care tests read its id fields. Enumerations
 * and predefined ids are also re-exported as module attributes.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

#include <string>

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;

// A classification of the message, from its header's property `hdrProp`.
void DefClassification(py::handle cls, const char* name, const char* hdrProp) {
  // The lambda keeps only the pointer, so `hdrProp` must be a string that outlives the class, such
  // as the literals passed below.
  pyx::DefProperty(cls, name, [hdrProp](py::handle self) { return _ICoreLetter::HeaderQuery(self, hdrProp); });
}

void BindLetter(py::module_& m) {
  using L = _ICoreLetter;
  py::class_<L, _AbsSlotsObject, PyAbsSlotsObjectT<L>, std::shared_ptr<L>> msg(m, "_ICoreLetter");
  msg.def(py::init<>());
  pyx::DefFaceProps(msg, {"isValid"});
  // The names differ between the two sides: `isQyrMsg` on a message reads `isQyrMsgHeader` on its
  // header.
  DefClassification(msg, "isQyrMsg", "isQyrMsgHeader");
  DefClassification(msg, "isFwMsg", "isFwMsgHeader");
  DefClassification(msg, "isInternalMsg", "isInternalMsg");
  DefClassification(msg, "isBroadcastMsg", "isBroadcastMsg");
  pyx::DefFaceProps(msg, {"uniqueID", "header", "payload"});
  pyx::DefFaceOp(msg, "AttachPayload", {pyx::Req("payld_")});
  pyx::DefFaceOp(msg, "Clone", {});
  pyx::DefFaceAnyOp(msg, "_ToString");
  pyx::DefFaceOp(msg, "_CleanUp", {});
}

// What the module binds: the object base, the message enumerations and the public
// predefined ids.
void BindLetterFaceForeignNames(py::module_& m) {
  // These are the same objects as in their home modules, not copies, so identity and type tests
  // agree whichever module a caller imports them from.
  m.attr("_AbsSlotsObject") =
      pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus").attr("_AbsSlotsObject");
  m.attr("EXmsgPredefinedID") = py::module_::import("qyrbelrte.api").attr("EXmsgPredefinedID");
  py::module_ terms = pyx::RuntimeModule("fwssys.fwmsg.msg.letterterms");
  for (const char* name : {"_EMessageType", "_EMessageChannel", "_EMessageCluster", "_EMessageLabel", "_EMessagePeer"}) {
    m.attr(name) = terms.attr(name);
  }
}
}  // namespace

PYBIND11_MODULE(coreletterface, m) {
  // Has to come first: both classes below name `_AbsSlotsObject` as their base, and pybind11 needs
  // it registered by then.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwmsg.msg.letterterms"});
  auto none = [](py::handle) { return py::none(); };
  // Takes whatever arguments come, so a text request with extra flags answers none where `none`,
  // with its single parameter, would raise a TypeError.
  auto noText = [](py::handle, py::args, py::kwargs) { return py::none(); };
  BindLetterFaceForeignNames(m);
  BindLetter(m);

  using H = _ICoreLetterHeader;
  py::class_<H, _AbsSlotsObject, PyAbsSlotsObjectT<H>, std::shared_ptr<H>> hdr(m, "_ICoreLetterHeader");
  hdr.def(py::init<>());
  for (const char* p : {"isValid", "isQyrMsgHeader", "isFwMsgHeader", "isInternalMsg", "isBroadcastMsg",
                        "isGlobalBroadcastMsg", "isFwBroadcastMsg", "isXTaskBroadcastMsg", "typeID", "channelID",
                        "clusterID", "labelID", "senderID", "receiverID"})
    hdr.def_property_readonly(p, none);
  // The don't-care tests take `self` as a Python object, so attributes overridden in a Python
  // subclass are the ones read.
  hdr.def("Clone", none)
      .def("_ToString", noText)
      .def("_CleanUp", none)
      .def_property_readonly("isDontCareCluster", [](py::object self) { return H::IsDontCareCluster(self); })
      .def_property_readonly("isDontCareLabel", [](py::object self) { return H::IsDontCareLabel(self); })
      .def_property_readonly("isDontCareReceiver", [](py::object self) { return H::IsDontCareReceiver(self); });
}
