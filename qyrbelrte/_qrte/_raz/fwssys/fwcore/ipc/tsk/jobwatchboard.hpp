// The records that the lifecycle monitor keeps for every task: the cease states and gate
// flags; the static record (the monitor's own copies of the task's badge and timing card);
// the dynamic record (the task's life signs and its handle on the monitor) with the shared
// dummy record; the cease record with its state machine and gates; the task lifecycle
// record that ties them together and counts life-sign overruns in its alarm status.
//
// The monitor links itself to the dynamic and cease record classes; until then those
// records are invalid and answer neutral values. It is reached by attribute (`isValid`,
// `_isDummyMonitor`, `_isCsdsEnabled`, `_isCsdsRunning`, `_CreateTLB`, `_CreateCeaseTLB`,
// ...), so any object offering these may stand in for it; each use reads the link once.
// Besides its wall-clock update time a dynamic or cease record keeps the monotonic tick of
// that update, from which the time since the last update is measured. The records take no
// lock of their own but the cease record's data mutex (the task's) and leaf locks that only
// move references. Members need the GIL.
#pragma once

#include <chrono>
#include <cstdint>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

namespace vitalhops {
enum class MonQ;  // the monitor's flags (watchcoreport.hpp)
}
class _StopWatch;  // clocktools.hpp
class _JobTimeSheet;  // jobtimesheet.hpp
class _JobEmblem;     // jobemblem.hpp

// What the monitor's sweep reads of its records moves only with this count: a task state
// or clean-up flag recorded, a record cleaned up, a life-sign alarm that changed, the
// monitor linked. While it stands the sweep may skip its walk (vitalwatchcore_records.cpp).
namespace lcrecords {
uint64_t Epoch();
void Touch();
}  // namespace lcrecords

#define QYR_ELCCEASETLBSTATE_MEMBERS(X) \
  X(eNone, 0)                           \
  X(eEndingCease, 85490)                \
  X(eRFTPrepareCeasing, 85491)          \
  X(eEnterCeasing, 85492)               \
  X(ePreShutdownPhase, 85493)           \
  X(eShutdownPhase, 85494)              \
  X(eDeceased, 85495)
QYR_ENUM(_ELcCeaseTLBState, int32_t, QYR_ELCCEASETLBSTATE_MEMBERS);

namespace ceasestate {
using C = _ELcCeaseTLBState;
constexpr bool IsNone(C c) { return c == C::eNone; }
constexpr bool IsEndingCease(C c) { return c == C::eEndingCease; }
constexpr bool IsPrepareCeasing(C c) { return c == C::eRFTPrepareCeasing; }
constexpr bool IsEnterCeasing(C c) { return c == C::eEnterCeasing; }
constexpr bool IsDeceased(C c) { return c == C::eDeceased; }
constexpr bool IsCeasing(C c) { return pyx::Value(C::eEnterCeasing) < pyx::Value(c) && pyx::Value(c) < pyx::Value(C::eDeceased); }
}  // namespace ceasestate

// The gates of a task's cease record, one bit each; a mask is any combination.
#define QYR_ELCCEASEGATEFLAG_MEMBERS(X) \
  X(ebfNone, 0)                         \
  X(ebfCeasingGate, 1)                  \
  X(ebfPreShutdownGate, 2)              \
  X(ebfShutdownGate, 4)
QYR_ENUM(_ELcCeaseGateFlag, int32_t, QYR_ELCCEASEGATEFLAG_MEMBERS);

// A class-wide link to the monitor: set and read as a whole (each use reads it once).
class _LcMonitorLink {
 public:
  py::object Get() const;
  void Set(py::object monitor_);
  // The linked monitor when it answers `isValid`, else none.
  py::object Usable() const;

 private:
  pyx::RefFields<1> p_;
};

// A monotonic tick in nanoseconds (the runtime's tick count), or none.
using _UpdateTicks = std::optional<int64_t>;

// The first update of a task's dynamic record (`_UpdateDynTLB` with the run number, phase
// and state), made by the record's construction; `taken` once a new record took it (or
// refused it as that update would).
struct _LcFirstUpdate {
  py::object run, phase, state;
  bool taken = false;
};

