#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"

namespace qyr {

_AppJobLink::_AppJobLink(py::handle utm_, py::handle xtCfg_)
    : ma_(std::make_shared<_Mutex>()), xrn_(0) {
  this->utm_.exchange(py::reinterpret_borrow<py::object>(utm_));
  xp_.exchange(py::reinterpret_borrow<py::object>(xtCfg_));
  xc_.exchange(py::cast(_JobTimeSheet::Create(_JobTimeSheet::Args{})));
}

bool _AppJobLink::_isUTConnected() const { return !utm_.get().is_none(); }

py::object _AppJobLink::_taskConfig() const { return _isUTConnected() ? xp_.get() : py::none(); }

py::object _AppJobLink::_utAgent() const {
  py::object utm = utm_.get();
  return utm.is_none() ? utm : py::object(utm.attr("mrUTAgent"));
}

std::optional<int64_t> _AppJobLink::_xrNumber() const {
  std::lock_guard<std::mutex> g(m_);
  return xrn_;
}

void _AppJobLink::_IncEuRNumber() {
  std::lock_guard<std::mutex> g(m_);
  if (xrn_) ++*xrn_;
}

py::object _AppJobLink::_taskUID() const {
  if (!_isUTConnected()) return py::none();
  py::object task;
  {
    std::lock_guard<std::mutex> g(m_);
    task = task_.get();
  }
  return task.is_none() ? task : py::object(task.attr("dtaskUID"));
}

py::object _AppJobLink::_utXStateToString() const {
  py::object task;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!xrn_) return py::none();  // cleaned up
    task = task_.get();
  }
  if (task.is_none()) return task;
  std::optional<_JobCondition::_EState> s =
      pyx::EnumMemberOf<_JobCondition::_EState>(py::getattr(task, "dJobConditionID", py::none()));
  if (!s) return py::none();
  return py::str(utxstate::ToString(utxstate::FromJobState(*s), !_isUTConnected()));
}

bool _AppJobLink::_UpdateUTD(py::handle atask_) {
  py::object old;
  {
    std::lock_guard<std::mutex> g(m_);
    old = task_.exchange(py::reinterpret_borrow<py::object>(atask_));
  }
  return true;
}

py::object _AppJobLink::Manager() {
  py::object tm = _JobRoster();
  if (tm.is_none() || !pyx::Truth(tm.attr("isTMgrAvailable"))) return py::none();
  return tm;
}

py::object _AppJobLink::_StartRUzar(py::args args_, py::kwargs kwargs_) {
  py::object tm = Manager();
  py::object cfg = _taskConfig();
  if (tm.is_none() || cfg.is_none()) return py::bool_(false);
  py::object card = _xCard();
  if (!card.is_none()) card.attr("_SetStartArgs")(*args_, **kwargs_);
  py::object self = py::cast(this);
  if (pyx::Truth(cfg.attr("isSyncTask"))) return tm.attr("StartRUzar")(self);
  _LockKitHold hold(ma_);
  return tm.attr("StartRUzar")(self);
}

_AppJobLink::StopCheck _AppJobLink::StopPrecheck(py::handle task_, bool bCancel_) {
  // Without a driving task there is nothing to stop, as the manager answers too.
  if (task_.is_none() || !py::isinstance<_AbsCoreJob>(task_)) return {true, true, false};
  auto& t = task_.cast<_AbsCoreJob&>();
  auto pc = _JobActsPreCheck::Create(pyx::EnumObject(bCancel_ ? _EJobActsID::eCancel : _EJobActsID::eStop),
                                     t._tskState(), t._dHThrd(), py::bool_(t.isEnclosingPyThread()), false);
  // A stop that does not apply is no success; one already done is.
  const StopCheck res{pc->isNotApplicable() || pc->isIgnorable(), pc->isIgnorable(), pc->isSynchronous()};
  pc->CleanUp();
  return res;
}

py::object _AppJobLink::_StopRUzar(bool bCancel_, bool bCleanupDriver_) {
  py::object tm = Manager();
  if (tm.is_none() || !_PcIsVitalBrokerModeNormal()) return py::bool_(false);
  py::object task;
  {
    std::lock_guard<std::mutex> g(m_);
    task = task_.get();
  }
  auto stop = [&] {
    return tm.attr("StopRUzar")(py::cast(this), py::arg("bCancel_") = bCancel_,
                                py::arg("bCleanupDriver_") = bCleanupDriver_);
  };
  {
    _LockKitHold hold(ma_);
    const StopCheck pc = StopPrecheck(task, bCancel_);
    if (pc.settled) return py::bool_(pc.answer);
    if (!pc.sync) return stop();
  }
  // A synchronous stop runs on the task's own thread: the connection's mutex is given first.
  return stop();
}

void _AppJobLink::_DisconnectRUzar(bool) {
  std::shared_ptr<_Mutex> ma = ma_;
  py::object old, task;
  _LockKitHold hold(ma);
  {
    std::lock_guard<std::mutex> g(m_);
    task = task_.get();
  }
  // A task that still runs is stopped first, its row kept.
  py::object tm = Manager();
  if (!tm.is_none() && _PcIsVitalBrokerModeNormal() && !task.is_none() && pyx::Truth(task.attr("isRunning")) &&
      !StopPrecheck(task, false).settled)
    tm.attr("StopRUzar")(py::cast(this), py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = false);
  old = utm_.exchange(py::object());
}

void _AppJobLink::_CleanUp() {
  if (!ma_) return;
  _DisconnectRUzar();
  _VitalBrokerUser::_CleanUp();
  std::shared_ptr<_Mutex> ma = std::exchange(ma_, nullptr);
  ma->CleanUp();
  xp_.reset();
  py::object card = xc_.take();
  if (!card.is_none()) card.attr("CleanUp")();
  py::object task;
  {
    std::lock_guard<std::mutex> g(m_);
    xrn_.reset();
    task = task_.take();
  }
}

}  // namespace qyr
