// The monitor object, its queries and the coordinated-shutdown control.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

#include <array>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhaltcoord.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
// The monitor constructed last and not cleaned up yet (identity only).
std::atomic<const _LcMonitorImpl*> gTheLcMon{nullptr};
}  // namespace

// Both mutexes take the same lock rank, in line with the rule that they are never held together.
// Only the run state and the history are filled here; phase, period and main record stay empty
// until a later call sets them.
_LcMonitorImpl::_LcMonitorImpl(std::optional<int64_t> ppass_, py::object rst_, py::object xhist_)
    : _RunVitalityDriver(ppass_),
      ma_(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eLcMonitor))),
      md_(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eLcMonitor))),
      gc_(std::make_shared<_LcMonGC>()) {
  f_.Set(kRunState, std::move(rst_));
  f_.Set(kHistory, std::move(xhist_));
}

_LcMonitorImpl::~_LcMonitorImpl() {
  // A monitor gone without its owner's clean-up is no longer the monitor of the process.
  const _LcMonitorImpl* self = this;
  // The exchange succeeds only while this monitor is still the registered one, so a monitor linked
  // later keeps its place. `self` is a throwaway copy, because a failed exchange writes the
  // current pointer into it.
  gTheLcMon.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// The last monitor linked wins: it replaces the process pointer and the monitor known to both
// record classes. An invalid monitor returns before touching any of them.
void _LcMonitorImpl::Link(py::handle self_) {
  if (!isValid()) return;
  gTheLcMon.store(this, std::memory_order_release);
  py::object self = py::reinterpret_borrow<py::object>(self_);
  _LcCeaseTLB::_SetLcMonitorImpl(self);
  _LcDynamicTLB::_SetLcMonitorImpl(self);
  _LcDummyDynamicTLB::_CreateDummyTLB();
}

// The stored pointer owns nothing; it is turned into the monitor's Python object at each call.
// Destructor and clean-up both withdraw it, so it does not outlive the monitor it names.
py::object _LcMonitorImpl::_theLcMon() {
  const _LcMonitorImpl* mon = gTheLcMon.load(std::memory_order_acquire);
  return mon ? PySelfOf(*mon) : py::object(py::none());
}

// ---- queries ----------------------------------------------------------------------------

bool _LcMonitorImpl::HasState(F f_) const {
  // Validity is tested before locking and `owns()` after it, since the clean-up may close the
  // mutex in between. Asking for `ebfIdle` here would give false for every mask, its bit value
  // being 0.
  if (!isValid()) return false;
  _LockKitHold hold(ma_);
  return hold.owns() && (m_.load(std::memory_order_acquire) & Bit(f_)) != 0;
}

// Idle means that the whole mask is 0, hence the comparison in place of a bit test. A monitor that
// is merely armed (mask 1) is no longer idle.
bool _LcMonitorImpl::_isCsdsIdle() const {
  if (!isValid()) return false;
  _LockKitHold hold(ma_);
  return hold.owns() && m_.load(std::memory_order_acquire) == Bit(F::ebfIdle);
}

py::object _LcMonitorImpl::_hpDivAC() const {
  if (!isValid()) return py::none();
  _LockKitHold hold(ma_);
  return hold.owns() ? f_.Get(kPhase) : py::object(py::none());
}

bool _LcMonitorImpl::_isCsdsManagedByMR() const {
  if (!isValid()) return false;
  _LockKitHold hold(ma_);
  return hold.owns() && bM_;
}

// Unlike `_isCsdsManagedByMR()`, this tells "not driven by the main runnable" (false) from "cannot
// be read" (empty).
std::optional<bool> _LcMonitorImpl::_managedField() const {
  if (!isValid()) return std::nullopt;
  _LockKitHold hold(ma_);
  return hold.owns() ? std::optional<bool>(bM_) : std::nullopt;
}

py::object _LcMonitorImpl::_mainTLB() const {
  if (!isValid()) return py::none();
  _LockKitHold hold(md_);
  return hold.owns() ? f_.Get(kMain) : py::object(py::none());
}

// Reads the slot without the data mutex, where `_mainTLB()` takes it and answers none when it
// cannot.
py::object _LcMonitorImpl::_mainField() const { return isValid() ? f_.Get(kMain) : py::object(py::none()); }

// Builds a new dict at each call, so changing the answer does not change the monitor's table.
// Every record gets a Python object by this, which `_shownIDs()` avoids.
py::object _LcMonitorImpl::_table() const {
  if (!isValid()) return py::none();
  py::dict out;
  _LockKitHold hold(md_);
  if (!hold.owns()) return py::none();
  for (const auto& [uid, rec] : tt_) out[py::int_(uid)] = pyx::CastNew(rec);
  return out;
}

std::vector<int64_t> _LcMonitorImpl::_shownIDs() const {
  std::vector<int64_t> out;
  if (!isValid()) return out;
  const py::detail::type_info* ti = py::detail::get_type_info(typeid(_LcTLB));
  _LockKitHold hold(md_);
  if (!hold.owns() || !ti) return out;
  for (const auto& [uid, rec] : tt_) {
    // `ShownAs` looks for a Python object that exists already and hands back a counted reference.
    // Only its presence matters here, so the reference is given back at once.
    if (PyObject* shown = pyx::detail::ShownAs(rec.get(), ti)) {
      Py_DECREF(shown);
      out.push_back(uid);
    }
  }
  return out;
}

// `own_` applies when the monitor has no Python object or that object lacks the member. Otherwise
// the member is called without arguments and its answer must convert to an integer.
int64_t _LcMonitorImpl::Budget(const char* name_, int64_t own_) const {
  py::object self = PySelfOf(*this);
  // A member a subclass may replace: asked by name.
  py::object op = self.is_none() ? py::object(py::none()) : pyx::Attr(self, name_, pyx::orValue(py::none()));
  return op.is_none() ? own_ : pyx::IndexAsInt64(op());
}

// ---- coordinated shutdown ---------------------------------------------------------------

void _LcMonitorImpl::UpdateRunState(const py::kwargs& kw_) const {
  py::object rst = f_.Get(kRunState);
  if (rst.is_none()) return;
  static const pyx::Hop<_HCLZ> hop("_HMLZBC");
  if (_HCLZ* r = hop.Native(rst)) {
    // Keys left out take these defaults, and `bSDByMR` is the one that defaults to true.
    // `_StopCoordinatedShutdown` passes only `bCsdsStopped_`, so the record then receives no phase
    // and `bSDByMR` true. A misspelt key would go unnoticed on this path, while the Python call
    // below passes it on as written.
    auto flag = [&kw_](const char* k_, bool default_) { return kw_.contains(k_) ? pyx::Truth(kw_[k_]) : default_; };
    r->_HMLZBC(flag("bFailure_", false), flag("bFwssmEnabled_", false), flag("bFwssmExpired_", false),
               flag("bCsdsEnabled_", false), flag("bCsdsStopped_", false),
               kw_.contains("sdPhase_") ? py::object(kw_["sdPhase_"]) : py::object(py::none()), flag("bSDByMR", true));
    return;
  }
  pyx::Attr(rst, hop.name())(**kw_);
}

void _LcMonitorImpl::AddExecutionState(_ERunVitality flag_) const {
  py::object hist = f_.Get(kHistory);
  if (hist.is_none()) return;
  static const pyx::Hop<_RunVitalityHistory> hop("_AddExecutionState");
  py::object self = PySelfOf(*this);
  // The history receives this monitor as the driver of the phase, or null while no Python object
  // stands for it.
  if (_RunVitalityHistory* h = hop.Native(hist)) return h->_AddExecutionState(flag_, self.is_none() ? nullptr : this);
  pyx::Attr(hist, hop.name())(pyx::EnumObject(flag_), py::arg("lcExecStateDriver_") = self);
}

void _LcMonitorImpl::_ActivateCsdsByMR(py::handle runPhaseFreqMS_) {
  // Python's bool is a subclass of int, so `True` would pass the integer check alone; it is
  // excluded and disarms. The value itself is not examined: a period of 0 arms as well.
  const bool arm = PyLong_Check(runPhaseFreqMS_.ptr()) && !PyBool_Check(runPhaseFreqMS_.ptr());
  // Disarming does not clear the stored period, and arming again with another period replaces it
  // even though the mask then stays the same.
  if (arm) f_.Set(kTs, py::reinterpret_borrow<py::object>(runPhaseFreqMS_));
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  if (!hold.owns()) return;
  const bool armed = (m_.load(std::memory_order_acquire) & Bit(F::ebfCoordSDByMR)) != 0;
  if (armed == arm) return;
  if (arm) AddState(F::ebfCoordSDByMR);
  else RemoveState(F::ebfCoordSDByMR);
}

void _LcMonitorImpl::_EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) {
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  // `_isCsdsEnabled()` takes the state mutex again on this thread, so the hold nests. The mode bit
  // outlasts a stop, which makes a second enabling do nothing.
  if (!hold.owns() || _isCsdsEnabled()) return;
  const bool byMR = _isCsdsByMR();
  // A shutdown that the main runnable has not armed is never driven by it.
  const bool managed = byMR && bManagedByMR_.value_or(byMR);
  bM_ = managed;
  // A phase taken earlier through `_HMDivCD` is kept; pre-shutdown is only the starting value.
  if (f_.IsNone(kPhase)) f_.Set(kPhase, pyx::EnumObject(_ELcSDRequest::eRPreShutdown));
  // An armed monitor goes from mask 1 to 3 and then to 7. If the caller declined the main runnable
  // as driver, the disarming below leaves 6.
  AddState(F::ebfCoordSDMode);
  AddState(F::ebfCoordSDRunning);
  py::kwargs kw;
  kw["bFwssmExpired_"] = true;
  kw["bCsdsEnabled_"] = true;
  kw["sdPhase_"] = f_.Get(kPhase);
  kw["bSDByMR"] = managed;
  UpdateRunState(kw);
  // Comes after the run-state update and goes through the virtual `_ActivateCsdsByMR`, so a Python
  // override of it runs with the state mutex held.
  if (byMR && !managed) _DeactivateCsdsByMR();
  AddExecutionState(_ERunVitality::eShutdownPhase);
  jobstate::BumpShutdown();  // tasks and services that wait quietly look again
}

