// Runnable: the execution engine of every runnable-driven framework task (the framework's
// main task, the framework services, the application tasks with a queue).
//
//  * `_AbsFwXUnit`: the execution-unit face (public predicates, Start/Stop/Cancel/Join/
//    SelfCheck), bound in Python on top of the runnable's underscore members.
//  * `_AbsRunnable`: construction (type, callbacks found by name once through the API
//    guide, execution plan, executor table, timing card, data mutex), queries, accessors,
//    binding to its task profile and framework task, task state and cease records,
//    processing feasibility, lifecycle-proxy and error-handler hooks, control forwarding,
//    message push and send, dispatch-filter forwarding, text form and clean-up.
//  * `_RunnableExecutionPlan`, `_RunnableExecutorTable`, `_ARBackJournalItem`: nested in
//    `_AbsRunnable` in Python (the plan, the table of executors, the external-queue entry).
//  * `_RunnableApiExecutor`: calls one callback of its runnable and checks its answer.
//
// Collaborators that belong to other subsystems (owning task, task profile, queues,
// connection, registries, filters, dispatcher, task manager, messages) are reached by
// attribute, so that C++ classes and Python classes (subclasses and stand-ins) answer
// alike; on the message path (state predicates, phase and context, push, delivery) through
// typed hops (`pyxref.hpp`): in C++ where the collaborator's class keeps the member, by
// attribute otherwise. Everything here needs the GIL; the data mutex and the self-check sleep release it
// while they wait.
//
// The run loop (run phases, queue processing) belongs to the same class; it reaches the
// plan, the executors, the queues and the services through the accessors below.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

// The execution-unit face of a runnable (no state of its own).
class _AbsFwXUnit : public _IXUnit {
 public:
  _AbsFwXUnit() = default;
};

class _RunnableApiExecutor;
class _CoreFifo;
namespace letterview {
class Image;
}

namespace basestepper {
// Answers read from a plain dictionary, kept while it is the one held and keeps the version
// it had then (a changed dictionary, or another at the same place, has another). With the GIL.
struct DictMemo {
  PyObject* dict = nullptr;
  uint64_t version = 0;
  uint32_t known = 0, on = 0;
  bool Holds(PyObject* d_) const { return dict == d_ && version == pyx::memo::DictVersion(d_); }
  void Keep(PyObject* d_, uint64_t version_) {
    if (dict == d_ && version == version_) return;
    dict = d_;
    version = version_;
    known = on = 0;
  }
};
}  // namespace basestepper

// The execution plan: a map from every `_ERblExecStepID` member to its included flag
// (taken over as given; none after clean-up).
class _RunnableExecutionPlan : public _AbsSlotsObject {
 public:
  explicit _RunnableExecutionPlan(py::handle dictSteps_);

  // False after clean-up, for a value that is no step member, or for a step the map lacks;
  // else the flag stored, unchanged.
  py::object IsIncluding(py::handle eExecStepID_) const;
  bool IsIncluding(_ERblExecStepID step_) const;
  py::object steps() const { return ds_.get(); }

  // The steps included, each through eMisc_Shared_FmtStr_032; the empty text in release
  // mode; none after clean-up.
  py::object Text() const;
  std::string _ToString() override;
  void _CleanUp() override;
  int _GcVisit(visitproc visit, void* arg) const { return ds_.Visit(visit, arg); }
  void _GcClear() { ds_.reset(); }

 private:
  pyx::AnyThreadRef ds_;
  mutable basestepper::DictMemo memo_;
};

// The executor table: a map from `_ERblApiFuncTag` member to `_RunnableApiExecutor`.
class _RunnableExecutorTable : public _AbsSlotsObject {
 public:
  explicit _RunnableExecutorTable(py::handle dictExecutors_);

  // None after clean-up, for a value that is no tag member, or for a tag without executor.
  py::object _GetApiExecutor(py::handle fid_) const;
  std::shared_ptr<_RunnableApiExecutor> GetApiExecutor(_ERblApiFuncTag tag_) const;
  // `_GetApiExecutor` of the tag's member.
  py::object ApiExecutor(_ERblApiFuncTag tag_) const;
  py::object executors() const { return dx_.get(); }

  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;
  int _GcVisit(visitproc visit, void* arg) const { return dx_.Visit(visit, arg); }
  void _GcClear() { dx_.reset(); }

