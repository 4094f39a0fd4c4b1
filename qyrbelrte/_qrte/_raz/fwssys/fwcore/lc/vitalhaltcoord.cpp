#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhaltcoord.hpp"

#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using MonFlag = _LcMonitorImpl::_ELcMonStateFlag;
using GateFlag = _ELcCeaseGateFlag;


// Cleans the group's time-out up on every way out of the walk.
class TimeoutScope {
 public:
  explicit TimeoutScope(std::shared_ptr<_Timeout> t_) : t_(std::move(t_)) {}
  ~TimeoutScope() {
    if (t_) t_->CleanUp();
  }
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;
  py::object Object() const { return t_ ? py::cast(t_) : py::object(py::none()); }

 private:
  std::shared_ptr<_Timeout> t_;
};

}  // namespace

_VitalHaltCoordinator::_VitalHaltCoordinator(py::object lcMon_) {
  bM_ = pyx::AttrTruth(lcMon_, "_isCsdsManagedByMR");
  f_.Set(kMon, std::move(lcMon_));
}

int64_t _VitalHaltCoordinator::Budget(const char* name_, int64_t own_) const {
  py::object op = py::getattr(monitor(), name_, py::none());
  if (op.is_none()) return own_;
  return op().cast<int64_t>();
}

bool _VitalHaltCoordinator::CsdsRunning() const { return pyx::AttrTruth(monitor(), "_isCsdsRunning"); }

void _VitalHaltCoordinator::KeepMainTaskAlive() const {
  if (!bM_) return;
  py::object mainTLB = monitor().attr("_mainTLB");
  if (mainTLB.is_none()) return;
  py::object cease = mainTLB.attr("lcCeaseTLB");
  if (!cease.is_none()) cease.attr("IncrementCeaseAliveCounter")();
}

void _VitalHaltCoordinator::_ExecuteCoordinatedCeasingGate() {
  py::object mon = monitor();
  py::object lists = mon.attr("_GetCeaseTLBLists")(pyx::EnumObject(_ELcCeaseTLBState::eRFTPrepareCeasing),
                                                    py::arg("bRSorted_") = true);
  f_.Set(kFw, lists[py::int_(0)]);
  f_.Set(kXt, lists[py::int_(1)]);
  py::object flag = pyx::EnumObject(GateFlag::ebfCeasingGate);
  if (CsdsRunning()) CoordinateCeasingGateXT(flag);
  if (CsdsRunning()) CoordinateCeasingGateFW(flag);
  mon.attr("_OpenCoordinatedGate")(pyx::EnumObject(MonFlag::ebfCeasingGate));
}

void _VitalHaltCoordinator::CoordinateGroup(bool fw_, py::handle eCeaseFlag_) {
  py::object list = fw_ ? fwList() : xtList();
  if (list.is_none()) return;
  // The main task's own record is left to the main task, which runs these gates.
  if (fw_ && bM_) {
    py::list others;
    for (py::handle rec : list) {
      if (!pyx::AttrTruth(rec.attr("lcStaticTLB").attr("jobEmblem"), "isCoreHead")) others.append(rec);
    }
    list = std::move(others);
  }
  const auto n = static_cast<int64_t>(py::len(list));
  if (n == 0) return;

  using M = _LcMonitorImpl;
  const int64_t step = Budget("_GetPerSingleStepWaitTimespanMS", M::_GetPerSingleStepWaitTimespanMS());
  int64_t share = Budget("_GetPerShutdownPhaseWaitTimespanMS", M::_GetPerShutdownPhaseWaitTimespanMS()) / n;
  if (share < step) {
    share = step;
  } else if (fw_ && share > Budget("_GetPerShutdownPhaseFwcWaitTimespanMS", M::_GetPerShutdownPhaseFwcWaitTimespanMS())) {
    share = Budget("_GetPerOpenGateWaitTimespanMS", M::_GetPerOpenGateWaitTimespanMS());
  }
  TimeoutScope timeout(_Timeout::TimespanToTimeout(py::int_(share)));
  const char* opener = pyx::AttrTruth(eCeaseFlag_, "_isCeasingGate")       ? "_OpenCeasingGate"
                       : pyx::AttrTruth(eCeaseFlag_, "_isPreShutdownGate") ? "_OpenPreShutdownGate"
                                                                  : "_OpenShutdownGate";
  for (int64_t i = 0; i < n && CsdsRunning(); ++i) {
    py::object rec = list[py::int_(i)];
    // The pause after a record lasts until its task has taken its gate (the record's hop),
    // at most one step; a record of another class (a test's) pauses the whole step.
    _LcCeaseTLB* own = py::isinstance<_LcCeaseTLB>(rec) ? &rec.cast<_LcCeaseTLB&>() : nullptr;
    if (own) own->ClearHop();
    rec.attr(opener)(py::arg("timeout_") = timeout.Object());
    KeepMainTaskAlive();
    if (step <= 0) continue;
    if (own) own->AwaitHop(std::chrono::milliseconds(step));  // the record stays alive with `rec`
    else _JobKit::SleepMS(step);
  }
}

