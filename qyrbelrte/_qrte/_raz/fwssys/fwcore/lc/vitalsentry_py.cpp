/*
 * Binds the lifecycle guard, its state enumeration and its alive-counter record into a Python
 * module. Construction takes two steps: the factory checks for an already registered guard and
 * makes the C++ object, then the init hook passes the finished Python object to Construct. After
 * that, Python drives the guard thread through the start, stop and join methods. The class
 * attributes set here are partly live settings, since the alive supervision reads some of them
 * back from the Python class.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;
using S = _VitalSentry;

void BindMonData(py::class_<S, _IVitalSentry, std::shared_ptr<S>>& sentry) {
  using D = S::_LcMonData;
  py::class_<D, _AbsSlotsObject, std::shared_ptr<D>> cls(sentry, "_LcMonData");
  // The text methods answer none to Python, while the C++ override returns an empty string.
  cls
      .def(py::init([](O t) { return std::make_shared<D>(std::move(t)); }), py::arg("lcMonAACThreshold_"))
      .def_property("isShutdownEnabled", &D::isShutdownEnabled, [](D& d, O val_) { d.setIsShutdownEnabled(val_); })
      .def_property("aliveAlarmCounter", &D::aliveAlarmCounter, [](D& d, O val_) { d.setAliveAlarmCounter(val_); })
      .def_property("aliveCounter", &D::aliveCounter, [](D& d, O val_) { d.setAliveCounter(val_); })
      .def_property_readonly("_hpDivAB", &D::_hpDivAB)
      .def_property_readonly("isAliveAlarmOn", &D::isAliveAlarmOn)
      .def("_Update", &D::_Update, py::arg("bSDEnabled_"), py::arg("curSDPh_"), py::arg("aliveCtr_"))
      .def("_ToString", [](D&) { return py::none(); })
      .def("ToString", [](D&) { return py::none(); });
  // These names go through the accessors because quiet cycles keep both counters as C++ integers
  // outside their fields.
  pyx::DefReadOnly(cls, "__trsh", &D::threshold, "__bS", &D::isShutdownEnabled, "__aac", &D::aliveAlarmCounter,
                   "__ac", &D::aliveCounter, "__csdph", &D::_hpDivAB);
}
}  // namespace

PYBIND11_MODULE(vitalsentry, m) {
  using St = S::_EVitalSentryState;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // pybind11 needs a base class registered before a class derived from it, so these imports
  // precede the class definitions.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkitbasis",
                      "fwssys.fwcore.lc.runvitality", "fwssys.fwcore.lc.vitalterms", "fwssys.fwcore.lc.vitality",
                      "fwssys.fwcore.lc.vitalchiefface", "fwssys.fwcore.lc.lcmn.vitalwatchcore"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  py::class_<S, _IVitalSentry, std::shared_ptr<S>> cls(m, "_VitalSentry");
  cls.attr("_EVitalSentryState") =
      pyx::MakeListedEnum<S::_EVitalSentryState_Members>(sk.attr("_FwIntEnum"), "_EVitalSentryState", modName,
                            {}, true, "_VitalSentry._EVitalSentryState");
  BindMonData(cls);

  // The first check comes before the object exists: a second guard is refused unregistered.
  cls.def(py::init([](O ppass_, O) {
                     const bool refused = S::RefuseSecondGuard();
                     // A refused guard is still returned, without an exception, but it stays
                     // invalid.
                     return std::make_shared<S>(_OwnerPass::FromPy(ppass_), refused);
                   }),
          py::arg("ppass_"), py::arg("vitalChiefTIF_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O, O vitalChiefTIF_) { self.cast<S&>().Construct(self, vitalChiefTIF_); }, py::arg("ppass_"),
      py::arg("vitalChiefTIF_"));

  cls.attr("_VitalSentry__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS") = S::kDefaultRunCycleLoopTimespanMS;
  cls.attr("_VitalSentry__LC_MON_ALIVE_ALARM_COUNTER_THRESHOLD") = S::kLcMonAliveAlarmCounterThreshold;
  // None makes the alive step compute the offset and store it here: a monitor frequency of 100
  // with a period of 20 gives 5, so the counter must advance by more than 5 per sample. A missing
  // value, or a frequency below the period, gives 1.
  cls.attr("_VitalSentry__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE") = py::none();
  // When false, an alarm ends the alive step with neither a shutdown nor a failure.
  cls.attr("_VitalSentry__bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM") = true;
  // While false, a main task that still runs makes the alarm harmless; true acts on it regardless.
  cls.attr("_VitalSentry__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM") = false;

  // A false result means that nothing will give the semaphore, so the caller must not wait for it.
  cls.def("_GStart", [](S& s, O sem, O runner) { return s._GStart(sem, runner); }, py::arg("semStartStop_"),
          py::arg("vitalChiefSetupRunner_"))
      .def("_GStop", [](S& s, O sem) { s._GStop(sem); }, py::arg("semStartStop_"))
      .def("_GJoin", &S::_GJoin)
      .def_property_readonly("_isGRunning", &S::_isGRunning)
      .def("_GSetLcMonitorImpl", [](S& s, O mon) { s._GSetLcMonitorImpl(mon); }, py::arg("vitalWatchCore_"))
      .def("_GUpdateRunCycleLoopTimespanMS", [](S& s, O ms) { s._GUpdateRunCycleLoopTimespanMS(ms); },
           py::arg("rclTSMS_"));
  cls.def("_ToString", [](S& s) { return pyx::TextOrNone(s.Text()); })
      .def("ToString", [](S& s) { return pyx::TextOrNone(s.Text()); });
  // The index is captured by value because the getter outlives this function; each read fetches
  // what the field holds then.
  const auto field = [](S::EField i) { return [i](const S& s) { return s._field(i); }; };
  pyx::DefReadOnly(cls, "__isInvalid", &S::_isInvalid, "__isGStarted", &S::_isGStarted, "__isGStopped",
                   &S::_isGStopped, "__isGFailed", &S::_isGFailed,
                   "__mst", [](const S& s) -> O {
                     // A cleaned-up guard has no state, which Python sees as none.
                     std::optional<St> st = s._state();
                     return st ? pyx::EnumObject(*st) : O(py::none());
                   },
                   "__f", field(S::kF), "__h", field(S::kH), "__l", field(S::kL), "__m", field(S::kM),
                   "__s", field(S::kS), "__mi", field(S::kMi), "__md", field(S::kMd), "__st", field(S::kSt),
                   "__msr", field(S::kMsr));
}
