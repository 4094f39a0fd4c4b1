// The lifecycle monitor: one lifecycle record per task in its record table, filed and
// found for the tasks; a sweep per cycle of the framework's main task (counts into a sweep
// summary, drops the records of ended tasks, ages the task objects of ended application
// tasks out through its clean-up list); the main task's alive counter for the guard; the
// coordinated-shutdown state (armed, enabled and by whom driven, running, gates opened,
// phase) passed on to the run-state record and the execution-phase history; and the cease
// records for the ceasing gate. Files: the object, its flags and the coordinated shutdown
// (vitalwatchcore.cpp), the sweep summary and the clean-up list (_parts), the records, the
// sweep, the alive counter and the cease lists (_records).
//
// Its construction links the monitor to the dynamic and cease record classes and makes the
// shared dummy record; the owner's clean-up of the monitor linked last undoes both and
// cleans up the records of its table. An owner-protected object that is valid until its
// owner cleans it up; an invalid monitor answers false and none and changes nothing. The
// members are virtual: a Python subclass (a test's scripted monitor) overrides them, also
// where C++ and the monitor itself ask them.
//
// Locks: the state mutex `__ma` (mask, phase, managed-by switch) and the data mutex `__md`
// (record table and main record), both runtime `_Mutex`es, never held together. A task's
// data mutex (a cease record's) comes before either: the monitor reads cease records and
// cleans records and task objects up only after giving `__md` back. Under `__ma` come the
// run-state record's and the history's locks (leaves). Everything needs the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _LcTLB;  // vitalwatchboard.hpp
struct _LcFirstUpdate;  // vitalwatchboard.hpp
class _JobTimeSheet;  // jobtimesheet.hpp

// `_TlbSummary`, what one sweep found: ipc/tsk/jobwatchboard.hpp.

// One entry of the clean-up list: the object (kept alive) and its age.
class _LcMonGCItem {
 public:
  explicit _LcMonGCItem(py::object item_);

  py::object item() const { return i_.get(); }
  // The object's identity, as the host's id() gives it.
  uintptr_t Id() const { return id_; }
  py::object itemID() const;
  int64_t itemAge() const { return a_.load(std::memory_order_acquire); }
  void IncAge() { a_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  pyx::AnyThreadRef i_;
  const uintptr_t id_;
  std::atomic<int64_t> a_{0};
};

// The ageing list of task objects that the sweep hands over: each later hand-over call ages
// the entries listed before it; an entry older than kMaxItemAge is dropped and its object
// cleaned up. The list's own leaf lock only moves entries; no object is called or dropped
// under it.
class _LcMonGC {
 public:
  static constexpr int64_t kMaxItemAge = 10;
  using Item = std::shared_ptr<_LcMonGCItem>;

  _LcMonGC() : ai_(std::vector<Item>()) {}

  // A new entry for `item_` unless its identity is among `allIDs_` (or the list is cleaned
  // up): then null.
  Item _AddItem(py::handle item_, py::handle allIDs_);
  // Files the objects not listed yet, ages the entries listed before and takes the entries
  // that grew too old off the list; answers their objects, not cleaned up.
  std::vector<py::object> TakeAgedItems(const std::vector<py::object>& items_);
  // TakeAgedItems, then the clean-up of each object taken (an error ends the call).
  void CleanUpItems(py::handle items_);
  // Drops every entry without cleaning its object up; the list is done for good.
  void CleanUp();
  // The entries in order; empty once cleaned up.
  std::optional<std::vector<Item>> _items() const;

 private:
  mutable std::mutex m_;  // leaf
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::optional<std::vector<Item>> ai_;
};

class _LcMonitorImpl : public _RunVitalityDriver {
 public:
  // The coordinated-shutdown state, one bit each.
  #define QYR_ELCMONSTATEFLAG_MEMBERS(X) \
    X(ebfIdle, 0)                        \
    X(ebfCoordSDByMR, 1)                 \
    X(ebfCoordSDMode, 2)                 \
    X(ebfCoordSDRunning, 4)              \
    X(ebfCeasingGate, 8)                 \
    X(ebfPreShutdownGate, 16)            \
    X(ebfShutdownGate, 32)
  QYR_ENUM(_ELcMonStateFlag, int32_t, QYR_ELCMONSTATEFLAG_MEMBERS);

