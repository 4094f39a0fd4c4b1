// Error report processing and the die exception.
//
// `_CoreFaultReporter` is the base of the log manager: it binds the manager's data (the
// store, used by name: `UnlockApi`, `SetPendingTaskID`, `subSeqXcp`, `LMPrint`), turns an
// error or fatal request into its error log (`_CreateFaultJournal`), and processes a new
// error log for the reporting task (`_RPProcessFaultJournal`): it sets the error's impact
// for the reporting task and the framework's main task, hands the log to their task error
// records, gives the caller's API lock level and pending task id back and answers the
// exception for the reporting task (a `_DieException` or the front end's task exception),
// or none. Every path gives the lock level, the pending task id, the snapshot and the
// subsequent exception back, also when an exception passes.
//
// `_DieException` is the runtime exception (kind eDieException) that encloses the log
// exception of a fatal error; it answers its unique id, task id and short message from it.
//
// All members need the GIL.
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"

namespace qyr {

class _CoreFaultReporter : public _VitalBrokerUser {
 public:
  enum class _EDieExceptionTarget : int32_t { eCoreHead = 0, eRESERVED = 1 };

  _CoreFaultReporter() = default;

  void _CleanUp() override;

  // Binds the log manager's data; false (VFE_00439) while the class-wide die-exception
  // target names another target, false (VFE_00436) for none as data.
  bool _RPSetUp(py::handle data_);
  // The error log of a request: none below the error types, a new error log for an error,
  // the fatal log of a new log exception for a fatal error (VFE_00453: a fatal type whose
  // group is not FTL, or one without a log exception class).
  static py::object _CreateFaultJournal(py::handle taskName_, py::handle taskID_, py::handle logTypeGrpID_,
                                        py::handle logType_, py::handle shortMsg_ = py::none(),
                                        py::handle longMsg_ = py::none(), py::handle errCode_ = py::none(),
                                        py::handle sysOpXcp_ = py::none(), py::handle xcpTraceback_ = py::none(),
                                        py::handle xrn_ = py::none());
  // Processes a new error log; the caller holds one level of the data's API lock and has
  // named the current task as the pending one. Answers the exception for the reporting
  // task, or none.
  py::object _RPProcessFaultJournal(py::handle errLog_, py::handle curPxyInfo_, bool bXtLog_,
                                    bool bUnhandledQyrBaseXcp_ = false, py::handle journalFaceOpOption_ = py::none());

  py::object _data() const { return pd_.get(); }

  // The class-wide die-exception target (none until the first set-up).
  static std::optional<_EDieExceptionTarget> DieXcpTarget();
  static void SetDieXcpTarget(std::optional<_EDieExceptionTarget> t_);

 private:
  pyx::AnyThreadRef pd_;
};

namespace corefaultreporter {

// Whether an entry records a fatal error: its log type is of the fatal group, the
// application API's fatal types included (whose group mirrors FTL).
bool IsFatalEntry(py::handle entry_);

// The operation option of a request, which callers name `journalFaceOpOption_` or
// `journalfaceOpOption_`: `alias_` when given (not none), else `option_`. Naming both
// (`option_` not its default `default_`) is a TypeError of the host, as for any argument
// given twice.
py::object OperationOption(py::handle option_, py::handle alias_, py::handle default_, const char* func_);

// The die exception class, importing the module at first use.
py::object _DieException();
bool IsDieException(py::handle obj_);

namespace detail {
void SetDieExceptionClass(py::handle cls_);
// Members of `_DieException`.
void DieInit(py::handle self_, py::handle enclLogXcp_);
bool DieIsInvalid(py::handle self_);
py::object DieShortMessage(py::handle self_);
py::object DieUniqueID(py::handle self_);
py::object DieTaskID(py::handle self_);
py::object DieToString(py::handle self_);
void DieCleanUp(py::handle self_);
}  // namespace detail

}  // namespace corefaultreporter
}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_CoreFaultReporter::_EDieExceptionTarget)
