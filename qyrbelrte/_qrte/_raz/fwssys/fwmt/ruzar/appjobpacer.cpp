#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobpacer.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {
using T = _ERblApiFuncTag;
using EC = _EFwErrorCode;
constexpr const char* kWeaveFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";

bool Flag(py::handle o_, const char* n_) { return o_ && !o_.is_none() && pyx::Truth(o_.attr(n_)); }
bool Is(py::handle o_, const char* cls_) { return pyx::IsInstance(o_, pyx::ImportAttr(kWeaveFace, cls_)); }
py::object Call(py::handle fn_, py::handle args_, py::handle kwargs_) {
  py::tuple a = args_.is_none() ? py::tuple() : py::tuple(py::reinterpret_borrow<py::object>(args_));
  py::dict k = kwargs_.is_none() ? py::dict() : py::dict(py::reinterpret_borrow<py::object>(kwargs_));
  return fn_(*a, **k);
}
}  // namespace

bool _AppJobPacer::SetSwitches(py::handle agent_) {
  py::object cfg = agent_.attr("taskConfig");
  if (!Is(cfg, "_ITaskConfig") || !Flag(cfg, "isValid")) return false;
  const bool xq = Flag(cfg, "isExternalQueueEnabled");
  bR_ = xq ? !Flag(cfg, "isExternalQueueBlocking") : true;
  bS_ = Flag(cfg, "isSetupPhaseEnabled");
  bT_ = Flag(cfg, "isTeardownPhaseEnabled");
  bPIM_ = Flag(cfg, "isInternalQueueEnabled");
  bPXM_ = xq;
  return true;
}

py::object _AppJobPacer::ExclusionMask(py::handle agent_) {
  py::object cfg = agent_.attr("taskConfig");
  if (!Is(cfg, "_ITaskConfig") || !Flag(cfg, "isValid")) {
    report::Fatal(EC::VFE_00165);
    return py::none();
  }
  auto v = [](T t) { return static_cast<int64_t>(t); };
  int64_t mask = v(T::eRFTProcessInternalQueue) | v(T::eRFTOnRunProgressNotification) | v(T::eRFTProcessExternalQueue);
  if (!Flag(cfg, "isInternalQueueEnabled")) mask |= v(T::eRFTProcessInternalMsg);
  if (!Flag(cfg, "isExternalQueueEnabled")) {
    mask |= v(T::eRFTProcessExternalMsg);
  } else if (Flag(cfg, "isExternalQueueBlocking")) {
    mask |= v(T::eRFTRunExecutable);
  }
  if (!Flag(cfg, "isSetupPhaseEnabled")) mask |= v(T::eRFTSetUpExecutable);
  if (!Flag(cfg, "isTeardownPhaseEnabled")) mask |= v(T::eRFTTearDownExecutable);
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit", "_ERblApiFuncTag")(mask);
}

void _AppJobPacer::ConstructPacer(py::handle self_, py::handle utConn_) {
  py::object mask = py::none();
  bool skip = true;
  py::object agent = Is(utConn_, "_IUTaskConn") ? py::object(utConn_.attr("_utAgent")) : py::object(py::none());
  py::object card = agent.is_none() ? py::object(py::none()) : py::object(utConn_.attr("_xCard"));
  // The agent's configuration is checked before the switches read it.
  if (!Is(utConn_, "_IUTaskConn")) {
    report::Fatal(EC::VFE_00161);
  } else if (agent.is_none()) {
    report::Fatal(EC::VFE_00162);
  } else if (!Is(agent, "_IUTAgent")) {
    report::Fatal(EC::VFE_00163);
  } else if (card.is_none() || !Flag(card, "isValid")) {
    report::Fatal(EC::VFE_00164);
  } else {
    mask = ExclusionMask(agent);
    skip = mask.is_none() || !SetSwitches(agent);
  }
  mm_ = true;
  if (skip) {
    Construct(self_, py::none(), py::none(), py::none(), py::none(), py::none(), true);
    CleanUp();
    return;
  }
  const bool main = Flag(utConn_.attr("_taskConfig"), "isMainTask");
  Construct(self_, pyx::EnumObject(main ? _ERblType::eMainXTaskRbl : _ERblType::eXTaskRbl), utConn_, mask,
            py::none(), utConn_.attr("_xCard"), false);
  if (isInvalid_()) CleanUp();
}

py::object _AppJobPacer::ExecuteApiFunc_(_ERblApiFuncTag apiFID_, py::handle msg_, py::handle callback_) {
  if (isInvalid_()) return py::none();
  py::object xt = py::getattr(_utAgent(), "_xtInst", py::none());
  const bool run = apiFID_ == T::eRFTRunExecutable;
  const bool setup = !run && apiFID_ == T::eRFTSetUpExecutable;
  auto off = [](EC c_) {
    report::Fatal(c_);
    return py::object(py::none());
  };
  if (apiFID_ == T::eRFTProcessExternalMsg) {
    if (!bPXM_.value_or(false)) return off(EC::VFE_00166);
    if (!_isRunning()) return py::bool_(false);
    if (callback_.is_none()) return xt.attr("ProcessExternalMessage")(msg_);
    return callback_(msg_);
  }
  py::object card = _xcard();
  if (setup) {
    if (!bS_.value_or(false)) return off(EC::VFE_00167);
    py::object args = card.attr("args"), kwargs = card.attr("kwargs");
    if (!_isRunning()) return py::bool_(false);
    return Call(xt.attr("SetUpXTask"), args, kwargs);
  }
  if (apiFID_ == T::eRFTTearDownExecutable) {
    if (!bT_.value_or(false)) return off(EC::VFE_00168);
    if (!_isTerminating()) return py::bool_(false);
    return xt.attr("TearDownXTask")();
  }
  if (run) {
    if (!bR_.value_or(false)) return off(EC::VFE_00169);
    // The start arguments went to the set-up when there is one.
    if (IsProviding(T::eRFTSetUpExecutable)) {
      if (!_isRunning()) return py::bool_(false);
      return xt.attr("RunXTask")();
    }
    py::object args = card.attr("args"), kwargs = card.attr("kwargs");
    if (!_isRunning()) return py::bool_(false);
    return Call(xt.attr("RunXTask"), args, kwargs);
  }
  return off(EC::VFE_00170);
}

void _AppJobPacer::_CleanUp() {
  if (isInvalid_()) return;
  mm_.reset();
  bR_.reset();
  bS_.reset();
  bT_.reset();
  bPIM_.reset();
  bPXM_.reset();
  _AbsRunnable::_CleanUp();
}

}  // namespace qyr