// Who the task is: the record's own copies of the task's badge and timing card and whether
// the task drives an application task. Valid while it holds the badge copy; it never
// changes between its construction and its clean-up.
class _LcStaticTLB : public _AbsSlotsObject {
 public:
  // A copy that cannot be made leaves the record invalid and cleaned up (VFE_00420).
  // `heldCard_` given: the card to copy, held in C++ by the task (`xcard_` is not looked at).
  _LcStaticTLB(py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
               const std::shared_ptr<_JobTimeSheet>& heldCard_ = nullptr);

  bool isValid() const { return ownBadge_.load(std::memory_order_acquire) || !f_.IsNone(kTb); }
  py::object isXTaskTLB() const { return f_.Get(kBU); }
  py::object jobEmblem() const;
  py::object xCard() const;
  // The badge and card copies when they are the runtime's own (held in C++, their Python
  // objects made when asked), else null.
  std::shared_ptr<_JobEmblem> OwnBadge() const { return badge_.load(std::memory_order_acquire); }
  std::shared_ptr<_JobTimeSheet> OwnCard() const { return card_.load(std::memory_order_acquire); }
  // Read once at construction, for the monitor's sweep: the badge copy names the main task;
  // the record is an application task's.
  bool coreHead() const { return coreHead_; }
  bool xtask() const { return xtask_; }

  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

 private:
  static constexpr size_t kBU = 0, kTb = 1, kXc = 2;
  pyx::RefFields<3> f_;  // kTb and kXc only for copies of another class
  std::atomic<std::shared_ptr<_JobEmblem>> badge_;
  std::atomic<bool> ownBadge_{false};
  std::atomic<std::shared_ptr<_JobTimeSheet>> card_;
  bool coreHead_ = false, xtask_ = false;
};

class _LcDynamicTLB : public _AbsSlotsObject {
 public:
  // `bDummy_`: made as the shared dummy record.
  explicit _LcDynamicTLB(py::object lcStatTLB_, bool bDummy_ = false);
  // A task record's own static record, held in C++ (its Python object made when asked);
  // `first_` given: its first update made at once.
  explicit _LcDynamicTLB(std::shared_ptr<_LcStaticTLB> own_, _LcFirstUpdate* first_ = nullptr);

  bool isValid() const;
  bool isCleanedUp() const;
  bool isRunning() const;
  bool isTerminated() const;
  py::object lcStaticTLB() const;
  // The static record when it is held in C++, else null.
  std::shared_ptr<_LcStaticTLB> OwnStatic() const { return st_.load(std::memory_order_acquire); }
  py::object xrNumber() const;
  // The run number for a reader without the GIL (the guard's quiet cycle): kNoRunNumber
  // while it is none or no integer of 64 bits.
  static constexpr int64_t kNoRunNumber = INT64_MIN;
  int64_t RunNumberNoGil() const { return rn_.load(std::memory_order_acquire); }
  py::object jobCondition() const { return Get(kState); }
  py::object taskXPhase() const { return Get(kPhase); }
  py::object updateTime() const;
  // The clean-up flag as it is held (`isCleanedUp` answers true for an invalid record).
  py::object _cleanedUpField() const { return Get(kCleanedUp); }
  bool _isDummyTLB() const;
  bool _isCsdsEnabled() const;
  bool _isCsdsRunning() const;
  py::object _lcMonitor() const { return Link().Usable(); }
  // The tick of the last accepted report (or of the construction); none after clean-up.
  _UpdateTicks updateTicks() const;
  // The tick of the last report that set the phase (of the construction before one): since
  // when the task is in its phase, for the live view. 0 after clean-up.
  int64_t PhaseTicks() const { return phaseNS_.load(std::memory_order_acquire); }

