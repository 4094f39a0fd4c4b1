// The abstract framework task: the common body of the runnable-driven task and of the
// framework thread. It keeps the task's record (state mutex and state, badge, error
// record, host thread, application-task connection, self-check result, run number,
// bookmark, lifecycle records, API context with the one before it, execution phase),
// answers the predicates and identity values asked of a task, hands start, stop, join and
// self-check requests to the concrete task, feeds the lifecycle monitor and gives the
// task's text form and clean-up.
//
// The concrete task supplies the hooks of `_ICoreJob` (`_isInvalid`, `_StartTask`, ...,
// `_tdMtx`) and `_PcSelfCheck`, in C++ or in Python through the trampoline. An invalid task
// answers every guarded query and request with its neutral value. The execution phase,
// the API context, the run number and the self-check result are written under the task's
// data mutex (`_tdMtx`), under which they are read, so that no reader sees a context
// change half done. The record's references are pyx::RefFields; every member needs the GIL.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/badgecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/corejobface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _LockKitBase;
class _Timeout;

// The end of a task's thread body, which a join waits for. The body sets it on every way
// out (not when the host ends the thread at exit: that thread never returns).
class _JobBodyEnd {
 public:
  void Set() { end_.Set(); }
  bool IsSet() const { return end_.IsSet(); }
  // Waits up to `span_` for the end (pyx::Event: GIL released, Ctrl+C raises on the main
  // thread as error_already_set). True once it has ended.
  bool Wait(std::chrono::milliseconds span_) { return end_.Wait(span_); }
  // The threads inside Wait (for tests that need a join in place).
  int Waiters() const { return end_.Waiters(); }

 private:
  pyx::Event end_;
};

// The lifecycle cease phases that a task walks at the end of its run (the runnable's run
// driver and the framework thread's engine alike): preparing to cease, ceasing (with the
// tear-down at the pre-shutdown gate) and ending the cease, each entered when the task's
// cease record is in its state and each handing the record on. The task supplies the
// hooks; the record is read anew at each step (none once the task has dropped it).
class _LcCeaseWalk {
 public:
  // The fatal codes of a phase entered in the wrong state, and of a walk that did not end
  // deceased.
  struct Codes {
    _EFwErrorCode prepare_{}, ceasing_{}, ending_{}, walk_{};
  };
  explicit _LcCeaseWalk(Codes codes_) : codes_(codes_) {}
  virtual ~_LcCeaseWalk() = default;

  // The phases in order, each while the record is in its state.
  void Walk();
  void PrepareCeasing();
  void Ceasing();
  void EndingCease();

 protected:
  virtual bool Invalid() = 0;
  virtual bool Aborting() = 0;
  virtual bool InCeaseMode() = 0;
  virtual _ELcCeaseTLBState State() = 0;
  virtual py::object Record() = 0;
  // The span of one wait step of the ceasing and ending phases (milliseconds).
  virtual py::object CeaseCycleMS() = 0;
  // Preparing: true when the task prepares itself (no wait, the record is not handed on);
  // else whether it waits for the ceasing gate.
  virtual bool PreparesItself(py::handle /*rec_*/) { return false; }
  virtual bool WaitsForCeasingGate(py::handle /*rec_*/) { return true; }
  // One iteration of the ceasing phase, after each wait step.
  virtual void CeaseIteration() {}
  // At the pre-shutdown gate.
  virtual void PreShutdownTeardown() = 0;

 private:
  // Whether a phase may run: in cease mode and in its state (else reported with `code_`
  // and the record marked as ending).
  bool Entered(_ELcCeaseTLBState state_, _EFwErrorCode code_);
  // One wait step: the record's alive count moved, then a cease cycle or less (a step of
  // the shutdown since `seen_` ends it).
  void WaitStep(py::handle rec_, uint64_t seen_);
  Codes codes_;
};

class _AbsCoreJob : public _FaultCatcher, public _ICoreJob {
 public:
  _AbsCoreJob();
  ~_AbsCoreJob() override;

