// The lifecycle guard object: the one owner and writer of the framework's lifecycle state
// (`_Vitality`). The lifecycle manager constructs it with its pass and its callback
// interface (`_TILcManager`); the guard records started, stopped and failed components,
// tells the manager of a recorded failure (after giving its lock back), answers the state
// queries and the failure root-cause views under its lock, and keeps the alive-counter
// data (`_LcMonData`) that its thread samples from the monitor. Its state vocabulary is
// `_EVitalSentryState`.
//
// Valid exactly while it holds its lock `__l` (a `_PyRLock`, the runtime's recursive lock). Every operation
// reads the lock and the state once, tests validity without a lock, and tests it again
// under the lock: an operation that meets the owner's clean-up answers as an invalid guard.
// The clean-up holds the lock while it empties the guard, so queries and writes on other
// threads end first. Lock order: the proxy's and the manager's API locks, the guard's lock,
// the lifecycle state's lock. Everything needs the GIL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _VitalSentry : public _IVitalSentry {
 public:
  #define QYR_EVITALSENTRYSTATE_MEMBERS(X) \
    X(eFailed, -1)                         \
    X(eInitialized, 0)                     \
    X(ePendingRun, 1)                      \
    X(eRunning, 2)                         \
    X(ePendingStop, 3)                     \
    X(eDone, 4)
  QYR_ENUM(_EVitalSentryState, int32_t, QYR_EVITALSENTRYSTATE_MEMBERS);
  // The member's name without its leading "e".
  static const char* CompactName(_EVitalSentryState s_);

  // The guard's record of the monitor's alive counter: what the last sample held and how
  // many samples in a row showed too little advance. Stores what it is given, unchecked;
  // takes no lock (only the guard thread uses it). The guard's quiet cycles (C++ state only) keep
  // the two counters as C++ integers, which the properties then answer; any other store
  // turns them back into the fields first.
  class _LcMonData : public _AbsSlotsObject {
   public:
    explicit _LcMonData(py::object lcMonAACThreshold_);

    py::object isShutdownEnabled() const { return f_.Get(kBS); }
    py::object aliveAlarmCounter() const { return Counter(kAac, aacN_); }
    py::object aliveCounter() const { return Counter(kAc, acN_); }
    void setIsShutdownEnabled(py::object val_) { Store(kBS, std::move(val_)); }
    void setAliveAlarmCounter(py::object val_) { Store(kAac, std::move(val_)); }
    void setAliveCounter(py::object val_) { Store(kAc, std::move(val_)); }
    py::object _hpDivAB() const { return f_.Get(kCsdph); }
    py::object threshold() const { return f_.Get(kTrsh); }
    // The alarm counter is above the threshold; false while either is none.
    bool isAliveAlarmOn() const;
    void _Update(py::object bSDEnabled_, py::object curSDPh_, py::object aliveCtr_);

    // The number of stores other than the quiet ones (no GIL needed to read it).
    uint64_t StoreCount() const { return stores_.load(std::memory_order_acquire); }
    // A quiet cycle's result (no GIL): false, and nothing stored, when another store came
    // after `stores_` was read as `seen_` or the record was cleaned up.
    bool StoreQuiet(uint64_t seen_, int64_t aliveCtr_, int64_t alarmCtr_);

    std::string _ToString() override { return std::string(); }
    void _CleanUp() override;

   private:
    static constexpr size_t kTrsh = 0, kBS = 1, kAac = 2, kAc = 3, kCsdph = 4;
    py::object Counter(size_t i_, const std::atomic<int64_t>& n_) const;
    // Puts the quiet counters back into their fields (the GIL held).
    void Settle();
    void Store(size_t i_, py::object val_);
    pyx::RefFields<5> f_;
    std::atomic<uint64_t> stores_{0};
    std::atomic<bool> quiet_{false}, cleaned_{false};
    std::atomic<int64_t> acN_{0}, aacN_{0};
  };

  static constexpr int64_t kDefaultRunCycleLoopTimespanMS = 20;
  static constexpr int64_t kLcMonAliveAlarmCounterThreshold = 20;

  // `bRefused_`: a guard was registered already; the object stays invalid.
  _VitalSentry(std::optional<int64_t> ppass_, bool bRefused_);
  // True when a guard is registered: reported and booked as the set-up failure (the
  // construction's first check, before the object exists).
  static bool RefuseSecondGuard();
  // The construction's further steps once the object has its Python object `self_`.
  void Construct(py::handle self_, py::handle vitalChiefTIF_);

  bool _isInvalid() const { return f_.IsNone(kL); }

