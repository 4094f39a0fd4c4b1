// The set-up sequence on the guard thread (the driver and its nested steps: KPI print,
// monitor and proxy, semi-IPC and full-IPC boost, boost driver) and the scope update.
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace vitalchief_detail;

namespace {

// The task manager's module functions, read at each use (a test may replace one).
py::object JobRoster() {
  return pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster"), "_JobRoster"_n)();
}
py::object TJobRoster() {
  return pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster"), "_TJobRoster"_n)();
}
py::object Kpi(_ELcKpiID id_) { return pyx::EnumObject(id_); }
py::object Comp(_ELcCompID id_) { return pyx::EnumObject(id_); }

// One run of the set-up: the nested steps over the arguments and the manager. No lock.
class SetUpRun {
 public:
  // Takes its own references to the three arguments but holds the manager by plain reference, so a
  // run must not outlive it. `__SetUp` keeps the run on its stack for one call of `HelperG`.
  SetUpRun(_LcManager& m_, py::handle ppass_, py::handle startOptions_, py::handle mainXT_)
      : m(m_), pass(py::reinterpret_borrow<py::object>(ppass_)),
        opts(py::reinterpret_borrow<py::object>(startOptions_)), mxt(py::reinterpret_borrow<py::object>(mainXT_)) {}

  bool HelperG();

 private:
  // Reads the manager's field anew at every call, so a step sees what an earlier step stored with
  // `SetField`. Don't keep a value across a step that may replace it.
  py::object F(_LcManager::Field i_) const { return m.Field_(i_); }
  py::object V() const { return m.__vitality(); }
  bool VFlag(const char* name_) const { return vitalhops::VitalityFlagIfGiven(V(), name_); }
  py::object Cur() const { return m.__curLcScope(); }
  void AddKPI(_ELcKpiID id_) const {
    py::object kpi = F(_LcManager::kKpi);
    if (!kpi.is_none()) vitalhops::KpiAdd(kpi, id_);
  }
  // The pointer is borrowed from the object in the history field, since the local reference ends
  // on return. Use it at once and don't store it; it is null when the field is none.
  _RunVitalityHistory* Hist() const {
    py::object xh = F(_LcManager::kXh);
    return xh.is_none() ? nullptr : &xh.cast<_RunVitalityHistory&>();
  }
  // Without a history the phase is dropped silently. `HasPhase` then answers false, which is how
  // `HelperE` notices and fails the step.
  void AddPhase(RV ph_) const {
    if (_RunVitalityHistory* h = Hist()) h->_AddExecutionState(ph_, static_cast<const _TILcManager*>(&m));
  }
  bool HasPhase(RV ph_) const {
    _RunVitalityHistory* h = Hist();
    return h && h->IsLcExecutionStateSet(ph_);
  }
  void HelperA(bool bForce_ = false) const;
  void HelperB();
  bool HelperC();
  bool HelperD();
  bool HelperE();
  void KpiSpan(K id_, _ELcKpiID lhs_, py::handle rhs_) const;

  _LcManager& m;
  py::object pass, opts, mxt;
};

// Prints the KPI book's text as one line. It stays silent when the book or the rules are not
// valid, when the text is none or empty, and in release mode unless `bForce_` is set.
void SetUpRun::HelperA(bool bForce_) const {
  py::object kpi = F(_LcManager::kKpi), sup = F(_LcManager::kSup);
  if (!vitalhops::KpiValid(kpi) || !vitalhops::RuleFlag(sup, vitalhops::RuleQ::kValid)) return;
  if (vitalhops::RuleFlag(sup, vitalhops::RuleQ::kReleaseMode) && !bForce_) return;
  py::object text = pyx::CallAttr(kpi, "ToString"_n);
  if (text.is_none() || pyx::Str(text).empty()) return;
  plainjournalface::_LogKPI(_CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_014, {pyx::Str(text)}), true);
}

