// The framework thread towards the lifecycle and the error handling: proxy hand-over, self
// check, cease mode and mode changes, error-handler callbacks, and message sending.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"

namespace qyr {

using namespace coreworker_detail;

namespace {

using OpM = _ELcOperationModeID;


bool IsMode(py::handle nm_, OpM m_) { return pyx::Equal(nm_, pyx::EnumObject(m_)); }

_ETaskSelfCheckResultID ScrOf(py::handle v_) {
  if (!pyx::IsInstance(v_, pyx::EnumClass<_ETaskSelfCheckResultID>())) return _ETaskSelfCheckResultID::eScrNA;
  return static_cast<_ETaskSelfCheckResultID>(pyx::EnumValueClamped(v_));
}

// The dispatcher cache of all framework threads: a strong reference, set under its lock,
// for the run it was found in (`gDispRun`, the run epoch then): a later run has its own.
std::mutex& DispLock() {
  static std::mutex* m = new std::mutex();
  static auto* fork = new pyx::ForkLock<std::mutex>(*m, pyx::EForkLock::eFree);
  (void)fork;
  return *m;
}
pyx::AnyThreadRef& DispRef() {
  static pyx::AnyThreadRef* r = new pyx::AnyThreadRef();
  return *r;
}
std::atomic<uint64_t> gDispRun{0};

}  // namespace

// ---- lifecycle proxy and self check -----------------------------------------------------

py::object _CoreWorker::_PropagateVitalBroker(py::object vitalBroker_) {
  if (dHThrd().is_none()) return py::none();
  // The start hands the proxy to the task after its connection took it from the provider:
  // the runtime's own connection that holds one already keeps it (its setter would return
  // at once), so neither the data mutex nor the call is needed.
  if (_PcIsVitalBrokerSet()) {
    static const pyx::Hop<_VitalBrokerUser> linkSet("_PcSetVitalBroker");
    py::object conn = _utConn();
    const _VitalBrokerUser* l = linkSet.Native(conn);
    if (l && l->_PcIsVitalBrokerSet() && !pyx::OnInstance(conn, linkSet.name().get())) return py::none();
  }
  _LockKitHold d(_tdMtx());
  if (!_PcIsVitalBrokerSet()) return py::none();
  py::object conn = _utConn();
  if (conn.is_none()) return py::none();
  const bool given = vitalBroker_ && !vitalBroker_.is_none();
  py::object proxy = given ? vitalBroker_ : Self();
  static const pyx::Hop<_VitalBrokerUser> set("_PcSetVitalBroker", pyx::HopKind::kVirtual);
  if (_VitalBrokerUser* u = set.Native(conn); u && !pyx::OnInstance(conn, set.name().get())) {
    u->_PcSetVitalBroker(proxy, false);
  } else {
    pyx::Attr(conn, set.name())(proxy);
  }
  return py::none();
}

_ETaskSelfCheckResultID _CoreWorker::_PcSelfCheck() {
  using R = _ETaskSelfCheckResultID;
  R result = ScrOf(_selfCheckResult());
  if (_isInvalid()) return R::eScrStop;
  if (selfcheck::IsScrNOK(result) || !StatePredicate("isStarted")) return result;
  if (isInLcCeaseMode_()) return R::eScrStop;
  py::object runState = corecommons::_HMDivCF();
  if (StatePredicate("isRunning") && !runState.is_none() && pyx::Truth(runState.attr("_HMLZAG"_n)())) {
    // Other threads get a short time to stop the task; an interrupt ends the wait.
    try {
      for (int waited = 0;;) {
        _JobKit::SleepMS(static_cast<int64_t>(10));
        waited += 10;
        if (!StatePredicate("isRunning") || waited > 100) break;
      }
    } catch (const py::error_already_set&) {
    }
  }
  if (StatePredicate("isRunning")) return R::eScrOK;
  if (StateInAny({taskstate::PredicateAt("isAborting"), taskstate::PredicateAt("isFailed")})) return R::eScrAbort;
  if (pyx::Attr(_GetTaskApiContext(), "isTeardown", pyx::truthIfGiven)) return R::eScrOK;
  return R::eScrStop;
}

// ---- cease mode -------------------------------------------------------------------------

bool _CoreWorker::isCeaseCapable_() {
  if (std::shared_ptr<_LcDynamicTLB> held = DynHeld()) {
    static hopkit::ClassKeeps<_LcDynamicTLB> keeps("_isDummyTLB");
    if (keeps()) return !held->_isDummyTLB();
  }
  py::object dyn = lcDynamicTLB();
  static const pyx::Hop<_LcDynamicTLB> dummy("_isDummyTLB");
  return !dyn.is_none() && !hopkit::Truth(dummy, dyn, [](_LcDynamicTLB& d_) { return d_._isDummyTLB(); });
}

_ELcCeaseTLBState _CoreWorker::lcCeaseState_() {
  if (_isInvalid()) return _ELcCeaseTLBState::eNone;
  // Without a cease record the state is none: not made as a member to be read back (asked at
  // every send and cycle).
  py::object rec = _lcCeaseTLB();
  if (rec.is_none()) return _ELcCeaseTLBState::eNone;
  // The runtime's own record answers in C++ while its class keeps the query.
  static const pyx::Hop<_LcCeaseTLB> state("ceaseState");
  if (_LcCeaseTLB* c = state.Native(rec)) return c->ceaseState();
  py::object st = pyx::Attr(rec, state.name());
  if (st.is_none()) return _ELcCeaseTLBState::eNone;
  return static_cast<_ELcCeaseTLBState>(pyx::EnumValueClamped(st));
}

bool _CoreWorker::isInLcCeaseMode_() { return lcCeaseState_() != _ELcCeaseTLBState::eNone; }

py::object _CoreWorker::_CreateCeaseTLB(bool bEnding_) {
  if (_isInvalid() || !isCeaseCapable_()) return py::none();
  return CreateLcCeaseTLB(_tdMtx(), py::bool_(bEnding_));
}

void _CoreWorker::UpdateCeaseTLB_(bool bEnding_) {
  py::object rec = _lcCeaseTLB();
  if (!rec.is_none()) rec.attr("UpdateCeaseState"_n)(bEnding_);
}

void _CoreWorker::RecordCeaseEntry(bool bEnding_) {
  if (!isCeaseCapable_()) return;
  if (isInLcCeaseMode_()) {
    UpdateCeaseTLB_(bEnding_);
  } else {
    _CreateCeaseTLB(bEnding_);
  }
}

_EExecutionCmdID _CoreWorker::_HMPKME(py::handle nm_) {
  if (IsMode(nm_, OpM::eLcNormal) || IsMode(nm_, OpM::eIdle)) return xcmd::Continue();
  const bool cease = IsMode(nm_, OpM::eLcCeaseMode), pre = IsMode(nm_, OpM::eLcPreShutdown),
             down = IsMode(nm_, OpM::eLcShutdown);
  if (!cease && !pre && !down) return xcmd::Continue();
  if (_isInvalid()) return xcmd::Abort();
  _EExecutionCmdID r = isAborting() ? xcmd::Abort() : xcmd::Stop();
  if (pre && xcmd::IsStop(r)) {
    bool failure = false;
    switch (GetProcessingFeasibility_()) {
      case _EProcessingFeasibilityID::eFeasible:
      case _EProcessingFeasibilityID::eInCeaseMode:
        break;
      case _EProcessingFeasibilityID::eOwnLcCompFailureSet:
        failure = true;
        break;
      default:
        r = xcmd::Abort();
    }
    if (xcmd::IsStop(r)) {
      if (!failure && _PcHasLcAnyFailureState()) failure = _PcHasLcCompAnyFailureState(_GetLcCompID(), Self());
      if (failure) r = xcmd::Abort();
    }
  }
  RecordCeaseEntry(down || xcmd::IsAbort(r));
  return r;
}

// ---- error-handler callbacks and error notification -------------------------------------

py::object _CoreWorker::_ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object /*lstFFE_*/) {
  using CB = _EFaultCatcherCBID;
  using F = _EProcessingFeasibilityID;
  if (!curFE_) curFE_ = py::none();
  if (cbID_ == CB::eProcessCoreHeadLcFailure || cbID_ == CB::eProcessObservedForeignFatalErrors)
    return CmdObj(isAborting() ? xcmd::Abort() : xcmd::Continue());
  F feas = GetProcessingFeasibility_(curFE_);
  if (feas != F::eFeasible) {
    if (feas == F::eUnfeasible) return CmdObj(isAborting() ? xcmd::Abort() : xcmd::Continue());
    return CmdObj(xcmd::Abort());
  }
  if (!pyx::Attr(xCard(), "isLcFailureReportPermissionEnabled", pyx::truthIfGiven)) {
    report::UserError(EC::VUE_00024);
    return CmdObj(xcmd::Abort());
  }
  py::object lockFn = pyx::Attr(curFE_, "_LockInstance", pyx::orValue(py::none()));
  py::object lock = lockFn.is_none() ? py::object(py::none()) : lockFn();
  auto give = [&lock] {
    if (!lock.is_none()) lock.attr("Give"_n)();
    lock = py::none();
  };
  try {
    if (pyx::Attr(curFE_, "isPendingResolution", pyx::truthIfGiven)) {
      py::object copy = curFE_.attr("Clone"_n)();
      if (copy.is_none()) {
        report::Fatal(EC::VFE_00219);
      } else {
        _PcNotifyLcFailure(_GetLcCompID(), copy, Self());
        curFE_.attr("_UpdateErrorImpact"_n)(pyx::EnumObject(_EErrorImpact::eNIByFrcLinkage));
      }
    }
  } catch (...) {
    give();
    throw;
  }
  give();
  return CmdObj(xcmd::Abort());
}

