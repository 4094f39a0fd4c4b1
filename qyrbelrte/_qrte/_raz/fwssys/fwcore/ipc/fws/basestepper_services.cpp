// Services of a runnable: lifecycle-proxy hooks, error-handler callback and failure
// notification, control forwarding to the task manager, message push and send, and the
// forwarding of dispatch-filter requests.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/shapeverifier.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace basestepper;

namespace {


// A member of the enumeration E whose value is `V`: an object of exactly its class by
// identity (its members are its only instances), anything else by the instance test.
template <class E, E V>
bool IsMember(py::handle obj_) {
  static pyx::OnceObject cls, member;
  PyObject* c = cls.Get([] { return pyx::EnumClass<E>(); }).ptr();
  if (Py_TYPE(obj_.ptr()) == reinterpret_cast<PyTypeObject*>(c))
    return obj_.ptr() == member.Get([] { return pyx::EnumObject(V); }).ptr();
  return pyx::IsInstance(obj_, c) && obj_.cast<E>() == V;
}

// Whether the coordinated shutdown runs or has stopped.
bool CoordinatedShutdownBegun() {
  py::object rs = corecommons::_HMDivCF();
  return !rs.is_none() && pyx::Truth(rs.attr("_HMLZAG"_n)());
}

}  // namespace

// ---- lifecycle-proxy hooks --------------------------------------------------------------------

bool _AbsRunnable::_PcIsMonitoringLcModeChange() {
  py::object ft = ft_.get();
  if (ft.is_none()) return false;
  // Asked after every callback: the task's state read once, in C++ on the runtime's own task.
  static const pyx::Hop<_AbsCoreJob> stateID("dJobConditionID", pyx::HopKind::kVirtual);
  static const pyx::Name kRunning{"isRunning"}, kStopping{"isStopping"};
  _AbsCoreJob* j = stateID.Native(ft);
  if (j) {
    // What the runtime's `dJobConditionID` reads, without making the member (kept for the
    // delivery's scope).
    const int32_t s = KnownStateOf(ft, *j);
    if (s == kNoState) return false;
    if (s != kAskHolder) return taskstate::IsRunning(static_cast<taskstate::S>(s)) || taskstate::IsStopping(static_cast<taskstate::S>(s));
  }
  py::object st = j ? j->dJobConditionID() : pyx::Attr(ft, stateID.name());
  if (st.is_none()) return false;
  if (j) {
    if (std::optional<_JobCondition::_EState> s = pyx::EnumMemberOf<_JobCondition::_EState>(st))
      return taskstate::IsRunning(*s) || taskstate::IsStopping(*s);
  }
  return pyx::Attr(st, kRunning, pyx::truth) || pyx::Attr(st, kStopping, pyx::truth);
}

_EExecutionCmdID _AbsRunnable::_HMPKME(py::handle nm_) {
  using M = _ELcOperationModeID;
  auto is = [&](M m_) { return pyx::Equal(nm_, pyx::EnumObject(m_)); };
  if (is(M::eLcNormal) || is(M::eIdle)) return xcmd::Continue();
  const bool cease = is(M::eLcCeaseMode), pre = !cease && is(M::eLcPreShutdown), sd = !cease && !pre && is(M::eLcShutdown);
  if (!cease && !pre && !sd) return xcmd::Continue();

  if (_isInvalid()) return xcmd::Abort();
  _EExecutionCmdID r = _isAborting() ? xcmd::Abort() : xcmd::Stop();
  if (pre && r == xcmd::Stop()) {
    using F = _EProcessingFeasibilityID;
    bool ownFailure = false;
    const F p = _AbsRunnable::_GetProcessingFeasibility();
    if (p != F::eFeasible) {
      if (p != F::eInCeaseMode && p != F::eOwnLcCompFailureSet) r = xcmd::Abort();
      else ownFailure = p != F::eInCeaseMode;
    }
    if (!xcmd::IsAbort(r)) {
      if (!ownFailure && _PcHasLcAnyFailureState()) {
        ownFailure = _PcHasLcCompAnyFailureState(pyx::EnumObject(rbltype::ToLcCompID(*t_)), ft_.get());
      }
      if (ownFailure) r = xcmd::Abort();
    }
  }
  const bool ending = sd ? true : xcmd::IsAbort(r);
  const bool update = sd ? _isAborting() : xcmd::IsAbort(r);
  if (!_isInLcCeaseMode()) _CreateCeaseTLB(ending);
  else _AbsRunnable::_UpdateCeaseTLB(update);
  return r;
}

