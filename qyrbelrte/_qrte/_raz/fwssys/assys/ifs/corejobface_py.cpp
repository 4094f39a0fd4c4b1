#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/corejobface.hpp"

PYBIND11_MODULE(corejobface, m) {
  using namespace qyr;
  using I = _ICoreJob;
  py::class_<I, PyICoreJobT<>, std::shared_ptr<I>>(m, "_ICoreJob")
      .def(py::init<>())
      .def_property_readonly("isAborting", &I::isAborting)
      .def_property_readonly("dtaskName", &I::dtaskName)
      .def_property_readonly("dJobConditionID", &I::dJobConditionID)
      .def_property_readonly("taskError", &I::taskError)
      .def_property_readonly("sendOperator", &I::sendOperator)
      .def_property_readonly("_isInvalid", &I::_isInvalid)
      .def_property_readonly("_isCoreWorker", &I::_isCoreWorker)
      .def_property_readonly("_isAlive", &I::_isAlive)
      .def_property_readonly("_isAutoStartEnclHThrdEnabled", &I::_isAutoStartEnclHThrdEnabled)
      .def_property_readonly("_hpKA", &I::_hpKA)
      .def_property_readonly("_daprofile", &I::_daprofile)
      .def_property_readonly("_xcard", &I::_xcard)
      .def_property_readonly("_dxUnit", &I::_dxUnit)
      .def_property_readonly("_tdMtx", &I::_tdMtx)
      .def_property_readonly("_tstMtx", &I::_tstMtx)
      .def_property_readonly("_utConn", &I::_utConn)
      .def_property_readonly("_xrNumber", &I::_xrNumber)
      // Answered by the concrete tasks; no C++ caller reads it through the interface.
      .def_property_readonly("_logPrefixCtr", [](const I&) { return py::none(); })
      // The task object itself.
      .def_property_readonly("_dTask", [](py::object self) { return self; })
      .def("_IncEuRNumber", &I::_IncEuRNumber)
      .def("_GetTaskXPhase", &I::_GetTaskXPhase)
      .def("_GetTaskApiContext", &I::_GetTaskApiContext)
      .def("_SelfCheckTask", &I::_SelfCheckTask)
      .def("_SetGetJobCondition", &I::_SetGetJobCondition, py::arg("newSt_"))
      .def("_CheckSetJobCondition",
           [](I& self, py::object newState_, py::object bSetOnly_) {
             return self._CheckSetJobCondition(newState_, pyx::Truth(bSetOnly_));
           },
           py::arg("newState_"), py::arg("bSetOnly_") = false)
      .def("_CheckNotifyLcFailure", &I::_CheckNotifyLcFailure)
      .def("_HandleXcp",
           [](I& self, py::object xcp_, py::object bCaughtByApiXtor_) {
             return self._HandleXcp(xcp_, pyx::Truth(bCaughtByApiXtor_));
           },
           py::arg("xcp_"), py::arg("bCaughtByApiXtor_") = true)
      .def("_StartTask", &I::_StartTask, py::arg("semStart_"), py::arg("tskOpPCheck_"), py::arg("curTask_"))
      .def("_StopTask", &I::_StopTask, py::arg("bCancel_"), py::arg("semStop_"), py::arg("tskOpPCheck_"),
           py::arg("curTask_"))
      .def("_JoinTask", &I::_JoinTask, py::arg("timeout_"), py::arg("tskOpPCheck_"), py::arg("curTask_"))
      .def("_GetLcCompID", &I::_GetLcCompID)
      .def("_PropagateVitalBroker", &I::_PropagateVitalBroker, py::arg("vitalBroker_") = py::none())
      .def("_ToString",
           [](I& self) {
             std::string t = self._ToString();
             return t.empty() ? py::object(py::none()) : py::object(py::str(t));
           })
      // The text form answers _ToString(), found by name so that an override applies.
      .def("__str__", [](py::object self) {
        py::object t = self.attr("_ToString")();
        return PyUnicode_Check(t.ptr()) ? py::str(t) : py::str();
      });
}