 private:
  pyx::AnyThreadRef dx_;
  mutable basestepper::DictMemo memo_;
  mutable std::array<PyObject*, 12> xs_{};  // the executors kept by `memo_` (borrowed; null for none)
};

// The external-queue entry of one delivered message: the dumps and how to rebuild the
// message, which is rebuilt on first use through the dispatcher runnable. An entry that the
// dispatcher filled in C++ may carry the message's image instead of its dump: the message
// is then rebuilt from the image (through the dispatcher's own rebuild while it keeps it)
// and the dump made only when it is read.
class _ARBackJournalItem : public _AbsSlotsObject {
 public:
  enum Field : size_t { kM, kCb, kBC, kBX, kUid, kDm, kDp, kCdcb, kFieldCount };

  _ARBackJournalItem(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle pldDump_ = py::none(),
                     py::handle bCustomPL_ = py::none(), py::handle customDesCB_ = py::none(),
                     py::handle callback_ = py::none());

  py::object Get(Field f) const { return f_.Get(f); }
  // The message dump as the field shows it (made from the image where the entry has one).
  py::object MsgDump() const;
  // The rebuilt message, none while no dispatcher runnable exists or rebuilding fails.
  py::object _message();
  py::object _msgUID() const { return Get(kUid); }
  // The absolute value of the message's unique id.
  py::object _sortKey() const;
  py::object _callback() const { return Get(kCb); }

  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  // The class attribute `_FwDispInst` (the dispatcher runnable, or none).
  static py::object FwDispInst();

  // The Python object of a new entry: one kept by Recycle when there is one (set up as a
  // new one is), else a new one. Needs the GIL.
  static py::object Make(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle pldDump_,
                         py::handle bCustomPL_, py::handle customDesCB_, py::handle callback_,
                         std::shared_ptr<const letterview::Image> image_);
  // Drops `entry_`; a runtime entry that is cleaned up and that nothing else refers to (no
  // reference, no weak one) is emptied and kept for Make instead of being destroyed: one
  // Python object less made and destroyed per message. Needs the GIL.
  static void Recycle(py::object entry_);
  // The same for an entry whose record the caller found already (null: not exactly of the
  // runtime's class).
  static void Recycle(py::object entry_, _ARBackJournalItem* own_);
  // The clean-up of an entry that its caller alone holds and hands to Recycle next: its
  // message may be kept whole for the entry's next message (see `whole_`). Needs the GIL.
  void CleanUpForRecycle(py::handle self_);

 private:
  void Refill(std::array<py::object, kFieldCount> fields_, std::shared_ptr<const letterview::Image> image_);
  // The message kept whole, cleaned up now (the entry is not kept).
  void LetGoWhole();

  pyx::RefFields<kFieldCount> f_;
  std::shared_ptr<const letterview::Image> img_;
  bool emptied_ = false;  // the clean-up emptied every field and the image (with the GIL)
  // The rebuilt message of an earlier message of this entry that nothing else held, not
  // cleaned up: the next rebuild from an image refills it in place. Set only while the
  // entry is in the stock or back in use (else cleaned up); with the GIL.
  py::object whole_;
  bool keepWhole_ = false;  // the running clean-up may set `whole_`
};

class _AbsRunnable : public _IDispAgent, public _FaultCatcher, public _AbsFwXUnit {
 public:
  // Every field none, the bases initialised. The rest of the construction needs the
  // Python object of the runnable (its callbacks are found on it): Construct.
  _AbsRunnable() = default;
  ~_AbsRunnable() override;

  // The construction proper, once the object exists: checks, API guide, plan, executors,
  // commit. A failed check is reported once and leaves the runnable invalid and cleaned
  // up; nothing is raised of its own.
  void Construct(py::handle self_, py::handle rblType_, py::handle ruzarConn_, py::handle rblXM_,
                 py::handle runLogAlert_, py::handle txCard_, bool doSkipSetup_);