_ETaskSelfCheckResultID _AbsRunnable::_PcSelfCheck() {
  using S = _ETaskSelfCheckResultID;
  if (_isInvalid()) return S::eScrStop;
  py::object ft = ft_.get();
  py::object rec = ft.is_none() ? py::object(py::none()) : Attr(ft, "_selfCheckResult");
  const S stored = rec.is_none() ? S::eScrNA : rec.cast<S>();
  if (selfcheck::IsScrNOK(stored) || !_isStarted()) return stored;
  if (_isInLcCeaseMode()) return S::eScrStop;
  if (_isRunning() && CoordinatedShutdownBegun()) {
    // Grace for a stop that another thread is carrying out: at most 110 ms.
    int waited = 0;
    for (;;) {
      try {
        _JobKit::SleepMS(10);
        waited += 10;
      } catch (py::error_already_set& e) {
        if (e.matches(PyExc_SystemExit)) throw;
        if (e.matches(PyExc_KeyboardInterrupt)) {
          _CoreCommons::_BookKBI(std::string(), true);
          break;
        }
        if (!e.matches(PyExc_Exception)) throw;
        break;
      }
      if (!_isRunning() || waited > 100) break;
    }
  }
  if (_isRunning()) return S::eScrOK;
  if (_isAborting() || _isFailed()) return S::eScrAbort;
  if (pyx::Attr(_GetTaskApiContext(), "isTeardown", pyx::truth)) return S::eScrOK;
  return S::eScrStop;
}

void _AbsRunnable::_PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_) {
  if (_PcIsVitalBrokerSet()) return;
  _VitalBrokerUser::_PcSetVitalBroker(lcPxy_, bForceUnset_);
  if (!_PcIsVitalBrokerSet()) return;
  py::object utc = utc_.get();
  if (!utc.is_none()) utc.attr("_PcSetVitalBroker"_n)(Self(), py::arg("bForceUnset_") = bForceUnset_);
}

// ---- error handler ----------------------------------------------------------------------------

py::object _AbsRunnable::_ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_) {
  return ProcErrorHandlerCallback(pyx::EnumObject(cbID_), curFE_ ? curFE_ : py::none(), lstFFE_ ? lstFFE_ : py::none());
}

py::object _AbsRunnable::ProcErrorHandlerCallback(py::handle cbID_, py::handle curFE_, py::handle lstFFE_) {
  using CB = _EFaultCatcherCBID;
  using F = _EProcessingFeasibilityID;
  if (std::shared_ptr<_ARblApiGuide> g = ag_; g && g->IsProviding(_ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback)) {
    return g->Get(_ARblApiGuide::kNccb)(py::arg("cbID_") = cbID_, py::arg("curFE_") = curFE_,
                                        py::arg("lstFFE_") = lstFFE_);
  }
  const _EExecutionCmdID byState = _isAborting() ? xcmd::Abort() : xcmd::Continue();
  if (pyx::Equal(cbID_, pyx::EnumObject(CB::eProcessCoreHeadLcFailure)) ||
      pyx::Equal(cbID_, pyx::EnumObject(CB::eProcessObservedForeignFatalErrors))) {
    return Cmd(byState);
  }
  const F p = _AbsRunnable::_GetProcessingFeasibility(curFE_);
  if (p == F::eUnfeasible) return Cmd(byState);
  if (p != F::eFeasible) return Cmd(xcmd::Abort());
  py::object card = xc_.get();
  if (!card.is_none() && pyx::Attr(card, "isLcFailureReportPermissionEnabled", pyx::truth)) {
    _PcNotifyLcFailure(pyx::EnumObject(rbltype::ToLcCompID(*t_)), py::reinterpret_borrow<py::object>(curFE_), ft_.get());
  } else {
    report::UserError(_EFwErrorCode::VUE_00009);
  }
  return Cmd(xcmd::Abort());
}

bool _AbsRunnable::_OnTENotification(py::handle errLog_) {
  if (_isInvalid() || _isInLcCeaseMode()) return false;
  if (_AbsRunnable::_GetProcessingFeasibility(errLog_) != _EProcessingFeasibilityID::eFeasible) return false;
  return _AddError(errLog_);
}

bool _AbsRunnable::_CheckNotifyLcFailure() {
  py::object ft = ft_.get();
  return !ft.is_none() && pyx::Truth(ft.attr("_CheckNotifyLcFailure"_n)());
}

