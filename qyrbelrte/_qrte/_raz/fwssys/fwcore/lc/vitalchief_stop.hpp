// The lifecycle manager's stop and join: the stop request, the join with its terminal-mode
// and auto-stop wait, the joins of tasks and child processes, the termination of child
// processes, the failure and shutdown-request callbacks with the processing that starts
// the coordinated shutdown, and the final stop on the guard thread.
//
// Each operation takes the manager as its Python object and reaches its private fields
// and queries by the names the class's own code uses (`_LcManager__pi`, ...), read once
// per use: a field that a clean-up on another thread has emptied reads as none, which
// every step tests. What a manager keeps for these operations beyond its fields is one
// `_LcStopJoinState`.
//
// Locks: the API lock `__la` before the request lock `__ld` (both host recursive locks,
// held as `with` blocks). No wait holds either: the joins and the final stop take `__ld`
// only for one read of the request record, the expiry step only for its test and mark.
#pragma once

#include <functional>
#include <mutex>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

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

// `_StopFW()` and `__StopFW(bInternalRequest_)`.
py::object StopFW(py::handle self_);
py::object StopFWProper(py::handle self_, bool bInternalRequest_);
// `_JoinFW()` and `__JoinFW(bInternalRequest_)`.
// The manager's own end of a run: its scope walked down to idle (`walkDown`), and that
// followed by its clean-up (`endRun`).
struct _LcRunEnd {
  std::function<void()> walkDown;
  std::function<void()> endRun;
};

py::object JoinFW(py::handle self_, _LcStopJoinState& st_, const _LcRunEnd& end_);
py::object JoinFWProper(py::handle self_, _LcStopJoinState& st_, bool bInternalRequest_, const _LcRunEnd& end_);
// `__JoinXUnits(bTasks_, xunits_, timeout_)`: the pair (joined, remaining).
py::object JoinXUnits(py::handle self_, bool bTasks_, py::handle xunits_, py::handle timeout_);
// `_TerminateProcesses(procs_)`.
py::object TerminateProcesses(py::handle self_, py::handle procs_);
// The guard's callbacks.
py::object OnLcFailure(py::handle self_, _LcStopJoinState& st_, py::handle failedCompID_, py::handle frcError_,
                       py::handle atask_, bool bPrvRequestReply_);
py::object OnLcShutdownRequest(py::handle self_, _LcStopJoinState& st_, py::handle sdRequest_);
py::object FinalizeStopFW(py::handle self_, _LcStopJoinState& st_, const _LcRunEnd& end_);
// The guard's cycle: runs a failure left by a notifying thread, if any.
void ProcPendingFailure(py::handle self_, _LcStopJoinState& st_);
// `__HMDivDA(sdRequest_, failedCompID_, atask_)`.
void HMDivDA(py::handle self_, py::handle sdRequest_, py::handle failedCompID_, py::handle atask_);

}  // namespace qyr::lcstop
