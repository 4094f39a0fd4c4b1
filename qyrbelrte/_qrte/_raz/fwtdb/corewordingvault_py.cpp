#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

PYBIND11_MODULE(corewordingvault, m) {
  using namespace qyr;
  py::module_ keys = py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingkey");
  m.attr("_ECoreWordingKey") = keys.attr("_ECoreWordingKey");
  py::class_<_CoreWordingVault>(m, "_CoreWordingVault")
      .def_static("GetText", &_CoreWordingVault::GetText, py::arg("fwTxtID_"));
}
