// The log manager: the one object per process that takes every log request of the logging
// interface (`_AddLog`), turns it into a log entry or an error log, counts and keeps it,
// applies the precedence rules of a task's errors, hands error logs to report processing
// (its base `_CoreFaultReporter`) and answers the exception to raise into the reporting
// task; and the queries on the calling task's current error.
//
// Its data is the store `_JournalHubStore`, reached in C++ while the store's class keeps
// the member (by name otherwise, as is every snapshot, entry and record it reaches). Error
// and fatal requests hold one level of the store's API lock from their check into report
// processing; every exit gives that level (and the request's snapshot of the task) back,
// also when an exception passes.
// The counts of requests that take no API lock are kept under the manager's own lock.
//
// Lock order: the store's API lock, then a task error record's lock and the printing path;
// the manager's count lock is innermost. All members need the GIL.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter.hpp"

namespace qyr {

class _RecursiveLockNoGil;

class _JournalHub : public _CoreFaultReporter, public _AbsJournalHub {
 public:
  // A log request as `_AddLog` takes it.
  struct Request {
    py::object logType, msg, errCode, sysOpXcp, xcpTraceback, unhQyrBaseXcp;
  };

  _JournalHub();
  ~_JournalHub() override;

  // The constructor's checks and set-up, run once the object exists (`self_`): refusals
  // are reported and leave the manager without data.
  void Construct(py::handle self_, py::handle lcpxy_, py::handle startupCfg_);

  py::object _AddLog(const Request& req_, py::handle journalFaceOpOption_ = py::none());
  // A report of the runtime's own code (the framework functions of the logging interface):
  // an entry made for the calling thread (its name; no task snapshot), filtered by the
  // framework or user log level, counted, kept and printed, without the API lock and
  // without report processing, so that any thread may report from under any runtime lock.
  // False when the manager has no data (the caller prints plainly).
  bool _AddRuntimeLog(_ELogType lt_, py::handle msg_, py::handle errCode_ = py::none(),
                      py::handle sysOpXcp_ = py::none(), py::handle xcpTraceback_ = py::none());
  py::object _GetCurrentXTaskError();
  py::object _GetCurrentXTaskErrorEntry(py::handle xuErrUniqueID_);
  bool _ClearCurrentXTaskError();

  bool isValid() const { return !d_.empty(); }
  bool _isReleaseModeEnabled() const;
  void _PrintSummary(bool bLcCall_ = false);
  static py::object _GetInstance(py::handle lcpxy_ = py::none(), py::handle startupCfg_ = py::none());
  static void _ClsDepInjection(py::handle dinjCmd_);
  std::string _ToString() override;
  void _CleanUp() override;
  void _ClearLogHistory();

  // The framework and the user log level of the log configuration; none without data.
  py::object LogLevel() const;
  py::object UserLogLevel() const;
  void DoCleanUp(bool bSkipVLogCleanup_ = false);
  py::object _data() const { return d_.get(); }

 private:
  class Call;  // one request: the nested steps of `_AddLog`

  // Counts a new record under the manager's lock and adds it to the history.
  void CountAndKeep(py::handle logTypeGrpID_, const py::object& rec_);

  pyx::AnyThreadRef d_;
  std::shared_ptr<_RecursiveLockNoGil> countLock_;
};

}  // namespace qyr