py::object _AbsRunnable::_HandleXcp(py::handle xcp_, bool bCaughtByApiXtor_) {
  py::object ft = ft_.get();
  if (!ft.is_none()) return ft.attr("_HandleXcp"_n)(xcp_, py::arg("bCaughtByApiXtor_") = bCaughtByApiXtor_);
  return Cmd(xcmd::MapExecState2ExecCmdID(Self()));
}

// ---- control forwarding ---------------------------------------------------------------------

py::object _AbsRunnable::_Start() {
  if (!_isStartable()) {
    report::UserError(_EFwErrorCode::VUE_00007);
    return py::none();
  }
  py::object ft = ft_.get(), tp = tp_.get();
  if (ft.is_none() && tp.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00121);
    return py::none();
  }
  py::object tm = _JobRoster();
  if (tm.is_none()) return py::bool_(false);
  if (!ft.is_none()) return py::bool_(pyx::Truth(tm.attr("StartTask"_n)(Attr(ft, "dtaskUID"))));
  return py::bool_(!tm.attr("CreateTask"_n)(py::arg("fwtPrf_") = tp, py::arg("bStart_") = true).is_none());
}

void _AbsRunnable::_Stop(bool bCancel_, bool bCleanupDriver_) {
  if (ft_.empty()) return;
  py::object tm = _JobRoster();
  if (tm.is_none()) return;
  tm.attr("StopTask"_n)(TaskID(), py::arg("bCancel_") = bCancel_, py::arg("bRemoveTask_") = bCleanupDriver_);
}

void _AbsRunnable::_Join(py::handle timeout_) {
  py::object ft = ft_.get();
  if (ft.is_none()) return;
  if (pyx::Attr(ft, "isEnclosingStartupThread", pyx::truth)) return report::UserError(_EFwErrorCode::VUE_00008);
  py::object tmo = py::none();
  if (!timeout_.is_none()) {
    std::shared_ptr<_Timeout> t = _Timeout::CreateTimeoutPy(timeout_, _ETimeoutResolution::eTicksPerMSec, py::none());
    // A span the factory refused (and reported) must not turn into a join without limit.
    if (!t) return;
    tmo = py::cast(t);
  }
  py::object tm = _JobRoster();
  if (tm.is_none()) return;
  tm.attr("JoinTask"_n)(TaskID(), py::arg("timeout_") = tmo);
}

bool _AbsRunnable::_SelfCheck() {
  if (_isInvalid()) return false;
  py::object ft = ft_.get();
  if (ft.is_none()) return true;
  return !selfcheck::IsScrNOK(ft.attr("_SelfCheckTask"_n)().cast<_ETaskSelfCheckResultID>());
}

// ---- message push and send --------------------------------------------------------------------

namespace {

// The entry pushed without waiting into the runnable's external queue: the runtime's own
// queue in C++, any other by its `PushNowait`.
bool PushEntry(py::handle xq_, py::handle entry_) {
  if (_CoreFifo* q = _CoreFifo::Exactly(xq_)) return q->PushNowait(entry_);
  static const pyx::Name kPush{"PushNowait"};
  return pyx::Truth(pyx::Attr(xq_, kPush)(entry_));
}

}  // namespace

_EExecutionCmdID _AbsRunnable::_PushMessage(py::handle msg_, py::handle msgDump_, py::handle pldDump_,
                                            py::handle bCustomPL_, py::handle customDesCB_, py::handle callback_) {
  return PushImage(msg_, nullptr, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_);
}

_EExecutionCmdID _AbsRunnable::PushImage(py::handle msg_, std::shared_ptr<const letterview::Image> img_,
                                         py::handle msgDump_, py::handle pldDump_, py::handle bCustomPL_,
                                         py::handle customDesCB_, py::handle callback_) {
  if (!TakesPushNow()) return xcmd::Abort();
  py::object xq = xq_.get();
  if (xq.is_none()) return xcmd::Abort();
  py::object uid, bx;
  // An image is of a valid application message and keeps its id.
  if (img_) {
    uid = img_->UniqueID();
    bx = py::bool_(true);
  } else {
    const letterview::Letter msg(msg_);
    uid = msg.uniqueID();
    bx = msg.own() ? py::object(py::bool_(msg.isQyrMsg())) : Attr(msg_, "isQyrMsg");
  }
  py::object entry = _ARBackJournalItem::Make(bx, uid, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_, std::move(img_));
  if (PushEntry(xq, entry)) return xcmd::OK();
  pyx::As<_ARBackJournalItem>(entry)->CleanUp();
  // A send that waits for room waits out a full queue: nothing to warn about.
  if (!relayroom::Note().waits && _isRunning() && pyx::Equal(Attr(xq, "qsize"), Attr(xq, "capacity"))) {
    journalface::_LogWarning(FormatPy(_ECoreWordingKey::eLogMsg_AbsRunnable_TID_002, {TaskID(), uid}));
  }
  return xcmd::NOK();
}

