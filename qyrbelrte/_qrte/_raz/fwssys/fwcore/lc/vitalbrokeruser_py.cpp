#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

PYBIND11_MODULE(vitalbrokeruser, m) {
  using namespace qyr;
  using U = _VitalBrokerUser;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms");

  py::class_<U, _AbsSlotsObject, PyAbsSlotsObjectT<U>, std::shared_ptr<U>>(m, "_VitalBrokerUser")
      .def(py::init([] { return new U(); }, [] { return new PyAbsSlotsObjectT<U>(); }))
      .def("_PcSetVitalBroker", [](U& self, py::object p, py::object f) { self._PcSetVitalBroker(p, pyx::Truth(f)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false)
      .def("_PcIsVitalBrokerSet", &U::_PcIsVitalBrokerSet)
      .def("_PcHasLcAnyFailureState", &U::_PcHasLcAnyFailureState)
      .def("_PcIsVitalBrokerModeShutdown", &U::_PcIsVitalBrokerModeShutdown);
}
