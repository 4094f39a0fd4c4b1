/*
 * Exposes the supervisor deputy to Python and fills the class attributes its switch reads. The
 * step map is built from the C++ table, and the registration starts as none. Creating an object
 * takes two stages: a factory allocates it with the owner pass alone, then `Construct` does the
 * set-up with both arguments.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/wardoverseer.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardoverseer, m) {
  using D = _SSDeputySupervisor;
  using PyD = PyVitalWardDelegateT<D>;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // The base class must be registered before `py::class_` names it below; otherwise pybind11
  // raises while this module loads.
  pyx::ImportRuntime({"fwssys.fwcore.vitalwarddelegate", "fwssys.fwcore.ipc.wardchannel",
                      "fwssys.fwcore.logging.wardjournal"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  py::class_<D, _VitalWardDelegate, PyD, std::shared_ptr<D>> cls(m, "_SSDeputySupervisor");
  cls.attr("_ESingleScopeTransID") = pyx::MakeListedEnum<D::_ESingleScopeTransID_Members>(sk.attr("_FwIntEnum"), "_ESingleScopeTransID", modName,
                                                         {}, true, "_SSDeputySupervisor._ESingleScopeTransID");
  // The step map and the registration: class attributes, read by the switch at each use.
  py::dict map;
  for (int32_t key : D::kStepKeys) {
    py::list l;
    // `StepDeputies` answers null for an unknown key, so each entry of `kStepKeys` needs a row
    // there for this dereference.
    for (_ESubSysID id : *D::StepDeputies(key)) l.append(pyx::EnumObject(id));
    map[py::int_(key)] = py::tuple(l);
  }
  cls.attr("_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS") = map;
  cls.attr("_SSDeputySupervisor__sgltn") = py::none();
  cls.attr("_KEY_BASE") = D::_KEY_BASE;

  cls.def(py::init([](O p, O) { return new D(_OwnerPass::FromPy(p)); },
                   [](O p, O) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"), py::arg("ssysCfgSupv_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O p, O c) { self.cast<D&>().Construct(self, p, c); }, py::arg("ppass_"),
      py::arg("ssysCfgSupv_"));
  // The qualified `D::` calls bypass virtual dispatch: a Python override that calls its base would
  // otherwise land in itself again.
  cls.def_property_readonly("numSubsystems", &D::numSubsystems)
      .def("SwitchLcScope",
           [](D& d, O t, O s, O f, O z) { return d.SwitchLcScope(t, s, pyx::Truth(f), pyx::Truth(z)); },
           py::arg("tgtScope_"), py::arg("srcScope_"), py::arg("bForceReinject_") = false,
           py::arg("bFinalize_") = false)
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); })
      .def("_ToString", [](D& d) { return d.D::_ToString(); });
  pyx::DefReadOnly(cls, "__ad", &D::_table, "__s", &D::_config);
}
