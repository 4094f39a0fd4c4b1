#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

namespace qyr {

_JobEmblem::_JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                       bool bEnclHThrd_)
    : _JobEmblem(std::move(taskName_), std::move(taskID_), std::move(threadUID_), std::move(threadNID_),
                 Kind{std::nullopt, 0, bEnclHThrd_, false, false, false, std::nullopt, false, false}) {}

_JobEmblem::_JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                       const Kind& kind_, py::object trMask_)
    : k_(kind_) {
  Set(kRights, std::move(trMask_));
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

std::string _JobEmblem::_ToString() { return Text(false, false); }

std::string _JobEmblem::Text(bool bKind_, bool bThreadIDs_) {
  py::object name = dtaskName();
  std::string text = name.is_none() ? std::string() : pyx::Str(name);
  if (py::object id = dtaskUID(); !id.is_none()) text += "#" + pyx::Str(id);
  if (bKind_ && k_.taskType) text += " " + pyx::Str(pyx::EnumObject(*k_.taskType).attr("compactName"));
  if (bThreadIDs_) text += " (" + pyx::Str(threadUID()) + ", " + pyx::Str(threadNID()) + ")";
  return text;
}

void _JobEmblem::_CleanUp() {
  for (size_t i = 0; i < kCount; ++i) Set(i, py::none());
}

}  // namespace qyr
