// Subsystem configuration: the configuration objects through which the subsystem
// deputies set up the logging and IPC subsystems (their configuration-entity ids, the log
// header formats and the fixed IPC settings), and the supervisor configuration that
// builds, owns and hands them out by subsystem id.
//
// All of them are owner-protected: only the owner's pass cleans them up, and an owner
// gives its own pass to what it builds. A configuration whose checks fail cleans itself
// up in its constructor and reports a fatal code; its creator tests `isValid`.
// No locks: each object is complete before it is handed out. Everything needs the GIL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The configuration steps of the logging subsystem, in the order a deputy applies them.
enum class _ELoggingConfigEntityID : int32_t {
  eLogConfig__CI = 200,
  eQyrFault__ReleaseModeStatus,
  eJournalItemHighlighting__Set,
  eFwJournalItemHeaderFormat__Set,
  eUserJournalItemHeaderFormat__Set,
  eJournalFace__CleanUp,
  eVLoggingImpl__CleanUp,
  eLogUniqueID__Reset,
  eLogConfig__Setup,
};

// The configuration steps of the IPC subsystem, in the order a deputy applies them.
enum class _EIpcConfigEntityID : int32_t {
  eAbsFwService__CleanFwsTable = 100,
  eMessageClusterMap__CleanMap,
  eAbsFwService__DefineFwsTable,
  eLockKitGuard__Singleton,
  eTaskID__Defines,
  eExecutionProfile__LcMonitorRunCycle,
  eAutoEnclosedThreadsBag,
  eStartupThread__Singleton,
  eTaskManager__Singleton,
  eXTaskConn__PRFC,
  eXProcConn__PMI,
  eFwApi__ConnAccessLock,
  eFwApiImplShare__AccessLock,
  eLcFailure__LcResultSilentMode,
};

// ---------------------------------------------------------------------------------------
// Base
// ---------------------------------------------------------------------------------------

// Binds one subsystem id to the start-up policy and the start-up configuration of the run
// (both shared, never cleaned up here). Valid exactly while it holds the subsystem id.
class _FwSSysConfigBase : public _ProtAbsSlotsObject {
 public:
  // `eSSysID_` must be a member of `_ESubSysID`, `suPolicy_` answer `isValid` and
  // `startupCfg_` answer `_isValid` with true; otherwise the object stays invalid and
  // VFE_00056 is reported.
  _FwSSysConfigBase(std::optional<int64_t> ppass_, py::handle eSSysID_, py::handle suPolicy_, py::handle startupCfg_);

  // Only the owner's pass: the checks follow with _Construct. Python builds its objects
  // so, since a Python subclass's hooks are reachable only once its object exists.
  struct Deferred {};
  _FwSSysConfigBase(std::optional<int64_t> ppass_, Deferred);
  void _Construct(std::optional<int64_t> ppass_, py::handle eSSysID_, py::handle suPolicy_, py::handle startupCfg_);

  bool isValid() const { return sid_.has_value(); }
  std::optional<_ESubSysID> subsystemID() const { return sid_; }
  py::object coreBootRule() const { return sp_.get(); }
  py::object coreBootSettings() const { return sc_.get(); }

  // The text form, where `className_` is the name of the object's class; none while
  // invalid.
  virtual std::optional<std::string> ToStringOf(const std::string& className_);
  std::string _ToString() override { return ToStringOf(ClassNameOf(*this)).value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

 protected:
  // The checks of construction, run once the derived fields are set, so that a failed
  // check runs the concrete class's clean-up hook. Answers isValid().
  bool SetUp(std::optional<int64_t> ppass_, std::optional<_ESubSysID> eSSysID_, py::handle suPolicy_,
             py::handle startupCfg_);
  // A truth query of the start-up configuration; none while invalid.
  py::object ReadThrough(const char* attr_) const;

 private:
  pyx::AnyThreadRef sp_;  // __sp
  pyx::AnyThreadRef sc_;  // __sc
  std::optional<_ESubSysID> sid_;  // __sid
};

// ---------------------------------------------------------------------------------------
// Log header format
// ---------------------------------------------------------------------------------------

// The twelve header switches of log entries, in declaration order.
enum class _EHeaderSwitch : int {
  UniqueID, Timestamp, TaskName, TaskID, FuncName, FileName, LineNo, Callstack, RaisedByInfo, ExecUnitNum,
  ErrorImpact, TaskExecutionPhase,
};
inline constexpr int kHeaderSwitchCount = 12;

// One set of header switches (framework or user entries). Each switch keeps the value it
// was given; all are none once the owner cleaned the format up.
class _LogHeaderFormat : public _ProtAbsSlotsObject {
 public:
  using Values = std::array<py::object, kHeaderSwitchCount>;  // an empty object: unchanged

  _LogHeaderFormat(std::optional<int64_t> ppass_, bool bFW_, bool bRelMode_);
  // A new valid format, or null (a format that did not come out valid is dropped).
  static std::shared_ptr<_LogHeaderFormat> CreateLogHeaderFormat(std::optional<int64_t> ppass_, bool bFW_,
                                                                  bool bRelMode_);

  // The switch as stored, or none.
  py::object Switch(_EHeaderSwitch s_) const { return sw_[Index(s_)].get(); }
  // The switch's truth value (false once cleaned up).
  bool IsOn(_EHeaderSwitch s_) const;
  bool _isValid() const { return !sw_[Index(_EHeaderSwitch::UniqueID)].empty(); }

