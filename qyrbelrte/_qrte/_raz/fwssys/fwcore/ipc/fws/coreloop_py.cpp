/*
 * Exposes the main service's C++ class to Python under the names that the runnable machinery and
 * Python subclasses call. An object comes into being empty, and its construction proper then runs
 * through ConstructLoop, which takes the Python object itself together with the monitor. The other
 * entries mostly forward to one C++ member, with small lambdas where arguments are dropped,
 * defaulted or turned into flags.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coreloop, m) {
  using C = _CoreLoop;
  // pybind11 must know the base class `_CoreLoopRoot` before `class_` below names it, so the
  // runtime modules are imported first; with an unregistered base, importing this module would
  // fail.
  pyx::ImportRuntime({"fwssys.fwcore.ipc.fws.corelooproot", "fwssys.fwcore.lc.lcmn.vitalwatchcore",
                      "fwssys.fwcore.lc.vitalterms", "fwssys.fwerrh.faultcatcher",
                      "fwssys.fwcore.logging.journalface"});

  py::class_<C, _CoreLoopRoot, PyAbsRunnableT<C>, std::shared_ptr<C>> cls(m, "_CoreLoop");
  // The first factory serves the class itself. The second serves Python subclasses and makes the
  // trampoline, without which C++ virtual calls would not reach their overrides.
  cls.def(py::init([] { return new C(); }, [] { return new PyAbsRunnableT<C>(); }));
  pyx::DefInit(cls, [](O self, O lcMon_) { self.cast<C&>().ConstructLoop(self, lcMon_); }, py::arg("lcMon_"));
  // The answers of the run-progress callback.
  cls.attr("_RUN_PROGRESS_NOTIF_RESULT__OK") = py::bool_(true);
  cls.attr("_RUN_PROGRESS_NOTIF_RESULT__NOK") = py::bool_(false);
  // None is as falsy as the NOK answer, so a caller has to test for None before testing truth, or
  // an abort would be taken for a plain NOK.
  cls.attr("_RUN_PROGRESS_NOTIF_RESULT__ABORT") = py::none();

  pyx::DefReadOnly(cls, "_lcMonitorImpl", &C::_lcMonitorImpl, "__mi", &C::_lcMonitorImpl, "__s", &C::Summary, "__p",
                   PYX_OWN(C, _GetStoredFFEsList));
  cls.def("_GetStoredFFEsList", PYX_OWN(C, _GetStoredFFEsList))
      .def("_UpdateSFFEsPS", PYX_OWN(C, _UpdateSFFEsPS))
      .def("_OnProcShutdownAction",
           [](C& c, O a, O f, O e, O t) { return c._OnProcShutdownAction(a, f, e, t); }, py::arg("sdAction_"),
           py::arg("failedCompID_") = py::none(), py::arg("frcError_") = py::none(), py::arg("atask_") = py::none())
      .def("_RunExecutable", &C::_RunExecutable)
      .def("_ProcessInternalMsg", [](C& c, O, O cb) { return c.ProcessMsg(false, cb); }, py::arg("msg_"),
           py::arg("callback_") = py::none())
      .def("_ProcessExternalMsg", [](C& c, O, O cb) { return c.ProcessMsg(true, cb); }, py::arg("msg_"),
           py::arg("callback_") = py::none())
      .def("_OnRunProgressNotification", [](C& c, O id) { return c._OnRunProgressNotification(id); },
           py::arg("eRunProgressID_"))
      .def("_ProcFwcErrorHandlerCallback",
           [](C& c, O id, O fe, O lst) { return c._ProcFwcErrorHandlerCallback(id, fe, lst); }, py::arg("cbID_"),
           py::arg("curFE_") = py::none(), py::arg("lstFFE_") = py::none())
      .def("_PrepareCeasing", &C::_PrepareCeasing)
      .def("_RunCeaseIteration", [](C&) {})
      .def("_CoreLoop__NotifyLcFailure", [](C& c, O f, O e, O t) { c.NotifyLcFailure(f, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_"))
      .def("_CoreLoop__CheckProcessingFeasiblity",
           [](C& c, O id, O fe) { return c.CheckProcessingFeasibility(id, fe); }, py::arg("cbID_") = py::none(),
           py::arg("curFE_") = py::none())
      .def("_CoreLoop__ProcFFErrors",
           [](C& c, O lst, O cb, O ign) { return c.ProcFFErrors(lst, pyx::Truth(cb), pyx::Truth(ign)); },
           py::arg("lstFFErrors_") = py::none(), py::arg("bOnErrHdlrCallback_") = false,
           py::arg("bIgnoreFeasibility_") = false)
      .def("_CleanUp", PYX_OWN(C, _CleanUp));
}
