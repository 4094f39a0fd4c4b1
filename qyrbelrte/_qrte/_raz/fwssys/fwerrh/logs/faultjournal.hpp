// Error logs (least form): the error log entry `_FaultJournal` (error code, error impact,
// clone flag, task instance) and the fatal log entry `_FatalLog` (call stack, the wrapped
// host exception of a failed system operation, the enclosing log exception and the
// clean-up permission), as far as the log entries and the log exceptions use them.
// Not here yet: the shared instance mutex of the error impact, the task binding, and the
// cut of the call stack at the runtime's own frames.
//
// All members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalitem.hpp"

namespace qyr {

class _FaultJournal : public _JournalItem {
 public:
  struct FJArgs {
    py::object errLogType, errCode, taskName, taskID, shortMsg, longMsg, cloneby, xrn;
    bool doSkipSetup = false;
  };

  explicit _FaultJournal(const FJArgs& args_);
  explicit _FaultJournal(RestoreTag t_) : _JournalItem(t_) {}

  bool _isClone() const override;
  bool _isPendingResolution() const override;
  bool hasErrorImpact() const override;
  bool hasNoErrorImpact() const override { return !hasErrorImpact(); }
  bool hasNoImpactByFrcLinkage() const override;
  py::object errorImpact() const override { return ei_.get(); }
  py::object errorCode() const override { return c_.get(); }
  py::object _errorCode2String() const override;
  py::object _taskInstance() const override { return i_.get(); }
  bool isAnonymousError() const;
  bool _isShared() const { return false; }
  virtual py::object _journalFaultEnclosedBy() const { return py::none(); }

  // The first impact (VFE_00424: not an impact; VFE_00425: already set).
  void _SetErrorImpact(py::handle eErrImpact_);
  // A later impact (VFE_00427: not an impact; VFE_00428: none set yet).
  void _UpdateErrorImpact(py::handle eErrImpact_);
  void _MakeClone(py::handle eErrorImpact_, py::handle tskInst_);
  py::object _Clone() override;
  void _CleanUp() override;

  py::tuple SaveState() const override;
  size_t RestoreState(py::tuple state_) override;

 protected:
  _FaultJournal() = default;
  void InitFJ(const FJArgs& a_);
  // The error-log part's own clean-up, without the log entry's.
  void ClearFJ();
  // A copy just made of this entry: none when it came out invalid (then cleaned up), else
  // marked as a clone with this entry's impact and task.
  py::object AdoptClone(std::shared_ptr<_FaultJournal> c_) const;

 private:
  pyx::AnyThreadRef c_, i_, bC_, ei_;
};

class _FatalLog : public _FaultJournal {
 public:
  struct FLArgs {
    py::object logType, errCode, taskName, taskID, shortMsg, longMsg, qyrBaseXcp, cloneby, xrn;
  };

  explicit _FatalLog(const FLArgs& args_);
  explicit _FatalLog(RestoreTag t_) : _FaultJournal(t_) {}

  py::object callstack() const override { return cs_.get(); }
  py::object _nestedLogXcp() const override;
  py::object _journalFaultEnclosedBy() const override { return lx_.get(); }
  py::object _causedBySystemException() const override { return bx_.get(); }

  void _SetCleanUpPermission(py::handle bCleanupPermitted_) override;
  void _ForceCleanUp() override;
  // `self_`: this entry's Python object (the clone's source).
  py::object _Clone() override { return CloneFL(false, py::handle()); }
  py::object CloneFL(bool bCalledByLogXcp_, py::handle self_);
  bool _IsEqual(py::handle rhs_) const;
  void _SetJournalFault(py::handle logXcp_) { lx_.exchange(py::reinterpret_borrow<py::object>(logXcp_)); }
  void _CleanUp() override;

  py::tuple SaveState() const override;
  size_t RestoreState(py::tuple state_) override;

 private:
  pyx::AnyThreadRef bP_, bx_, cs_, lx_;
};

namespace faultjournal {
// The classes (importing the module at first use).
py::object _FatalLogClass();
void SetFatalLogClass(py::handle cls_);
}  // namespace faultjournal

}  // namespace qyr
