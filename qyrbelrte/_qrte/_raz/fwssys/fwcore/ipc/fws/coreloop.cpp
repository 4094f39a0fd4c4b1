/*
 * Runs the service that watches over the lifecycle: a cycle arms the monitor's coordinated
 * shutdown when it is idle, works through stored foreign fatal errors, sweeps the monitor and
 * warns about life-sign alarms. Foreign errors arrive through the error handler's callback, which
 * only stores them under `pl_`; a later cycle or a shutdown action prunes the store, clones what
 * is still pending and passes the clones on as lifecycle failures. The error steps answer an
 * execution command, usually the one `Mapped` derives from the present state. `ConstructLoop` must
 * have succeeded first, as it sets the summary, list and monitor used here.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
constexpr int64_t kReadyWaitStepMS = 20;


py::object LoopCmd(_EExecutionCmdID c_) { return pyx::EnumObject(c_); }

using vitalhops::MonQ;
using watchcoreport::Request;

// The monitor's coordinated-shutdown flag `q_`, asked every cycle.
bool MonitorFlag(py::handle mon_, MonQ q_) { return watchcoreport::Get().flagNow(mon_, q_); }

// A stored fatal error log's flag; false for none.
bool EntryHas(py::handle e_, errentry::EntryFlag f_) { return !pyx::IsNone(e_) && errentry::Flag(e_, f_); }

// The log's `_LockInstance()` (the instance mutex it took, or none) and `_taskInstance`.
py::object LockInstance(py::handle e_) {
  // The pattern of the helpers here: a hop answers the C++ object when the call may go straight to
  // it, and null when the attribute has to be looked up by name in Python, so a Python override
  // still counts.
  static const pyx::Hop<_FaultJournal> hop("_LockInstance");
  if (const _FaultJournal* j = hopkit::ForCall(hop, e_)) return j->_LockInstance();
  return pyx::CallAttr(e_, hop.name());
}
py::object TaskInstance(py::handle e_) {
  static const pyx::Hop<_JournalItem> hop("_taskInstance", pyx::HopKind::kVirtual);
  if (const _JournalItem* j = hop.Native(e_)) return j->_taskInstance();
  return pyx::Attr(e_, hop.name());
}

// The failing task's `GetLcCompID()`.
py::object TaskCompID(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("GetLcCompID");
  if (_AbsCoreJob* j = hopkit::ForCall(hop, task_)) return j->GetLcCompID();
  return pyx::CallAttr(task_, hop.name());
}

// Gives back the instance mutex a log's `_LockInstance` took (none: nothing taken); the
// mutex's own `Give` asks its Python hooks itself.
void GiveInstanceBack(py::handle mutex_) {
  if (!mutex_.is_none()) pyx::CallAttr(mutex_, "Give"_n);
}
}  // namespace

// ---- construction -------------------------------------------------------------------------

void _CoreLoop::ConstructLoop(py::handle self_, py::handle lcMon_) {
  // Checked before anything is built: a refused monitor leaves the base unconstructed and the
  // three fields below unset.
  if (!watchcoreport::IsMonitor(lcMon_) || !watchcoreport::Flag(lcMon_, MonQ::kValid)) {
    report::Fatal(_EFwErrorCode::VFE_00066);
    return;
  }
  ConstructRoot(self_);
  // The base reports a failed construction through its state and not by an exception, so it has to
  // be asked before the fields are filled.
  if (_isInvalid()) {
    report::Fatal(_EFwErrorCode::VFE_00069);
    return;
  }
  f_.Set(kS, watchcoreport::NewSummary());
  f_.Set(kP, py::list());
  f_.Set(kMi, py::reinterpret_borrow<py::object>(lcMon_));
}

// ---- state, as the service answers it -------------------------------------------------

// The service's own state queries go to C++ while its class keeps them as the runnable binds
// them (a public query reads its private one by name, so both are checked); a subclass or a
// stand-in that scripts one is asked through Python.
bool _CoreLoop::SelfFlag(const char* name_) const {
  using R = _AbsRunnable;
  using Hop = pyx::Hop<R>;
  // One state query: its name, the C++ getter, and the public and private attribute that must both
  // still be the bound ones. The hops are kept between calls, hence the static table without
  // const.
  struct Query {
    const char* name = nullptr;
    bool (R::*get)() const;
    Hop outer, inner;
  };
  static Query queries[] = {
      {"isRunning", &R::_isRunning, Hop("isRunning"), Hop("_isRunning")},
      {"isAborting", &R::_isAborting, Hop("isAborting"), Hop("_isAborting")},
      {"_isPendingStopRequest", &R::_isPendingStopRequest, Hop("_isPendingStopRequest"), Hop("_isPendingStopRequest")},
      {"_isPendingCancelRequest", &R::_isPendingCancelRequest, Hop("_isPendingCancelRequest"),
       Hop("_isPendingCancelRequest")},
      {"_isInLcCeaseMode", &R::_isInLcCeaseMode, Hop("_isInLcCeaseMode"), Hop("_isInLcCeaseMode")},
      {"_isInvalid", &R::_isInvalid, Hop("_isInvalid"), Hop("_isInvalid")},
  };
  py::object self = Self();
  for (const Query& q : queries) {
    if (std::strcmp(q.name, name_) != 0) continue;
    const R* own = this;
    // Both hops must lead to this very object. If a subclass overrides only `_isRunning`, the
    // outer hop for `isRunning` still matches but the inner one does not, and the query goes
    // through Python below. A name that is not in the table ends there too.
    if (q.outer.Native(self) == own && q.inner.Native(self) == own) return (this->*q.get)();
    break;
  }
  return pyx::Attr(self, name_, pyx::truth);
}

_EExecutionCmdID _CoreLoop::Mapped() const {
  // Asked every cycle: the mapping of `xcmd::MapExecState2ExecCmdID` with the service's own
  // state queries in C++ (as far as a running service gets), the others by name.
  if (SelfFlag("_isInvalid")) return xcmd::Abort();
  // Only a service that is valid, running and outside cease mode gets the plain continue; the
  // other states need the full mapping, which can tell stop, cancel and abort apart.
  if (SelfFlag("_isInLcCeaseMode") || !SelfFlag("isRunning")) return xcmd::MapExecState2ExecCmdID(Self());
  return xcmd::Continue();
}

bool _CoreLoop::ReadyWaitHopeless() const {
  return !_PcIsLcOperable() || SelfFlag("_isPendingStopRequest") || SelfFlag("_isPendingCancelRequest") ||
         !SelfFlag("isRunning");
}

void _CoreLoop::ArmCoordinatedShutdown(py::handle mon_) {
  // The idle test makes repeated calls harmless: the run cycle and the ready notification both
  // come here, and once the monitor has left idle nothing is activated again.
  if (!watchcoreport::Get().idleNow(mon_)) return;
  watchcoreport::Get().activateCsd(mon_, fwshops::CardPeriod(_xcard()));
}

// ---- run cycle and messages ---------------------------------------------------------------


py::object _CoreLoop::_RunExecutable() {
  py::object mon = _lcMonitorImpl();
  // Without a monitor, or once coordinated shutdown is enabled, the service has nothing left to
  // watch, and false ends its run.
  if (mon.is_none() || MonitorFlag(mon, MonQ::kCsdsEnabled))
    return py::bool_(false);
  // While this holds, the cycle consists of this one call: foreign errors, the sweep and the alarm
  // report all wait for a later cycle.
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) {
    ssm->_HMDrsBA();
    return py::bool_(true);
  }
  ArmCoordinatedShutdown(mon);
  const _EExecutionCmdID res = ProcFFErrors(py::none(), false, false);
  // Three answers are told apart: true goes on, false ends the run, and none stands for an abort.
  if (!xcmd::IsContinue(res)) return xcmd::IsAbort(res) ? py::object(py::none()) : py::object(py::bool_(false));
  // Asked again because the error processing above may have changed the state.
  if (SelfFlag("isRunning")) {
    py::object sum = Summary();
    // The sweep gets the same summary object that is read next, so it has to run before the alarm
    // report is taken.
    watchcoreport::Get().sweep(mon, sum);
    // Every cycle: the runtime's own summary in C++, another by name.
    static const pyx::Hop<_TlbSummary> alarm("lifeSignAlarmReport");
    const _TlbSummary* own = alarm.Native(sum);
    py::object report = own ? own->lifeSignAlarmReport()
                            : sum.is_none() ? py::object(py::none()) : pyx::Attr(sum, alarm.name());
    if (!report.is_none()) {
      journalface::_LogWarning(
          _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_CoreLoop_TID_001, {report}).cast<std::string>());
    }
  }
  return py::bool_(SelfFlag("isRunning"));
}

py::object _CoreLoop::ProcessMsg(bool bExternal_, py::handle callback_) {
  // A callback is refused for internal and external messages alike; `bExternal_` only picks the
  // error code. None tells the caller of the refusal, while a plain message is answered with the
  // running state.
  if (!callback_.is_none()) {
    report::Fatal(bExternal_ ? _EFwErrorCode::VFE_00071 : _EFwErrorCode::VFE_00070);
    return py::none();
  }
  return py::bool_(SelfFlag("isRunning"));
}

// ---- run progress and feasibility -----------------------------------------------------------

py::object _CoreLoop::_OnRunProgressNotification(py::handle eRunProgressID_) {
  // True lets the run go on, false declines it without an error, and none aborts it.
  const py::object ok = py::bool_(true), nok = py::bool_(false), abort = py::none();
  if (!_PcIsLcOperable()) return abort;
  std::optional<_ERunProgressID> id = pyx::EnumMemberOf<_ERunProgressID>(eRunProgressID_);
  if (!id) {
    report::Fatal(_EFwErrorCode::VFE_00072);
    return abort;
  }
  // Only the ready-to-run step has work to do here; other known steps are accepted as they are.
  if (!runprogress::IsReadyToRun(*id)) return ok;
  py::object mon = _lcMonitorImpl();
  ArmCoordinatedShutdown(mon);
  // Normal mode comes once the starter has seen the task run. A lifecycle that is no
  // longer operable, or a main task asked to stop, ends the wait too: the mode would
  // never come and the task's join would wait for ever. Each of these moves the count of
  // changes, so a look comes at once after it; the step bounds the gap between looks.
  for (;;) {
    // Read before the mode is looked at: a change that falls between the look and the wait then
    // ends the wait at once and is not slept through for the 20 ms step.
    const uint64_t seen = jobstate::Epoch();
    if (_PcIsVitalBrokerModeNormal()) break;
    jobstate::AwaitChange(seen, std::chrono::milliseconds(kReadyWaitStepMS));
    if (watchcoreport::Flag(mon, MonQ::kCsdsEnabled)) break;
    if (ReadyWaitHopeless()) return nok;
  }
  // The loop is left both for normal mode and for an enabled shutdown, and the shutdown may also
  // have come right after normal mode was seen. The components must not be started then.
  if (watchcoreport::Flag(mon, MonQ::kCsdsEnabled)) return nok;
  return _StartFWCs() ? ok : abort;
}

void _CoreLoop::NotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_) {
  _PcNotifyLcFailure(failedCompID_, frcError_, atask_);
}

// For failures of this service's own processing: the error log is created here and reported under
// the core head's component with the current task, so no caller has to supply a cause.
void _CoreLoop::NotifyMainFailure(_EFwErrorCode code_) {
  py::object cause = journalface::_CreateLogImplErrorEC(code_, std::string_view());
  NotifyLcFailure(pyx::EnumObject(_ELcCompID::eCoreHead), cause, _dTask());
}

// Decides whether error processing may go on. The run cycle passes none for both arguments and
// skips the two argument checks; the error handler's callback passes an id and perhaps an error. A
// wrong combination is itself reported as a failure, and the answer is then the command for the
// state that report leaves behind.
_EExecutionCmdID _CoreLoop::CheckProcessingFeasibility(py::handle cbID_, py::handle curFE_) {
  using CB = _EFaultCatcherCBID;
  if (SelfFlag("_isInvalid")) return xcmd::Abort();
  if (!curFE_.is_none() && cbID_.is_none()) {
    NotifyMainFailure(_EFwErrorCode::FE_00026);
    return Mapped();
  }
  if (!cbID_.is_none()) {
    // An object that is no member of the enumeration gives an empty optional and is refused like a
    // member outside the three accepted ids.
    std::optional<CB> cb = pyx::EnumMemberOf<CB>(cbID_);
    if (!cb || (*cb != CB::eAbortTaskDueToUnexpectedCall && *cb != CB::eProcessCoreHeadLcFailure &&
                *cb != CB::eProcessObservedForeignFatalErrors)) {
      NotifyMainFailure(_EFwErrorCode::FE_00027);
      return Mapped();
    }
  }
  if (_GetProcessingFeasibility(curFE_) != _EProcessingFeasibilityID::eFeasible) return Mapped();
  // A lifecycle failure already on record comes before the shutdown flag: the service stops and
  // does not report further errors on top of it.
  if (_PcHasLcAnyFailureState()) return xcmd::Stop();
  if (MonitorFlag(_lcMonitorImpl(), MonQ::kCsdsByMR))
    return xcmd::Continue();
  const bool aborting = SelfFlag("isAborting") || SelfFlag("_isInLcCeaseMode");
  return aborting ? xcmd::Abort() : xcmd::Stop();
}

py::object _CoreLoop::_ProcFwcErrorHandlerCallback(py::handle cbID_, py::handle curFE_, py::handle lstFFE_) {
  const _EExecutionCmdID r = CheckProcessingFeasibility(cbID_, curFE_);
  if (!xcmd::IsContinue(r)) return LoopCmd(r);
  // Only the id for observed foreign errors leads to the store. The other accepted ids concern the
  // current error, which is reported at once as a core head failure.
  if (pyx::EnumMemberOf<_EFaultCatcherCBID>(cbID_) != _EFaultCatcherCBID::eProcessObservedForeignFatalErrors) {
    NotifyLcFailure(pyx::EnumObject(_ELcCompID::eCoreHead), curFE_, _dTask());
    return LoopCmd(Mapped());
  }
  return LoopCmd(ProcFFErrors(lstFFE_, true, false));
}

// ---- foreign fatal errors ---------------------------------------------------------------------

std::vector<py::object> _CoreLoop::StoredCopy() {
  // The copy holds owning references, so callers can walk, lock and clean the entries after `pl_`
  // is released, even if the list is emptied meanwhile.
  std::vector<py::object> out;
  py::object p = _GetStoredFFEsList();
  if (p.is_none()) return out;
  std::lock_guard<_RecursiveLockNoGil> g(pl_);
  for (py::handle e : p) out.push_back(py::reinterpret_borrow<py::object>(e));
  return out;
}

void _CoreLoop::DropStored(const std::vector<py::object>& gone_) {
  py::object p = _GetStoredFFEsList();
  if (p.is_none() || gone_.empty()) return;
  // Entries are matched by identity, not by Python equality, so one stored since the caller's copy
  // survives. With a, b, c copied, d appended afterwards and a, b in `gone_`, the list ends as c,
  // d.
  std::unordered_set<PyObject*> drop;
  for (const py::object& e : gone_) drop.insert(e.ptr());
  // `gone_` keeps the entries alive: nothing is freed while the lock is held.
  std::lock_guard<_RecursiveLockNoGil> g(pl_);
  py::list kept;
  for (py::handle e : p)
    if (!drop.count(e.ptr())) kept.append(e);
  if (static_cast<size_t>(py::len(kept)) == static_cast<size_t>(py::len(p))) return;
  // The list is refilled in place and not replaced, because callers such as `ProcFFErrors` keep a
  // reference to it and read its length afterwards.
  p.attr("clear"_n)();
  for (py::handle e : kept) p.attr("append"_n)(e);
}

void _CoreLoop::_UpdateSFFEsPS() {
  std::vector<py::object> gone;
  for (const py::object& e : StoredCopy()) {
    // An entry stays only while it is both valid and pending; failing either test puts it on the
    // list to drop.
    if (!EntryHas(e, errentry::EntryFlag::kIsInvalid) && EntryHas(e, errentry::EntryFlag::kIsPendingResolution))
      continue;
    gone.push_back(e);
    // One linked to a failure-cause record is left to that record.
    if (!EntryHas(e, errentry::EntryFlag::kHasNoImpactByFrcLinkage)) errentry::ForceCleanUp(e);
  }
  DropStored(gone);
}

py::object _CoreLoop::TakeCandidates() {
  py::list candidates;
  std::vector<py::object> taken = StoredCopy(), toClean;
  for (const py::object& e : taken) {
    // The entry's own mutex is held from the test to the clone, so that its state cannot be
    // resolved in between by a holder of that mutex. It is given back on the exception path as
    // well.
    py::object mtx = LockInstance(e);
    try {
      // Tested again although the store was just pruned: the entry may have been resolved since,
      // before its mutex was taken.
      if (!EntryHas(e, errentry::EntryFlag::kIsInvalid) && EntryHas(e, errentry::EntryFlag::kIsPendingResolution)) {
        py::object clone = errentry::Clone(e);
        if (!clone.is_none()) candidates.append(clone);
      }
    } catch (...) {
      GiveInstanceBack(mtx);
      throw;
    }
    toClean.push_back(e);
    GiveInstanceBack(mtx);
  }
  // Everything copied leaves the store, cloned or not, so the next cycle does not take the same
  // error twice. Entries added after the copy stay for that cycle.
  DropStored(taken);
  for (const py::object& e : toClean)
    if (EntryHas(e, errentry::EntryFlag::kHasNoImpactByFrcLinkage)) errentry::ForceCleanUp(e);
  // None stands for an empty result, which spares the caller a second test.
  return py::len(candidates) ? py::object(std::move(candidates)) : py::object(py::none());
}

void _CoreLoop::Escalate(py::handle candidates_) {
  py::list cands = py::reinterpret_borrow<py::list>(candidates_);
  const size_t n = py::len(cands);
  size_t i = 0;
  try {
    for (; i < n; ++i) {
      py::object c = cands[i];
      if (!EntryHas(c, errentry::EntryFlag::kIsInvalid)) {
        py::object task = TaskInstance(c);
        // A valid failing task is reported under its own component. If the task is gone or
        // invalid, the failure is still reported, under the miscellaneous component and with this
        // service's task in its place.
        if (jobhops::TaskFlag(task, jobhops::TaskQ::kValid)) {
          NotifyLcFailure(TaskCompID(task), c, task);
        } else {
          NotifyLcFailure(pyx::EnumObject(_ELcCompID::eMiscComp), c, _dTask());
        }
      }
      errentry::ForceCleanUp(c);
    }
  } catch (...) {
    // The clones are the processing's own: none is left behind uncleaned.
    for (++i; i < n; ++i) pyx::Quietly([&] { errentry::ForceCleanUp(cands[i]); });
    cands.attr("clear"_n)();
    throw;
  }
  cands.attr("clear"_n)();
}

// Has two modes. From the callback it only stores the given errors; otherwise it prunes the store,
// takes the pending entries and escalates them if the runtime asks for it. Either way the answer
// is the command for the state afterwards.
_EExecutionCmdID _CoreLoop::ProcFFErrors(py::handle lstFFErrors_, bool bOnErrHdlrCallback_, bool bIgnoreFeasibility_) {
  // The callback has passed this check already, and a shutdown action asks to skip it. A refusal
  // is not handed on: the caller gets `Mapped`, so a running service can still answer continue
  // with its stored errors untouched.
  if (!bOnErrHdlrCallback_ && !bIgnoreFeasibility_ &&
      !xcmd::IsContinue(CheckProcessingFeasibility(py::none(), py::none()))) {
    return Mapped();
  }
  py::object p = _GetStoredFFEsList();
  if (p.is_none()) {
    NotifyMainFailure(_EFwErrorCode::FE_00028);
    return Mapped();
  }
  if (bOnErrHdlrCallback_) {
    bool stored = false;
    {
      std::lock_guard<_RecursiveLockNoGil> g(pl_);
      // New errors are accepted only into an empty store. If an earlier batch is still waiting,
      // the new one is not merged but reported as FE_00029.
      if (py::len(p) == 0) {
        stored = true;
        if (!lstFFErrors_.is_none())
          for (py::handle e : lstFFErrors_) p.attr("append"_n)(e);
      }
    }
    // Reported after the block has released `pl_`, so the failure notification does not run under
    // the list's lock.
    if (!stored) NotifyMainFailure(_EFwErrorCode::FE_00029);
    return Mapped();
  }
  // Nothing stored (every cycle of a sound run): nothing to update or take.
  if (PyList_CheckExact(p.ptr()) && PyList_GET_SIZE(p.ptr()) == 0) return Mapped();
  _UpdateSFFEsPS();
  // The pruning may have emptied the same list object, so its length is read again.
  if (py::len(p) == 0) return Mapped();
  py::object candidates = TakeCandidates();
  if (candidates.is_none()) return Mapped();
  py::object rs = corecommons::_HMDivCF();
  static const pyx::Hop<_HCSLZ> escalates("_HMLZAG", pyx::HopKind::kVirtual);
  const _HCSLZ* own = rs.is_none() ? nullptr : escalates.Native(rs);
  if (rs.is_none() || !(own ? own->_HMLZAG() : pyx::Truth(pyx::CallAttr(rs, escalates.name())))) return Mapped();
  Escalate(candidates);
  return Mapped();
}

// ---- shutdown actions and ceasing -------------------------------------------------------------

bool _CoreLoop::_OnProcShutdownAction(py::handle sdAction_, py::handle failedCompID_, py::handle /*frcError_*/,
                                      py::handle /*atask_*/) {
  if (SelfFlag("_isInvalid")) return false;
  const bool shutdown = !pyx::IsNone(sdAction_) && watchcoreport::Get().requestIs(sdAction_, Request::kShutdown);
  const bool aborting = SelfFlag("isAborting");
  bool answer = !aborting;
  // Errors are worked through only for a request that is no shutdown and names no failed
  // component; the other requests are answered from the state alone.
  if (!shutdown && failedCompID_.is_none()) {
    if (!pyx::IsNone(sdAction_) && watchcoreport::Get().requestIs(sdAction_, Request::kFailureHandling))
      report::Fatal(_EFwErrorCode::VFE_00990);
    const _EExecutionCmdID own = xcmd::ConvertFrom(_ProcErrors(true));
    answer = !aborting && !xcmd::IsAbort(own);
    // Runs even when the service's own errors already asked for an abort, so stored foreign errors
    // are not left behind; they can turn the answer to false but never back to true.
    const _EExecutionCmdID foreign = ProcFFErrors(py::none(), false, true);
    if (answer) answer = !xcmd::IsAbort(foreign);
  }
  // Mapped after the processing above, which may itself have changed the state. An abort found
  // here overrides a positive answer.
  const bool mappedAbort = xcmd::IsAbort(Mapped());
  if (SelfFlag("_isInLcCeaseMode")) _UpdateCeaseTLB(mappedAbort);
  return answer && !mappedAbort;
}

