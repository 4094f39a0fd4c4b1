/*
 * Binds `_ITMgrImpl` as a Python class, so that Python code can call its operations or derive from
 * it and override them. An instance of a Python subclass is built as the trampoline class, which
 * routes C++ calls to the overrides, and a shared pointer holds each instance. The keyword names
 * given here are those the facade in jobrosterfront.cpp uses when it calls an operation by name,
 * so a rename has to be made in both places.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterface.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(jobrosterface, m) {
  using I = _ITMgrImpl;
  auto pck = py::arg("tskOpPCheck_") = py::none();
  // pybind11 keeps only the pointer to the name, so this helper needs string literals, which live
  // as long as the program.
  auto none = [](const char* name) { return py::arg(name) = py::none(); };
  // Defaults differ between similar operations: `bStart_` left out is false for `_CreateTask` but
  // none for `_CreateThread`, and `bRemoveTask_` left out is true.
  py::class_<I, PyITMgrImplT<>, std::shared_ptr<I>>(m, "_ITMgrImpl")
      .def(py::init<>())
      .def_property_readonly("_isTMgrAvailable", &I::_isTMgrAvailable)
      .def("_IsCurTask", &I::_IsCurTask, py::arg("taskID_"))
      .def("_CreateTask", &I::_CreateTask, none("fwtPrf_"), none("rbl_"), none("taskName_"), none("enclHThrd_"),
           none("rmask_"), none("delayedStartMS_"), none("args_"), none("kwargs_"), none("tpAttrs_"),
           py::arg("bStart_") = false, pck)
      .def("_CreateThread", &I::_CreateThread, none("fwthrdPrf_"), none("utConn_"), none("taskName_"),
           none("enclHThrd_"), none("bStart_"), none("thrdTgtCIF_"), none("args_"), none("kwargs_"), none("tpAttrs_"),
           pck)
      .def("_GetCurJobEmblem", &I::_GetCurJobEmblem)
      .def("_GetTask", &I::_GetTask, py::arg("taskID_"), py::arg("bDoWarn_") = true)
      .def("_GetTaskID", &I::_GetTaskID, py::arg("taskName_"))
      .def("_GetJobEmblem", &I::_GetJobEmblem, py::arg("taskID_"), py::arg("bDoWarn_") = true)
      .def("_GetTaskError", &I::_GetTaskError, none("taskID_"))
      .def("_StartTask", &I::_StartTask, py::arg("taskID_"), pck)
      .def("_StopTask", &I::_StopTask, py::arg("taskID_"), py::arg("bCancel_") = false,
           py::arg("bRemoveTask_") = true, pck)
      .def("_JoinTask", &I::_JoinTask, py::arg("taskID_"), none("timeout_"), pck)
      .def("_SelfCheckTask", &I::_SelfCheckTask, py::arg("taskID_"))
      .def("_StartRUzar", &I::_StartRUzar, py::arg("utConn_"), pck)
      .def("_StopRUzar", &I::_StopRUzar, py::arg("utConn_"), py::arg("bCancel_") = false,
           py::arg("bCleanupDriver_") = true, pck)
      .def("_JoinRUzar", &I::_JoinRUzar, py::arg("utConn_"), none("timeout_"), pck);

  // Bound for the implementation; no member uses them.
  pyx::DefLazyNames(m, {{"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit", {"_ETaskSelfCheckResultID"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", {"_QyrXcpRootBase"}}});
}
