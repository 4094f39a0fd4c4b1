#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

PYBIND11_MODULE(jobweaveface, m) {
  using namespace qyr;
  using I = _ITTMgr;
  py::class_<I, PyITTMgrT<>, std::shared_ptr<I>>(m, "_ITTMgr")
      .def(py::init<>())
      .def("_HMDivCH", &I::_HMDivCH)
      .def("_GetCurTask", &I::_GetCurTask, py::arg("bAutoEncl_") = false)
      .def("_GetXTasks", &I::_GetXTasks, py::arg("bRunningOnly_"), py::arg("bJoinableOnly_"), py::arg("bUID_"),
           py::arg("lstUIDs_"))
      .def("_GetProxyInfoReplacementData", &I::_GetProxyInfoReplacementData)
      .def("_GetTaskErrorByTID", &I::_GetTaskErrorByTID, py::arg("taskID_"))
      .def("_SetLcMonitorImpl", &I::_SetLcMonitorImpl, py::arg("vitalWatchCore_"))
      .def("_InjectVitalBroker", &I::_InjectVitalBroker, py::arg("vitalBroker_"))
      .def("_StopAllTasks", &I::_StopAllTasks, py::arg("bCleanupStoppedTasks_"), py::arg("lstSkipTaskIDs_"))
      .def("_HMDivCB", &I::_HMDivCB, py::arg("frcTask_"))
      .def("_AddTaskEntry", &I::_AddTaskEntry, py::arg("taskInst_"), py::arg("bRemoveAutoEnclTE_"))
      .def("_DetachTask", &I::_DetachTask, py::arg("taskInst_"), py::arg("cleanup_") = true);
}
