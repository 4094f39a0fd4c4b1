// The task execution engine of a framework thread that drives an application task: the
// driver with set-up, cyclic run and tear-down, the result evaluation, the processing
// feasibility, the user-error clearing, the end of execution and the cease phases.
#include <optional>
#include <typeinfo>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

namespace qyr {

namespace {
// The dynamic record's `_isCsdsEnabled` (false for none): the runtime's own record in C++.
bool CsdsEnabled(py::handle dyn_) {
  static const pyx::Hop<_LcDynamicTLB> hop("_isCsdsEnabled");
  return hopkit::Truth(hop, dyn_, [](_LcDynamicTLB& d_) { return d_._isCsdsEnabled(); });
}
// The same of a task's own record: in C++ while C++ holds it.
bool CsdsEnabled(const _AbsCoreJob& job_) {
  if (std::shared_ptr<_LcDynamicTLB> held = job_.DynHeld()) {
    static hopkit::ClassKeeps<_LcDynamicTLB> keeps("_isCsdsEnabled");
    if (keeps()) return held->_isCsdsEnabled();
  }
  return CsdsEnabled(job_.lcDynamicTLB());
}
}  // namespace

using namespace coreworker_detail;
using namespace corejobkit;
using taskstate::PredicateAt;

namespace {

using CtxID = _ETaskApiContextID;
using Feas = _EProcessingFeasibilityID;
using CS = _ELcCeaseTLBState;

constexpr int64_t kPrepareCeasingPollMS = 20;

// What the main thread's synchronous runs took, until the starting request takes it. A
// plain reference: no destructor of a static may drop it after the interpreter is gone.
struct MainThreadBreak {
  bool any = false;
  PyObject* exit = nullptr;
};
MainThreadBreak gMainThreadBreak;

py::object CtxObj(CtxID c_) { return pyx::EnumObject(c_); }
py::object Tag(_EUTaskApiFuncTag t_) { return pyx::EnumObject(t_); }
bool Given(py::handle h_) { return h_ && !h_.is_none(); }

// The state as the task's StateInAny reads it from the runtime's own holder, for several
// predicates of one read; empty where StateInAny asks otherwise (it is asked then).
std::optional<S> OwnStateRead(_AbsCoreJob& job_) {
  if (job_._isInvalid()) return std::nullopt;
  py::object st = job_._tskState();
  if (st.is_none()) return std::nullopt;
  _JobCondition* jc = pyx::As<_JobCondition>(st, pyx::exactly);
  if (!jc) jc = pyx::As<_JobCondition>(st);
  return jc ? jc->_GetStateID() : std::nullopt;
}

// One read for predicates asked back to back (nothing runs between them), where the task's
// class is the runtime's own, whose isAborting is the state's predicate; empty otherwise
// (each predicate is asked then, an override of a subclass included).
std::optional<S> OneReadOfOwn(_CoreWorker& w_) {
  if (typeid(w_) != typeid(_CoreWorker)) return std::nullopt;
  return OwnStateRead(w_);
}

// The state a run ends in, as its end asks the aborting and canceling predicates.
[[gnu::noinline]] S FinalState(_CoreWorker& w_) {
  if (std::optional<S> now = OneReadOfOwn(w_))
    return taskstate::IsAborting(*now) ? S::eFailed : taskstate::IsCanceling(*now) ? S::eCanceled : S::eDone;
  return w_.isAborting() ? S::eFailed : w_.StateInAny({PredicateAt("isCanceling")}) ? S::eCanceled : S::eDone;
}

// The guide's set-up answer where the runtime's own guide gives it in C++ (no code of
// Python runs for it); none otherwise.
std::optional<bool> OwnSetUpAnswer(const std::shared_ptr<_RUzarApiGuide>& guide_) {
  static hopkit::ClassKeeps<_RUzarApiGuide> setUp("isProvidingSetUpXTask");
  if (!guide_) return false;
  if (setUp()) return guide_->isProvidingSetUpXTask();
  return std::nullopt;
}

}  // namespace

// ---- Ctrl+C and SystemExit on the main thread ---------------------------------------------

syncrunbreak::Taken syncrunbreak::Take() {
  Taken t;
  t.any = std::exchange(gMainThreadBreak.any, false);
  if (PyObject* x = std::exchange(gMainThreadBreak.exit, nullptr)) t.exit = py::reinterpret_steal<py::object>(x);
  return t;
}

std::string _CoreWorker::CurrentWork() {
  py::object ph = _GetTaskXPhase();
  return ph.is_none() ? std::string() : pyx::Str(ph.attr("compactName"_n));
}

bool _CoreWorker::TakeMainThreadBreak_(const py::error_already_set& e_, const std::string& what_) {
  const bool kbi = e_.matches(PyExc_KeyboardInterrupt);
  if ((!kbi && !e_.matches(PyExc_SystemExit)) || !syncMainRun_ || !_PyOS_IsMainThread() || _isInvalid())
    return false;
  // The application's own ending of the run, not a failure of the task.
  corecommons::_BookKBI(Fmt(K::eMisc_Shared_KeyboardInterrupt, {pyx::Str(dtaskName()), what_}), !kbi);
  gMainThreadBreak.any = true;
  if (!kbi && !gMainThreadBreak.exit) gMainThreadBreak.exit = e_.value().inc_ref().ptr();
  if (StateInAny({PredicateAt("isRunning")})) _CheckSetJobCondition(StateObj(S::eProcessingStopped), false);
  return true;
}

// ---- driver -----------------------------------------------------------------------------

void _CoreWorker::ExecuteXTask_() {
  // The end of execution follows the phases on every way out.
  Always(
      [this] {
        try {
          // With no set-up to run, the two contexts it passes through are left out where no
          // code reads them and the run leaves both slots as they would be: the guide answers
          // in C++, the task is running and its context is the initial one.
          const std::optional<bool> setUp = OwnSetUpAnswer(guide_);
          if (!setUp || *setUp || !HoldsApiContext(CtxObj(CtxID::eDontCare)) ||
              !StateInAny({PredicateAt("isRunning")})) {
            _SetTaskApiContext(CtxObj(CtxID::eSetup));
            SetUpPhase();
            _SetTaskApiContext(CtxObj(CtxID::eDontCare));
            if (!StateInAny({PredicateAt("isRunning")})) return;
          }
          _SetTaskApiContext(CtxObj(CtxID::eRun));
          RunPhase();
          _SetTaskApiContext(CtxObj(CtxID::eDontCare));
          const bool skip = isAborting() || isInLcCeaseMode_() ||
                            (isCeaseCapable_() && CsdsEnabled(*this)) ||
                            !HeldGuideProvides(guide_, false);
          if (skip) return;
          _SetTaskApiContext(CtxObj(CtxID::eTeardown));
          ExecuteTeardownXTask_();
          _SetTaskApiContext(CtxObj(CtxID::eDontCare));
        } catch (py::error_already_set& e) {
          if (!TakeMainThreadBreak_(e, CurrentWork())) _HandleXcp(RouteXcp(e), false);
        }
      },
      [this] { EndOfExecution(); });
}

py::object _CoreWorker::ExecutorFor(_EUTaskApiFuncTag tag_, std::shared_ptr<_XTaskApiExecutor>& held_) {
  held_.reset();
  std::shared_ptr<_XTaskExecutorTable> t = xtorTable_;
  if (!t) return py::none();
  // The table's instances hold no members of their own: its class decides.
  static hopkit::ClassKeeps<_XTaskExecutorTable> keeps("_GetApiExecutor");
  if (keeps()) {
    if (t->HeldFor(tag_, held_)) return held_ ? py::object() : py::object(py::none());
    return t->_GetApiExecutor(Tag(tag_));
  }
  return pyx::CastNew(t).attr("_GetApiExecutor"_n)(Tag(tag_));
}

void _CoreWorker::SetUpPhase() {
  if (!HeldGuideProvides(guide_, true)) return;
  std::shared_ptr<_XTaskApiExecutor> held;
  py::object x = ExecutorFor(_EUTaskApiFuncTag::eXFTSetUpXTask, held);
  EvalXRWith_(held.get(), x, py::handle(), py::bool_(false), StateObj(S::eSetupAborted), false);
}

_EExecutionCmdID _CoreWorker::ExecuteTeardownXTask_() {
  if (!HeldGuideProvides(guide_, false)) return xcmd::Continue();
  ClearCurUserError_();
  std::shared_ptr<_XTaskApiExecutor> held;
  py::object x = ExecutorFor(_EUTaskApiFuncTag::eXFTTearDownXTask, held);
  return EvalXRWith_(held.get(), x, py::handle(), py::bool_(false), StateObj(S::eTeardownAborted), false);
}

// ---- cyclic run -------------------------------------------------------------------------

// The cycle's steps before and after the callback, the period and the error paths are in
// frames of their own: only the loop and the call stay below the application's callback.
void _CoreWorker::RunPhase() {
  py::object conn = _utConn();
  _EExecutionCmdID result = xcmd::Continue();
  int single = 0;
  const py::object period = [this, &single]() __attribute__((noinline)) {
    static const pyx::Hop<_JobTimeSheet> freq("runPhaseFreqMS");
    static hopkit::ClassKeeps<_JobTimeSheet> keepsFreq("runPhaseFreqMS");
    auto freqOf = [](_JobTimeSheet& c) -> py::object {
      std::optional<int64_t> v = c.runPhaseFreqMS();
      return v ? py::object(py::int_(*v)) : py::object(py::none());
    };
    // The card held in C++ is asked in C++ while its class keeps the member.
    std::shared_ptr<_JobTimeSheet> held = HeldCard();
    py::object p;
    if (held && keepsFreq()) {
      p = freqOf(*held);
    } else {
      py::object card = xCard();
      p = card.is_none() ? py::object(py::int_(0)) : hopkit::Value(freq, card, freqOf);
    }
    if (p.is_none()) p = py::int_(0);
    single = PyObject_RichCompareBool(p.ptr(), py::int_(0).ptr(), Py_EQ);
    if (single < 0) throw py::error_already_set();
    return p;
  }();

  // Up to the callback: the run number counted, the user error cleared, the check before.
  auto before = [this, &conn]() __attribute__((noinline)) -> _EExecutionCmdID {
    _IncEuRNumber();
    static const pyx::Hop<_IUTaskConn> incRun("_IncEuRNumber", pyx::HopKind::kVirtual);
    if (_IUTaskConn* c = incRun.Native(conn); c && !pyx::OnInstance(conn, incRun.name().get())) {
      c->_IncEuRNumber();
    } else if (!conn.is_none()) {
      pyx::ExitSafeCall(conn.attr("_IncEuRNumber"_n));
    }
    // The error stays and would skip every later cycle: the loop ends with abort.
    if (!ClearCurUserError_()) return xcmd::Abort();
    py::object pre;
    if (std::optional<S> now = OneReadOfOwn(*this)) {
      pre = taskstate::IsAborting(*now) ? py::object(py::none()) : py::object(py::bool_(taskstate::IsRunning(*now)));
    } else {
      pre = isAborting() ? py::object(py::none()) : py::object(py::bool_(StateInAny({PredicateAt("isRunning")})));
    }
    return EvalXR_(py::handle(), pre, py::none(), py::handle(), true);
  };
  auto after = [this]() __attribute__((noinline)) -> _EExecutionCmdID {
    if (StateInAny({PredicateAt("isRunning")})) return xcmd::Continue();
    py::object post = isAborting() ? py::object(py::none()) : py::object(py::bool_(false));
    return EvalXR_(py::handle(), post, py::none(), py::handle(), false);
  };
  auto failed = [this](py::error_already_set& e_) __attribute__((noinline, cold)) -> _EExecutionCmdID {
    return TakeMainThreadBreak_(e_, CurrentWork()) ? xcmd::Stop() : xcmd::ConvertFrom(_HandleXcp(RouteXcp(e_), false));
  };

  while (xcmd::IsContinue(result)) {
    try {
      if (_isInvalid()) {
        result = xcmd::Abort();
      } else {
        // The runtime's own thread hands the cycle's run number to its record with the run's
        // phase set, in one update of the record; a subclass's count (which may read the
        // record) updates it at once.
        RunRecordDeferral defer(typeid(*this) == typeid(_CoreWorker) ? this : nullptr);
        result = before();
        if (xcmd::IsContinue(result)) {
          std::shared_ptr<_XTaskApiExecutor> held;
          py::object x = ExecutorFor(_EUTaskApiFuncTag::eXFTRunXTask, held);
          result = EvalXRWith_(held.get(), x, py::handle(), py::bool_(true), StateObj(S::eProcessingAborted), false);
          if (xcmd::IsContinue(result)) result = after();
        }
        defer.End();
      }
    } catch (py::error_already_set& e) {
      result = failed(e);
    }
    if (!xcmd::IsContinue(result)) break;
    if (single == 1) {
      result = xcmd::Stop();
      if (StateInAny({PredicateAt("isRunning")})) _CheckSetJobCondition(StateObj(S::eProcessingStopped), false);
      break;
    }
    const bool broke = [this, &period]() __attribute__((noinline)) {
      try {
        // A stop request ends the pause at once: the next cycle's test ends the run.
        py::object self = Self();
        _JobKit::PauseMS(period, self.ptr(), [this] {
          std::optional<S> now = OneReadOfOwn(*this);
          return !(now ? taskstate::IsRunning(*now) : StateInAny({PredicateAt("isRunning")}));
        });
      } catch (py::error_already_set& e) {
        if (!TakeMainThreadBreak_(e, CurrentWork())) throw;
        return true;
      }
      return false;
    }();
    if (broke) break;
  }
}

// ---- result evaluation and feasibility --------------------------------------------------

_EExecutionCmdID _CoreWorker::EvalXR_(py::handle executor_, py::handle xres_, py::handle bCheckBefore_,
                                      py::handle abortState_, bool bSkipErrProc_) {
  return EvalXRWith_(nullptr, executor_, xres_, bCheckBefore_, abortState_, bSkipErrProc_);
}

// `held_`, where given, is the executor (its Python object not made). The checks before the
// call and the evaluation after it run in frames of their own: only the call stays below the
// application's callback.
_EExecutionCmdID _CoreWorker::EvalXRWith_(_XTaskApiExecutor* held_, py::handle executor_, py::handle xres_,
                                          py::handle bCheckBefore_, py::handle abortState_, bool bSkipErrProc_) {
  bool before = false, after = false;
  const bool refused = [&]() __attribute__((noinline)) {
    const std::shared_ptr<_RUzarApiGuide> guide = guide_;
    auto record = [&guide](py::handle v_) { HeldGuideRecord(guide, v_, true); };
    if (!held_ && Given(executor_) && !pyx::IsInstance<_XTaskApiExecutor>(executor_, pyx::raising)) {
      record(py::none());
      report::Fatal(EC::VFE_00227);
      return true;
    }
    if (Given(xres_) && !CommandOf(xres_) && !PyBool_Check(xres_.ptr())) {
      record(py::none());
      report::Fatal(EC::VFE_00228);
      return true;
    }
    if (Given(bCheckBefore_)) {
      before = pyx::Truth(bCheckBefore_);
      after = !before;
    }
    record(Given(xres_) ? xres_ : py::handle(py::none()));
    return false;
  }();
  if (refused) return xcmd::Abort();

  _EExecutionCmdID result = xcmd::Continue();
  if (before) result = _HMPKMU();
  if (xcmd::IsContinue(result)) {
    if (held_) {
      result = held_->_Execute(abortState_);
    } else if (!Given(executor_)) {
      result = [this, xres_]() __attribute__((noinline)) {
        _EExecutionCmdID r = xcmd::ConvertFrom(Given(xres_) ? xres_ : py::handle(py::none()));
        return xcmd::IsStop(r) && StateInAny({PredicateAt("isCanceling")}) ? xcmd::Cancel() : r;
      }();
    } else {
      _XTaskApiExecutor* own = pyx::As<_XTaskApiExecutor>(executor_);
      result = (own ? *own : executor_.cast<_XTaskApiExecutor&>())._Execute(abortState_);
    }
    if (after && xcmd::IsContinue(result)) result = _HMPKMU();
  }
  return [this, result, abortState_, bSkipErrProc_]() __attribute__((noinline)) {
    _EExecutionCmdID r = result;
    bool scrNOK = coreworker_detail::ScrNOK(_selfCheckResult());
    if (xcmd::IsContinue(r) && !isAborting() && !isInLcCeaseMode_() && !bSkipErrProc_) {
      r = xcmd::ConvertFrom(_ProcErrors());
      scrNOK = scrNOK && xcmd::IsContinue(r);
    }
    if (scrNOK || xcmd::IsContinue(r)) return r;
    if (xcmd::IsAbort(r)) {
      // The state of an abort, made only for one.
      if (!isAborting())
        _CheckSetJobCondition(Given(abortState_) ? py::reinterpret_borrow<py::object>(abortState_)
                                                 : StateObj(S::eProcessingAborted),
                              false);
    } else if (StateInAny({PredicateAt("isRunning"), PredicateAt("isPendingStopRequest"),
                            PredicateAt("isPendingCancelRequest")})) {
      _CheckSetJobCondition(StateObj(xcmd::IsCancel(r) ? S::eProcessingCanceled : S::eProcessingStopped), false);
    }
    return r;
  }();
}

_EProcessingFeasibilityID _CoreWorker::GetProcessingFeasibility_(py::handle errLog_) {
  Feas v = Feas::eFeasible;
  if (_isInvalid()) {
    v = Feas::eUnfeasible;
  } else if (_PcIsVitalBrokerModeShutdown()) {
    v = Feas::eVitalBrokerUnavailable;
  } else if (!_PcIsLcCoreOperable()) {
    v = Feas::eLcCoreInoperable;
  } else if (isAborting()) {
    v = Feas::eAborting;
  } else if (isInLcCeaseMode_()) {
    v = Feas::eInCeaseMode;
  }
  py::object view = py::none();
  if (v == Feas::eFeasible && _PcHasLcAnyFailureState()) {
    view = _PcGetLcCompFrcView(_GetLcCompID(), Self());
    if (!view.is_none()) v = Feas::eOwnLcCompFailureSet;
  }
  const bool hasLog = Given(errLog_);
  if (v == Feas::eFeasible && hasLog && pyx::Attr(errLog_, "hasNoErrorImpact", pyx::truthIfGiven)) v = Feas::eUnfeasible;
  if (v != Feas::eFeasible && hasLog && pyx::Truth(errLog_.attr("IsMyTaskError"_n)(BadgeValue("dtaskUID"))))
    errLog_.attr("_UpdateErrorImpact"_n)(pyx::EnumObject(_EErrorImpact::eNIByOwnerCondition));
  if (!view.is_none()) hopkit::CleanUp(view);
  return v;
}

bool _CoreWorker::ClearCurUserError_() {
  py::object te = taskError();
  // The runtime's own error record in C++ while its class keeps the members.
  static const pyx::Hop<_CoreJobFault> errorFree("isErrorFree"), userError("isUserError");
  if (te.is_none() || hopkit::Truth(errorFree, te, [](_CoreJobFault& r_) { return r_.isErrorFree(); })) return true;
  if (hopkit::Truth(userError, te, [](_CoreJobFault& r_) { return r_.isUserError(); })) {
    te.attr("ClearError"_n)();
    return true;
  }
  if (!isAborting() && !StateInAny({PredicateAt("isFailed")})) {
    report::Fatal(EC::VFE_00988);
    _CheckSetJobCondition(StateObj(S::eProcessingAborted), false);
    _CheckNotifyLcFailure();
  }
  return false;
}

// ---- end of execution -------------------------------------------------------------------

void _CoreWorker::EndOfExecution() {
  if (_isInvalid()) {
    report::Fatal(EC::VFE_00225);
    return;
  }
  // The predicates by their positions, fixed when compiled: no look-up of their names. One
  // read answers both where nothing runs between them.
  const std::optional<S> first = OwnStateRead(*this);
  bool known = first.has_value();
  const S seen = first.value_or(S::eInitialized);
  const auto holds = [this, &known, seen](std::size_t at_) {
    return known ? taskstate::kPredicates[at_].second(seen) : StateInAny({at_});
  };
  if (!holds(PredicateAt("isTerminating"))) {
    _CheckSetJobCondition(StateObj(S::eProcessingAborted), false);
    known = false;
  }
  if (!f_.IsNone(kS)) {
    GiveSem(TakeStartSem());  // as in the clean-up
    known = false;
  }
  if (holds(PredicateAt("isTerminated")) && EmblemTruth(jobEmblem(), "isDrivingXTask") &&
      HeldGuideProvides(guide_, false)) {
    py::object tmgr = _PcGetTJobRoster();
    if (!tmgr.is_none()) tmgr.attr("_DetachTask"_n)(Self());
  }
  CeasePreparation();
  try {
    CeaseWalk();
  } catch (py::error_already_set& e) {
    if (!TakeMainThreadBreak_(e, CurrentWork())) throw;
  }
  if (_isInvalid()) {
    report::Fatal(EC::VFE_00226);
    return;
  }
  _CheckSetJobCondition(StateObj(FinalState(*this)), false);
}

// ---- cease phases -----------------------------------------------------------------------

void _CoreWorker::CeasePreparation() {
  if (_isInvalid()) return;
  bool csds = CsdsEnabled(*this);
  // A failure notified now leads to a coordinated shutdown.
  if (pyx::Truth(_CheckNotifyLcFailure())) csds = true;
  if (isInLcCeaseMode_() || !isCeaseCapable_() || !csds) return;
  _CreateCeaseTLB(isAborting());
}

// The framework thread's side of the cease phases: it waits for the ceasing gate only in a
// coordinated shutdown, tears its application task down at the pre-shutdown gate (unless
// it aborts) and steps by the card's cease cycle.
class _CoreWorker::CeaseWalker : public _LcCeaseWalk {
 public:
  explicit CeaseWalker(_CoreWorker& t_) : _LcCeaseWalk({EC::VFE_00233, EC::VFE_00234, EC::VFE_00235, EC::VFE_00232}), t_(t_) {}

 protected:
  bool Invalid() override { return t_._isInvalid(); }
  bool Aborting() override { return t_.isAborting(); }
  bool InCeaseMode() override { return t_.isInLcCeaseMode_(); }
  _ELcCeaseTLBState State() override { return t_.lcCeaseState_(); }
  py::object Record() override { return t_._lcCeaseTLB(); }
  py::object CeaseCycleMS() override {
    py::object card = t_.xCard();
    py::object ms = card.is_none() ? py::object(py::none()) : card.attr("cyclicCeaseTimespanMS"_n);
    return ms.is_none() ? py::object(py::int_(kPrepareCeasingPollMS)) : ms;
  }
  bool WaitsForCeasingGate(py::handle rec_) override { return pyx::Attr(rec_, "_isCsdsEnabled", pyx::truthIfGiven); }
  void PreShutdownTeardown() override {
    if (!t_._PcHasLcAnyFailureState() && !t_.isAborting()) t_.ExecuteTeardownXTask_();
  }

 private:
  _CoreWorker& t_;
};

void _CoreWorker::CeaseWalk() {
  if (_isInvalid() || !isInLcCeaseMode_()) return;
  CeaseWalker(*this).Walk();
}

}  // namespace qyr