  // ---- queries (state and capability) ----------------------------------------------------
  bool _isInvalid() const { return !t_.has_value(); }
  bool _isAttachedToFW() const;
  py::object _taskUID() const { return TaskID(); }
  py::object _taskName() { return _runnableName(); }
  py::object _taskConfig() const;
  py::object jobEmblem() override;
  py::object taskError() override;
  py::object xrNumber() override { return _xrNumber(); }
  bool isAborting() override { return _isAborting(); }

  // The fourteen state predicates: false without owning task, else the task's.
  bool TaskPredicate(const char* name_) const;
  bool TaskPredicateAt(std::size_t at_) const;
  // TaskPredicateAt past its kept reading (out of the line of the reading's hit).
  bool TaskPredicateAsked(py::handle ft_, std::size_t at_) const;
  // The state of the runtime's own holder of the task `ft_` (the runtime's task `j_`) as
  // its number; kNoState for none (an invalid task, no holder), kAskHolder for a holder
  // that only its Python surface answers. Inside this runnable's `KnownStateScope` the
  // reading is kept while `jobstate::Epoch` has not moved.
  static constexpr int32_t kNoState = -1, kAskHolder = -2;
  // The owning task whose run counter `_IncEuRNumber` reaches in C++ (null: none, or asked
  // through Python), its object kept in `keep_`.
  _AbsCoreJob* RunCounter(py::object& keep_) const;
  int32_t KnownStateOf(py::handle ft_, _AbsCoreJob& j_) const;
  // A predicate asked outside this runnable's scope (a sender's push among them): the
  // reading kept on the runnable (`kept_`) answers by the same rule as the scope's, while
  // the task also holds the same holder, the runtime's own class.
  bool KeptPredicateAt(py::handle ft_, std::size_t at_) const;
  // The predicates of `mask_` (bits at their positions) answered from one kept reading, as
  // TaskPredicateAt would answer each: false where any of them is not kept (then asked in turn).
  bool KeptPredicatesAt(uint32_t mask_, uint32_t& answers_) const;
  enum class KeptHopAt : size_t { kCeaseState, kSetPhase, kTaskError, kApiContext, kApiContextGet, kRunCounter, kCount };
  // The hop's answer for the task `ft_`, kept with the state reading while the task and its
  // class state hold.
  _AbsCoreJob* KeptHop(py::handle ft_, const pyx::Hop<_AbsCoreJob>& hop_, KeptHopAt at_) const;
  bool _isStarted() const { return TaskPredicateAt(taskstate::PredicateAt("isStarted")); }
  bool _isPendingRun() const { return TaskPredicateAt(taskstate::PredicateAt("isPendingRun")); }
  bool _isRunning() const { return TaskPredicateAt(taskstate::PredicateAt("isRunning")); }
  bool _isDone() const { return TaskPredicateAt(taskstate::PredicateAt("isDone")); }
  bool _isCanceled() const { return TaskPredicateAt(taskstate::PredicateAt("isCanceled")); }
  bool _isFailed() const { return TaskPredicateAt(taskstate::PredicateAt("isFailed")); }
  bool _isTerminated() const { return TaskPredicateAt(taskstate::PredicateAt("isTerminated")); }
  bool _isTerminating() const { return TaskPredicateAt(taskstate::PredicateAt("isTerminating")); }
  bool _isStopping() const { return TaskPredicateAt(taskstate::PredicateAt("isStopping")); }
  bool _isCanceling() const { return TaskPredicateAt(taskstate::PredicateAt("isCanceling")); }
  bool _isAborting() const { return TaskPredicateAt(taskstate::PredicateAt("isAborting")); }
  bool _isPendingStopRequest() const { return TaskPredicateAt(taskstate::PredicateAt("isPendingStopRequest")); }
  bool _isPendingCancelRequest() const { return TaskPredicateAt(taskstate::PredicateAt("isPendingCancelRequest")); }
  bool _isAlive() const { return TaskPredicate("isAlive"); }

