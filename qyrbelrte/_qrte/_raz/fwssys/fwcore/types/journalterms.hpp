// Stand-in of the logging definitions, which lie outside the runtime: log types and their
// groups, log levels, the error-code classes, the process-wide unique id of log lines and
// the shared logging configuration. Written in C++ because the print path asks it for
// every line; the Python module offers the same vocabulary under the same names.
//
// Log types: framework types have positive values, the application-API types (names
// beginning with X) the negated value of the framework type they mirror. Every group is a
// framework type: a type's group is the type itself, except WNG_URGENT (group WNG), the
// fatal kinds (group FTL, the group of every fatal type) and the application-API types,
// whose group is that of the type they mirror (XERR_NSY: ERR, XFTL_SOX: FTL). The negated
// value of an API type's group names the API member shown in its lines (XFTL for XFTL_SOX).
// A level enables every type whose group's value is at least the level's value.
// Counts per log type are keyed by `_absValue`; for the framework types (FTL, ERR, WNG,
// INF ...) it equals `value`, so a count can be read back at either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journallinekinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ELOGTYPE_MEMBERS(X) \
  X(FREE, 0)                    \
  X(TRC, 10)                    \
  X(XTRC, -10)                  \
  X(DBG, 20)                    \
  X(XDBG, -20)                  \
  X(INF, 30)                    \
  X(XINF, -30)                  \
  X(KPI, 40)                    \
  X(WNG, 50)                    \
  X(XWNG, -50)                  \
  X(WNG_URGENT, 51)             \
  X(ERR, 60)                    \
  X(XERR, -60)                  \
  X(XERR_NSY, -61)              \
  X(FTL, 70)                    \
  X(XFTL, -70)                  \
  X(FTL_BU, 71)                 \
  X(FTL_IE, 72)                 \
  X(FTL_NIY, 73)                \
  X(FTL_SOE, 74)                \
  X(FTL_SOX, 75)                \
  X(XFTL_SOX, -75)              \
  X(FTL_NERR, 76)
QYR_ENUM(_ELogType, int32_t, QYR_ELOGTYPE_MEMBERS);

// The impact of an error on its task: the impact members (the task still has to resolve
// the error) from eByUserError up, the no-impact members (each naming why) below it.
#define QYR_EERRORIMPACT_MEMBERS(X) \
  X(eNIByExistingFatalError, 10)    \
  X(eNIByExistingUserError, 11)     \
  X(eNIByFrcLinkage, 12)            \
  X(eNIByFrcLinkageDueAbortCmd, 13) \
  X(eNIByLogTypePrecedence, 14)     \
  X(eNIByOwnerCondition, 15)        \
  X(eNIByProcessingFailure, 16)     \
  X(eNIBySharedCleanup, 17)         \
  X(eByUserError, 20)               \
  X(eByFatalError, 21)              \
  X(eByAbortCmd, 22)
QYR_ENUM(_EErrorImpact, int32_t, QYR_EERRORIMPACT_MEMBERS);

// How the logging interface wants a request handled. Requests whose option lies above
// eSetErrorOnly only create their entry; eDontCare and eStrictEcMatch lie below it. The
// Python class lists eSetErrorOnly second.
#define QYR_EJOURNALFACEOPERATIONOPTION_MEMBERS(X) \
  X(eDontCare, 0)                                  \
  X(eSetErrorOnly, 2)                              \
  X(eStrictEcMatch, 1)                             \
  X(eCreateLogOnlyByAbortCmd, 3)                   \
  X(ePrintXcpOnly, 4)
QYR_ENUM(_EJournalFaceOperationOption, int32_t, QYR_EJOURNALFACEOPERATIONOPTION_MEMBERS);

#define QYR_ELOGLEVEL_MEMBERS(X) \
  X(eTrace, 10)                  \
  X(eDebug, 20)                  \
  X(eInfo, 30)                   \
  X(eKPI, 40)                    \
  X(eWarning, 50)                \
  X(eError, 60)                  \
  X(eFatal, 70)
QYR_ENUM(_ELogLevel, int32_t, QYR_ELOGLEVEL_MEMBERS);

