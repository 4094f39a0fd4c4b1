/*
 * Stores a task's badge: the flags as plain bools, the ids, name, kind and rights as Python
 * objects in indexed slots. Only the two thread ids can be replaced later here; cloning rebuilds a
 * badge from the current values.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

namespace qyr {

_JobEmblem::_JobEmblem(py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                       bool bEnclHThrd_, py::object taskType_, py::object trMask_, bool bEnclSThrd_,
                       bool bAutoEncl_, bool bRcTask_, py::object fwsID_, bool bXQ_, bool bIQ_)
    : bEnclHThrd_(bEnclHThrd_), bEnclSThrd_(bEnclSThrd_), bAutoEncl_(bAutoEncl_), bRcTask_(bRcTask_), bXQ_(bXQ_),
      bIQ_(bIQ_) {
  f_.Set(kFwsID, std::move(fwsID_));
  f_.Set(kTaskType, std::move(taskType_));
  f_.Set(kRights, std::move(trMask_));
  f_.Set(kTaskName, std::move(taskName_));
  f_.Set(kTaskID, std::move(taskID_));
  f_.Set(kThreadUID, std::move(threadUID_));
  f_.Set(kThreadNID, std::move(threadNID_));
}

// A slot holding None answers false, and the attribute is then not looked up.
bool _JobEmblem::Predicate(size_t i, const char* name_) const {
  py::object v = Get(i);
  return !v.is_none() && pyx::Truth(v.attr(name_));
}

// The arguments follow the constructor's order; three bools stand side by side there, so a swap
// would compile unnoticed. The copy is a plain _JobEmblem, whatever subclass it is taken from.
py::object _JobEmblem::_Clone() const {
  if (_isCleanedUp()) return py::none();
  return py::cast(std::make_shared<_JobEmblem>(dtaskName(), dtaskUID(), threadUID(), threadNID(), bEnclHThrd_,
                                               taskType(), taskRightsMask(), bEnclSThrd_, bAutoEncl_, bRcTask_,
                                               fwsID(), bXQ_, bIQ_));
}

// A null handle means "leave as is", while Python's None is a real object and overwrites the
// stored id.
void _JobEmblem::_UpdateRuntimeIDs(py::object threadUID_, py::object threadNID_) {
  if (threadUID_) f_.Set(kThreadUID, std::move(threadUID_));
  if (threadNID_) f_.Set(kThreadNID, std::move(threadNID_));
}

std::string _JobEmblem::Text(bool bKind_, bool bThreadIDs_) {
  py::object name = dtaskName();
  std::string text = name.is_none() ? std::string() : pyx::Str(name);
  if (py::object id = dtaskUID(); !id.is_none()) text += "#" + pyx::Str(id);
  if (py::object kind = taskType(); bKind_ && !kind.is_none()) text += " " + pyx::Str(kind.attr("compactName"));
  if (bThreadIDs_) text += " (" + pyx::Str(threadUID()) + ", " + pyx::Str(threadNID()) + ")";
  return text;
}

// Empties the object slots only; the bool flags keep their values.
void _JobEmblem::_CleanUp() { f_.Clear(); }

}  // namespace qyr
