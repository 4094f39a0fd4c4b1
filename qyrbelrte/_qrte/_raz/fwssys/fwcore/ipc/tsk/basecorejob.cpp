#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <cstring>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobvitalhooks.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

namespace {

using S = _JobCondition::_EState;

template <class E>
py::object Member(E e_) {
  return pyx::EnumObject(e_);
}

// The task states' module imports this one; it is imported at the first use of a state.
py::object Member(S s_) {
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition");
  return pyx::EnumObject(s_);
}

// The runtime's state holder behind a Python object; null for anything else.
// Asked at every state read: the cast kept per class (pyx::As), without pybind11's look-ups.
_JobCondition* AsJobCondition(py::handle obj_) {
  if (obj_.is_none()) return nullptr;
  if (_JobCondition* j = pyx::As<_JobCondition>(obj_, pyx::exactly)) return j;  // the holder the task made
  if (_JobCondition* j = pyx::As<_JobCondition>(obj_)) return j;
  if (!pyx::IsInstance<_JobCondition>(obj_, pyx::raising)) return nullptr;
  return obj_.cast<_JobCondition*>();
}

bool IsMemberOf(py::handle obj_, py::handle cls_, int64_t value_) {
  return pyx::IsInstance(obj_, cls_) && pyx::EnumValueClamped(obj_) == value_;
}

bool IsDontCare(py::handle ctx_) {
  return IsMemberOf(ctx_, pyx::EnumClass<_ETaskApiContextID>(), static_cast<int64_t>(_ETaskApiContextID::eDontCare));
}

// True for a stored self-check result that is a failure (eScrStop, eScrAbort).
bool IsScrNOK(py::handle scr_) {
  if (!pyx::IsInstance(scr_, pyx::EnumClass<_ETaskSelfCheckResultID>())) return false;
  return pyx::EnumValueClamped(scr_) > static_cast<int64_t>(_ETaskSelfCheckResultID::eScrOK);
}

}  // namespace

// ---- record -----------------------------------------------------------------------------

_AbsCoreJob::_AbsCoreJob() {
  f_.Set(kSelfCheck, Member(_ETaskSelfCheckResultID::eScrNA));
  f_.Set(kBookmark, Member(_EFwApiBookmarkID::eNA));
  f_.Set(kApiCtx, Member(_ETaskApiContextID::eDontCare));
  f_.Set(kPrevApiCtx, Member(_ETaskApiContextID::eDontCare));
  f_.Set(kPhase, Member(_ETaskXPhaseID::eNA));
}

_AbsCoreJob::~_AbsCoreJob() = default;

py::object _AbsCoreJob::RecordSlot(std::string_view name_) const {
  static constexpr std::pair<std::string_view, size_t> kSlots[] = {
      {"mst", kStateMutex}, {"tst", kState},      {"tb", kBadge},        {"te", kError},
      {"dht", kHostThread}, {"uc", kConn},        {"sr", kSelfCheck},    {"xrn", kRunNumber},
      {"abm", kBookmark},   {"dtlb", kDynTLB},    {"ctlb", kCeaseTLB},   {"tcid", kApiCtx},
      {"tphid", kPhase},    {"ptcid", kPrevApiCtx}};
  for (const auto& [name, i] : kSlots) {
    if (name == name_) {
      if (i == kStateMutex) return const_cast<_AbsCoreJob*>(this)->_AbsCoreJob::_tstMtx();
      if (i == kDynTLB) return _lcDynTLB();
      return i == kRunNumber ? _xrNum() : f_.Get(i);
    }
  }
  return py::none();
}

py::object _AbsCoreJob::_tstMtx() {
  if (std::shared_ptr<_Mutex> held = tstHeld_.load(std::memory_order_acquire)) return pyx::CastNew(held);
  return f_.Get(kStateMutex);
}

std::shared_ptr<_LockKitBase> _AbsCoreJob::StateMutexRes() {
  if (tstPlain_) {
    if (std::shared_ptr<_Mutex> held = tstHeld_.load(std::memory_order_acquire)) return held;
  }
  return LockKitResOf(_tstMtx());
}

py::object _AbsCoreJob::_tskApiCtx() const {
  py::object cur = f_.Get(kApiCtx);
  return IsDontCare(cur) ? f_.Get(kPrevApiCtx) : cur;
}