namespace journalterms {
// Every member with its name, in declaration order.
const std::vector<std::pair<_ELogType, const char*>>& LogTypeTable();
const char* Name(_ELogType t);
std::optional<_ELogType> LogTypeFromValue(int64_t v);
using pyx::Value;
inline int32_t AbsValue(_ELogType t) { int32_t v = Value(t); return v < 0 ? -v : v; }
_ELogType Group(_ELogType t);
inline bool IsFree(_ELogType t) { return t == _ELogType::FREE; }
inline bool IsFwApiLogType(_ELogType t) { return Value(t) < 0; }
inline bool IsUrgentWarning(_ELogType t) { return t == _ELogType::WNG_URGENT; }
inline bool IsKPI(_ELogType t) { return t == _ELogType::KPI; }
inline bool IsWarning(_ELogType t) { return Group(t) == _ELogType::WNG; }
// Errors and fatal errors.
inline bool IsError(_ELogType t) { return Value(Group(t)) >= Value(_ELogType::ERR); }
inline bool IsFatal(_ELogType t) { return Group(t) == _ELogType::FTL; }
// The short text of a type (its name).
inline std::string CompactName(_ELogType t) { return Name(t); }
_ELRType ToLRLogType(_ELogType t);
// The level a level text names: a member's name without its leading "e", in any case
// ("warning", "Error", "KPI"); none for any other text.
std::optional<_ELogLevel> DecodeLogLevel(std::string_view text);
}  // namespace journalterms

struct _LogUtil {
  static _ELogType GetLogTypeGroup(_ELogType logType_) { return journalterms::Group(logType_); }
  // The group under which the type prints at the level, or none when it is not enabled.
  static std::optional<_ELogType> GetEnabledLogTypeGroup(_ELogType logType_, _ELogLevel level_);
  // Local time "HH:MM:SS.mmm" of now, or of a time stamp in nanoseconds since the epoch.
  static std::string GetLogTimestamp(std::optional<int64_t> tstampNS_ = std::nullopt);
  static constexpr int64_t GetInvalidUniqueID() { return 0; }
  // The formatted traceback of the exception being handled (GIL held).
  static std::string _GetFormattedTraceback();
  // Raises `xcp_` (throws py::error_already_set).
  [[noreturn]] static void _RaiseException(py::handle xcp_);
};

// The calling host thread (threading.current_thread(); GIL held).
py::object _GetCurThread();
// The calling thread's name, read exit-safe (the host may end a daemon thread at exit there).
py::object _GetCurThreadName();

// Codes as the logging definitions see them: signed integers (a framework code is shown
// as its `toSInt`, always negative; application codes are positive; -1 is anonymous).
struct _LogErrorCode {
  static constexpr int64_t ANONYMOUS = -1;
  static constexpr int64_t INVALID = 0;
  static constexpr int64_t _GetAnonymousErrorCode() { return ANONYMOUS; }
  static constexpr int64_t _GetInvalidErrorCode() { return INVALID; }
  static bool _IsAnonymousErrorCode(int64_t c) { return c == ANONYMOUS; }
  static bool _IsInvalidErrorCode(int64_t c) { return c == INVALID; }
  static bool _IsValidApiErrorCode(int64_t c) { return c > 0; }
  static bool _IsValidFwErrorCode(int64_t c);
};

struct _LogUniqueID {
  // The next id of the process-wide sequence 1, 2, 3, ...; any thread.
  static int64_t _GetNextUniqueID();
};

// The shared logging configuration in force.
struct _LogConfigData {
  bool isReleaseModeEnabled = false;
  bool isVSystemExistEnabled = false;
  bool isDieModeEnabled = true;
  bool isExceptionModeEnabled = true;
  _ELogLevel logLevel = _ELogLevel::eError;
  _ELogLevel userLogLevel = _ELogLevel::eInfo;
};

struct _LogConfig {
  static _LogConfigData Get();
  // Changes the given settings of the shared configuration.
  static void Set(std::optional<bool> bRelMode_, std::optional<bool> bVSEMode_,
                  std::optional<_ELogLevel> logLevel_, std::optional<_ELogLevel> userLogLevel_,
                  std::optional<bool> bDieMode_ = std::nullopt, std::optional<bool> bXcpMode_ = std::nullopt);
  static void SetVSystemExitMode(bool b) { Set(std::nullopt, b, std::nullopt, std::nullopt); }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELogType)
QYR_PY_ENUM_CASTER(qyr::_ELogLevel)
QYR_PY_ENUM_CASTER(qyr::_EErrorImpact)
QYR_PY_ENUM_CASTER(qyr::_EJournalFaceOperationOption)