  // ---- private accessors: one slot each (the API context two), unchecked, no lock --------
  py::object _tskState() const { return f_.Get(kState); }
  void Set_tskState(py::object vv_) { f_.Set(kState, std::move(vv_)); }
  py::object _tskXPhase() const { return f_.Get(kPhase); }
  void Set_tskXPhase(py::object vv_) { f_.Set(kPhase, std::move(vv_)); }
  // The current context, or the one before it while the current one is don't-care.
  py::object _tskApiCtx() const;
  void Set_tskApiCtx(py::object vv_);
  // Whether the current context slot holds `ctx_` (a context other than don't-care, which
  // is then what `_tskApiCtx` answers): one read of the slot, without the data mutex.
  bool HoldsApiContext(py::handle ctx_) const { return f_.Get(kApiCtx).is(ctx_); }
  py::object _tskBadge() const { return f_.Get(kBadge); }
  void Set_tskBadge(py::object vv_) {
    f_.Set(kBadge, std::move(vv_));
    BadgeWritten();
  }
  py::object _tskError() const { return f_.Get(kError); }
  void Set_tskError(py::object vv_) { f_.Set(kError, std::move(vv_)); }
  py::object _dHThrd() const { return f_.Get(kHostThread); }
  void Set_dHThrd(py::object vv_) { f_.Set(kHostThread, std::move(vv_)); }
  void Set_utConn(py::object vv_) { f_.Set(kConn, std::move(vv_)); }
  // The run number: a C++ counter while it is a plain integer, the object stored otherwise.
  py::object _xrNum() const;
  void Set_xrNum(py::object vv_);
  py::object _fwapiBM() const { return f_.Get(kBookmark); }
  void Set_fwapiBM(py::object vv_) { f_.Set(kBookmark, std::move(vv_)); }
  // A record given from Python (the setter) is kept as its object; the one the runtime's own
  // monitor files is held in C++ and gets its Python object when Python reads it (the same
  // object while one is alive).
  py::object _lcDynTLB() const;
  void Set_lcDynTLB(py::object vv_) {
    f_.Set(kDynTLB, std::move(vv_));
    dynHeld_.store(nullptr, std::memory_order_release);
  }
  // The dynamic record while C++ holds it, else null (then `_lcDynTLB` answers the slot).
  std::shared_ptr<_LcDynamicTLB> DynHeld() const { return dynHeld_.load(std::memory_order_acquire); }
  py::object _lcCeaseTLB() const { return f_.Get(kCeaseTLB); }
  void Set_lcCeaseTLB(py::object vv_) { f_.Set(kCeaseTLB, std::move(vv_)); }
  // A mutex given from Python (the setter) is kept as its object; the one the runtime makes
  // for its own task is held in C++ (`SetStateMutexHeld`) and gets its Python object when
  // Python reads `_tstMtx` (the same object while one is alive).
  void Set_tstMtx(py::object mtxTST_) {
    f_.Set(kStateMutex, std::move(mtxTST_));
    tstHeld_.store(nullptr, std::memory_order_release);
  }
  // `plain_`: the task is of the bound class itself, so no Python override of `_tstMtx` can
  // answer another mutex (a subclass's holds ask `_tstMtx`).
  void SetStateMutexHeld(std::shared_ptr<_Mutex> mtx_, bool plain_) {
    f_.Set(kStateMutex, py::none());
    tstPlain_ = plain_;
    tstHeld_.store(std::move(mtx_), std::memory_order_release);
  }
  // The state mutex as a hold takes it (the C++ one, else what `_tstMtx` answers); null for
  // none.
  std::shared_ptr<_LockKitBase> StateMutexRes();
  py::object _selfCheckResult() const { return f_.Get(kSelfCheck); }
  void Set_selfCheckResult(py::object scr_) { f_.Set(kSelfCheck, std::move(scr_)); }
  // The context stored before the last change (`__ptcid`).
  py::object _prevTskApiCtx() const { return f_.Get(kPrevApiCtx); }
  // A private slot as it is held, by its name without the underscores ("mst", ..., "ptcid").
  py::object RecordSlot(std::string_view name_) const;

