#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

PYBIND11_MODULE(coreletterface, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms");
  auto none = [](py::handle) { return py::none(); };
  auto noText = [](py::handle, py::args, py::kwargs) { return py::none(); };

  using L = _ICoreLetter;
  py::class_<L, _AbsSlotsObject, PyAbsSlotsObjectT<L>, std::shared_ptr<L>> msg(m, "_ICoreLetter");
  msg.def(py::init<>());
  for (const char* p : {"isValid", "uniqueID", "header", "payload"}) msg.def_property_readonly(p, none);
  const std::pair<const char*, const char*> kinds[] = {{"isQyrMsg", "isQyrMsgHeader"},
                                                       {"isFwMsg", "isFwMsgHeader"},
                                                       {"isInternalMsg", "isInternalMsg"},
                                                       {"isBroadcastMsg", "isBroadcastMsg"}};
  for (const auto& [name, query] : kinds)
    msg.def_property_readonly(name, [q = query](py::object self) { return L::HeaderQuery(self, q); });
  msg.def("AttachPayload", [](py::handle, py::handle) { return py::none(); }, py::arg("payld_"))
      .def("Clone", none)
      .def("_ToString", noText)
      .def("_CleanUp", none);

  using H = _ICoreLetterHeader;
  py::class_<H, _AbsSlotsObject, PyAbsSlotsObjectT<H>, std::shared_ptr<H>> hdr(m, "_ICoreLetterHeader");
  hdr.def(py::init<>());
  for (const char* p : {"isValid", "isQyrMsgHeader", "isFwMsgHeader", "isInternalMsg", "isBroadcastMsg",
                        "isGlobalBroadcastMsg", "isFwBroadcastMsg", "isXTaskBroadcastMsg", "typeID", "channelID",
                        "clusterID", "labelID", "senderID", "receiverID"})
    hdr.def_property_readonly(p, none);
  hdr.def("Clone", none)
      .def("_ToString", noText)
      .def("_CleanUp", none)
      .def_property_readonly("isDontCareCluster", [](py::object self) { return H::IsDontCareCluster(self); })
      .def_property_readonly("isDontCareLabel", [](py::object self) { return H::IsDontCareLabel(self); })
      .def_property_readonly("isDontCareReceiver", [](py::object self) { return H::IsDontCareReceiver(self); });
}