void _AbsCoreJob::Set_tskApiCtx(py::object vv_) {
  // The context replaced becomes the one before it (both under the data mutex where it counts).
  py::object oldCur = f_.Exchange(kApiCtx, std::move(vv_));
  f_.Set(kPrevApiCtx, std::move(oldCur));
}

namespace {
// The data mutex for a hold while the caller holds `mtx_`, its object: the runtime's own
// mutex in place (twice a message, for the phase), without a share of it made and dropped;
// any other as the hold takes it.
std::shared_ptr<_LockKitBase> DataMutexRes(py::handle mtx_) {
  if (_Mutex* m = pyx::As<_Mutex>(mtx_, pyx::exactly)) return std::shared_ptr<_LockKitBase>(std::shared_ptr<_LockKitBase>(), m);
  return LockKitResOf(mtx_);
}
}  // namespace

template <class F>
bool _AbsCoreJob::StoreUnderDataMutex(F&& store_) {
  py::object mtx = _tdMtx();
  _LockKitHold scope(DataMutexRes(mtx));
  if (cleared_) return false;
  store_();
  return true;
}

// Twice a message, on the task's own thread with the GIL held. While the runtime's own data
// mutex is free no hold of it is open, and the holds that read the phase or empty the record
// run with the GIL throughout: the store cannot fall inside one, so it needs no take. A held
// mutex (also by this thread) or another kind is taken as for every other store.
bool _AbsCoreJob::StorePhase(const py::object& ph_) {
  py::object mtx = _tdMtx();
  if (const _Mutex* m = pyx::As<_Mutex>(mtx, pyx::exactly)) {
    if (m->_owner() == _LkRLockCore::kNoOwner) {
      if (cleared_) return false;
      Set_tskXPhase(ph_);
      return true;
    }
  }
  _LockKitHold scope(DataMutexRes(mtx));
  if (cleared_) return false;
  Set_tskXPhase(ph_);
  return true;
}

py::object _AbsCoreJob::ReadUnderDataMutex(size_t i_) {
  py::object mtx = _tdMtx();
  _LockKitHold scope(DataMutexRes(mtx));
  return f_.Get(i_);
}

// ---- predicates and identity ------------------------------------------------------------

bool _AbsCoreJob::StatePredicate(const char* name_) {
  for (std::size_t i = 0; i < std::size(taskstate::kPredicates); ++i)  // the caller's literal
    if (taskstate::kPredicates[i].first == name_) return StateInAny({i});
  for (std::size_t i = 0; i < std::size(taskstate::kPredicates); ++i)
    if (std::strcmp(taskstate::kPredicates[i].first, name_) == 0) return StateInAny({i});
  if (_isInvalid()) return false;
  py::object st = _tskState();
  if (st.is_none()) return false;
  return pyx::Truth(st.attr(name_));
}

// Asked several times a cycle: its predicate by its position, with no look-up of its name.
bool _AbsCoreJob::isAborting() { return StateInAny({taskstate::PredicateAt("isAborting")}); }

bool _AbsCoreJob::StateInAny(std::initializer_list<std::size_t> at_) {
  if (_isInvalid()) return false;
  py::object st = _tskState();
  if (st.is_none()) return false;
  if (_JobCondition* jc = AsJobCondition(st)) {
    std::optional<S> s = jc->_GetStateID();
    if (!s) return false;
    for (std::size_t i : at_)
      if (taskstate::kPredicates[i].second(*s)) return true;
    return false;
  }
  for (std::size_t i : at_)
    if (pyx::Truth(st.attr(taskstate::kPredicates[i].first))) return true;
  return false;
}

py::object _AbsCoreJob::dJobConditionID() {
  if (_isInvalid()) return py::none();
  py::object st = _tskState();
  if (st.is_none()) return st;
  if (_JobCondition* jc = AsJobCondition(st)) {
    std::optional<S> s = jc->_GetStateID();
    // A state holder exists: its module, which makes the states, is loaded.
    return s ? pyx::EnumObject(*s) : py::object(py::none());
  }
  return st.attr("_GetStateID"_n)();
}