// The monitor and the proxy (which brings the framework's main task with it).
void SetUpRun::HelperB() {
  py::object mon = LcAttr("lcmn.vitalwatchcore", "_LcMonitorImpl")(pass, F(_LcManager::kRs), F(_LcManager::kXh));
  if (!vitalhops::MonUsable(mon)) {
    EndWith(mon, pass);
    BookWK(EC::FE_LCSF_070, K::eLogMsg_LcManager_TID_019);
    return;
  }
  // Stored before the proxy is built, so the failure path below has to end the monitor and clear
  // this field again. A caller then finds both the monitor and the proxy in place, or neither.
  m.SetField(_LcManager::kMi, mon);
  py::object dm = F(_LcManager::kDm);
  py::object bs = vitalhops::CfgBootSettings(vitalhops::DmField(dm, _LcDepManager::kC));
  py::object pxy = LcAttr("vitalbroker", "_VitalBroker")(pass, Cur(), F(_LcManager::kGi), mon, bs, py::none());
  // A proxy without a task roster is unusable. It is ended here, and a task manager marked as
  // started is marked down again, so that the operation state doesn't claim a running one.
  if (vitalhops::PxyJobRoster(pxy).is_none()) {
    EndWith(pxy, pass);
    pxy = py::none();
    if (VFlag("isTaskManagerStarted")) m.__SetLcOpState(Comp(_ELcCompID::eTMgr), false);
    // An error already booked during the proxy's construction is kept; this general one is added
    // when there is none.
    if (ErrorFree()) BookWK(EC::FE_LCSF_071, K::eLogMsg_LcManager_TID_020);
  } else if (!m.__SetLcOpState(Comp(_ELcCompID::eCoreHead), true)) {
    EndWith(pxy, pass);
    pxy = py::none();
    if (ErrorFree())
      Book(EC::FE_LCSF_001,
           _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_021, {Compact(Comp(_ELcCompID::eCoreHead))}));
  }
  // Both proxy failures meet here. The proxy field is left unset, which is what `HelperC` and
  // `HelperD` test after this call.
  if (pxy.is_none()) {
    EndWith(F(_LcManager::kMi), pass);
    m.SetField(_LcManager::kMi, py::none());
    return;
  }
  m.SetField(_LcManager::kPi, pxy);
}

// The step from pre-IPC to semi-IPC (the task manager comes up).
bool SetUpRun::HelperC() {
  py::object tgt = TargetScope();
  // The target may lie beyond semi-IPC: with a full-IPC target and a pre-IPC current scope this
  // passes, and the step still goes just as far as semi-IPC. A pre-IPC target fails the order
  // test.
  const bool pre = vitalhops::ScopeOrder(tgt) >= static_cast<int64_t>(_ELcScope::eSemiIPC) &&
                   vitalhops::IsPreIPC(Cur()) && VFlag("isLcStarted") && !VFlag("hasLcAnyFailureState");
  if (!pre) {
    Fatal(EC::VFE_00367);
    Book(EC::FE_LCSF_052);
    return false;
  }
  // True when semi-IPC is the final scope. The monitor and proxy are then made here; with a
  // full-IPC target they are left to `HelperD`, so that a run builds them once.
  const bool finalize = vitalhops::IsSemiIPC(tgt);
  // The answer of `__UpdateScope` is not enough, because it can be true without any move (see its
  // first test). The current scope and the started flags are therefore read again afterwards.
  bool ok = m.__UpdateScope(Cur(), F(_LcManager::kTs), false, finalize) && vitalhops::IsSemiIPC(Cur()) &&
            VFlag("isLcStarted") && VFlag("isTaskManagerStarted");
  if (!ok) {
    Book(EC::FE_LCSF_053);
    Fatal(EC::VFE_00369);
    return false;
  }
  if (finalize) {
    HelperB();
    ok = ErrorFree() && !F(_LcManager::kPi).is_none() && VFlag("isLcStarted") && VFlag("isTaskManagerStarted") &&
         VFlag("isCoreHeadStarted");
    if (!ok && ErrorFree()) {
      Book(EC::FE_LCSF_054);
      Fatal(EC::VFE_00370);
    }
  }
  return ok;
}