  // The capability of one callback: false without guide, else the guide's answer.
  bool IsProviding(_ERblApiFuncTag tag_) const;
  virtual bool _isSelfManagingInternalQueue() const { return false; }
  // The pause between two run cycles when the runnable has nothing to do: a service may
  // wait for its own work or a task's state change (`jobstate::Epoch`), a bounded number of
  // periods; false for the plain pause of one period. On its own thread, with the GIL.
  virtual bool QuietPause(int64_t /*periodMS_*/) { return false; }
  // True for a runnable whose pause between its cycles while taking messages ends at a step
  // of the stop or shutdown, the period staying its longest span: the main service, whose
  // next cycle takes the shutdown's step on.
  virtual bool PauseEndsAtShutdownStep() const { return false; }
  // The run has ended (on its own thread, with the GIL, before the task's end is told): a
  // service lets go of the work it still holds. Nothing by default.
  virtual void RunEnded() {}
  // The external message step the runnable defines itself, where `fn_` (the function of the
  // executor's bound callback) is that step: the run loop then hands it each message of its
  // queue directly (`ExternalStep`), without the executor's parameters and the generic call.
  // False by default: the executor's call.
  virtual bool OwnsExternalStep(PyObject* /*fn_*/) const { return false; }
  virtual py::object ExternalStep(py::handle /*msg_*/) { return py::none(); }

  bool _isOperating() const;
  // `_isOperating`, and whether a change of its answer is counted by `jobstate::Epoch`
  // (the owning task is the runtime's own, with the runtime's state holder).
  bool IsOperatingCounted(bool& counted_) const;
  // A cease state other than `eNone` (`_isInLcCeaseMode` of that state).
  static bool IsCeaseMode(py::handle ceaseState_);
  bool _isFwAgent() const;
  bool _isXTaskAgent() const;
  bool _isInLcCeaseMode() const;
  py::object _PcClientName() override { return _runnableName(); }
  // The dispatch registry's reads (`_IDispAgent`).
  bool DispOperating() const final { return _isOperating(); }
  bool DispIsFw() const final { return _isFwAgent(); }
  bool DispIsXTask() const final { return _isXTaskAgent(); }
  py::object DispTaskID() const final { return _taskUID(); }
  bool DispOperatingCounted(bool& counted_) const final { return IsOperatingCounted(counted_); }
  py::object DispTask() const final { return _dTask(); }
  bool DispInvalid() const final { return _isInvalid(); }
  bool DispTaskBadgeOwn(py::handle task_) const final;
  std::string DispEndedAs() const final;

  // ---- private queries of the run loop ----------------------------------------------------
  py::object DTaskProfile() const;
  py::object TaskID() const;
  // The owning task's cease state (`eNone` without owning task).
  py::object LcCeaseState() const;
  void UpdateRunnableName();

  // ---- accessors, phase and API context -----------------------------------------------
  py::object _rblType() const;
  std::optional<_ERblType> rblType() const { return t_; }
  py::object _dTask() const { return ft_.get(); }
  py::object _xcard() const { return xc_.get(); }
  py::object _utConn() const { return utc_.get(); }
  py::object _utAgent() const;
  py::object _iqueue() const { return iq_.get(); }
  py::object _xqueue() const { return xq_.get(); }
  std::shared_ptr<_Mutex> _GetDataMutex() const { return md_; }
  py::object _dtaskName();
  py::object _xrNumber() const;
  py::object _lcDynamicTLB() const;
  // Hooks (virtual: a Python subclass overrides them through the trampoline; the
  // runnable's own steps call its own versions).
  virtual py::object _lcCeaseTLB() const;
  py::object _GetTaskXPhase() const;
  py::object _GetTaskApiContext() const;
  // `_GetTaskApiContext() is ctx_` for a context other than don't-care: the runtime's own
  // task's slot read alone while its class keeps both queries.
  bool InApiContext(py::handle ctx_) const;
  void _RblSetTaskXPhase(py::handle xphaseID_);
  void _RblSetTaskAContext(py::handle eACtxID_);
  void _IncEuRNumber();
  // `_IncEuRNumber` with the owning task's counter found already (`RunCounter`; null: asked).
  void IncRunNumber(_AbsCoreJob* counter_);
  py::object _runnableName();
  bool _hpKA() const;
  bool _isStartable() const;

