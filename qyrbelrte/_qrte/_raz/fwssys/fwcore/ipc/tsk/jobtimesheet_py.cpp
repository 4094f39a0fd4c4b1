#include <pybind11/stl.h>
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(jobtimesheet, m) {
  using C = _JobTimeSheet;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwcore.base.gracespan", "fwssys.fwcore.logging.plainjournalface"});

  auto span = [](void (C::*set)(py::handle)) {
    return [set](C& self, py::object timespanMS_) { (self.*set)(timespanMS_); };
  };
  auto none = [](const char* name) { return py::arg(name) = py::none(); };

  py::class_<C, _AbsSlotsObject, std::shared_ptr<C>> cls(m, "_JobTimeSheet");
  cls.def(py::init([](py::object uniqueName_, py::object runPhaseFreqMS_, py::object runPhaseMPTMS_,
                      py::object cceaseFreqMS_, py::object bStrictTiming_, py::object bFRPermission_,
                      py::object bLcMonitor_, py::object xtPrfExt_, py::object cloneBy_) {
            return C::Create(C::Args{uniqueName_, runPhaseFreqMS_, runPhaseMPTMS_, cceaseFreqMS_, bStrictTiming_,
                                     bFRPermission_, bLcMonitor_, xtPrfExt_, cloneBy_});
          }),
          none("uniqueName_"), none("runPhaseFreqMS_"), none("runPhaseMPTMS_"), none("cceaseFreqMS_"),
          none("bStrictTiming_"), none("bFRPermission_"), none("bLcMonitor_"), none("xtPrfExt_"), none("cloneBy_"))
      .def_property_readonly("isValid", &C::isValid)
      .def_property("isLcFailureReportPermissionEnabled", &C::isLcFailureReportPermissionEnabled,
                    [](C& self, py::object bEnabled_) { self.SetLcFailureReportPermission(bEnabled_); })
      .def_property_readonly("args", &C::args)
      .def_property_readonly("kwargs", &C::kwargs)
      .def_property_readonly("uniqueName", &C::uniqueName)
      .def_property("runPhaseFreqMS", &C::runPhaseFreqMS, span(&C::SetRunPhaseFreqMS))
      .def_property("runPhaseMaxProcTimeMS", &C::runPhaseMaxProcTimeMS, span(&C::SetRunPhaseMaxProcTimeMS))
      .def_property("cyclicCeaseTimespanMS", &C::cyclicCeaseTimespanMS, span(&C::SetCyclicCeaseTimespanMS))
      .def_property_readonly("_revisedPerLcMonCycleTotalProcTimespanMS",
                             &C::_revisedPerLcMonCycleTotalProcTimespanMS)
      .def("_SetStartArgs", [](C& self, py::args args_, py::kwargs kwargs_) { self._SetStartArgs(args_, kwargs_); })
      .def("_UpdateUniqueName", [](C& self, py::object uniqueName_) { self._UpdateUniqueName(uniqueName_); },
           py::arg("uniqueName_"))
      .def("_Clone",
           [](C& self, py::object) -> py::object {
             std::shared_ptr<C> c = self._Clone();
             return c ? py::cast(c) : py::object(py::none());
           },
           py::arg("bPrint_") = false)
      .def("_ToString", &C::_ToString)
      .def_static("_GetLcMonitorCyclicRunPauseTimespanMS", &C::_GetLcMonitorCyclicRunPauseTimespanMS)
      .def_static("_ClsDepInjection",
                  [](py::object dinjCmd_, py::object runPauseTimespanMS_) {
                    return C::_ClsDepInjection(dinjCmd_, runPauseTimespanMS_);
                  },
                  py::arg("dinjCmd_"), none("runPauseTimespanMS_"))
      // The private members, as the class's own code names them.
      .def_property_readonly("_JobTimeSheet__isInvalid", &C::_isInvalid)
      .def_static("_JobTimeSheet__GetLcMonCyclicRunPauseTimespanMS", &C::_GetLcMonCyclicRunPauseTimespanMS)
      .def_static("_JobTimeSheet__GetDeviatedTimespan",
                  [](py::object timespan_) { return C::_GetDeviatedTimespan(pyx::IndexAsInt64(timespan_)); },
                  py::arg("timespan_"))
      .def("_JobTimeSheet__CheckForReCalculation", &C::_CheckForReCalculation)
      .def("_JobTimeSheet__RecalculateRevisedAttributes", &C::_RecalculateRevisedAttributes);
  pyx::DefReadOnly(cls,
                   "__rmp", &C::_rmp,
                   "__rmp2", &C::_rmp2,
                   "__bR", &C::_bR,
                   "__bS", &C::_bS,
                   "__bP", &C::isLcFailureReportPermissionEnabled,
                   "__un", &C::uniqueName,
                   "__rf", &C::runPhaseFreqMS,
                   "__mp", &C::runPhaseMaxProcTimeMS,
                   "__cf", &C::cyclicCeaseTimespanMS,
                   "__a", &C::_a,
                   "__k", &C::_k);
  cls.def_property_readonly_static("_JobTimeSheet__LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS",
                                    [](py::object) { return C::_GetLcMonitorCyclicRunPauseTimespanMS(); });
  cls.attr("_JobTimeSheet__bDEFAULT_STRICT_TIMING"_n) = C::_bDEFAULT_STRICT_TIMING;
  cls.attr("_JobTimeSheet__bDEFAULT_LC_FAILURE_REPORT_PERMISSION"_n) = C::_bDEFAULT_LC_FAILURE_REPORT_PERMISSION;
  cls.attr("_JobTimeSheet__DEFAULT_CEASE_CYCLE_TIMESPAN_MS"_n) = C::_DEFAULT_CEASE_CYCLE_TIMESPAN_MS;
  cls.attr("_JobTimeSheet__DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS"_n) = C::_DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
  cls.attr("_JobTimeSheet__PROC_TIMESPAN_DEVIATION_FACTOR"_n) = C::_PROC_TIMESPAN_DEVIATION_FACTOR;
  cls.attr("_JobTimeSheet__PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD"_n) = C::_PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD;
  cls.attr("_JobTimeSheet__LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS"_n) = C::_LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS;
  cls.attr("_JobTimeSheet__DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS"_n) =
      C::_DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
  // The getters of member functions take the runtime's call path.
  pyx::FastGetters(cls, &C::isValid, &C::args, &C::kwargs, &C::uniqueName,
                   &C::_revisedPerLcMonCycleTotalProcTimespanMS, &C::_isInvalid);
}
