// Runtime configuration policy: the policy flags, the sink settings, the file handler of
// the file sink and the one process-wide configuration record.
//
// The record's mask is a plain 32-bit integer here; Python sees it as a value of the flag
// enumeration `_EFwRtePolicyID`, whose bits follow the front end's `ERtePolicyID` (read
// when the module loads). Every operation needs the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

// The policies; each has one bit in the mask. The positions of all but the first come
// from the front end's policy ids.
enum class _ERtePolicy : int32_t {
  eAutoStopByDefault = 0,
  eAutoStop,
  eForcedAutoStop,
  eTerminalMode,
  eXMsgDisabled,
  eXMPDisabled,
  eXMPXcpTrackingDisabled,
  eConsoleSinkDisabled,
  eFileSinkEnabled,
  eTcpSinkEnabled,
  eCount,
};

struct _EFwRtePolicyID {
  static constexpr uint32_t bfEnableAutoStopByDefault = 0x80000000u;
  // The bit of a policy (set up when the module loads).
  static uint32_t Bit(_ERtePolicy p_);
  // Records the bit position of each public id (module load).
  static void _SetPublicBit(_ERtePolicy p_, int bitPos_);
  // The policy a public policy id stands for, or none (not a member, or an id the runtime
  // does not know).
  static std::optional<_ERtePolicy> FromPublicID(py::handle policyID_);
  // The Python flag value of a mask.
  static py::object AsFlag(uint64_t mask_);
  // The Python flag for a public policy id, or none (`_FromFwRtePolicyID`).
  static py::object _FromFwRtePolicyID(py::handle policyID_);
};

// Immutable settings of one sink of the log redirection.
class _RDSinkConfig {
 public:
  _RDSinkConfig(py::object bFileSink_, py::object filePath_, py::object fileMode_, py::object pyLogger_,
                py::object ip_, py::object port_, py::object lineEnding_);

  py::object isFileSinkConfig() const { return bF_.get(); }
  bool isTcpSinkConfig() const;
  py::object filePath() const { return fp_.get(); }
  py::object fileMode() const { return fm_.get(); }
  py::object pyLogger() const { return pl_.get(); }
  py::object ip() const { return ip_.get(); }
  py::object port() const { return pt_.get(); }
  py::object lineEnding() const { return le_.get(); }

 private:
  pyx::AnyThreadRef bF_, fp_, fm_, pl_, ip_, pt_, le_;
};

// The interface of the configuration record: every query answers none.
class _ICoreEnvSetup {
 public:
  virtual ~_ICoreEnvSetup() = default;
};

// The arguments of a sink request, as the front end gives them.
struct _RDSinkArgs {
  py::object filePath = py::none();
  py::object encoding = py::none();
  py::object append = py::bool_(false);
  py::object ip = py::none();
  py::object port = py::none();
  py::object lineEnding = py::none();
};

// The process-wide runtime configuration record.
class _CoreEnvSetup : public _AbsSlotsObject, public _ICoreEnvSetup {
 public:
  // A new record; it becomes the singleton when there is none.
  static std::shared_ptr<_CoreEnvSetup> _New();
  // The singleton (created at the first call); with bFreeze_ it is frozen first.
  static std::shared_ptr<_CoreEnvSetup> _GetInstance(bool bFreeze_ = false);
  // The singleton as it stands, none creating (Python: the class slot `__sgltn`).
  static std::shared_ptr<_CoreEnvSetup> Singleton();
  // Whether a policy is in force on the singleton, as `_GetInstance()->IsSet`; once the
  // singleton is frozen (no request changes it until its clean-up) read without a lock.
  static bool IsSetNow(_ERtePolicy p_);

  bool _isValid();
  bool _isFrozen();
  bool _isRteCfgFrozen() { return _isFrozen(); }
  bool _isAutoStopEnabled();
  bool _isForcedAutoStopEnabled() { return IsSet(_ERtePolicy::eForcedAutoStop); }
  bool _isTerminalModeEnabled() { return IsSet(_ERtePolicy::eTerminalMode); }
  bool _isSubSystemMessagingDisabled() { return IsSet(_ERtePolicy::eXMsgDisabled); }
  bool _isSubSystemMultiProcessingDisabled() { return IsSet(_ERtePolicy::eXMPDisabled); }
  bool _isExceptionTrackingOfChildProcessesDisabled() { return IsSet(_ERtePolicy::eXMPXcpTrackingDisabled); }
  bool _isLogRDConsoleSinkDisabled() { return IsSet(_ERtePolicy::eConsoleSinkDisabled); }
  bool _isLogRDFileSinkEnabled() { return IsSet(_ERtePolicy::eFileSinkEnabled); }
  bool _isLogRDTcpSinkEnabled() { return IsSet(_ERtePolicy::eTcpSinkEnabled); }
  bool _isAutoStopEnabledByDefault() { return IsSet(_ERtePolicy::eAutoStopByDefault); }
  bool _isLogRDActiveServiceRequired() { return _isLogRDFileSinkEnabled() || _isLogRDTcpSinkEnabled(); }
  // The sink settings, or none.
  py::object _rdFileSinkConfig() const { return fc_.get(); }
  py::object _rdTcpSinkConfig() const { return tc_.get(); }

