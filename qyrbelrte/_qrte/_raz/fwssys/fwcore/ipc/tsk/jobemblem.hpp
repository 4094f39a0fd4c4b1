// The task badge: the identity card of one task (task id and name, host thread ids, whether
// the task encloses a host thread that existed before it). A small form that holds what
// the task layer reads of it so far.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _JobEmblem : public _AbsSlotsObject {
 public:
  _JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
             bool bEnclHThrd_);

  py::object dtaskUID() const { return Get(kTaskID); }
  py::object dtaskName() const { return Get(kTaskName); }
  py::object threadUID() const { return Get(kThreadUID); }
  py::object threadNID() const { return Get(kThreadNID); }
  bool isEnclosingPyThread() const { return bEnclHThrd_; }

  // Replaces the thread ids given; an id not given (empty object) stays as it is.
  void _UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_);

  std::string _ToString() override;
  void _CleanUp() override;

 private:
  static constexpr size_t kTaskName = 0, kTaskID = 1, kThreadUID = 2, kThreadNID = 3, kCount = 4;
  py::object Get(size_t i) const;
  void Set(size_t i, py::object v);

  mutable std::mutex m_;  // leaf: only moves references
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef f_[kCount];
  bool bEnclHThrd_ = false;
};

}  // namespace qyr
