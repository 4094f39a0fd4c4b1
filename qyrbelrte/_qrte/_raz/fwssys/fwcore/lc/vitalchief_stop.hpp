// The lifecycle manager's stop and join: the stop request, the join with its terminal-mode
// and auto-stop wait, the joins of tasks and child processes, the termination of child
// processes, the failure and shutdown-request callbacks with the processing that starts
// the coordinated shutdown, and the final stop on the guard thread.
//
// Each operation takes the manager and reads its fields through `Field_` at each use (a
// field that a clean-up on another thread has emptied reads as none, which every step
// tests), as the start side does. What a manager keeps for these operations beyond its
// fields is one `_LcStopJoinState`.
//
// Locks: the API lock `__la` before the request lock `__ld` (both host recursive locks,
// held with `pyx::HostLockScope`). No wait and no pause holds either: the joins and the
// final stop take `__ld` only for one read of the request record, the expiry step only for
// its test and mark, and a stop request made under `__la` ends (its empty line, pause and
// phase) after the caller has given `__la` back.
#pragma once

#include <functional>
#include <mutex>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {
class _LcManager;
}

namespace qyr::lcstop {

// What a manager keeps between its stop and join operations.
class _LcStopJoinState {
 public:
  // A failure notified off the guard thread, left for the guard's next cycle (or the join).
  void SetPendingFailure(py::object failedCompID_, py::object atask_);
  // The pending failure (component, task) once; false when none is pending.
  bool TakePendingFailure(py::object& failedCompID_, py::object& atask_);

  // The clean-up after a join whose wait for the guard thread was cut short: whichever of
  // the join and the final stop ends last does it. Each answers whether it is the one.
  bool JoinEndsWithGuardAlive();
  bool FinalStopEnds();

 private:
  std::mutex m_;  // leaf: guards the flags and the pending slot's mark
  bool pending_ = false;
  bool joinGaveUp_ = false;
  bool finalDone_ = false;
  pyx::RefFields<2> pf_;  // failed component, task
};

// `_StopFW()` and `__StopFW(bInternalRequest_)`. With `deferEnding_`, a request that has its
// common ending to make (the empty line, the pause, the stop phase) leaves it to the caller,
// which holds `__la`, and sets the flag: the caller runs `StopEnding` once it has given the
// lock back.
py::object StopFW(_LcManager& m_);
py::object StopFWProper(_LcManager& m_, bool bInternalRequest_, bool* deferEnding_ = nullptr);
void StopEnding(_LcManager& m_);
// `_JoinFW()` and `__JoinFW(bInternalRequest_)`.
// The manager's own end of a run: its scope walked down to idle (`walkDown`), and that
// followed by its clean-up (`endRun`).
struct _LcRunEnd {
  std::function<void()> walkDown;
  std::function<void()> endRun;
};

py::object JoinFW(_LcManager& m_, _LcStopJoinState& st_, const _LcRunEnd& end_);
py::object JoinFWProper(_LcManager& m_, _LcStopJoinState& st_, bool bInternalRequest_, const _LcRunEnd& end_);
// `__JoinXUnits(bTasks_, xunits_, timeout_)`: the pair (joined, remaining).
py::object JoinXUnits(_LcManager& m_, bool bTasks_, py::handle xunits_, py::handle timeout_);
// `_TerminateProcesses(procs_)`.
py::object TerminateProcesses(_LcManager& m_, py::handle procs_);
// The guard's callbacks.
py::object OnLcFailure(_LcManager& m_, _LcStopJoinState& st_, py::handle failedCompID_, py::handle frcError_,
                       py::handle atask_, bool bPrvRequestReply_);
py::object OnLcShutdownRequest(_LcManager& m_, _LcStopJoinState& st_, py::handle sdRequest_);
py::object FinalizeStopFW(_LcManager& m_, _LcStopJoinState& st_, const _LcRunEnd& end_);
// The guard's cycle: runs a failure left by a notifying thread, if any.
void ProcPendingFailure(_LcManager& m_, _LcStopJoinState& st_);
// `__HMDivDA(sdRequest_, failedCompID_, atask_)`.
void HMDivDA(_LcManager& m_, py::handle sdRequest_, py::handle failedCompID_, py::handle atask_);

}  // namespace qyr::lcstop
