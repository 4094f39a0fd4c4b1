#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coregatelink, m) {
  using namespace qyr;
  using G = _CoreGateLink;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.coregatelinkface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality");

  py::class_<G, _ICoreGateLink, std::shared_ptr<G>> cls(m, "_CoreGateLink");
  cls.def(py::init([](O p) { return std::make_shared<G>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"))
      .def("_FwCNSetFwApiLock", [](G& g, O lock) { g._FwCNSetFwApiLock(lock); }, py::arg("lock_"))
      .def("_FwCNPublishCoreGateLink",
           [](O self, O d) { self.cast<G&>()._FwCNPublishCoreGateLink(self, pyx::Truth(d)); },
           py::arg("bDisconnect_") = false)
      .def("_FwCNIsFwApiAvailable", &G::_FwCNIsFwApiAvailable)
      .def("_FwCNIsLcErrorFree", [](O self) { return G::_FwCNIsLcErrorFree(self); })
      .def("_FwCNGetLcFailure", [](O self) { return G::_FwCNGetLcFailure(self); })
      .def("_FwCNIsXTaskRunning", [](O self, O id) { return G::_FwCNIsXTaskRunning(self, id); }, py::arg("xtUID_"))
      .def("FwCNGetXTask", [](O self, O id) { return G::FwCNGetXTask(self, id); }, py::arg("xtUID_") = 0)
      .def("FwCNGetCurXTask", [](O self) { return G::FwCNGetCurXTask(self); })
      .def("FwCNGetCurRcTask", [](O self) { return G::FwCNGetCurRcTask(self); })
      .def("FwCNStopQyrFW", [](O self) { return G::FwCNStopQyrFW(self); })
      .def("FwCNJoinQyrFW", [](O self) { return G::FwCNJoinQyrFW(self); })
      .def("FwCNJoinTasks", [](O self, O t, O tmo) { return G::FwCNJoinTasks(self, t, tmo); },
           py::arg("tasks_") = py::none(), py::arg("timeout_") = py::none())
      .def("FwCNJoinProcesses", [](O self, O p, O tmo) { return G::FwCNJoinProcesses(self, p, tmo); },
           py::arg("procs_") = py::none(), py::arg("timeout_") = py::none())
      .def("FwCNTerminateProcesses", [](O self, O p) { return G::FwCNTerminateProcesses(self, p); },
           py::arg("procs_") = py::none())
      .def("_CleanUpByOwnerRequest", [](G& g) { g.G::_CleanUpByOwnerRequest(); });
  pyx::DefReadOnly(cls, "__cal", &G::_FwCNApiLock);
}
