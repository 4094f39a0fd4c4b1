// Error logs: the error log entry `_FaultJournal` (error code, error impact, the task it
// belongs to, the instance mutex of a record shared between tasks, clone flag) and the
// fatal log entry `_FatalLog` (call stack, the wrapped host exception of a failed system
// operation, the enclosing log exception and the clean-up permission).
//
// The impact of a shared record is read and changed under its instance mutex (the main
// task's recursive `_Mutex`, held as a Python object and taken through its `Take`/`Give`,
// which release the GIL while they wait). Every bracket gives the mutex back on every
// exit. All members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"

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
  // Read under the instance mutex of a valid shared record.
  py::object errorImpact() const override;
  py::object errorCode() const override { return f_.Get(kC); }
  py::object _errorCode2String() const override;
  py::object _taskInstance() const override { return f_.Get(kI); }
  bool isAnonymousError() const;
  // False on an invalid record, even one given a mutex after its clean-up.
  bool _isShared() const { return isValid() && !f_.IsNone(kM); }
  virtual py::object _journalFaultEnclosedBy() const { return py::none(); }

  // The first impact (VFE_00424: not an impact; VFE_00425: already set; VFE_00426: a
  // second mutex). A mutex makes the record shared.
  void _SetErrorImpact(py::handle eErrImpact_, py::handle mtxErrImpact_ = py::handle());
  // A later impact (VFE_00427: not an impact; VFE_00428: none set yet).
  void _UpdateErrorImpact(py::handle eErrImpact_);
  void _MakeClone(py::handle eErrorImpact_, py::handle tskInst_);
  void _SetTaskInstance(py::handle tskInst_, bool bAdaptTaskInfo_ = false);
  // The instance mutex, taken by the calling thread, or none (not shared, or invalid).
  py::object _LockInstance() const;
  py::object _Clone() override;
  void _CleanUp() override;

  py::tuple SaveState() const override;
  size_t RestoreState(py::tuple state_) override;

  // The private fields as Python sees them, in declaration order.
  static constexpr const char* kFJFieldNames[] = {"__c", "__ei", "__m", "__i", "__bC"};
  py::object FJField(size_t k_) const { return f_.Get(k_); }

 protected:
  _FaultJournal() = default;
  void InitFJ(const FJArgs& a_);
  // The error-log part's own clean-up, without the log entry's.
  void ClearFJ();
  // A copy just made of this entry: none when it came out invalid (then cleaned up), else
  // marked as a clone with this entry's impact and task.
  py::object AdoptClone(std::shared_ptr<_FaultJournal> c_) const;
  // Runs `f_` with the instance mutex held when the record is valid and shared; the mutex
  // is given back on every exit.
  template <class F>
  auto UnderInstanceLock(F&& f_) const;
  // The stored impact as a member, read without the mutex.
  std::optional<_EErrorImpact> StoredImpact() const;

 private:
  // In the order of the private names: code, impact, instance mutex, task, clone flag.
  enum : size_t { kC, kEi, kM, kI, kBC, kCount };
  pyx::RefFields<kCount> f_;
};

class _FatalLog : public _FaultJournal {
 public:
  struct FLArgs {
    py::object logType, errCode, taskName, taskID, shortMsg, longMsg, qyrBaseXcp, cloneby, xrn;
  };

  explicit _FatalLog(const FLArgs& args_);
  explicit _FatalLog(RestoreTag t_) : _FaultJournal(t_) {}

  py::object callstack() const override { return f_.Get(kCs); }
  py::object _nestedLogXcp() const override;
  py::object _journalFaultEnclosedBy() const override { return f_.Get(kLx); }
  py::object _causedBySystemException() const override { return f_.Get(kBx); }

  void _SetCleanUpPermission(py::handle bCleanupPermitted_) override;
  void _ForceCleanUp() override;
  // `self_`: this entry's Python object (the clone's source).
  py::object _Clone() override { return CloneFL(false, py::handle()); }
  py::object CloneFL(bool bCalledByLogXcp_, py::handle self_);
  bool _IsEqual(py::handle rhs_) const;
  void _SetJournalFault(py::handle logXcp_) { f_.Set(kLx, py::reinterpret_borrow<py::object>(logXcp_)); }
  void _CleanUp() override;
  // Whether the permission is exactly true.
  bool IsCleanUpPermitted() const;
  // The private fields as Python sees them, in declaration order; `__bP` is the
  // permission as stored (true, false or none).
  static constexpr const char* kFLFieldNames[] = {"__bx", "__cs", "__lx", "__bP"};
  py::object FLField(size_t i_) const { return f_.Get(i_); }

  py::tuple SaveState() const override;
  size_t RestoreState(py::tuple state_) override;

 private:
  // The real clean-up: error log part, wrapped exception, own fields.
  void EndRecord();

  // In the order of the private names: wrapped host exception, call stack, enclosing log
  // exception, clean-up permission.
  enum : size_t { kBx, kCs, kLx, kBP, kCount };
  pyx::RefFields<kCount> f_;
  // Set while a forced clean-up runs: the clean-up hook then ends a shared record at once.
  bool forcing_ = false;
};

namespace faultjournal {
// The classes (importing the module at first use).
py::object _FatalLogClass();
void SetFatalLogClass(py::handle cls_);
// The call stack text of the calling thread: outermost frame first, cut after the first
// inner frame that names a marker word (with the cut's suffix), blank entries dropped.
py::object CallStackText();
// The same rule on given entries (each a formatted stack entry).
py::str CutCallStack(py::list entries_);
}  // namespace faultjournal

}  // namespace qyr
