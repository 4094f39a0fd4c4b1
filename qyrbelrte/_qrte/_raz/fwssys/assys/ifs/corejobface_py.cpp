/*
 * Builds the extension module that shows the C++ job interface to Python as a class that can also
 * be subclassed there. Attribute reads and calls go to the members of _ICoreJob, mostly by direct
 * binding; small lambdas step in where an argument or a result has to be adapted first. Objects
 * are held by shared_ptr, so C++ and Python can own the same one. The class is registered first,
 * and the names of related types are added to the module last, resolved at first use.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/corejobface.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

// The name given here becomes part of the exported init function, so it must match the name under
// which the module is imported. PyICoreJobT<> is registered as the alias class: without it a
// Python subclass could still be written, but virtual calls made from C++ would not reach its
// methods.
PYBIND11_MODULE(corejobface, m) {
  using I = _ICoreJob;
  // Makes a named argument that defaults to None, so a caller may leave it out or pass it by
  // keyword. Arguments declared with a bare py::arg, such as newSt_, stay required.
  auto none = [](const char* name) { return py::arg(name) = py::none(); };
  // Members in their order of declaration.
  py::class_<I, PyICoreJobT<>, std::shared_ptr<I>>(m, "_ICoreJob")
      .def(py::init<>())
      // The text form answers _ToString(), found by name so that an override applies.
      .def("__str__", [](py::handle self) { return py::object(self.attr("_ToString")()); })
      .def_property_readonly("isAborting", &I::isAborting)
      .def_property_readonly("dtaskName", &I::dtaskName)
      .def_property_readonly("dJobConditionID", &I::dJobConditionID)
      .def_property_readonly("taskError", &I::taskError)
      .def_property_readonly("sendOperator", &I::sendOperator)
      .def_property_readonly("_isInvalid", &I::_isInvalid)
      .def_property_readonly("_isCoreWorker", &I::_isCoreWorker)
      .def_property_readonly("_isAlive", &I::_isAlive)
      .def_property_readonly("_hpKA", &I::_hpKA)
      .def_property_readonly("_isAutoStartEnclHThrdEnabled", &I::_isAutoStartEnclHThrdEnabled)
      .def_property_readonly("_daprofile", &I::_daprofile)
      .def_property_readonly("_xcard", &I::_xcard)
      .def_property_readonly("_dxUnit", &I::_dxUnit)
      .def_property_readonly("_tdMtx", &I::_tdMtx)
      .def_property_readonly("_tstMtx", &I::_tstMtx)
      .def_property_readonly("_xrNumber", &I::_xrNumber)
      // The task object itself.
      .def_property_readonly("_dTask", [](py::object self) { return self; })
      .def_property_readonly("_utConn", &I::_utConn)
      // Answered by the concrete tasks; no C++ caller reads it through the interface.
      .def_property_readonly("_logPrefixCtr", [](const I&) { return py::none(); })
      .def("_GetTaskXPhase", &I::_GetTaskXPhase)
      .def("_GetTaskApiContext", &I::_GetTaskApiContext)
      .def("_GetLcCompID", &I::_GetLcCompID)
      .def("_ToString",
           [](I& self) {
             // This is a virtual call, so a C++ subclass's text is used. A call to str() arrives
             // here too when no Python class overrides _ToString, because __str__ looks the method
             // up by name.
             std::string t = self._ToString();
             // Empty text becomes None and other text a Python str: "" gives None, "job 3" gives
             // 'job 3'. Both arms are wrapped in py::object because the conditional operator needs
             // one common type.
             return t.empty() ? py::object(py::none()) : py::object(py::str(t));
           })
      .def("_IncEuRNumber", &I::_IncEuRNumber)
      .def("_PropagateVitalBroker", &I::_PropagateVitalBroker, none("vitalBroker_"))
      .def("_SelfCheckTask", &I::_SelfCheckTask)
      .def("_SetGetJobCondition", &I::_SetGetJobCondition, py::arg("newSt_"))
      .def("_CheckSetJobCondition",
           [](I& self, py::object newState_, py::object bSetOnly_) {
             // The flag comes in as a plain object and pyx::Truth reduces it to a bool. A bool
             // parameter would bring in pybind11's own conversion, which rejects values such as a
             // str or a list with a TypeError.
             return self._CheckSetJobCondition(newState_, pyx::Truth(bSetOnly_));
           },
           none("newState_"), py::arg("bSetOnly_") = false)
      .def("_CheckNotifyLcFailure", &I::_CheckNotifyLcFailure)
      .def("_HandleXcp",
           [](I& self, py::object xcp_, py::object bCaughtByApiXtor_) {
             // Same handling of the flag as in _CheckSetJobCondition, but the default is the
             // opposite: leaving out bCaughtByApiXtor_ means true, while leaving out bSetOnly_
             // means false.
             return self._HandleXcp(xcp_, pyx::Truth(bCaughtByApiXtor_));
           },
           none("xcp_"), py::arg("bCaughtByApiXtor_") = true)
      .def("_StartTask", &I::_StartTask, none("semStart_"), none("tskOpPCheck_"), none("curTask_"))
      .def("_StopTask", &I::_StopTask, py::arg("bCancel_") = false, none("semStop_"), none("tskOpPCheck_"),
           none("curTask_"))
      .def("_JoinTask", &I::_JoinTask, none("timeout_"), none("tskOpPCheck_"), none("curTask_"));

  // The types of the members' parameters and results. Several of their modules load this
  // one (through the task classes), so they are bound at first use.
  pyx::DefLazyNames(m, {{"qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", {"_IXUnit", "_IUTaskConn"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan", {"_Timeout"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit", {"_Mutex", "_BinarySemaphore"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobacts", {"_JobActsPreCheck"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobfault", {"_CoreJobFault"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition", {"_JobCondition"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
                         {"_ETaskSelfCheckResultID", "_ETaskXPhaseID", "_ETaskApiContextID"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", {"_JobTimeSheet"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", {"_IVitalBroker", "_ELcCompID"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", {"_EExecutionCmdID"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus", {"_AbsFwProfile"}},
                        {"qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", {"_QyrXcpRootBase"}}});
}