// Takes a new phase whether or not the shutdown is enabled. A phase equal to the current one
// changes nothing, and neither the run state nor the waiting tasks hear of it.
void _LcMonitorImpl::_HMDivCD(py::handle sdPhase_) {
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  if (!hold.owns()) return;
  py::object cur = f_.Get(kPhase);
  if (!cur.is_none()) {
    // The comparison is Python's own `!=`, which may run Python code under the state mutex and may
    // raise; -1 stands for a raised error, passed on before anything is stored.
    const int ne = PyObject_RichCompareBool(cur.ptr(), sdPhase_.ptr(), Py_NE);
    if (ne < 0) throw py::error_already_set();
    if (ne == 0) return;
  }
  f_.Set(kPhase, py::reinterpret_borrow<py::object>(sdPhase_));
  py::kwargs kw;
  kw["sdPhase_"] = sdPhase_;
  kw["bSDByMR"] = bM_;
  UpdateRunState(kw);
  jobstate::BumpShutdown();
}

void _LcMonitorImpl::_OpenCoordinatedGate(py::handle bfLcMonState_) {
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  if (!hold.owns()) return;
  if (std::optional<F> flag = pyx::EnumMemberOf<F>(bfLcMonState_)) {
    // Each member of the flag enum is accepted, not just the three gates. Opening the ceasing gate
    // on mask 7 gives 15; `ebfIdle` adds no bit, yet the waiting tasks are still told to look
    // again.
    m_.fetch_or(Bit(*flag), std::memory_order_acq_rel);
    jobstate::BumpShutdown();
    return;
  }
  // Not one of the monitor's flags: the mask operations report the mismatch; a mask they
  // cannot make is not stored.
  py::object mask = pyx::EnumObject(static_cast<F>(m_.load(std::memory_order_acquire)));
  if (_EBitMask::IsEnumBitFlagSet(mask, bfLcMonState_)) return;
  if (std::optional<F> added = pyx::EnumMemberOf<F>(_EBitMask::AddEnumBitFlag(mask, bfLcMonState_)))
    m_.store(Bit(*added), std::memory_order_release);
  jobstate::BumpShutdown();
}