  // Private state as Python sees it (none after clean-up).
  py::object _mask() const;
  py::object _freezeMark() const;
  py::object _message() const { return m_.get(); }
  // Not cleaned up (Python: the private `__IsValid`).
  bool IsValidRecord() const { return bm_.has_value(); }
  // Whether a policy (a public id, or a flag value of `_EFwRtePolicyID`) is in force
  // (Python: the private `__IsRtePolicySet`).
  bool IsRtePolicySet(py::handle rtePolicyID_);

  // Applies a policy request (an id, a list of ids or none) as a whole: it is checked
  // completely before anything is opened, attached or stored. Answers the singleton.
  static std::shared_ptr<_CoreEnvSetup> _ConfigureRtePolicy(py::handle fwrtePolicy_, const _RDSinkArgs& args_);
  // Configures one sink. Answers the singleton.
  static std::shared_ptr<_CoreEnvSetup> _ConfigureRDSink(py::handle fwrtePolicy_, const _RDSinkArgs& args_);

  // The text form, or none after clean-up.
  std::optional<std::string> _ToStringOpt();
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUp() override;

 private:
  struct SinkPlan;
  _CoreEnvSetup();

  using Lock = std::shared_ptr<_RecursiveLockNoGil>;
  // The record's lock, or null after clean-up; the caller keeps the copy while it holds it.
  Lock GetLock() const;
  bool IsSet(_ERtePolicy p_) { return IsSetBits(_EFwRtePolicyID::Bit(p_)); }
  bool IsSetBits(uint64_t bits_);
  bool IsFrozenLocked() const { return bm_.has_value() && m_.empty() && bF_.value_or(false); }
  // Sets the message and reports it with the code (none: the pending message again).
  void Refuse(std::optional<_EFwErrorCode> code_, const std::string& msg_);
  // The refusal of a file sink that cannot be prepared (UE_00264).
  void RefuseFileSink(const py::error_already_set& xcp_);
  // Checks one sink request without side effects; none when refused (reported).
  std::optional<SinkPlan> CheckRDSink(py::handle fwrtePolicy_, const _RDSinkArgs& args_, bool bFilePlanned_,
                                      bool bTcpPlanned_);
  // Prepares and stores a checked sink; false when the file could not be prepared (reported).
  bool ApplyRDSink(const SinkPlan& plan_);

  Lock l_;                       // __l
  std::optional<uint32_t> bm_;   // __bm; none: cleaned up
  std::optional<bool> bF_;       // __bF
  pyx::AnyThreadRef fc_;         // __fc
  pyx::AnyThreadRef tc_;         // __tc
  pyx::AnyThreadRef m_;          // __m
  pyx::AnyThreadRef fh_;         // the file sink's handler, closed by the clean-up
};

// The host and front-end objects the record works with, set when the module loads.
namespace coreenvsetup {
struct PyClasses {
  py::object flagCls;        // _EFwRtePolicyID
  py::object publicIdCls;    // the front end's ERtePolicyID
  py::object lineEndingCls;  // the front end's ELineEnding
  py::object (*fileHandlerCls)() = nullptr; // _RDFileHandler, made at its first use
};
void _SetPyClasses(PyClasses classes_);
py::handle FlagClass();
py::handle PublicIdClass();
py::handle LineEndingClass();
// A member of the public policy ids by name.
py::object PublicId(const pyx::Name& name_);
// The terminator of a line ending: "", LF, CR or CR LF; none for a value that is none.
py::object Terminator(py::handle lineEnding_);

struct FileSink {
  py::object logger, handler, path;
};
// Opens the log file (created, emptied for "w") and attaches its handler to the named
// logger, which keeps the lines to itself. Raises what the host raises. With `bNewFile_`
// (a default name, not the application's) the file is created, never an existing name or
// a link standing there followed: a name that is taken is replaced by another beside it
// (`path` answers the one opened).
FileSink PrepareFileSink(py::handle path_, py::handle mode_, py::handle encoding_, const std::string& loggerName_,
                         const std::string& format_, bool bNewFile_ = false);
// Detaches the handler from the sink's logger and closes it; failures are dropped.
void ReleaseFileSink(py::handle fileSinkConfig_, py::object handler_);
}  // namespace coreenvsetup

}  // namespace qyr