namespace {
// The badge flags that its construction fixes (read tens of times per task: the state's
// unlocked read asks the enclosing one), by the caller's literal first.
constexpr const char* kFixedFlags[] = {"isEnclosingPyThread", "isAutoEnclosed", "isEnclosingStartupThread",
                                       "isRcTask"};
int FixedFlagAt(const char* name_) {
  for (int i = 0; i < static_cast<int>(std::size(kFixedFlags)); ++i)
    if (kFixedFlags[i] == name_) return i;
  for (int i = 0; i < static_cast<int>(std::size(kFixedFlags)); ++i)
    if (std::strcmp(kFixedFlags[i], name_) == 0) return i;
  return -1;
}

// The key of the badge facts: the slot's write count they were read at and the tag of the
// runtime's own badge class (the one class they are kept for).
_AbsCoreJob::BadgeKey BadgeKeyOf(uint64_t gen_) {
  PyTypeObject* t = pyx::BoundType<_JobEmblem>();
  return t ? _AbsCoreJob::BadgeKey::Now().Type(t).Count(gen_) : _AbsCoreJob::BadgeKey();
}
}  // namespace

// The kept flags asked afresh: the slot's badge, each fixed flag as the class answers it.
_AbsCoreJob::BadgeFacts _AbsCoreJob::FreshBadgeFacts() const {
  py::object badge = _tskBadge();
  BadgeFacts f{pyx::HeldRef(badge)};
  if (Py_TYPE(badge.ptr()) != pyx::BoundType<_JobEmblem>()) return f;
  for (int i = 0; i < static_cast<int>(std::size(kFixedFlags)); ++i)
    if (std::optional<bool> v = BadgeFlagOf(badge, kFixedFlags[i])) {
      f.known |= static_cast<uint8_t>(1u << i);
      if (*v) f.values |= static_cast<uint8_t>(1u << i);
    }
  return f;
}

std::optional<bool> _AbsCoreJob::MemoBadgeFlag(int at_) const {
  static_assert(kFixedEnclosing == 0 && kFixedAutoEnclosed == 1, "the positions of kFixedFlags");
  const BadgeFacts* f = badgeMemo_.Find(
      BadgeKeyOf(badgeGen_.load(std::memory_order_relaxed)),
      [at_](const BadgeFacts& k_) {
        return (k_.known >> at_ & 1u) && Py_TYPE(k_.badge.ptr()) == pyx::BoundType<_JobEmblem>();
      },
      [this] { return FreshBadgeFacts(); });
  if (!f) return std::nullopt;
  return (f->values >> at_ & 1u) != 0;
}

void _AbsCoreJob::KeepBadgeFlag(uint64_t gen_, py::handle badge_, int at_, bool value_) {
  // Only the runtime's own class: a subclass may answer otherwise from its instance.
  if (Py_TYPE(badge_.ptr()) != pyx::BoundType<_JobEmblem>() || gen_ != badgeGen_.load(std::memory_order_relaxed))
    return;
  const BadgeKey k = BadgeKeyOf(gen_);
  // The flags known of this badge so far, under the same key, and this one.
  const BadgeFacts* was = badgeMemo_.Find(
      k, [&](const BadgeFacts& k_) { return k_.badge.ptr() == badge_.ptr(); }, [this] { return FreshBadgeFacts(); });
  BadgeFacts f = was ? *was : BadgeFacts{pyx::HeldRef(badge_)};
  f.known |= static_cast<uint8_t>(1u << at_);
  f.values = static_cast<uint8_t>(value_ ? (f.values | (1u << at_)) : (f.values & ~(1u << at_)));
  badgeMemo_.Keep(k, std::move(f));
}

bool _AbsCoreJob::BadgeFlag(const char* name_) {
  if (_isInvalid()) return false;
  const int at = FixedFlagAt(name_);
  const uint64_t gen = badgeGen_.load(std::memory_order_relaxed);
  if (at >= 0) {
    if (std::optional<bool> v = MemoBadgeFlag(at)) return *v;
  }
  py::object badge = _tskBadge();
  if (badge.is_none()) return false;
  if (std::optional<bool> v = BadgeFlagOf(badge, name_)) {
    if (at >= 0) KeepBadgeFlag(gen, badge, at, *v);
    return *v;
  }
  return pyx::Truth(badge.attr(name_));
}

py::object _AbsCoreJob::BadgeValue(const char* name_) {
  if (_isInvalid()) return py::none();
  py::object badge = _tskBadge();
  if (badge.is_none()) return badge;
  if (py::object v = BadgeValueOf(badge, name_)) return v;
  return badge.attr(name_);
}