void _LcMonitorImpl::_StopCoordinatedShutdown(bool bDueToUnexpectedError_) {
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  // Only a running shutdown can be stopped, so a second stop adds no further history entry.
  if (!hold.owns() || (m_.load(std::memory_order_acquire) & Bit(F::ebfCoordSDRunning)) == 0) return;
  // The mode bit stays: mask 7 becomes 3, that is, enabled but not running.
  RemoveState(F::ebfCoordSDRunning);
  // After an unexpected error the history gets no passed phase, while the run state learns of the
  // stop in both cases.
  if (!bDueToUnexpectedError_) AddExecutionState(_ERunVitality::eShutdownPassed);
  py::kwargs kw;
  kw["bCsdsStopped_"] = true;
  UpdateRunState(kw);
  jobstate::BumpShutdown();
}

// ---- owner clean-up ---------------------------------------------------------------------

void _LcMonitorImpl::_CleanUpByOwnerRequest() {
  if (!isValid()) return;
  const _LcMonitorImpl* self = this;
  // Only the monitor linked last takes the links down. An older one, already replaced, skips this
  // block and leaves its successor's links and dummy record alone.
  if (gTheLcMon.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
    _LcCeaseTLB::_SetLcMonitorImpl(py::none());
    _LcDynamicTLB::_SetLcMonitorImpl(py::none());
    _LcDummyDynamicTLB::_CleanUpDummyTLB();
  }
  gc_->CleanUp();
  // The table is taken out under the data mutex (a sweep in progress ends first); its
  // records are cleaned up after, a record cleaned up already not twice.
  std::vector<std::pair<int64_t, std::shared_ptr<_LcTLB>>> records;
  {
    _LockKitHold hold(md_);
    if (hold.owns()) {
      // List and index describe the same records and are emptied in one hold. Cleaning the records
      // up outside it keeps the lock order, in which a task's data mutex comes before this one.
      records.swap(tt_);
      ix_.clear();
    }
  }
  for (auto& [uid, rec] : records) {
    // Once at the monitor's end: asked through the records' Python objects, as before.
    py::object r = pyx::CastNew(rec);
    static const hopkit::FlagRow<_LcTLB> valid{"isValid", &_LcTLB::isValid};
    if (!pyx::IsNone(r) && hopkit::Flag(valid, r)) hopkit::CleanUp(r);
  }
  ma_->CleanUp();
  md_->CleanUp();
  // Mask and switch stay as they were, hidden by the monitor's invalidity.
  valid_.store(false, std::memory_order_release);
  // The references are moved out and released at the end of the function. Whatever their release
  // sets off meets a monitor that is already invalid.
  std::array<py::object, kCount> old = f_.TakeAll();
}

