// Common kinds and constants: enumeration roots, execution and dependency-injection
// commands, subsystem ids, shared characters and texts, limits, version and system facts.
//
// The enumerations exist twice: as C++ enum classes (used in C++ signatures) and as real
// Python enumerations made when the module `sharedkinds` is loaded; the type casters map
// one to the other. C++ code that casts them needs that module imported first.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Execution commands, dependency-injection commands, subsystem ids
// ----------------------------------------------------------------------------------------

// The answer of every run-phase callback, rule check and run evaluation.
#define QYR_EEXECUTIONCMDID_MEMBERS(X) \
  X(eAbortOrFailed, -1)                \
  X(eCancelOrNOK, 0)                   \
  X(eStopOrNOK, 1)                     \
  X(eContinueOrOK, 2)
QYR_ENUM(_EExecutionCmdID, int32_t, QYR_EEXECUTIONCMDID_MEMBERS);

// The command handed to the class-level dependency-injection hooks.
#define QYR_EDEPINJCMD_MEMBERS(X) \
  X(eDontCare, 0)                 \
  X(eInject, 1)                   \
  X(eReInject, 2)                 \
  X(eDeInject, 3)                 \
  X(eFinalize, 4)
QYR_ENUM(_EDepInjCmd, int32_t, QYR_EDEPINJCMD_MEMBERS);

// The framework's subsystems: one core subsystem with three core members, the error
// handling and three public subsystems.
#define QYR_ESUBSYSID_MEMBERS(X) \
  X(eCore, 100)                  \
  X(eLogging, 101)               \
  X(eIPC, 102)                   \
  X(eSupervisor, 103)            \
  X(eErrH, 200)                  \
  X(eTmr, 300)                   \
  X(eMsg, 400)                   \
  X(eMP, 500)
QYR_ENUM(_ESubSysID, int32_t, QYR_ESUBSYSID_MEMBERS);

// Protocol versions of the host's object serialisation (a plain enumeration in Python:
// its members are not integers).
#define QYR_EPPVERSION_MEMBERS(X) \
  X(eVersion0, 0)                 \
  X(eVersion1, 1)                 \
  X(eVersion2, 2)                 \
  X(eVersion3, 3)                 \
  X(eVersion4, 4)                 \
  X(eVersion5, 5)
QYR_ENUM(_EPPVersion, int32_t, QYR_EPPVERSION_MEMBERS);

// Predicates and conversions of the execution commands (the operations of the Python
// enumeration `_EExecutionCmdID`).
namespace xcmd {
constexpr bool IsContinue(_EExecutionCmdID c) { return c == _EExecutionCmdID::eContinueOrOK; }
constexpr bool IsStop(_EExecutionCmdID c) { return c == _EExecutionCmdID::eStopOrNOK; }
constexpr bool IsCancel(_EExecutionCmdID c) { return c == _EExecutionCmdID::eCancelOrNOK; }
constexpr bool IsAbort(_EExecutionCmdID c) { return c == _EExecutionCmdID::eAbortOrFailed; }
constexpr bool IsOK(_EExecutionCmdID c) { return IsContinue(c); }
constexpr bool IsNOK(_EExecutionCmdID c) { return IsStop(c) || IsCancel(c); }
constexpr _EExecutionCmdID Continue() { return _EExecutionCmdID::eContinueOrOK; }
constexpr _EExecutionCmdID Stop() { return _EExecutionCmdID::eStopOrNOK; }
constexpr _EExecutionCmdID Cancel() { return _EExecutionCmdID::eCancelOrNOK; }
constexpr _EExecutionCmdID Abort() { return _EExecutionCmdID::eAbortOrFailed; }
constexpr _EExecutionCmdID OK() { return Continue(); }
constexpr _EExecutionCmdID NOK() { return Stop(); }
// The member's name without its first character ("ContinueOrOK").
const char* CompactName(_EExecutionCmdID c);
// The command an arbitrary value stands for: a member of an integer enumeration by its
// value (-1..2, else abort), a boolean (true: continue, false: stop), anything else abort.
_EExecutionCmdID ConvertFrom(py::handle xcmd_);
// The command for the current state of a runnable or framework task, read from its
// queries `_isInvalid`, `_isInLcCeaseMode`, `_lcCeaseTLB`, `isRunning`, `isAborting`,
// `isFailed` and `isCanceling` (by attribute). What a query raises passes to the caller.
_EExecutionCmdID MapExecState2ExecCmdID(py::handle xinst_);
}  // namespace xcmd

