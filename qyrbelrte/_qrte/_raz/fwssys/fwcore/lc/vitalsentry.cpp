/*
 * Guards the lifecycle state object: queries and writes normally reach it through one recursive
 * lock, with two reads that may go without it. Queries go through `Ask`; the two setters check
 * their arguments first, take the lock for the write, and a failure is passed on to the lifecycle
 * manager after the lock is given back. `Construct` fills in the lock last and the clean-up takes
 * it away, so callers copy lock and state into locals and ask `_isInvalid` again once they hold
 * the lock. The alive-counter data keeps its numbers in atomics during quiet updates and moves
 * them into Python fields at the next ordinary store.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"

#include <array>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_querylock.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchiefface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// Holds the guard's lock (a `_PyRLock`, the runtime's recursive lock) for a scope, for the calling thread.
// A lock closed meanwhile is simply not taken. The destructor never throws.
class GuardLockHold {
 public:
  // Uses the member, since the parameter of the same name has been moved from; the members are
  // declared in the order this needs.
  explicit GuardLockHold(py::object lock_)
      : lock_(std::move(lock_)), core_(CoreOf(this->lock_)), tid_(_JobKit::GetCurPyThreadRuntimeID()) {
    taken_ = core_->Take(tid_);
  }
  ~GuardLockHold() {
    if (taken_) core_->Give(tid_);
  }
  // A copy would give the lock back a second time.
  GuardLockHold(const GuardLockHold&) = delete;
  GuardLockHold& operator=(const GuardLockHold&) = delete;
  bool owns() const { return taken_; }

 private:
  // Asked at every state query: the cast's look-ups by type once per class.
  static _LkRLockCore* CoreOf(py::handle lock_) {
    if (auto* c = pyx::As<_LkRLockCore>(lock_)) return c;
    return lock_.cast<_LkRLockCore*>();
  }
  py::object lock_;  // keeps the lock alive for the scope
  _LkRLockCore* core_ = nullptr;
  const int64_t tid_;
  bool taken_ = false;
};

bool IsTask(py::handle atask_) {
  static pyx::OnceObject cls;
  return pyx::IsInstance(atask_, cls.Get([] {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.basecorejob", "_AbsCoreJob");
  }));
}

// The reference points into the Python object, so callers hold their own `py::object` while they
// use it.
_Vitality& StateOf(py::handle st_) {
  if (auto* v = pyx::As<_Vitality>(st_)) return *v;
  return st_.cast<_Vitality&>();
}

}  // namespace

const char* _VitalSentry::CompactName(_EVitalSentryState s_) {
  switch (s_) {
    case _EVitalSentryState::eFailed: return "Failed";
    case _EVitalSentryState::eInitialized: return "Initialized";
    case _EVitalSentryState::ePendingRun: return "PendingRun";
    case _EVitalSentryState::eRunning: return "Running";
    case _EVitalSentryState::ePendingStop: return "PendingStop";
    case _EVitalSentryState::eDone: return "Done";
  }
  return "";
}

// ---- alive-counter data -----------------------------------------------------------------

_VitalSentry::_LcMonData::_LcMonData(py::object lcMonAACThreshold_) { f_.Set(kTrsh, std::move(lcMonAACThreshold_)); }

bool _VitalSentry::_LcMonData::isAliveAlarmOn() const {
  py::object aac = aliveAlarmCounter(), trsh = f_.Get(kTrsh);
  if (aac.is_none() || trsh.is_none()) return false;
  // Strictly greater: with a threshold of 3, a counter of 3 gives false and 4 gives true. A
  // negative result means the comparison raised, and that exception is passed on.
  const int gt = PyObject_RichCompareBool(aac.ptr(), trsh.ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  return gt == 1;
}

py::object _VitalSentry::_LcMonData::Counter(size_t i_, const std::atomic<int64_t>& n_) const {
  // In quiet mode the atomic has the newest number and the field is behind; otherwise, and after
  // the clean-up, the field counts.
  if (quiet_.load(std::memory_order_acquire) && !cleaned_.load(std::memory_order_acquire))
    return py::int_(n_.load(std::memory_order_acquire));
  return f_.Get(i_);
}

void _VitalSentry::_LcMonData::Settle() {
  // The exchange lets one caller do the transfer. If quiet mode was off the fields are current
  // already, and after the clean-up nothing may be written back into them.
  if (!quiet_.exchange(false, std::memory_order_acq_rel) || cleaned_.load(std::memory_order_acquire)) return;
  f_.Set(kAc, py::int_(acN_.load(std::memory_order_acquire)));
  f_.Set(kAac, py::int_(aacN_.load(std::memory_order_acquire)));
}

void _VitalSentry::_LcMonData::Store(size_t i_, py::object val_) {
  // Counted before the write, so a quiet store based on the older count is refused: with `seen_` 7
  // and the count now 8, `StoreQuiet` returns false. `Settle` comes next, or the old atomic number
  // would keep hiding the new field value.
  stores_.fetch_add(1, std::memory_order_acq_rel);
  Settle();
  f_.Set(i_, std::move(val_));
}

bool _VitalSentry::_LcMonData::StoreQuiet(uint64_t seen_, int64_t aliveCtr_, int64_t alarmCtr_) {
  if (stores_.load(std::memory_order_acquire) != seen_ || cleaned_.load(std::memory_order_acquire)) return false;
  // The numbers go in before the flag: a reader that sees `quiet_` set with acquire order then
  // also sees both of them.
  acN_.store(aliveCtr_, std::memory_order_release);
  aacN_.store(alarmCtr_, std::memory_order_release);
  quiet_.store(true, std::memory_order_release);
  return true;
}

void _VitalSentry::_LcMonData::_Update(py::object bSDEnabled_, py::object curSDPh_, py::object aliveCtr_) {
  // One count covers the three writes. The alarm counter is not among them and keeps the number
  // `Settle` brought over.
  stores_.fetch_add(1, std::memory_order_acq_rel);
  Settle();
  f_.Set(kBS, std::move(bSDEnabled_));
  f_.Set(kCsdph, std::move(curSDPh_));
  f_.Set(kAc, std::move(aliveCtr_));
}

void _VitalSentry::_LcMonData::_CleanUp() {
  // Set first, so that `Counter`, `Settle` and `StoreQuiet` turn away from the atomics before the
  // fields are cleared.
  cleaned_.store(true, std::memory_order_release);
  stores_.fetch_add(1, std::memory_order_acq_rel);
  quiet_.store(false, std::memory_order_release);
  f_.Clear();
}

// ---- construction -----------------------------------------------------------------------

_VitalSentry::_VitalSentry(std::optional<int64_t> ppass_, bool bRefused_)
    : _IVitalSentry(ppass_), refused_(bRefused_) {}

bool _VitalSentry::RefuseSecondGuard() {
  if (_IVitalSentry::_GetSgltn().is_none()) return false;
  report::Fatal(_EFwErrorCode::FE_LCSF_039);
  _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_039);
  return true;
}

void _VitalSentry::Construct(py::handle self_, py::handle vitalChiefTIF_) {
  // A refused guard never gets a lock here, so queries give their invalid answer and its clean-up
  // returns at once.
  if (refused_) return;
  _IVitalSentry::_SetSgltn(self_);
  const std::optional<int64_t> pass = _myPPass();
  if (!py::isinstance<_TILcManager>(vitalChiefTIF_)) {
    if (pass) CleanUpByOwnerRequest(*pass);
    report::Fatal(_EFwErrorCode::FE_LCSF_040);
    _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_040);
    return;
  }
  // The lifecycle state's class as its module names it now.
  py::object passObj = pass ? py::object(py::int_(*pass)) : py::object(py::none());
  // Made with the guard's own pass, which later lets the clean-up end it.
  py::object state = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitality", "_Vitality")(passObj);
  static const pyx::Hop<_Vitality> idle("_isLcIdle");
  // The guard starts on an idle state with no failure on record; otherwise the new state is ended
  // before the guard.
  if (!hopkit::Truth(idle, state, [](_Vitality& v) { return v._isLcIdle(); }) || !_LcFailure::IsLcErrorFree()) {
    static const pyx::Hop<_Vitality> cleanUp("CleanUpByOwnerRequest");
    if (_Vitality* v = cleanUp.Native(state)) {
      // The binding's rule: only the state's own pass cleans it up.
      if (const std::optional<int64_t> mine = v->_myPPass(); mine && pass && *mine == *pass) v->CleanUpByOwnerRequest(*mine);
    } else {
      pyx::CallAttr(state, cleanUp.name(), passObj);
    }
    if (pass) CleanUpByOwnerRequest(*pass);
    if (!_LcFailure::IsLcErrorFree()) return;  // an earlier failure stands, unreported again
    report::Fatal(_EFwErrorCode::FE_LCSF_041);
    _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_041);
    return;
  }
  f_.Set(kF, py::int_(kDefaultRunCycleLoopTimespanMS));
  f_.Set(kSt, state);
  f_.Set(kMi, py::reinterpret_borrow<py::object>(vitalChiefTIF_));
  mst_.store(static_cast<int32_t>(_EVitalSentryState::eInitialized), std::memory_order_release);
  f_.Set(kMd, py::cast(std::make_shared<_LcMonData>(py::int_(kLcMonAliveAlarmCounterThreshold))));
  // The lock last: the guard is valid from here on, with its state in place.
  f_.Set(kL, py::cast(std::make_shared<_LkRLockCore>()));
  lcfreecount::Bump();
}

std::optional<_VitalSentry::_EVitalSentryState> _VitalSentry::_state() const {
  const int32_t v = mst_.load(std::memory_order_acquire);
  if (v == kNoState) return std::nullopt;
  return static_cast<_EVitalSentryState>(v);
}

// ---- state queries ----------------------------------------------------------------------

template <class Fn, class R>
R _VitalSentry::Ask(Fn fn_, R invalid_) {
  // Local references keep the lock and the state alive should the clean-up empty the fields while
  // this thread waits.
  py::object lock = f_.Get(kL), st = f_.Get(kSt);
  if (lock.is_none() || st.is_none()) return invalid_;
  GuardLockHold hold(lock);
  // Asked again under the lock, as the clean-up may have run during the wait.
  if (!hold.owns() || _isInvalid()) return invalid_;
  return fn_(StateOf(st));
}

bool _VitalSentry::AskFlag(_IVitality::Query q_) {
  return Ask([q_](_Vitality& v) { return (v.*q_)(); }, false);
}

bool _VitalSentry::HasAnyFailureOnSend(py::object* lock_) {
  py::object lock = f_.Get(kL), st = f_.Get(kSt);
  if (lock_) *lock_ = lock;
  if (lock.is_none() || st.is_none()) return false;
  const _LkRLockCore* c = pyx::As<_LkRLockCore>(lock);
  // Found free, the lock is not taken and the state is read directly; otherwise the normal locked
  // query answers. The caller has been given the lock object through `lock_` in either case.
  if (!c || !vitalquery::FoundFree(*c)) return hasLcAnyFailureState();
  return !_isInvalid() && StateOf(st).hasLcAnyFailureState();
}

py::object _VitalSentry::vitalCausePane() {
  return Ask([](_Vitality& v) { return v.vitalCausePane(); }, py::object(py::none()));
}

bool _VitalSentry::HasLcCompFRC(py::object lcCID_, py::object atask_) {
  return Ask([&](_Vitality& v) { return v.HasLcCompFRC(lcCID_, atask_); }, false);
}

py::object _VitalSentry::GetLcCompFrcView(py::object lcCID_, py::object atask_) {
  return Ask([&](_Vitality& v) { return v.GetLcCompFrcView(lcCID_, atask_); }, py::object(py::none()));
}

py::object _VitalSentry::_GGetVitality(bool bBypassApiLock_) {
  py::object st = f_.Get(kSt);
  if (_isInvalid() || st.is_none()) return py::none();
  // Both ways hand out the state object itself; without the bypass the lock is held for the
  // hand-over, not for what the caller does with it.
  if (bBypassApiLock_) return st;
  return Ask([&](_Vitality&) { return st; }, py::object(py::none()));
}

// ---- state writes -----------------------------------------------------------------------

py::object _VitalSentry::_GSetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) {
  py::object lock = f_.Get(kL), st = f_.Get(kSt);
  if (lock.is_none() || st.is_none()) return py::bool_(false);
  std::optional<_EFwErrorCode> bad;
  // The first check that fails picks the code. The flag has to be a real bool: an integer 1 gives
  // VFE_00349.
  if (!pyx::EnumMemberOf<_ELcCompID>(lcCID_)) bad = _EFwErrorCode::VFE_00348;
  else if (!PyBool_Check(bStartStopFlag_.ptr())) bad = _EFwErrorCode::VFE_00349;
  else if (!atask_.is_none() && !IsTask(atask_)) bad = _EFwErrorCode::VFE_00350;
  if (bad) {
    report::Fatal(*bad);
    return py::bool_(false);
  }
  GuardLockHold hold(lock);
  if (!hold.owns() || _isInvalid()) return py::bool_(false);
  // A flag and no error marks an operational change; `_GSetLcFailure` passes the reverse.
  const bool done = StateOf(st)._SetVitality(lcCID_, bStartStopFlag_, py::none(), atask_);
  // Logged under the lock: the logging locks come inside the guard's.
  if (!done) report::UserError(_EFwErrorCode::VUE_00030);
  return py::bool_(done);
}

py::object _VitalSentry::_GSetLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_,
                                        bool bSkipReply_, bool bInternalCall_) {
  // The manager is fetched along with the rest, so the reference still holds if the clean-up
  // empties `kMi` before the notification.
  py::object lock = f_.Get(kL), st = f_.Get(kSt), mi = f_.Get(kMi);
  if (lock.is_none() || st.is_none()) return py::bool_(false);
  std::optional<_EFwErrorCode> bad;
  if (!pyx::EnumMemberOf<_ELcCompID>(failedCompID_)) bad = _EFwErrorCode::VFE_00351;
  else if (!pyx::IsInstance(frcError_, faultjournal::_FatalLogClass())) bad = _EFwErrorCode::VFE_00352;
  else if (!atask_.is_none() && !IsTask(atask_)) bad = _EFwErrorCode::VFE_00353;
  if (bad) {
    report::Fatal(*bad);
    return py::bool_(false);
  }
  bool done = false;
  {
    // Ends with this block, so the report and the call into the manager run after this hold is
    // given back.
    GuardLockHold hold(lock);
    if (!hold.owns() || _isInvalid()) return py::bool_(false);
    done = StateOf(st)._SetVitality(failedCompID_, py::none(), frcError_, atask_);
  }
  if (!done) {
    report::UserError(_EFwErrorCode::VUE_00031);
    return py::bool_(false);
  }
  if (bSkipReply_) return py::bool_(true);
  // The manager gets the fatal log's task when none was given; the state got the task as
  // passed.
  py::object task = atask_.is_none() ? errentry::TaskInstance(frcError_) : atask_;
  mi.cast<_TILcManager&>()._TIFOnLcFailure(failedCompID_, frcError_, task, !bInternalCall_);
  return py::bool_(true);
}

// ---- text form and clean-up -------------------------------------------------------------

std::optional<std::string> _VitalSentry::Text() {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return std::nullopt;
  GuardLockHold hold(lock);
  std::optional<_EVitalSentryState> s = _state();
  if (!hold.owns() || _isInvalid() || !s) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eVitalSentry_ToString_001, {CompactName(*s)});
}

void _VitalSentry::_CleanUpByOwnerRequest() {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return;
  py::object registered = _IVitalSentry::_GetSgltn();
  // Only the registered guard takes itself apart, so another instance cannot unregister it.
  if (registered.is_none() || registered.ptr() != PySelfOf(*this).ptr()) return;
  // Under the lock: the queries and writes that hold it end first, those that wait for it
  // find the guard invalid.
  GuardLockHold hold(lock);
  // A second clean-up that waited for the lock finds the work done.
  if (_isInvalid()) return;
  _IVitalSentry::_SetSgltn(py::none());
  py::object md = f_.Get(kMd), st = f_.Get(kSt), msr = f_.Get(kMsr);
  if (!md.is_none()) md.cast<_LcMonData&>().CleanUp();
  if (std::optional<int64_t> pass = _myPPass(); pass && !st.is_none()) StateOf(st).CleanUpByOwnerRequest(*pass);
  hopkit::CleanUpIfAny(msr);
  // Dropped in the order of the fields, the lock (the guard's validity) among the first. A
  // semaphore that a running guard thread holds stays with it: the thread gives it.
  const bool threadHolds = Launched() && !ended_.IsSet();
  // The old values are held here until the function ends: they are released after the fields and
  // the state number are reset, yet before `hold` gives the lock back, since locals go in reverse
  // order.
  std::array<py::object, kFieldCount> old;
  for (size_t i : {kF, kH, kL, kM, kS, kMi, kMd, kSt, kMsr}) {
    if (i == kS && threadHolds) continue;
    old[i] = f_.Take(static_cast<EField>(i));
  }
  lcfreecount::Bump();
  // From here on `_state` gives nullopt.
  mst_.store(kNoState, std::memory_order_release);
  cfg_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qyr
