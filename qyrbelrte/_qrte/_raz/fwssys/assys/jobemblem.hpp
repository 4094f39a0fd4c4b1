// The task badge: the identity card of one task (task id and name, host thread ids, its
// kind and rights, how its host thread was found). A stand-in that holds what the runtime
// reads of it; the kind and right predicates forward to the task vocabulary's enumerations.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _JobEmblem : public _AbsSlotsObject {
 public:
  _JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
             bool bEnclHThrd_, py::object taskType_ = py::none(), py::object trMask_ = py::none(),
             bool bEnclSThrd_ = false, bool bAutoEncl_ = false, bool bRcTask_ = false,
             py::object fwsID_ = py::none(), bool bXQ_ = false, bool bIQ_ = false);

 private:
  struct CopyTag {};

 public:
  // A copy of `src_` (CloneShared): its fields taken in one hold, its own values as read.
  _JobEmblem(const _JobEmblem& src_, CopyTag);

  py::object dtaskUID() const { return Get(kTaskID); }
  py::object dtaskName() const { return Get(kTaskName); }
  py::object threadUID() const { return Get(kThreadUID); }
  py::object threadNID() const { return Get(kThreadNID); }
  bool isEnclosingPyThread() const { return bEnclHThrd_; }
  bool isEnclosingStartupThread() const { return bEnclSThrd_; }
  bool isAutoEnclosed() const { return bAutoEncl_; }
  // The task is a callback-defined application task.
  bool isRcTask() const { return bRcTask_; }
  // A runnable-driven task of an application task (the kind that carries its queues).
  bool isXTaskTask() const;
  // The kind (`_ETaskType`) and rights (`_ETaskRightFlag`), none while not given.
  py::object taskType() const { return Get(kTaskType); }
  py::object taskRightsMask() const { return Get(kRights); }
  bool isCoreHead() const;
  bool isCoreWorker() const;
  // A framework task (runnable-driven), not a framework thread.
  bool isCoreJob() const;
  bool isCCoreWorker() const;
  bool isXTaskThread() const;
  bool isMainXTaskThread() const;
  bool isDrivingXTask() const { return isXTaskThread() || isXTaskTask(); }
  bool hasForeignErrorListnerTaskRight() const;
  bool hasDieXcpTargetTaskRight() const;
  bool hasErrorObserverTaskRight() const;
  bool hasDieExceptionDelegateTargetTaskRight() const;
  // Of a runnable-driven task: the service id of its runnable (none for other runnables),
  // and whether its queues are enabled.
  py::object fwsID() const { return Get(kFwsID); }
  bool isExternalQueueEnabled() const { return bXQ_; }
  bool isInternalQueueEnabled() const { return bIQ_; }
  // What a message header asks of a task: a badge with a task id until its clean-up, and
  // whether the task's queues take messages.
  bool isValid() const { return !_isCleanedUp() && !Get(kTaskID).is_none(); }
  bool isSupportingExternalQueue() const { return bXQ_; }
  bool isSupportingInternalQueue() const { return bIQ_; }

  // A copy of the badge (a new C++ badge, also of a Python subclass's), the caller's; none
  // once the badge is cleaned up.
  py::object _Clone() const;
  // The same copy without its Python object (made when it is cast); null once cleaned up.
  std::shared_ptr<_JobEmblem> CloneShared() const;

  // Replaces the thread ids given; an id not given (empty object) stays as it is.
  void _UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_);

  // The text form: the name and id, with the kind and the thread ids on request.
  std::string Text(bool bKind_, bool bThreadIDs_);
  std::string _ToString() override { return Text(false, false); }
  void _CleanUp() override;

 private:
  static constexpr size_t kTaskName = 0, kTaskID = 1, kThreadUID = 2, kThreadNID = 3, kTaskType = 4, kRights = 5,
                          kFwsID = 6, kCount = 7;
  py::object Get(size_t i) const { return f_.Get(i); }
  // The enumeration property `name_` of the kind or rights; false while not given.
  bool Predicate(size_t i, const char* name_) const;
  // A member of the runtime's own kind or rights enumeration is immutable: its value is
  // read once, at construction, and its predicates answer from it until the clean-up.
  static constexpr uint8_t kOwnKind = 1, kOwnRights = 2;
  void KeepOwnValues();
  template <class F>
  bool KindIs(F f_, const char* name_) const;
  template <class F>
  bool RightIs(F f_, const char* name_) const;

  pyx::RefFields<kCount> f_;
  std::atomic<uint8_t> own_{0};
  int64_t kindV_ = 0;
  uint64_t rightsV_ = 0;
  bool bEnclHThrd_ = false, bEnclSThrd_ = false, bAutoEncl_ = false, bRcTask_ = false, bXQ_ = false,
       bIQ_ = false;
};

// A flag or value of a badge by its property name, answered in C++ when the badge is the
// runtime's own badge class (or a subclass that keeps that property); empty otherwise (the
// caller asks the attribute). Need the GIL.
std::optional<bool> BadgeFlagOf(py::handle badge_, const char* name_);
py::object BadgeValueOf(py::handle badge_, const char* name_);

// The same with the attribute as the fallback: the truth of a flag (false for no badge).
inline bool EmblemTruth(py::handle badge_, const char* name_) {
  if (!badge_ || badge_.is_none()) return false;
  if (std::optional<bool> v = BadgeFlagOf(badge_, name_)) return *v;
  return pyx::Attr(badge_, name_, pyx::truth);
}
// A value of a badge that is given (its look-up error passes, as the attribute's does).
inline py::object EmblemValue(py::handle badge_, const char* name_) {
  if (py::object v = BadgeValueOf(badge_, name_)) return v;
  return pyx::Attr(badge_, name_);
}

}  // namespace qyr