bool _AbsRunnable::TakesPushNow() {
  if (_isInvalid() || _isInLcCeaseMode()) return false;
  return _isRunning() || (_isStopping() && pyx::Attr(_GetTaskApiContext(), "isTeardown", pyx::truth));
}

bool _AbsRunnable::HasRoomNow() const {
  py::object xq = xq_.get();
  const _CoreFifo* q = _CoreFifo::Exactly(xq);
  return q && q->HasRoomNow();
}

bool _AbsRunnable::PushRouted(std::shared_ptr<const letterview::Image> img_, py::handle callback_) {
  py::object xq = xq_.get();
  _CoreFifo* q = _CoreFifo::Exactly(xq);
  if (!q || !img_) return false;
  static const py::handle kTrue = py::bool_(true).release();
  const py::handle none = py::none();
  const py::object uid = img_->UniqueID();
  py::object entry = _ARBackJournalItem::Make(kTrue, uid, none, none, none, none, callback_, std::move(img_));
  if (q->PushNowait(entry)) return true;
  pyx::As<_ARBackJournalItem>(entry)->CleanUp();
  return false;
}

// Whether the runnable provides an external queue: in C++ while its class keeps the
// runtime's query and the two it reads, else asked on the runnable.
bool _AbsRunnable::ProvidesExternalQueue() const {
  // Decided once per class (while its version tag holds), the guide read once.
  static pyx::KeepsCpp<3> own({"_isProvidingExternalQueue", "_isProvidingProcessExternalQueue",
                               "_isProvidingProcessExternalMsg"},
                              &pyx::BoundType<_AbsRunnable>);
  static const pyx::Name kQuery{"_isProvidingExternalQueue"};
  py::object self = Self();
  if (!self.is_none() && own(Py_TYPE(self.ptr()))) {
    // The message callback first: what most tasks that take messages provide.
    const std::shared_ptr<_ARblApiGuide> g = ag_;
    return g && (g->IsProviding(_ERblApiFuncTag::eRFTProcessExternalMsg) ||
                 g->IsProviding(_ERblApiFuncTag::eRFTProcessExternalQueue));
  }
  return pyx::Attr(self, kQuery, pyx::truth);
}