// The step from semi-IPC to full IPC, then the monitor and the proxy.
bool SetUpRun::HelperD() {
  py::object tgt = TargetScope();
  // Expects what `HelperC` leaves behind: semi-IPC reached, the task manager up and no failure.
  // The error is booked below when none is present yet, so the first cause stays visible.
  const bool unfit = _LcFailure::IsLcNotErrorFree() || !vitalhops::IsFullIPC(tgt) || !vitalhops::IsSemiIPC(Cur()) ||
                     !VFlag("isLcStarted") || !VFlag("isTaskManagerStarted") || VFlag("hasLcAnyFailureState");
  if (unfit) {
    if (ErrorFree()) {
      Book(EC::FE_LCSF_056);
      Fatal(EC::VFE_00371);
    }
    return false;
  }
  // `__UpdateScope` is given the field as its destination, so the field must agree with the target
  // before the move.
  if (!pyx::Equal(F(_LcManager::kTs), tgt)) m.SetField(_LcManager::kTs, tgt);
  bool ok = m.__UpdateScope(Cur(), F(_LcManager::kTs)) && ErrorFree() && vitalhops::IsFullIPC(Cur()) &&
            VFlag("isLcStarted") && VFlag("isTaskManagerStarted");
  if (!ok) {
    if (ErrorFree()) {
      Book(EC::FE_LCSF_057);
      Fatal(EC::VFE_00372);
    }
    return false;
  }
  HelperB();
  ok = ErrorFree() && !F(_LcManager::kPi).is_none() && VFlag("isLcStarted") && VFlag("isTaskManagerStarted") &&
       VFlag("isCoreHeadStarted");
  if (!ok) {
    if (ErrorFree()) Book(EC::FE_LCSF_058);
    // Without a proxy, `HelperB` has booked the reason or found an error already there. The fatal
    // error is for the other case: the proxy exists, but a started flag or the error state is
    // wrong.
    if (!F(_LcManager::kPi).is_none()) Fatal(EC::VFE_00373);
    return false;
  }
  return true;
}

// The boost driver: both boost steps, the scope check, the main task's start and the
// monitor handed on.
bool SetUpRun::HelperE() {
  AddKPI(_ELcKpiID::eLcConfigEnd);
  AddKPI(_ELcKpiID::eLcBoostStart);
  AddPhase(RV::eSemiBoostPhase);
  // The phase is asked back from the history after the step, so a missing history, or a phase that
  // was not recorded, fails the boost even if `HelperC` passed.
  bool ok = HelperC() && ErrorFree() && HasPhase(RV::eSemiBoostPhase);
  const bool full = vitalhops::IsFullIPC(F(_LcManager::kTs));
  if (ok && full) {
    AddPhase(RV::eFullBoostPhase);
    ok = HelperD() && ErrorFree() && HasPhase(RV::eFullBoostPhase);
  }
  // A lambda, so that the two scope names are formed at the moment an error is booked and show
  // where the walk stopped.
  auto names = [this] {
    py::object ts = F(_LcManager::kTs);
    return std::vector<std::string>{ts.is_none() ? std::string("None") : Compact(ts), Compact(Cur())};
  };
  if (ok) {
    // The scopes must agree before the main task is started. Later, `HelperG` relies on this
    // equality for its finalizing `__UpdateScope` call.
    ok = pyx::Equal(Cur(), F(_LcManager::kTs));
    if (!ok) {
      Book(EC::FE_LCSF_050, _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_007, names()));
    } else {
      ok = vitalhops::PxyStartCoreHead(F(_LcManager::kPi)) && ErrorFree();
    }
  }
  if (!ok) {
    if (ErrorFree()) Book(EC::FE_LCSF_051, _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_008, names()));
    return false;
  }
  // The guard and the task manager get the monitor after the main task has started, and for a
  // full-IPC target alone. A semi-IPC set-up leaves them without this hand-over.
  if (full) {
    py::object mon = F(_LcManager::kMi);
    vitalhops::GuardSetMonitor(F(_LcManager::kGi), mon);
    py::object tm = TJobRoster();
    if (!tm.is_none()) vitalhops::TmSetMonitor(tm, mon);
  }
  return true;
}

