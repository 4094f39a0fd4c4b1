#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

#include <string>

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"

namespace {
using namespace qyr;
using pyx::Opt;
using pyx::Req;

void BindTaskConfig(py::module_& m) {
  py::class_<_ITaskConfig, std::shared_ptr<_ITaskConfig>> cls(m, "_ITaskConfig");
  cls.def(py::init<>()).def("__str__", [](py::handle) { return py::none(); });
  // Declaration order; nine settings are writable.
  pyx::DefFaceProps(cls, {"isValid", "isFrozen", "isMainTask"});
  pyx::DefFaceRWProps(cls, {"isPrivilegedTask", "isSyncTask", "aliasName"});
  pyx::DefFaceProps(cls, {"isRunPhaseEnabled"});
  pyx::DefFaceRWProps(cls, {"isSetupPhaseEnabled", "isTeardownPhaseEnabled"});
  pyx::DefFaceProps(cls, {"isInternalQueueEnabled"});
  pyx::DefFaceRWProps(cls, {"isExternalQueueEnabled", "isExternalQueueBlocking"});
  pyx::DefFaceProps(cls, {"isCyclicRunPhase", "isSingleCycleRunPhase"});
  pyx::DefFaceRWProps(cls, {"runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS"});
  pyx::DefFaceOp(cls, "ToString", {});
  pyx::DefFaceOp(cls, "CloneProfile", {});
  pyx::DefFaceOp(cls, "_AssignProfile", {Req("rhs_")});
}

// The members of the execution unit, shared by the application task's interface.
void BindXUnitFace(py::module_& m) {
  py::class_<_IXUnit, std::shared_ptr<_IXUnit>> cls(m, "_IXUnit");
  cls.def(py::init<>());
  // The text form: whatever the unit's own _ToString() answers with its defaults.
  cls.def("__str__", [](py::handle self) { return py::object(self.attr("_ToString")()); });
  pyx::DefFaceProps(cls, {"_isAttachedToFW", "_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled",
                          "_isFailed", "_isStopping", "_isCanceling", "_isAborting", "_isTerminated", "_isTerminating",
                          "_taskUID", "_taskName", "_taskConfig"});
  pyx::DefFaceAnyOp(cls, "_Start");
  pyx::DefFaceOp(cls, "_Stop", {Opt("bCancel_", py::bool_(false)), Opt("bCleanupDriver_", py::bool_(true))});
  pyx::DefFaceOp(cls, "_Join", {Opt("timeout_")});
  pyx::DefFaceOp(cls, "_SelfCheck", {});
  pyx::DefFaceAnyOp(cls, "_ToString");
}

void BindAppJob(py::module_& m) {
  py::class_<_IAppJob, _IXUnit, std::shared_ptr<_IAppJob>> cls(m, "_IAppJob");
  cls.def(py::init<>());
  pyx::DefChainedInit(cls);
  pyx::DefFaceProps(cls, {"_isSyncTask", "_isErrorFree", "_isFatalErrorFree", "_taskAliasName", "_currentError",
                          "_curRunPhaseIterationNo", "_taskCompUID"});
  pyx::DefFaceOp(cls, "_DetachFromFW", {});
  pyx::DefFaceOp(cls, "_GetTaskOwnedData", {Opt("bDeser_", py::bool_(true))});
  pyx::DefFaceOp(cls, "_SetTaskOwnedData", {Req("tskData_"), Opt("bSer_", py::bool_(false))});
  pyx::DefFaceOp(cls, "_ClearCurrentError", {});
  pyx::DefFaceOp(cls, "_SetTaskError", {Req("bFatal_"), Req("errMsg_"), Opt("errCode_")});
  pyx::DefFaceOp(cls, "_TriggerQueueProcessing", {Req("bExtQueue_")});
}

// The task object as the runtime sees it and the agent behind it, on the front end's
// `ITask`. The don't-care id is read once, here: every call's default is that object.
void BindXTaskAndAgent(py::module_& m, const std::string& module, py::handle iTask, py::handle dontCare) {
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object xTask = pyx::MakeClass("_IXTask", py::make_tuple(iTask), module, ns);
  py::object dc = py::reinterpret_borrow<py::object>(dontCare);
  pyx::DefChainedInit(xTask);
  pyx::DefFaceProps(xTask, {"isAborting"});
  pyx::DefFaceOp(xTask, "SendMessage",
                 {Req("rxTask_"), Opt("msgLabelID_", dc), Opt("msgClusterID_", dc), Opt("msgPayload_")});
  pyx::DefFaceOp(xTask, "BroadcastMessage", {Req("msgLabelID_"), Opt("msgClusterID_", dc), Opt("msgPayload_")});
  pyx::DefFaceOp(xTask, "TriggerExternalQueueProcessing", {});
  pyx::DefFaceProps(xTask, {"isMainTask", "taskConfig"});
  pyx::DefFaceOp(xTask, "SelfCheckSleep", {Opt("sleepTime_")});
  m.attr("_IXTask") = xTask;

  py::dict agentNs;
  agentNs["__slots__"] = py::tuple();
  py::object agent = pyx::MakeClass("_IUTAgent", py::make_tuple(xTask), module, agentNs);
  pyx::DefChainedInit(agent);
  pyx::DefFaceProps(agent, {"_xUnit", "_xtInst"});
  pyx::DefFaceRWProps(agent, {"_rUzar"});
  m.attr("_IUTAgent") = agent;
}

void BindTaskConn(py::module_& m) {
  py::class_<_IUTaskConn, std::shared_ptr<_IUTaskConn>> cls(m, "_IUTaskConn");
  cls.def(py::init<>()).def("__str__", [](py::handle) { return py::none(); });
  pyx::DefFaceProps(cls, {"_isUTConnected", "_taskUID", "_taskConfig", "_xCard", "_utAgent"});
  pyx::DefFaceOp(cls, "_IncEuRNumber", {});
  pyx::DefFaceOp(cls, "_UpdateUTD", {Req("atask_")});
  pyx::DefFaceOp(cls, "_PcSetVitalBroker", {Req("lcPxy_"), Opt("bForceUnset_", py::bool_(false))});
  pyx::DefFaceOp(cls, "_DisconnectRUzar", {Opt("bDetachApiRequest_", py::bool_(false))});
  pyx::DefFaceOp(cls, "CleanUp", {});
}

void BindTaskManagerView(py::module_& m) {
  using I = _ITTMgr;
  py::class_<I, PyITTMgrT<>, std::shared_ptr<I>>(m, "_ITTMgr")
      .def(py::init<>())
      .def("_HMDivCH", &I::_HMDivCH)
      .def("_GetCurTask", &I::_GetCurTask, py::arg("bAutoEncl_") = false)
      .def("_GetXTasks", &I::_GetXTasks, py::arg("bRunningOnly_") = true, py::arg("bJoinableOnly_") = true,
           py::arg("bUID_") = true, py::arg("lstUIDs_") = py::none())
      .def("_GetProxyInfoReplacementData", &I::_GetProxyInfoReplacementData)
      .def("_GetTaskErrorByTID", &I::_GetTaskErrorByTID, py::arg("taskID_"))
      .def("_SetLcMonitorImpl", &I::_SetLcMonitorImpl, py::arg("vitalWatchCore_"))
      .def("_InjectVitalBroker", &I::_InjectVitalBroker, py::arg("vitalBroker_"))
      .def("_StopAllTasks", &I::_StopAllTasks, py::arg("bCleanupStoppedTasks_") = true,
           py::arg("lstSkipTaskIDs_") = py::none())
      .def("_HMDivCB", &I::_HMDivCB, py::arg("frcTask_") = py::none())
      .def("_AddTaskEntry", &I::_AddTaskEntry, py::arg("taskInst_"), py::arg("bRemoveAutoEnclTE_") = true)
      .def("_DetachTask", &I::_DetachTask, py::arg("taskInst_"), py::arg("cleanup_") = true);
}

}  // namespace

PYBIND11_MODULE(jobweaveface, m) {
  const std::string module = m.attr("__name__").cast<std::string>();
  // What the module takes from the front end's public API package.
  py::module_ api = py::module_::import("qyrbelrte.api");
  m.attr("ITask") = api.attr("ITask");
  m.attr("EXmsgPredefinedID") = api.attr("EXmsgPredefinedID");

  BindTaskConfig(m);
  BindXUnitFace(m);
  BindAppJob(m);
  BindXTaskAndAgent(m, module, m.attr("ITask"), m.attr("EXmsgPredefinedID").attr("DontCare"));
  BindTaskConn(m);
  BindTaskManagerView(m);
}
