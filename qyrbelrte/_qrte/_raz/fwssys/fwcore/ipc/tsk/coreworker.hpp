// Framework thread and task execution engine: `_CoreWorker`, the framework task backed by
// one host thread (a new one it creates, or a running one it encloses), which runs a
// target callable, an application task without queues (its set-up, cyclic run, cease
// phases and tear-down) or nothing of its own; its two nested records; and
// `_XTaskApiExecutor`, which calls one callback of the application task.
//
// Fields hold Python objects (mutexes, semaphore, profile, records) in pyx::RefFields; the
// card, the guide and the executors are held in C++ (their Python objects made when read).
// The mutexes themselves are shared, so a clean-up on one thread never frees a mutex that
// another thread holds or waits on. Host threads are the host's
// `threading.Thread` objects whose target is the C++ thread body. Every wait releases the
// GIL; every member needs the GIL.
//
// Lock order: the task manager's API mutex, then the thread's API mutex `__ma`; under it
// the task-state mutex and the data mutex `__md` are taken one at a time. The data mutex
// is also the mutex of the error record, the error handler and the cease record.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"

namespace qyr {

namespace letterview {
class Header;
}
class _RUzarApiGuide;
class _XTaskApiExecutor;

class _CoreWorker : public _AbsCoreJob {
 public:
  // The references to the application task's agent; referred to, not owned.
  class _UTRefs : public _AbsSlotsObject {
   public:
    explicit _UTRefs(py::handle utConn_);
    // Of the agent the thread read from its connection.
    struct OfAgent {};
    _UTRefs(OfAgent, py::object agent_) { a_.Set(0, std::move(agent_)); }
    py::object _utAgent() const { return a_.Get(0); }
    std::string _ToString() override { return std::string(); }
    void _CleanUp() override { a_.Set(0, py::none()); }

   private:
    pyx::RefFields<1> a_;
  };

  // The executors of the application task's callbacks, keyed by callback tag; owns them.
  class _XTaskExecutorTable : public _AbsSlotsObject {
   public:
    using Held = std::vector<std::pair<_EUTaskApiFuncTag, std::shared_ptr<_XTaskApiExecutor>>>;
    // Keeps the map object it is given.
    explicit _XTaskExecutorTable(py::object dictExecutors_);
    // The thread's own executors held in C++: the map and the executors' Python objects are
    // made when Python asks; from the map's making on, the map is the table.
    explicit _XTaskExecutorTable(Held held_);
    // None after clean-up, for anything but a tag member, and for a tag without executor.
    py::object _GetApiExecutor(py::handle fid_) const;
    py::object executors();
    // The executor held in C++ for the tag (null: none there); false while the map decides.
    bool HeldFor(_EUTaskApiFuncTag tag_, std::shared_ptr<_XTaskApiExecutor>& out_) const;
    void _CleanUp() override;

   private:
    pyx::RefFields<1> dx_;
    Held held_;
    bool isHeld_ = false;
  };

  // The nine fields none; the base constructed. `Construct` does the rest.
  _CoreWorker() = default;
  ~_CoreWorker() override;

  // The construction steps that need the Python object `self_` of this thread. Never
  // raises for a refused configuration: it reports, releases what it made and leaves the
  // thread invalid without badge.
  void Construct(py::handle self_, py::handle fwthrdPrf_, py::handle ruzarConn_, py::handle taskName_,
                 py::handle enclHThrd_, py::handle bAEnclHThrd_, py::handle bASEnclHThrd_, py::handle thrdTgtCIF_,
                 bool bCoreHead_, py::handle args_, py::handle kwargs_, py::handle tpAttrs_, py::handle txCard_);
  // A new framework thread, or none when its construction failed.
  static py::object _CreateThread(py::handle fwthrdPrf_, py::handle ruzarConn_, py::handle taskName_,
                                  py::handle enclHThrd_, py::handle bAEnclHThrd_, py::handle bASEnclHThrd_,
                                  py::handle thrdTgtCIF_, py::handle args_, py::handle kwargs_, py::handle tpAttrs_);

  // ---- identity, state queries, log prefixes -------------------------------------------
  bool _isInvalid() override;
  bool _hpKA() override;
  bool _isAutoStartEnclHThrdEnabled() override;
  py::object _dxUnit() override;
  py::object _daprofile() override;
  // The card is held in C++: its Python object made when Python asks.
  py::object _xcard() override;
  std::shared_ptr<_JobTimeSheet> HeldCard() const override;
  py::object _tdMtx() override { return f_.Get(kMd); }
  std::string _logPrefixCtr();
  py::object _GetLcCompID() override;
  bool _PcIsMonitoringLcModeChange() override;
  py::object _PcClientName() override;

