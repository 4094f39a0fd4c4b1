#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

PYBIND11_MODULE(plainjournalface, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  m.def("_LogOEC", &plainjournalface::_LogOEC, py::arg("bFatal_"), py::arg("errCode_"));
}
