#include <pybind11/stl.h>
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;
using L = _AppJobLink;
using D = _UTConnData;

// The snapshot class, nested in the connection under its private name.
void BindData(py::module_& m, py::handle link) {
  py::class_<D, _AbsSlotsObject, std::shared_ptr<D>> cls(m, "__UTConnData", pyx::CollectorVisible<D>());
  cls.def(py::init([](O ma_) { return new D(ma_); }), py::arg("ma_"))
      .def_property_readonly("isMsgXTask", &D::isMsgXTask)
      .def_property_readonly("dtaskUID", &D::dtaskUID)
      .def_property_readonly("dtaskName", &D::dtaskName)
      .def_property_readonly("ruzarXState", &D::ruzarXState)
      .def_property_readonly("dtaskPyThread", &D::dtaskPyThread)
      .def_property_readonly("_dtaskState", &D::_dtaskState)
      .def_property_readonly("_msgOperator", &D::_msgOperator)
      .def("_SetData", [](D& d, O b, O p, O t, O s) { d._SetData(b, p, t, s); }, py::arg("tskBadge_"),
           py::arg("fwtPrf_"), py::arg("dhThrd_"), py::arg("sndOperator_"))
      .def("_UpdateXState", [](D& d, O s) { return d._UpdateXState(s); }, py::arg("tskState_"))
      .def("_ToString", [](D&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(D, _CleanUp))
      .def(pyx::PrivateName(cls, "TS2UTS").c_str(), &D::TS2UTS);
  pyx::DefReadOnly(cls, "__isInvalid", &D::isInvalid);
  pyx::DefReadOnly(cls, "__ma", &D::MutexObject);
  const std::pair<const char*, D::Field> fields[] = {{"__st", D::kSt},   {"__xst", D::kXst},     {"__tp", D::kTp},
                                                     {"__tid", D::kTid}, {"__tn", D::kTn},       {"__sndOp", D::kSndOp},
                                                     {"__dht", D::kDht}};
  for (const auto& [name, f] : fields) pyx::DefReadOnly(cls, name, [f = f](const D& d) { return d.Get(f); });
  pyx::DefReadOnly(cls, "__bM", &D::isMsgXTask);
  cls.attr("__qualname__"_n) = "_AppJobLink.__UTConnData";
  py::setattr(link, "_AppJobLink__UTConnData"_n, cls);
  py::delattr(m, "__UTConnData");
}

void BindLink(py::class_<L, _VitalBrokerUser, _IUTaskConn, PyVitalBrokerUserT<L>, std::shared_ptr<L>>& cls) {
  using PyL = PyVitalBrokerUserT<L>;
  cls.def(py::init([](O u, O x) { return new L(u, x); }, [](O u, O x) { return new PyL(u, x); }), py::arg("utm_"),
          py::arg("xtCfg_"))
      .def("_PcSelfCheck", PYX_OWN(L, _PcSelfCheck))
      .def_property_readonly("_isUTConnected", &L::_isUTConnected)
      .def_property_readonly("_taskUID", &L::_taskUID)
      .def_property_readonly("_taskConfig", &L::_taskConfig)
      .def_property_readonly("_xCard", &L::_xCard)
      .def_property_readonly("_utAgent", &L::_utAgent)
      .def("_IncEuRNumber", &L::_IncEuRNumber)
      .def("_UpdateUTD", [](L& l, O t) { return l._UpdateUTD(t); }, py::arg("atask_"))
      .def("_DisconnectRUzar", [](L& l, O d) { l._DisconnectRUzar(pyx::Truth(d)); },
           py::arg("bDetachApiRequest_") = false);
  // The nine state predicates, in their order.
  const std::pair<const char*, bool (*)(_EUTaskXState)> preds[] = {
      {"_isStarted", utxstate::IsStarted},   {"_isPendingRun", utxstate::IsPendingRun},
      {"_isRunning", utxstate::IsRunning},   {"_isDone", utxstate::IsDone},
      {"_isCanceled", utxstate::IsCanceled}, {"_isFailed", utxstate::IsFailed},
      {"_isStopping", utxstate::IsStopping}, {"_isCanceling", utxstate::IsCanceling},
      {"_isAborting", utxstate::IsAborting}};
  for (const auto& [name, pred] : preds)
    cls.def_property_readonly(name, [pred = pred](L& l) { return l.StatePredicate(pred); });
  cls.def_property_readonly("_currentError", &L::_currentError)
      .def_property_readonly("_xrNumber", &L::_xrNumber)
      .def_property_readonly("_utXStateToString", &L::_utXStateToString)
      .def("_StartRUzar", [](L& l, py::args a, py::kwargs k) { return l._StartRUzar(a, k); })
      .def("_StopRUzar", [](L& l, O c, O d) { return l._StopRUzar(pyx::Truth(c), pyx::Truth(d)); },
           py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = true)
      .def("_JoinRUzar", [](L& l, O t) { return l._JoinRUzar(t); }, py::arg("timeout_") = py::none())
      .def("_ClearCurrentError", &L::_ClearCurrentError)
      .def("_SetTaskError", [](L& l, O f, O msg, O c) { l._SetTaskError(f, msg, c); }, py::arg("bFatal_"),
           py::arg("errMsg_"), py::arg("errCode_") = py::none())
      .def("_SendXMsg", [](L& l, O x) { return l._SendXMsg(x); }, py::arg("xmsg_"))
      .def("_TriggerQueueProcessing", [](L& l, O b) { return l._TriggerQueueProcessing(b); }, py::arg("bExtQueue_"))
      .def("_ToString", PYX_OWN(L, _ToString))
      .def("_CleanUp", PYX_OWN(L, _CleanUp))
      .def_static("_ClsDepInjection", [](O, O ak, O p) { return L::_SetPRFC(ak, p); }, py::arg("dinjCmd_"),
                  py::arg("ak_"), py::arg("prfc_"))
      .def_static("_SetPRFC", [](O ak, O p) { return L::_SetPRFC(ak, p); }, py::arg("ak_"), py::arg("prfc_"));
  // The private predicates, naming and operations.
  pyx::DefReadOnly(cls, "__isInvalid", &L::isInvalid, "__isCoreJobDisconnected", &L::isCoreJobDisconnected,
                   "__isUtConnected", &L::isUtConnected, "__isUtDisconnected", &L::isUtDisconnected,
                   "__isFwUnavailable", [](const L&) { return L::isFwUnavailable(); }, "__isVitalBrokerUnavailable",
                   &L::isVitalBrokerUnavailable, "__ruzarUID", &L::ruzarUID, "__ruzarName", &L::ruzarName,
                   "__logPrefix", &L::logPrefix, "__logPrefixStateUpdate", &L::logPrefixStateUpdate);
  cls.def("_AppJobLink__GetFormattedUTLabel", &L::GetFormattedUTLabel)
      .def("_AppJobLink__DisconnectUTMirror", [](L& l, O s) { l.DisconnectUTMirror(s); }, py::arg("xtDetachState_"))
      .def("_AppJobLink__PreCheckTaskOperation", &L::PreCheckTaskOperation, py::arg("taskOpID_"));
  // The fields, as held.
  pyx::DefReadOnly(cls, "__utm", [](const L& l) { return l.Get(L::kUtm); }, "__xc",
                   &L::_xCard, "__xd", &L::DataObject, "__ma", &L::ApiMutexObject,
                   "__md", &L::DataMutexObject, "__xp", [](const L& l) { return l.Get(L::kXp); });
  pyx::DefReadOnly(cls, "__xrn", &L::_xrn);
  pyx::FastGetters(cls, &L::_utAgent, &L::_isUTConnected, &L::_taskUID, &L::_taskConfig, &L::_xCard,
                   &L::_currentError, &L::_xrNumber);
  // The provider of the lifecycle proxy, installed by the IPC deputy.
  cls.attr("_AppJobLink__prfc"_n) = py::none();
}

}  // namespace

PYBIND11_MODULE(appjoblink, m) {
  // The modules whose types the binding casts, in their order.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.base.gracespan", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.ipc.tsk.jobcondition", "fwssys.fwcore.ipc.tsk.jobacts",
                      "fwssys.fwcore.ipc.tsk.jobtimesheet", "fwssys.fwcore.lc.vitalbrokeruser",
                      "fwssys.assys.ifs.jobweaveface", "fwssys.fwmt.ruzar.appjobterms",
                      "fwssys.fwmt.jobsettingsaddon"});
  py::class_<L, _VitalBrokerUser, _IUTaskConn, PyVitalBrokerUserT<L>, std::shared_ptr<L>> cls(
      m, "_AppJobLink", pyx::CollectorVisible<L>());
  BindLink(cls);
  BindData(m, cls);
  // The provider a started framework's deputy held back for this module's load.
  wardchannel::OnTaskConnLoaded(cls);
}