// A forced KPI line with the time between two instants of the book.
void SetUpRun::KpiSpan(K id_, _ELcKpiID lhs_, py::handle rhs_) const {
  py::object kpi = F(_LcManager::kKpi);
  if (kpi.is_none()) return;
  static const pyx::Hop<_KpiLogBook> span("GetKpiTimeDelta");
  if (_KpiLogBook* k = span.Native(kpi)) {
    std::shared_ptr<_TimeDelta> td = k->GetKpiTimeDelta(Kpi(lhs_), rhs_);
    if (!td) return;  // a span without both instants is not shown
    // The time parts are read before `CleanUp`, as the delta is given up right after the line is
    // logged. The attribute path below keeps the same order.
    plainjournalface::_LogKPI(pyx::Str(_CoreWordingVault::FormatTextPy(id_, {py::cast(td->timeParts())})), true);
    td->CleanUp();
    return;
  }
  py::object delta = pyx::Attr(kpi, span.name())(Kpi(lhs_), rhs_);
  if (delta.is_none()) return;
  plainjournalface::_LogKPI(pyx::Str(_CoreWordingVault::FormatTextPy(id_, {pyx::Attr(delta, "timeParts"_n)})), true);
  hopkit::CleanUp(delta);
}

// The driver: the whole sequence in order; true when the set-up passed.
bool SetUpRun::HelperG() {
  // The set-up needs an error-free start and a history that already holds the pre-configuration
  // phase; this run adds the later phases but not that one.
  if (_LcFailure::IsLcNotErrorFree()) {
    Book(EC::FE_LCSF_059);
    return false;
  }
  if (!HasPhase(RV::ePreConfigPhase)) {
    Book(EC::FE_LCSF_060);
    return false;
  }
  AddPhase(RV::eConfigPhase);
  py::object tgt = TargetScope();
  py::object dm = LcAttr("vitallinkage", "_LcDepManager")(pass, F(_LcManager::kSup), F(_LcManager::kGi), opts);
  py::object sc = vitalhops::DmField(dm, _LcDepManager::kS);
  // The order matters: the manager's operation state is set last, so it stays untouched when an
  // error is booked or the new dependency manager has no pre-IPC scope.
  bool ok = ErrorFree() && !sc.is_none() && vitalhops::IsPreIPC(sc) &&
            m.__SetLcOpState(Comp(_ELcCompID::eVitalChief), true);
  if (!ok) {
    if (ErrorFree())
      Book(EC::FE_LCSF_102, _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_013,
                                                          {_CoreWordingVault::GetText(K::eMisc_Async)}));
    // The dependency manager is still local here and in no field of the manager, so it has to be
    // ended by hand.
    EndWith(dm, pass);
    return false;
  }
  // The supervisor's records belong to the configuration layer: read by their names.
  vitalhops::GuardUpdateCycle(F(_LcManager::kGi),
                              pyx::Attr(pyx::Attr(vitalhops::DmField(dm, _LcDepManager::kSc), "subsystemConfigIPC"_n),
                                        "vitalSentryRunCycleLoopTimespanMS"_n));
  // These three fields must be set before `HelperE`: the boost steps read the target scope, and
  // `HelperB` and `__UpdateScope` read the dependency manager.
  m.SetField(_LcManager::kM, mxt);
  m.SetField(_LcManager::kDm, dm);
  m.SetField(_LcManager::kTs, LcAttr("vitalterms", "_ELcScope")(tgt));
  ok = HelperE() && ErrorFree() && !F(_LcManager::kDm).is_none() && !F(_LcManager::kGi).is_none() &&
       vitalhops::VitalityFlagIfGiven(F(_LcManager::kGi), "isLcCoreOperable");
  if (!ok) {
    if (ErrorFree()) Book(EC::FE_LCSF_061);
  } else {
    AddKPI(_ELcKpiID::eLcBoostEnd);
    AddKPI(_ELcKpiID::eLcCustomSetupStart);
    AddPhase(RV::eCustomSetupPhase);
    ok = vitalhops::PxyFinalizeSetup(F(_LcManager::kPi)) && ErrorFree();
    if (!ok) {
      if (ErrorFree()) Book(EC::FE_LCSF_062);
    } else {
      // Source and destination are equal by now, so this moves nothing: it takes the branch for
      // equal scopes and asks the dependency manager to finalize.
      ok = m.__UpdateScope(Cur(), F(_LcManager::kTs), false, true);
    }
  }
  if (!ok) {
    if (ErrorFree()) BookWK(EC::FE_LCSF_109, K::eLogMsg_LcManager_TID_017);
  } else {
    // This instant must be booked before the second `KpiSpan` below, which measures from the
    // configuration's start to it; a span lacking an instant prints nothing.
    AddKPI(_ELcKpiID::eLcCustomSetupEnd);
    AddPhase(RV::eSetupPassed);
    AddPhase(RV::eRuntimePhase);
    if (!vitalhops::RuleFlag(F(_LcManager::kSup), vitalhops::RuleQ::kReleaseMode)) HelperA();
    KpiSpan(K::eLogMsg_LcManager_TID_004, _ELcKpiID::eTextDBCreate, py::none());
    KpiSpan(K::eLogMsg_LcManager_TID_018, _ELcKpiID::eLcCustomSetupEnd, Kpi(_ELcKpiID::eLcConfigStart));
  }
  // Looks for a fatal error logged without failing the sequence, or without an error booked for
  // it. It adds a fatal entry of its own and leaves `ok` as it is.
  if (plainjournalface::_GetFirstFatalError()) {
    if (!ok && ErrorFree()) Fatal(EC::VFE_00374);
    if (ok) Fatal(EC::VFE_00375);
  }
  return ok;
}

}  // namespace