  // Changes the given switches; when the raised-by switch is not given it follows the
  // call-stack switch.
  void _Update(Values values_);

  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

 private:
  static constexpr size_t Index(_EHeaderSwitch s_) { return static_cast<size_t>(s_); }
  void Set(_EHeaderSwitch s_, py::object v_);

  std::array<pyx::AnyThreadRef, kHeaderSwitchCount> sw_;
};

// ---------------------------------------------------------------------------------------
// Logging and IPC configurations
// ---------------------------------------------------------------------------------------

// The logging subsystem's configuration: log levels, release mode and highlighting read
// through the start-up configuration at each call; two header formats built once.
class _SSConfigLogging : public _FwSSysConfigBase {
 public:
  _SSConfigLogging(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_);
  _SSConfigLogging(std::optional<int64_t> ppass_, Deferred d_) : _FwSSysConfigBase(ppass_, d_) {}
  void _Construct(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_);

  py::object isQyrFaultReleaseModeEnabled() const { return ReadThrough("_isReleaseModeEnabled"); }
  py::object isLogHighlightingEnabled() const { return ReadThrough("_isLogHighlightingEnabled"); }
  py::object fwLogLevel() const { return ReadThrough("_fwLogLevel"); }
  py::object userLogLevel() const { return ReadThrough("_userLogLevel"); }
  std::shared_ptr<_LogHeaderFormat> fwLogHeaderFormat() const { return hf_; }
  std::shared_ptr<_LogHeaderFormat> userLogHeaderFormat() const { return hfu_; }

  void _CleanUpByOwnerRequest() override;

 private:
  bool SetUpHeaderFormats();

  std::shared_ptr<_LogHeaderFormat> hf_;   // __hf
  std::shared_ptr<_LogHeaderFormat> hfu_;  // __hfu
};

// The IPC subsystem's configuration: fixed settings.
class _SSConfigIPC : public _FwSSysConfigBase {
 public:
  static constexpr int64_t kLcMonCyclicRunPauseTimespanMS = 50;
  static constexpr int64_t kVitalSentryRunCycleLoopTimespanMS = 20;
  static constexpr int64_t kCoreGateLinkOnDisconnectTimespanMS = 100;

  _SSConfigIPC(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_);
  _SSConfigIPC(std::optional<int64_t> ppass_, Deferred d_) : _FwSSysConfigBase(ppass_, d_) {}
  void _Construct(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_);

  py::object isSilentFwLogLevel() const { return ReadThrough("_isSilentFwLogLevel"); }
  std::optional<bool> isLockKitGuardEnabled() const { return bmv1_; }
  std::optional<int64_t> lcMonCyclicRunPauseTimespanMS() const { return imv1_; }
  std::optional<int64_t> vitalSentryRunCycleLoopTimespanMS() const { return imv2_; }
  std::optional<int64_t> coreGateLinkOnDisconnectTimespanMS() const { return imv3_; }

  std::optional<std::string> ToStringOf(const std::string& className_) override;
  void _CleanUpByOwnerRequest() override;

 private:
  std::optional<bool> bmv1_{true};
  std::optional<int64_t> imv1_{kLcMonCyclicRunPauseTimespanMS}, imv2_{kVitalSentryRunCycleLoopTimespanMS},
      imv3_{kCoreGateLinkOnDisconnectTimespanMS};
};

// ---------------------------------------------------------------------------------------
// Supervisor configuration
// ---------------------------------------------------------------------------------------

// Builds and owns one configuration for every core subsystem except itself, and hands
// them out by subsystem id. At most one is published at a time (a second is refused,
// VFE_00934); one that cannot build all its configurations ends itself (VFE_00935).
class _SSConfigSupervisor : public _FwSSysConfigBase {
 public:
  // The constructor and the publication in one step (a published configuration is kept
  // by the class until its owner cleans it up).
  static std::shared_ptr<_SSConfigSupervisor> _New(std::optional<int64_t> ppass_, py::handle suPolicy_,
                                                   py::handle startupCfg_);

  int64_t numSubsystems() const;
  // The configuration of a subsystem, the supervisor's own included; null for the others.
  std::shared_ptr<_FwSSysConfigBase> GetSubSystemConfig(_ESubSysID eSSysID_);
  // The same for Python values: anything that is no subsystem id answers null after
  // reporting VFE_00936.
  std::shared_ptr<_FwSSysConfigBase> GetSubSystemConfig(py::handle eSSysID_);
  std::shared_ptr<_SSConfigLogging> subsystemConfigLogging();
  std::shared_ptr<_SSConfigIPC> subsystemConfigIPC();
  std::shared_ptr<_SSConfigSupervisor> subsystemConfigSupervisor();

  std::optional<std::string> ToStringOf(const std::string& className_) override;
  void _CleanUpByOwnerRequest() override;

  // Whether a supervisor configuration is published (Python: `__sgltn`).
  static std::shared_ptr<_SSConfigSupervisor> PublishedInstance();
  // The map of held configurations by subsystem id value, a new dict in the order built;
  // none after clean-up (Python: `__ac`).
  py::object ConfigMap() const;

 private:
  _SSConfigSupervisor(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_);
  bool BuildSubsystemConfigs(py::handle suPolicy_, py::handle startupCfg_);

  // __ac: subsystem id value -> configuration, in the order built; none after clean-up.
  std::optional<std::vector<std::pair<int32_t, std::shared_ptr<_FwSSysConfigBase>>>> ac_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELoggingConfigEntityID)
QYR_PY_ENUM_CASTER(qyr::_EIpcConfigEntityID)
