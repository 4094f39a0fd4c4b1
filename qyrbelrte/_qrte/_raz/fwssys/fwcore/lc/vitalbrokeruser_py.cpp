#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

PYBIND11_MODULE(vitalbrokeruser, m) {
  using namespace qyr;
  using U = _VitalBrokerUser;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface"})
    py::module_::import(mod);

  py::class_<U, _AbsSlotsObject, PyAbsSlotsObjectT<U>, std::shared_ptr<U>>(m, "_VitalBrokerUser")
      .def(py::init([] { return new U(); }, [] { return new PyAbsSlotsObjectT<U>(); }))
      // This class's own clean-up, as subclasses reach it through their base chain.
      .def("_CleanUp", [](U& u) { u._VitalBrokerUser::_CleanUp(); })
      .def("_PcSetVitalBroker", [](U& u, py::object p, py::object b) { u._PcSetVitalBroker(p, pyx::Truth(b)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false)
      .def("_PcIsVitalBrokerSet", &U::_PcIsVitalBrokerSet)
      .def("_PcGetVitalBroker", &U::_PcGetVitalBroker)
      .def("_PcIsVitalBrokerModeNormal", &U::_PcIsVitalBrokerModeNormal)
      .def("_PcIsVitalBrokerModeShutdown", &U::_PcIsVitalBrokerModeShutdown)
      .def("_PcHasLcAnyFailureState", &U::_PcHasLcAnyFailureState)
      .def("_PcHasLcCompAnyFailureState",
           [](const U& u, py::object c, py::object t) { return u._PcHasLcCompAnyFailureState(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PcGetCurProxyInfo", &U::_PcGetCurProxyInfo)
      .def("_PcGetJobRoster", &U::_PcGetJobRoster)
      .def("_PcGetTJobRoster", &U::_PcGetTJobRoster)
      .def("_PcNotifyLcFailure",
           [](const U& u, py::object c, py::object e, py::object t) { u._PcNotifyLcFailure(c, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_") = py::none())
      .def_property_readonly("_VitalBrokerUser__p", &U::_PcGetVitalBroker)
      .def_property_readonly("_VitalBrokerUser__m", &U::_PcGetVitalBrokerMode);
}
