// The task badge: the identity card of one task (task id and name, host thread ids, whether
// the task encloses a host thread that existed before it, its kind and rights). A small
// form that holds what the task layer reads of it so far; the kind and right predicates
// forward to the task vocabulary's enumerations.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _JobEmblem : public _AbsSlotsObject {
 public:
  _JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
             bool bEnclHThrd_, py::object taskType_ = py::none(), py::object trMask_ = py::none());

  py::object dtaskUID() const { return Get(kTaskID); }
  py::object dtaskName() const { return Get(kTaskName); }
  py::object threadUID() const { return Get(kThreadUID); }
  py::object threadNID() const { return Get(kThreadNID); }
  bool isEnclosingPyThread() const { return bEnclHThrd_; }
  // The kind (`_ETaskType`) and rights (`_ETaskRightFlag`), none while not given.
  py::object taskType() const { return Get(kTaskType); }
  py::object taskRightsMask() const { return Get(kRights); }
  bool isCoreHead() const { return Predicate(kTaskType, "isCoreHead"); }
  bool hasForeignErrorListnerTaskRight() const { return Predicate(kRights, "hasForeignErrorListnerTaskRight"); }

  // Replaces the thread ids given; an id not given (empty object) stays as it is.
  void _UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_);

  std::string _ToString() override;
  void _CleanUp() override;

 private:
  static constexpr size_t kTaskName = 0, kTaskID = 1, kThreadUID = 2, kThreadNID = 3, kTaskType = 4, kRights = 5,
                          kCount = 6;
  py::object Get(size_t i) const;
  // The enumeration property `name_` of the kind or rights; false while not given.
  bool Predicate(size_t i, const char* name_) const;
  void Set(size_t i, py::object v);

  mutable std::mutex m_;  // leaf: only moves references
  pyx::AnyThreadRef f_[kCount];
  bool bEnclHThrd_ = false;
};

}  // namespace qyr
