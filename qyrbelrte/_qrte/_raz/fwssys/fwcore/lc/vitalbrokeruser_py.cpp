#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

PYBIND11_MODULE(vitalbrokeruser, m) {
  using namespace qyr;
  using U = _VitalBrokerUser;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");
  using PyU = PyVitalBrokerUserT<U>;
  using O = py::object;

  py::class_<U, _AbsSlotsObject, PyU, std::shared_ptr<U>>(m, "_VitalBrokerUser")
      .def(py::init([] { return new U(); }, [] { return new PyU(); }))
      .def("_PcSetVitalBroker", [](U& self, py::object p, py::object f) { self._PcSetVitalBroker(p, pyx::Truth(f)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false)
      .def("_PcIsVitalBrokerSet", &U::_PcIsVitalBrokerSet)
      .def("_PcHasLcAnyFailureState", &U::_PcHasLcAnyFailureState)
      .def("_PcIsVitalBrokerModeShutdown", &U::_PcIsVitalBrokerModeShutdown)
      .def("_PcIsLcCoreOperable", &U::_PcIsLcCoreOperable)
      .def("_PcHasLcCompAnyFailureState", [](U& s, O c, O t) { return s._PcHasLcCompAnyFailureState(c, t); },
           py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("_PcGetLcCompFrcView", [](U& s, O c, O t) { return s._PcGetLcCompFrcView(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PcNotifyLcFailure", [](U& s, O c, O e, O t) { s._PcNotifyLcFailure(c, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_") = py::none())
      .def("_PcClientName", [](U& s) { return s.U::_PcClientName(); })
      .def("_PcIsMonitoringLcModeChange", [](U& s) { return s.U::_PcIsMonitoringLcModeChange(); })
      .def("_PcSelfCheck", [](U& s) { return s.U::_PcSelfCheck(); })
      .def("_HMPKME", [](U& s, O nm) { return s.U::_HMPKME(nm); }, py::arg("nm_"))
      .def("_HMPKMU", &U::_HMPKMU);
}
