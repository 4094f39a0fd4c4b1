#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalwarddelegate, m) {
  using D = _VitalWardDelegate;
  using PyD = PyVitalWardDelegateT<D>;
  using St = D::_EVitalWardDelegateState;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.lc.vitalterms",
                      "fwssys.fwcore.config.corewardsettings"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  py::class_<D, _ProtAbsSlotsObject, PyD, std::shared_ptr<D>> cls(m, "_VitalWardDelegate");
  cls.attr("_EVitalWardDelegateState") = pyx::MakeListedEnum<D::_EVitalWardDelegateState_Members>(
      sk.attr("_FwIntEnum"), "_EVitalWardDelegateState", modName,
      {{"isIdle", pyx::Is<St::eIdle>}, {"isSSysDFailed", pyx::Is<St::eSSysDFailed>}},
      true, "_VitalWardDelegate._EVitalWardDelegateState");
  cls.def(py::init([](O p, O, O) { return new D(_OwnerPass::FromPy(p)); },
                   [](O p, O, O) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"), py::arg("eSSysID_"), py::arg("highestScope_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O p, O id, O hs) { self.cast<D&>().Construct(p, id, hs); }, py::arg("ppass_"),
      py::arg("eSSysID_"), py::arg("highestScope_"));
  cls.def_property_readonly("deputyID", &D::deputyID)
      .def_property_readonly("highestScope", &D::highestScope)
      .def_property_readonly("_deputyState", &D::_deputyState)
      .def_property_readonly("isDeputyIdle", &D::isDeputyIdle)
      .def_property_readonly("isDeputyFailed", &D::isDeputyFailed)
      .def("ProcLcScopeUpdateRequest",
           [](D& d, O t, O s, O c, O f, O z) { return d.ProcLcScopeUpdateRequest(t, s, c, pyx::Truth(f), pyx::Truth(z)); },
           py::arg("tgtScope_"), py::arg("srcScope_"), py::arg("subsysCfg_"), py::arg("bForceReinject_") = false,
           py::arg("bFinalize_") = false)
      .def("_ProcDeputyCmd", [](D& d, O t, O c, O s) { return d.D::_ProcDeputyCmd(t, c, s); }, py::arg("tgtScope_"),
           py::arg("dinjCmd_"), py::arg("subsysCfg_"))
      .def("_SetInjected", &D::_SetInjected)
      .def("_SetReInjected", &D::_SetReInjected)
      .def("_SetDeInjected", &D::_SetDeInjected)
      .def("_SetFailed", &D::_SetFailed)
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); })
      .def("_ToString", [](D& d) { return d.D::_ToString(); });
  pyx::DefReadOnly(cls, "__sid", &D::deputyID, "__st", &D::_deputyState, "__hs", &D::highestScope);
}