py::object _AbsCoreJob::StateAnswer(const char* name_) {
  if (_isInvalid()) return py::bool_(false);
  py::object st = _tskState();
  if (st.is_none() || AsJobCondition(st)) return py::bool_(StatePredicate(name_));
  return st.attr(name_);
}

py::object _AbsCoreJob::BadgeAnswer(const char* name_) {
  if (_isInvalid()) return py::bool_(false);
  py::object badge = _tskBadge();
  if (badge.is_none()) return py::bool_(false);
  if (std::optional<bool> v = BadgeFlagOf(badge, name_)) return py::bool_(*v);
  return badge.attr(name_);
}

py::object _AbsCoreJob::ErrorFreeAnswer() {
  if (_isInvalid()) return py::bool_(false);
  py::object te = _tskError();
  return te.is_none() ? py::object(py::bool_(false)) : py::object(te.attr("isErrorFree"_n));
}

py::object _AbsCoreJob::AutoStartAnswer() {
  if (_isInvalid()) return py::bool_(false);
  py::object self = Self();
  if (self.is_none()) return py::bool_(_isAutoStartEnclHThrdEnabled());
  return self.attr("_isAutoStartEnclHThrdEnabled"_n);
}

bool _AbsCoreJob::isCurrentTask() { return !_isInvalid() && _JobKit::IsCurPyThread(dHThrd()); }

bool _AbsCoreJob::isErrorFree() {
  if (_isInvalid()) return false;
  py::object te = _tskError();
  return !te.is_none() && pyx::Truth(te.attr("isErrorFree"_n));
}

bool _AbsCoreJob::isErrorHandlingAvailable() {
  if (_isInvalid()) return false;
  py::object badge = _tskBadge();
  return !badge.is_none() && !EmblemTruth(badge, "isCCoreWorker");
}

py::object _AbsCoreJob::ceaseTLBState() const {
  py::object ctlb = _lcCeaseTLB();
  if (ctlb.is_none()) return Member(_ELcCeaseTLBState::eNone);
  return ctlb.attr("ceaseState"_n);
}

bool _AbsCoreJob::isInLcCeaseMode() {
  py::object st = ceaseTLBState();
  return !st.is_none() && !pyx::Truth(st.attr("_isNone"_n));
}

bool _AbsCoreJob::_isAlive() {
  py::object host = dHThrd();
  if (host.is_none()) return false;
  // The state read brings the state up to date with a host thread that has ended; its
  // mutex is given back before the thread is asked.
  py::object st = _tskState();
  if (_JobCondition* jc = AsJobCondition(st)) {
    jc->_GetStateID();
  } else if (!st.is_none()) {
    st.attr("_GetStateID"_n)();
  }
  if (std::optional<bool> known = jobcondition::KnownAlive(host)) return *known;
  return pyx::Truth(host.attr("is_alive"_n)());
}

py::object _AbsCoreJob::sendOperator() { return _isInvalid() ? py::none() : Self(); }

// ---- lifecycle records ------------------------------------------------------------------

py::object _AbsCoreJob::_lcDynTLB() const {
  if (std::shared_ptr<_LcDynamicTLB> held = dynHeld_.load(std::memory_order_acquire)) return pyx::CastNew(held);
  return f_.Get(kDynTLB);
}

namespace {
// The held dynamic record's class keeps the members that a task's updates call: both
// answers kept for the class's version.
bool KeepsDynUpdate() {
  static pyx::Memo<bool, pyx::TagKey<1>> kept("the dynamic record's class keeps its updates (KeepsDynUpdate)",
                                               "kept-dyn-update");
  PyTypeObject* t = pyx::BoundType<_LcDynamicTLB>();
  if (!t) return false;
  return kept.GetOfClass(t, [] {
    static hopkit::ClassKeeps<_LcDynamicTLB> dummy("_isDummyTLB"), update("_UpdateDynTLB");
    return dummy() && update();
  });
}
}  // namespace

