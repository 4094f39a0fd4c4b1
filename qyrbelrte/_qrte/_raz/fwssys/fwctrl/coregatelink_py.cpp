/*
 * Binds the connector base to Python. The guarded queries and requests pass on the Python object
 * itself instead of a C++ reference, because the C++ side looks for overrides on it, and
 * publication stores that very object at the access point. The sleep helper is a module attribute,
 * since a withdrawal with a time span looks it up there.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coregatelink, m) {
  using G = _CoreGateLink;
  // The base `_ICoreGateLink` has to be registered with pybind11 before the class below names it.
  pyx::ImportRuntime({"fwssys.assys.ifs.coregatelinkface", "fwssys.fwctrl.coregatelinkside",
                      "fwssys.fwcore.lc.runvitality"});
  const O none = py::none();
  // The sleep of a withdrawal with a time span, read at each use.
  m.attr("_JobKit") = pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobkit").attr("_JobKit");

  py::class_<G, _ICoreGateLink, std::shared_ptr<G>> cls(m, "_CoreGateLink");
  // An omitted `xtUID_` becomes 0 and so asks for the calling thread's task. Clean-up is called as
  // `g.G::`, without virtual dispatch, so an override that calls its base does not re-enter
  // itself.
  cls.def(py::init([](O p) { return std::make_shared<G>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"))
      .def("_FwCNSetFwApiLock", [](G& g, O lock) { g._FwCNSetFwApiLock(lock); }, py::arg("fwApiLck_"))
      .def("_FwCNPublishCoreGateLink",
           [](O self, O d, O span) { self.cast<G&>()._FwCNPublishCoreGateLink(self, pyx::Truth(d), span); },
           py::arg("bDisconnect_") = false, py::arg("disconnectSleepTimespanMS_") = none)
      .def("_FwCNIsFwApiAvailable", &G::_FwCNIsFwApiAvailable)
      .def("_FwCNIsLcErrorFree", [](O self) { return G::_FwCNIsLcErrorFree(self); })
      .def("_FwCNGetLcFailure", [](O self) { return G::_FwCNGetLcFailure(self); })
      .def("_FwCNIsXTaskRunning", [](O self, O id) { return G::_FwCNIsXTaskRunning(self, id); }, py::arg("xtUID_"))
      .def("FwCNGetXTask", [](O self, O id) { return G::FwCNGetXTask(self, id); }, py::arg("xtUID_") = 0)
      .def("FwCNGetCurXTask", [](O self) { return G::FwCNGetCurXTask(self); })
      .def("FwCNGetCurRcTask", [](O self) { return G::FwCNGetCurRcTask(self); })
      .def("FwCNStopQyrFW", [](O self) { return G::FwCNStopQyrFW(self); })
      .def("FwCNJoinQyrFW", [](O self) { return G::FwCNJoinQyrFW(self); })
      .def("FwCNJoinTasks", [](O self, O t, O to) { return G::FwCNJoinTasks(self, t, to); },
           py::arg("tasks_") = none, py::arg("timeout_") = none)
      .def("FwCNJoinProcesses", [](O self, O p, O to) { return G::FwCNJoinProcesses(self, p, to); },
           py::arg("procs_") = none, py::arg("timeout_") = none)
      .def("FwCNTerminateProcesses", [](O self, O p) { return G::FwCNTerminateProcesses(self, p); },
           py::arg("procs_") = none)
      .def("_CleanUpByOwnerRequest", [](G& g) { g.G::_CleanUpByOwnerRequest(); });
  pyx::DefReadOnly(cls, "__l", &G::_FwCNApiLock, "__bA", &G::_FwCNAvailableFlag);
}
