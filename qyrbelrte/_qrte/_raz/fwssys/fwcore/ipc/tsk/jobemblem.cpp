#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

namespace qyr {

_JobEmblem::_JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                       bool bEnclHThrd_)
    : bEnclHThrd_(bEnclHThrd_) {
  Set(kTaskName, std::move(taskName_));
  Set(kTaskID, std::move(taskID_));
  Set(kThreadUID, std::move(threadUID_));
  Set(kThreadNID, std::move(threadNID_));
}

py::object _JobEmblem::Get(size_t i) const {
  std::lock_guard<std::mutex> g(m_);
  return f_[i].get();
}

void _JobEmblem::Set(size_t i, py::object v) {
  py::object old;
  {
    std::lock_guard<std::mutex> g(m_);
    old = f_[i].exchange(std::move(v));
  }
}

void _JobEmblem::_UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_) {
  if (threadUID_) Set(kThreadUID, std::move(threadUID_));
  if (threadNID_) Set(kThreadNID, std::move(threadNID_));
}

std::string _JobEmblem::_ToString() {
  py::object name = dtaskName();
  return name.is_none() ? std::string() : pyx::Str(name);
}

void _JobEmblem::_CleanUp() {
  for (size_t i = 0; i < kCount; ++i) Set(i, py::none());
}

}  // namespace qyr