  std::shared_ptr<_ARblApiGuide> ApiGuide() const { return ag_; }
  std::shared_ptr<_RunnableExecutionPlan> ExecutionPlan() const { return xp_; }
  std::shared_ptr<_RunnableExecutorTable> ExecutorTable() const { return xtors_; }
  py::object CallbackRegistry() const { return cbr_.get(); }
  py::object NameField() const { return rn_.get(); }
  py::object ProfileField() const { return tp_.get(); }

  // ---- task state, cease records, feasibility --------------------------------------------
  py::object _SetJobCondition(py::handle newState_);
  py::object _CreateCeaseTLB(bool bEnding_ = false);
  virtual void _UpdateCeaseTLB(bool bEnding_);
  virtual _EProcessingFeasibilityID _GetProcessingFeasibility(py::handle errLog_ = py::none());

  // ---- binding ----------------------------------------------------------------------------
  void _RblSetTaskProfile(py::handle fwtPrf_);
  void _RblSetTask(py::handle corejob_);

  void _CleanUp() override;
  // The runnable's references, its guide's, plan's and executors' (which hold the runnable
  // and its bound methods) are seen by the garbage collector: a runnable dropped without a
  // clean-up is freed.
  int _GcVisit(visitproc visit, void* arg) const;
  void _GcClear();