  // Records what is given (empty or none: unchanged) and renews the update time; nothing
  // once the record is cleaned up or invalid or the coordinated shutdown is enabled.
  void _UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_, py::object bCleanedUp_);
  // `_UpdateDynTLB` of a task's phase set: the run number counted for it (if any) and the
  // phase (empty or none: unchanged); the run number's object is made when it is read.
  void PutRunPhase(std::optional<int64_t> run_, py::handle phase_);
  // `_UpdateDynTLB` of a task's state change: the state alone (none: unchanged).
  void PutState(py::handle tskState_);
  py::object _CreateCeaseTLB(py::handle md_, py::handle bEnding_);

  // `held_` given: a record filed by the runtime's own monitor is handed there in C++ (no
  // Python object made for it) and none is answered. `heldCard_` given: the task's card as
  // it holds it in C++ (in place of `xcard_`; its Python object made only where a monitor
  // other than the runtime's own is asked).
  // `first_` given (with `held_`): a new record held in C++ is made with its first update.
  static py::object _CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
                               std::shared_ptr<_LcDynamicTLB>* held_ = nullptr,
                               const std::shared_ptr<_JobTimeSheet>& heldCard_ = nullptr,
                               _LcFirstUpdate* first_ = nullptr);
  static py::object _GetDummyTLB();
  static void _SetLcMonitorImpl(py::object vitalWatchCore_) { Link().Set(std::move(vitalWatchCore_)); }
  // The class-wide link as it is (Python: `_LcDynamicTLB__sgltn`).
  static py::object _linkedMonitor() { return Link().Get(); }

  // The text form; none while invalid.
  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

 protected:
  static _LcMonitorLink& Link();
  // The dummy held by the class (none while there is none).
  static pyx::RefFields<1>& Dummy();

 private:
  static constexpr size_t kState = 0, kCleanedUp = 1, kTime = 2, kStatic = 3, kRunNumber = 4, kPhase = 5, kCount = 6;
  py::object Get(size_t i) const;
  // `_isCsdsEnabled` of the linked monitor `mon_` (not none).
  static bool CsdsEnabledOf(py::handle mon_);
  // The recorded state as a task state, empty when there is none.
  std::optional<int32_t> StateValue() const;

  bool HasStatic() const { return ownSt_.load(std::memory_order_acquire) || !f_.IsNone(kStatic); }
  // The clean-up flag's truth: kept beside the field at each write where it is a bool (or
  // none), asked of the object it holds otherwise.
  enum : int8_t { kFlagFalse = 0, kFlagTrue = 1, kFlagAsk = 2 };
  void NoteCleanedUpField(py::handle v_) {
    cleanedUp_.store(v_.ptr() == Py_True ? kFlagTrue : v_.ptr() == Py_False || v_.is_none() ? kFlagFalse : kFlagAsk,
                     std::memory_order_release);
  }
  bool CleanedUpField() const {
    const int8_t c = cleanedUp_.load(std::memory_order_acquire);
    return c == kFlagAsk ? pyx::Truth(Get(kCleanedUp)) : c == kFlagTrue;
  }

  const bool dummy_;
  pyx::RefFields<kCount> f_;  // kStatic only for a static record given from Python
  std::atomic<std::shared_ptr<_LcStaticTLB>> st_;
  std::atomic<bool> ownSt_{false};
  std::atomic<int8_t> cleanedUp_{kFlagFalse};  // see NoteCleanedUpField
  std::atomic<int64_t> rn_{kNoRunNumber};  // the run number of f_, when it is a 64-bit integer
  // rn_ is the run number and f_'s run number field is stale (written by PutRunPhase).
  std::atomic<bool> rnOnly_{false};
  std::atomic<int64_t> utNS_;  // kNoTicks after clean-up
  // The ticks of the last update that set the phase (a state change alone leaves them).
  std::atomic<int64_t> phaseNS_{0};
  // The wall-clock time of the last update (microseconds since the epoch; kNoTicks after
  // clean-up): its datetime is made when it is read, not at every update.
  std::atomic<int64_t> utWallUS_;
  // The datetime made of the last reading asked for, kept while the reading stays.
  mutable pyx::RefFields<1> timeMade_;
  mutable std::atomic<int64_t> madeUS_{0};
};

// The one record shared by the tasks that the monitor does not watch; invalid for its life.
class _LcDummyDynamicTLB : public _LcDynamicTLB {
 public:
  _LcDummyDynamicTLB() : _LcDynamicTLB(py::none(), true) {}
  static void _CreateDummyTLB();
  static void _CleanUpDummyTLB();
};

class _LcCeaseTLB : public _AbsSlotsObject {
 public:
  _LcCeaseTLB(py::object lcStatTLB_, py::handle md_, bool bEnding_);