  // ---- predicates and identity ----------------------------------------------------------
  // The state predicates by name ("isRunning", ...): false for an invalid task.
  bool StatePredicate(const char* name_);
  // Whether any of the predicates at these positions of `taskstate::kPredicates` holds, of
  // one read of the state where the holder is the runtime's own.
  bool StateInAny(std::initializer_list<std::size_t> at_);
  bool isValid() { return !_isInvalid(); }
  bool isCurrentTask();
  bool isErrorFree();
  // A flag of the badge (false for an invalid task or without badge); a value of it (none).
  bool BadgeFlag(const char* name_);
  py::object BadgeValue(const char* name_);
  // The same predicates answered as the state, the badge or the error record answers them
  // (false for an invalid task or a missing member), for the Python properties.
  py::object StateAnswer(const char* name_);
  py::object BadgeAnswer(const char* name_);
  py::object ErrorFreeAnswer();
  // The hook's answer as it gives it (false for an invalid task).
  py::object AutoStartAnswer();
  virtual bool isEnclosingPyThread() { return FixedBadgeFlag(kFixedEnclosing, "isEnclosingPyThread"); }
  bool isAutoEnclosed() { return FixedBadgeFlag(kFixedAutoEnclosed, "isAutoEnclosed"); }
  bool isCCoreWorker() { return BadgeFlag("isCCoreWorker"); }
  bool isErrorHandlingAvailable();
  bool isAutoStartEnclHThrdEnabled() { return !_isInvalid() && _isAutoStartEnclHThrdEnabled(); }
  bool isInLcCeaseMode();
  bool isAlive() { return _isAlive(); }
  py::object daprofile() { return _isInvalid() ? py::none() : _daprofile(); }
  virtual py::object dHThrd() { return _dHThrd(); }
  virtual py::object dxUnit() { return _dxUnit(); }
  py::object xCard() { return _xcard(); }
  // The card as the task holds it in C++ where its `_xcard` is the runtime's own; null
  // where the card is asked by name.
  virtual std::shared_ptr<_JobTimeSheet> HeldCard() const { return nullptr; }
  py::object taskXPhase() { return _GetTaskXPhase(); }
  py::object taskApiContext() { return _GetTaskApiContext(); }
  py::object fwApiBookmarkID() const { return _fwapiBM(); }
  py::object lcDynamicTLB() const { return _lcDynTLB(); }
  py::object lcCeaseTLB() const { return _lcCeaseTLB(); }
  // The cease record's state, eNone without one.
  py::object ceaseTLBState() const;

  // What the error handler reads of its owner.
  py::object jobEmblem() override { return _tskBadge(); }
  py::object xrNumber() override { return _xrNumber(); }

  // ---- the interface's properties -------------------------------------------------------
  bool isAborting() override;
  py::object dtaskName() override { return BadgeValue("dtaskName"); }
  py::object dJobConditionID() override;
  py::object taskError() override { return _tskError(); }
  py::object sendOperator() override;
  bool _isCoreWorker() override { return BadgeFlag("isCoreWorker"); }
  bool _isAlive() override;
  py::object _tstMtx() override;
  py::object _xrNumber() override { return _xrNum(); }
  py::object _utConn() override { return f_.Get(kConn); }