namespace depinj {
constexpr bool IsInject(_EDepInjCmd c) { return c == _EDepInjCmd::eInject; }
constexpr bool IsReInject(_EDepInjCmd c) { return c == _EDepInjCmd::eReInject; }
constexpr bool IsDeInject(_EDepInjCmd c) { return c == _EDepInjCmd::eDeInject; }
constexpr bool IsFinalize(_EDepInjCmd c) { return c == _EDepInjCmd::eFinalize; }
}  // namespace depinj

namespace subsys {
constexpr bool IsSupervisor(_ESubSysID s) { return s == _ESubSysID::eSupervisor; }
constexpr bool IsIPC(_ESubSysID s) { return s == _ESubSysID::eIPC; }
constexpr bool IsLogging(_ESubSysID s) { return s == _ESubSysID::eLogging; }
constexpr bool IsTmr(_ESubSysID s) { return s == _ESubSysID::eTmr; }
constexpr bool IsMsg(_ESubSysID s) { return s == _ESubSysID::eMsg; }
constexpr bool IsMP(_ESubSysID s) { return s == _ESubSysID::eMP; }
constexpr bool IsPublicSubsystem(_ESubSysID s) { return IsMsg(s) || IsMP(s) || IsTmr(s); }
constexpr bool IsTLSubsystem(_ESubSysID s) {
  return s == _ESubSysID::eCore || s == _ESubSysID::eErrH || IsTmr(s) || IsMsg(s) || IsMP(s);
}
constexpr bool IsCoreMember(_ESubSysID s) { return pyx::Value(_ESubSysID::eCore) < pyx::Value(s) && pyx::Value(s) < pyx::Value(_ESubSysID::eErrH); }
constexpr int32_t GetCoreMembersCount() { return pyx::Value(_ESubSysID::eSupervisor) - pyx::Value(_ESubSysID::eCore); }
// All members in declaration order.
inline constexpr _ESubSysID kAll[] = {_ESubSysID::eCore, _ESubSysID::eLogging, _ESubSysID::eIPC,
                                      _ESubSysID::eSupervisor, _ESubSysID::eErrH, _ESubSysID::eTmr,
                                      _ESubSysID::eMsg, _ESubSysID::eMP};
}  // namespace subsys

// ----------------------------------------------------------------------------------------
// Constants and limits
// ----------------------------------------------------------------------------------------

// Shared characters and texts; modules take these rather than writing literals.
struct _CommonDefines {
  static constexpr const char* _CHAR_SIGN_LF = "\n";
  static constexpr const char* _CHAR_SIGN_CR = "\r";
  static constexpr const char* _CHAR_SIGN_BAR = "|";
  static constexpr const char* _CHAR_SIGN_DOT = ".";
  static constexpr const char* _CHAR_SIGN_TAB = "\t";
  static constexpr const char* _CHAR_SIGN_DASH = "-";
  static constexpr const char* _CHAR_SIGN_HASH = "#";
  static constexpr const char* _CHAR_SIGN_COLON = ":";
  static constexpr const char* _CHAR_SIGN_COMMA = ",";
  static constexpr const char* _CHAR_SIGN_SLASH = "/";
  static constexpr const char* _CHAR_SIGN_SPACE = " ";
  static constexpr const char* _CHAR_SIGN_ESCAP = "\\";
  static constexpr const char* _CHAR_SIGN_UNDERSCORE = "_";
  static constexpr const char* _CHAR_SIGN_APOSTROPHE = "'";
  static constexpr const char* _CHAR_SIGN_LEFT_BRACE = "{";
  static constexpr const char* _CHAR_SIGN_RIGHT_BRACE = "}";
  static constexpr const char* _CHAR_SIGN_LESS_THAN = "<";
  static constexpr const char* _CHAR_SIGN_LARGER_THAN = ">";
  static constexpr const char* _CHAR_SIGN_LEFT_PARANTHESIS = "(";
  static constexpr const char* _CHAR_SIGN_RIGHT_PARANTHESIS = ")";
  static constexpr const char* _CHAR_SIGN_LEFT_SQUARED_BRACKET = "[";
  static constexpr const char* _CHAR_SIGN_RIGHT_SQUARED_BRACKET = "]";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_READ = "r";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_WRITE = "w";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_APPEND = "a";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_BINARY = "b";
  static constexpr const char* _STR_NONE = "None";
  static constexpr const char* _STR_EMPTY = "";
  static constexpr const char* _STR_TIME_UNIT_MS = "ms";
  static constexpr const char* _STR_ENCODING_UTF8 = "utf-8";
  static constexpr int kSizeDashLineLong = 80;
  static constexpr int kSizeDashLineShort = 5;
  static const char* const _DASH_LINE_LONG;   // 80 x "-"
  static const char* const _DASH_LINE_SHORT;  // 5 x "-"
  static constexpr const char* kValidBooleanTrueAsStr = "true";
  static constexpr const char* kValidBooleanFalseAsStr = "false";

