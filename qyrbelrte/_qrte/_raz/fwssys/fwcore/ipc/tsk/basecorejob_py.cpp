#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

#include <pybind11/stl.h>

#include <string>

namespace {
using namespace qyr;
using AbsJ = _AbsCoreJob;
using PyJ = PyAbsCoreJobT<>;
using namespace shortnames;

// A getter and setter pair over one slot of the record.
template <class Cls, class G, class Sx>
void Accessor(Cls& cls_, const char* name_, G get_, Sx set_) {
  cls_.def_property(name_, get_, [set_](AbsJ& self, O vv_) { (self.*set_)(vv_); });
}
}  // namespace

PYBIND11_MODULE(basecorejob, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.fwcore.lc.vitalwatchboard",
                      "fwssys.assys.ifs.corejobface", "fwssys.fwerrh.faultcatcher"});

  py::class_<AbsJ, _FaultCatcher, _ICoreJob, PyJ, std::shared_ptr<AbsJ>> cls(m, "_AbsCoreJob");
  cls.def(py::init([] { return std::make_shared<AbsJ>(); }, [] { return std::make_shared<PyJ>(); }))
      .def("__str__", [](O self) { return self.attr("ToString"_n)(); });

  // Predicates and identity.
  for (const char* name : {"isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed",
                           "isTerminating", "isTerminated", "isStopping", "isCanceling", "isPendingStopRequest",
                           "isPendingCancelRequest"}) {
    cls.def_property_readonly(name, [name](AbsJ& self) { return self.StateAnswer(name); });
  }
  for (const char* name : {"isCoreHead", "isEnclosingPyThread", "isEnclosingStartupThread", "isAutoEnclosed",
                           "isCCoreWorker"}) {
    cls.def_property_readonly(name, [name](AbsJ& self) { return self.BadgeAnswer(name); });
  }
  for (const char* name : {"dtaskUID", "threadUID", "threadNID"}) {
    cls.def_property_readonly(name, [name](AbsJ& self) { return self.BadgeValue(name); });
  }
  cls.def_property_readonly("isAlive", &AbsJ::isAlive)
      .def_property_readonly("isValid", &AbsJ::isValid)
      .def_property_readonly("isCurrentTask", &AbsJ::isCurrentTask)
      .def_property_readonly("isErrorFree", &AbsJ::ErrorFreeAnswer)
      .def_property_readonly("isAutoStartEnclHThrdEnabled", &AbsJ::AutoStartAnswer)
      .def_property_readonly("isInLcCeaseMode", &AbsJ::isInLcCeaseMode)
      .def_property_readonly("isErrorHandlingAvailable", &AbsJ::isErrorHandlingAvailable)
      .def_property_readonly("daprofile", &AbsJ::daprofile)
      .def_property_readonly("jobEmblem", &AbsJ::jobEmblem)
      .def_property_readonly("dHThrd", &AbsJ::dHThrd)
      .def_property_readonly("dxUnit", &AbsJ::dxUnit)
      .def_property_readonly("xCard", &AbsJ::xCard)
      .def_property_readonly("xrNumber", &AbsJ::xrNumber)
      .def_property_readonly("taskXPhase", &AbsJ::taskXPhase)
      .def_property_readonly("taskApiContext", &AbsJ::taskApiContext)
      .def_property_readonly("fwApiBookmarkID", &AbsJ::fwApiBookmarkID)
      .def_property_readonly("ceaseTLBState", &AbsJ::ceaseTLBState)
      .def_property_readonly("lcDynamicTLB", &AbsJ::lcDynamicTLB)
      .def_property_readonly("lcCeaseTLB", &AbsJ::lcCeaseTLB);

  // Lifecycle records.
  cls.def("CreateLcTLB", &AbsJ::CreateLcTLB)
      .def("CreateLcCeaseTLB", [](AbsJ& self, O md_, O bEnding_) { return self.CreateLcCeaseTLB(md_, bEnding_); },
           py::arg("md_"), py::arg("bEnding_"));

  // Entry points.
  cls.def("GetLcCompID", &AbsJ::GetLcCompID)
      .def("StartTask", &AbsJ::StartTask, py::arg("semStart_") = py::none(), py::arg("tskOpPCheck_") = py::none(),
           py::arg("curTask_") = py::none())
      .def("StopTask", &AbsJ::StopTask, py::arg("bCancel_") = false, py::arg("semStop_") = py::none(),
           py::arg("tskOpPCheck_") = py::none(), py::arg("curTask_") = py::none())
      .def("JoinTask", &AbsJ::JoinTask, py::arg("timeout_") = py::none(), py::arg("tskOpPCheck_") = py::none(),
           py::arg("curTask_") = py::none())
      .def("SelfCheckTask", &AbsJ::SelfCheckTask)
      .def("_SetTaskXPhase", &AbsJ::_SetTaskXPhase, py::arg("xphaseID_"))
      .def("_SetTaskApiContext", &AbsJ::_SetTaskApiContext, py::arg("eApiCtxID_"))
      .def("_SetFwApiBookmark", &AbsJ::_SetFwApiBookmark, py::arg("eFwApiBookmarkID_"))
      .def("_PcSetVitalBroker", [](AbsJ& self, O p, O f) { self.AbsJ::_PcSetVitalBroker(p, pyx::Truth(f)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false);

  // The interface's properties and operations that this class answers.
  cls.def_property_readonly("isAborting", [](AbsJ& self) { return self.StateAnswer("isAborting"); })
      .def_property_readonly("dtaskName", &AbsJ::dtaskName)
      .def_property_readonly("dJobConditionID", &AbsJ::dJobConditionID)
      .def_property_readonly("taskError", &AbsJ::taskError)
      .def_property_readonly("sendOperator", &AbsJ::sendOperator)
      .def_property_readonly("_isCoreWorker", [](AbsJ& self) { return self.BadgeAnswer("isCoreWorker"); })
      .def_property_readonly("_isAlive", &AbsJ::_isAlive)
      .def_property("_tstMtx", &AbsJ::_tstMtx, [](AbsJ& self, O mtxTST_) { self.Set_tstMtx(mtxTST_); })
      .def_property_readonly("_xrNumber", &AbsJ::_xrNumber)
      .def_property("_utConn", &AbsJ::_utConn, [](AbsJ& self, O vv_) { self.Set_utConn(vv_); })
      .def("_GetTaskXPhase", PYX_OWN(AbsJ, _GetTaskXPhase))
      .def("_GetTaskApiContext", PYX_OWN(AbsJ, _GetTaskApiContext))
      .def("_IncEuRNumber", PYX_OWN(AbsJ, _IncEuRNumber))
      .def("_SelfCheckTask", PYX_OWN(AbsJ, _SelfCheckTask))
      .def("_SetGetJobCondition", [](AbsJ& self, O newSt_) { return self.AbsJ::_SetGetJobCondition(newSt_); },
           py::arg("newSt_"))
      .def("_CheckSetJobCondition",
           [](AbsJ& self, O newState_, O bSetOnly_) { return self.AbsJ::_CheckSetJobCondition(newState_, pyx::Truth(bSetOnly_)); },
           py::arg("newState_"), py::arg("bSetOnly_") = false)
      .def("_CheckNotifyLcFailure", PYX_OWN(AbsJ, _CheckNotifyLcFailure))
      .def("_HandleXcp",
           [](AbsJ& self, O xcp_, O bCaught_) { return self.AbsJ::_HandleXcp(xcp_, pyx::Truth(bCaught_)); },
           py::arg("xcp_"), py::arg("bCaughtByApiXtor_") = true)
      .def("_ToString", PYX_OWN(AbsJ, _ToString))
      .def("ToString", [](O self) { return self.attr("_ToString"_n)(); })
      .def("_CleanUp", PYX_OWN(AbsJ, _CleanUp));

  // Private accessors.
  Accessor(cls, "_tskState", &AbsJ::_tskState, &AbsJ::Set_tskState);
  Accessor(cls, "_tskXPhase", &AbsJ::_tskXPhase, &AbsJ::Set_tskXPhase);
  Accessor(cls, "_tskApiCtx", &AbsJ::_tskApiCtx, &AbsJ::Set_tskApiCtx);
  Accessor(cls, "_tskBadge", &AbsJ::_tskBadge, &AbsJ::Set_tskBadge);
  Accessor(cls, "_tskError", &AbsJ::_tskError, &AbsJ::Set_tskError);
  Accessor(cls, "_dHThrd", &AbsJ::_dHThrd, &AbsJ::Set_dHThrd);
  Accessor(cls, "_xrNum", &AbsJ::_xrNum, &AbsJ::Set_xrNum);
  Accessor(cls, "_fwapiBM", &AbsJ::_fwapiBM, &AbsJ::Set_fwapiBM);
  Accessor(cls, "_lcDynTLB", &AbsJ::_lcDynTLB, &AbsJ::Set_lcDynTLB);
  Accessor(cls, "_lcCeaseTLB", &AbsJ::_lcCeaseTLB, &AbsJ::Set_lcCeaseTLB);
  Accessor(cls, "_selfCheckResult", &AbsJ::_selfCheckResult, &AbsJ::Set_selfCheckResult);

  // The private slots, readable under their mangled names.
  for (const char* slot : {"mst", "tst", "tb", "te", "dht", "uc", "sr", "xrn", "abm", "dtlb", "ctlb", "tcid", "tphid",
                           "ptcid"}) {
    cls.def_property_readonly((std::string("_AbsCoreJob__") + slot).c_str(),
                              [slot](const AbsJ& self) { return self.RecordSlot(slot); });
  }

  // The private operation, under the name the class's own code would reach it by.
  cls.def("_AbsCoreJob__UpdateDynTLB",
          [](AbsJ& self, O rn, O ph, O st, O cu) { self._UpdateDynTLB(rn, ph, st, cu); },
          py::arg("euRNumber_") = py::none(), py::arg("xphaseID_") = py::none(), py::arg("tskState_") = py::none(),
          py::arg("bCleanedUp_") = py::none());
  // The getters of member functions take the runtime's call path.
  pyx::FastGetters(cls, &AbsJ::isAlive, &AbsJ::isValid, &AbsJ::isCurrentTask, &AbsJ::ErrorFreeAnswer,
                   &AbsJ::AutoStartAnswer, &AbsJ::isInLcCeaseMode, &AbsJ::isErrorHandlingAvailable,
                   &AbsJ::daprofile, &AbsJ::jobEmblem, &AbsJ::dHThrd, &AbsJ::dxUnit, &AbsJ::xCard,
                   &AbsJ::xrNumber, &AbsJ::taskXPhase, &AbsJ::taskApiContext, &AbsJ::fwApiBookmarkID,
                   &AbsJ::ceaseTLBState, &AbsJ::lcDynamicTLB, &AbsJ::lcCeaseTLB, &AbsJ::dtaskName,
                   &AbsJ::dJobConditionID, &AbsJ::taskError, &AbsJ::sendOperator, &AbsJ::_isAlive,
                   &AbsJ::_xrNumber, &AbsJ::_utConn, &AbsJ::_tstMtx);
}