  // ---- lifecycle proxy, self check, cease mode -----------------------------------------
  py::object _PropagateVitalBroker(py::object vitalBroker_) override;
  _ETaskSelfCheckResultID _PcSelfCheck() override;
  _EExecutionCmdID _HMPKME(py::handle nm_) override;
  bool _isInLcCeaseMode() { return isInLcCeaseMode_(); }
  py::object _CreateCeaseTLB(bool bEnding_ = false);

  // ---- start, stop, join ---------------------------------------------------------------
  py::object _StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_) override;
  py::object _StopTask(py::object bCancel_, py::object semStop_, py::object tskOpPCheck_,
                       py::object curTask_) override;
  py::object _JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) override;

  // ---- errors, messages, clean-up -------------------------------------------------------
  py::object _ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_) override;
  // A callback id as a caller passes it, compared by equality; any other value counts as
  // `eAbortTaskDueToLcFailure`.
  static _EFaultCatcherCBID CallbackIdOf(py::handle cbID_);
  bool _OnTENotification(py::handle errLog_);
  py::object _SendMessage(py::handle msg_);
  // The same for the connection's send, which read the header `notInternal_` (a view of the
  // message's header) and found it not internal: that view serves, its test not repeated.
  py::object SendMessage(py::handle msg_, const letterview::Header* notInternal_);
  void _CleanUp() override;

  // The dispatcher found by the first send that found one (class-wide).
  static py::object _FwDispRbl();

  // ---- private members (Python: `_CoreWorker__<name>`) ---------------------------------
  bool isCeaseCapable_();
  bool isInLcCeaseMode_();
  _ELcCeaseTLBState lcCeaseState_();
  std::string logPrefix_();
  py::object startStopSem_();
  py::object dthreadProfile_() { return f_.Get(kTp); }
  void UpdateCeaseTLB_(bool bEnding_);
  void SyncStart_();
  // Ctrl+C or SystemExit during the task's synchronous run on the main thread (the one
  // way a task's code runs there): booked once (`_BookKBI`; a SystemExit without the
  // warning), the run ends as stopped, and the request that started the task
  // (`syncrunbreak::Take`) stops the framework and raises the SystemExit once the run is
  // over. `what_` names what the task was doing. False (nothing done) for any other
  // exception, thread or run.
  bool TakeMainThreadBreak_(const py::error_already_set& e_, const std::string& what_);
  // The name of the task's execution phase (what a booked interrupt met).
  std::string CurrentWork();

  // The engine.
  void ExecuteXTask_();
  _EExecutionCmdID ExecuteTeardownXTask_();
  // Empty objects stand for arguments left out.
  _EExecutionCmdID EvalXR_(py::handle executor_, py::handle xres_, py::handle bCheckBefore_, py::handle abortState_,
                           bool bSkipErrProc_ = false);
  _EProcessingFeasibilityID GetProcessingFeasibility_(py::handle errLog_ = py::none());
  bool ClearCurUserError_();
  void CleanUpOnCtorFailure_(py::handle tskError_ = py::none(), py::handle terrCIF_ = py::none(),
                             py::handle tskBadge_ = py::none(), py::handle utr_ = py::none(),
                             py::handle fwthrdPrf_ = py::none(), py::handle ma_ = py::none(),
                             py::handle md_ = py::none());

  // Field access for the engine and the bindings.
  // The guide is held in C++: its Python object is made when Python asks.
  py::object _ag() const;
  const std::shared_ptr<_RUzarApiGuide>& HeldGuide() const { return guide_; }
  // The two parts that only the thread itself uses, held in C++: their Python objects are
  // made when Python asks (the same one while it is alive).
  py::object _xtors() { return xtorTable_ ? pyx::CastNew(xtorTable_) : py::object(py::none()); }
  py::object _utr() {
    std::shared_ptr<_UTRefs> r = UTRefsHeld();
    return r ? pyx::CastNew(r) : py::object(py::none());
  }
  // The API mutex: only the thread's own start, stop and join take it, so it is held in C++
  // and gets its Python object when Python asks (the same one while it is alive).
  py::object _ma() const;
  py::object StartSemField();
  std::optional<bool> _bA();

 private:
  enum : size_t { kS, kAg, kMa, kMd, kXc, kTp, kUtr, kXtors, kCount };
  // Set at construction, dropped at clean-up; read and written with the GIL held. The
  // agent references are the agent read at construction (in `kUtr`) while Python has not
  // asked for their object: made then, they alone hold the agent.
  bool hasUtr_ = false;
  std::shared_ptr<_UTRefs> utRefs_;
  std::shared_ptr<_UTRefs> UTRefsHeld() {
    if (!utRefs_ && hasUtr_) {
      utRefs_ = std::make_shared<_UTRefs>(_UTRefs::OfAgent{}, f_.Get(kUtr));
      f_.Set(kUtr, py::none());
    }
    return utRefs_;
  }
  // The agent as the references hold it (none without).
  py::object UTAgent() const { return utRefs_ ? utRefs_->_utAgent() : f_.Get(kUtr); }
  std::shared_ptr<_XTaskExecutorTable> xtorTable_;
  std::shared_ptr<_RUzarApiGuide> guide_;
  std::shared_ptr<_JobTimeSheet> xcc_;  // the card (none: none)
  // Set at construction, taken out at clean-up (any thread).
  std::atomic<std::shared_ptr<_Mutex>> apiMtx_;
  std::shared_ptr<_LockKitBase> ApiMutex() const { return apiMtx_.load(std::memory_order_acquire); }
  // Whether `kMd` holds the data mutex (the task is valid), read without the fields' lock.
  std::atomic<bool> hasMd_{false};
  // Takes `__s` out and clears it in one step under the task-state mutex; none when unset.
  py::object TakeStartSem();
  py::object TakeStartSem(int64_t tid_);  // the calling thread's id read already
  // Gives a semaphore that was taken out of `__s` (none: nothing).
  static void GiveSem(py::handle sem_);
  // Completes the badge's runtime ids under the data mutex.
  void CompleteRuntimeIDs();
  void CompleteRuntimeIDs(int64_t tid_);
  // The host thread's target.
  void HostThreadBody() override;
  // The thread body's plain-target part and end state.
  void RunTarget();
  // Sets the failed end state of a started task that has not ended (an exception left its
  // code); raises nothing.
  void EndFailed();
  // Pieces of the engine.
  // The executor for the tag: held in C++ (`held_`) where the table holds it and its class
  // keeps its query, its Python object (none for no executor) otherwise.
  py::object ExecutorFor(_EUTaskApiFuncTag tag_, std::shared_ptr<_XTaskApiExecutor>& held_);
  _EExecutionCmdID EvalXRWith_(_XTaskApiExecutor* held_, py::handle executor_, py::handle xres_,
                               py::handle bCheckBefore_, py::handle abortState_, bool bSkipErrProc_);
  void SetUpPhase();
  void RunPhase();
  void EndOfExecution();
  void CeasePreparation();
  void CeaseWalk();
  class CeaseWalker;
  // Records the entry into cease mode with the ending flag.
  void RecordCeaseEntry(bool bEnding_);

  pyx::RefFields<kCount> f_;
  std::atomic<int8_t> bA_{-1};  // whether the thread built its profile; -1: not known
  bool syncMainRun_ = false;    // the synchronous run on the main thread is under way
};

