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
}  // namespace detail

// The truth of the switch `q_` of the configuration `cfg_` (a given object).
inline bool Flag(py::handle cfg_, Q q_) {
  detail::Switch& s = detail::Of(q_);
  if (_JobSettingsCore* j = s.facade.Native(cfg_); j && !pyx::OnInstance(cfg_, s.facade.name().get())) {
    const std::shared_ptr<_XTaskCfgBase>& rec = j->Record();
    if (!rec) return false;  // the facade's answer without a record
    py::object r = py::cast(rec);
    if (_XTaskCfgBase* c = s.record.Native(r); c && !pyx::OnInstance(r, s.record.name().get())) return (c->*s.query)();
    return pyx::AttrTruth(r, s.record.name());
  }
  return pyx::AttrTruth(cfg_, s.facade.name());
}

}  // namespace qyr::appjobcfg