  bool isValid() const;
  py::object lcStaticTLB() const;
  py::object updateTime() const;
  _UpdateTicks updateTicks() const;
  // Read under the data mutex; eNone while invalid.
  _ELcCeaseTLBState ceaseState() const;
  std::optional<int64_t> ceaseAliveCounter() const;
  bool _isEndingCease() const { return ceasestate::IsEndingCease(ceaseState()); }
  bool _isDeceased() const { return ceasestate::IsDeceased(ceaseState()); }
  // A ceasing state while the coordinated shutdown runs (the monitor is asked under the
  // data mutex).
  bool _isCeasing() const;
  bool _isCsdsEnabled() const;
  bool _isCsdsRunning() const;
  bool _isCsdsShutdownGateOpened() const;
  py::object _lcMonitor() const { return Link().Usable(); }
  // True without a usable monitor, while no coordinated shutdown runs, or once it has
  // reached its shutdown phase: an ending task may be let go.
  bool _hpDivAA() const;

  // The cease state machine; each does nothing on an invalid record.
  void UpdateCeaseState(bool bEnding_);
  void HopToNextCeaseState(bool bEnding_ = false);
  // The new count, none for an invalid record.
  std::optional<int64_t> IncrementCeaseAliveCounter();

  // The gates: an invalid record counts every gate as open; an opener with a time-out
  // leaves the gate closed when the data mutex is not had in time.
  bool _isCeasingGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfCeasingGate); }
  bool _isPreShutdownGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfPreShutdownGate); }
  bool _isShutdownGateOpened() const { return GateOpened(_ELcCeaseGateFlag::ebfShutdownGate); }
  void _OpenCeasingGate(py::handle timeout_ = py::none()) { OpenGate(_ELcCeaseGateFlag::ebfCeasingGate, timeout_); }
  void _OpenPreShutdownGate(py::handle timeout_ = py::none()) {
    OpenGate(_ELcCeaseGateFlag::ebfPreShutdownGate, timeout_);
  }
  void _OpenShutdownGate(py::handle timeout_ = py::none()) { OpenGate(_ELcCeaseGateFlag::ebfShutdownGate, timeout_); }

  // The record's task between two looks at its gates: at most `span_`, ended by a gate of
  // this record opened or by a step of the shutdown since `seen_` (the shutdown count read
  // before the looks). No Python; the GIL given up.
  void AwaitGate(uint64_t seen_, std::chrono::milliseconds span_);
  // The coordinator after it opened a gate of this record (`ClearHop` before): at most
  // `span_`, ended by the record's next hop. No Python; the GIL given up.
  void ClearHop() { hopEv_.Clear(); }
  void AwaitHop(std::chrono::milliseconds span_) { hopEv_.Wait(span_); }

  static void _SetLcMonitorImpl(py::object vitalWatchCore_) { Link().Set(std::move(vitalWatchCore_)); }
  static py::object _linkedMonitor() { return Link().Get(); }

  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

  // The fields as they are held (Python: the private names `_LcCeaseTLB__...`).
  std::shared_ptr<_Mutex> _dataMutex() const { return Mutex(); }
  std::optional<_ELcCeaseTLBState> _stateField() const;
  std::optional<int64_t> _counterField() const;
  std::optional<int32_t> _gatesField() const;

 private:
  static _LcMonitorLink& Link();
  // Stamps the update time (the leaf lock held).
  void Stamp(py::object& old_);
  std::shared_ptr<_Mutex> Mutex() const;
  bool MonitorFlag(vitalhops::MonQ q_) const;
  bool GateOpened(_ELcCeaseGateFlag gate_) const;
  void OpenGate(_ELcCeaseGateFlag gate_, py::handle timeout_);

  mutable std::mutex m_;  // leaf: guards the fields below
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef ut_, tst_;
  int64_t utNS_ = 0;
  std::shared_ptr<_Mutex> md_;
  std::optional<_ELcCeaseTLBState> cst_;
  std::optional<int64_t> cac_;
  std::optional<int32_t> cgf_;
  pyx::Event gateEv_, hopEv_;  // a gate opened, a hop made
};

// What one sweep found: task counts (all, application tasks, running ones of each) and the
// life-sign alarm report; counts how many merges in a row brought the same four counts.
// A plain value with no lock: its holder (the main service) uses it on one thread.
class _TlbSummary {
 public:
  _TlbSummary() = default;