// Ctrl+C and SystemExit that a synchronous task's run on the main thread took
// (`_CoreWorker::TakeMainThreadBreak_`), for the request that started the task. Main thread
// only, under the GIL.
namespace syncrunbreak {
struct Taken {
  bool any = false;
  py::object exit;  // the first SystemExit taken, or empty
};
// What was taken since the last call, and forgets it.
Taken Take();
}  // namespace syncrunbreak

// The executor of one callback (set-up, run or tear-down) of an application task.
class _XTaskApiExecutor : public _AbsSlotsObject {
 public:
  // Refused arguments are reported and leave the executor cleaned up and invalid.
  _XTaskApiExecutor(py::handle apiGuide_, py::handle fid_, py::handle xcpHdlr_);
  // The thread's own executor of one of its tags, on the guide it holds in C++: the checks
  // that these arguments pass are left out.
  _XTaskApiExecutor(std::shared_ptr<_RUzarApiGuide> guide_, _EUTaskApiFuncTag tag_, py::handle thrd_,
                    py::handle xcpHdlr_);

  // Calls the callback (at most once for the tear-down) and answers the command that the
  // caller evaluates.
  _EExecutionCmdID _Execute(py::handle abortState_);
  bool isInvalid_() const { return (!guide_ && f_.IsNone(kAg)) || f_.IsNone(kFid); }
  // None while invalid.
  py::object logPrefix_() const;
  py::object _ToStringPy() const;
  std::string _ToString() override;
  void _CleanUp() override;
  py::object HandleXcp_(py::handle xcp_) { return f_.Get(kXh)(xcp_); }
  void procXRAbort_();

  enum Field : size_t { kAg, kAf, kFid, kHt, kXph, kXh, kCount };
  py::object Get(Field field_) const { return field_ == kAg ? GuideObj() : f_.Get(field_); }
  // The tear-down's callback called (`__bTD`); none once cleaned up.
  std::optional<bool> tearDownCalled() const {
    const int8_t v = bTD_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
  }

 private:
  // The callback for the tag from the guide; none after its report.
  py::object SelectCallback();
  _CoreWorker* Thread() const;
  py::object GuideObj() const;

  pyx::RefFields<kCount> f_;
  std::shared_ptr<_RUzarApiGuide> guide_;  // the guide when held in C++ (then `kAg` is none)
  std::atomic<int8_t> bTD_{0};  // 1 once the tear-down is called, -1 after clean-up
};

}  // namespace qyr