void _AbsCoreJob::_UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_,
                                py::object bCleanedUp_) {
  auto opt = [](py::object& v) { return v ? std::move(v) : py::object(py::none()); };
  // Runs at every phase change of a task (twice per message it handles): the runtime's own
  // record in C++, any other by attribute.
  if (std::shared_ptr<_LcDynamicTLB> held = DynHeld(); held && KeepsDynUpdate()) {
    if (!held->_isDummyTLB()) held->_UpdateDynTLB(opt(euRNumber_), opt(xphaseID_), opt(tskState_), opt(bCleanedUp_));
    return;
  }
  py::object dtlb = _lcDynTLB();
  if (dtlb.is_none()) return;
  static pyx::Hop<_LcDynamicTLB> dummy("_isDummyTLB"), update("_UpdateDynTLB");
  if (_LcDynamicTLB* d = dummy.Native(dtlb); d && update.Native(dtlb)) {
    if (d->_isDummyTLB()) return;
    d->_UpdateDynTLB(opt(euRNumber_), opt(xphaseID_), opt(tskState_), opt(bCleanedUp_));
    return;
  }
  if (pyx::Truth(dtlb.attr("_isDummyTLB"_n))) return;
  dtlb.attr("_UpdateDynTLB"_n)(py::arg("euRNumber_") = opt(euRNumber_), py::arg("xphaseID_") = opt(xphaseID_),
                             py::arg("tskState_") = opt(tskState_), py::arg("bCleanedUp_") = opt(bCleanedUp_));
}

void _AbsCoreJob::PutRunPhase(std::optional<int64_t> run_, py::handle phase_) {
  if (std::shared_ptr<_LcDynamicTLB> held = DynHeld(); held && KeepsDynUpdate()) {
    if (!held->_isDummyTLB()) held->PutRunPhase(run_, phase_);
    return;
  }
  py::object dtlb = _lcDynTLB();
  if (dtlb.is_none()) return;
  static pyx::Hop<_LcDynamicTLB> dummy("_isDummyTLB"), update("_UpdateDynTLB");
  if (_LcDynamicTLB* d = dummy.Native(dtlb); d && update.Native(dtlb)) {
    if (!d->_isDummyTLB()) d->PutRunPhase(run_, phase_);
    return;
  }
  _UpdateDynTLB(run_ ? py::object(py::int_(*run_)) : py::object(),
                phase_ ? py::reinterpret_borrow<py::object>(phase_) : py::object(), py::object(), py::object());
}

void _AbsCoreJob::PutDynState(py::handle tskState_) {
  if (std::shared_ptr<_LcDynamicTLB> held = DynHeld(); held && KeepsDynUpdate()) {
    if (!held->_isDummyTLB()) held->PutState(tskState_);
    return;
  }
  _UpdateDynTLB(py::object(), py::object(), py::reinterpret_borrow<py::object>(tskState_), py::object());
}

py::object _AbsCoreJob::CreateLcTLB() {
  FileLcTLB();
  return _lcDynTLB();
}

namespace {
// The badge flags that filing the record reads, in one look: the runtime's badge when its
// class keeps all three in C++ (each answers as its own look would), else null.
const _JobEmblem* FilingBadge(py::handle badge_) {
  static pyx::KeepsCpp<3> keeps({"isAutoEnclosed", "isCCoreWorker", "isDrivingXTask"});
  return keeps.Typed<_JobEmblem>(badge_);
}
}  // namespace

void _AbsCoreJob::FileLcTLB() {
  if (DynHeld() || !f_.IsNone(kDynTLB)) return;
  py::object badge = _tskBadge();
  const _JobEmblem* own = FilingBadge(badge);
  bool enclosed;
  if (own && !_isInvalid()) {
    const bool auto_ = own->isAutoEnclosed();
    // As BadgeFlag keeps it (the flag is asked again later).
    if (const int at = FixedFlagAt("isAutoEnclosed"); at >= 0)
      KeepBadgeFlag(badgeGen_.load(std::memory_order_relaxed), badge, at, auto_);
    enclosed = auto_ || own->isCCoreWorker();
  } else {
    enclosed = isAutoEnclosed() || isCCoreWorker();
  }
  if (enclosed) {
    Set_lcDynTLB(_LcDynamicTLB::_GetDummyTLB());
  } else if (StateInAny({taskstate::PredicateAt("isRunning")})) {
    if (py::object now = _tskBadge(); !now.is(badge)) {
      badge = std::move(now);
      own = FilingBadge(badge);
    }
    py::object driving = py::none();
    if (!badge.is_none()) {
      const std::optional<bool> v = own ? std::optional<bool>(own->isDrivingXTask()) : BadgeFlagOf(badge, "isDrivingXTask");
      driving = v ? py::object(py::bool_(*v)) : py::object(badge.attr("isDrivingXTask"_n));
    }
    std::shared_ptr<_LcDynamicTLB> held;
    std::shared_ptr<_JobTimeSheet> card = HeldCard();
    // Where the task's update reaches its record in C++, a new record is made with it.
    const bool fold = KeepsDynUpdate();
    _LcFirstUpdate first;
    if (fold) {
      first.run = xrNumber();
      first.phase = taskXPhase();
      first.state = dJobConditionID();
    }
    py::object dtlb = _LcDynamicTLB::_CreateTLB(Self(), badge, card ? py::object(py::none()) : xCard(), driving, &held,
                                                card, fold ? &first : nullptr);
    if (held) {
      f_.Set(kDynTLB, py::none());
      dynHeld_.store(std::move(held), std::memory_order_release);
    } else if (!dtlb.is_none()) {
      Set_lcDynTLB(dtlb);
    } else {
      return;
    }
    if (first.taken) return;
    if (fold)
      _UpdateDynTLB(std::move(first.run), std::move(first.phase), std::move(first.state), py::object());
    else
      _UpdateDynTLB(xrNumber(), taskXPhase(), dJobConditionID(), py::object());
  }
}

