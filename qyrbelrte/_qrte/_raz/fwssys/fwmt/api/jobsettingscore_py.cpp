/*
 * Binds two layers of task settings to Python: the record `_XTaskCfgBase` with the values, and the
 * facade `_JobSettingsCore`, which holds a record or none. Facade properties find the record's
 * properties by name at run time, so `aliasName` on the facade ends in the getter or setter bound
 * as `_aliasName`. Nothing checks that pairing at compile time. Module initialisation loads the
 * runtime modules first, then binds the record, then the facade.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingscore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

#include <string>


namespace {
using namespace qyr;
using Cfg = _XTaskCfgBase;
using JobSet = _JobSettingsCore;
using namespace shortnames;

// The flag enumeration, nested in the record's class.
py::object MakeFlagEnum(const std::string& module) {
  using F = _ETaskPrfFlag;
  const pyx::EnumMembers members = pyx::ListedMembers<_ETaskPrfFlag_Members>();
  // The dotted text is the qualified name and matches where BindRecord puts the class, so Python
  // shows it as nested in `_XTaskCfgBase`.
  py::object cls = MakeTaskPrfFlagEnum("_ETaskPrfFlag", module, "_XTaskCfgBase._ETaskPrfFlag", members);
  pyx::RegisterEnum<F>(cls);
  return cls;
}

// A read-write setting of the record: its query and its setter.
template <class G>
void DefSetting(py::class_<Cfg, std::shared_ptr<Cfg>>& cls, const char* name, G get, void (Cfg::*set)(H)) {
  // The value is held as an owned object for the length of the call and passed on as a handle.
  // Nothing is converted here, so the setter gets the Python value as it came.
  cls.def_property(name, get, [set](Cfg& r, O v) { (r.*set)(v); });
}

// The underscore names bound here are a contract with BindFacade. Renaming one still compiles, but
// the matching facade property then fails when it is used.
void BindRecord(py::module_& m, const std::string& module) {
  py::class_<Cfg, std::shared_ptr<Cfg>> cls(m, "_XTaskCfgBase");
  cls.attr("_ETaskPrfFlag") = MakeFlagEnum(module);
  // Written in mangled form: inside a class `_XTaskCfgBase`, Python turns
  // `__DEFAULT_CYCLIC_MPTS_MS` into this name.
  cls.attr("_XTaskCfgBase__DEFAULT_CYCLIC_MPTS_MS") = Cfg::kDefaultCyclicMptsMS;
  cls.attr("_XTaskCfgBase__DEFAULT_CYCLIC_RPTS_MS") = Cfg::kDefaultCyclicRptsMS;
  // The private fields, as held.
  pyx::DefReadOnly(cls,
                   "__bm", &Cfg::_bm,
                   "__an", &Cfg::_an,
                   "__mpt", &Cfg::_mpt,
                   "__f", &Cfg::_f);
  // `__str__` looks `_ToString` up on the Python object instead of calling Cfg directly, so an
  // override in a Python subclass also decides `str()`.
  cls.def(py::init<>())
      .def("__str__", [](H self) { return O(self.attr("_ToString")()); })
      .def_property_readonly("_isValid", &Cfg::_isValid)
      .def_property_readonly("_isFrozen", &Cfg::_isFrozen)
      .def_property_readonly("_isMainTask", &Cfg::_isMainTask);
  DefSetting(cls, "_isPrivilegedTask", &Cfg::_isPrivilegedTask, &Cfg::Set_isPrivilegedTask);
  DefSetting(cls, "_isSyncTask", &Cfg::_isSyncTask, &Cfg::Set_isSyncTask);
  DefSetting(cls, "_aliasName", &Cfg::_aliasName, &Cfg::Set_aliasName);
  DefSetting(cls, "_isRunPhaseEnabled", &Cfg::_isRunPhaseEnabled, &Cfg::Set_isRunPhaseEnabled);
  DefSetting(cls, "_isSetupPhaseEnabled", &Cfg::_isSetupPhaseEnabled, &Cfg::Set_isSetupPhaseEnabled);
  DefSetting(cls, "_isTeardownPhaseEnabled", &Cfg::_isTeardownPhaseEnabled, &Cfg::Set_isTeardownPhaseEnabled);
  // No setter is bound, so assigning from Python raises AttributeError; the external queue's
  // switches are writable.
  cls.def_property_readonly("_isInternalQueueEnabled", &Cfg::_isInternalQueueEnabled);
  DefSetting(cls, "_isExternalQueueEnabled", &Cfg::_isExternalQueueEnabled, &Cfg::Set_isExternalQueueEnabled);
  DefSetting(cls, "_isExternalQueueBlocking", &Cfg::_isExternalQueueBlocking, &Cfg::Set_isExternalQueueBlocking);
  cls.def_property_readonly("_isSingleCycleRunPhase", &Cfg::_isSingleCycleRunPhase);
  DefSetting(cls, "_runPhaseFrequencyMS", &Cfg::_runPhaseFrequencyMS, &Cfg::Set_runPhaseFrequencyMS);
  DefSetting(cls, "_runPhaseMaxProcessingTimeMS", &Cfg::_runPhaseMaxProcessingTimeMS,
             &Cfg::Set_runPhaseMaxProcessingTimeMS);
  // `_AssignProfile` takes `self` as a Python object so that success returns that very object, not
  // another wrapper. `_Freeze()` without an argument runs as `_Freeze(true)`.
  cls.def_static("_GetDefaultRunPhaseFreqMS", &Cfg::_GetDefaultRunPhaseFreqMS)
      .def_static("_GetDefaultRunPhaseMaxProcTimeMS", &Cfg::_GetDefaultRunPhaseMaxProcTimeMS)
      .def("_Clone", &Cfg::_Clone)
      .def("_Freeze", [](Cfg& r, O bCheckMM_) { r._Freeze(pyx::Truth(bCheckMM_)); }, py::arg("bCheckMM_") = true)
      .def("_ToString", &Cfg::_ToString)
      .def("_CleanUp", &Cfg::_CleanUp)
      .def("_CheckFreezeState", &Cfg::_CheckFreezeState)
      .def("_SetMainXTask", [](Cfg& r, O v) { r._SetMainXTask(v); }, py::arg("bMainXT_"))
      // The record itself once copied, none when the copy was refused.
      .def("_AssignProfile", [](O self, O rhs_) { return self.cast<Cfg&>()._AssignProfile(rhs_) ? self : O(py::none()); },
           py::arg("rhs_"));
  pyx::DefReadOnly(cls,
                   "__isValid", &Cfg::PrivIsValid,
                   "__isInvalid", &Cfg::PrivIsInvalid,
                   "__isDefaultRunFreq", &Cfg::PrivIsDefaultRunFreq);
  // Receives the same fifteen getters that were bound as properties above. A getter added there
  // has to be listed here as well to be covered.
  pyx::FastGetters(cls, &Cfg::_isValid, &Cfg::_isFrozen, &Cfg::_isMainTask, &Cfg::_isPrivilegedTask,
                   &Cfg::_isSyncTask, &Cfg::_aliasName, &Cfg::_isRunPhaseEnabled, &Cfg::_isSetupPhaseEnabled, &Cfg::_isTeardownPhaseEnabled, &Cfg::_isInternalQueueEnabled,
                   &Cfg::_isExternalQueueEnabled, &Cfg::_isExternalQueueBlocking, &Cfg::_isSingleCycleRunPhase,
                   &Cfg::_runPhaseFrequencyMS, &Cfg::_runPhaseMaxProcessingTimeMS);
}

// A setting of the facade: the record's query of the same name with a leading underscore,
// `none` without a record; a write hands the value on (its truth value for a switch).
// The record's member of that name, read by an interned name (the reads come on every
// message sent: the host's type cache matches names by identity).
O Interned(const std::string& name_) {
  // The call returns a new reference, which the steal below takes over; borrowing instead would
  // leak one.
  PyObject* p = PyUnicode_InternFromString(name_.c_str());
  if (!p) throw py::error_already_set();
  return py::reinterpret_steal<O>(p);
}
// The facade must hold a record, which both getters test before calling. A missing attribute comes
// back as null with the Python error set and is rethrown as it stands.
O RecordAttr(const JobSet& j_, const O& name_) {
  PyObject* r = PyObject_GetAttr(py::cast(j_.Record()).ptr(), name_.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<O>(r);
}
void DefFacadeRead(py::class_<JobSet, _ITaskConfig, std::shared_ptr<JobSet>>& cls, const char* name, O none) {
  std::string inner = std::string("_") + name;
  // The key is interned once, when the property is bound, and lives in the getter. For `isFrozen`
  // it is `_isFrozen`, and without a record the read gives `none`.
  auto get = [key = Interned(inner), none](const JobSet& j) -> O { return j.Record() ? RecordAttr(j, key) : none; };
  cls.def_property_readonly(name, get);
  // The same `get` serves both registrations, so the two ways of reading cannot give different
  // answers.
  pyx::FastProperty(cls, name, get);
}
void DefFacadeWrite(py::class_<JobSet, _ITaskConfig, std::shared_ptr<JobSet>>& cls, const char* name, O none, bool bSwitch) {
  std::string inner = std::string("_") + name;
  auto get = [key = Interned(inner), none](const JobSet& j) -> O { return j.Record() ? RecordAttr(j, key) : none; };
  // Without a record the write returns with no effect and no error, in step with the read, which
  // then gives `none`.
  cls.def_property(name, get, [inner, bSwitch](JobSet& j, O vv_) {
    if (!j.Record()) return;
    // With `bSwitch` a written 1 reaches the record as True and an empty list as False; other
    // values pass unchanged.
    O v = bSwitch ? O(py::bool_(pyx::Truth(vv_))) : vv_;
    // Going through Python's attribute protocol runs the record's own property setter, so an error
    // raised there reaches the caller of the facade.
    py::setattr(py::cast(j.Record()), inner.c_str(), v);
  });
  pyx::FastProperty(cls, name, get);
}

// The base `_ITaskConfig` must be known to pybind11 by now, or creating the class throws.
// `_AssignProfile` is called as `j.JobSet::_AssignProfile`, which switches virtual dispatch off,
// so a subclass override that calls up to this binding does not land in itself again.
void BindFacade(py::module_& m) {
  O no = py::bool_(false);
  py::class_<JobSet, _ITaskConfig, std::shared_ptr<JobSet>> cls(m, "_JobSettingsCore");
  // A null record arrives in Python as None.
  cls.def_property_readonly("_JobSettingsCore__b", [](const JobSet& j) { return j.Record(); });
  cls.def(py::init<>())
      // Its ToString(), found by name: a subclass's text form decides.
      .def("__str__", [](H self) { return O(self.attr("ToString")()); });
  DefFacadeRead(cls, "isValid", no);
  DefFacadeRead(cls, "isFrozen", no);
  DefFacadeRead(cls, "isMainTask", no);
  DefFacadeWrite(cls, "isPrivilegedTask", no, true);
  DefFacadeWrite(cls, "isSyncTask", no, true);
  // Not a switch: the alias must reach the record as given, and without a record it reads None
  // instead of False.
  DefFacadeWrite(cls, "aliasName", py::none(), false);
  // The record has a setter for this one, but the facade offers it for reading only.
  DefFacadeRead(cls, "isRunPhaseEnabled", no);
  DefFacadeWrite(cls, "isSetupPhaseEnabled", no, true);
  DefFacadeWrite(cls, "isTeardownPhaseEnabled", no, true);
  DefFacadeRead(cls, "isInternalQueueEnabled", no);
  DefFacadeWrite(cls, "isExternalQueueEnabled", no, true);
  DefFacadeWrite(cls, "isExternalQueueBlocking", no, true);
  // The two defaults are static and need neither a facade nor a record. `isCyclicRunPhase` is not
  // simply the opposite of `isSingleCycleRunPhase`: without a record both are False.
  cls.def_static("GetDefaultRunPhaseFrequencyMS", &Cfg::_GetDefaultRunPhaseFreqMS)
      .def_static("GetDefaultRunPhaseMaxProcessingTimeMS", &Cfg::_GetDefaultRunPhaseMaxProcTimeMS)
      .def_property_readonly("isCyclicRunPhase", [](const JobSet& j) { return j.Record() && !j.Record()->_isSingleCycleRunPhase(); });
  DefFacadeRead(cls, "isSingleCycleRunPhase", no);
  // Both times read 0 without a record. They are not switches, so a written 50 is passed on as 50
  // and not as True.
  DefFacadeWrite(cls, "runPhaseFrequencyMS", py::int_(0), false);
  DefFacadeWrite(cls, "runPhaseMaxProcessingTimeMS", py::int_(0), false);
  // The facade's own operations (a subclass binds its overrides under the same names).
  cls.def("ToString", PYX_OWN(JobSet, ToString))
      .def("CloneProfile", PYX_OWN(JobSet, CloneProfile))
      .def("_AssignProfile", [](JobSet& j, O rhs_) { return j.JobSet::_AssignProfile(rhs_); }, py::arg("rhs_"));
  // Marked as overriding the interface's members.
  O marker = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("override");
  // Has to follow the definitions above, since it fetches each function from this class, marks it
  // and stores it back under the same name.
  for (const char* name : {"ToString", "CloneProfile", "_AssignProfile"}) {
    py::setattr(cls, name, marker(pyx::detail::OwnAttr(cls, name)));
  }
  // The private `__isValid` below tells only whether a record is held, while `isValid` asks the
  // record itself. A facade whose record reports itself invalid therefore answers True to the
  // first and False to the second.
  cls.def("_Freeze", [](JobSet& j) { j._Freeze(); })
      .def("_CheckFreezeState", [](JobSet& j) { return j._CheckFreezeState(); })
      .def("_SetMainXTask", [](JobSet& j, O v) { j._SetMainXTask(v); }, py::arg("bMainXT_"))
      .def("_CleanUp", PYX_OWN(JobSet, _CleanUp))
      .def_property_readonly("_JobSettingsCore__isValid", [](const JobSet& j) { return j.Record() != nullptr; })
      .def_property_readonly("_JobSettingsCore__isInvalid", [](const JobSet& j) { return j.Record() == nullptr; });
}

}  // namespace

PYBIND11_MODULE(jobsettingscore, m) {
  // Passed to BindRecord, so the nested flag enumeration names this module as its own.
  const std::string module = m.attr("__name__").cast<std::string>();
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus"});
  // What the module binds of the runtime and of the logging interface.
  pyx::ReExport(m, {{"qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_ITaskConfig"},
                    {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "override"},
                    {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_CoreWordingVault"},
                    {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_ECoreWordingKey"},
                    {"qyrbelrte._qrte._raz.fwssys.assys.corecommons", nullptr},
                    {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface", nullptr}});
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers"});

  // The record comes first because the facade's `__b` getter returns one: with the class already
  // registered, pybind11 can name it by its Python name in that signature.
  BindRecord(m, module);
  BindFacade(m);
}
