// A task configuration's switches as the application task's checks and the framework
// thread's set-up read them, a dozen per task: the facade answers its record's query of the same name with a leading underscore.
// Read in C++ when the facade's class keeps the facade's own property and the record's
// class keeps the record's own query; through the attributes otherwise (a Python override
// of either, a member replaced on the class or on the instance, a stand-in). Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/jobsettingscore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::appjobcfg {

namespace py = pybind11;

enum class Q { kValid, kMainTask, kSyncTask, kRunPhase, kSetupPhase, kTeardownPhase, kIntQueue, kExtQueue, kExtBlocking };

namespace detail {
struct Switch {
  pyx::Hop<_JobSettingsCore> facade;
  pyx::Hop<_XTaskCfgBase> record;
  bool (_XTaskCfgBase::*query)() const;
};
inline Switch& Of(Q q_) {
  using C = _XTaskCfgBase;
  static Switch table[] = {
      {pyx::Hop<_JobSettingsCore>("isValid"), pyx::Hop<C>("_isValid"), &C::_isValid},
      {pyx::Hop<_JobSettingsCore>("isMainTask"), pyx::Hop<C>("_isMainTask"), &C::_isMainTask},
      {pyx::Hop<_JobSettingsCore>("isSyncTask"), pyx::Hop<C>("_isSyncTask"), &C::_isSyncTask},
      {pyx::Hop<_JobSettingsCore>("isRunPhaseEnabled"), pyx::Hop<C>("_isRunPhaseEnabled"), &C::_isRunPhaseEnabled},
      {pyx::Hop<_JobSettingsCore>("isSetupPhaseEnabled"), pyx::Hop<C>("_isSetupPhaseEnabled"),
       &C::_isSetupPhaseEnabled},
      {pyx::Hop<_JobSettingsCore>("isTeardownPhaseEnabled"), pyx::Hop<C>("_isTeardownPhaseEnabled"),
       &C::_isTeardownPhaseEnabled},
      {pyx::Hop<_JobSettingsCore>("isInternalQueueEnabled"), pyx::Hop<C>("_isInternalQueueEnabled"),
       &C::_isInternalQueueEnabled},
      {pyx::Hop<_JobSettingsCore>("isExternalQueueEnabled"), pyx::Hop<C>("_isExternalQueueEnabled"),
       &C::_isExternalQueueEnabled},
      {pyx::Hop<_JobSettingsCore>("isExternalQueueBlocking"), pyx::Hop<C>("_isExternalQueueBlocking"),
       &C::_isExternalQueueBlocking},
  };
  return table[static_cast<int>(q_)];
}
// Whether `obj_` holds an attribute of the name itself (a replacement on the instance).
inline bool OnInstance(py::handle obj_, const pyx::Name& name_) {
  PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
  if (!dp || !*dp) return false;
  PyObject* v = PyDict_GetItemWithError(*dp, name_.get());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return true;  // the look-up by name decides
  }
  return v != nullptr;
}
}  // namespace detail

// The truth of the switch `q_` of the configuration `cfg_` (a given object).
inline bool Flag(py::handle cfg_, Q q_) {
  detail::Switch& s = detail::Of(q_);
  if (_JobSettingsCore* j = s.facade.Native(cfg_); j && !detail::OnInstance(cfg_, s.facade.name())) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return false;  // the facade's answer without a record
    py::object r = py::cast(rec);
    if (_XTaskCfgBase* c = s.record.Native(r); c && !detail::OnInstance(r, s.record.name())) return (c->*s.query)();
    return pyx::AttrTruth(r, s.record.name());
  }
  return pyx::AttrTruth(cfg_, s.facade.name());
}

}  // namespace qyr::appjobcfg
