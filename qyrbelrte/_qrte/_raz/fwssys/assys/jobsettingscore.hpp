// The configuration of an application task: the record `_XTaskCfgBase` with its flag
// enumeration `_ETaskPrfFlag`, and the facade `_JobSettingsCore` through which the rest
// of the runtime (and the front end's configuration object) sees it.
//
// The record holds a flag mask, the alias name, the run-phase period and the maximum
// processing time of one run cycle. Its setters enforce the rules between the settings;
// a refused value is reported as a user error (the logging interface's _XLogErrorEC) and
// clears the whole record, which is invalid from then on. A frozen record refuses every
// change with UE_00185 and stays valid. Nothing here takes a lock: a record is configured
// by its creator, frozen when its task is made, and only read afterwards. Every member is
// called with the GIL held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ETASKPRFFLAG_MEMBERS(X)                                 \
  X(bfNone, 0)                                                      \
  X(bfFrozen, 1)                                                    \
  X(bfDFreq, 2) /* the run-phase period is still the default one */ \
  X(bfMainXT, 4)                                                    \
  X(bfSyncTask, 8)                                                  \
  X(bfRunPhase, 16)                                                 \
  X(bfIntqueue, 32) /* never set */                                 \
  X(bfExtQueue, 64)                                                 \
  X(bfSetupPhase, 128)                                              \
  X(bfPrivileged, 256)                                              \
  X(bfTeardownPhase, 512)                                           \
  X(bfBlockingExtQueue, 1024)
QYR_ENUM(_ETaskPrfFlag, int32_t, QYR_ETASKPRFFLAG_MEMBERS);

// A flag enumeration of a task configuration (the record's, the extension's): a host
// IntFlag, unique, with `compactName` (the name without its "bf" prefix) and the three
// flag operations `AddTaskPrfFlag`, `RemoveTaskPrfFlag` and `IsTaskPrfFlagSet`, which hand
// mask and flag to the bit-mask helpers.
py::object MakeTaskPrfFlagEnum(const char* name_, const std::string& module_, const std::string& qualname_,
                               const pyx::EnumMembers& members_);

class _XTaskCfgBase {
 public:
  // The class constants __DEFAULT_CYCLIC_MPTS_MS and __DEFAULT_CYCLIC_RPTS_MS.
  static constexpr int64_t kDefaultCyclicMptsMS = 50;
  static constexpr int64_t kDefaultCyclicRptsMS = 100;

  _XTaskCfgBase();
  _XTaskCfgBase(const _XTaskCfgBase&) = delete;
  _XTaskCfgBase& operator=(const _XTaskCfgBase&) = delete;

  static int64_t _GetDefaultRunPhaseFreqMS() { return kDefaultCyclicRptsMS; }
  static int64_t _GetDefaultRunPhaseMaxProcTimeMS() { return kDefaultCyclicMptsMS; }

  // The fields as held: the mask (an `_ETaskPrfFlag` value), the alias name, the maximum
  // processing time and the period; each none once the record is cleaned up.
  py::object _bm() const;
  py::object _an() const { return fields_.Get(kAn); }
  py::object _mpt() const { return fields_.Get(kMpt); }
  py::object _f() const { return fields_.Get(kF); }

  // The private queries __isValid, __isInvalid and __isDefaultRunFreq.
  bool PrivIsValid() const { return bm_.has_value(); }
  bool PrivIsInvalid() const { return !bm_.has_value(); }
  bool PrivIsDefaultRunFreq() const { return Has(_ETaskPrfFlag::bfDFreq); }

  // Queries; an invalid record answers false, -1 or none.
  bool _isValid() const { return PrivIsValid(); }
  bool _isFrozen() const { return Has(_ETaskPrfFlag::bfFrozen); }
  bool _isMainTask() const { return Has(_ETaskPrfFlag::bfMainXT); }
  bool _isPrivilegedTask() const { return Has(_ETaskPrfFlag::bfPrivileged); }
  bool _isSyncTask() const { return Has(_ETaskPrfFlag::bfSyncTask); }
  py::object _aliasName() const { return _an(); }
  bool _isRunPhaseEnabled() const { return Has(_ETaskPrfFlag::bfRunPhase); }
  bool _isSetupPhaseEnabled() const { return Has(_ETaskPrfFlag::bfSetupPhase); }
  bool _isTeardownPhaseEnabled() const { return Has(_ETaskPrfFlag::bfTeardownPhase); }
  bool _isInternalQueueEnabled() const { return false; }
  bool _isExternalQueueEnabled() const { return Has(_ETaskPrfFlag::bfExtQueue); }
  bool _isExternalQueueBlocking() const { return Has(_ETaskPrfFlag::bfBlockingExtQueue); }
  bool _isSingleCycleRunPhase() const;
  py::object _runPhaseFrequencyMS() const;
  py::object _runPhaseMaxProcessingTimeMS() const { return _mpt(); }