  // The wait budgets of the coordinated shutdown, in milliseconds.
  static constexpr int64_t _GetPerSingleStepWaitTimespanMS() { return 20; }
  static constexpr int64_t _GetPerOpenGateWaitTimespanMS() { return 200; }
  static constexpr int64_t _GetPerShutdownRequestWaitTimespanMS() { return 1000; }
  static constexpr int64_t _GetPerShutdownPhaseWaitTimespanMS() { return 10000; }
  static constexpr int64_t _GetPerShutdownPhaseFwcWaitTimespanMS() { return 1000; }
  static constexpr int64_t _GetPerShutdownPhaseTotalWaitTimespanMS() {
    return _GetPerShutdownPhaseWaitTimespanMS() + _GetPerShutdownPhaseFwcWaitTimespanMS();
  }

  // `rst_` the run-state record, `xhist_` the execution-phase history (both borrowed).
  _LcMonitorImpl(std::optional<int64_t> ppass_, py::object rst_, py::object xhist_ = py::none());
  ~_LcMonitorImpl() override;
  // The last construction step, once the monitor has its Python object `self_`: it
  // becomes the monitor of the process and links itself to the record classes.
  void Link(py::handle self_);

  bool isValid() const { return valid_.load(std::memory_order_acquire); }
  virtual bool _isDummyMonitor() const { return false; }
  virtual bool _isCsdsIdle() const;
  // The main runnable has armed the coordinated shutdown.
  virtual bool _isCsdsByMR() const { return HasState(_ELcMonStateFlag::ebfCoordSDByMR); }
  virtual bool _isCsdsEnabled() const { return HasState(_ELcMonStateFlag::ebfCoordSDMode); }
  // The same without the state mutex, for the records' updates: one bit changed by one
  // store, so the answer a read under the mutex gives just before or just after the change.
  bool CsdsEnabledNow() const {
    return isValid() && (m_.load(std::memory_order_acquire) & Bit(_ELcMonStateFlag::ebfCoordSDMode)) != 0;
  }
  virtual bool _isCsdsRunning() const { return HasState(_ELcMonStateFlag::ebfCoordSDRunning); }
  virtual bool _isCsdsPreShutdownGateOpened() const { return HasState(_ELcMonStateFlag::ebfPreShutdownGate); }
  virtual bool _isCsdsShutdownGateOpened() const { return HasState(_ELcMonStateFlag::ebfShutdownGate); }
  // The current shutdown phase (`_ELcSDRequest`), none while none was taken.
  virtual py::object _hpDivAC() const;
  // What the enabling decided: the main runnable drives the gates.
  virtual bool _isCsdsManagedByMR() const;
  // The main runnable's run-phase period given when it armed; none before.
  virtual py::object _lcMonRunPhaseFreqMS() const { return f_.Get(kTs); }
  // The main task's record, none while it has none.
  virtual py::object _mainTLB() const;
  // The calling thread runs a task that the framework still counts as living.
  virtual bool _isCurThreadAttachedToFW();

  // An integer period arms (stored first, also on an invalid monitor), anything else
  // disarms.
  virtual void _ActivateCsdsByMR(py::handle runPhaseFreqMS_);
  void _DeactivateCsdsByMR() { _ActivateCsdsByMR(py::none()); }
  // `bManagedByMR_` empty: driven by the main runnable when it armed the shutdown.
  virtual void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_ = std::nullopt);
  virtual void _HMDivCD(py::handle sdPhase_);
  virtual void _OpenCoordinatedGate(py::handle bfLcMonState_);
  virtual void _StopCoordinatedShutdown(bool bDueToUnexpectedError_ = false);

  // The sweep; `tlbSum_` the caller's `_TlbSummary` or none.
  virtual void _Update(py::handle tlbSum_);
  // (shutdown enabled, phase, alive counter); three nones without a main record.
  virtual py::object _GetAliveCounter();
  // The same without the tuple (C++ callers): false without a main record.
  struct AliveSample {
    bool enabled = false;
    py::object phase, counter;
  };
  bool SampleAlive(AliveSample& out_);
  // The coordinated-shutdown flags as they are now, read without the state mutex (a
  // change under it may be seen a moment later); 0 while invalid.
  int32_t PeekState() const { return isValid() ? m_.load(std::memory_order_acquire) : 0; }
  // (framework cease records, application cease records) in `cstate_`, each a non-empty
  // list or none, after a wait for the cease records of the living tasks bounded by the
  // shutdown-phase budget.
  virtual py::object _GetCeaseTLBLists(py::handle cstate_, bool bRSorted_ = true);

