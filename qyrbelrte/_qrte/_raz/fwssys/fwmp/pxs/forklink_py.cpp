#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(forklink, m) {
  using namespace qyr;
  using L = _ForkLink;
  using O = py::object;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser",
                          "qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface"})
    py::module_::import(mod);

  py::class_<L, _VitalBrokerUser, _IXProcConn, std::shared_ptr<L>> cls(m, "_ForkLink");
  cls.def(py::init([] { return std::make_shared<L>(); }));
  pyx::DefInit(
      cls, [](O self, O xpa_, O, O aliasn_, O pname_, O) {
        self.cast<L&>().SetNames(pname_, aliasn_);
        self.cast<L&>().ConstructLink(self, xpa_);
      }, py::arg("xpa_"), py::arg("target_") = py::none(),
      py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(), py::arg("maxSDSize_") = py::none());
  cls.def_property_readonly("isValid", &L::isValid)
      .def_property_readonly("_xprocessAgent", &L::_xprocessAgent)
      .def_property_readonly("_xprocessUID", &L::_xprocessUID)
      .def_property_readonly("_processName", &L::_processName)
      .def_property_readonly("_processAliasName", &L::_processAliasName)
      .def_property_readonly("_ForkLink__u", &L::StoredUID)
      .def("_ConfirmPUID", &L::_ConfirmPUID)
      .def("_GetPState", &L::_GetPState)
      .def("_DetachFromFW", [](O self) { return self.cast<L&>()._DetachFromFW(self); })
      .def("_CleanUp", PYX_OWN(L, _CleanUp))
      .def("_ToString", [](L&) { return py::none(); });
  pyx::DefStatic(cls, "_ClsDepInjection", [](O c, O k, O p) { return L::_ClsDepInjection(c, k, p); },
                 py::arg("dinjCmd_"), py::arg("ak_"), py::arg("pmi_"));
  pyx::DefStatic(cls, "_IsAvailable", [] { return L::_IsAvailable(); });
  cls.def_property_readonly_static("_ForkLink__pmi", [](O) { return L::ManagerSlot(); });
}
