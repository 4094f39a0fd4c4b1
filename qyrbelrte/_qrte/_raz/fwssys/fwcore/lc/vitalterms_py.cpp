#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"

PYBIND11_MODULE(vitalterms, m) {
  using namespace qyr;
  using C = _ELcCompID;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::object fwIntEnum = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
  // Declaration order: the five heads, then the further members group by group.
  const std::pair<const char*, C> members[] = {
      {"eVitalChief", C::eVitalChief}, {"eTMgr", C::eTMgr},         {"eFwSrv", C::eFwSrv},
      {"eXTask", C::eXTask},           {"eMiscComp", C::eMiscComp},   {"eLcDMgr", C::eLcDMgr},
      {"eLcPxy", C::eLcPxy},           {"eCoreHead", C::eCoreHead},   {"eFwDspr", C::eFwDspr},
      {"eProcMgr", C::eProcMgr},       {"eFwLogRD", C::eFwLogRD},     {"eTmrMgr", C::eTmrMgr},
      {"eUThrd", C::eUThrd},           {"eMainXTask", C::eMainXTask}, {"eFwRbl", C::eFwRbl},
      {"eUserRbl", C::eUserRbl},       {"eUTRbl", C::eUTRbl},         {"eFwThrd", C::eFwThrd},
  };
  pyx::EnumMembers em;
  for (const auto& [name, v] : members) em.emplace_back(name, py::int_(static_cast<int32_t>(v)));
  py::object cls = pyx::MakeEnum(fwIntEnum, "_ELcCompID", m.attr("__name__").cast<std::string>(), em, true);
  pyx::RegisterEnum<_ELcCompID>(cls);
  auto compOf = [](py::handle self) { return static_cast<_ELcCompID>(pyx::EnumValueClamped(self)); };
  pyx::DefProperty(cls, "isMainXtask", [compOf](py::handle self) { return lccomp::IsMainXtask(compOf(self)); });
  pyx::DefProperty(cls, "isXtask", [compOf](py::handle self) { return lccomp::IsXtask(compOf(self)); });
  pyx::DefProperty(cls, "isUThread", [compOf](py::handle self) { return lccomp::IsUThread(compOf(self)); });
  m.attr("_ELcCompID") = cls;

  using M = _ELcOperationModeID;
  m.attr("_ELcOperationModeID") = pyx::MakeEnumWith<M>(
      fwIntEnum, "_ELcOperationModeID", m.attr("__name__").cast<std::string>(),
      {{"eLcCeaseMode", M::eLcCeaseMode}, {"eIdle", M::eIdle}, {"eLcNormal", M::eLcNormal},
       {"eLcPreShutdown", M::eLcPreShutdown}, {"eLcShutdown", M::eLcShutdown}});

  using B = _IVitalBroker;
  using PyB = PyIVitalBrokerT<>;
  py::class_<B, _ProtAbsSlotsObject, PyB, std::shared_ptr<B>> broker(m, "_IVitalBroker");
  broker
      .def(py::init([](py::object p) { return new B(_OwnerPass::FromPy(p)); },
                    [](py::object p) { return new PyB(_OwnerPass::FromPy(p)); }),
           py::arg("ppass_"))
      .def("_PxyIsVitalBrokerModeShutdown", &B::_PxyIsVitalBrokerModeShutdown)
      .def("_PxyGetVitalBrokerOperationMode", &B::_PxyGetVitalBrokerOperationMode)
      .def("_PxyHasLcAnyFailureState", &B::_PxyHasLcAnyFailureState)
      .def("_PxyIsVitalBrokerModeNormal", &B::_PxyIsVitalBrokerModeNormal)
      .def("_PxyGetCurProxyInfo", &B::_PxyGetCurProxyInfo)
      .def("_PxyGetJobRoster", &B::_PxyGetJobRoster)
      .def("_PxyIsLcOperable", &B::_PxyIsLcOperable)
      .def("_PxyIsLcCoreOperable", &B::_PxyIsLcCoreOperable)
      .def("_PxyIsMainXTaskStarted", &B::_PxyIsMainXTaskStarted)
      .def("_PxyIsMainXTaskStopped", &B::_PxyIsMainXTaskStopped)
      .def("_PxyIsMainXTaskFailed", &B::_PxyIsMainXTaskFailed)
      .def("_PxyIsJobRosterFailed", &B::_PxyIsJobRosterFailed)
      .def("_PxyGetTJobRoster", &B::_PxyGetTJobRoster)
      .def("_PxyHasLcCompAnyFailureState", &B::_PxyHasLcCompAnyFailureState, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PxyGetLcCompFrcView", &B::_PxyGetLcCompFrcView, py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("_PxySetLcOperationalState", &B::_PxySetLcOperationalState, py::arg("lcCID_"), py::arg("bStartStopFlag_"),
           py::arg("atask_"))
      .def("_PxyNotifyLcFailure", &B::_PxyNotifyLcFailure, py::arg("failedCompID_"), py::arg("frcError_"),
           py::arg("atask_") = py::none());
  // The proxy of the process; the proxy sets it, the interface never does.
  broker.attr("_sgltn") = py::none();
}