  // The task's lifecycle record: the one filed under the badge's task id, else a new one
  // (filed when valid; VFE_00418 when not); none when refused.
  py::object _CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_);
  // The same in C++ (null for none): a record whose Python object is made only when asked.
  // `heldCard_` given: the task's card held in C++, in place of `xcard_`. `first_` given: a
  // new record is made with its dynamic record's first update.
  std::shared_ptr<_LcTLB> CreateRecord(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                                       py::handle bRUzar_, const std::shared_ptr<_JobTimeSheet>& heldCard_ = nullptr,
                                       _LcFirstUpdate* first_ = nullptr);
  // A new cease record of the task filed under `tskID_`, attached to its lifecycle record
  // (VFE_00419 when not valid); none when refused.
  py::object _CreateCeaseTLB(py::handle tskID_, py::handle md_, py::handle bEnding_);
  // The record of the task whose badge names the calling thread, the first filed.
  virtual py::object _GetCurrentTLB();

  // The fields as they are held (Python: the private names); none once cleaned up.
  py::object _table() const;
  int32_t _stateMask() const { return m_.load(std::memory_order_acquire); }
  std::optional<bool> _managedField() const;
  std::shared_ptr<_Mutex> _stateMutex() const { return isValid() ? ma_ : nullptr; }
  std::shared_ptr<_Mutex> _dataMutex() const { return isValid() ? md_ : nullptr; }
  std::shared_ptr<_LcMonGC> _gcField() const { return isValid() ? gc_ : nullptr; }
  py::object _runState() const { return f_.Get(kRunState); }
  py::object _history() const { return f_.Get(kHistory); }
  py::object _mainField() const;
  // The ids of the filed records that have a Python object now, in filing order.
  std::vector<int64_t> _shownIDs() const;
  // The monitor constructed last and not cleaned up yet, or none.
  static py::object _theLcMon();

  std::string _ToString() override { return std::string(); }
  void _CleanUpByOwnerRequest() override;

 private:
  using F = _ELcMonStateFlag;
  static constexpr int32_t Bit(F f_) { return static_cast<int32_t>(f_); }
  bool HasState(F f_) const;
  // Changes the mask (the state mutex held).
  void AddState(F f_) { m_.fetch_or(Bit(f_), std::memory_order_acq_rel); }
  void RemoveState(F f_) { m_.fetch_and(~Bit(f_), std::memory_order_acq_rel); }
  // The run-state update and the history's new phase (the state mutex held).
  void UpdateRunState(const py::kwargs& kw_) const;
  void AddExecutionState(_ERunVitality flag_) const;
  // A wait budget as the monitor's Python object answers it (a subclass may shorten it).
  int64_t Budget(const char* name_, int64_t own_) const;

  // The sweep's walk under the data mutex (_records).
  struct SweepOut;
  void SweepWalk(py::handle tlbSum_, SweepOut& out_);
  // A sweep that needs no walk: nothing it reads changed since the last walk, and no life-
  // sign check would find an overrun now. Passes the counts on and answers true.
  bool SweepSkipped(py::handle tlbSum_);

  // What the last walk found, for the sweeps after it (under md_).
  struct SweepMemo {
    bool skippable = false;  // every record the runtime's own, none to drop or hand over, no overrun
    bool counted = false;    // the counts below were made
    uint64_t records = 0, sheets = 0;  // the change counts the walk saw
    int64_t nt = 0, nxt = 0, nrt = 0, nrxt = 0;
    std::optional<int64_t> minTp;  // the shortest life-sign period checked
    int64_t tickUS = 0;            // the last sweep's tick, walked or skipped
    int64_t skipped = 0;           // sweeps skipped since the walk
  };
  SweepMemo memo_;

  std::atomic<bool> valid_{true};
  // The mutexes and the clean-up list live as long as the monitor; the clean-up closes them.
  const std::shared_ptr<_Mutex> ma_;
  const std::shared_ptr<_Mutex> md_;
  const std::shared_ptr<_LcMonGC> gc_;
  std::atomic<int32_t> m_{0};  // changed under ma_, read whole by the sweep
  bool bM_ = false;            // under ma_
  static constexpr size_t kRunState = 0, kHistory = 1, kPhase = 2, kTs = 3, kMain = 4, kCount = 5;
  pyx::RefFields<kCount> f_;  // the phase under ma_, the main record under md_
  // The records are the monitor's own C++ records, held in C++: a task's record gets a
  // Python object only when Python asks for it (most never do).
  std::vector<std::pair<int64_t, std::shared_ptr<_LcTLB>>> tt_;  // under md_, in filing order
  // The records of tt_ by task id, under md_ with it.
  std::unordered_map<int64_t, std::shared_ptr<_LcTLB>> ix_;
};