py::object _AbsCoreJob::CreateLcCeaseTLB(py::handle md_, py::handle bEnding_) {
  py::object dtlb = _lcDynTLB();
  if (!dtlb.is_none() && _lcCeaseTLB().is_none() && !isAutoEnclosed() && !isCCoreWorker()) {
    Set_lcCeaseTLB(dtlb.attr("_CreateCeaseTLB"_n)(md_, bEnding_));
    jobstate::Bump();  // a task waiting for messages looks at its state again
  }
  return _lcCeaseTLB();
}

py::object _AbsCoreJob::_xrNum() const {
  if (xrnCounted_.load(std::memory_order_acquire)) return py::int_(xrn_.load(std::memory_order_acquire));
  return f_.Get(kRunNumber);
}

void _AbsCoreJob::Set_xrNum(py::object vv_) {
  if (vv_ && PyLong_CheckExact(vv_.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(vv_.ptr(), &overflow);
    if (overflow == 0 && !(n == -1 && PyErr_Occurred())) {
      xrn_.store(n, std::memory_order_release);
      xrnCounted_.store(true, std::memory_order_release);
      f_.Set(kRunNumber, py::object());
      return;
    }
    PyErr_Clear();
  }
  f_.Set(kRunNumber, std::move(vv_));
  xrnCounted_.store(false, std::memory_order_release);
}

std::optional<int64_t> _AbsCoreJob::IncCountedRun() {
  if (!xrnCounted_.load(std::memory_order_acquire)) return std::nullopt;
  std::optional<int64_t> next;
  auto count = [&] {
    if (!xrnCounted_.load(std::memory_order_acquire)) return;
    const int64_t cur = xrn_.load(std::memory_order_acquire);
    if (cur == INT64_MAX) return;
    xrn_.store(cur + 1, std::memory_order_release);
    next = cur + 1;
  };
  // A message's count: the GIL, which every writer of the counter holds, and the clean-up's
  // mark are all it needs; the phase set of the message takes the data mutex. A data mutex
  // that is not exactly the runtime's is taken as before.
  if (deferRun_ && pyx::As<_Mutex>(_tdMtx(), pyx::exactly)) {
    if (!cleared_.load(std::memory_order_acquire)) count();
  } else {
    StoreUnderDataMutex(count);
  }
  if (next && deferRun_) deferredRun_ = next;
  else if (next) PutRunPhase(next, py::handle());
  return next;
}

void _AbsCoreJob::EndRunRecordDeferral() {
  deferRun_ = false;
  std::optional<int64_t> run = std::exchange(deferredRun_, std::nullopt);
  if (run) PutRunPhase(run, py::handle());
}

void _AbsCoreJob::CountRun() {
  if (_isInvalid()) return;
  if (!IncCountedRun()) (void)_IncEuRNumber();
}

py::object _AbsCoreJob::_IncEuRNumber() {
  if (_isInvalid()) return py::int_(-1);
  if (std::optional<int64_t> n = IncCountedRun()) return py::int_(*n);
  py::object next;
  bool stored = StoreUnderDataMutex([&] {
    py::object cur = _xrNum();
    if (cur.is_none()) return;
    next = cur + py::int_(1);
    Set_xrNum(next);
  });
  if (!stored || !next) return py::int_(-1);
  _UpdateDynTLB(next, py::object(), py::object(), py::object());
  return next;
}

void _AbsCoreJob::_SetTaskXPhase(py::object xphaseID_) {
  if (_isInvalid()) return;
  if (StorePhase(xphaseID_)) {
    // A run number counted for this message goes with the phase of its callback.
    std::optional<int64_t> run = std::exchange(deferredRun_, std::nullopt);
    PutRunPhase(run, xphaseID_);
  }
}

void _AbsCoreJob::_SetTaskApiContext(py::object eApiCtxID_) {
  if (_isInvalid()) return;
  StoreUnderDataMutex([&] { Set_tskApiCtx(eApiCtxID_); });
}

void _AbsCoreJob::_SetFwApiBookmark(py::object eFwApiBookmarkID_) {
  if (_isInvalid()) return;
  Set_fwapiBM(std::move(eFwApiBookmarkID_));
}

py::object _AbsCoreJob::_GetTaskXPhase() {
  if (_isInvalid()) return Member(_ETaskXPhaseID::eNA);
  py::object ph = ReadUnderDataMutex(kPhase);
  return ph.is_none() ? Member(_ETaskXPhaseID::eNA) : ph;
}

py::object _AbsCoreJob::_GetTaskApiContext() {
  if (_isInvalid()) return Member(_ETaskApiContextID::eDontCare);
  py::object ctx;
  {
    _LockKitHold scope(_tdMtx());
    ctx = _tskApiCtx();
  }
  return ctx.is_none() ? Member(_ETaskApiContextID::eDontCare) : ctx;
}

// ---- entry points and state change ------------------------------------------------------

py::object _AbsCoreJob::StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_) {
  if (_isInvalid()) return py::bool_(false);
  return _StartTask(std::move(semStart_), std::move(tskOpPCheck_), std::move(curTask_));
}

