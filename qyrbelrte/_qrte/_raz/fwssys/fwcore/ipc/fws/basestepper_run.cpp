// The run of a runnable: the run driver and its steps (pre-run with the start hand-off,
// set-up, run loop with pacing, tear-down, run progress), the evaluation of every callback
// answer, the clearing of user errors, and the lifecycle cease phases.
#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

namespace qyr {

using namespace basestepper;

namespace {

using S = _JobCondition::_EState;
using Step = _ERblExecStepID;
using T = _ERblApiFuncTag;
using C = _ELcCeaseTLBState;

// A C++ failure inside a guarded section is handled as its Python exception.
py::error_already_set AsPythonError() {
  // Works only while an exception is being handled, since it reads the current one. The
  // translation leaves a pending Python error, which the returned object then takes over, so
  // callers can treat it like an error raised by Python code.
  py::detail::translate_exception(std::current_exception());
  return py::error_already_set();
}

}  // namespace

// ---- start hand-off ---------------------------------------------------------------------

class _AbsRunnable::StartHandOff {
 public:
  // Takes a reference of its own. A null handle or None is accepted and turns Give into a no-op.
  explicit StartHandOff(py::handle sem_) : sem_(py::reinterpret_borrow<py::object>(sem_)) {}
  // Gives the semaphore once; later calls do nothing.
  void Give() {
    if (given_ || !sem_ || sem_.is_none()) return;
    // Set before the call, so a Give that raises is not tried again by the later calls in HelperL
    // and _Run.
    given_ = true;
    sem_.attr("Give"_n)();
  }
  // A semaphore that has not been given yet.
  bool IsPending() const { return !given_ && sem_ && !sem_.is_none(); }

