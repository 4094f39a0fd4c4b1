// Plain logging front: the lowest logging layer, below the errors that report through it. Module functions that report errors by
// code, warnings, information and application-API lines; the one print path `_VPrint`
// (release filter, level filter, error-code checks, line layout, unique ids, counters,
// colours) that hands every line to the log redirection agent; the vanilla logging state
// with the record of the first fatal error; and the system-exit exception.
//
// What it calls above (the redirection, the run's summary, the lifecycle) goes through
// `plainjournalport`.
//
// C++ entry points hold the GIL while they work (they take it when the caller does not),
// so a caller must not hold a leaf mutex while it logs.
// The report functions that take an error code, `_LogOEC` and the framework functions
// `_Log...EC`, never throw and never raise the system exit: they are called from lock,
// guard and clean-up code. Their fatal lines are still printed and recorded as the first
// fatal error. The other functions may throw py::error_already_set: `_VPrint` raises the
// system-exit exception after a fatal framework line while system-exit mode is on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journallinekinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"

namespace qyr {

// The record of the first fatal log line: unique id, printed line, signed error code.
class _VFatalError {
 public:
  _VFatalError(std::optional<int64_t> uniqueID_, std::string errMsg_, std::optional<int64_t> errCode_ = std::nullopt);

  std::optional<int64_t> uniqueID() const;
  std::optional<std::string> errorMessage() const;
  std::optional<int64_t> errorCode() const;
  // None once cleaned up or for a line without unique id (an application-API line).
  std::optional<std::string> ToString() const;
  void CleanUp();

 private:
  mutable std::mutex m_;  // leaf
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::optional<int64_t> c_;
  std::optional<std::string> msg_;
  std::optional<int64_t> u_;
};

// The vanilla logging state: line counts per log type group, the first fatal error and a
// system-exit override, for the life of one singleton; class-wide the prefix text, the
// silent framework log level switch and the lifecycle run-state object. One leaf lock
// guards all of it. A first fatal error outlives the logging deputy's injection: it is
// carried over to the next singleton.
class _VLoggingImpl : public std::enable_shared_from_this<_VLoggingImpl> {
 public:
  _VLoggingImpl();
  // A new instance, registered as the singleton (replacing any earlier one).
  static std::shared_ptr<_VLoggingImpl> _Create();
  static std::shared_ptr<_VLoggingImpl> _GetInstance(bool bCreate_ = true);

  static bool _IsReleaseModeEnabled();
  static bool _IsLogLevelEnabled(_ELogType logType_);
  static bool _IsSilentFwLogLevel();
  // The lifecycle run-state object handed over by the lifecycle manager (GIL held).
  static py::object _HMDivCE();
  static void _HMDivCG(py::object rs_);
  // `dinjCmd_`: the deputy command's value (eInject = 1 sets the silent switch).
  static void _DepInjection(int dinjCmd_, bool bSM_);
  static std::optional<std::string> _VLOG_PFX();
  // Loads the prefix from the text database when it is not loaded yet; answers it.
  static std::string _LoadPrefix();

  std::shared_ptr<_VFatalError> firstFatalError() const;
  bool _isVSystemExistEnabled() const;
  // The counting map itself (a host counting map keyed by the groups' `_absValue`), none
  // once cleaned up. Needs the GIL.
  py::object _counter() const;
  std::optional<int64_t> _total() const;
  void _UpdateCounter(_ELogType logTypeGrpID_);
  void _SetFirstFatalError(std::optional<int64_t> uniqueID_, std::string errMsg_,
                           std::optional<int64_t> errCode_ = std::nullopt);
  void _SetVSystemExitStatus(bool bVSysExitEnabled_);
  std::optional<int64_t> _ClearLogHistory();
  void CleanUp();

 private:
  // Under the state's lock; answers the counting map, to be emptied once the lock is left.
  std::unique_ptr<pyx::AnyThreadRef> CleanUpLocked(bool bKeepFatal_);
  bool SetFirstLocked(const std::shared_ptr<_VFatalError>& f_);

  bool live_ = true;  // false once cleaned up
  std::optional<bool> bV_;
  std::shared_ptr<_VFatalError> f_;
  // A Python object: its contents change only with the GIL held, outside the state's lock.
  std::unique_ptr<pyx::AnyThreadRef> c_;
  std::optional<int64_t> n_;
};

namespace plainjournalface {

// ---- print path -------------------------------------------------------------------------
// The route of every line to the log redirection agent.
void _PutLR(std::string_view lrec_, _EColorCode color_ = _EColorCode::NONE, _ELRType logType_ = _ELRType::LR_FREE);
_EColorCode _GetColor(_ELogType logType_);
void _LogFree(std::string_view msg_, bool bPFX_ = true);
void _LogNewline();
// The print path; may raise the system-exit exception (throws py::error_already_set).
void _VPrint(std::optional<_ELogType> logType_, std::optional<std::string_view> msg_,
             std::optional<_EFwErrorCode> errCode_, bool bForce_ = false, bool bECSM_ = false);
// The same for Python values: any message, an error code that is none, a member or an integer.
void _VPrintPy(py::handle logType_, py::handle msg_, py::handle errCode_, bool bForce_ = false, bool bECSM_ = false);

// ---- log functions ----------------------------------------------------------------------
void _XLogTrace(std::string_view msg_);
void _XLogDebug(std::string_view msg_);
void _LogInfo(std::string_view msg_);
void _XLogInfo(std::string_view msg_, bool bAC_ = false);
void _LogKPI(std::string_view msg_, bool bForce_ = false);
void _LogUrgentWarning(std::string_view msg_, bool bForce_ = false);
void _LogWarning(std::string_view msg_, bool bForce_ = false);
void _XLogWarning(std::string_view msg_, bool bAC_ = false);
// Framework error-code functions: never throw.
void _LogErrorEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogNotSupportedEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogFatalEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogBadUseEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogImplErrorEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogNotImplementedEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogSysErrorEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _LogSysExceptionEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_ = std::nullopt,
                        bool bECSM_ = false);
// Application-API error-code functions.
void _XLogErrorEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_ = std::nullopt,
                  bool bECSM_ = false);
