// Task binding, clean-up, task state, cease records and processing feasibility of a
// runnable.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace basestepper;

namespace {
py::handle CallbackRegistryClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaydirectory", "_DispatchRegistry"); });
}
}  // namespace

// ---- binding ------------------------------------------------------------------------------

void _AbsRunnable::_RblSetTaskProfile(py::handle fwtPrf_) {
  if (fwtPrf_.is_none()) {
    iq_.reset();
    xq_.reset();
    tp_.reset();
    return;
  }
  if (!pyx::Attr(fwtPrf_, "isValid", pyx::truth)) return report::Fatal(_EFwErrorCode::VFE_00106);
  if (!tp_.empty()) return report::Fatal(_EFwErrorCode::VFE_00107);
  if (!ft_.empty()) return report::Fatal(_EFwErrorCode::VFE_00108);
  py::object iq = py::none(), xq = py::none();
  if (!corecommons::_IsSubsysMsgDisabled()) {
    iq = Attr(fwtPrf_, "internalQueue");
    xq = Attr(fwtPrf_, "externalQueue");
    // Read through Python: a runnable class may answer its queue capability itself.
    if (iq.is_none() == SelfQuery("_isProvidingInternalQueue") || xq.is_none() == SelfQuery("_isProvidingExternalQueue")) {
      return report::Fatal(_EFwErrorCode::VFE_00109);
    }
    std::optional<_ERblType> t = t_;
    if (!(t && rbltype::IsFwDispatcherRunnable(*t)) && !xq.is_none()) {
      // A registry left by an earlier binding ends here, not leaked.
      py::object old = cbr_.exchange(CallbackRegistryClass()(py::arg("bTaskRegistry_") = false));
      if (old && !old.is_none()) old.attr("CleanUp"_n)();
    }
  }
  iq_.exchange(std::move(iq));
  xq_.exchange(std::move(xq));
  tp_.exchange(py::reinterpret_borrow<py::object>(fwtPrf_));
  UpdateRunnableName();
  py::object card = xc_.get();
  if (!card.is_none()) card.attr("_UpdateUniqueName"_n)(_runnableName());
}

void _AbsRunnable::_RblSetTask(py::handle corejob_) {
  if (corejob_.is_none()) {
    ft_.reset();
    kept_ = KeptState{};
    return;
  }
  if (!ft_.empty()) return report::Fatal(_EFwErrorCode::VFE_00101);
  py::object tp = tp_.get();
  if (tp.is_none()) return report::Fatal(_EFwErrorCode::VFE_00102);
  // A task without a profile of its own cannot have been made from the bound one.
  if (!py::getattr(corejob_, "_daprofile", py::none()).is(tp)) return report::Fatal(_EFwErrorCode::VFE_00103);
  py::object te = Attr(corejob_, "taskError");
  if (te.is_none() || pyx::Attr(te, "isFatalError", pyx::truth) || pyx::Attr(te, "isNoImpactFatalErrorByFrcLinkage", pyx::truth)) {
    return report::Fatal(_EFwErrorCode::VFE_00104);
  }
  // Bound first: the handler's set-up reads the badge and error record through the runnable.
  ft_.exchange(py::reinterpret_borrow<py::object>(corejob_));
  kept_ = KeptState{};
  _SetUpPcEH(py::cast(md_));
  py::object card = xc_.get();
  if (_isForeignErrorListener().is_none()) {
    ft_.reset();
    kept_ = KeptState{};
    report::Fatal(_EFwErrorCode::VFE_00105);
  } else {
    UpdateRunnableName();
    if (!card.is_none()) card.attr("_UpdateUniqueName"_n)(_runnableName());
  }
  std::optional<_ERblType> t = t_;
  if ((t && rbltype::IsXTaskRunnable(*t)) || card.is_none()) return;
  // A profile that is not frozen yet may hold no start arguments at all.
  py::object a = Attr(tp, "args"), k = Attr(tp, "kwargs");
  py::tuple args = a.is_none() ? py::tuple() : py::tuple(a);
  py::dict kwargs = k.is_none() ? py::dict() : py::dict(k);
  card.attr("_SetStartArgs"_n)(*args, **kwargs);
}

// ---- clean-up -----------------------------------------------------------------------------

void _AbsRunnable::_CleanUp() {
  if (_isInvalid()) return;
  std::shared_ptr<_Mutex> md = md_;
  const bool ceasing = _isInLcCeaseMode();
  _FaultCatcher::_CleanUp();
  {
    _LockKitHold hold(md);
    for (pyx::AnyThreadRef* r : {&cbr_, &xc_}) {
      py::object o = r->get();
      if (!o.is_none()) o.attr("CleanUp"_n)();
    }
    if (auto x = xtors_) x->CleanUp();
    if (auto p = xp_) p->CleanUp();
    if (auto g = ag_) g->CleanUp();
    py::object utc = utc_.get();
    if (!utc.is_none()) {
      utc.attr("_DisconnectRUzar"_n)();
      utc.attr("CleanUp"_n)();
    }
    t_.reset();
    ag_.reset();
    iq_.reset();
    md_.reset();
    rn_.reset();
    ft_.reset();
    kept_ = KeptState{};
    tp_.reset();
    xc_.reset();
    xp_.reset();
    xq_.reset();
    cbr_.reset();
    utc_.reset();
    xtors_.reset();
    for (pyx::AnyThreadRef* r : {&agObj_, &xpObj_, &xtorsObj_}) r->reset();
  }
  // In cease mode the monitor may still read the task's cease record, which it guards.
  if (!ceasing && md) md->CleanUp();
}

