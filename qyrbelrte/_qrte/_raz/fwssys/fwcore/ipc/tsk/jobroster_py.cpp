#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(jobroster, m) {
  using T = _TaskManager;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.assys.ifs.jobrosterface",
                      "fwssys.assys.ifs.jobweaveface"});

  auto none = [](const char* name) { return py::arg(name) = py::none(); };
  auto pck = none("tskOpPCheck_");
  py::class_<T, _AbsSlotsObject, PyAbsSlotsObjectT<T>, std::shared_ptr<T>>(m, "_TaskManager")
      .def(py::init<>())
      .def_property_static(
          "_theTMgrImpl", [](py::object) { return T::_GetTheTMgrImpl(); },
          [](py::object, py::object impl_) { T::_SetTheTMgrImpl(impl_); })
      .def_property_readonly("isTMgrAvailable", &T::isTMgrAvailable)
      .def("IsCurTask", &T::IsCurTask, py::arg("taskID_"))
      .def("CreateTask", &T::CreateTask, none("fwtPrf_"), none("rbl_"), none("taskName_"), none("enclHThrd_"),
           none("rmask_"), none("delayedStartMS_"), none("args_"), none("kwargs_"), none("tpAttrs_"),
           py::arg("bStart_") = false, pck)
      .def("CreateThread", &T::CreateThread, none("fwthrdPrf_"), none("ruzarConn_"), none("taskName_"),
           none("enclHThrd_"), none("bStart_"), none("thrdTgtCIF_"), none("args_"), none("kwargs_"), none("tpAttrs_"),
           pck)
      .def("GetCurJobEmblem", &T::GetCurJobEmblem)
      .def("GetTask", &T::GetTask, py::arg("taskID_"), py::arg("bDoWarn_") = true)
      .def("GetTaskID", &T::GetTaskID, py::arg("taskName_"))
      .def("GetJobEmblem", &T::GetJobEmblem, py::arg("taskID_"), py::arg("bDoWarn_") = true)
      .def("GetTaskError", &T::GetTaskError, none("taskID_"))
      .def("StartTask", &T::StartTask, py::arg("taskID_"), pck)
      .def("StopTask", &T::StopTask, py::arg("taskID_"), py::arg("bCancel_") = false, py::arg("bRemoveTask_") = true,
           pck)
      .def("CancelTask", &T::CancelTask, py::arg("taskID_"), py::arg("bRemoveTask_") = true, pck)
      .def("JoinTask", &T::JoinTask, py::arg("taskID_"), none("timeout_"), pck)
      .def("SelfCheckTask", &T::SelfCheckTask, py::arg("taskID_"))
      .def("StartRUzar", &T::StartRUzar, py::arg("utConn_"), pck)
      .def("StopRUzar", &T::StopRUzar, py::arg("utConn_"), py::arg("bCancel_") = false,
           py::arg("bCleanupDriver_") = true, pck)
      .def("JoinRUzar", &T::JoinRUzar, py::arg("utConn_"), none("timeout_"), pck)
      .def_property_readonly("_TaskManager__impl", [](py::object self) { return self; });
  m.def("_JobRoster", &_JobRoster);
  m.def("_TJobRoster", &_TJobRoster);
}
