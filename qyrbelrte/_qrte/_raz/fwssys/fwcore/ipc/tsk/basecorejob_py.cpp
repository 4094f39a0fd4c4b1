#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <pybind11/stl.h>

#include <string>

namespace {
using namespace qyr;
using J = _AbsCoreJob;
using PyJ = PyAbsCoreJobT<>;
using O = py::object;

// A getter and setter pair over one slot of the record.
template <class Cls, class G, class Sx>
void Accessor(Cls& cls_, const char* name_, G get_, Sx set_) {
  cls_.def_property(name_, get_, [set_](J& self, O vv_) { (self.*set_)(vv_); });
}
}  // namespace

PYBIND11_MODULE(basecorejob, m) {
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalwatchboard");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.corejobface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.faultcatcher");

  py::class_<J, _FaultCatcher, _ICoreJob, PyJ, std::shared_ptr<J>> cls(m, "_AbsCoreJob");
  cls.def(py::init([] { return std::make_shared<J>(); }, [] { return std::make_shared<PyJ>(); }))
      .def("__str__", [](O self) { return self.attr("ToString")(); });

  // Predicates and identity.
  for (const char* name : {"isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed",
                           "isTerminating", "isTerminated", "isStopping", "isCanceling", "isPendingStopRequest",
                           "isPendingCancelRequest"}) {
    cls.def_property_readonly(name, [name](J& self) { return self.StateAnswer(name); });
  }
  for (const char* name : {"isCoreHead", "isEnclosingPyThread", "isEnclosingStartupThread", "isAutoEnclosed",
                           "isCCoreWorker"}) {
    cls.def_property_readonly(name, [name](J& self) { return self.BadgeAnswer(name); });
  }
  for (const char* name : {"dtaskUID", "threadUID", "threadNID"}) {
    cls.def_property_readonly(name, [name](J& self) { return self.BadgeValue(name); });
  }
  cls.def_property_readonly("isAlive", &J::isAlive)
      .def_property_readonly("isValid", &J::isValid)
      .def_property_readonly("isCurrentTask", &J::isCurrentTask)
      .def_property_readonly("isErrorFree", &J::ErrorFreeAnswer)
      .def_property_readonly("isAutoStartEnclHThrdEnabled", &J::AutoStartAnswer)
      .def_property_readonly("isInLcCeaseMode", &J::isInLcCeaseMode)
      .def_property_readonly("isErrorHandlingAvailable", &J::isErrorHandlingAvailable)
      .def_property_readonly("daprofile", &J::daprofile)
      .def_property_readonly("jobEmblem", &J::jobEmblem)
      .def_property_readonly("dHThrd", &J::dHThrd)
      .def_property_readonly("dxUnit", &J::dxUnit)
      .def_property_readonly("xCard", &J::xCard)
      .def_property_readonly("xrNumber", &J::xrNumber)
      .def_property_readonly("taskXPhase", &J::taskXPhase)
      .def_property_readonly("taskApiContext", &J::taskApiContext)
      .def_property_readonly("fwApiBookmarkID", &J::fwApiBookmarkID)
      .def_property_readonly("ceaseTLBState", &J::ceaseTLBState)
      .def_property_readonly("lcDynamicTLB", &J::lcDynamicTLB)
      .def_property_readonly("lcCeaseTLB", &J::lcCeaseTLB);

  // Lifecycle records.
  cls.def("CreateLcTLB", &J::CreateLcTLB)
      .def("CreateLcCeaseTLB", [](J& self, O md_, O bEnding_) { return self.CreateLcCeaseTLB(md_, bEnding_); },
           py::arg("md_"), py::arg("bEnding_"));

  // Entry points.
  cls.def("GetLcCompID", &J::GetLcCompID)
      .def("StartTask", &J::StartTask, py::arg("semStart_") = py::none(), py::arg("tskOpPCheck_") = py::none(),
           py::arg("curTask_") = py::none())
      .def("StopTask", &J::StopTask, py::arg("bCancel_") = false, py::arg("semStop_") = py::none(),
           py::arg("tskOpPCheck_") = py::none(), py::arg("curTask_") = py::none())
      .def("JoinTask", &J::JoinTask, py::arg("timeout_") = py::none(), py::arg("tskOpPCheck_") = py::none(),
           py::arg("curTask_") = py::none())
      .def("SelfCheckTask", &J::SelfCheckTask)
      .def("_SetTaskXPhase", &J::_SetTaskXPhase, py::arg("xphaseID_"))
      .def("_SetTaskApiContext", &J::_SetTaskApiContext, py::arg("eApiCtxID_"))
      .def("_SetFwApiBookmark", &J::_SetFwApiBookmark, py::arg("eFwApiBookmarkID_"))
      .def("_PcSetVitalBroker", [](J& self, O p, O f) { self.J::_PcSetVitalBroker(p, pyx::Truth(f)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false);

  // The interface's properties and operations that this class answers.
  cls.def_property_readonly("isAborting", [](J& self) { return self.StateAnswer("isAborting"); })
      .def_property_readonly("dtaskName", &J::dtaskName)
      .def_property_readonly("dJobConditionID", &J::dJobConditionID)
      .def_property_readonly("taskError", &J::taskError)
      .def_property_readonly("sendOperator", &J::sendOperator)
      .def_property_readonly("_isCoreWorker", [](J& self) { return self.BadgeAnswer("isCoreWorker"); })
      .def_property_readonly("_isAlive", &J::_isAlive)
      .def_property("_tstMtx", &J::_tstMtx, [](J& self, O mtxTST_) { self.Set_tstMtx(mtxTST_); })
      .def_property_readonly("_xrNumber", &J::_xrNumber)
      .def_property("_utConn", &J::_utConn, [](J& self, O vv_) { self.Set_utConn(vv_); })
      .def("_GetTaskXPhase", PYX_OWN(J, _GetTaskXPhase))
      .def("_GetTaskApiContext", PYX_OWN(J, _GetTaskApiContext))
      .def("_IncEuRNumber", PYX_OWN(J, _IncEuRNumber))
      .def("_SelfCheckTask", PYX_OWN(J, _SelfCheckTask))
      .def("_SetGetJobCondition", [](J& self, O newSt_) { return self.J::_SetGetJobCondition(newSt_); },
           py::arg("newSt_"))
      .def("_CheckSetJobCondition",
           [](J& self, O newState_, O bSetOnly_) { return self.J::_CheckSetJobCondition(newState_, pyx::Truth(bSetOnly_)); },
           py::arg("newState_"), py::arg("bSetOnly_") = false)
      .def("_CheckNotifyLcFailure", PYX_OWN(J, _CheckNotifyLcFailure))
      .def("_HandleXcp",
           [](J& self, O xcp_, O bCaught_) { return self.J::_HandleXcp(xcp_, pyx::Truth(bCaught_)); },
           py::arg("xcp_"), py::arg("bCaughtByApiXtor_") = true)
      .def("_ToString", PYX_OWN(J, _ToString))
      .def("ToString", [](O self) { return self.attr("_ToString")(); })
      .def("_CleanUp", PYX_OWN(J, _CleanUp));

  // Private accessors.
  Accessor(cls, "_tskState", &J::_tskState, &J::Set_tskState);
  Accessor(cls, "_tskXPhase", &J::_tskXPhase, &J::Set_tskXPhase);
  Accessor(cls, "_tskApiCtx", &J::_tskApiCtx, &J::Set_tskApiCtx);
  Accessor(cls, "_tskBadge", &J::_tskBadge, &J::Set_tskBadge);
  Accessor(cls, "_tskError", &J::_tskError, &J::Set_tskError);
  Accessor(cls, "_dHThrd", &J::_dHThrd, &J::Set_dHThrd);
  Accessor(cls, "_xrNum", &J::_xrNum, &J::Set_xrNum);
  Accessor(cls, "_fwapiBM", &J::_fwapiBM, &J::Set_fwapiBM);
  Accessor(cls, "_lcDynTLB", &J::_lcDynTLB, &J::Set_lcDynTLB);
  Accessor(cls, "_lcCeaseTLB", &J::_lcCeaseTLB, &J::Set_lcCeaseTLB);
  Accessor(cls, "_selfCheckResult", &J::_selfCheckResult, &J::Set_selfCheckResult);

  // The private slots, readable under their mangled names.
  for (const char* slot : {"mst", "tst", "tb", "te", "dht", "uc", "sr", "xrn", "abm", "dtlb", "ctlb", "tcid", "tphid",
                           "ptcid"}) {
    cls.def_property_readonly((std::string("_AbsCoreJob__") + slot).c_str(),
                              [slot](const J& self) { return self.RecordSlot(slot); });
  }

  // The private operation, under the name the class's own code would reach it by.
  cls.def("_AbsCoreJob__UpdateDynTLB",
          [](J& self, O rn, O ph, O st, O cu) { self._UpdateDynTLB(rn, ph, st, cu); },
          py::arg("euRNumber_") = py::none(), py::arg("xphaseID_") = py::none(), py::arg("tskState_") = py::none(),
          py::arg("bCleanedUp_") = py::none());
}
