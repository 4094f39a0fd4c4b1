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
      .def("_CleanUpByOwnerRequest", [](G& g) { g.G::_CleanUpByOwnerRequest(); });
  pyx::DefReadOnly(cls, "__cal", &G::_FwCNApiLock);
}
