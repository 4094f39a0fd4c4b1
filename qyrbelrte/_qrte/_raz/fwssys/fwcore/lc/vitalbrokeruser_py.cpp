#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalbrokeruser, m) {
  using namespace qyr;
  using U = _VitalBrokerUser;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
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
      // This class's own clean-up, as subclasses reach it through their base chain.
      .def("_CleanUp", [](U& self) { self._VitalBrokerUser::_CleanUp(); })
      .def("_PcIsVitalBrokerModeNormal", &U::_PcIsVitalBrokerModeNormal)
      .def("_PcHasLcCompAnyFailureState",
           [](U& self, py::object c, py::object t) { return self._PcHasLcCompAnyFailureState(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PcGetCurProxyInfo", &U::_PcGetCurProxyInfo)
      .def("_PcGetJobRoster", &U::_PcGetJobRoster)
      .def("_PcGetTJobRoster", &U::_PcGetTJobRoster)
      .def("_PcNotifyLcFailure",
           [](U& self, py::object c, py::object e, py::object t) { self._PcNotifyLcFailure(c, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_") = py::none())
      .def("_PcGetVitalBroker", &U::_PcGetVitalBroker)
      .def("_PcIsLcOperable", &U::_PcIsLcOperable)
      .def("_PcIsLcCoreOperable", &U::_PcIsLcCoreOperable)
      .def("_PcIsMainXTaskStarted", &U::_PcIsMainXTaskStarted)
      .def("_PcIsMainXTaskStopped", &U::_PcIsMainXTaskStopped)
      .def("_PcIsMainXTaskFailed", &U::_PcIsMainXTaskFailed)
      .def("_PcIsJobRosterFailed", &U::_PcIsJobRosterFailed)
      .def("_PcSetLcOperationalState",
           [](U& self, py::object c, py::object f, py::object t) { return self._PcSetLcOperationalState(c, f, t); },
           py::arg("lcCID_"), py::arg("bStartStopFlag_"), py::arg("atask_"))
      // The client's own check (a task class's override is reached from it through super()).
      .def("_PcSelfCheck", PYX_OWN(U, _PcSelfCheck))
      .def("_PcGetLcCompFrcView", [](U& s, O c, O t) { return s._PcGetLcCompFrcView(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      // Virtual: a C++ client's own answer; a Python override's super() reaches the base's.
      .def("_PcClientName", [](U& s) { return s._PcClientName(); })
      .def("_PcIsMonitoringLcModeChange", [](U& s) { return s._PcIsMonitoringLcModeChange(); })
      .def("_HMPKME", [](U& s, O nm) { return s._HMPKME(nm); }, py::arg("nm_"))
      .def("_HMPKMU", &U::_HMPKMU)
      .def_static("_HMPKUSTZ", [](py::object s, py::object n, py::object b) { return U::_HMPKUSTZ(s, n, pyx::Truth(b)); },
                  py::arg("self_"), py::arg("newState_"), py::arg("bSetOnly_") = false)
      .def_static("_HMPKUSLF", [](py::object s) { return U::_HMPKUSLF(s); }, py::arg("self_"))
      .def_static("_HMPKBA", [](py::object s, py::object x, py::object b) { return U::_HMPKBA(s, x, pyx::Truth(b)); },
                  py::arg("self_"), py::arg("xcp_"), py::arg("bCaughtByApiXtor_") = true);
}