  // Setters: any value by its truth value, the alias name and the timing as given. A
  // float period or processing time counts seconds; one that is not finite raises the
  // host's error and changes nothing.
  void Set_isPrivilegedTask(py::handle bPrivileged_);
  void Set_isSyncTask(py::handle bSyncTask_);
  void Set_aliasName(py::handle aliasName_);
  void Set_isRunPhaseEnabled(py::handle bEnableRun_);
  void Set_isSetupPhaseEnabled(py::handle bEnableSetup_);
  void Set_isTeardownPhaseEnabled(py::handle bEnableTeardown_);
  void Set_isExternalQueueEnabled(py::handle bExternalQueue_);
  void Set_isExternalQueueBlocking(py::handle bBlockingExtQueue_);
  void Set_runPhaseFrequencyMS(py::handle runPhaseFreqMS_);
  void Set_runPhaseMaxProcessingTimeMS(py::handle runPhaseMPTMS_);

  // True while the record may be changed: false without a report when it is invalid,
  // false after reporting UE_00185 when it is frozen.
  bool _CheckFreezeState() const;
  // Adds (true) or removes (false) the main task's mark.
  void _SetMainXTask(py::handle bMainXT_);
  // Sets the four fields to none: the record is invalid for good.
  void _CleanUp();
  // Sets the frozen flag, after the check of run phase against queue settings; an invalid
  // or frozen record is left as it is.
  void _Freeze(bool bCheckMM_ = true);
  // The copy of a task configuration into this record: true once copied, false when it
  // was refused (or a setter cleared this record on the way).
  bool _AssignProfile(py::handle rhs_);
  // A new record with this record's settings (the default settings for an invalid one).
  std::shared_ptr<_XTaskCfgBase> _Clone() const;
  // The text form, worded from the text database.
  std::string _ToString() const;

 private:
  enum Field : size_t { kAn = 0, kMpt = 1, kF = 2 };

  bool Has(_ETaskPrfFlag f) const { return bm_ && (*bm_ & static_cast<int64_t>(f)) != 0; }
  void Add(_ETaskPrfFlag f);
  void Remove(_ETaskPrfFlag f);
  void Switch(_ETaskPrfFlag f, bool on) { on ? Add(f) : Remove(f); }
  // Reports a refused value and clears the record.
  void Refuse(_EFwErrorCode code, const std::string& msg);
  // A period or processing time in milliseconds, or an empty object once refused: one that
  // is no integer after the conversion (`kindCode`, its text filled with the type's name)
  // or lies below `lowest` (`lowCode`, filled with the value).
  py::object AcceptTime(py::handle v, int64_t lowest, _EFwErrorCode kindCode, _ECoreWordingKey kindText,
                        _EFwErrorCode lowCode, _ECoreWordingKey lowText);
  // The settings of a copy or a clone, in their order, each read by `read(row)` and
  // written through this record's setter; false once a setter cleared this record.
  bool CopyRows(const std::function<py::object(size_t row)>& read);

  std::optional<int64_t> bm_;  // the mask; none marks an invalid record
  pyx::RefFields<3> fields_;
};

// The configuration facade: one record, created with it and kept for its life (its
// clean-up cleans the record up and keeps it). Subclasses override ToString,
// CloneProfile, _AssignProfile and _CleanUp.
class _JobSettingsCore : public _ITaskConfig {
 public:
  _JobSettingsCore();
  ~_JobSettingsCore() override;

  // The record (the field __b); null only for a facade that never got one.
  const std::shared_ptr<_XTaskCfgBase>& Record() const { return b_; }

  virtual py::object ToString();
  virtual py::object CloneProfile();
  // Answers the record for an accepted copy, else none.
  virtual py::object _AssignProfile(py::handle rhs_);
  virtual void _CleanUp();
  void _Freeze();
  bool _CheckFreezeState();
  void _SetMainXTask(py::handle bMainXT_);

 private:
  std::shared_ptr<_XTaskCfgBase> b_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskPrfFlag)
