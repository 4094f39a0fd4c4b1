#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

#include <initializer_list>
#include <string>

namespace {
// Read-only properties that answer none, for an implementation to override.
void NoneProperties(py::handle cls, std::initializer_list<const char*> names) {
  for (const char* n : names) qyr::pyx::DefProperty(cls, n, [](py::handle) { return py::none(); });
}
}  // namespace

PYBIND11_MODULE(jobweaveface, m) {
  using namespace qyr;
  const std::string module = m.attr("__name__").cast<std::string>();

  py::class_<_ITaskConfig, std::shared_ptr<_ITaskConfig>> cfg(m, "_ITaskConfig");
  cfg.def(py::init<>());
  NoneProperties(cfg, {"isInternalQueueEnabled", "isExternalQueueEnabled", "isSyncTask", "isTeardownPhaseEnabled"});

  py::dict noSlots;
  noSlots["__slots__"] = py::tuple();
  py::object iTask = py::module_::import("qyrbelrte.api").attr("ITask");
  py::object xTask = pyx::MakeClass("_IXTask", py::make_tuple(iTask), module, noSlots);
  NoneProperties(xTask, {"isAborting", "taskConfig"});
  m.attr("_IXTask") = xTask;
  py::dict agentNs;
  agentNs["__slots__"] = py::tuple();
  py::object agent = pyx::MakeClass("_IUTAgent", py::make_tuple(xTask), module, agentNs);
  NoneProperties(agent, {"_xtInst"});
  m.attr("_IUTAgent") = agent;

  py::class_<_IUTaskConn, std::shared_ptr<_IUTaskConn>> conn(m, "_IUTaskConn");
  conn.def(py::init<>());
  NoneProperties(conn, {"_isUTConnected", "_taskUID", "_taskConfig", "_xCard", "_utAgent"});
  auto none = [](py::handle) { return py::none(); };
  conn.def("_ToString", none)
      .def("_IncEuRNumber", none)
      .def("_UpdateUTD", [](py::handle, py::args, py::kwargs) { return py::none(); })
      .def("_PcSetVitalBroker", [](py::handle, py::object, py::object) { return py::none(); }, py::arg("lcPxy_"),
           py::arg("bForceUnset_") = false)
      .def("_DisconnectRUzar", [](py::handle, py::object) { return py::none(); },
           py::arg("bDetachApiRequest_") = false)
      .def("CleanUp", none);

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

  // Abstract members: properties and operations that answer none.
  py::class_<_IXUnit, std::shared_ptr<_IXUnit>> xu(m, "_IXUnit");
  xu.def(py::init<>());
  NoneProperties(xu, {"_isAttachedToFW", "_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled",
                      "_isFailed", "_isStopping", "_isCanceling", "_isAborting", "_isTerminated", "_isTerminating",
                      "_taskUID", "_taskName", "_taskConfig"});
  xu.def("_ToString", [](py::handle, py::args, py::kwargs) { return py::none(); })
      .def("_Start", [](py::handle, py::args, py::kwargs) { return py::none(); })
      .def("_Stop", [](py::handle, py::object, py::object) { return py::none(); }, py::arg("bCancel_") = false,
           py::arg("bCleanupDriver_") = true)
      .def("_Join", [](py::handle, py::object) { return py::none(); }, py::arg("timeout_") = py::none())
      .def("_SelfCheck", none);
}