 private:
  py::object sem_;
  bool given_ = false;
};

// ---- small helpers ----------------------------------------------------------------------

bool _AbsRunnable::Plans(Step step_) const {
  // The local copy keeps the plan alive during the query even if the member is replaced. Without a
  // plan no step counts as planned.
  std::shared_ptr<_RunnableExecutionPlan> xp = xp_;
  return xp && xp->IsIncluding(step_);
}

py::object _AbsRunnable::Executor(T tag_) const {
  std::shared_ptr<_RunnableExecutorTable> x = xtors_;
  // None stands for "no executor"; EvalXR then evaluates the value it was given instead.
  return x ? x->ApiExecutor(tag_) : py::object(py::none());
}

void _AbsRunnable::SetApiContext(_ETaskApiContextID ctx_) { _RblSetTaskAContext(pyx::EnumObject(ctx_)); }

void _AbsRunnable::SetXPhase(_ETaskXPhaseID ph_) { _RblSetTaskXPhase(pyx::EnumObject(ph_)); }

_ELcCeaseTLBState _AbsRunnable::CeaseState() const {
  std::optional<C> c = pyx::EnumMemberOf<C>(LcCeaseState());
  // A state that is no member of the enum reads as eNone.
  return c.value_or(C::eNone);
}

std::string _AbsRunnable::LogPrefix() {
  return basestepper::Text(_ECoreWordingKey::eMisc_LogPrefix_Runnable) +
         FormatPy(_ECoreWordingKey::eMisc_Shared_FmtStr_010, {_runnableName()});
}

// ---- evaluation -------------------------------------------------------------------------

namespace {
// An evaluation refused for its arguments: out of every callback's line.
[[gnu::noinline, gnu::cold]] _EExecutionCmdID RefusedEval(const std::shared_ptr<_ARblApiGuide>& guide_, _EFwErrorCode c_) {
  // The guide, if there is one, is told that no command came back. The abort is returned directly,
  // without the condition change that EvalAnswer would make.
  if (std::shared_ptr<_ARblApiGuide> g = guide_) g->_SetGetReturnedExecCmd(py::none(), false);
  report::Fatal(c_);
  return xcmd::Abort();
}
}  // namespace

// Evaluates either an executor or a ready value; with both, the executor wins and the value is
// merely type-checked. bCheckBefore_ places the _HMPKMU check: true runs it before the callback,
// false after it, empty leaves it out. ExecuteTeardown passes false, so its callback runs first
// and the check follows if the answer is Continue.
_EExecutionCmdID _AbsRunnable::EvalXR(py::handle executor_, py::handle xres_, std::optional<bool> bCheckBefore_,
                                      std::optional<S> abortState_, bool bSkipErrProc_) {
  const bool hasExecutor = executor_ && !executor_.is_none();
  const bool hasValue = xres_ && !xres_.is_none();
  // An executor of exactly this type is called directly in C++. An instance of a derived class
  // goes through its _Execute attribute, so an override there still takes effect.
  _RunnableApiExecutor* ownExecutor = hasExecutor ? pyx::As<_RunnableApiExecutor>(executor_, pyx::exactly) : nullptr;
  if (hasExecutor && !ownExecutor && !py::isinstance<_RunnableApiExecutor>(executor_))
    return RefusedEval(ag_, _EFwErrorCode::VFE_00972);
  // A value must be a bool or a member of the command enum; None and a null handle count as no
  // value and pass.
  if (hasValue && !PyBool_Check(xres_.ptr()) && !pyx::EnumMemberOf<_EExecutionCmdID>(xres_))
    return RefusedEval(ag_, _EFwErrorCode::VFE_00973);
  const bool before = bCheckBefore_ && *bCheckBefore_;
  const bool after = bCheckBefore_ && !*bCheckBefore_;

  _EExecutionCmdID r = xcmd::Continue();
  if (before) r = _HMPKMU();
  if (xcmd::IsContinue(r)) {
    if (!hasExecutor) {
      r = xcmd::ConvertFrom(hasValue ? xres_ : py::handle(py::none()));
      // A stop answered during a cancel is turned into Cancel, so that EvalAnswer ends the job as
      // canceled and not as stopped.
      if (xcmd::IsStop(r) && _isCanceling()) r = xcmd::Cancel();
    } else {
      static const pyx::Name kExecute{"_Execute"};
      r = ownExecutor ? ownExecutor->ExecuteCmd() : xcmd::ConvertFrom(pyx::Attr(executor_, kExecute)());
    }
    return EvalAnswer(r, after, abortState_, bSkipErrProc_);
  }
  // The check before the callback has already refused: the executor is not run, and its answer
  // goes straight on to the state change.
  return EvalAnswer(r, false, abortState_, bSkipErrProc_);
}

// Turns an answer into a job condition. The later check and the error processing may each replace
// a Continue, and a Continue that survives both changes nothing. An abort without a state of its
// own ends as eProcessingAborted.
_EExecutionCmdID _AbsRunnable::EvalAnswer(_EExecutionCmdID r, bool after_, std::optional<S> abortState_,
                                          bool bSkipErrProc_) {
  const S abortState = abortState_.value_or(S::eProcessingAborted);
  if (xcmd::IsContinue(r) && after_) r = _HMPKMU();
  // Pending errors are processed just for an answer that would continue, and not during an abort
  // or in cease mode, where the end is already under way.
  if (xcmd::IsContinue(r) && !_isAborting() && !_isInLcCeaseMode() && !bSkipErrProc_)
    r = _FaultCatcher::ProcErrorsCmd(false);
  if (xcmd::IsContinue(r)) return r;

  // Stays empty when the current condition must be kept: an abort while already aborting, or a
  // stop or cancel that arrives when the job neither runs nor has such a request pending.
  std::optional<S> next;
  if (xcmd::IsAbort(r)) {
    if (!_isAborting()) next = abortState;
  } else if (_isRunning() || _isPendingStopRequest() || _isPendingCancelRequest()) {
    next = xcmd::IsCancel(r) ? S::eProcessingCanceled : S::eProcessingStopped;
  }
  if (next) _SetJobCondition(pyx::EnumObject(*next));
  return r;
}

// Returns true when the run may go on: no error object, an error-free one, or a user error that
// was cleared here. Any other error gives false, and HelperF then leaves its loop.
bool _AbsRunnable::ClearCurUserError() {
  py::object te = taskError();
  if (te.is_none()) return true;
  // At every cycle: the runtime's own error record in C++, anything else by name.
  static const pyx::Hop<_CoreJobFault> errorFree("isErrorFree");
  if (_CoreJobFault* f = errorFree.Native(te)) {
    if (f->isErrorFree()) return true;
  } else if (pyx::Attr(te, errorFree.name(), pyx::truth)) {
    return true;
  }
  if (pyx::Attr(te, "isUserError", pyx::truth)) {
    te.attr("ClearError"_n)();
    return true;
  }
  // An error that cannot be cleared aborts the job, unless it is aborting or failed already; then
  // the existing condition and report stand.
  if (!_isAborting() && !_isFailed()) {
    report::Fatal(_EFwErrorCode::VFE_00987);
    _SetJobCondition(pyx::EnumObject(S::eProcessingAborted));
  }
  return false;
}

// ---- tear-down and run progress ---------------------------------------------------------

_EExecutionCmdID _AbsRunnable::ExecuteTeardown() {
  if (!Plans(Step::eTeardownExecutable)) return xcmd::Continue();
  // The result is ignored on purpose of the sequence: the tear-down callback runs even if an error
  // remains that could not be cleared.
  ClearCurUserError();
  return EvalXR(Executor(T::eRFTTearDownExecutable), py::handle(), false, S::eTeardownAborted, false);
}

_EExecutionCmdID _AbsRunnable::_ExecuteTeardown() {
  if (_isInvalid()) return xcmd::Stop();
  return ExecuteTeardown();
}

_EExecutionCmdID _AbsRunnable::NotifyRunProgress(_ERunProgressID eRunProgressID_) {
  // In cease mode the progress callback is not called; the answer merely reflects whether the job
  // is aborting.
  if (_isInLcCeaseMode()) return _isAborting() ? xcmd::Abort() : xcmd::Stop();
  if (!IsProviding(T::eRFTOnRunProgressNotification)) return xcmd::OK();
  py::object x = Executor(T::eRFTOnRunProgressNotification);
  // The executor must carry the progress ID before EvalXR runs it, as the evaluation passes no
  // arguments.
  if (!x.is_none()) x.attr("_SetExecutorParams"_n)(py::arg("param1_") = pyx::EnumObject(eRunProgressID_));
  // No _HMPKMU check surrounds this callback, and for post-run phases the error processing is
  // skipped as well.
  return EvalXR(x, py::handle(), std::nullopt, S::eRunProgressAborted, runprogress::IsPostRunPhase(eRunProgressID_));
}

// ---- pre-run, set-up, custom external queue ---------------------------------------------

bool _AbsRunnable::HelperA() {
  py::object te = taskError();
  return te.is_none() || pyx::Attr(te, "isErrorFree", pyx::truth);
}

// Registers a default dispatch filter for this task with the dispatcher. False means either that a
// precondition is missing, such as a dispatcher that is not running, or that the registration
// failed; the latter alone is logged here.
bool _AbsRunnable::HelperB() {
  std::optional<_ERblType> t = t_;
  if (corecommons::_IsSubsysMsgDisabled()) return false;
  if (!t || rbltype::IsFwDispatcherRunnable(*t)) return false;
  if (!SelfQuery("_isProvidingExternalQueue")) return false;
  py::object disp = FwDispRbl();
  if (disp.is_none() || !pyx::Attr(disp, "isRunning", pyx::truth)) return false;
  py::object filter = DispatchFilterClass().attr("_CreateDefaultDispatchFilter"_n)(py::arg("receiverID_") = TaskID());
  if (filter.is_none()) return false;
  const bool done = pyx::Truth(ForwardDispatchFilterRequest(filter, py::none(), true));
  if (!done) {
    journalface::_LogFatalEC(_EFwErrorCode::FE_00037,
                             pyx::FormatPos("{} Failed to register default dispatch filter.", {LogPrefix()}));
  }
  return done;
}

// Decides whether the run may begin, evaluates that decision as if it were a callback's answer,
// and then releases the starter. The caller reads the outcome from the job condition and not from
// the returned command.
_EExecutionCmdID _AbsRunnable::HelperC(StartHandOff& sem_) {
  bool check = true;
  py::object te = taskError();
  // A missing task reference or error object, or an error that is already fatal, makes the pre-run
  // fail before any filter is registered.
  if (ft_.empty()) {
    check = false;
    report::Fatal(_EFwErrorCode::VFE_00122);
  } else if (te.is_none() || pyx::Attr(te, "isFatalError", pyx::truth) || pyx::Attr(te, "isNoImpactFatalErrorByFrcLinkage", pyx::truth)) {
    check = false;
    report::Fatal(_EFwErrorCode::VFE_00124);
  }
  if (check) {
    std::optional<_ERblType> t = t_;
    // Cases that need no filter are sorted out here and leave the check true, because HelperB
    // would answer false for several of them. A dispatcher that exists but is not running is not
    // skipped, so it fails the pre-run.
    const bool skip = corecommons::_IsSubsysMsgDisabled() || FwDispRbl().is_none() || !t || rbltype::IsFwRunnable(*t) ||
                      !SelfQuery("_isProvidingExternalQueue") || rbltype::IsFwDispatcherRunnable(*t);
    if (!skip) check = HelperB();
    // te cannot be None here, as that case has already set check to false.
    if (check && !HelperA()) te.attr("ClearError"_n)();
  }
  const _EExecutionCmdID r = EvalXR(py::handle(), py::bool_(check), true, S::ePreRunAborted, false);
  // The starter is released after the answer has been evaluated, so it finds the condition that
  // the pre-run led to. Without a pending semaphore _HMVPR is not called either.
  if (sem_.IsPending()) {
    sem_.Give();
    _JobKit::_HMVPR();
  }
  return r;
}

_EExecutionCmdID _AbsRunnable::HelperD() {
  if (!Plans(Step::eSetUpExecutable)) return xcmd::Continue();
  return EvalXR(Executor(T::eRFTSetUpExecutable), py::handle(), false, S::eSetupAborted, false);
}

_EExecutionCmdID _AbsRunnable::HelperE() {
  // The caller's API context is kept and put back after the callback, since this step runs inside
  // the run context set by HelperL.
  py::object ctx = _GetTaskApiContext();
  SetApiContext(_ETaskApiContextID::eProcExtQueue);
  py::object x = Executor(T::eRFTProcessExternalQueue);
  SetXPhase(_ETaskXPhaseID::eRblProcExtQueue);
  const _EExecutionCmdID r = EvalXR(x, py::handle(), false, std::nullopt, false);
  SetXPhase(_ETaskXPhaseID::eFwHandling);
  _RblSetTaskAContext(ctx);
  return r;
}

// ---- run loop ---------------------------------------------------------------------------

namespace {
// A period in milliseconds, empty for what is no integer.
std::optional<int64_t> PeriodMS(py::handle period_) {
  if (!period_ || !PyLong_Check(period_.ptr())) return std::nullopt;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(period_.ptr(), &overflow);
  // -1 is both a valid value and the error mark, so it counts as a failure just when a Python
  // error is pending. An overflow also gives an empty result.
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}
}  // namespace

// A planned external queue step of its own replaces the loop: it is called once and its answer
// returned. Otherwise each cycle runs the planned internal queue, external queue and run steps in
// that order until an answer other than Continue ends the loop.
_EExecutionCmdID _AbsRunnable::HelperF() {
  if (Plans(Step::eCustomManagedExternalQueue)) return HelperE();
  if (Plans(Step::eAutoManagedExternalQueue)) return ExecuteAutoManagedExtQueue(false);
  const bool extByRun = Plans(Step::eAutoManagedExternalQueue_By_RunExecutable);
  const bool autoInt = Plans(Step::eAutoManagedInternalQueue_By_RunExecutable);
  const bool customInt = Plans(Step::eCustomManagedInternalQueue_By_RunExecutable);
  const bool run = Plans(Step::eRunExecutable);
  _EExecutionCmdID cmd = xcmd::Continue();
  py::object card = xc_.get();
  // Without a card the period is 0, which means a single cycle.
  const py::object period = card.is_none() ? py::object(py::int_(0)) : card.attr("runPhaseFreqMS"_n);
  // A period whose comparison raises is not taken as 0; the loop then repeats and the pacing below
  // deals with the value.
  const bool singleCycle = pyx::FalseOnPyError([&] { return period.equal(py::int_(0)); });
  // The external queue a cyclic task takes its messages from in its cycles: its pause
  // ends early when one arrives.
  py::object xq = extByRun ? xq_.get() : py::object();
  // Null for any other queue type, including derived ones; such a task gets the plain pause
  // without early wake-up.
  _CoreFifo* xqFifo = xq ? _CoreFifo::Exactly(xq) : nullptr;

  while (xcmd::IsContinue(cmd)) {
    // Both flags are acted on after the pacing, so even a cycle that found the runnable invalid or
    // left early passes through it first.
    bool invalid = false, leave = false;
    try {
      if (_isInvalid()) {
        invalid = true;
      } else {
        _IncEuRNumber();
        if (!ClearCurUserError()) {
          leave = true;
        } else {
          // The run state itself is evaluated as an answer: None while aborting, otherwise whether
          // the job is running. Checks and error processing are left out, as this is a state test
          // and not a callback.
          py::object v = _isAborting() ? py::object(py::none()) : py::object(py::bool_(_isRunning()));
          cmd = EvalXR(py::handle(), v, std::nullopt, std::nullopt, true);
          // Once a step has answered something other than Continue, the remaining steps of the
          // cycle are skipped and that answer stands.
          auto step = [&](bool on_, auto&& f_) {
            if (on_ && xcmd::IsContinue(cmd)) cmd = f_();
          };
          if (xcmd::IsContinue(cmd)) {
            // Every cycle: the runtime's own registry in C++, another by name.
            static const pyx::Hop<_DispatchRegistry> drop("_DropInvalidTargets");
            if (py::object cbr = cbr_.get(); !cbr.is_none()) {
              // A function of this name set on the instance itself has precedence over the native
              // method, so it is looked up first and then called by name.
              _DispatchRegistry* reg = pyx::OnInstance(cbr, drop.name().get()) ? nullptr : drop.Native(cbr);
              if (reg) reg->_DropInvalidTargets();
              else pyx::Attr(cbr, drop.name())();
            }
          }
          step(customInt, [&] { return ExecuteCustomManagedIntQueue(); });
          step(autoInt, [&] { return ExecuteAutoManagedIntQueue(); });
          step(extByRun, [&] { return ExecuteAutoManagedExtQueue(true); });
          step(run, [&] {
            _EExecutionCmdID r = EvalXR(Executor(T::eRFTRunExecutable), py::handle(), true, S::eProcessingAborted, false);
            // The callback may answer Continue although the job left the running state meanwhile.
            // Evaluating the state here lets this cycle notice it, before the pause instead of
            // after it.
            if (xcmd::IsContinue(r) && !_isRunning()) {
              py::object w = _isAborting() ? py::object(py::none()) : py::object(py::bool_(false));
              r = EvalXR(py::handle(), w, std::nullopt, std::nullopt, false);
            }
            return r;
          });
        }
      }
    } catch (py::error_already_set& e) {
      // The handler's answer replaces the cycle's command, so a Continue from it keeps the loop
      // going after an exception.
      cmd = xcmd::ConvertFrom(Self().attr("_HandleXcp"_n)(ExceptionToHandle(e), py::arg("bCaughtByApiXtor_") = false));
    } catch (const std::exception&) {
      py::error_already_set e = AsPythonError();
      cmd = xcmd::ConvertFrom(Self().attr("_HandleXcp"_n)(ExceptionToHandle(e), py::arg("bCaughtByApiXtor_") = false));
    }
    // Pacing: the period is the gap between two cycles, 0 a single cycle.
    if (xcmd::IsContinue(cmd)) {
      if (singleCycle) {
        cmd = xcmd::Stop();
        // A job that has already left the running state keeps its condition; otherwise the
        // completed single cycle ends it as stopped.
        if (_isRunning()) _SetJobCondition(pyx::EnumObject(S::eProcessingStopped));
      } else if (!invalid && !leave && extByRun && xqFifo) {
        cmd = PauseTakingMessages(*xqFifo, period);
      } else if (std::optional<int64_t> ms = invalid || leave ? std::nullopt : PeriodMS(period); !ms || !QuietPause(*ms)) {
        // Reached for a period that is no plain integer, for a pause that QuietPause declined, and
        // for invalid or leaving cycles. The period is passed on as the original object.
        _JobKit::SleepMS(period);
      }
    }
    if (invalid) return xcmd::Abort();
    // The command is returned as it stands; the abort condition was already dealt with in
    // ClearCurUserError.
    if (leave) return cmd;
  }
  return cmd;
}

// Returns Continue when the pause is over or was cut short, so the next cycle starts. Any other
// command comes from handling a message and ends the run loop.
_EExecutionCmdID _AbsRunnable::PauseTakingMessages(_CoreFifo& xq_, py::handle period_) {
  std::optional<int64_t> ms;
  pyx::FalseOnPyError([&] {
    ms = pyx::IndexAsInt64(period_);
    return true;
  });
  // An unreadable, zero or negative period has no deadline to wait for and is left to SleepMS.
  if (!ms || *ms <= 0) {
    _JobKit::SleepMS(period_);
    return xcmd::Continue();
  }
  // The cycle's rhythm stays the period: messages that arrive meanwhile are handled at
  // once (as the cycle handles them, without a run of its own), then the pause goes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
  const bool wakeOnStep = PauseEndsAtShutdownStep();
  // Read before the first wait, so a shutdown step that falls between this line and the wait still
  // shows as a difference.
  const uint64_t stepSeen = jobstate::ShutdownEpoch();
  // Of a task's own: its stop request ends the pause at once too (the next cycle's test
  // ends the run).
  const py::object own = wakeOnStep ? py::object() : _dTask();
  const void* task = own && !own.is_none() ? own.ptr() : nullptr;
  _EExecutionCmdID cmd = xcmd::Continue();
  while (xcmd::IsContinue(cmd)) {
    // The epoch must be read before the running test. A state change right after the test then no
    // longer matches the seen value, and the wait can notice it instead of sleeping through it.
    const uint64_t seen = jobstate::Epoch();
    if (task && !_isRunning()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Waits for the remaining time, not the full period: with 500 ms, a message arriving at 200 ms
    // and handled in 50 ms leaves a wait of 250 ms.
    const bool woken = wakeOnStep ? xq_.WaitForArrivalOrShutdownStep(deadline - now, stepSeen)
                       : task     ? xq_.WaitForArrivalOrOwnChange(deadline - now, seen, task)
                                  : xq_.WaitForArrival(deadline - now);
    if (!woken) break;
    // A step of the stop or shutdown: the next cycle comes now (messages that came with it
    // are taken by that cycle).
    if (wakeOnStep && jobstate::ShutdownEpoch() != stepSeen) break;
    // The state may have changed during the wait, so it is tested again before the queue is
    // touched.
    if (_isInvalid() || !xq_.isLive()) break;
    if (task && !_isRunning()) break;
    try {
      cmd = ExecuteAutoManagedExtQueue(true);
    } catch (py::error_already_set& e) {
      cmd = xcmd::ConvertFrom(Self().attr("_HandleXcp"_n)(ExceptionToHandle(e), py::arg("bCaughtByApiXtor_") = false));
    } catch (const std::exception&) {
      py::error_already_set e = AsPythonError();
      cmd = xcmd::ConvertFrom(Self().attr("_HandleXcp"_n)(ExceptionToHandle(e), py::arg("bCaughtByApiXtor_") = false));
    }
  }
  return cmd;
}

// ---- run driver -------------------------------------------------------------------------

void _AbsRunnable::HelperL(StartHandOff& sem_) {
  using R = _ERunProgressID;
  // Drives the whole run. The stages ignore the commands they get back and test the job condition
  // instead, which EvalAnswer and the callbacks have updated. Exceptions are handled before the
  // closing steps, so those still run after a failed stage unless the runnable has become invalid.
  const bool setup = Plans(Step::eSetUpExecutable);
  bool caught = false;
  // Holds an exception raised by the exception handler itself. It is thrown at the very end, so
  // the closing steps are not lost to it.
  std::optional<py::error_already_set> passing;
  auto guarded = [&] {
    SetXPhase(_ETaskXPhaseID::eFwHandling);
    HelperC(sem_);
    if (!_isRunning()) return;
    if (setup) {
      NotifyRunProgress(R::eReadyToRun);
      if (_isRunning()) {
        SetApiContext(_ETaskApiContextID::eSetup);
        HelperD();
        SetApiContext(_ETaskApiContextID::eDontCare);
      }
    }
    if (_isRunning()) {
      // eReadyToRun is sent once per run: before the set-up if one is planned, otherwise here.
      NotifyRunProgress(setup ? R::eExecuteSetupDone : R::eReadyToRun);
      if (_isRunning()) {
        SetApiContext(_ETaskApiContextID::eRun);
        HelperF();
        SetApiContext(_ETaskApiContextID::eDontCare);
        if (!_isAborting()) {
          if (_isRunning()) NotifyRunProgress(R::eExecuteRunDone);
          py::object dtlb = _lcDynamicTLB();
          const bool csds = !dtlb.is_none() && pyx::Attr(dtlb, "_isCsdsEnabled", pyx::truth);
          // In cease mode, or with _isCsdsEnabled set, the tear-down is not run here;
          // PreShutdownTeardown of the cease walk is the other place that runs it.
          if (!_isInLcCeaseMode() && !csds && Plans(Step::eTeardownExecutable)) {
            SetApiContext(_ETaskApiContextID::eTeardown);
            ExecuteTeardown();
            SetApiContext(_ETaskApiContextID::eDontCare);
            NotifyRunProgress(R::eExecuteTeardownDone);
          }
        }
      }
    }
    if (!_isAborting()) NotifyRunProgress(R::eRunDone);
  };
  auto handle = [&](const py::error_already_set& e_) {
    caught = true;
    try {
      Self().attr("_HandleXcp"_n)(ExceptionToHandle(e_), py::arg("bCaughtByApiXtor_") = false);
    } catch (py::error_already_set& e2) {
      passing.emplace(std::move(e2));
    }
  };
  try {
    guarded();
  } catch (py::error_already_set& e) {
    handle(e);
  } catch (const std::exception&) {
    handle(AsPythonError());
  }
  // A run that never reached the hand-off releases its starter now, not after its cease walk.
  sem_.Give();
  auto rethrow = [&] {
    if (passing) throw std::move(*passing);
  };

  // An invalid runnable gets no closing steps; just a kept exception is still passed on.
  if (_isInvalid()) {
    report::Fatal(_EFwErrorCode::VFE_00114);
    return rethrow();
  }
  // Forces an end condition when the stages left none. After a caught exception that is aborted; a
  // run that returned normally but is not terminated becomes stopped. A job that is terminating
  // keeps its condition.
  std::optional<S> force;
  if (!_isTerminating()) {
    if (caught) {
      force = S::eProcessingAborted;
    } else if (!_isTerminated()) {
      force = S::eProcessingStopped;
    }
  }
  if (force) {
    report::Fatal(_EFwErrorCode::VFE_00565);
    _SetJobCondition(pyx::EnumObject(*force));
  }
  WarnUndelivered();
  RunEnded();
  std::optional<_ERblType> t = t_;
  if (_isTerminated() && t && rbltype::IsXTaskRunnable(*t) && Plans(Step::eTeardownExecutable)) {
    // Without a task manager behind the lifecycle proxy there is nothing to detach from.
    py::object tm = _PcGetTJobRoster();
    if (!tm.is_none()) tm.attr("_DetachTask"_n)(ft_.get());
  }
  // HelperH may create the cease record and so enter cease mode, which HelperK tests; the order
  // must stay.
  HelperH();
  HelperK();
  rethrow();
}

std::string _AbsRunnable::DispEndedAs() const {
  // After the run the recorded text is used. Before that it is built from the live name and ID,
  // and a failure while reading them gives an empty string.
  if (!endedAs_.empty()) return endedAs_;
  std::string now;
  pyx::Quietly([&] {
    py::object name = const_cast<_AbsRunnable*>(this)->_dtaskName(), tid = TaskID();
    if (!name.is_none() && !tid.is_none()) now = pyx::Str(name) + " (id " + pyx::Str(tid) + ")";
  });
  return now;
}

void _AbsRunnable::WarnUndelivered() {
  // Past its run the task is no longer running: its queue takes nothing more.
  std::optional<_ERblType> t = t_;
  if (!t || !rbltype::IsXTaskRunnable(*t)) return;
  // Recorded before the count is looked at, so DispEndedAs has its text even when no message was
  // left.
  endedAs_ = pyx::Str(_dtaskName()) + " (id " + pyx::Str(TaskID()) + ")";
  const _CoreFifo* q = _CoreFifo::Exactly(xq_.get());
  // The exchange takes the separate count and resets it, so it is not reported twice. With 2
  // counted there and 3 still queued, 5 are reported as dropped.
  const int64_t n = undelivered_.exchange(0) + (q ? q->qsize() : 0);
  if (n <= 0) return;
  jobtally::Dropped(n);
  journalface::_LogWarning("Task " + endedAs_ + " ended with " + std::to_string(n) +
                           (n == 1 ? " accepted message" : " accepted messages") +
                           " still in its queue; not delivered, they are dropped.");
}

void _AbsRunnable::_Run(py::handle semStart_, py::handle self_) {
  StartHandOff sem(semStart_);
  // Its own object while the run lasts (a nested run keeps the outer's and puts it back).
  struct RunSelf {
    std::atomic<PyObject*>& at;
    PyObject* before = nullptr;
    ~RunSelf() { at.store(before, std::memory_order_relaxed); }
  } runSelf{runSelf_, runSelf_.load(std::memory_order_relaxed)};
  // Stored just when the object passed in really wraps this instance; otherwise the previous value
  // stays. RunSelf puts the old value back on every exit, including by exception.
  if (self_ && pyx::As<_AbsRunnable>(self_) == this) runSelf_.store(self_.ptr(), std::memory_order_relaxed);
  try {
    HelperL(sem);
  } catch (py::error_already_set&) {
    // Covers an exception that leaves HelperL before its own hand-off; after a hand-off this does
    // nothing.
    sem.Give();
    throw;
  } catch (const std::exception&) {
    sem.Give();
    throw;
  }
}

// ---- lifecycle cease phases -------------------------------------------------------------

void _AbsRunnable::HelperH() {
  if (_isInvalid()) return;
  std::optional<_ERblType> t = t_;
  if (t && rbltype::IsCoreHeadRunnable(*t)) {
    py::object dtlb = _lcDynamicTLB();
    // The core head creates the cease record as soon as a monitor exists, without needing
    // _isCsdsEnabled. Further down, cease mode is tested again so that no second record is
    // created.
    if (!dtlb.is_none() && !Attr(dtlb, "_lcMonitor").is_none()) {
      const bool aborting = _isAborting();
      if (!_isInLcCeaseMode()) _CreateCeaseTLB(aborting);
    }
  }
  py::object dtlb = _lcDynamicTLB();
  const bool csds = !dtlb.is_none() && pyx::Attr(dtlb, "_isCsdsEnabled", pyx::truth);
  // Called before the condition and not inside it, so the failure check also runs when csds is
  // already true.
  const bool notified = _CheckNotifyLcFailure();
  if ((csds || notified) && !_isInLcCeaseMode()) _CreateCeaseTLB(_isAborting());
}

// The runnable's side of the cease phases: its own prepare-ceasing and cease-iteration
// callbacks, its tear-down at the pre-shutdown gate, the card's cease cycle.
class _AbsRunnable::CeaseWalk : public _LcCeaseWalk {
 public:
  explicit CeaseWalk(_AbsRunnable& r_)
      : _LcCeaseWalk({_EFwErrorCode::VFE_00132, _EFwErrorCode::VFE_00133, _EFwErrorCode::VFE_00134,
                      _EFwErrorCode::VFE_00131}),
        r_(r_) {}

 protected:
  bool Invalid() override { return r_._isInvalid(); }
  bool Aborting() override { return r_._isAborting(); }
  bool InCeaseMode() override { return r_._isInLcCeaseMode(); }
  _ELcCeaseTLBState State() override { return r_.CeaseState(); }
  py::object Record() override { return r_._lcCeaseTLB(); }
  py::object CeaseCycleMS() override {
    py::object card = r_.xc_.get();
    return card.is_none() ? card : py::object(card.attr("cyclicCeaseTimespanMS"_n));
  }
  // More than a query: when it returns true, the prepare-ceasing callback has already been run. A
  // core head whose monitor is missing or not managed by the main runnable returns false without
  // running it.
  bool PreparesItself(py::handle rec_) override {
    if (!r_.IsProviding(T::eRFTPrepareCeasing)) return false;
    // Without a monitor the shutdown is nobody's to manage through the main runnable.
    std::optional<_ERblType> t = r_.t_;
    const bool head = t && rbltype::IsCoreHeadRunnable(*t);
    py::object mon = rec_.is_none() ? py::object(py::none()) : Attr(rec_, "_lcMonitor");
    const bool byMR = !mon.is_none() && pyx::Attr(mon, "_isCsdsManagedByMR", pyx::truth);
    if (!byMR && head) return false;
    if (std::shared_ptr<_ARblApiGuide> g = r_.ag_) pyx::ExitSafeCall(g->Get(_ARblApiGuide::kCp));
    return true;
  }
  void CeaseIteration() override {
    if (!r_.IsProviding(T::eRFTRunCeaseIteration)) return;
    if (std::shared_ptr<_ARblApiGuide> g = r_.ag_) pyx::ExitSafeCall(g->Get(_ARblApiGuide::kCri));
  }
  void PreShutdownTeardown() override {
    // After a lifecycle failure the tear-down callback is not run in this phase.
    if (r_._PcHasLcAnyFailureState()) return;
    py::object ctx = r_._GetTaskApiContext();
    r_.SetApiContext(_ETaskApiContextID::eTeardown);
    r_.ExecuteTeardown();
    r_._RblSetTaskAContext(ctx);
  }

 private:
  _AbsRunnable& r_;
};

void _AbsRunnable::HelperK() {
  if (_isInvalid()) return;
  std::optional<_ERblType> t = t_;
  // Outside cease mode, a runnable other than the core head walks the phases just when
  // _isCsdsEnabled is set, and creates the cease record first because the walk reads it. The core
  // head goes straight to the walk.
  if (!(t && rbltype::IsCoreHeadRunnable(*t)) && !_isInLcCeaseMode()) {
    py::object dtlb = _lcDynamicTLB();
    if (dtlb.is_none() || !pyx::Attr(dtlb, "_isCsdsEnabled", pyx::truth)) return;
    _CreateCeaseTLB(_isAborting());
  }
  CeaseWalk(*this).Walk();
}

// This and the next two methods run one phase each on a fresh walk object, so nothing kept in that
// object carries over from one phase to the next.
void _AbsRunnable::HelperG() { CeaseWalk(*this).PrepareCeasing(); }

void _AbsRunnable::HelperI() { CeaseWalk(*this).Ceasing(); }

void _AbsRunnable::HelperJ() { CeaseWalk(*this).EndingCease(); }

}  // namespace qyr