  // ---- lifecycle-proxy hooks ----------------------------------------------------------
  bool _PcIsMonitoringLcModeChange() override;
  _EExecutionCmdID _HMPKME(py::handle nm_) override;
  _ETaskSelfCheckResultID _PcSelfCheck() override;
  void _PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_ = false) override;

  // ---- error handler ------------------------------------------------------------------------
  py::object _ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_) override;
  py::object ProcErrorHandlerCallback(py::handle cbID_, py::handle curFE_, py::handle lstFFE_);
  bool _OnTENotification(py::handle errLog_);
  bool _CheckNotifyLcFailure();
  py::object _HandleXcp(py::handle xcp_, bool bCaughtByApiXtor_ = true);

  // ---- control forwarding ----------------------------------------------------------------
  py::object _Start();
  void _Stop(bool bCancel_ = false, bool bCleanupDriver_ = true);
  void _Join(py::handle timeout_ = py::none());
  bool _SelfCheck();

  // ---- messaging ------------------------------------------------------------------------------
  _EExecutionCmdID _PushMessage(py::handle msg_, py::handle msgDump_, py::handle pldDump_, py::handle bCustomPL_,
                                py::handle customDesCB_, py::handle callback_);
  // The same for an application message that may travel as its image (`msgDump_` none
  // then, the dump made only when read): the dispatcher's delivery into a runnable that
  // keeps `_PushMessage`. With an image `msg_` may be empty: the entry's id is the image's
  // (a message rebuilt from it is valid, an application message).
  _EExecutionCmdID PushImage(py::handle msg_, std::shared_ptr<const letterview::Image> img_, py::handle msgDump_,
                             py::handle pldDump_, py::handle bCustomPL_, py::handle customDesCB_,
                             py::handle callback_);
  // A kept route's push (`fwmt/api/letterroute.hpp`): the entry of an application message's
  // image into the external queue, as `PushImage` makes it for the runtime's own queue, the
  // state tests left to the route's key. False, the entry let go, where the queue refused.
  bool PushRouted(std::shared_ptr<const letterview::Image> img_, py::handle callback_);
  // The runtime's own external queue with room for one more now (read without its lock).
  bool HasRoomNow() const;
  // A push's state test: valid, not ceasing, running (or stopping in its tear-down).
  bool TakesPushNow();
  // `built_`: the message manager built `msg_` in this send as `_AppJob::_SendXMsg` has it
  // (its header's type, channel and internal flag are not read again).
  py::object _SendMessage(py::handle msg_, bool built_ = false);
  py::object ForwardDispatchFilterRequest(py::handle relaySieve_, py::handle callback_, bool bAdd_);
  // The sort key of an external-queue entry of a triggered batch.
  static py::object SortKey(py::handle bl_);

  // ---- text form ----------------------------------------------------------------------------
  py::object ToStringPy(bool bCompact_);
  std::string _ToString() override;
  std::string _logPrefixCtr();

  // The Python class and its class-level dispatcher runnable (none until one exists).
  static py::handle PyClass();
  static py::object FwDispRbl();

  // ---- run loop (basestepper_run.cpp, basestepper_queues.cpp) --------------------------------
  // The run driver: one whole run of the runnable on the calling thread. The start
  // semaphore is given once, by the pre-run step, or on the way out of a run that never got
  // there, so a starter never waits for a run that has ended.
  // `self_`: the runnable's Python object (the binding's own), kept for the run's length.
  void _Run(py::handle semStart_, py::handle self_ = py::handle());
  // Queue processing requested from inside one of the task's callbacks: -1 refused, else
  // the number of messages delivered (internal queue: its net decrease).
  int64_t _TriggerQueueProc(bool bExtQueue_);
  virtual _EExecutionCmdID _ExecuteTeardown();
  // The one evaluation of every callback answer and computed command (Python:
  // `_AbsRunnable__EvalXR`); empty handles stand for arguments left out.
  _EExecutionCmdID EvalXR(py::handle executor_, py::handle xres_, std::optional<bool> bCheckBefore_,
                          std::optional<_JobCondition::_EState> abortState_, bool bSkipErrProc_);
  bool ClearCurUserError();
  _EExecutionCmdID ExecuteTeardown();
  _EExecutionCmdID NotifyRunProgress(_ERunProgressID eRunProgressID_);
  _EExecutionCmdID ExecuteAutoManagedExtQueue(bool bCombinedManaged_);
  _EExecutionCmdID ExecuteAutoManagedIntQueue();
  _EExecutionCmdID ExecuteCustomManagedIntQueue();
  std::string LogPrefix();
  // The other steps of the run driver: error-free test, default dispatch filter, set-up,
  // custom external queue, run loop.
  bool HelperA();
  bool HelperB();
  _EExecutionCmdID HelperD();
  _EExecutionCmdID HelperE();
  _EExecutionCmdID HelperF();
  // The cease steps of the run driver: end-of-run cease entry, walk, and its three phases.
  void HelperH();
  void HelperK();
  void HelperG();
  void HelperI();
  void HelperJ();

 private:
  class StartHandOff;
  class CeaseWalk;
  // The steps of the run driver that work on its start semaphore.
  _EExecutionCmdID HelperC(StartHandOff& sem_);
  void HelperL(StartHandOff& sem_);
  // Queue batches and the delivery of one entry. `batch_` (empty) holds the batch; the run
  // of batches hands the same one to each, so its store is made once for the run.
  _EExecutionCmdID BlockingBatch(std::vector<py::object>& batch_);
  // The pause between two cycles of a task that takes its messages in its cycles: the
  // period, during which arriving messages are handled at once.
  _EExecutionCmdID PauseTakingMessages(_CoreFifo& xq_, py::handle period_);
  // An application task's end with accepted messages still in its external queue: nobody
  // takes them any more, which one warning says, with their number.
  void WarnUndelivered();
  _EExecutionCmdID PolledBatch();
  // `first_`: the state command just tested, read at the change count `firstEpoch_`; it
  // stands for the first entry while no change has been counted since.
  _EExecutionCmdID DeliverBatch(std::vector<py::object>& batch_, bool bCountRuns_,
                                std::optional<_EExecutionCmdID> first_ = std::nullopt, uint64_t firstEpoch_ = 0);
  _EExecutionCmdID Deliver(py::handle entry_, py::handle executor_, _EExecutionCmdID result_);
  // EvalXR past the executor's command `r_` (`after_`: the check after the callback).
  _EExecutionCmdID EvalAnswer(_EExecutionCmdID r_, bool after_, std::optional<_JobCondition::_EState> abortState_,
                              bool bSkipErrProc_);
  // The command for the runnable's state (`xcmd::MapExecState2ExecCmdID` of itself), in
  // C++ while its class overrides none of the queries that reads (`native_` tells which).
  _EExecutionCmdID ExecState(bool* native_ = nullptr) const;
  // ExecState past its kept answer (out of the line of the answer's hit).
  _EExecutionCmdID ExecStateAsked(bool* native_, py::handle ft_, bool scoped_) const;
  _EExecutionCmdID OwnerStateCmd() override { return ExecState(); }
  // Plan flag; false once the plan is gone.
  bool Plans(_ERblExecStepID step_) const;
  py::object Executor(_ERblApiFuncTag tag_) const;
  void SetApiContext(_ETaskApiContextID ctx_);
  void SetXPhase(_ETaskXPhaseID ph_);
  // The owning task's cease state as a C++ value.
  _ELcCeaseTLBState CeaseState() const;

  // What the construction hands over in its commit step.
  void Commit(_ERblType type_, py::object card_, py::handle conn_);
  void FailCleanUp();
  // The Python object of the runnable: the one its run loop was called on while that runs
  // (no look-up of the object by its C++ part per query), else looked up.
  py::object Self() const {
    if (PyObject* s = runSelf_.load(std::memory_order_relaxed)) return py::reinterpret_borrow<py::object>(s);
    return PySelfOf(*this);
  }
  // A query as the runnable itself answers it (a subclass may redefine it).
  bool SelfQuery(const char* name_) const;
  // `_isProvidingExternalQueue` as the runnable answers it (C++ unless its class redefines it).
  bool ProvidesExternalQueue() const;
  void RemoveDefaultDispatchFilter();

  std::optional<_ERblType> t_;
  pyx::AnyThreadRef xq_, iq_, utc_, rn_, tp_, xc_, cbr_, ft_;
  std::shared_ptr<_Mutex> md_;
  std::shared_ptr<_ARblApiGuide> ag_;
  std::shared_ptr<_RunnableExecutionPlan> xp_;
  std::shared_ptr<_RunnableExecutorTable> xtors_;
  // The Python objects of the guide, the plan and the executor table, held while they are
  // (so that the collector reaches their references through them).
  pyx::AnyThreadRef agObj_, xpObj_, xtorsObj_;
  // Borrowed from the run loop's caller, which holds it for the loop's length; read and
  // written with the GIL held.
  std::atomic<PyObject*> runSelf_{nullptr};
  // Accepted messages taken from the external queue and let go undelivered (a batch cut
  // short by the task's end), for the warning at the end of its run.
  std::atomic<int64_t> undelivered_{0};
  // "<name> (id <id>)" of its task as the end of its run named it, for what is told about
  // it later (the badge may be gone by then). Under the GIL.
  std::string endedAs_;
  // The state reading of `KeptPredicateAt`; read and written with the GIL held, emptied at
  // every change of `ft_`. The task is borrowed (`ft_` holds it), the holder only compared;
  // all of it stands for the task `task` in the class state `tag`.
  struct KeptState {
    PyObject* task = nullptr;
    _AbsCoreJob* job = nullptr;
    PyObject* holder = nullptr;
    uint64_t epoch = 0;
    int32_t state = -1;  // negative: none kept
    unsigned int tag = 0;
    uint32_t own = 0;
    // The task as the runtime's own for the members asked at every message (`KeptHop`),
    // null: not found yet.
    _AbsCoreJob* hops[static_cast<size_t>(KeptHopAt::kCount)] = {};
  };
  mutable KeptState kept_;

};

