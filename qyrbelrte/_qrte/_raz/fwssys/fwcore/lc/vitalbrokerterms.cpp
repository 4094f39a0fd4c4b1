#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/taskviewport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace lcopmode {

_ELcOperationModeID ToLcOperationModeID(int32_t value_) {
  switch (static_cast<_ELcOpModeBitFlag>(value_)) {
    case _ELcOpModeBitFlag::ebfLcNormal:
      return _ELcOperationModeID::eLcNormal;
    case _ELcOpModeBitFlag::ebfLcPreShutdown:
      return _ELcOperationModeID::eLcPreShutdown;
    case _ELcOpModeBitFlag::ebfLcShutdown:
      return _ELcOperationModeID::eLcShutdown;
    default:
      return _ELcOperationModeID::eIdle;
  }
}

std::optional<_ELcSDRequest> ToLcShutdownRequest(int32_t value_) {
  switch (static_cast<_ELcOpModeBitFlag>(value_)) {
    case _ELcOpModeBitFlag::ebfLcPreShutdown:
      return _ELcSDRequest::eRPreShutdown;
    case _ELcOpModeBitFlag::ebfLcShutdown:
      return _ELcSDRequest::eRShutdown;
    default:
      return std::nullopt;
  }
}

}  // namespace lcopmode

namespace {


// Equality as the host's `==`.

}  // namespace

// ---- _TaskInfo ---------------------------------------------------------------------------

_TaskInfo::_TaskInfo(py::object taskInst_, py::object mm_) {
  f_.Set(kMutex, std::move(mm_));
  f_.Set(kTask, std::move(taskInst_));
}

py::object taskview::TaskErrorOf(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("taskError", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* j = hop.Native(task_)) return j->taskError();
  return pyx::Attr(task_, hop.name());
}

using taskview::TaskErrorOf;

bool _TaskInfo::_isInvalid() const {
  py::object t = _taskInst();
  return t.is_none() || jobhops::Badge(t).is_none() || TaskErrorOf(t).is_none();
}

bool _TaskInfo::isInLcCeaseMode() const {
  if (_isInvalid()) return false;
  return jobhops::TaskFlag(_taskInst(), jobhops::TaskQ::kCeasing);
}

bool _TaskInfo::isCoreHead() const { return !_isInvalid() && !f_.IsNone(kMutex); }

bool _TaskInfo::BadgeFlag(const char* name_) const {
  if (_isInvalid()) return false;
  return EmblemTruth(jobhops::Badge(_taskInst()), name_);
}

py::object _TaskInfo::BadgeValue(const char* name_) const {
  if (_isInvalid()) return py::none();
  return EmblemValue(jobhops::Badge(_taskInst()), name_);
}

py::object _TaskInfo::taskError() const {
  if (_isInvalid()) return py::none();
  return TaskErrorOf(_taskInst());
}

py::object _TaskInfo::jobEmblem() const {
  if (_isInvalid()) return py::none();
  return jobhops::Badge(_taskInst());
}

py::object _TaskInfo::utConn() const {
  if (_isInvalid()) return py::none();
  return jobhops::UtConn(_taskInst());
}

py::object _TaskInfo::xrNumber() const {
  if (_isInvalid()) return py::none();
  static const pyx::Hop<_AbsCoreJob> hop("xrNumber", pyx::HopKind::kVirtual);
  return hopkit::Value(hop, _taskInst(), [](_AbsCoreJob& j_) { return j_.xrNumber(); });
}

py::object _TaskInfo::taskXPhase() const {
  if (_isInvalid()) return pyx::EnumObject(_ETaskXPhaseID::eNA);
  static const pyx::Hop<_AbsCoreJob> hop("taskXPhase");
  return hopkit::Value(hop, _taskInst(), [](_AbsCoreJob& j_) { return j_.taskXPhase(); });
}

py::object _TaskInfo::_errorImpactSyncMutex() const {
  if (_isInvalid()) return py::none();
  return f_.Get(kMutex);
}

bool _TaskInfo::_isResponsive() const {
  py::object t = _taskInst();
  if (t.is_none() || jobhops::Badge(t).is_none()) return false;
  static const pyx::Hop<_AbsCoreJob> thread("dHThrd", pyx::HopKind::kVirtual);
  _AbsCoreJob* j = thread.Native(t);
  py::object thrd = j ? j->dHThrd() : pyx::Attr(t, thread.name());
  // The host thread's own query.
  return !thrd.is_none() && pyx::Truth(pyx::CallAttr(thrd, "is_alive"_n));
}

void _TaskInfo::_CleanUp() {
  f_.Set(kMutex, py::none());
  f_.Set(kTask, py::none());
}

// ---- _ProxyInfo --------------------------------------------------------------------------