#define QYR_SENTRY_QUERY(name) \
  bool name() override { return AskFlag(&_IVitality::name); }
  QYR_SENTRY_QUERY(isLcOperable)
  QYR_SENTRY_QUERY(isLcCoreOperable)
  QYR_SENTRY_QUERY(isLcStarted)
  QYR_SENTRY_QUERY(isTaskManagerStarted)
  QYR_SENTRY_QUERY(isCoreHeadStarted)
  QYR_SENTRY_QUERY(isMainXTaskStarted)
  QYR_SENTRY_QUERY(isLcStopped)
  QYR_SENTRY_QUERY(isTaskManagerStopped)
  QYR_SENTRY_QUERY(isCoreHeadStopped)
  QYR_SENTRY_QUERY(isMainXTaskStopped)
  QYR_SENTRY_QUERY(isLcFailed)
  QYR_SENTRY_QUERY(isTaskManagerFailed)
  QYR_SENTRY_QUERY(isFwCompFailed)
  QYR_SENTRY_QUERY(isCoreHeadFailed)
  QYR_SENTRY_QUERY(isXTaskFailed)
  QYR_SENTRY_QUERY(isMainXTaskFailed)
  QYR_SENTRY_QUERY(isMiscCompFailed)
  QYR_SENTRY_QUERY(hasLcAnyFailureState)
