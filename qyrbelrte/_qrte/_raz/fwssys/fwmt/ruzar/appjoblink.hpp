// User task connection: the link between an application task (through its mirror) and the
// framework task that drives it. This form holds the link, the configuration, the run
// number copy and the disconnection, as far as a runnable uses them, and the driving task
// with its start, stop and disconnection through the task manager.
//
// Locks: the API mutex `ma_` is held around a request to the task manager (it comes before
// the manager's own); the driving task is recorded under a leaf lock, so that a task that
// changes its state under the manager's locks never waits for the API mutex.
#pragma once

#include <mutex>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

namespace qyr {

class _AppJobLink : public _VitalBrokerUser, public _IUTaskConn {
 public:
  // `utm_` the user task's mirror (its `mrUTAgent` is the agent), `xtCfg_` the task's
  // configuration extension; the run number copy starts at 0.
  _AppJobLink(py::handle utm_, py::handle xtCfg_);

  bool _isUTConnected() const;
  // None while disconnected (or cleaned up).
  py::object _taskConfig() const;
  py::object _utAgent() const;
  std::optional<int64_t> _xrNumber() const;
  // Adds one to the run number copy; nothing while it holds none.
  void _IncEuRNumber();
  // The timing card made at construction (the start arguments are stored in it).
  py::object _xCard() const { return xc_.get(); }
  // The display text of the execution state derived from the driving task's state (with
  // the detached suffix once the mirror is gone); none once cleaned up, without a driving
  // task or without a state.
  py::object _utXStateToString() const;
  // The id of the driving task; none while disconnected or before a task was recorded.
  py::object _taskUID() const;
  // Records the framework task that drives the application task; answers true.
  bool _UpdateUTD(py::handle atask_);
  // Stores the start arguments in the timing card (when there is one) and asks the task
  // manager to start the task: under the API mutex for an asynchronous task, without it
  // for a synchronous one (which runs on this thread). False without a task manager.
  py::object _StartRUzar(py::args args_, py::kwargs kwargs_);
  // Asks the task manager to stop (cancel) the task unless the connection's own precheck
  // settles it; the API mutex is given before the request for a synchronous operation.
  py::object _StopRUzar(bool bCancel_, bool bCleanupDriver_);
  // Stops a task that still runs while the lifecycle proxy is in normal mode, then ends the
  // link to the mirror, under the API mutex.
  void _DisconnectRUzar(bool bDetachApiRequest_ = false);

  // The class-level task-manager reference (appjoblink_dinj.cpp): set by the IPC deputy
  // with the class's access key (a wrong key: VFE_00035, false); kept once set, cleared by
  // none.
  static bool _ClsDepInjection(py::handle dinjCmd_, py::handle ak_, py::handle prfc_);
  static py::object _prfc();

  std::string _ToString() override { return "_AppJobLink"; }
  void _CleanUp() override;

 private:
  std::shared_ptr<_Mutex> ma_;
  pyx::AnyThreadRef utm_, xp_;
  // The available task manager, or none.
  static py::object Manager();
  // The eStop/eCancel precheck of the driving task: whether a stop is settled without the
  // manager (not applicable or ignorable), its answer then, and whether it is synchronous.
  struct StopCheck {
    bool settled, answer, sync;
  };
  StopCheck StopPrecheck(py::handle task_, bool bCancel_);

  std::optional<int64_t> xrn_;
  pyx::AnyThreadRef xc_;
  pyx::AnyThreadRef task_;  // guarded by m_
  mutable std::mutex m_;  // leaf: the run number copy and the driving task
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
};

}  // namespace qyr
