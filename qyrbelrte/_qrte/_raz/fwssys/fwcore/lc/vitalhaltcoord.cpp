#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhaltcoord.hpp"

#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
// The plain logging front asks the run-state whether the coordinated shutdown stopped.
[[maybe_unused]] const bool kPlainRunStoppedFilled = [] {
  plainjournalport::Get().runStopped = [](py::handle rs_) { return vitalhops::RsAsk(rs_, vitalhops::RsQ::kAJ); };
  return true;
}();
}  // namespace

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

// A cease record of the main task (its static record's badge says so).
bool CoreHeadRecord(py::handle rec_) {
  static const pyx::Hop<_LcCeaseTLB> statHop("lcStaticTLB");
  static const pyx::Hop<_LcStaticTLB> badgeHop("jobEmblem");
  const _LcCeaseTLB* c = statHop.Native(rec_);
  py::object stat = c ? c->lcStaticTLB() : pyx::Attr(rec_, statHop.name());
  const _LcStaticTLB* st = badgeHop.Native(stat);
  py::object badge = st ? st->jobEmblem() : pyx::Attr(stat, badgeHop.name());
  // The badge's own query (a task badge of any class).
  return pyx::Attr(badge, "isCoreHead"_n, pyx::truth);
}

}  // namespace

_VitalHaltCoordinator::_VitalHaltCoordinator(py::object lcMon_) {
  bM_ = !lcMon_.is_none() ? vitalhops::MonFlag(lcMon_, vitalhops::MonQ::kManagedByMR)
                          : pyx::Attr(lcMon_, "_isCsdsManagedByMR", pyx::truth);
  f_.Set(kMon, std::move(lcMon_));
}

int64_t _VitalHaltCoordinator::Budget(const char* name_, int64_t own_) const {
  // The monitor class's budgets (a subclass may set its own): by name.
  py::object op = pyx::Attr(monitor(), name_, pyx::orValue(py::none()));
  if (op.is_none()) return own_;
  return op().cast<int64_t>();
}

bool _VitalHaltCoordinator::CsdsRunning() const {
  py::object mon = monitor();
  return !mon.is_none() ? vitalhops::MonFlag(mon, vitalhops::MonQ::kCsdsRunning) : pyx::Attr(mon, "_isCsdsRunning", pyx::truth);
}

void _VitalHaltCoordinator::KeepMainTaskAlive() const {
  if (!bM_) return;
  py::object mainTLB = vitalhops::MonMainTLB(monitor());
  if (mainTLB.is_none()) return;
  static const pyx::Hop<_LcTLB> ceaseHop("lcCeaseTLB");
  const _LcTLB* t = ceaseHop.Native(mainTLB);
  py::object cease = t ? t->lcCeaseTLB() : pyx::Attr(mainTLB, ceaseHop.name());
  static const pyx::Hop<_LcCeaseTLB> step("IncrementCeaseAliveCounter");
  if (_LcCeaseTLB* c = step.Native(cease)) c->IncrementCeaseAliveCounter();
  else if (!cease.is_none()) pyx::CallAttr(cease, step.name());
}

void _VitalHaltCoordinator::_ExecuteCoordinatedCeasingGate() {
  py::object mon = monitor();
  py::object lists = vitalhops::MonCeaseLists(mon, pyx::EnumObject(_ELcCeaseTLBState::eRFTPrepareCeasing));
  f_.Set(kFw, lists[py::int_(0)]);
  f_.Set(kXt, lists[py::int_(1)]);
  py::object flag = pyx::EnumObject(GateFlag::ebfCeasingGate);
  if (CsdsRunning()) CoordinateCeasingGateXT(flag);
  if (CsdsRunning()) CoordinateCeasingGateFW(flag);
  vitalhops::MonOpenGate(mon, pyx::EnumObject(MonFlag::ebfCeasingGate));
}