  // ---- lifecycle records ----------------------------------------------------------------
  py::object CreateLcTLB();
  // CreateLcTLB for a C++ caller that does not read the record (none made for it).
  void FileLcTLB();
  py::object CreateLcCeaseTLB(py::handle md_, py::handle bEnding_);
  // Pushes the given values (empty: unchanged) into the task's own dynamic record.
  void _UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_, py::object bCleanedUp_);
  // _UpdateDynTLB with a run number (if any) and a phase (empty or none: unchanged).
  void PutRunPhase(std::optional<int64_t> run_, py::handle phase_);
  // _UpdateDynTLB with a state alone.
  void PutDynState(py::handle tskState_);
  py::object _IncEuRNumber() override;
  // `_IncEuRNumber` for the run loop, which drops its answer: no number object made on the
  // counter's path.
  virtual void CountRun();
  // The counter's next run number (one hold of the data mutex), pushed to the dynamic
  // record; empty where the slot holds another object, the record is cleaned up or the
  // count would leave 64 bits (the caller then takes the general path).
  std::optional<int64_t> IncCountedRun();
  void _SetTaskXPhase(py::object xphaseID_);
  // While deferred (a message's delivery on the task's own thread), the run number counted
  // goes to the dynamic record with the next phase set, in one update of it; the end of the
  // deferral pushes one that no phase set took. Under the GIL.
  void DeferRunRecord() { deferRun_ = true; }
  void EndRunRecordDeferral();
  void _SetTaskApiContext(py::object eApiCtxID_);
  void _SetFwApiBookmark(py::object eFwApiBookmarkID_);
  py::object _GetTaskXPhase() override;
  py::object _GetTaskApiContext() override;

  // ---- entry points and state change ----------------------------------------------------
  py::object GetLcCompID() { return _GetLcCompID(); }
  py::object StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_);
  py::object StopTask(py::object bCancel_, py::object semStop_, py::object tskOpPCheck_, py::object curTask_);
  py::object JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_);
  py::object SelfCheckTask();
  py::object _SelfCheckTask() override;
  void _PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_ = false) override;
  py::object _SetGetJobCondition(py::object newSt_) override;
  py::object _CheckSetJobCondition(py::object newState_, bool bSetOnly_) override;
  py::object _CheckNotifyLcFailure() override;
  py::object _HandleXcp(py::object xcp_, bool bCaughtByApiXtor_) override;

  // ---- text form and clean-up -----------------------------------------------------------
  std::string _ToString() override;
  void _CleanUp() override;

 protected:
  // The Python object of this task (none while it has none).
  py::object Self() const { return PySelfOf(*this); }

  // ---- what both concrete tasks share ---------------------------------------------------
  // A new host thread (not started) named `name_`, whose target runs the thread body of the
  // task `self_` (RunHostThreadBody). The target refers to the task weakly: a thread that
  // never starts keeps no task alive.
  static py::object NewHostThread(py::handle self_, py::handle name_);
  // The concrete task's thread body.
  virtual void HostThreadBody() {}
  bool HostThreadBodyEnded() const { return bodyEnd_.IsSet(); }

 public:
  // Runs the thread body and records its end, on every way out, for the join.
  void RunHostThreadBody();
  // The joins waiting for the end of the thread body.
  int JoinWaiters() const { return bodyEnd_.Waiters(); }
  // Waits up to `span_` for the end of the thread body (the stop at exit); true once it
  // has ended. Ctrl+C raises on the main thread, as in a join.
  bool WaitHostThreadBodyEnd(std::chrono::milliseconds span_) { return bodyEnd_.Wait(span_); }
  // The key of the badge's fixed flags: the badge class's tag and the slot's write count
  // (read tens of times a task: a short key of its own fields).
  using BadgeKey = pyx::TagKey<1, 1>;

 protected:

  // The join of both kinds of task. Refuses an invalid task, a bad time-out and a join
  // while a coordinated shutdown runs; the operation pre-check is taken under `apiMutex_`;
  // `beforeWait_` runs before the wait. The wait polls a task on an enclosed thread and
  // otherwise waits, in slices of the lifecycle monitor's run pause, for the end of the
  // thread body; the calling task's bookmark shows the join meanwhile. A Ctrl+C is booked
  // (a warning with the task's log prefix and the subject, both taken before the wait), an
  // unexpected exception is logged with `unexpected_`, and a join that failed without a
  // coordinated shutdown reports `timedOut_` (with a time-out) or `failed_`.
  struct JoinReports {
    std::function<std::string()> logPrefix_, subject_;
    _EFwErrorCode unexpected_{}, timedOut_{}, failed_{};
  };
  py::object JoinWith(py::object timeout_, py::object tskOpPCheck_, py::object curTask_, py::handle apiMutex_,
                      const JoinReports& reports_, const std::function<void()>& beforeWait_);
  // The same with the API mutex held in C++ (none: nothing taken).
  py::object JoinWith(py::object timeout_, py::object tskOpPCheck_, py::object curTask_,
                      std::shared_ptr<_LockKitBase> apiMutex_, const JoinReports& reports_,
                      const std::function<void()>& beforeWait_);

 private:
  template <class M>
  py::object JoinWithT(py::object timeout_, py::object tskOpPCheck_, py::object curTask_, const M& apiMutex_,
                       const JoinReports& reports_, const std::function<void()>& beforeWait_);

  static constexpr size_t kStateMutex = 0, kState = 1, kBadge = 2, kError = 3, kHostThread = 4, kConn = 5,
                          kSelfCheck = 6, kRunNumber = 7, kBookmark = 8, kDynTLB = 9, kCeaseTLB = 10, kApiCtx = 11,
                          kPhase = 12, kPrevApiCtx = 13, kCount = 14;
  // Stores under the task's data mutex unless the clean-up has emptied the record; false
  // when it had.
  template <class F>
  bool StoreUnderDataMutex(F&& store_);
  // The phase stored as StoreUnderDataMutex stores it, without a take of a free own mutex.
  bool StorePhase(const py::object& ph_);
  py::object ReadUnderDataMutex(size_t i_);
  // Stores a self-check result unless a failure is stored already; answers the result in force.
  py::object StoreSelfCheck(py::object scr_);
  // The name of the task's concrete class.
  std::string ClassName() const;
  // The join's wait; true when the task ended, `bCsds_` set when a coordinated shutdown
  // ended the wait.
  bool JoinWait(const std::shared_ptr<_Timeout>& timeout_, bool& bCsds_);
  bool JoinEnded() { return _isInvalid() || StatePredicate("isTerminated"); }
  bool CsdsRunning();

  _JobBodyEnd bodyEnd_;

  // The badge's flags fixed at its making (the enclosing ones, the callback kind), as the
  // runtime's own badge class answered them: kept under the slot's write count and the
  // class's tag, with the badge they were read of (held), a hit standing while it is still
  // of that class. Read and written with the GIL held.
  struct BadgeFacts {
    pyx::HeldRef badge;
    uint8_t known = 0, values = 0;
    // The same badge, and the same answer wherever both know the flag.
    bool operator==(const BadgeFacts& o_) const {
      return badge == o_.badge && ((values ^ o_.values) & known & o_.known) == 0;
    }
  };
  void BadgeWritten() {
    badgeGen_.fetch_add(1, std::memory_order_relaxed);
    badgecount::Bump();  // the task id that the relay keeps per target follows the badge
    if (!pyx::memo::LeftOutByTest("kept-badge-flags")) badgeMemo_.Release();  // the test's mutant keeps it
  }
  std::optional<bool> MemoBadgeFlag(int at_) const;
  BadgeFacts FreshBadgeFacts() const;
  // A flag its construction fixes, at its position in the memo (as BadgeFlag keeps them):
  // answered by the memo while it holds (tens of times a task, every unlocked state read),
  // BadgeFlag otherwise.
  static constexpr int kFixedEnclosing = 0, kFixedAutoEnclosed = 1;
  bool FixedBadgeFlag(int at_, const char* name_) {
    if (_isInvalid()) return false;
    if (std::optional<bool> v = MemoBadgeFlag(at_)) return *v;
    return BadgeFlag(name_);
  }
  void KeepBadgeFlag(uint64_t gen_, py::handle badge_, int at_, bool value_);

  pyx::RefFields<kCount> f_;
  std::atomic<std::shared_ptr<_Mutex>> tstHeld_;  // the state mutex while the slot holds none
  std::atomic<std::shared_ptr<_LcDynamicTLB>> dynHeld_;  // the dynamic record while the slot holds none
  bool tstPlain_ = false;
  std::atomic<uint64_t> badgeGen_{1};
  pyx::Memo<BadgeFacts, BadgeKey> badgeMemo_{"a badge's flags fixed at its making (BadgeFacts)", "kept-badge-flags"};
  std::atomic<bool> cleared_{false};  // the clean-up has emptied the record (set under the data mutex)
  // The run number while `xrnCounted_`; read and written under the GIL (atomic for the
  // readers on other threads).
  std::atomic<int64_t> xrn_{-1};
  std::atomic<bool> xrnCounted_{true};
  bool deferRun_ = false;                // see DeferRunRecord
  std::optional<int64_t> deferredRun_;  // counted, not yet in the record
};