// The executor of one callback of one runnable.
class _RunnableApiExecutor : public _AbsSlotsObject {
 public:
  enum Field : size_t { kR, kEr, kAg, kAf, kFid, kXh, kP1, kP2, kAa, kAk, kFieldCount };

  // Checks a to g in order; the first failure is reported (VFE_00135..140, 146, 147) and
  // leaves the executor cleaned up.
  _RunnableApiExecutor(py::handle bUtRbl_, py::handle apiGuide_, py::handle fid_, py::handle xcpHdlr_);

  bool isUsable() const { return fid_.has_value(); }
  py::object Get(Field f) const { return f_.Get(f); }
  py::object bTD() const;
  py::object xph() const;

  void _SetExecutorParams(py::handle param1_ = py::none(), py::handle param2_ = py::none(),
                          py::handle args_ = py::none(), py::handle kwargs_ = py::none());
  // The run of the callback; the command of the run (none for an unusable executor).
  py::object _Execute();
  // `_Execute` with its command as C++ (the command object stored as `_Execute` stores it).
  _EExecutionCmdID ExecuteCmd();
  // `ExecuteCmd` of an external message whose step the runnable `r_` calls itself
  // (`_AbsRunnable::OwnsExternalStep`), with no callback of its own: the same records without
  // the parameters' fields; none, nothing done, for any other callback.
  std::optional<_EExecutionCmdID> ExecuteOwnStep(_AbsRunnable& r_, py::handle msg_);
  py::object HandleXcp(py::handle xcp_);
  void ProcXRAbort();
  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

