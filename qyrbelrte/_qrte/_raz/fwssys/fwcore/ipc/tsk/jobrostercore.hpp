// The task manager: `_TaskEntry`, one row of the task table, and `_JobRosterCore`, the one
// task manager of the process with its engine (task tables by task id, host thread and
// name; enclosing of calling threads; prechecks; creation, start, stop and join of
// framework tasks and application tasks; stop-all; the reaction to a lifecycle failure).
//
// Tasks, rows, profiles and connections are reached through their Python objects, so that
// task classes written in Python answer alike. The three tables are dictionaries that keep
// their insertion order; the table mutex `__md` guards every read and change of them and of
// the indexes beside them. Every look-up and removal goes by key: a row keeps the keys it
// was filed under and holds its host thread (the thread key is that object's identity).
//
// Rows leave with their tasks: the state holder and the end of a thread that had a row of
// its own give end notices (`jobroster::NoteTaskEnd`), which the next request takes
// (`Settle`): a row whose task has ended, was cleaned up or whose thread has ended leaves,
// and an ended task goes to the deferred clean-ups that the next start processes.
//
// Locks, outermost first: an application task connection's API mutex, the API mutex `__ma`
// (creation, start, stop, join look-up, table insertion), the table mutex `__md`, a task's
// own mutexes. Nothing that holds `__md` takes `__ma`, cleans a task up or waits for another
// thread, and nothing waits holding `__ma`: an asynchronous start files its task as
// starting under `__md`, gives `__ma` back and then waits for its own hand-off semaphore.
// Every member needs the GIL; every wait releases it.
//
// In a forked child the host's fork hook (or, after a fork made outside the host, the first
// use of a lock) renews the mutexes and lets go of the tasks of the parent's threads. (The stop of the running tasks at interpreter exit works without
// the manager: `jobroster::StopRunningTasks`.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"

namespace qyr {

// One row: a view on one framework task, read anew at every query.
class _TaskEntry : public _AbsSlotsObject {
 public:
  // Anything but a framework task is reported (FE_00103) and leaves the row empty and
  // cleaned up.
  explicit _TaskEntry(py::handle taskInst_);

  py::object teTaskInst() const { return ti_.Get(0); }
  py::object teJobEmblem() const;
  py::object teTaskID() const;
  py::object teTaskName() const;
  bool teIsAutoEnclosedEntry() const;
  bool teIsJoinableEntry() const;
  bool teIsXTaskEntry() const;
  py::object teUTAgent() const;

  // None for an empty row.
  py::object _ToStringPy(bool bPrintUID_ = false, bool bPrintNID_ = false) const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The manager's filing of the row (C++ only): the keys it was filed under, read back to
  // take it out by key, and the host thread whose identity is the thread key, held while
  // the row is filed so that no other thread object can take that identity meanwhile; the
  // key of the connection that gives a disconnect notice for the row (none: asked at
  // every request); the address key it is filed under (its removal then matches by identity).
  enum : size_t { kKeyTid, kKeyThread, kKeyName, kKeyHost, kKeyConn, kKeyAddr, kKeyCount };
  void File(py::object tid_, py::object threadKey_, py::object name_, py::object host_);
  void FileConn(py::object connKey_) { keys_.Set(kKeyConn, std::move(connKey_)); }
  void FileAddr(py::object addrKey_) { keys_.Set(kKeyAddr, std::move(addrKey_)); }
  py::object FiledKey(size_t i_) const { return keys_.Get(i_); }

