#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/wardoverseer.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardoverseer, m) {
  using D = _SSDeputySupervisor;
  using PyD = PyVitalWardDelegateT<D>;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.vitalwarddelegate", "fwssys.fwcore.ipc.wardchannel",
                      "fwssys.fwcore.logging.wardjournal"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  py::class_<D, _VitalWardDelegate, PyD, std::shared_ptr<D>> cls(m, "_SSDeputySupervisor");
  cls.attr("_ESingleScopeTransID") = pyx::MakeListedEnum<D::_ESingleScopeTransID_Members>(sk.attr("_FwIntEnum"), "_ESingleScopeTransID", modName,
                                                         {}, true, "_SSDeputySupervisor._ESingleScopeTransID");
  py::object ids = sk.attr("_ESubSysID");
  const auto step = [&ids](std::initializer_list<const char*> names_) {
    py::list l;
    for (const char* n : names_) l.append(ids.attr(n));
    return py::tuple(l);
  };
  py::dict map;
  map[py::int_(11001)] = step({"eLogging", "eIPC", "eSupervisor"});
  map[py::int_(11002)] = step({"eIPC", "eSupervisor"});
  map[py::int_(11003)] = step({"eIPC", "eSupervisor"});
  map[py::int_(11000)] = step({"eLogging", "eIPC", "eSupervisor"});
  map[py::int_(-11001)] = step({"eLogging", "eSupervisor"});
  map[py::int_(-11002)] = step({"eIPC", "eSupervisor"});
  map[py::int_(-11003)] = step({"eIPC", "eSupervisor"});
  cls.attr("_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS") = map;
  cls.attr("_SSDeputySupervisor__sgltn") = py::none();
  cls.attr("_KEY_BASE") = D::_KEY_BASE;

  cls.def(py::init([](O p, O) { return new D(_OwnerPass::FromPy(p)); },
                   [](O p, O) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"), py::arg("ssysCfgSupv_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O p, O c) { self.cast<D&>().Construct(self, p, c); }, py::arg("ppass_"),
      py::arg("ssysCfgSupv_"));
  cls.def_property_readonly("numSubsystems", &D::numSubsystems)
      .def("SwitchLcScope",
           [](D& d, O t, O s, O f, O z) { return d.SwitchLcScope(t, s, pyx::Truth(f), pyx::Truth(z)); },
           py::arg("tgtScope_"), py::arg("srcScope_"), py::arg("bForceReinject_") = false,
           py::arg("bFinalize_") = false)
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); })
      .def("_ToString", [](D& d) { return d.D::_ToString(); });
  pyx::DefReadOnly(cls, "__ad", &D::_table, "__s", &D::_config);
}