// Trampoline: a Python subclass's members answer for C++ callers too.
template <class T = _LcMonitorImpl>
class PyLcMonitorImplT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
#define QYR_LCMON_FLAG(name)                                            \
  bool name() const override {                                          \
    if (std::optional<bool> v = FlagOverride(#name)) return *v;         \
    return T::name();                                                   \
  }
  QYR_LCMON_FLAG(_isDummyMonitor)
  QYR_LCMON_FLAG(_isCsdsIdle)
  QYR_LCMON_FLAG(_isCsdsByMR)
  QYR_LCMON_FLAG(_isCsdsEnabled)
  QYR_LCMON_FLAG(_isCsdsRunning)
  QYR_LCMON_FLAG(_isCsdsPreShutdownGateOpened)
  QYR_LCMON_FLAG(_isCsdsShutdownGateOpened)
  QYR_LCMON_FLAG(_isCsdsManagedByMR)
#undef QYR_LCMON_FLAG
  bool _isCurThreadAttachedToFW() override {
    if (std::optional<bool> v = FlagOverride("_isCurThreadAttachedToFW")) return *v;
    return T::_isCurThreadAttachedToFW();
  }
  py::object _hpDivAC() const override { return PropertyOr("_hpDivAC", [this] { return T::_hpDivAC(); }); }
  py::object _lcMonRunPhaseFreqMS() const override {
    return PropertyOr("_lcMonRunPhaseFreqMS", [this] { return T::_lcMonRunPhaseFreqMS(); });
  }
  py::object _mainTLB() const override { return PropertyOr("_mainTLB", [this] { return T::_mainTLB(); }); }
  py::object _GetAliveCounter() override { PYX_OVERRIDE_OBJECT(T, "_GetAliveCounter", T::_GetAliveCounter()); }
  py::object _GetCeaseTLBLists(py::handle cstate_, bool bRSorted_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetCeaseTLBLists", T::_GetCeaseTLBLists(cstate_, bRSorted_), cstate_,
                        py::arg("bRSorted_") = bRSorted_);
  }
  py::object _GetCurrentTLB() override { PYX_OVERRIDE_OBJECT(T, "_GetCurrentTLB", T::_GetCurrentTLB()); }
  void _ActivateCsdsByMR(py::handle runPhaseFreqMS_) override {
    if (!Call("_ActivateCsdsByMR", runPhaseFreqMS_)) T::_ActivateCsdsByMR(runPhaseFreqMS_);
  }
  void _OpenCoordinatedGate(py::handle bfLcMonState_) override {
    if (!Call("_OpenCoordinatedGate", bfLcMonState_)) T::_OpenCoordinatedGate(bfLcMonState_);
  }
  void _StopCoordinatedShutdown(bool bDueToUnexpectedError_) override {
    if (!Call("_StopCoordinatedShutdown", py::arg("bDueToUnexpectedError_") = bDueToUnexpectedError_))
      T::_StopCoordinatedShutdown(bDueToUnexpectedError_);
  }
  void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) override {
    if (!Call("_EnableCoordinatedShutdown", py::arg("bManagedByMR_") = bManagedByMR_))
      T::_EnableCoordinatedShutdown(bManagedByMR_);
  }
  void _HMDivCD(py::handle sdPhase_) override {
    if (!Call("_HMDivCD", sdPhase_)) T::_HMDivCD(sdPhase_);
  }
  void _Update(py::handle tlbSum_) override {
    if (!Call("_Update", py::arg("tlbSum_") = tlbSum_)) T::_Update(tlbSum_);
  }

 private:
  std::optional<bool> FlagOverride(const char* name_) const {
    py::object ov = pyx::PropertyOverride<T>(this, name_);
    if (!ov) return std::nullopt;
    return pyx::Truth(ov);
  }
  template <class Fallback>
  py::object PropertyOr(const char* name_, Fallback fallback_) const {
    py::object ov = pyx::PropertyOverride<T>(this, name_);
    return ov ? ov : fallback_();
  }
  template <class... A>
  bool Call(const char* name_, A&&... args_) {
    py::function ov = pyx::Override(static_cast<const T*>(this), name_);
    if (!ov) return false;
    ov(std::forward<A>(args_)...);
    return true;
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_LcMonitorImpl::_ELcMonStateFlag)