// ---- task state and cease records ---------------------------------------------------------

py::object _AbsRunnable::_SetJobCondition(py::handle newState_) {
  if (!_GeneralTools::_IsInstance(newState_, pyx::EnumClass<_JobCondition::_EState>(), true)) return py::none();
  py::object ft = ft_.get();
  if (ft.is_none() || Attr(ft, "jobEmblem").is_none()) return py::none();
  if (newState_.cast<_JobCondition::_EState>() < _JobCondition::_EState::eProcessingCanceled) {
    report::Fatal(_EFwErrorCode::VFE_00110);
    return py::none();
  }
  std::optional<_ERblType> t = t_;
  const bool terminating = _isStopping() || _isAborting();
  if (!terminating && !(t && rbltype::IsFwDispatcherRunnable(*t))) RemoveDefaultDispatchFilter();
  return ft.attr("_CheckSetJobCondition"_n)(newState_);
}

void _AbsRunnable::RemoveDefaultDispatchFilter() {
  if (corecommons::_IsSubsysMsgDisabled()) return;
  std::optional<_ERblType> t = t_;
  if (!t || rbltype::IsFwDispatcherRunnable(*t) || !SelfQuery("_isProvidingExternalQueue")) return;
  py::object disp = FwDispRbl();
  if (disp.is_none() || !pyx::Attr(disp, "isRunning", pyx::truth)) return;
  py::object f = DispatchFilterClass().attr("_CreateDefaultDispatchFilter"_n)(py::arg("receiverID_") = TaskID());
  if (f.is_none()) return;
  ForwardDispatchFilterRequest(f, py::none(), false);
}

py::object _AbsRunnable::_CreateCeaseTLB(bool bEnding_) {
  py::object ft = ft_.get();
  if (ft.is_none()) return ft;
  return ft.attr("CreateLcCeaseTLB"_n)(py::cast(md_), bEnding_);
}

void _AbsRunnable::_UpdateCeaseTLB(bool bEnding_) {
  py::object rec = _AbsRunnable::_lcCeaseTLB();
  if (!rec.is_none()) rec.attr("UpdateCeaseState"_n)(bEnding_);
}

// ---- processing feasibility -----------------------------------------------------------------

_EProcessingFeasibilityID _AbsRunnable::_GetProcessingFeasibility(py::handle errLog_) {
  using F = _EProcessingFeasibilityID;
  F r = F::eFeasible;
  std::optional<_ERblType> t = t_;
  if (!t) {
    r = F::eUnfeasible;
  } else if (_PcIsVitalBrokerModeShutdown()) {
    r = F::eVitalBrokerUnavailable;
  } else if (!_PcIsLcCoreOperable()) {
    r = F::eLcCoreInoperable;
  } else if (_isAborting()) {
    r = F::eAborting;
  } else {
    // Every cycle: a member of the runtime's own enumeration, while the class keeps both
    // properties as made in C++, answered in C++; anything else by its properties.
    py::object state = LcCeaseState();
    static pyx::OnceObject cls;
    static pyx::KeepsCpp<2> keeps({"_isNone", "_isCeasing"});
    PyTypeObject* ownCls = reinterpret_cast<PyTypeObject*>(cls.Get([] { return pyx::EnumClass<_ELcCeaseTLBState>(); }).ptr());
    const bool own = Py_TYPE(state.ptr()) == ownCls && keeps(ownCls);
    // A plain value and a flag rather than an optional: the compiler's flow analysis at -O1
    // took the optional's value for unset on the path that reads it.
    _ELcCeaseTLBState c{};
    bool known = false;
    if (own) {
      if (const auto m = pyx::EnumMemberOf<_ELcCeaseTLBState>(state)) {
        c = *m;
        known = true;
      }
    }
    const bool none = known ? ceasestate::IsNone(c) : pyx::Attr(state, "_isNone", pyx::truth);
    if (!none && !(rbltype::IsCoreHeadRunnable(*t) && (known ? ceasestate::IsCeasing(c) : pyx::Attr(state, "_isCeasing", pyx::truth)))) {
      r = F::eInCeaseMode;
    }
  }
  py::object view;
  if (r == F::eFeasible && _PcHasLcAnyFailureState()) {
    view = _PcGetLcCompFrcView(pyx::EnumObject(rbltype::ToLcCompID(*t)), ft_.get());
    if (!view.is_none()) r = F::eOwnLcCompFailureSet;
  }
  const bool given = errLog_ && !errLog_.is_none();
  if (r == F::eFeasible && given && pyx::Attr(errLog_, "hasNoErrorImpact", pyx::truth)) r = F::eUnfeasible;
  if (r != F::eFeasible && given && pyx::Truth(errLog_.attr("IsMyTaskError"_n)(TaskID()))) {
    errLog_.attr("_UpdateErrorImpact"_n)(pyx::EnumObject(_EErrorImpact::eNIByOwnerCondition));
  }
  if (view && !view.is_none()) view.attr("CleanUp"_n)();
  return r;
}

}  // namespace qyr
