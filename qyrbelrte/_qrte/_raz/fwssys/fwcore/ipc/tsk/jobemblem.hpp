// The task badge: the identity card of one task (task id and name, host thread ids, kind of
// task, rights, how its host thread was found). A stand-in that holds what the runtime
// reads of it; the kind predicates follow the task kind and the rights mask it is given.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _JobEmblem : public _AbsSlotsObject {
 public:
  struct Kind {
    std::optional<_ETaskType> taskType;  // none: no kind predicate holds
    uint64_t taskRights = 0;
    bool bEnclHThrd = false, bEnclSThrd = false, bAutoEncl = false, bRcTask = false;
    // Of a runnable-driven task: the service id of its runnable, its queues.
    std::optional<_EFwsID> fwsID;
    bool bXQ = false, bIQ = false;
  };

  _JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
             bool bEnclHThrd_);
  // `trMask_`: the rights mask as given (none when not given); its bits are in `kind_`.
  _JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
             const Kind& kind_, py::object trMask_ = py::none());

  py::object dtaskUID() const { return Get(kTaskID); }
  py::object dtaskName() const { return Get(kTaskName); }
  py::object threadUID() const { return Get(kThreadUID); }
  py::object threadNID() const { return Get(kThreadNID); }
  py::object taskRightsMask() const { return Get(kRights); }
  bool isEnclosingPyThread() const { return k_.bEnclHThrd; }
  bool isEnclosingStartupThread() const { return k_.bEnclSThrd; }
  bool isAutoEnclosed() const { return k_.bAutoEncl; }
  bool isRcTask() const { return k_.bRcTask; }
  bool isCoreHead() const { return Is(tasktype::IsCoreHead); }
  bool isCoreWorker() const { return Is(tasktype::IsCoreWorker); }
  bool isCCoreWorker() const { return Is(tasktype::IsCCoreWorker); }
  bool isXTaskThread() const { return Is(tasktype::IsXTaskThread); }
  bool isMainXTaskThread() const { return Is(tasktype::IsMainXTaskThread); }
  bool isDrivingXTask() const { return Is(tasktype::IsXTaskThread) || Is(tasktype::IsXTaskTask); }
  bool hasForeignErrorListnerTaskRight() const { return taskright::HasForeignErrorListnerTaskRight(k_.taskRights); }
  std::optional<_ETaskType> taskType() const { return k_.taskType; }
  std::optional<_EFwsID> fwsID() const { return k_.fwsID; }
  bool isExternalQueueEnabled() const { return k_.bXQ; }
  bool isInternalQueueEnabled() const { return k_.bIQ; }

  // The text form with or without the kind and the thread ids.
  std::string Text(bool bKind_, bool bThreadIDs_);

  // Replaces the thread ids given; an id not given (empty object) stays as it is.
  void _UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_);

  std::string _ToString() override;
  void _CleanUp() override;

 private:
  static constexpr size_t kTaskName = 0, kTaskID = 1, kThreadUID = 2, kThreadNID = 3, kRights = 4, kCount = 5;
  py::object Get(size_t i) const;
  bool Is(bool (*pred_)(_ETaskType)) const { return k_.taskType && pred_(*k_.taskType); }
  void Set(size_t i, py::object v);

  mutable std::mutex m_;  // leaf: only moves references
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef f_[kCount];
  Kind k_;
};

}  // namespace qyr