void _VitalHaltCoordinator::RunLaterGate(bool preShutdown_) {
  py::object mon = monitor();
  const char* awaited = preShutdown_ ? "isPreShutdown" : "isShutdown";
  if (preShutdown_) {
    py::object phase = mon.attr("_hpDivAC");
    if (!phase.is_none() && pyx::AttrTruth(phase, "isShutdown")) {
      report::Fatal(_EFwErrorCode::VFE_00421);
      mon.attr("_StopCoordinatedShutdown")(py::arg("bDueToUnexpectedError_") = true);
      return;
    }
  }
  using M = _LcMonitorImpl;
  const int64_t step = Budget("_GetPerSingleStepWaitTimespanMS", M::_GetPerSingleStepWaitTimespanMS());
  const int64_t request = Budget("_GetPerShutdownRequestWaitTimespanMS", M::_GetPerShutdownRequestWaitTimespanMS());
  // A step of no length makes one look at the phase.
  const int64_t maxWait = step > 0 ? request / step : 1;
  const bool releaseMode = plainjournalface::_IsReleaseModeEnabled();

  // Wait for the gate's shutdown request, keeping the main task's counter moving.
  // Each pause ends at the next step of the shutdown (the phase set), at most one step; the
  // pauses that ran their whole step are counted as before, so the wait lasts at most as
  // long as before.
  py::object cur = py::none();
  for (int64_t numWait = 1;;) {
    const uint64_t seen = jobstate::ShutdownEpoch();
    if (!CsdsRunning()) break;
    cur = mon.attr("_hpDivAC");
    if (!cur.is_none() && pyx::AttrTruth(cur, awaited)) break;
    KeepMainTaskAlive();
    if (step > 0 && jobstate::AwaitShutdownChange(seen, std::chrono::milliseconds(step))) continue;
    if (numWait++ >= maxWait) break;
  }
  if ((cur.is_none() || !pyx::AttrTruth(cur, awaited)) && releaseMode) {
    plainjournalface::_XLogWarning(_CoreWordingVault::GetText(
        preShutdown_ ? _ECoreWordingKey::eLogMsg_VitalHaltCoord_TID_001 : _ECoreWordingKey::eLogMsg_VitalHaltCoord_TID_002));
  }
  py::object flag = pyx::EnumObject(preShutdown_ ? GateFlag::ebfPreShutdownGate : GateFlag::ebfShutdownGate);
  if (CsdsRunning()) CoordinateCeasingGateXT(flag);
  if (CsdsRunning()) CoordinateCeasingGateFW(flag);
  mon.attr("_OpenCoordinatedGate")(pyx::EnumObject(preShutdown_ ? MonFlag::ebfPreShutdownGate : MonFlag::ebfShutdownGate));
}

}  // namespace qyr