py::object _AbsCoreJob::StopTask(py::object bCancel_, py::object semStop_, py::object tskOpPCheck_,
                                 py::object curTask_) {
  if (_isInvalid()) return py::bool_(false);
  return _StopTask(std::move(bCancel_), std::move(semStop_), std::move(tskOpPCheck_), std::move(curTask_));
}

py::object _AbsCoreJob::JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) {
  if (_isInvalid()) return py::bool_(false);
  return _JoinTask(std::move(timeout_), std::move(tskOpPCheck_), std::move(curTask_));
}

py::object _AbsCoreJob::SelfCheckTask() {
  if (_isInvalid()) return py::bool_(false);
  return _SelfCheckTask();
}

py::object _AbsCoreJob::StoreSelfCheck(py::object scr_) {
  py::object inForce = scr_;
  StoreUnderDataMutex([&] {
    py::object cur = _selfCheckResult();
    // A failure stored by another thread meanwhile stays.
    if (IsScrNOK(cur)) {
      inForce = cur;
    } else {
      Set_selfCheckResult(scr_);
    }
  });
  return inForce;
}

py::object _AbsCoreJob::_SelfCheckTask() {
  if (_isInvalid()) return Member(_ETaskSelfCheckResultID::eScrStop);
  py::object stored = ReadUnderDataMutex(kSelfCheck);
  if (IsScrNOK(stored)) return stored;
  py::object proxyCheck = Member(_VitalBrokerUser::_PcSelfCheck());
  if (IsScrNOK(proxyCheck)) return StoreSelfCheck(proxyCheck);
  if (!_JobKit::IsCurPyThread(dHThrd()) || !StatePredicate("isStarted")) return ReadUnderDataMutex(kSelfCheck);
  // Asked without the data mutex: the task's own check may take its locks.
  return StoreSelfCheck(Member(_PcSelfCheck()));
}

void _AbsCoreJob::_PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_) {
  _VitalBrokerUser::_PcSetVitalBroker(lcPxy_, bForceUnset_);
  if (_PcIsVitalBrokerSet()) _PropagateVitalBroker(py::object());
}

py::object _AbsCoreJob::_SetGetJobCondition(py::object newSt_) {
  if (_isInvalid()) return Member(S::eInitialized);
  py::object st = _tskState();
  if (st.is_none()) return Member(S::eInitialized);
  py::object res;
  if (_JobCondition* jc = AsJobCondition(st)) {
    res = jc->_SetGetStateID(newSt_);
  } else {
    res = st.attr("_SetGetStateID"_n)(newSt_);
  }
  _UpdateDynTLB(py::object(), py::object(), res, py::object());
  return res;
}