py::object _LcManager::_HMBS(py::object ppass_, py::object startOptions_, py::object mainXT_) {
  return py::bool_(__SetUp(ppass_, startOptions_, mainXT_));
}

bool _LcManager::__SetUp(py::handle ppass_, py::handle startOptions_, py::handle mainXT_) {
  SetUpRun run(*this, ppass_, startOptions_, mainXT_);
  return run.HelperG();
}

// Moves one scope towards the destination, never more, so a walk from pre-IPC to full IPC takes
// two calls. The two flags count when source and destination are equal; then a forced reinjection
// goes before finalizing.
bool _LcManager::__UpdateScope(py::handle srcScope_, py::handle dstScope_, bool bForceReinject_, bool bFinalize_) {
  // After a failure with the configuration phase not passed, nothing is done and the answer is
  // still true. Callers that need the move must check the current scope themselves.
  if (_LcFailure::IsLcNotErrorFree() && !_LcFailure::IsConfigPhasePassed()) return true;
  py::object dm = f_.Get(kDm);
  bool result = true;
  if (pyx::Equal(srcScope_, dstScope_)) {
    if (!bForceReinject_ && !bFinalize_) return true;
    if (dm.is_none()) {
      result = false;
    } else if (bForceReinject_) {
      result = vitalhops::DmUpdate(dm, dstScope_, true, false);
    } else {
      result = vitalhops::DmUpdate(dm, dstScope_, false, true);
    }
  } else {
    const int64_t src = vitalhops::ScopeOrder(srcScope_);
    const int64_t dst = vitalhops::ScopeOrder(dstScope_);
    const int64_t semi = static_cast<int64_t>(_ELcScope::eSemiIPC);
    const bool down = dst < src;
    // From a source value of 1, `next` is 2 on the way up and 0 on the way down. From 0 downwards
    // it is -1, which the range test below refuses.
    const int64_t next = vitalhops::ScopeValue(srcScope_) + (down ? -1 : 1);
    const bool tmStopped = down && src == semi, tmStarted = !down && next == semi;
    // Going down, the task manager is marked stopped before the dependency manager changes scope;
    // going up, it is marked started after the change, once its roster can be had. A task manager
    // already marked failed keeps that state.
    if (tmStopped && !vitalhops::VitalityFlagIfGiven(__vitality(), "isTaskManagerFailed")) __SetLcOpState(pyx::EnumObject(_ELcCompID::eTMgr), false);
    if (dm.is_none() || next < 0 || next > static_cast<int64_t>(_ELcScope::eFullIPC)) {
      result = false;  // no scope beyond the walk's ends
    } else {
      result = vitalhops::DmUpdate(dm, Scope(static_cast<_ELcScope>(next)), false, false);
    }
    if (result && tmStarted) {
      if (JobRoster().is_none()) {
        result = false;
        Fatal(EC::VFE_00376);
      } else if (!__SetLcOpState(pyx::EnumObject(_ELcCompID::eTMgr), true)) {
        result = false;
        Fatal(EC::VFE_00377);
      }
    }
  }
  // Books a general error for a failed update during set-up, unless one is booked already. Once
  // the set-up phase has passed, the caller learns of it from the result alone.
  if (!result && ErrorFree() && !_LcFailure::IsSetupPhasePassed()) Book(EC::FE_LCSF_063);
  return result;
}

}  // namespace qyr