void _VitalHaltCoordinator::CoordinateGroup(bool fw_, py::handle eCeaseFlag_) {
  py::object list = fw_ ? fwList() : xtList();
  if (list.is_none()) return;
  // The main task's own record is left to the main task, which runs these gates.
  if (fw_ && bM_) {
    py::list others;
    for (py::handle rec : list) {
      if (!CoreHeadRecord(rec)) others.append(rec);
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
  const std::optional<GateFlag> gate = pyx::EnumMemberOf<GateFlag>(eCeaseFlag_);
  const bool ceasing = gate ? *gate == GateFlag::ebfCeasingGate : pyx::Attr(eCeaseFlag_, "_isCeasingGate", pyx::truth);
  const bool pre = !ceasing && (gate ? *gate == GateFlag::ebfPreShutdownGate : pyx::Attr(eCeaseFlag_, "_isPreShutdownGate", pyx::truth));
  static const pyx::Hop<_LcCeaseTLB> openers[] = {pyx::Hop<_LcCeaseTLB>("_OpenCeasingGate"),
                                                  pyx::Hop<_LcCeaseTLB>("_OpenPreShutdownGate"),
                                                  pyx::Hop<_LcCeaseTLB>("_OpenShutdownGate")};
  const pyx::Hop<_LcCeaseTLB>& opener = openers[ceasing ? 0 : pre ? 1 : 2];
  for (int64_t i = 0; i < n && CsdsRunning(); ++i) {
    py::object rec = list[py::int_(i)];
    // The pause after a record lasts until its task has taken its gate (the record's hop),
    // at most one step; a record of another class (a test's) pauses the whole step.
    _LcCeaseTLB* own = pyx::As<_LcCeaseTLB>(rec);
    if (own) own->ClearHop();
    if (_LcCeaseTLB* r = opener.Native(rec)) {
      py::object t = timeout.Object();
      ceasing ? r->_OpenCeasingGate(t) : pre ? r->_OpenPreShutdownGate(t) : r->_OpenShutdownGate(t);
    } else {
      pyx::Attr(rec, opener.name())(py::arg("timeout_") = timeout.Object());
    }
    KeepMainTaskAlive();
    if (step <= 0) continue;
    if (own) own->AwaitHop(std::chrono::milliseconds(step));  // the record stays alive with `rec`
    else _JobKit::SleepMS(step);
  }
}

void _VitalHaltCoordinator::RunLaterGate(bool preShutdown_) {
  py::object mon = monitor();
  const char* awaited = preShutdown_ ? "isPreShutdown" : "isShutdown";
  const auto reached = [&](py::handle phase_) {
    return vitalhops::SdReqIs(phase_, preShutdown_ ? lcsdr::IsPreShutdown : lcsdr::IsShutdown, awaited);
  };
  if (preShutdown_) {
    py::object phase = vitalhops::MonPhase(mon);
    if (!phase.is_none() && vitalhops::SdReqIs(phase, lcsdr::IsShutdown, "isShutdown")) {
      report::Fatal(_EFwErrorCode::VFE_00421);
      vitalhops::MonStopCsd(mon, true);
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
    cur = vitalhops::MonPhase(mon);
    if (!cur.is_none() && reached(cur)) break;
    KeepMainTaskAlive();
    if (step > 0 && jobstate::AwaitShutdownChange(seen, std::chrono::milliseconds(step))) continue;
    if (numWait++ >= maxWait) break;
  }
  if ((cur.is_none() || !reached(cur)) && releaseMode) {
    plainjournalface::_XLogWarning(_CoreWordingVault::GetText(
        preShutdown_ ? _ECoreWordingKey::eLogMsg_VitalHaltCoord_TID_001 : _ECoreWordingKey::eLogMsg_VitalHaltCoord_TID_002));
  }
  py::object flag = pyx::EnumObject(preShutdown_ ? GateFlag::ebfPreShutdownGate : GateFlag::ebfShutdownGate);
  if (CsdsRunning()) CoordinateCeasingGateXT(flag);
  if (CsdsRunning()) CoordinateCeasingGateFW(flag);
  vitalhops::MonOpenGate(mon, pyx::EnumObject(preShutdown_ ? MonFlag::ebfPreShutdownGate : MonFlag::ebfShutdownGate));
}

void RunCoordGate(py::handle coord_, ECoordGate gate_) {
  using C = _VitalHaltCoordinator;
  static const pyx::Hop<C> hops[] = {pyx::Hop<C>("_ExecuteCoordinatedCeasingGate"),
                                     pyx::Hop<C>("_ExecuteCoordinatedPreShutdownGate"),
                                     pyx::Hop<C>("_ExecuteCoordinatedShutdownGate")};
  const pyx::Hop<C>& hop = hops[static_cast<int>(gate_)];
  C* c = hop.Native(coord_);
  if (!c) {
    pyx::CallAttr(coord_, hop.name());
    return;
  }
  switch (gate_) {
    case ECoordGate::kCeasing: c->_ExecuteCoordinatedCeasingGate(); break;
    case ECoordGate::kPreShutdown: c->_ExecuteCoordinatedPreShutdownGate(); break;
    case ECoordGate::kShutdown: c->_ExecuteCoordinatedShutdownGate(); break;
  }
}

py::object NewCoordinator(py::handle mon_) {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalhaltcoord", "_VitalHaltCoordinator")(
      py::reinterpret_borrow<py::object>(mon_));
}

}  // namespace qyr