py::object _AbsRunnable::_SendMessage(py::handle msg_, bool built_) {
  const py::bool_ refused(false);
  if (corecommons::_WarnOnDisabledSubsysMsg()) return refused;
  if (msg_.is_none()) return refused;
  // The runtime's own message and header in C++, any other by attribute.
  const letterview::Letter msg(msg_);
  if (!built_ && !msg.isValid()) return refused;
  if (_isInvalid() || _isInLcCeaseMode()) return refused;
  // The three state queries of a send from one kept reading where each would answer from it.
  constexpr std::size_t kAborting = taskstate::PredicateAt("isAborting"), kStarted = taskstate::PredicateAt("isStarted"),
                        kRunning = taskstate::PredicateAt("isRunning");
  uint32_t st = 0;
  const bool known = KeptPredicatesAt((1u << kAborting) | (1u << kStarted) | (1u << kRunning), st);
  if (known ? ((st >> kAborting) & 1u) || !((st >> kStarted) & 1u) : (_isAborting() || !_isStarted())) return refused;
  // A message the send built is not looked at before the running query: nothing runs between.
  const auto running = [&] { return known && built_ ? ((st >> kRunning) & 1u) != 0 : _isRunning(); };
  // A message the send built now is of the inter-task channel, not internal.
  if (!built_) {
    const letterview::Header hdr(msg.header());
    py::object ch = hdr.Id(letterview::HF::kChannel);
    if (!IsMember<_EMessageType, _EMessageType::eTIntraProcess>(hdr.Id(letterview::HF::kType)) ||
        !(IsMember<_EMessageChannel, _EMessageChannel::eChInterTask>(ch) ||
          IsMember<_EMessageChannel, _EMessageChannel::eChIntraTask>(ch))) {
      report::Fatal(_EFwErrorCode::VFE_00111);
      return refused;
    }
    if (hdr.isInternal()) {
      if (!running() || !corecommons::_IsInternalQueueSupportEnabled()) return refused;
      if (!SelfQuery("_isProvidingInternalQueue")) {
        report::Fatal(_EFwErrorCode::VFE_00112);
        return refused;
      }
      py::object iq = iq_.get();
      if (iq.is_none()) return refused;
      if (pyx::Attr(iq, "isFull", pyx::truth)) {
        journalface::_LogErrorEC(_EFwErrorCode::UE_00067,
                                 FormatPy(_ECoreWordingKey::eLogMsg_AbsRunnable_TID_001, {TaskID(), Attr(iq, "qsize")}));
        return refused;
      }
      return iq.attr("PushNowait"_n)(msg_);
    }
  }
  if (!running() && !(_isStopping() && pyx::Attr(_GetTaskApiContext(), "isTeardown", pyx::truth))) return refused;
  if (!ProvidesExternalQueue() && corecommons::_IsSenderExternalQueueSupportMandatory()) {
    report::Fatal(_EFwErrorCode::VFE_00939);
    return refused;
  }
  py::object disp = FwDispRbl();
  if (disp.is_none()) return refused;
  static const pyx::Hop<_CoreRelay> dispatch("_DispatchMessage");
  // The message's class and header were tested above: the dispatcher does not test them again.
  if (_CoreRelay* r = dispatch.Native(disp)) {
    if (msg.own() && built_ && relayroute::Armed()) {
      relayroute::Note(relayroute::kRunnable, disp);
      relayroute::Now().dispatcher = disp;
    }
    return py::bool_(msg.own() ? r->DispatchSent(msg) : r->_DispatchMessage(msg_));
  }
  return pyx::Attr(disp, dispatch.name())(msg_);
}

// ---- dispatch-filter forwarding ---------------------------------------------------------------

py::object _AbsRunnable::ForwardDispatchFilterRequest(py::handle relaySieve_, py::handle callback_, bool bAdd_) {
  using SID = _EPredefinedCallableID;
  const py::bool_ refused(false);
  if (corecommons::_IsSubsysMsgDisabled()) return refused;
  std::optional<_ERblType> t = t_;
  if (!t || _isInLcCeaseMode()) return refused;
  if (rbltype::IsFwDispatcherRunnable(*t)) {
    report::Fatal(_EFwErrorCode::VFE_00116);
    return refused;
  }
  if (!pyx::IsInstance(relaySieve_, DispatchFilterClass()) || !pyx::Attr(relaySieve_, "isValid", pyx::truth)) {
    report::Fatal(_EFwErrorCode::VFE_00117);
    return refused;
  }
  if (pyx::Attr(relaySieve_, "isCustomMessageFilter", pyx::truth)) {
    report::Fatal(_EFwErrorCode::VFE_00118);
    return refused;
  }
  const bool internal = pyx::Attr(relaySieve_, "isInternalMessageFilter", pyx::truth);
  if (!SelfQuery(internal ? "_isProvidingInternalQueue" : "_isProvidingExternalQueue")) {
    report::Fatal(internal ? _EFwErrorCode::VFE_00119 : _EFwErrorCode::VFE_00120);
    return refused;
  }
  if (!callback_.is_none() && !_CallableSignature::CheckSignature(internal ? SID::eProcIntMsg : SID::eProcExtMsg, callback_)) {
    return refused;  // the signature check reported the mismatch
  }
  const bool toOwnRegistry = pyx::Attr(relaySieve_, "isInternalMessageFilter", pyx::truth);
  py::object target = toOwnRegistry ? cbr_.get() : FwDispRbl();
  if (target.is_none()) return refused;
  const char* op = toOwnRegistry ? (bAdd_ ? "_InsertDispatchFilter" : "_EraseDispatchFilter")
                                 : (bAdd_ ? "_RegisterAgentDispatchFilter" : "_DeregisterAgentDispatchFilter");
  py::object r = target.attr(op)(relaySieve_, Self(), py::arg("callback_") = callback_);
  // A filter handed in for removal only finds the registered one.
  if (!bAdd_) relaySieve_.attr("CleanUp"_n)();
  return r;
}

}  // namespace qyr