_EFaultCatcherCBID _CoreWorker::CallbackIdOf(py::handle cbID_) {
  using CB = _EFaultCatcherCBID;
  for (CB id : {CB::eProcessCoreHeadLcFailure, CB::eProcessObservedForeignFatalErrors, CB::eAbortTaskDueToUnexpectedCall})
    if (pyx::Equal(cbID_, pyx::EnumObject(id))) return id;
  return CB::eAbortTaskDueToLcFailure;
}

bool _CoreWorker::_OnTENotification(py::handle errLog_) {
  if (_isInvalid() || _isInLcCeaseMode() || isAborting()) return false;
  return _AddError(errLog_);
}

// ---- message sending --------------------------------------------------------------------

py::object _CoreWorker::_FwDispRbl() {
  // Set only by a send, under the GIL as every reader holds it: a reader needs no lock.
  if (gDispRun.load(std::memory_order_acquire) != pyx::memo::RunEpoch()) return py::none();
  return DispRef().get();
}

py::object _CoreWorker::_SendMessage(py::handle msg_) { return SendMessage(msg_, nullptr); }

py::object _CoreWorker::SendMessage(py::handle msg_, const letterview::Header* notInternal_) {
  if (corecommons::_WarnOnDisabledSubsysMsg()) return py::bool_(false);
  if (corecommons::_IsSenderExternalQueueSupportMandatory()) {
    report::Fatal(EC::VFE_00948);
    return py::bool_(false);
  }
  py::object disp = _FwDispRbl();
  if (disp.is_none()) {
    disp = _AbsFwService::_GetFwsInstance(pyx::EnumObject(_EFwsID::eCoreRelay));
    if (disp.is_none()) return py::bool_(false);
    py::object old;
    std::lock_guard<std::mutex> g(DispLock());
    const uint64_t run = pyx::memo::RunEpoch();
    if (DispRef().empty() || gDispRun.load(std::memory_order_relaxed) != run) {
      old = DispRef().exchange(disp);
      gDispRun.store(run, std::memory_order_release);
    } else {
      disp = DispRef().get();  // another first send was quicker: one instance for all
    }
  }
  const letterview::Letter msg(msg_);
  if (msg_.is_none() || !msg.isValid()) return py::bool_(false);
  // A task of exactly this class (no Python override of its queries) with the runtime's
  // own state holder answers the send's state tests from one read of the state; any other
  // is asked test by test.
  const bool plain = typeid(*this) == typeid(_CoreWorker);
  std::optional<std::optional<taskstate::S>> once;
  auto holds = [&](std::size_t at_) {
    if (!plain) return StatePredicate(taskstate::kPredicates[at_].first);
    if (!once) {
      py::object st = _tskState();
      if (_JobCondition* jc = st.is_none() ? nullptr : pyx::As<_JobCondition>(st, pyx::exactly)) {
        once.emplace(jc->_GetStateID());
      } else {
        return StatePredicate(taskstate::kPredicates[at_].first);
      }
    }
    return *once && taskstate::kPredicates[at_].second(**once);
  };
  using taskstate::PredicateAt;
  if (_isInvalid() || _isInLcCeaseMode() || (plain ? holds(PredicateAt("isAborting")) : isAborting()) ||
      !holds(PredicateAt("isStarted")))
    return py::bool_(false);
  const py::object hdr = msg.header();
  const bool known = notInternal_ && notInternal_->obj().ptr() == hdr.ptr();
  std::optional<letterview::Header> read;
  const letterview::Header& header = known ? *notInternal_ : read.emplace(hdr);
  if (!letterview::IsIntraProcessType(header.Id(letterview::HF::kType)) ||
      !letterview::IsTaskChannel(header.Id(letterview::HF::kChannel))) {
    report::Fatal(EC::VFE_00949);
    return py::bool_(false);
  }
  if (!known && header.isInternal()) {
    report::Fatal(EC::VFE_00950);
    return py::bool_(false);
  }
  // The context decides only for a task that stops: read there alone where no Python
  // override may answer it, as before otherwise.
  py::object ctx = plain ? py::object() : _GetTaskApiContext();
  if (!holds(PredicateAt("isRunning"))) {
    if (!holds(PredicateAt("isStopping"))) return py::bool_(false);
    if (!ctx) ctx = _GetTaskApiContext();
    if (!pyx::Attr(ctx, "isTeardown", pyx::truthIfGiven)) return py::bool_(false);
  }
  static pyx::Hop<_CoreRelay> dispatch("_DispatchMessage");
  // The message's class and header were tested above: the dispatcher does not test them again.
  if (_CoreRelay* r = dispatch.Native(disp)) {
    if (plain && msg.own() && relayroute::Armed()) {
      relayroute::Note(relayroute::kRunnable, disp);
      relayroute::Now().dispatcher = disp;
    }
    return py::bool_(msg.own() ? r->DispatchSent(msg) : r->_DispatchMessage(msg_));
  }
  return pyx::Attr(disp, dispatch.name())(msg_);
}

}  // namespace qyr