  py::object Text() const;
  py::object LogPrefix() const;
  std::string _ToString() override;
  void _CleanUp() override;

 private:
  // Step f of the construction: the callback the guide holds for the tag, or null.
  py::object SelectCallback();
  _AbsRunnable& Runnable() const;
  // The runnable of the field's object `r_`.
  static _AbsRunnable& RunnableOf(const py::object& r_);
  // The guarded section of a run: phase, call, answer check, self check, record, abort
  // processing. `result_` holds the call result as far as the section got; `cmd_` its
  // command once the section converted it for the abort test and came to its end.
  void Guarded(py::object& result_, std::optional<_EExecutionCmdID>& cmd_);
  // The guarded section past the call.
  void AfterCall(const py::object& rbl_, const py::object& ag_, _AbsRunnable& r_, py::object& result_,
                 std::optional<_EExecutionCmdID>& cmd_);
  py::object CallWithStartArgs(const py::object& af_);
  std::optional<py::object> OwnRunExecutable(const py::object& af_, _AbsRunnable& r_);
  py::object HandleCaught(const py::error_already_set& e_);
  // body_(result, cmd) under the guarded section's exception handling; sets and answers the
  // command of the result as it stands, also when the handling raises.
  template <class Body>
  _EExecutionCmdID CallCaught(Body&& body_);

  pyx::RefFields<kFieldCount> f_;
  std::optional<int64_t> fid_;
  std::optional<bool> bTD_;
  std::optional<_ETaskXPhaseID> xph_;
};

// Trampoline of the runnable: the hooks of the error handler and of the lifecycle-proxy
// client reach a Python subclass's overrides.
template <class T = _AbsRunnable>
class PyAbsRunnableT : public PyVitalBrokerUserT<T, PyFaultCatcherT<T>> {
 public:
  using PyVitalBrokerUserT<T, PyFaultCatcherT<T>>::PyVitalBrokerUserT;

  // The hooks that the main service asks of itself.
  py::object _lcCeaseTLB() const override {
    py::object v = pyx::PropertyOverride<T>(this, "_lcCeaseTLB");
    return v ? v : T::_lcCeaseTLB();
  }
  void _UpdateCeaseTLB(bool bEnding_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_UpdateCeaseTLB")) {
      ov(py::arg("bEnding_") = bEnding_);
      return;
    }
    T::_UpdateCeaseTLB(bEnding_);
  }
  _EProcessingFeasibilityID _GetProcessingFeasibility(py::handle errLog_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_GetProcessingFeasibility"))
      return pyx::EnumMemberOf<_EProcessingFeasibilityID>(ov(py::arg("errLog_") = errLog_))
          .value_or(_EProcessingFeasibilityID::eUnfeasible);
    return T::_GetProcessingFeasibility(errLog_);
  }
  py::object _ProcErrors(bool bCheckForFEOnly_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_ProcErrors"))
      return ov(py::arg("bCheckForFEOnly_") = bCheckForFEOnly_);
    return T::_ProcErrors(bCheckForFEOnly_);
  }
  _EExecutionCmdID _ExecuteTeardown() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_ExecuteTeardown"))
      return xcmd::ConvertFrom(ov());
    return T::_ExecuteTeardown();
  }
};

}  // namespace qyr