// A run number's record update deferred to the next phase set of the task `j_` (none: no
// deferral; the caller keeps its object) for the scope; its end pushes one left over. With
// an exception passing, a failure of that push gives way to it.
class RunRecordDeferral {
 public:
  explicit RunRecordDeferral(_AbsCoreJob* j_) : j_(j_) {
    if (j_) j_->DeferRunRecord();
  }
  ~RunRecordDeferral() {
    try {
      End();
    } catch (...) {
    }
  }
  RunRecordDeferral(const RunRecordDeferral&) = delete;
  RunRecordDeferral& operator=(const RunRecordDeferral&) = delete;
  void End() {
    if (_AbsCoreJob* j = std::exchange(j_, nullptr)) j->EndRunRecordDeferral();
  }

 private:
  _AbsCoreJob* j_ = nullptr;
};

// Trampoline: Python tasks supply the interface's hooks, the owner attributes of the
// error handler, `dHThrd`, `dxUnit`, `isEnclosingPyThread` and `_PcSelfCheck`.
template <class T = _AbsCoreJob>
class PyAbsCoreJobT : public PyICoreJobHooksT<PyFaultCatcherT<T>, T> {
  using Base = PyICoreJobHooksT<PyFaultCatcherT<T>, T>;

 public:
  using Base::Base;
  py::object dHThrd() override { return this->Prop("dHThrd", [this] { return T::dHThrd(); }); }
  py::object dxUnit() override { return this->Prop("dxUnit", [this] { return T::dxUnit(); }); }
  bool isEnclosingPyThread() override {
    return this->Flag("isEnclosingPyThread", [this] { return T::isEnclosingPyThread(); });
  }
  _ETaskSelfCheckResultID _PcSelfCheck() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_PcSelfCheck"))
      return ov().template cast<_ETaskSelfCheckResultID>();
    return T::_PcSelfCheck();
  }
};

}  // namespace qyr
