#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

PYBIND11_MODULE(coreletterface, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms");
  auto none = [](py::handle) { return py::none(); };
  py::class_<_ICoreLetter, std::shared_ptr<_ICoreLetter>> msg(m, "_ICoreLetter");
  msg.def(py::init<>());
  for (const char* p : {"isValid", "isQyrMsg", "header", "uniqueID"}) msg.def_property_readonly(p, none);

  using H = _ICoreLetterHeader;
  py::class_<H, _AbsSlotsObject, PyAbsSlotsObjectT<H>, std::shared_ptr<H>> hdr(m, "_ICoreLetterHeader");
  hdr.def(py::init<>());
  for (const char* p : {"isValid", "isQyrMsgHeader", "isFwMsgHeader", "isInternalMsg", "isBroadcastMsg",
                        "isGlobalBroadcastMsg", "isFwBroadcastMsg", "isXTaskBroadcastMsg", "typeID", "channelID",
                        "clusterID", "labelID", "senderID", "receiverID"})
    hdr.def_property_readonly(p, none);
  hdr.def("Clone", none)
      .def("_ToString", [](py::handle, py::args, py::kwargs) { return py::none(); })
      .def("_CleanUp", none)
      .def_property_readonly("isDontCareCluster", [](py::object self) { return H::IsDontCareCluster(self); })
      .def_property_readonly("isDontCareLabel", [](py::object self) { return H::IsDontCareLabel(self); })
      .def_property_readonly("isDontCareReceiver", [](py::object self) { return H::IsDontCareReceiver(self); });
}
