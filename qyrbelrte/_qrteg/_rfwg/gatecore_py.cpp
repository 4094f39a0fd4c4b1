#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

PYBIND11_MODULE(gatecore, m) {
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers", "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds"})
    py::module_::import(mod);
  m.def("_HMCTX", [](py::object txcp_) { return qyr::gatecore::_HMCTX(txcp_); }, py::arg("txcp_"));
  m.def("_HMCTE", [](py::object terr_) { return qyr::gatecore::_HMCTE(terr_); }, py::arg("terr_"));
  m.def("_HMCM", [](py::object msg_) { return qyr::gatecore::_HMCM(msg_); }, py::arg("msg_"));
  m.def(
      "_HMCP",
      [](py::object cont_, py::object bSkipSerDes_) { return qyr::gatecore::_HMCP(cont_, qyr::pyx::Truth(bSkipSerDes_)); },
      py::arg("cont_") = py::none(), py::arg("bSkipSerDes_") = false);
}
