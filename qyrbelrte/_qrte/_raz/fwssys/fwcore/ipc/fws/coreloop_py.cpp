#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coreloop, m) {
  using namespace qyr;
  using C = _CoreLoop;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basestepper");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.lcmn.vitalwatchcore");

  py::class_<C, _AbsRunnable, PyAbsRunnableT<C>, std::shared_ptr<C>> cls(m, "_CoreLoop");
  cls.def(py::init([] { return new C(); }, [] { return new PyAbsRunnableT<C>(); }));
  pyx::DefInit(cls, [](O self, O lcMon_) { self.cast<C&>().ConstructLoop(self, lcMon_); }, py::arg("lcMon_"));
  cls.def_property_readonly("_lcMonitorImpl", &C::_lcMonitorImpl)
      .def_property_readonly("_isAwaitingCustomSetup", &C::_isAwaitingCustomSetup)
      .def_property_readonly("_isCustomSetupDone", &C::_isCustomSetupDone)
      .def_property_readonly("_isCustomSetupFailed", &C::_isCustomSetupFailed)
      .def("_StartFWCs", &C::_StartFWCs)
      .def("_RunExecutable", &C::_RunExecutable)
      .def("_OnRunProgressNotification", [](C& c, O id) { return c._OnRunProgressNotification(id); },
           py::arg("eRunProgressID_"))
      .def("_OnProcShutdownAction", [](C& c, O a, O f, O, O) { return c._OnProcShutdownAction(a, f); },
           py::arg("sdAction_"), py::arg("failedCompID_") = py::none(), py::arg("frcError_") = py::none(),
           py::arg("atask_") = py::none())
      .def("_PrepareCeasing", &C::_PrepareCeasing)
      .def("_RunCeaseIteration", [](C&) {})
      .def("_ProcFwcErrorHandlerCallback",
           [](C& c, O id, O fe, O lst) { return c._ProcFwcErrorHandlerCallback(id, fe, lst); },
           py::arg("cbID_") = py::none(), py::arg("curFE_") = py::none(), py::arg("lstFFE_") = py::none())
      .def("_CleanUp", PYX_OWN(C, _CleanUp));
}
