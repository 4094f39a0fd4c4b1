#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalwatchcore, m) {
  using namespace qyr;
  using M = _LcMonitorImpl;
  using PyM = PyLcMonitorImplT<M>;
  using F = M::_ELcMonStateFlag;
  using O = py::object;
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokerterms");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalwatchboard");
  const std::string modName = m.attr("__name__").cast<std::string>();

  py::class_<M, _RunVitalityDriver, PyM, std::shared_ptr<M>> cls(m, "_LcMonitorImpl");
  cls.attr("_ELcMonStateFlag") = pyx::MakeEnumWith<F>(sk.attr("_FwIntFlag"), "_ELcMonStateFlag", modName,
                                                       {{"ebfIdle", F::ebfIdle},
                                                        {"ebfCoordSDByMR", F::ebfCoordSDByMR},
                                                        {"ebfCoordSDMode", F::ebfCoordSDMode},
                                                        {"ebfCoordSDRunning", F::ebfCoordSDRunning},
                                                        {"ebfCeasingGate", F::ebfCeasingGate},
                                                        {"ebfPreShutdownGate", F::ebfPreShutdownGate},
                                                        {"ebfShutdownGate", F::ebfShutdownGate}},
                                                       {}, true, "_LcMonitorImpl._ELcMonStateFlag");
  cls.def(py::init([](O p, O rst_, O) { return new M(_OwnerPass::FromPy(p), rst_); },
                   [](O p, O rst_, O) { return new PyM(_OwnerPass::FromPy(p), rst_); }),
          py::arg("ppass_"), py::arg("rst_"), py::arg("xhist_"));
  // The monitor links itself to the record classes once it has its Python object.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O, O, O) { self.cast<M&>().Link(self); }, py::arg("ppass_"), py::arg("rst_"),
      py::arg("xhist_"));
  cls
      .def_static("_GetPerSingleStepWaitTimespanMS", &M::_GetPerSingleStepWaitTimespanMS)
      .def_static("_GetPerOpenGateWaitTimespanMS", &M::_GetPerOpenGateWaitTimespanMS)
      .def_static("_GetPerShutdownRequestWaitTimespanMS", &M::_GetPerShutdownRequestWaitTimespanMS)
      .def_static("_GetPerShutdownPhaseWaitTimespanMS", &M::_GetPerShutdownPhaseWaitTimespanMS)
      .def_static("_GetPerShutdownPhaseFwcWaitTimespanMS", &M::_GetPerShutdownPhaseFwcWaitTimespanMS)
      .def_property_readonly("isValid", &M::isValid)
      // The monitor's own answers (a subclass's override reaches them through super()).
      .def_property_readonly("_isDummyMonitor", PYX_OWN(M, _isDummyMonitor))
      .def_property_readonly("_isCsdsEnabled", PYX_OWN(M, _isCsdsEnabled))
      .def_property_readonly("_isCsdsRunning", PYX_OWN(M, _isCsdsRunning))
      .def_property_readonly("_isCsdsManagedByMR", PYX_OWN(M, _isCsdsManagedByMR))
      .def_property_readonly("_isCsdsByMR", PYX_OWN(M, _isCsdsByMR))
      .def_property_readonly("_isCsdsPreShutdownGateOpened",
                             PYX_OWN(M, _isCsdsPreShutdownGateOpened))
      .def_property_readonly("_isCsdsShutdownGateOpened", PYX_OWN(M, _isCsdsShutdownGateOpened))
      .def_property_readonly("_hpDivAC", PYX_OWN(M, _hpDivAC))
      .def_property_readonly("_mainTLB", PYX_OWN(M, _mainTLB))
      .def_property_readonly("_LcMonitorImpl__sm", [](const M& s) { return static_cast<F>(s._stateMask()); })
      .def("_GetAliveCounter", PYX_OWN(M, _GetAliveCounter))
      .def("_GetCeaseTLBLists", [](M& s, O c, O r) { return s.M::_GetCeaseTLBLists(c, pyx::Truth(r)); },
           py::arg("cstate_"), py::arg("bRSorted_"))
      .def("_OpenCoordinatedGate", [](M& s, O f) { s.M::_OpenCoordinatedGate(f); }, py::arg("bfLcMonState_"))
      .def("_StopCoordinatedShutdown", [](M& s, O b) { s.M::_StopCoordinatedShutdown(pyx::Truth(b)); },
           py::arg("bDueToUnexpectedError_") = false)
      .def("_EnableCoordinatedShutdown",
           [](M& s, O b) {
             s.M::_EnableCoordinatedShutdown(b.is_none() ? std::nullopt : std::optional<bool>(pyx::Truth(b)));
           },
           py::arg("bManagedByMR_") = py::none())
      .def("_HMDivCD", [](M& s, O p) { s.M::_HMDivCD(p); }, py::arg("sdPhase_"))
      .def("_CreateTLB", &M::_CreateTLB, py::arg("tskInst_"), py::arg("tskBadg_"), py::arg("xcard_"),
           py::arg("bRUzar_"))
      .def("_CreateCeaseTLB", &M::_CreateCeaseTLB, py::arg("tskID_"), py::arg("md_"), py::arg("bEnding_"))
      .def_property_readonly("_LcMonitorImpl__tt", &M::_table)
      .def_property_readonly("_LcMonitorImpl__mt", PYX_OWN(M, _mainTLB));
}
