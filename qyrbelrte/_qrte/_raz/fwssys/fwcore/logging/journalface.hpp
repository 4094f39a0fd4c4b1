// Stand-in of the full logging interface, which lies outside the runtime. It records what
// it is given (a bounded list that tests read) and, with QYR_JOURNAL_ECHO=1 in the
// environment, also writes each report to stderr. The real logging layers replace it.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journaltap.hpp"

namespace qyr {

namespace journalface {

// A module's functions as its binding made them: a caller that finds the same object under
// the name in the module calls the C++ function directly; a function replaced or patched in
// the module (a test double, a stand-in) is called as it stands. Filled once at the module's
// load, read under the GIL.
class OwnFunctions {
 public:
  void Keep(py::handle module_, const char* name_);
  // Whether `module_` holds this module's own function under `name_` (an interned name).
  bool Holds(py::handle module_, PyObject* name_) const;

 private:
  std::vector<std::pair<PyObject*, PyObject*>> fns_;  // interned name, function (strong)
};
// The application log calls of this module and of the application's log functions.
OwnFunctions& OwnAppFunctions();
OwnFunctions& OwnRootFunctions();
void _LogErrorEC(_EFwErrorCode code, std::string_view msg);
void _LogFatalEC(_EFwErrorCode code, std::string_view msg);
void _LogBadUseEC(_EFwErrorCode code, std::string_view msg);
void _LogImplErrorEC(_EFwErrorCode code, std::string_view msg = {});
void _LogNotSupportedEC(_EFwErrorCode code, std::string_view msg);
void _LogSysErrorEC(_EFwErrorCode code, std::string_view msg);
// `xcp` is the caught exception, `tb` its formatted traceback.
void _LogSysExceptionEC(_EFwErrorCode code, std::string_view msg, py::handle xcp, std::string_view tb);
void _LogWarning(std::string_view msg);
void _LogInfo(std::string_view msg);
// The traceback text of the exception being handled.
std::string _GetFormattedTraceback();
// Prints an exception (no log entry).
void _PrintException(py::handle xcp);

// Application-interface reports (runtime configuration policy): an error with a code or
// none, and a warning.
void _XLogErrorEC(std::optional<_EFwErrorCode> code, std::string_view msg);
void _XLogWarning(std::string_view msg);
// A fatal error of the framework reported on the application interface.
void _XLogFatalEC(_EFwErrorCode code, std::string_view msg);
// A debug note of the framework on the application interface.
void _XLogDebug(std::string_view msg);

// The application interface's log, set and current-error calls, as the application's log
// and error functions make them (error code first, any object as code and message). A log
// or set call becomes a request of the calling task to the published log manager: printed
// by it, a fatal one told to the lifecycle; the exception that the manager answers for the
// calling task is raised. Without a manager the plain logging front's like-named function
// prints it. The current-error calls ask the manager (none and false without one). Each
// call is recorded in the tap first. Need the GIL.
namespace app {
void _XLogTrace(py::handle msg_);
void _XLogDebug(py::handle msg_);
void _XLogInfo(py::handle msg_, bool bAC_);
void _XLogWarning(py::handle msg_, bool bAC_);
void _XLogErrorEC(py::handle errCode_, py::handle msg_, bool bECSM_);
void _XLogFatalEC(py::handle errCode_, py::handle msg_, bool bECSM_);
void _XLogSysExceptionEC(py::handle errCode_, py::handle msg_, py::handle xcp_, bool bECSM_);
void _SetXErrorEC(py::handle errCode_, py::handle msg_);
void _SetXFatalErrorEC(py::handle errCode_, py::handle msg_);
py::object _GetCurrentXTaskError();
bool _ClearCurrentXTaskError();
}  // namespace app

// The error handler's calls. An implementation-error log entry (a fatal entry of log type
// FTL_IE) made for the code and the text, not logged anywhere else; the current task's
// error entry logged under a unique id, or none; the report of an unhandled wrapped host
// exception of the current task. Need the GIL.
py::object _CreateLogImplErrorEC(_EFwErrorCode code, std::string_view msg);
// A fatal log entry (FTL for a framework task, XFTL for an application task) made for the
// code and the text, not logged anywhere else; the failure hook hands its clone on. Both
// come with their first impact set (eByAbortCmd for a log due to an abort command, else
// eByFatalError), as the log manager sets it for a create-only request.
py::object _CreateLogFatalEC(bool bFwTask, _EFwErrorCode code, std::string_view msg, bool bDueToXCmdAbort);
py::object _GetCurrentXTaskErrorEntry(py::handle uniqueID);
void _LogUnhandledQyrBaseXcpEC(_EFwErrorCode code, py::handle xcp);
bool _IsReleaseModeEnabled();
// Test hook: the entry that _GetCurrentXTaskErrorEntry answers for its unique id (none
// clears it).
void _SetCurrentXTaskErrorEntry(py::handle entry);
}  // namespace journalface

}  // namespace qyr