 private:
  pyx::RefFields<1> ti_;
  pyx::RefFields<kKeyCount> keys_;
};

// The face and the proxy client each bring an object base: the manager's clean-up marks
// both. Of their two `enable_shared_from_this` bases neither is usable; the third one here
// makes the pick of one fail cleanly, so the holders of the bindings are built as for any
// class without it.
class _JobRosterCore : public _TaskManager,
                       public _VitalBrokerUser,
                       public _ITMgrImpl,
                       public _ITTMgr,
                       public std::enable_shared_from_this<_JobRosterCore> {
 public:
  // What the lock guard's look-up of the calling task answers on `task_`'s own host thread
  // `hthrd_` (the task encloses none): the task's id while the registered manager's own
  // look-up finds the task's row for the calling thread. Found by the thread's key alone,
  // without the look-up's steps; none where only the look-up can tell.
  // Asked only where OwnLookUpHere holds.
  static std::optional<std::optional<int64_t>> OwnThreadGuardUID(py::handle task_, py::handle hthrd_);
  // Whether the calling thread is `task_`'s own host thread `hthrd_` (the task encloses
  // none) and the lock guard's look-up of the calling task is the registered manager's own:
  // a look-up that runs no Python code and finds at most the task's own row.
  static bool OwnLookUpHere(py::handle task_, py::handle hthrd_);

  // Every field none; `Construct` does the rest once the Python object exists.
  _JobRosterCore() = default;
  ~_JobRosterCore() override;

  // The construction steps: singleton check, fields, enclosing of the calling thread,
  // registration. A refused construction is reported and leaves the object cleaned up.
  void Construct(py::handle self_);

  // ---- class operations -----------------------------------------------------------------
  static bool _ClsDepInjection(py::handle dinjCmd_);
  // The lifecycle proxy of the registered manager, or none.
  static py::object _GetVitalBroker();
  static py::object GetTaskOpPreCheck_(py::handle taskInst_, _EJobActsID taskOpID_, py::handle tskOpPCheck_);
  static py::object CreateXTaskProfile_(py::handle utConn_, py::handle enclHThrd_ = py::none(),
                                         py::handle profileAttrs_ = py::none());
  // The class-level lists as new Python lists.
  static py::list SkippedToStopList();
  static py::list PendingCleanupList();

  // ---- object base, proxy client ---------------------------------------------------------
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;
  py::object _PcClientName() override;

  // ---- gates and fields -----------------------------------------------------------------
  bool isInvalid_() const { return f_.IsNone(kTt); }
  bool isInvalidOrFailed_() const;
  bool isApiNotAvailable_() const;
  // None before construction set it and after clean-up.
  std::optional<bool> _bF() const;
  py::object FieldObj(size_t i_) const { return f_.Get(i_); }
  py::object MutexObj(bool api_) const;
  py::object SemObj() const;
  // The monitor and the three tables Python reads, then the indexes of the C++ side: rows
  // by the address of their task (`kTa`, how end notices find a row), the rows that
  // message peer ids name (`kTp`, by the peer's value), and of the application tasks' rows
  // those whose connection gives disconnect notices, by its C++ address (`kTc`), and the
  // others, by task id (`kTq`: their connections are asked at every request; these two
  // are the rows that a lost connection takes out).
  enum : size_t { kM, kTn, kTt, kTu, kTa, kTp, kTc, kTq, kCount };

  // ---- _ITMgrImpl -----------------------------------------------------------------------
  py::object _isTMgrAvailable() override;
  py::object _IsCurTask(py::object taskID_) override;
  py::object _CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_, py::object enclHThrd_,
                         py::object rmask_, py::object delayedStartMS_, py::object args_, py::object kwargs_,
                         py::object tpAttrs_, py::object bStart_, py::object tskOpPCheck_) override;
  py::object _CreateThread(py::object fwthrdPrf_, py::object utConn_, py::object taskName_, py::object enclHThrd_,
                           py::object bStart_, py::object thrdTgtCIF_, py::object args_, py::object kwargs_,
                           py::object tpAttrs_, py::object tskOpPCheck_) override;
  py::object _GetCurJobEmblem() override;
  py::object _GetTask(py::object taskID_, py::object bDoWarn_) override;
  py::object _GetTaskID(py::object taskName_) override;
  py::object _GetJobEmblem(py::object taskID_, py::object bDoWarn_) override;
  py::object _GetTaskError(py::object taskID_) override;
  py::object _StartTask(py::object taskID_, py::object tskOpPCheck_) override {
    return StartTask3(taskID_, tskOpPCheck_, false);
  }
  py::object _StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_,
                       py::object tskOpPCheck_) override;
  py::object _JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_) override {
    return JoinTask4(taskID_, timeout_, tskOpPCheck_, py::none());
  }
  py::object _SelfCheckTask(py::object taskID_) override;
  py::object _StartRUzar(py::object utConn_, py::object tskOpPCheck_) override;
  py::object _StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_,
                        py::object tskOpPCheck_) override;
  py::object _JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_) override;
  // The full forms of the start and the join (the interface leaves out the last argument).
  py::object StartTask3(py::object taskID_, py::object tskOpPCheck_, bool bSkipPrecheck_);
  py::object JoinTask4(py::object taskID_, py::object timeout_, py::object tskOpPCheck_, py::object curTask_);

  // ---- _ITTMgr --------------------------------------------------------------------------
  py::object _HMDivCH() override;
  py::object _GetCurTask(py::object bAutoEncl_) override;
  py::object _GetXTasks(py::object bRunningOnly_, py::object bJoinableOnly_, py::object bUID_,
                        py::object lstUIDs_) override;
  py::object _GetProxyInfoReplacementData() override;
  py::object _GetTaskErrorByTID(py::object taskID_) override;
  py::object _SetLcMonitorImpl(py::object vitalWatchCore_) override;
  py::object _InjectVitalBroker(py::object vitalBroker_) override;
  py::object _StopAllTasks(py::object bCleanupStoppedTasks_, py::object lstSkipTaskIDs_) override;
  py::object _HMDivCB(py::object frcTask_) override;
  py::object _AddTaskEntry(py::object taskInst_, py::object bRemoveAutoEnclTE_) override;
  py::object _DetachTask(py::object taskInst_, py::object cleanup_) override;

  // ---- the engine (Python: `_JobRosterCore__<name>`; C++: `<name>_`) ------------------------------------
  bool AddToTable_(py::handle taskInst_);
  bool RemoveFromTable_(py::handle taskInst_);
  py::object GetTableEntry_(py::handle taskID_, py::handle hthrd_, bool bDoWarn_ = true);
  // Processes the deferred clean-ups and the rows of ended tasks; `keep_` (a task) stays
  // deferred.
  void HMPCU_(py::handle keep_ = py::handle());
  void CleanUpTaskInstance_(py::handle taskInst_);
  py::object EncloseCurThread_(bool bAEnclosed_, bool bSkipCheck_);
  // (badge, task) of the calling thread, or (none, none).
  std::pair<py::object, py::object> GetCurJobEmblem_(bool bAutoEncl_ = false);
  bool PrecheckExecutableRequest_(py::handle tskID_, py::handle aprofile_, py::handle enclPyThrd_);
  py::object CreateStartProfiledTask_(py::handle fwtPrf_, py::handle bStart_, py::handle tskOpPCheck_);
  py::object CreateStartThread_(py::handle fwthrdPrf_, py::handle utConn_, py::handle taskName_,
                                 py::handle enclHThrd_, py::handle bStart_, py::handle thrdTgtCIF_, py::handle args_,
                                 py::handle kwargs_, py::handle tpAttrs_, py::handle tskOpPCheck_);
  bool StartTaskInst_(py::handle taskInst_, py::handle tskOpPCheck_, _LockKitHold& apiHold_, bool cleanupOnFailure_ = false);
  py::object StopTaskByID_(py::handle taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                            py::handle tskOpPCheck_ = py::none(), py::handle curTask_ = py::none(), bool bLA_ = true);
  // The stopped tasks.
  py::list StopAllTasks_(bool bCleanupStoppedTasks_, py::handle lstSkipTaskIDs_, bool bSkipStartupThrd_,
                          bool bSkipAutoEnclosed_ = false);
  py::object BookmarkCurTask_(_EFwApiBookmarkID eFwApiBookmarkID_, py::handle curTask_ = py::none());
  bool CheckForReraiseQyrFault_(py::handle xcp_, bool bForceReraise_ = true);
  void HandleQyrBaseXcp_(py::handle xcp_, py::handle bCausedByTMgr_ = py::none(), py::handle curTask_ = py::none());
  void HMDivDC_(py::handle frcTask_ = py::none());

  // The application tasks' rows as they are now, each (task, agent), copied under `__md`
  // and nothing asked of them meanwhile (the live view looks at them after).
  std::vector<std::pair<py::object, py::object>> XTaskRows();

  // The API and table mutexes and the start semaphore (null while invalid).
  std::shared_ptr<_LockKitBase> Ma() const;
  std::shared_ptr<_LockKitBase> Md() const;
  std::shared_ptr<_LockKitBase> S() const;

 private:
  // The Python object of this manager (none while it has none).
  py::object Self() const;
  // The task of a row (none for none).
  static py::object TaskOf(py::handle entry_);
  // Removes the rows of the given tasks under `__md` and answers the tasks whose rows were
  // removed; the callers clean the tasks up after `__md` is given.
  std::vector<py::object> RemoveRows(const std::vector<py::object>& tasks_);
  // The same for `n_` tasks from `tasks_`, the removed ones appended to `removed_` (if given);
  // answers how many were removed.
  size_t RemoveRowsOf(const py::object* tasks_, size_t n_, std::pmr::vector<py::object>* removed_);
  // Cleans up a task that has left the tables: at once, or deferred while it still runs
  // (in cease mode or driving an application task).
  void CleanUpOrDefer(py::handle taskInst_);
  // bValid_: the caller has just found the task valid.
  static void CleanUpNow(py::handle taskInst_, bool bValid_ = false);
  // bEnded_: the task was found ended (so the clean-up need not ask again).
  static void Defer(py::handle taskInst_, bool bEnded_ = false);
  // Takes the rows of application tasks whose connection is gone out of the tables and
  // answers their tasks: the rows the disconnect notices name, and those of connections
  // that give none.
  std::vector<py::object> TakeDisconnectedRows();
  // Files an application task's row by its connection (the table mutex held).
  void FileByConn(py::handle entry_, py::handle task_, py::handle tid_);
  // The row of the framework task that serves a message peer (the main service's, the
  // timer manager's), or none.
  py::object PeerEntry(py::handle peer_);
  // A start that encloses `enclThrd_` from a calling thread that runs a task of its own
  // (not an automatically enclosed one) is refused (reported).
  bool RefuseEnclosingOwnRow(py::handle enclThrd_);
  // The automatically enclosed row of a thread makes room for the task that encloses it.
  void ReplaceAutoEnclosedRow(py::handle enclThrd_);
  // Takes the hand-off semaphore once the started task's thread gave it, or once that
  // thread has ended; a Ctrl+C on the main thread raises from here. `starter_`, when
  // given, is the calling task's id as the lock guard would look it up (see
  // AnswersCurTaskAgain): the takes are booked against it without asking again.
  void AwaitStartSignal(py::handle task_, _LockKitBase& sem_, const std::optional<std::optional<int64_t>>& starter_);
  // Whether the lock guard's look-up of the calling task would answer `curTask_` (just
  // looked up by this manager) again with nothing else done.
  bool AnswersCurTaskAgain(py::handle curTask_);
  // Whether a start hand-off for this task reaches no Python code (its guard's notices may
  // stay untold while nobody else holds it).
  static bool HandOffStaysInside(py::handle task_);
  // Whether the lock guard's look-up of the calling task is this manager's own.
  bool GuardAsksOwnLookUp();
  static void RecordSkipped(py::handle id_);
  // A task with this id whose clean-up waits for its end, or none.
  static py::object PendingTask(py::handle taskID_);
  // A caught exception: raised on when it passes through a request, else wrapped.
  py::object WrapCaught(py::error_already_set& e_);
  void NotifyTMgrFailure(_EFwErrorCode code_, const std::string& msg_);
  // Sets a synchronous task that asks for itself during a coordinated shutdown to a
  // pending stop; true when the rule applied.
  bool ShutdownRule(py::handle task_);

  // Takes the end notices (`jobroster::NoteTaskEnd`) and the rows of the tasks that have
  // ended or were cleaned up out of the tables; an ended task goes to the deferred
  // clean-ups. A task that has not ended yet (its thread still runs its last steps) keeps
  // its notice for a later request. Called at the start of requests, holding no lock of
  // the manager; it reads task states only with `__md` given. With `ended_`, the ended
  // tasks go there instead (each with whether it was found ended), in the order they
  // would have been deferred.
  void Settle(std::pmr::vector<std::pair<py::object, bool>>* ended_ = nullptr);
  // The calling thread's own row (none without one), kept per thread while the tables stay
  // unchanged.
  py::object OwnRowEntry();
  // A row (not none) that the thread table files under its own thread key.
  bool StillFiled(py::handle entry_) const;
  // Files the row of a task; false when its id or thread key has a row already.
  bool FileRow(py::handle entry_, py::handle task_);
  // A row whose host thread is the calling thread is noted at that thread's end.
  static void WatchThreadEnd(py::handle task_);
  // An asynchronous start in progress: filed under `__md` before `__ma` is given back, so
  // that no second start of the task begins and a clean-up meanwhile is deferred.
  bool MarkStarting(py::handle task_);
  void UnmarkStarting(py::handle task_);
  bool IsStarting(py::handle task_) const;

  // In a forked child, at the fork hook or the first use of a lock: fresh mutexes and
  // hand-off semaphore, the tasks whose host threads stayed behind marked failed and taken
  // out of the tables.
  void RenewAfterFork() const;
  void ForgetGoneTasks();
  friend class pyx::ForkHook<_JobRosterCore>;
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild();

  pyx::RefFields<kCount> f_;
  mutable std::mutex lm_;  // leaf: the three lock references, the failed flag, the starts
  pyx::ForkLock<std::mutex> lmFork_{lm_, pyx::EForkLock::eFree};
  std::shared_ptr<_Mutex> ma_, md_;
  std::shared_ptr<_BinarySemaphore> s_;
  std::optional<bool> bF_;
  // Tasks in an asynchronous start: a few at a time, kept in place (no node made per start).
  std::vector<uintptr_t> starting_;
  mutable std::atomic<bool> forked_{false};
  pyx::ForkHook<_JobRosterCore> forkHook_{this};  // the last member
};

// A Ctrl+C that a request of the task manager took on the main thread as a failure of the
// manager (the request answers as for any failure), for the front end's request that made
// it, which raises it on: the application is not left to go on as if nothing had come.
// Main thread only, under the GIL.
namespace rosterbreak {
// Keeps `e_` when it is a KeyboardInterrupt on the main thread (the latest one kept).
void Note(const py::error_already_set& e_);
// The interrupt kept since the last call (empty for none), forgotten.
py::object Take();
}  // namespace rosterbreak

}  // namespace qyr
