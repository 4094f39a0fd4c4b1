#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

PYBIND11_MODULE(corecommons, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface");
  auto book = [](py::object wngMsg_, py::object bIgnoreWng_) {
    return _CoreCommons::_BookKBI(pyx::Str(wngMsg_), pyx::Truth(bIgnoreWng_));
  };
  py::class_<_CoreCommons>(m, "_CoreCommons")
      .def_static("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false)
      .def_property_readonly_static("_CoreCommons__numKBI", [](py::object) { return _CoreCommons::NumKBI(); });
  m.def("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false);
}