  int64_t numTasks() const { return nt_; }
  int64_t numXTasks() const { return nxt_; }
  int64_t numRunningTasks() const { return nrt_; }
  int64_t numRunningXTasks() const { return nrxt_; }
  void setNumTasks(int64_t v_) { nt_ = v_; }
  void setNumXTasks(int64_t v_) { nxt_ = v_; }
  void setNumRunningTasks(int64_t v_) { nrt_ = v_; }
  void setNumRunningXTasks(int64_t v_) { nrxt_ = v_; }
  int64_t unchangedCounter() const { return c_; }
  py::object lifeSignAlarmReport() const { return rl_.get(); }
  void setLifeSignAlarmReport(py::object v_) { py::object old = rl_.exchange(std::move(v_)); }
  int64_t numCoreJobs() const { return nt_ - nxt_; }
  int64_t numRunningCoreJobs() const { return nrt_ - nrxt_; }

  // Only the four counts are compared.
  bool operator!=(const _TlbSummary& rhs_) const;
  bool operator==(const _TlbSummary& rhs_) const { return !(*this != rhs_); }
  // Merges a sweep's counts: copied when they differ (counter 0), else counted unchanged.
  void _Update(const _TlbSummary& rhs_);

 private:
  int64_t nt_ = 0, nxt_ = 0, nrt_ = 0, nrxt_ = 0, c_ = 0;
  pyx::AnyThreadRef rl_;
};

// The life-sign alarm of one task lifecycle record: the overrun counter, the deviation of
// the last measurement and how often in a row it did not change. None of its fields after
// clean-up; an update then does nothing. Supplies no text form of its own.
class _TlbAlarmStatus : public _AbsSlotsObject {
 public:
  // A change of the deviation counts only when the previous deviation was not zero.
  static constexpr bool kIVFLC = true;

  _TlbAlarmStatus() = default;

  bool _isLSAlarmON() const;
  bool _isLSAlarmOFF() const;
  bool _isLSAlarmChanged() const;
  std::optional<int64_t> _lsAlarmCounter() const { return Field(&State::c); }
  std::optional<int64_t> _lsAlarmToggleCounter() const { return Field(&State::cff); }
  std::optional<int64_t> _deviation() const { return Field(&State::d); }
  std::optional<bool> _changed() const { return Field(&State::bC); }

  void _UpdateLSA(int64_t ctrLSA_, int64_t diffLSA_);
  // `n_` updates that found no overrun on a status without one, as `_UpdateLSA(0, 0)` n_
  // times would make them.
  void AddQuietUpdates(int64_t n_);
  void _CleanUp() override;

 private:
  struct State {
    int64_t c = 0;
    bool bC = false;
    int64_t d = 0;
    int64_t cff = 0;
  };
  std::optional<State> Snapshot() const;
  // One field as it is, none after clean-up.
  template <class V>
  std::optional<V> Field(V State::*f_) const {
    std::optional<State> s = Snapshot();
    return s ? std::optional<V>((*s).*f_) : std::nullopt;
  }

  mutable std::mutex m_;  // leaf
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::optional<State> s_{State{}};
};

// Sweeps the monitor skipped since a record's last check: `n` of them, the last at tick
// `tickUS`; each would have found no overrun. Outside _LcTLB, whose default arguments make
// one: a nested record's initialisers are not usable before its enclosing class ends.
struct _LcTLBSkipped {
  int64_t n = 0, tickUS = 0;
};

// The monitor's entry for one task: the task, its dynamic record (which holds the static
// record), the cease record once attached, a stopwatch and the life-sign alarm status.
// Valid from its construction to its clean-up. No lock of its own: the monitor creates and
// sweeps records under its data mutex; the fields move whole.
class _LcTLB : public _AbsSlotsObject {
 public:
  // An overrun of more than this many milliseconds counts.
  static constexpr int64_t kLSAT = 2;