void _CoreLoop::_PrepareCeasing() {
  py::object mon = _lcMonitorImpl();
  if (!watchcoreport::Flag(mon, MonQ::kValid) || !SelfFlag("_isInLcCeaseMode")) return;
  // Both flags are read before the gates run, so the decision rests on the state at entry.
  const bool enabled = watchcoreport::Flag(mon, MonQ::kCsdsEnabled);
  const bool managed = watchcoreport::Flag(mon, MonQ::kManagedByMR);
  if (enabled && managed) {
    watchcoreport::Get().runGates(mon);
    // The monitor is fetched anew, since it may be none once the gates have run.
    py::object held = _lcMonitorImpl();
    if (!held.is_none()) watchcoreport::Get().stopCsd(held);
  }
  // The teardown comes before the cease state is updated, so that update is not made while this
  // service's teardown is still to run.
  _ExecuteTeardown();
  py::object tlb = _lcCeaseTLB();
  if (!tlb.is_none()) {
    static const pyx::Hop<_LcCeaseTLB> hop("UpdateCeaseState");
    if (_LcCeaseTLB* k = hopkit::ForCall(hop, tlb)) k->UpdateCeaseState(true);
    else pyx::CallAttr(tlb, hop.name(), true);
  }
}

// ---- clean-up -------------------------------------------------------------------------------------

void _CoreLoop::_CleanUp() {
  if (_isInvalid()) return;
  py::object p = _GetStoredFFEsList();
  if (!p.is_none()) {
    // The order of the locks is the data mutex first, then `pl_`, which `StoredCopy` and the
    // clearing below take for a short time each. The entries are cleaned between the two, outside
    // `pl_`.
    _LockKitHold hold(DataMutex());
    std::vector<py::object> entries = StoredCopy();
    for (const py::object& e : entries) errentry::ForceCleanUp(e);
    {
      std::lock_guard<_RecursiveLockNoGil> g(pl_);
      p.attr("clear"_n)();
    }
    // None, unlike an empty list, marks the store as gone: `StoredCopy` then answers nothing and
    // `ProcFFErrors` reports FE_00028.
    f_.Set(kP, py::none());
  }
  // The base is cleaned before the fields are cleared, so the monitor and the summary are still
  // set while it runs.
  _CoreLoopRoot::_CleanUp();
  f_.Clear();
}

}  // namespace qyr