  // "true" -> true, "false" -> false (exact, case-sensitive); anything else, texts and
  // other values alike, -> none, or false when bOneWayMatch_ is set.
  static std::optional<bool> _StrToBool(std::string_view str_, bool bOneWayMatch_ = false);
  // The same for any Python value; answers True, False or None.
  static py::object _StrToBool(py::handle str_, bool bOneWayMatch_ = false);
};

struct _Limits {
  static constexpr int64_t MAX_INT = std::numeric_limits<int64_t>::max();
  static constexpr int64_t MIN_INT = -MAX_INT - 1;
};

// ----------------------------------------------------------------------------------------
// Version record
// ----------------------------------------------------------------------------------------

// The runtime's own version record (1, 0, none) and the front end's, stored by the front
// end; version texts such as "v1.0". Needs the GIL.
struct _FwVersion {
  static std::string _GetRteVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
  // "-" until the front end stored its record.
  static std::string _GetFeVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
  // The text of any record (a sequence of 2 to 5 items); raises the host's IndexError for
  // a record that is too short and its TypeError for one without a length.
  static std::string _GetVersionInfo(py::handle rawInfo_, bool bShort_ = false, bool bSkipPrefix_ = false);
  // (1, 0, 0).
  static py::tuple _GetRteVersionRawInfo();
  // Keeps the first three items of feVersion_; a patch number 0 is kept as none.
  static void _SetFeVersionRawInfo(py::handle feVersion_);
  // The runtime's record itself (1, 0, None) and the front end's (None until stored).
  static py::tuple _RteRawRecord();
  static py::object _FeRawRecord();
};

// ----------------------------------------------------------------------------------------
// System information
// ----------------------------------------------------------------------------------------

// Facts about the host interpreter and the machine, asked anew at each call. Needs the GIL.
struct _SystemInfo {
  static constexpr int kMinPyMajor = 3;
  static constexpr int kMinPyMinor = 11;
  static constexpr int kMinFTPyMajor = 3;
  static constexpr int kMinFTPyMinor = 14;

  static bool _IsBigEndian();
  static bool _IsLittleEndian();
  static bool _IsGilDisabled();
  // Compares the interpreter's (major, minor) with the given pair: equal with
  // bExactMatch_, else at least; without a minor number only the major numbers count.
  // Values that are not integers answer false.
  static bool _IsPythonVersionCompatible(py::handle verMajor_, py::handle verMinor_ = py::none(),
                                         bool bExactMatch_ = false);
  static bool _IsPythonVersionCompatible(int verMajor_, std::optional<int> verMinor_, bool bExactMatch_ = false);
  static bool _IsPyVersionSupported();
  static bool _IsPyVersionSupportedFTPython();
  static bool _IsPyVersionSupportedOfficialFTPython();
  static std::string _GetPythonVer();
  static py::tuple _GetPythonVerInfo();
  static std::string _GetPlatform();
  static bool _IsPlatformLinux();
  static bool _IsPlatformMacOS();
  static bool _IsPlatformWindows();
  static int64_t _GetCpuCoresCount();
  // The platform name taken as a pattern "^name$", ignoring case (Python: the private
  // `_SystemInfo__IsPlatform`).
  static bool IsPlatformNamed(const std::string& platformName_);
};

// Whether the interpreter runs with its global interpreter lock: the host's own query
// where the host offers both it and its override marker, else always true.
bool _PyIsGilEnabled();
// The host's processor count; raises the host's NotImplementedError when it is unknown.
int64_t _PyCpuCount();
// The host's query of the global interpreter lock and its override marker, when the host
// offers both (decided once); empty objects otherwise.
py::object _HostGilQuery();
py::object _HostOverrideMarker();

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EExecutionCmdID)
QYR_PY_ENUM_CASTER(qyr::_EDepInjCmd)
QYR_PY_ENUM_CASTER(qyr::_ESubSysID)
QYR_PY_ENUM_CASTER(qyr::_EPPVersion)