#undef QYR_SENTRY_QUERY
  // `hasLcAnyFailureState` as the manager's per-send query asks it: the guard's lock found
  // free (or this thread's) is not taken; held by another thread, it is waited for.
  // `lock_`: given the guard's lock read (none once cleaned up), for an answer kept by it.
  bool HasAnyFailureOnSend(py::object* lock_ = nullptr);
  py::object vitalCausePane() override;
  bool HasLcCompFRC(py::object lcCID_, py::object atask_) override;
  py::object GetLcCompFrcView(py::object lcCID_, py::object atask_) override;

  py::object _GGetVitality(bool bBypassApiLock_) override;
  py::object _GSetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) override;
  py::object _GSetLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_, bool bSkipReply_,
                            bool bInternalCall_) override;

  // ---- the guard thread (vitalsentry_run.cpp) ----
  // Checks, creates and starts the guard thread; true once it was started. The thread runs
  // the manager's set-up and gives `semStartStop_` (a host semaphore the caller holds) when
  // the set-up has ended, then loops until a stop or the coordinated shutdown.
  bool _GStart(py::handle semStartStop_, py::handle vitalChiefSetupRunner_);
  // Asks the loop to end; `semStartStop_` (or none) is given once it has.
  void _GStop(py::handle semStartStop_);
  // Waits for the guard thread's end (nothing on the guard thread itself), at most the
  // join budget (JoinBudgetMS); a Ctrl+C on the main thread raises KeyboardInterrupt out of
  // the wait.
  void _GJoin();
  // The join's wait, at most `span_`: true once the thread has ended (its body left and the
  // host thread gone), or when there is no running thread to wait for. The GIL is given up;
  // on the main thread a Ctrl+C raises KeyboardInterrupt out of it.
  bool JoinFor(std::chrono::milliseconds span_);
  // The end of the thread body, at most `span_` (no wait on the guard thread itself or
  // without a running thread); true once it has ended. Ctrl+C as in JoinFor.
  bool AwaitEnd(std::chrono::milliseconds span_);
  // The start request's wait for the hand-off, at most `span_`: true once the thread gave the
  // start semaphore or ended without giving it. Ctrl+C as in JoinFor.
  bool AwaitHandOff(std::chrono::milliseconds span_);
  // A start that gave up on the set-up leaves what is left of its undo (`undo_`, called
  // without arguments) to the guard thread, which runs it once its body is done. False when
  // the body is done already: the caller undoes the start itself then.
  bool LeaveUndo(py::object undo_);
  // The guard thread was started and its body has not ended yet (no Python call).
  bool IsThreadRunning() const { return Launched() && !ended_.IsSet(); }
  // The guard thread was started and its body has ended (no Python call).
  bool IsThreadEnded() const { return Launched() && ended_.IsSet(); }
  // The thread's name for reports, "VitalSentry" when there is none.
  std::string ThreadName() const;
  // The wait budget of one shutdown phase, in milliseconds: the monitor's `mon_` when it sets
  // one (none: the monitor class's, which tests may set), else the built-in one.
  static int64_t PhaseBudgetMS(py::handle mon_);
  // The bound of the framework's join on the guard thread: what the guard's shutdown takes
  // at most, its gate waits (five budgets) and the final stop (two: the main task, then the
  // other tasks), and one budget more.
  static int64_t JoinBudgetMS(py::handle mon_) { return 8 * PhaseBudgetMS(mon_); }
  bool _isGRunning() const { return Is(_EVitalSentryState::eRunning); }
  bool _isGStarted() const;
  bool _isGStopped() const { return Is(_EVitalSentryState::eDone); }
  bool _isGFailed() const { return Is(_EVitalSentryState::eFailed); }
  // The shutdown step (gates, end of the coordinated shutdown, the manager's final stop)
  // for a guard whose set-up failed: its thread ended without running it, so the tasks
  // that came up before the failure would run on. The manager's join runs it on its own
  // thread, with the manager's monitor `lcMon_`, once the guard thread has ended. Nothing
  // for a guard in any other state.
  void _GShutdownAfterFailedSetup(py::handle lcMon_);
  // A wait of the shutdown that ran out with something left behind (the task `atask_`, or
  // none): the line `text_` is logged and the failure of `lcCID_` booked with it (no reply to
  // the manager), unless one is booked already; its code the guard's own unless `errCode_`
  // (a signed code) is given. Answers whether it was booked.
  bool BookLeftBehind(_ELcCompID lcCID_, const std::string& text_, py::handle atask_,
                      std::optional<int64_t> errCode_ = std::nullopt);
  void _GSetLcMonitorImpl(py::handle vitalWatchCore_);
  void _GUpdateRunCycleLoopTimespanMS(py::handle rclTSMS_);

  // The text form; none while invalid.
  std::optional<std::string> Text();
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

  // The fields as they are held (Python: the private names `_VitalSentry__...`).
  enum EField : size_t { kF = 0, kH, kL, kM, kS, kMi, kMd, kSt, kMsr, kFieldCount };
  py::object _field(EField i_) const { return f_.Get(i_); }
  std::optional<_EVitalSentryState> _state() const;

 private:
  static constexpr int32_t kNoState = INT32_MIN;

  // The state query `fn_` under the lock, `invalid_` for an invalid guard.
  template <class Fn, class R>
  R Ask(Fn fn_, R invalid_);
  bool AskFlag(_IVitality::Query q_);

  bool Is(_EVitalSentryState s_) const { return !_isInvalid() && _state() == s_; }
  // A state store that leaves a cleaned-up guard without state.
  void SetState(_EVitalSentryState s_);
  // Gives the semaphore held in `__s`, if any, and empties the field; a start waiting for
  // the hand-off goes on.
  void GiveHeldSemaphore();
  // The host thread of a body that has ended is gone too, at most `span_` later.
  bool AwaitHostThreadEnd(py::handle thread_, std::chrono::milliseconds span_);
  void ThreadBody();
  bool SetupRun();
  bool SetupFailed();
  // The body is done: an undo left by the start runs now (its failure is reported).
  void RunLeftUndo();
  void Loop();
  // What a quiet cycle needs from the last full alive step; `ok` when that step took the
  // path a quiet cycle repeats (vitalsentry_run.cpp).
  struct QuietBasis {
    bool ok = false;
    int64_t offset = 0, threshold = 0;
    bool alarmBenign = false;  // an alarm would end the step without acting
  };
  struct Quiet;
  void AliveStep(py::handle mon_, QuietBasis* basis_ = nullptr);
  bool ArmQuiet(Quiet& q_, py::handle mgr_, py::handle mon_, const QuietBasis& basis_, uint64_t seen_);
  bool QuietCycle(Quiet& q_);
  void GateStep(py::handle mon_);
  void GateWait(py::handle mon_, bool bPendingShutdownGate_);

  const bool refused_;
  std::atomic<int32_t> mst_{kNoState};
  // Bumped by a change of the period or the monitor and by the clean-up: a quiet cycle ends.
  std::atomic<uint64_t> cfg_{0};
  pyx::RefFields<kFieldCount> f_;
  // Set by the guard thread: when it gave the start semaphore (or ended without), and when
  // its body ended on any way out. The start request and the joins wait on them.
  pyx::Event handOff_;
  pyx::Event ended_;
  std::atomic<bool> launched_{false};  // the host thread was started
  // The start's undo left to the guard thread (`LeaveUndo`): 0 none, 1 left, 2 the body done.
  std::atomic<int8_t> undoState_{0};
  pyx::RefFields<1> leftUndo_;
  // In a child made by fork the guard thread stayed in the parent: nothing here waits for it.
  std::atomic<bool> forkedAway_{false};
  bool Launched() const {
    return launched_.load(std::memory_order_acquire) && !forkedAway_.load(std::memory_order_acquire);
  }
  friend class pyx::ForkHook<_VitalSentry>;
  void _BeforeFork() {}
  void _AfterForkParent() {}
  // No lock here (a thread gone with the fork may hold the events' own).
  void _AfterForkChild() { forkedAway_.store(launched_.load(std::memory_order_relaxed), std::memory_order_release); }
  pyx::ForkHook<_VitalSentry> forkHook_{this};  // the last member
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_VitalSentry::_EVitalSentryState)