void _XLogNotSupportedEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_ = std::nullopt);
void _XLogFatalEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_ = std::nullopt,
                  bool bECSM_ = false);
// Reports an error that carries only its code: fatal when bFatal_, else a user error.
// Never throws; safe in lock, guard and clean-up code.
void _LogOEC(bool bFatal_, _EFwErrorCode errCode_);
void _PrintException(py::handle anyXcp_, bool bForce_ = false);
std::string _GetFormattedTraceback();

// ---- logging state ----------------------------------------------------------------------
bool _IsReleaseModeEnabled();
std::shared_ptr<_VFatalError> _GetFirstFatalError();
bool _IsVSystemExitEnabled();
py::object _HMDivCE();
void _SetVSystemExitStatus(bool bVSysExitEnabled_);
void _ClearLogHistory();

// ---- line tap ---------------------------------------------------------------------------
// A bounded record of the lines put to the agent (text, colour value, record type value),
// for tests and diagnostics; off until switched on. Answers the previous switch.
bool _SetLineTap(bool bOn_);
std::vector<std::tuple<std::string, int32_t, int32_t>> _TakeLineTap();

// A report of the logging interfaces as the print path makes its line: a fatal one is not
// recorded as the run's first fatal error. Needs the GIL; never raises the system exit.
void PrintPlainReport(_ELogType lt_, std::string_view msg_, std::optional<_EFwErrorCode> code_);

namespace detail {
// The binding's classes and the lines that reach them: the system-exit class is made by
// the module's binding, which registers it here.
void SetVSystemExitClass(py::handle cls);
py::object VSystemExitClass();
// The line tap's record of a line put to the agent.
void TapAdd(std::string_view text, int32_t color, int32_t lt);
// The text form of an object as UTF-8 (unencodable characters escaped).
std::string TextForm(py::handle o);

// An error code as a log request carries it.
struct ErrCode {
  enum class K { None, Member, Int, Other } k = K::None;
  int64_t v = 0;  // Member: the member's value; Int: the integer
  py::object o;   // Other: the object
  static ErrCode FromPy(py::handle c);
  static ErrCode Of(std::optional<_EFwErrorCode> c);
  std::optional<int64_t> Signed() const;  // a member as toSInt, an integer as it is
  std::string Text() const;               // the code's text form in a line
  bool Truth() const;
  int32_t TapValue() const;
};

// A message: a text, or another object shown by its text form, or none.
struct Msg {
  std::optional<std::string> text;
  py::object obj;  // set when the message is not a text (none included)
  static Msg FromPy(py::handle m);
  static Msg Of(std::optional<std::string_view> m);
  bool IsNone() const { return !text && (!obj || obj.is_none()); }
  std::string Str() const;
};

void VPrintCore(std::optional<_ELogType> lt, const Msg& msg, const ErrCode& code, bool codeTruth, bool bForce,
                bool bECSM, bool bMayRaise);
void LogOECCore(bool bFatal, const ErrCode& code, bool bMayRaise);
void LogECCore(const char* func, bool bFatal, const ErrCode& code, const Msg& msg, bool bMayRaise);
void XLogECCore(_ELogType lt, const ErrCode& code, const Msg& msg, bool bECSM, bool bMayRaise);
void LogFreeCore(const Msg& msg, bool bPFX);
}  // namespace detail

}  // namespace plainjournalface

// The error reports of the runtime's C++ code, one set for every module (no local
// wrappers): by code alone or with a text, through the plain logging front. They take the
// GIL and print, so the caller holds no leaf mutex. All but the user error with a text
// never throw, so lock, guard and clean-up code may report with them.
namespace report {
inline void Fatal(_EFwErrorCode code_) { plainjournalface::_LogOEC(true, code_); }
inline void UserError(_EFwErrorCode code_) { plainjournalface::_LogOEC(false, code_); }
inline void Fatal(_EFwErrorCode code_, std::string_view text_) { plainjournalface::_LogFatalEC(code_, text_); }
// An error of the application's use, as an application-API error line: may raise the
// system-exit exception (py::error_already_set) while system-exit mode is on.
inline void UserError(_EFwErrorCode code_, std::string_view text_) { plainjournalface::_XLogErrorEC(code_, text_); }
// An application-API fatal error with a text of its own: for a report whose text the text
// database has no identifier for (its identifiers are a closed set).
inline void UserFatal(_EFwErrorCode code_, std::string_view text_) { plainjournalface::_XLogFatalEC(code_, text_); }
// An urgent warning with a text of its own.
inline void UrgentWarning(std::string_view text_, bool bForce_ = false) {
  plainjournalface::_LogUrgentWarning(text_, bForce_);
}
// A fatal error by code through the reduced logging interface, for the modules that
// report through it.
inline void TwinFatal(_EFwErrorCode code_) {
  if (auto f = plainjournalport::Get().twinReport) f(true, code_);
}
}  // namespace report

}  // namespace qyr
