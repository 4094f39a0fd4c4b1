#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"

PYBIND11_MODULE(journalrelayenvoy, m) {
  using namespace qyr;
  py::module_ line = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalline");
  py::object none = line.attr("_EColorCode").attr("NONE");
  py::object free = line.attr("_ELRType").attr("LR_FREE");
  py::class_<_JournalRelayEnvoy, std::shared_ptr<_JournalRelayEnvoy>>(m, "_JournalRelayEnvoy")
      .def_static("_GetInstance", &_JournalRelayEnvoy::_GetInstance)
      .def_property_readonly("_isValid", &_JournalRelayEnvoy::_isValid)
      .def("_PutLR",
           [](_JournalRelayEnvoy& self, py::object lrec_, py::object color_, py::object logType_) {
             self._PutLR(lrec_, color_, logType_);
           },
           py::arg("lrec_"), py::arg("color_") = none, py::arg("logType_") = free);
}
