#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;

template <class T, class Cls>
void BindFields(Cls& cls_) {
  for (size_t i = 0; i < T::kFieldCount; ++i) {
    cls_.def_property_readonly(pyx::PrivateName(cls_, T::kFieldNames[i] + 2).c_str(),
                               [i](const T& t) { return t.Get(static_cast<typename T::Field>(i)); });
  }
}

template <class Cls>
void BindRecords(Cls& relay) {
  using M = _DeliveryRetryMap;
  py::class_<M, _AbsSlotsObject, std::shared_ptr<M>> map(relay, "_DeliveryRetryMap");
  map.def(py::init([](O mr, O m) { return std::make_shared<M>(mr, m); }), py::arg("maxRetry_"), py::arg("map_") = py::none())
      .def("_IsThresholdReached", [](const M& m, O id) { return m._IsThresholdReached(id); }, py::arg("agentTID_"))
      .def("_UpdateMap", [](M& m, O id, O warn) { return m._UpdateMap(id, pyx::Truth(warn)); }, py::arg("agentTID_"),
           py::arg("bWarn_") = true)
      .def("_UpdateMapByList", [](M& m, O l) { return m._UpdateMapByList(l); }, py::arg("lstTasks_"))
      .def("_RemoveTask", [](M& m, O id) { m._RemoveTask(id); }, py::arg("agentTID_"))
      .def("_CleanUp", PYX_OWN(M, _CleanUp));
  BindFields<M>(map);

  using E = _DispBackJournalItem;
  py::class_<E, _AbsSlotsObject, std::shared_ptr<E>> entry(relay, "_DispBackJournalItem");
  entry.attr("_MAX_RETRY_COUNT") = E::kMaxRetryCount;
  entry
      .def(py::init([](O x, O u, O dm, O at, O rm, O dp, O bc, O cb) {
             return std::make_shared<E>(x, u, dm, at, rm, dp, bc, cb);
           }),
           py::arg("bXMsg_"), py::arg("msgUID_"), py::arg("msgDump_"), py::arg("lstDispTgt_"), py::arg("retryMap_"),
           py::arg("pldDump_") = py::none(), py::arg("bCustomPL_") = py::none(), py::arg("customDesCB_") = py::none())
      .def_property_readonly("_message", &E::_message)
      .def_property_readonly("_isMaxRetryCountReached", &E::_isMaxRetryCountReached)
      .def("_UpdateDispTargetList", [](E& e, O l) { return e._UpdateDispTargetList(l); }, py::arg("lstDispTgt_"))
      .def("_UpdateRetryCounter", [](E& e, O l) { return e._UpdateRetryCounter(l); }, py::arg("lstDispTgt_"))
      .def("_ToString", [](E&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(E, _CleanUp));
  const std::pair<const char*, E::Field> props[] = {
      {"_msgUID", E::kUid}, {"_retryMap", E::kRm}, {"_dispatchTargets", E::kAt},
      {"_msgDump", E::kDm}, {"_pldDump", E::kDp},  {"_bCustomPayload", E::kBC}, {"_customDesCallback", E::kCb}};
  for (const auto& [name, f] : props) entry.def_property_readonly(name, [f = f](const E& e) { return e.Get(f); });
  const auto retryCount = [](const E& e) -> O {
    const std::optional<int64_t> v = e.retryCount();
    return v ? O(py::int_(*v)) : O(py::none());
  };
  entry.def_property_readonly("_retryCount", retryCount)
      .def_property_readonly(pyx::PrivateName(entry, "rc").c_str(), retryCount);
  BindFields<E>(entry);
}

}  // namespace

PYBIND11_MODULE(corerelay, m) {
  using C = _CoreRelay;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.ipc.tsk.jobtimesheet", "fwssys.fwcore.ipc.tsk.corejobplan",
                      "fwssys.fwcore.ipc.fws.basecoreduty", "fwssys.fwmsg.msg.coreletterface",
                      "fwssys.fwmsg.msg.coreletter", "fwssys.fwmsg.msg.corefifo", "fwssys.fwmsg.disp.relaysieve",
                      "fwssys.fwmsg.disp.relaydirectory"});

  py::class_<C, _AbsFwService, PyAbsRunnableT<C>, std::shared_ptr<C>> cls(m, "_CoreRelay");
  cls.def(py::init([] { return new C(); }, [] { return new PyAbsRunnableT<C>(); }));
  pyx::DefInit(cls, [](O self) { self.cast<C&>().ConstructRelay(self); });
  cls.attr("_CoreRelay__IRRESP_THRESHOLD") = C::kIrrespThreshold;
  cls.attr("_CoreRelay__sgltn") = py::none();
  cls.attr("_CoreRelay__tskPrf") = py::none();
  BindRecords(cls);

  pyx::DefStatic(cls, "_GetInstance", [](O create) { return C::_GetInstance(pyx::Truth(create)); },
                 py::arg("bCreate_") = false);
  pyx::DefStatic(
      cls, "_DeserializeMsg", [](O x, O u, O dm, O dp, O bc, O cb) { return C::_DeserializeMsg(x, u, dm, dp, bc, cb); },
      py::arg("bXMsg_"), py::arg("msgUID_"), py::arg("msgDump_"), py::arg("pldDump_") = py::none(),
      py::arg("bCustomPL_") = py::none(), py::arg("customDesCB_") = py::none());
  cls.def_property_readonly("_isSelfManagingInternalQueue", [](const C& c) { return c._isSelfManagingInternalQueue(); })
      .def_property_readonly("_numRegisterations", &C::_numRegisterations)
      .def("_RegisterAgentDispatchFilter", [](C& c, O f, O a, O cb) { return c._RegisterAgentDispatchFilter(f, a, cb); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_DeregisterAgentDispatchFilter",
           [](C& c, O f, O a, O cb) { return c._DeregisterAgentDispatchFilter(f, a, cb); }, py::arg("relaySieve_"),
           py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_DispatchMessage", [](C& c, O msg) { return c._DispatchMessage(msg); }, py::arg("msg_"))
      .def("_ToString", [](C& c, O verbose, O) { return c.ToText(pyx::Truth(verbose)); }, py::arg("bVerbose_") = false,
           py::arg("annex_") = py::none())
      .def("_CleanUp", PYX_OWN(C, _CleanUp))
      // The run-phase callback, found by name by the runnable base.
      .def("_RunExecutable", &C::_RunExecutable);
  BindFields<C>(cls);
}