// ---- what the records and the main task ask of the monitor (ipc/tsk/watchcoreport.hpp) ----

namespace {

bool WatchPortCsdsEnabled(py::handle mon_) {
  // The runtime's own monitor in C++ (its mode bit as stored); a stand-in or an override
  // through Python.
  static const pyx::Hop<_LcMonitorImpl> own("_isCsdsEnabled");
  if (const _LcMonitorImpl* m = own.Native(mon_)) return m->CsdsEnabledNow();
  return vitalhops::MonFlag(mon_, vitalhops::MonQ::kCsdsEnabled);
}

bool WatchPortAtShutdownPhase(py::handle mon_) {
  py::object phase = vitalhops::MonPhase(mon_);
  return !phase.is_none() && vitalhops::SdReqIs(phase, lcsdr::IsShutdown, "isShutdown");
}

// A none answer has two meanings: with `*held_` filled, the dynamic record was handed over in C++;
// with it empty, no record was made. The caller has to look at `*held_` first.
py::object WatchPortCreateTLB(py::handle mon_, py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                              py::handle bRUzar_, std::shared_ptr<_LcDynamicTLB>* held_,
                              const std::shared_ptr<_JobTimeSheet>& heldCard_, _LcFirstUpdate* first_) {
  // The runtime's own monitor files a C++ record: no Python object is made for it.
  static const pyx::Hop<_LcMonitorImpl> own("_CreateTLB");
  if (_LcMonitorImpl* m = own.Native(mon_)) {
    static hopkit::ClassKeeps<_LcTLB> keeps("lcDynamicTLB");
    // The first update goes with the record only where the record made is the one handed back.
    const bool handed = held_ && keeps();
    std::shared_ptr<_LcTLB> made = m->CreateRecord(tskInst_, tskBadg_, xcard_, bRUzar_, heldCard_, handed ? first_ : nullptr);
    if (!made) return py::none();
    if (handed) {
      *held_ = made->DynamicHeld();
      if (*held_) return py::none();
    }
    return keeps() ? made->lcDynamicTLB() : pyx::Attr(pyx::CastNew(made), "lcDynamicTLB"_n);
  }
  const py::object card = heldCard_ ? pyx::CastNew(heldCard_) : py::reinterpret_borrow<py::object>(xcard_);
  py::object tlb = vitalhops::MonCreateTLB(mon_, tskInst_, tskBadg_, card, bRUzar_);
  if (tlb.is_none()) return tlb;
  static const pyx::Hop<_LcTLB> dynamic("lcDynamicTLB");
  if (const _LcTLB* t = dynamic.Native(tlb)) return t->lcDynamicTLB();
  return pyx::Attr(tlb, dynamic.name());
}

bool WatchPortIsMonitor(py::handle obj_) { return py::isinstance<_LcMonitorImpl>(obj_); }

py::object WatchPortNewSummary() {
  static pyx::OnceObject c;
  // The class is looked up once and kept; the trailing call makes a new summary each time.
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.lcmn.vitalwatchcore", "_TlbSummary"); })();
}

// Matches the exact class only, so a Python subclass gives null and the callers take the route
// that honours its overrides. `WatchPortIsMonitor` accepts subclasses too.
_LcMonitorImpl* WatchPortOwn(py::handle mon_) { return pyx::As<_LcMonitorImpl>(mon_, pyx::exactly); }

bool WatchPortFlagNow(py::handle mon_, vitalhops::MonQ q_) {
  using F = _LcMonitorImpl::_ELcMonStateFlag;
  if (q_ == vitalhops::MonQ::kCsdsEnabled || q_ == vitalhops::MonQ::kCsdsByMR) {
    if (_LcMonitorImpl* m = WatchPortOwn(mon_)) {
      // These two queries are answered from one unlocked read of the mask, with bit 2 for enabled
      // and bit 1 for armed. An invalid monitor peeks as 0 and so answers false.
      const F f = q_ == vitalhops::MonQ::kCsdsEnabled ? F::ebfCoordSDMode : F::ebfCoordSDByMR;
      return (m->PeekState() & static_cast<int32_t>(f)) != 0;
    }
  }
  return vitalhops::MonFlag(mon_, q_);
}

bool WatchPortIdleNow(py::handle mon_) {
  // `PeekState()` is 0 for an invalid monitor as well as for an idle one, so validity has to be
  // asked separately.
  if (_LcMonitorImpl* m = WatchPortOwn(mon_)) return m->isValid() && m->PeekState() == 0;
  return vitalhops::MonFlag(mon_, vitalhops::MonQ::kCsdsIdle);
}

void WatchPortSweep(py::handle mon_, py::handle sum_) {
  if (_LcMonitorImpl* m = WatchPortOwn(mon_)) return m->_Update(sum_);
  vitalhops::MonUpdate(mon_, sum_);
}

void WatchPortStopCsd(py::handle mon_) { vitalhops::MonStopCsd(mon_, std::nullopt); }

void WatchPortRunGates(py::handle mon_) {
  py::object coord = NewCoordinator(mon_);
  // The ceasing gate runs without a condition. Before each of the next two the running flag is
  // asked afresh, so a shutdown stopped during one gate does not enter the next.
  RunCoordGate(coord, ECoordGate::kCeasing);
  if (vitalhops::MonFlag(mon_, vitalhops::MonQ::kCsdsRunning)) RunCoordGate(coord, ECoordGate::kPreShutdown);
  if (vitalhops::MonFlag(mon_, vitalhops::MonQ::kCsdsRunning)) RunCoordGate(coord, ECoordGate::kShutdown);
}

// Any request kind other than `kShutdown` is tested as failure handling, so a new kind in the enum
// would need its own branch here.
bool WatchPortRequestIs(py::handle req_, watchcoreport::Request r_) {
  return r_ == watchcoreport::Request::kShutdown ? vitalhops::SdReqIs(req_, lcsdr::IsShutdown, "isShutdown")
                                                 : vitalhops::SdReqIs(req_, lcsdr::IsFailureHandling, "isFailureHandling");
}

// The constant exists for its initialiser, which fills the port table when this code is loaded.
// Callers reach the monitor through these pointers, so a new table entry has to be set here as
// well.
[[maybe_unused]] const bool kWatchCorePortFilled = [] {
  watchcoreport::Table& t = watchcoreport::Get();
  t.flag = &vitalhops::MonFlag;
  t.csdsEnabled = &WatchPortCsdsEnabled;
  t.atShutdownPhase = &WatchPortAtShutdownPhase;
  t.createTLB = &WatchPortCreateTLB;
  t.createCeaseTLB = &vitalhops::MonCreateCeaseTLB;
  t.isMonitor = &WatchPortIsMonitor;
  t.newSummary = &WatchPortNewSummary;
  t.flagNow = &WatchPortFlagNow;
  t.idleNow = &WatchPortIdleNow;
  t.activateCsd = &vitalhops::MonActivateCsd;
  t.sweep = &WatchPortSweep;
  t.stopCsd = &WatchPortStopCsd;
  t.runGates = &WatchPortRunGates;
  t.requestIs = &WatchPortRequestIs;
  return true;
}();

}  // namespace

}  // namespace qyr