void _ProxyInfo::Build(py::handle curTaskInst_, py::handle coreHeadTaskInfo_, bool bIgnoreCeaseMode_) {
  // A main task's view that has lost its task counts as a wrong argument.
  static pyx::OnceObject absCoreJob;
  py::handle taskCls = absCoreJob.Get([] {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.basecorejob", "_AbsCoreJob");
  });
  if (!pyx::IsInstance(curTaskInst_, taskCls) || !py::isinstance<_TaskInfo>(coreHeadTaskInfo_)) {
    CleanUp();
    return;
  }
  auto& head = coreHeadTaskInfo_.cast<_TaskInfo&>();
  py::object headTask = head._taskInst();
  if (headTask.is_none()) {
    CleanUp();
    return;
  }
  py::object cur = py::reinterpret_borrow<py::object>(coreHeadTaskInfo_);
  py::object main = py::none();
  static const pyx::Hop<_AbsCoreJob> threadUID("threadUID");
  auto uidOf = [](py::handle t_) {
    if (_AbsCoreJob* j = threadUID.Native(t_)) return j->BadgeValue("threadUID");
    return pyx::Attr(t_, threadUID.name());
  };
  if (!pyx::Equal(uidOf(curTaskInst_), uidOf(headTask))) {
    main = cur;
    cur = py::cast(std::make_shared<_TaskInfo>(py::reinterpret_borrow<py::object>(curTaskInst_), py::none()));
  }
  f_.Set(kCur, cur);
  f_.Set(kHead, main);

  auto& ci = cur.cast<_TaskInfo&>();
  const bool failed = ci._isInvalid() || !ci._isResponsive() ||
                      (!main.is_none() && !main.cast<_TaskInfo&>()._isResponsive()) ||
                      (!bIgnoreCeaseMode_ && (jobhops::TaskFlag(curTaskInst_, jobhops::TaskQ::kCeasing) ||
                                              (!main.is_none() && jobhops::TaskFlag(headTask, jobhops::TaskQ::kCeasing))));
  if (failed) CleanUp();
}

void _ProxyInfo::_CleanUp() {
  py::object cur = f_.Get(kCur);
  // The current task's view is the pair's own only when the pair holds both.
  if (!cur.is_none() && !f_.IsNone(kHead)) {
    if (_TaskInfo* t = pyx::As<_TaskInfo>(cur, pyx::exactly)) static_cast<_AORoot&>(*t).CleanUp();
    else hopkit::CleanUp(cur);
  }
  f_.Set(kCur, py::none());
  f_.Set(kHead, py::none());
}

std::shared_ptr<_ProxyInfo> _ProxyInfo::Make(py::handle curTaskInst_, py::handle coreHeadTaskInfo_,
                                             bool bIgnoreCeaseMode_) {
  auto p = std::make_shared<_ProxyInfo>();
  p->Build(curTaskInst_, coreHeadTaskInfo_, bIgnoreCeaseMode_);
  return p;
}

namespace {
// The port's reads of the snapshot and its views (types/taskviewport.hpp).
py::object TaskViewValueOf(py::handle view_, taskviewport::Field which_) {
  using F = taskviewport::Field;
  if (which_ == F::kCur || which_ == F::kHead) {
    static const pyx::Hop<_ProxyInfo> cur("curTaskInfo"), head("coreHeadInfo");
    if (which_ == F::kCur) return hopkit::Value(cur, view_, [](_ProxyInfo& p) { return p.curTaskInfo(); });
    return hopkit::Value(head, view_, [](_ProxyInfo& p) { return p.coreHeadInfo(); });
  }
  static const pyx::Hop<_TaskInfo> hops[] = {
      pyx::Hop<_TaskInfo>("dtaskUID"),   pyx::Hop<_TaskInfo>("dtaskName"), pyx::Hop<_TaskInfo>("xrNumber"),
      pyx::Hop<_TaskInfo>("taskXPhase"), pyx::Hop<_TaskInfo>("_taskInst"), pyx::Hop<_TaskInfo>("taskError"),
      pyx::Hop<_TaskInfo>("utConn"),     pyx::Hop<_TaskInfo>("jobEmblem"), pyx::Hop<_TaskInfo>("_errorImpactSyncMutex")};
  const int at = static_cast<int>(which_) - static_cast<int>(F::kUID);
  return hopkit::Value(hops[at], view_, [which_](_TaskInfo& t) {
    switch (which_) {
      case F::kUID: return t.dtaskUID();
      case F::kName: return t.dtaskName();
      case F::kXrn: return t.xrNumber();
      case F::kPhase: return t.taskXPhase();
      case F::kTask: return t._taskInst();
      case F::kError: return t.taskError();
      case F::kConn: return t.utConn();
      case F::kEmblem: return t.jobEmblem();
      default: break;
    }
    return t._errorImpactSyncMutex();
  });
}
bool TaskViewFlagOf(py::handle view_, taskviewport::Flag which_) {
  using G = taskviewport::Flag;
  static const pyx::Hop<_TaskInfo> hops[] = {pyx::Hop<_TaskInfo>("isAutoEnclosed"), pyx::Hop<_TaskInfo>("isInLcCeaseMode"),
                                             pyx::Hop<_TaskInfo>("isDrivingXTask")};
  return hopkit::Truth(hops[static_cast<int>(which_)], view_, [which_](_TaskInfo& t) {
    if (which_ == G::kAutoEnclosed) return t.isAutoEnclosed();
    return which_ == G::kCeasing ? t.isInLcCeaseMode() : t.isDrivingXTask();
  });
}
[[maybe_unused]] const bool kTaskViewPortFilled = [] {
  taskviewport::Get().value = &TaskViewValueOf;
  taskviewport::Get().flag = &TaskViewFlagOf;
  return true;
}();
}  // namespace

}  // namespace qyr
