#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

PYBIND11_MODULE(coreletterface, m) {
  using namespace qyr;
  auto none = [](py::handle) { return py::none(); };
  py::class_<_ICoreLetter, std::shared_ptr<_ICoreLetter>> msg(m, "_ICoreLetter");
  msg.def(py::init<>());
  for (const char* p : {"isValid", "isQyrMsg", "header", "uniqueID"}) msg.def_property_readonly(p, none);
  py::class_<_ICoreLetterHeader, std::shared_ptr<_ICoreLetterHeader>> hdr(m, "_ICoreLetterHeader");
  hdr.def(py::init<>());
  for (const char* p : {"isValid", "typeID", "channelID", "isInternalMsg"}) hdr.def_property_readonly(p, none);
}
