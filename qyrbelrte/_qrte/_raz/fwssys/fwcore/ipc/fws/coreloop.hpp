// Main service: the runnable of the framework's main task, built on the main service base
// with the lifecycle monitor. Each run-phase cycle arms the coordinated shutdown for the
// main runnable, processes the foreign fatal errors it stores, sweeps the monitor and
// warns of life-sign alarms; once the services' run-state counters are started it only
// ticks its own, and once the coordinated shutdown is enabled it stops. At ready-to-run it
// waits for the proxy's normal mode and starts the services; it answers the lifecycle's
// shutdown actions, runs the coordinated-shutdown gates itself when it manages them, and
// turns its own failures and misuse into lifecycle failures of the main component.
//
// The monitor, the fatal error logs and their tasks, the timing card, the shutdown
// coordinator (its class read from its module at each use), the cease record and the
// run-state record are reached through typed hops: C++ calls while the object's class keeps
// the member, the Python surface for a stand-in or an override. The main service's own state queries (`isRunning`,
// `isAborting`, `_isPendingStopRequest`, `_isPendingCancelRequest`, `_isInLcCeaseMode`,
// `_isInvalid`) are C++ calls while its class keeps them as bound (typed hops), and Python
// calls for a subclass or stand-in that scripts them; its hooks `_lcCeaseTLB`,
// `_GetProcessingFeasibility`, `_ProcErrors`, `_UpdateCeaseTLB` and `_ExecuteTeardown` are
// virtual calls that the trampoline hands to a Python override. The stored list of foreign
// fatal errors is a Python list handed out as it is (the main task's error handler empties
// it); its own changes (refresh, taking the candidates) are made under a leaf lock that is
// never held while a log is asked anything: the entries are read from a copy and the list
// rebuilt afterwards, keeping what others added meanwhile. A lifecycle failure notified
// while escalating may come back into the service on the same thread. Members need the
// GIL; every wait releases it.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corelooproot.hpp"

namespace qyr {

class _CoreLoop : public _CoreLoopRoot {
 public:
  _CoreLoop() = default;

  // The construction proper, once the object exists. A monitor that is none, of another
  // kind or not valid is reported (VFE_00066) and leaves the service unbuilt.
  void ConstructLoop(py::handle self_, py::handle lcMon_);

  py::object _lcMonitorImpl() const { return f_.Get(kMi); }
  py::object Summary() const { return f_.Get(kS); }
  py::object _GetStoredFFEsList() override { return f_.Get(kP); }
  void _UpdateSFFEsPS() override;

  // Runnable callbacks.
  py::object _RunExecutable();
  py::object ProcessMsg(bool bExternal_, py::handle callback_);
  py::object _OnRunProgressNotification(py::handle eRunProgressID_);
  py::object _ProcFwcErrorHandlerCallback(py::handle cbID_, py::handle curFE_, py::handle lstFFE_);
  void _PrepareCeasing();
  bool _OnProcShutdownAction(py::handle sdAction_, py::handle failedCompID_, py::handle frcError_,
                             py::handle atask_);

  // Private operations (Python: `_CoreLoop__...`).
  void NotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_);
  _EExecutionCmdID CheckProcessingFeasibility(py::handle cbID_, py::handle curFE_);
  _EExecutionCmdID ProcFFErrors(py::handle lstFFErrors_, bool bOnErrHdlrCallback_, bool bIgnoreFeasibility_);

  void _CleanUp() override;
  // Its pause between cycles ends at a step of the stop or shutdown: the join does not wait
  // out the period for the cycle that takes the step on.
  bool PauseEndsAtShutdownStep() const override { return true; }

 private:
  py::object Self() const { return PySelfOf(*this); }
  bool SelfFlag(const char* name_) const;
  _EExecutionCmdID Mapped() const;
  // A lifecycle failure of the main component whose cause is an implementation error
  // carrying `code_` only.
  void NotifyMainFailure(_EFwErrorCode code_);
  // Arms the coordinated shutdown for the main runnable while the monitor's is idle.
  void ArmCoordinatedShutdown(py::handle mon_);
  // True once the lifecycle can no longer get to normal mode for this task: not operable,
  // or the main task stopping.
  bool ReadyWaitHopeless() const;
  // Steps of the processing of foreign fatal errors.
  py::object TakeCandidates();
  void Escalate(py::handle candidates_);
  // Takes the entries of `gone_` (by identity) out of the stored list, keeping the others
  // in their order.
  void DropStored(const std::vector<py::object>& gone_);
  // A copy of the stored list's entries (empty without a list).
  std::vector<py::object> StoredCopy();

  static constexpr size_t kP = 0, kS = 1, kMi = 2;
  pyx::RefFields<3> f_;           // __p, __s, __mi
  mutable _RecursiveLockNoGil pl_;  // the stored list's own changes; a leaf
};

}  // namespace qyr
