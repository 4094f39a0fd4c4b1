#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;

// Binds the state interface's members on `cls` (the interface, or a class that re-binds
// the members it overrides); each reaches the virtual member, so overrides answer.
template <class Cls>
void BindVitalityQueries(Cls& cls) {
  using V = _IVitality;
  for (const auto& [name, query] : V::kQueries)
    cls.def_property_readonly(name, [q = query](V& self) { return (self.*q)(); });
  cls.def_property_readonly("vitalCausePane", &V::vitalCausePane)
      .def("HasLcCompFRC", &V::HasLcCompFRC, py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("GetLcCompFrcView", &V::GetLcCompFrcView, py::arg("lcCID_"), py::arg("atask_") = py::none());
}
// The constructor of an interface: the owner pass alone, for the class and its trampoline.
template <class T, class Alias>
auto OwnerPassInit() {
  return py::init([](py::object p) { return new T(_OwnerPass::FromPy(p)); },
                  [](py::object p) { return new Alias(_OwnerPass::FromPy(p)); });
}
}  // namespace

PYBIND11_MODULE(vitalterms, m) {
  using C = _ELcCompID;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwtdb.corewordingvault"});
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::object fwIntEnum = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");

  // ---- lifecycle scopes and the configuration ------------------------------------------
  using S = _ELcScope;
  py::object scope = pyx::MakeListedEnum<_ELcScope_Members>(
      fwIntEnum, "_ELcScope", modName,
      {{"isIdle", lcscope::IsIdle},
       {"isPreIPC", lcscope::IsPreIPC},
       {"isIPC", lcscope::IsIPC},
       {"isSemiIPC", lcscope::IsSemiIPC},
       {"isFullIPC", lcscope::IsFullIPC}});
  pyx::DefProperty(scope, "lcTransitionalOrder", [](py::handle self) {
    return lcscope::TransitionalOrder(static_cast<S>(pyx::EnumValueClamped(self)));
  });
  m.attr("_ELcScope") = scope;

  m.attr("_ELcOperationModeID") = pyx::MakeListedEnum<_ELcOperationModeID_Members>(
      fwIntEnum, "_ELcOperationModeID", modName);

  // A plain class of static operations; its private target scope is set at the first ask.
  py::object config = pyx::MakeClass("_LcConfig", py::make_tuple(py::module_::import("builtins").attr("object")), modName);
  config.attr("_LcConfig__eTargetScope") = py::none();
  pyx::DefStatic(config, "GetTargetScope", [config]() {
    py::object cur = config.attr("_LcConfig__eTargetScope");
    if (cur.is_none()) {
      cur = py::cast(_LcConfig::GetTargetScope());
      config.attr("_LcConfig__eTargetScope") = cur;
    }
    return cur;
  });
  pyx::DefStatic(config, "ToString", [config]() {
    py::object scope = config.attr("GetTargetScope")();
    return _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLcConfig_ToString, {scope.attr("compactName")});
  });
  m.attr("_LcConfig") = config;

  // ---- component ids -------------------------------------------------------------------
  pyx::EnumMembers em;
  for (C c : lccomp::kAll) em.emplace_back(lccomp::Name(c), py::int_(pyx::Value(c)));
  py::object cls = pyx::MakeEnum(fwIntEnum, "_ELcCompID", modName, em, true);
  pyx::RegisterEnum<_ELcCompID>(cls);
  auto compOf = [](py::handle self) { return static_cast<C>(pyx::EnumValueClamped(self)); };
  pyx::DefProperty(cls, "compactName", [compOf](py::handle self) { return lccomp::CompactName(compOf(self)); });
  pyx::DefProperty(cls, "lcCompGroupID", [compOf](py::handle self) { return lccomp::GroupID(compOf(self)); });
  const std::pair<const char*, bool (*)(C)> preds[] = {
      {"isXtask", lccomp::IsXtask},         {"isMainXtask", lccomp::IsMainXtask},
      {"isUThread", lccomp::IsUThread},     {"isCoreHead", lccomp::IsCoreHead},
      {"isTaskManager", lccomp::IsTaskManager}};
  for (const auto& [name, pred] : preds)
    pyx::DefProperty(cls, name, [compOf, p = pred](py::handle self) { return p(compOf(self)); });
  m.attr("_ELcCompID") = cls;

  // ---- the state and guard interfaces --------------------------------------------------
  using V = _IVitality;
  using PyV = PyIVitalityT<>;
  py::class_<V, _ProtAbsSlotsObject, PyV, std::shared_ptr<V>> vitality(m, "_IVitality");
  vitality.def(OwnerPassInit<V, PyV>(), py::arg("ppass_"));
  BindVitalityQueries(vitality);

  using G = _IVitalSentry;
  using PyG = PyIVitalSentryT<>;
  py::class_<G, V, PyG, std::shared_ptr<G>> sentry(m, "_IVitalSentry");
  sentry.def(OwnerPassInit<G, PyG>(), py::arg("ppass_"));
  // The constructor makes the object the guard of the process once its base part is built.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      sentry, [](py::object self, py::object) { _IVitalSentry::_SetSgltn(self); }, py::arg("ppass_"));
  sentry
      .def("_GGetVitality", &G::_GGetVitality, py::arg("bBypassApiLock_") = false)
      .def("_GSetLcOperationalState", &G::_GSetLcOperationalState, py::arg("lcCID_"), py::arg("bStartStopFlag_"),
           py::arg("atask_") = py::none())
      .def("_GSetLcFailure", &G::_GSetLcFailure, py::arg("failedCompID_"), py::arg("frcError_"),
           py::arg("atask_") = py::none(), py::arg("bSkipReply_") = false, py::arg("bInternalCall_") = false);
  sentry.attr("_sgltn") = py::none();

  // ---- the proxy interface -------------------------------------------------------------
  using B = _IVitalBroker;
  using PyB = PyIVitalBrokerT<>;
  py::class_<B, _ProtAbsSlotsObject, PyB, std::shared_ptr<B>> broker(m, "_IVitalBroker");
  broker
      .def(OwnerPassInit<B, PyB>(), py::arg("ppass_"))
      .def("_PxyIsVitalBrokerModeNormal", &B::_PxyIsVitalBrokerModeNormal)
      .def("_PxyIsVitalBrokerModeShutdown", &B::_PxyIsVitalBrokerModeShutdown)
      .def("_PxyIsLcMonShutdownEnabled", &B::_PxyIsLcMonShutdownEnabled)
      .def("_PxyGetVitalBrokerOperationMode", &B::_PxyGetVitalBrokerOperationMode)
      .def("_PxyIsVitalBrokerInfoAvailable", &B::_PxyIsVitalBrokerInfoAvailable)
      .def("_PxyIsLcOperable", &B::_PxyIsLcOperable)
      .def("_PxyIsLcCoreOperable", &B::_PxyIsLcCoreOperable)
      .def("_PxyIsMainXTaskStarted", &B::_PxyIsMainXTaskStarted)
      .def("_PxyIsMainXTaskStopped", &B::_PxyIsMainXTaskStopped)
      .def("_PxyIsMainXTaskFailed", &B::_PxyIsMainXTaskFailed)
      .def("_PxyIsJobRosterAvailable", &B::_PxyIsJobRosterAvailable)
      .def("_PxyIsJobRosterFailed", &B::_PxyIsJobRosterFailed)
      .def("_PxyHasLcAnyFailureState", &B::_PxyHasLcAnyFailureState)
      .def("_PxyHasLcCompAnyFailureState", &B::_PxyHasLcCompAnyFailureState, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PxyGetCurProxyInfo", &B::_PxyGetCurProxyInfo)
      .def("_PxyGetJobRoster", &B::_PxyGetJobRoster)
      .def("_PxyGetTJobRoster", &B::_PxyGetTJobRoster)
      .def("_PxyGetVitalCausePane", &B::_PxyGetVitalCausePane)
      .def("_PxyGetLcCompFrcView", &B::_PxyGetLcCompFrcView, py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("_PxySetLcOperationalState", &B::_PxySetLcOperationalState, py::arg("lcCID_"), py::arg("bStartStopFlag_"),
           py::arg("atask_"))
      .def("_PxyNotifyLcFailure", &B::_PxyNotifyLcFailure, py::arg("failedCompID_"), py::arg("frcError_"),
           py::arg("atask_") = py::none());
  broker.attr("_sgltn") = py::none();
}