  _LcTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
         const std::shared_ptr<_JobTimeSheet>& heldCard_ = nullptr, _LcFirstUpdate* first_ = nullptr);

  bool isValid() const { return valid_.load(std::memory_order_acquire); }
  bool isCleanedUp() const;
  bool isRunning() const;
  bool isTerminated() const;
  bool isTerminatedAfterStart() const;
  py::object aliveCounter() const;
  py::object ceaseAliveCounter() const;
  py::object lcStaticTLB() const;
  py::object lcDynamicTLB() const;
  py::object lcCeaseTLB() const { return f_.Get(kTc); }
  // Started at the record's making, made when first asked (a record no sweep checks never
  // needs one); its Python object made when Python reads it (the sweep measures in C++).
  py::object stopWatch() const;
  py::object updateTime() const;
  // Whole milliseconds since the last update, on the monotonic clock; none without update
  // time.
  py::object elapsedTimeSinceLastUpdate() const;
  py::object _taskInstance() const { return f_.Get(kI); }
  // Made when first asked (a record no sweep checks never needs one); held in C++, its
  // Python object made when Python reads it.
  py::object _alarmStatus();
  // The dynamic record as it is held (`lcDynamicTLB` answers none for an invalid record).
  py::object _dynamicField() const;
  // The dynamic record in C++ while the record is valid, else null.
  std::shared_ptr<_LcDynamicTLB> DynamicHeld() const { return isValid() ? td_.load(std::memory_order_acquire) : nullptr; }
  // The static record's badge names the main task (false while invalid).
  bool NamesCoreHead() const;

  void _SetCeaseTLB(py::object lcCeaseTLB_) { f_.Set(kTc, std::move(lcCeaseTLB_)); }
  // The per-sweep life-sign check; answers the report text as given (none while invalid).
  py::object _UpdateTLB(bool bCeaseMode_, py::object lsaReportStr_);

  // What the monitor's sweep asks of a record, read in one look (C++ only): to drop it
  // (invalid or cleaned up), to pass it (the main task's), to hand its task over
  // (terminated after its start), else its life-sign check and whether it runs.
  struct SweepLook {
    bool drop = false, coreHead = false, xtask = false, terminatedAfterStart = false, running = false;
    // The life-sign check measured (its period `tp`) and left the alarm without overrun.
    bool checked = false, quiet = true;
    int64_t tp = 0;
  };
  using Skipped = _LcTLBSkipped;
  // Runs the life-sign check too when the record is neither dropped, passed nor handed over;
  // `skipped_` are brought in first. `atUS_`: the sweep's one tick at which every record it
  // walks is measured (now when none), so that a long walk adds to no record's span.
  SweepLook SweepStep(const Skipped& skipped_ = Skipped(), std::optional<int64_t> atUS_ = std::nullopt);

  std::optional<std::string> Text() const;
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

 private:
  static constexpr size_t kI = 0, kTc = 2, kCount = 3;
  // The dynamic record while the record is valid, else empty.
  struct DynRef {
    std::shared_ptr<_LcDynamicTLB> p;
    explicit operator bool() const { return p != nullptr; }
    _LcDynamicTLB* operator->() const { return p.get(); }
  };
  DynRef Dynamic() const;
  // The alarm status, made when first asked; null while the record is invalid.
  std::shared_ptr<_TlbAlarmStatus> AlarmHeld();
  // The stopwatch, made when first asked; null while the record is invalid.
  std::shared_ptr<_StopWatch> WatchHeld() const;
  // The life-sign check on the record's dynamic record (valid, not cleaned up, not ended).
  void LifeSignCheck(const DynRef& d_, SweepLook* look_ = nullptr, const Skipped& skipped_ = Skipped(),
                     std::optional<int64_t> atUS_ = std::nullopt);

  pyx::RefFields<kCount> f_;
  // The dynamic record, held in C++: its Python object made when Python reads it.
  std::atomic<std::shared_ptr<_LcDynamicTLB>> td_;
  mutable std::atomic<std::shared_ptr<_StopWatch>> sw_;  // made on demand, taken at clean-up
  int64_t swStartUS_ = 0;                                  // the stopwatch's start
  std::atomic<bool> valid_{false};                         // set last at construction
  std::atomic<std::shared_ptr<_TlbAlarmStatus>> as_;
  bool checked_ = false;  // the last life-sign check measured (the monitor's sweeps run one at a time)
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCeaseTLBState)
QYR_PY_ENUM_CASTER(qyr::_ELcCeaseGateFlag)