namespace {
// The task's own Python object as its state holder keeps it (a few changes a task), checked
// to be this task; the look-up among the shown instances otherwise.
py::object SelfOfStates(const _AbsCoreJob& job_, py::handle holder_) {
  if (const _JobCondition* jc = pyx::As<_JobCondition>(holder_, pyx::exactly)) {
    py::object t = jc->_Task();
    if (!t.is_none() && pyx::As<_AbsCoreJob>(t) == &job_) return t;
  }
  return PySelfOf(job_);
}
}  // namespace

py::object _AbsCoreJob::_CheckSetJobCondition(py::object newState_, bool bSetOnly_) {
  return jobvitalhooks::_HMPKUSTZ(SelfOfStates(*this, _tskState()), newState_, bSetOnly_);
}

py::object _AbsCoreJob::_CheckNotifyLcFailure() { return py::bool_(jobvitalhooks::_HMPKUSLF(Self())); }

py::object _AbsCoreJob::_HandleXcp(py::object xcp_, bool bCaughtByApiXtor_) {
  return jobvitalhooks::_HMPKBA(Self(), xcp_, bCaughtByApiXtor_);
}

// ---- text form and clean-up -------------------------------------------------------------

std::string _AbsCoreJob::ClassName() const {
  py::object self = Self();
  if (self.is_none()) return "_AbsCoreJob";
  return py::type::of(self).attr("__name__"_n).cast<std::string>();
}

std::string _AbsCoreJob::_ToString() {
  if (_isInvalid()) return ClassName();
  py::object badge = _tskBadge();
  py::object badgeText = badge.is_none() ? py::object(py::none()) : py::object(badge.attr("ToString"_n)(false, false));
  return _CoreWordingVault::FormatText(
      _ECoreWordingKey::eLogMsg_AbsTask_TID_001,
      {ClassName(), pyx::Str(badgeText), StatePredicate("isRunning") ? "True" : "False", pyx::Str(_tskState())});
}

void _AbsCoreJob::_CleanUp() {
  if (!_tskState().is_none()) {
    _UpdateDynTLB(py::object(), py::object(), py::object(), py::bool_(true));
    _FaultCatcher::_CleanUp();
  }
  std::shared_ptr<_LcDynamicTLB> dyn;  // dropped with the GIL held, after the data mutex
  {
    // The slots that the running task writes, emptied under the data mutex so that a writer
    // either finishes first or finds the record emptied.
    _LockKitHold scope(_tdMtx());
    // Dropped exit-safe: the last reference to the host thread or a connection may run the
    // host's finalisers, on a thread (the guard's final stop) that the host may end at exit.
    // A slot that held none has nothing to drop that way.
    pyx::AnyThreadRef old[kCount];
    auto keep = [&old](size_t i_, py::object v_) {
      if (v_ && !v_.is_none()) old[i_] = pyx::AnyThreadRef(std::move(v_));
    };
    cleared_ = true;
    xrnCounted_.store(false, std::memory_order_release);
    dyn = dynHeld_.exchange(nullptr, std::memory_order_acq_rel);
    for (size_t i : {kRunNumber, kConn, kHostThread, kBookmark, kDynTLB}) keep(i, f_.Exchange(i, py::object()));
    keep(kPrevApiCtx, f_.Exchange(kPrevApiCtx, f_.Exchange(kApiCtx, py::object())));
    for (size_t i : {kPhase, kCeaseTLB}) keep(i, f_.Exchange(i, py::object()));
  }
  for (size_t i : {kState, kError, kBadge, kStateMutex}) {
    if (i == kStateMutex) hopkit::CleanUpHeld(tstHeld_.exchange(nullptr, std::memory_order_acq_rel));
    py::object owned = f_.Get(i);
    if (owned.is_none()) continue;
    if (i == kBadge) BadgeWritten();  // before its clean-up: the memo no longer answers
    hopkit::CleanUp(owned);
    f_.Set(i, py::none());
    if (i == kBadge) BadgeWritten();
  }
  f_.Set(kPrevApiCtx, py::none());
}

}  // namespace qyr
