#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

constexpr int64_t kNoTicks = std::numeric_limits<int64_t>::min();

// The host's datetime module is asked at each use (the host's own objects stay by name).
// The local date and time, as the host's datetime (no time zone, microseconds).
py::object NowObj() { return pyx::ImportAttr("datetime", "datetime").attr("now"_n)(); }

// The wall clock in microseconds since the epoch, as the host's datetime.now reads it.
int64_t WallNowUS() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The local date and time of a wall-clock reading, as datetime.now would have given it then.
py::object LocalTimeOf(int64_t us_) {
  const int64_t sec = us_ >= 0 ? us_ / 1000000 : -((-us_ + 999999) / 1000000);
  const int64_t frac = us_ - sec * 1000000;
  py::object t = pyx::ImportAttr("datetime", "datetime").attr("fromtimestamp"_n)(sec);
  return frac == 0 ? t : py::object(t.attr("replace"_n)(py::arg("microsecond") = frac));
}

_UpdateTicks TicksOrNone(int64_t ns_) { return ns_ == kNoTicks ? std::nullopt : _UpdateTicks(ns_); }

// The name of the task a record's badge copy names (None without badge).
std::string BadgeNameText(py::handle badge_) { return pyx::Str(lcrecords::BadgeName(badge_)); }

using hopkit::CleanUpHeld;
using hopkit::ClassKeeps;

// A badge copy held in C++: names the main task.
bool OwnCoreHead(const std::shared_ptr<_JobEmblem>& badge_) {
  static ClassKeeps<_JobEmblem> keeps("isCoreHead");
  return keeps() ? badge_->isCoreHead() : lcrecords::BadgeCoreHead(pyx::CastNew(badge_));
}

// A static record's copy of `src_`: made in C++ (no Python object until asked) while the
// class keeps its `_Clone`, else by name as a Python object (none when refused).
template <class T, class Native, class ByName>
std::pair<std::shared_ptr<T>, py::object> CopyOf(py::handle src_, const pyx::Hop<T>& hop_, Native native_,
                                                 ByName byName_) {
  if (T* p = pyx::IsNone(src_) ? nullptr : hop_.Native(src_)) return {native_(*p), py::none()};
  return {nullptr, byName_(src_)};
}

}  // namespace

// ---- static record ----------------------------------------------------------------------

_LcStaticTLB::_LcStaticTLB(py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
                           const std::shared_ptr<_JobTimeSheet>& heldCard_) {
  static const pyx::Hop<_JobTimeSheet> cardHop("_Clone");
  static const pyx::Hop<_JobEmblem> badgeHop("_Clone");
  static ClassKeeps<_JobTimeSheet> keepsClone("_Clone");
  auto [own, card] =
      !heldCard_ ? CopyOf(xcard_, cardHop, [](_JobTimeSheet& c_) { return c_._Clone(); }, lcrecords::CardCopy)
      : keepsClone() ? std::pair<std::shared_ptr<_JobTimeSheet>, py::object>(heldCard_->_Clone(), py::none())
                     : std::pair<std::shared_ptr<_JobTimeSheet>, py::object>(nullptr, lcrecords::CardCopy(pyx::CastNew(heldCard_)));
  auto [ownBadge, badge] =
      CopyOf(tskBadg_, badgeHop, [](_JobEmblem& e_) { return e_.CloneShared(); }, lcrecords::BadgeCopy);
  if ((!own && card.is_none()) || (!ownBadge && badge.is_none())) {
    CleanUpHeld(own);
    CleanUpHeld(ownBadge);
    for (py::handle made : {card, badge}) hopkit::CleanUpIfAny(made);
    CleanUp();
    report::Fatal(_EFwErrorCode::VFE_00420);
    return;
  }
  coreHead_ = ownBadge ? OwnCoreHead(ownBadge) : lcrecords::BadgeCoreHead(badge);
  xtask_ = pyx::Truth(bRUzar_);
  f_.Set(kBU, py::reinterpret_borrow<py::object>(bRUzar_));
  if (own)
    card_.store(std::move(own), std::memory_order_release);
  else
    f_.Set(kXc, std::move(card));
  if (ownBadge) {
    badge_.store(std::move(ownBadge), std::memory_order_release);
    ownBadge_.store(true, std::memory_order_release);
  } else {
    f_.Set(kTb, std::move(badge));
  }
}

py::object _LcStaticTLB::jobEmblem() const {
  if (std::shared_ptr<_JobEmblem> b = OwnBadge()) return pyx::CastNew(b);
  return f_.Get(kTb);
}

py::object _LcStaticTLB::xCard() const {
  if (std::shared_ptr<_JobTimeSheet> c = OwnCard()) return pyx::CastNew(c);
  return f_.Get(kXc);
}

std::optional<std::string> _LcStaticTLB::Text() const {
  py::object badge = jobEmblem();
  if (badge.is_none()) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_001, {BadgeNameText(badge)});
}

void _LcStaticTLB::_CleanUp() {
  if (!isValid()) return;
  lcrecords::Touch();
  ownBadge_.store(false, std::memory_order_release);
  std::shared_ptr<_JobTimeSheet> own = card_.exchange(nullptr, std::memory_order_acq_rel);
  std::shared_ptr<_JobEmblem> ownBadge = badge_.exchange(nullptr, std::memory_order_acq_rel);
  py::object card = f_.Get(kXc), badge = f_.Get(kTb);
  CleanUpHeld(own);
  hopkit::CleanUpIfAny(card);
  if (ownBadge)
    CleanUpHeld(ownBadge);
  else
    hopkit::CleanUp(badge);
  f_.Clear();
}

// ---- change count -----------------------------------------------------------------------

namespace lcrecords {
namespace {
std::atomic<uint64_t> gEpoch{0};
}
uint64_t Epoch() { return gEpoch.load(std::memory_order_acquire); }
void Touch() { gEpoch.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace lcrecords

// ---- sweep summary ----------------------------------------------------------------------

bool _TlbSummary::operator!=(const _TlbSummary& rhs_) const {
  return nt_ != rhs_.nt_ || nxt_ != rhs_.nxt_ || nrt_ != rhs_.nrt_ || nrxt_ != rhs_.nrxt_;
}

void _TlbSummary::_Update(const _TlbSummary& rhs_) {
  if (*this != rhs_) {
    c_ = 0;
    nt_ = rhs_.nt_;
    nxt_ = rhs_.nxt_;
    nrt_ = rhs_.nrt_;
    nrxt_ = rhs_.nrxt_;
  } else {
    ++c_;
  }
}

// ---- monitor link -----------------------------------------------------------------------

py::object _LcMonitorLink::Get() const { return p_.Get(0); }

void _LcMonitorLink::Set(py::object monitor_) {
  p_.Set(0, std::move(monitor_));
  lcrecords::Touch();
}

py::object _LcMonitorLink::Usable() const {
  py::object mon = Get();
  if (!watchcoreport::Flag(mon, vitalhops::MonQ::kValid)) return py::none();
  return mon;
}

// ---- dynamic record ---------------------------------------------------------------------

_LcMonitorLink& _LcDynamicTLB::Link() {
  static _LcMonitorLink* link = new _LcMonitorLink();  // lives as long as the process
  return *link;
}

pyx::RefFields<1>& _LcDynamicTLB::Dummy() {
  static auto* dummy = new pyx::RefFields<1>();  // lives as long as the process
  return *dummy;
}

_LcDynamicTLB::_LcDynamicTLB(py::object lcStatTLB_, bool bDummy_)
    : dummy_(bDummy_), utNS_(_ClockTools::GetCurTicksNS()), utWallUS_(WallNowUS()) {
  phaseNS_.store(utNS_.load(std::memory_order_relaxed), std::memory_order_release);
  f_.Set(kCleanedUp, py::bool_(false));
  if (!lcStatTLB_.is_none()) f_.Set(kStatic, std::move(lcStatTLB_));
}

_LcDynamicTLB::_LcDynamicTLB(std::shared_ptr<_LcStaticTLB> own_, _LcFirstUpdate* first_)
    : _LcDynamicTLB(py::none()) {
  if (!own_) return;
  st_.store(std::move(own_), std::memory_order_release);
  ownSt_.store(true, std::memory_order_release);
  if (!first_) return;
  // The first update, as `_UpdateDynTLB` would make it on this new record (not cleaned up,
  // stamped just now): nothing while unlinked or in the coordinated shutdown.
  first_->taken = true;
  py::object mon = Link().Get();
  if (mon.is_none() || CsdsEnabledOf(mon)) return;
  if (py::object& run = first_->run; run && !run.is_none()) {
    int overflow = 0;
    const long long n = PyLong_CheckExact(run.ptr()) ? PyLong_AsLongLongAndOverflow(run.ptr(), &overflow) : kNoRunNumber;
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    rn_.store(overflow == 0 ? static_cast<int64_t>(n) : kNoRunNumber, std::memory_order_release);
    f_.Set(kRunNumber, std::move(run));
  }
  if (py::object& st = first_->state; st && !st.is_none()) {
    lcrecords::Touch();
    f_.Set(kState, std::move(st));
  }
  if (py::object& ph = first_->phase; ph && !ph.is_none()) f_.Set(kPhase, std::move(ph));
}

py::object _LcDynamicTLB::lcStaticTLB() const {
  if (std::shared_ptr<_LcStaticTLB> s = OwnStatic()) return pyx::CastNew(s);
  return Get(kStatic);
}

py::object _LcDynamicTLB::updateTime() const {
  const int64_t us = utWallUS_.load(std::memory_order_acquire);
  if (us == kNoTicks) return py::none();
  // The same object for the same update, as a stored time would be.
  if (madeUS_.load(std::memory_order_acquire) == us && !timeMade_.IsNone(0)) return timeMade_.Get(0);
  py::object t = LocalTimeOf(us);
  timeMade_.Set(0, t);
  madeUS_.store(us, std::memory_order_release);
  return t;
}

py::object _LcDynamicTLB::Get(size_t i) const { return f_.Get(i); }

py::object _LcDynamicTLB::xrNumber() const {
  if (rnOnly_.load(std::memory_order_acquire)) return py::int_(rn_.load(std::memory_order_acquire));
  return Get(kRunNumber);
}

_UpdateTicks _LcDynamicTLB::updateTicks() const { return TicksOrNone(utNS_.load(std::memory_order_acquire)); }

bool _LcDynamicTLB::isValid() const { return !Link().Get().is_none() && HasStatic(); }

bool _LcDynamicTLB::isCleanedUp() const { return !isValid() || CleanedUpField(); }

std::optional<int32_t> _LcDynamicTLB::StateValue() const {
  py::object st = Get(kState);
  if (st.is_none() || !PyLong_Check(st.ptr())) return std::nullopt;
  return static_cast<int32_t>(pyx::EnumValueClamped(st));
}

bool _LcDynamicTLB::isRunning() const {
  if (!isValid()) return false;
  std::optional<int32_t> s = StateValue();
  return s && taskstate::IsRunning(static_cast<taskstate::S>(*s));
}

bool _LcDynamicTLB::isTerminated() const {
  if (!isValid()) return true;
  std::optional<int32_t> s = StateValue();
  return !s || taskstate::IsTerminated(static_cast<taskstate::S>(*s));
}

bool _LcDynamicTLB::_isDummyTLB() const {
  // Only a dummy record is ever held by the class (asked at every update of a record).
  if (!dummy_) return false;
  py::object dummy = Dummy().Get(0);
  return !dummy.is_none() && pyx::As<_LcDynamicTLB>(dummy) == this;
}

bool _LcDynamicTLB::_isCsdsEnabled() const {
  py::object mon = Link().Get();
  if (mon.is_none() || !HasStatic()) return false;
  return CsdsEnabledOf(mon);
}

bool _LcDynamicTLB::CsdsEnabledOf(py::handle mon_) { return watchcoreport::CsdsEnabled(mon_); }

bool _LcDynamicTLB::_isCsdsRunning() const {
  py::object mon = Link().Get();
  if (mon.is_none() || !HasStatic()) return false;
  return watchcoreport::Flag(mon, vitalhops::MonQ::kCsdsRunning);
}

void _LcDynamicTLB::_UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_,
                                  py::object bCleanedUp_) {
  // isCleanedUp and _isCsdsEnabled with the link read once (this runs twice per message).
  py::object mon = Link().Get();
  if (mon.is_none() || !HasStatic() || CleanedUpField() || CsdsEnabledOf(mon)) return;
  const int64_t now = WallNowUS();
  // A new state or clean-up flag is what the monitor's sweep looks at; a run number is not.
  const auto differs = [this](size_t i, const py::object& v) {
    return v && !v.is_none() && !Get(i).is(v);
  };
  if (differs(kState, tskState_) || differs(kCleanedUp, bCleanedUp_)) lcrecords::Touch();
  auto put = [&](size_t i, py::object& v) {
    if (v && !v.is_none()) f_.Set(i, std::move(v));
  };
  if (euRNumber_ && !euRNumber_.is_none()) {
    rnOnly_.store(false, std::memory_order_release);
    int overflow = 0;
    const long long n =
        PyLong_CheckExact(euRNumber_.ptr()) ? PyLong_AsLongLongAndOverflow(euRNumber_.ptr(), &overflow) : kNoRunNumber;
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    rn_.store(overflow == 0 ? static_cast<int64_t>(n) : kNoRunNumber, std::memory_order_release);
  }
  put(kState, tskState_);
  put(kRunNumber, euRNumber_);
  const bool phase = xphaseID_ && !xphaseID_.is_none();
  put(kPhase, xphaseID_);
  if (bCleanedUp_ && !bCleanedUp_.is_none()) {
    const py::handle v = bCleanedUp_;  // held by the field from the exchange on
    py::object old = f_.Exchange(kCleanedUp, std::move(bCleanedUp_));
    NoteCleanedUpField(v);
  }
  utWallUS_.store(now, std::memory_order_release);
  const int64_t ticks = _ClockTools::GetCurTicksNS();
  utNS_.store(ticks, std::memory_order_release);
  if (phase) phaseNS_.store(ticks, std::memory_order_release);
}

void _LcDynamicTLB::PutRunPhase(std::optional<int64_t> run_, py::handle phase_) {
  // Twice per message a task handles: as _UpdateDynTLB with these two, without a number
  // object made for the run and parsed back.
  py::object mon = Link().Get();
  if (mon.is_none() || !HasStatic() || CleanedUpField() || CsdsEnabledOf(mon)) return;
  const int64_t now = WallNowUS();
  if (run_ && *run_ != kNoRunNumber) {
    rn_.store(*run_, std::memory_order_release);
    rnOnly_.store(true, std::memory_order_release);
  } else if (run_) {
    rnOnly_.store(false, std::memory_order_release);
    rn_.store(kNoRunNumber, std::memory_order_release);
    f_.Set(kRunNumber, py::int_(*run_));
  }
  const bool phase = phase_ && !phase_.is_none();
  if (phase) f_.Set(kPhase, py::reinterpret_borrow<py::object>(phase_));
  utWallUS_.store(now, std::memory_order_release);
  const int64_t ticks = _ClockTools::GetCurTicksNS();
  utNS_.store(ticks, std::memory_order_release);
  if (phase) phaseNS_.store(ticks, std::memory_order_release);
}

void _LcDynamicTLB::PutState(py::handle tskState_) {
  // Four times a task: the previous state answered by the write itself, no other field
  // looked at.
  py::object mon = Link().Get();
  if (mon.is_none() || !HasStatic() || CleanedUpField() || CsdsEnabledOf(mon)) return;
  const int64_t now = WallNowUS();
  if (tskState_ && !tskState_.is_none()) {
    py::object old = f_.Exchange(kState, py::reinterpret_borrow<py::object>(tskState_));
    // A new state is what the monitor's sweep looks at.
    if (!old.is(tskState_)) lcrecords::Touch();
  }
  utWallUS_.store(now, std::memory_order_release);
  utNS_.store(_ClockTools::GetCurTicksNS(), std::memory_order_release);
}

py::object _LcDynamicTLB::_CreateCeaseTLB(py::handle md_, py::handle bEnding_) {
  if (isCleanedUp()) return py::none();
  py::object mon = Link().Get();
  if (mon.is_none() || watchcoreport::Flag(mon, vitalhops::MonQ::kDummy)) return py::none();
  py::object stat = lcStaticTLB();
  if (stat.is_none()) return py::none();  // cleaned up meanwhile
  py::object badge = lcrecords::BadgeOfStatic(stat);
  py::object taskID = badge.is_none() ? py::object(py::none()) : jobhops::BadgeTaskID(badge);
  return watchcoreport::Get().createCeaseTLB(mon, taskID, md_, bEnding_);
}

py::object _LcDynamicTLB::_CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
                                     std::shared_ptr<_LcDynamicTLB>* held_,
                                     const std::shared_ptr<_JobTimeSheet>& heldCard_, _LcFirstUpdate* first_) {
  py::object mon = Link().Get();
  if (mon.is_none()) return py::none();
  if (watchcoreport::Flag(mon, vitalhops::MonQ::kDummy)) return _GetDummyTLB();
  return watchcoreport::Get().createTLB(mon, tskInst_, tskBadg_, xcard_, bRUzar_, held_, heldCard_, first_);
}

py::object _LcDynamicTLB::_GetDummyTLB() { return Dummy().Get(0); }

std::optional<std::string> _LcDynamicTLB::Text() const {
  if (!isValid()) return std::nullopt;
  py::object stat = lcStaticTLB();
  if (stat.is_none()) return std::nullopt;  // cleaned up meanwhile
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_002,
                                       {BadgeNameText(lcrecords::BadgeOfStatic(stat)), pyx::Str(Get(kState))});
}

void _LcDynamicTLB::_CleanUp() {
  // A record without its static record (the dummy) keeps what it has.
  if (!HasStatic()) return;
  lcrecords::Touch();
  ownSt_.store(false, std::memory_order_release);
  std::shared_ptr<_LcStaticTLB> own = st_.exchange(nullptr, std::memory_order_acq_rel);
  rnOnly_.store(false, std::memory_order_release);
  rn_.store(kNoRunNumber, std::memory_order_release);
  utNS_.store(kNoTicks, std::memory_order_release);
  phaseNS_.store(0, std::memory_order_release);
  utWallUS_.store(kNoTicks, std::memory_order_release);
  {
    // The fields' references are dropped once the flag's truth follows the emptied field.
    std::array<py::object, kCount> old = f_.TakeAll();
    NoteCleanedUpField(py::none());
    for (py::object& o : old) o = py::object();  // in field order, as a clear drops them
  }
  timeMade_.Set(0, py::none());
}

void _LcDummyDynamicTLB::_CreateDummyTLB() {
  if (!Dummy().IsNone(0)) return;
  // Made outside the lock; a dummy that another thread stored first wins.
  Dummy().SetIfNone(0, py::cast(std::make_shared<_LcDummyDynamicTLB>()));
}

void _LcDummyDynamicTLB::_CleanUpDummyTLB() {
  py::object dummy = Dummy().Take(0);
  if (!dummy.is_none()) dummy.cast<_LcDynamicTLB&>().CleanUp();
}

// ---- cease record -----------------------------------------------------------------------

_LcMonitorLink& _LcCeaseTLB::Link() {
  static _LcMonitorLink* link = new _LcMonitorLink();
  return *link;
}

_LcCeaseTLB::_LcCeaseTLB(py::object lcStatTLB_, py::handle md_, bool bEnding_)
    : ut_(NowObj()),
      utNS_(_ClockTools::GetCurTicksNS()),
      cst_(bEnding_ ? _ELcCeaseTLBState::eEndingCease : _ELcCeaseTLBState::eRFTPrepareCeasing),
      cac_(0),
      cgf_(static_cast<int32_t>(_ELcCeaseGateFlag::ebfNone)) {
  if (!lcStatTLB_.is_none()) tst_ = pyx::AnyThreadRef(std::move(lcStatTLB_));
  if (pyx::IsInstance(md_, pyx::TypeOf<_Mutex>())) this->md_ = HoldWithPython<_Mutex>(md_);
}

std::shared_ptr<_Mutex> _LcCeaseTLB::Mutex() const {
  std::lock_guard<std::mutex> g(m_);
  return md_;
}

bool _LcCeaseTLB::isValid() const {
  if (Link().Get().is_none()) return false;
  std::lock_guard<std::mutex> g(m_);
  return !tst_.empty();
}

py::object _LcCeaseTLB::lcStaticTLB() const {
  std::lock_guard<std::mutex> g(m_);
  return tst_.get();
}

py::object _LcCeaseTLB::updateTime() const {
  std::lock_guard<std::mutex> g(m_);
  return ut_.get();
}

_UpdateTicks _LcCeaseTLB::updateTicks() const {
  std::lock_guard<std::mutex> g(m_);
  return TicksOrNone(utNS_);
}

std::optional<_ELcCeaseTLBState> _LcCeaseTLB::_stateField() const {
  std::lock_guard<std::mutex> g(m_);
  return cst_;
}

std::optional<int64_t> _LcCeaseTLB::_counterField() const {
  std::lock_guard<std::mutex> g(m_);
  return cac_;
}

std::optional<int32_t> _LcCeaseTLB::_gatesField() const {
  std::lock_guard<std::mutex> g(m_);
  return cgf_;
}

void _LcCeaseTLB::Stamp(py::object& old_) {
  old_ = ut_.exchange(NowObj());
  utNS_ = _ClockTools::GetCurTicksNS();
}

_ELcCeaseTLBState _LcCeaseTLB::ceaseState() const {
  if (!isValid()) return _ELcCeaseTLBState::eNone;
  _LockKitHold scope(Mutex());
  std::lock_guard<std::mutex> g(m_);
  return cst_.value_or(_ELcCeaseTLBState::eNone);
}

std::optional<int64_t> _LcCeaseTLB::ceaseAliveCounter() const {
  if (!isValid()) return std::nullopt;
  _LockKitHold scope(Mutex());
  std::lock_guard<std::mutex> g(m_);
  return cac_;
}

bool _LcCeaseTLB::MonitorFlag(vitalhops::MonQ q_) const {
  if (!isValid()) return false;
  return watchcoreport::Flag(Link().Get(), q_);
}

bool _LcCeaseTLB::_isCsdsEnabled() const { return MonitorFlag(vitalhops::MonQ::kCsdsEnabled); }
bool _LcCeaseTLB::_isCsdsRunning() const { return MonitorFlag(vitalhops::MonQ::kCsdsRunning); }
bool _LcCeaseTLB::_isCsdsShutdownGateOpened() const { return MonitorFlag(vitalhops::MonQ::kShutdownGate); }

bool _LcCeaseTLB::_isCeasing() const {
  if (!isValid()) return false;
  _LockKitHold scope(Mutex());
  _ELcCeaseTLBState st;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!cst_) return false;
    st = *cst_;
  }
  return ceasestate::IsCeasing(st) && watchcoreport::Flag(Link().Get(), vitalhops::MonQ::kCsdsRunning);
}

bool _LcCeaseTLB::_hpDivAA() const {
  py::object mon = _lcMonitor();
  if (!watchcoreport::Flag(mon, vitalhops::MonQ::kCsdsRunning)) return true;
  return watchcoreport::AtShutdownPhase(mon);
}

void _LcCeaseTLB::UpdateCeaseState(bool bEnding_) {
  if (!isValid()) return;
  _LockKitHold scope(Mutex());
  py::object old;
  std::lock_guard<std::mutex> g(m_);
  if (tst_.empty()) return;  // cleaned up meanwhile
  Stamp(old);
  if (bEnding_) cst_ = _ELcCeaseTLBState::eEndingCease;
}

void _LcCeaseTLB::HopToNextCeaseState(bool bEnding_) {
  if (!isValid()) return;
  // One hold of the data mutex across the update and the hop: nobody sees the ending
  // state that a hop with bEnding_ passes through.
  _LockKitHold scope(Mutex());
  {
    std::lock_guard<std::mutex> g(m_);
    if (!cst_ || *cst_ == _ELcCeaseTLBState::eDeceased) return;
  }
  UpdateCeaseState(bEnding_);
  {
    std::lock_guard<std::mutex> g(m_);
    if (!cst_) return;
    if (*cst_ == _ELcCeaseTLBState::eEndingCease)
      cst_ = _ELcCeaseTLBState::eDeceased;
    else if (*cst_ != _ELcCeaseTLBState::eDeceased)
      cst_ = static_cast<_ELcCeaseTLBState>(pyx::Value(*cst_) + 1);
  }
  hopEv_.Set();  // the coordinator's pause after opening this record's gate ends
}

void _LcCeaseTLB::AwaitGate(uint64_t seen_, std::chrono::milliseconds span_) {
  jobstate::AwaitEventOrShutdownStep(gateEv_, seen_, span_);
}

std::optional<int64_t> _LcCeaseTLB::IncrementCeaseAliveCounter() {
  if (!isValid()) return std::nullopt;
  _LockKitHold scope(Mutex());
  py::object old;
  std::lock_guard<std::mutex> g(m_);
  if (!cac_) return std::nullopt;  // cleaned up meanwhile
  Stamp(old);
  return ++*cac_;
}

bool _LcCeaseTLB::GateOpened(_ELcCeaseGateFlag gate_) const {
  if (!isValid()) return true;
  _LockKitHold scope(Mutex());
  std::lock_guard<std::mutex> g(m_);
  // A record cleaned up meanwhile counts as invalid: its gates are open.
  return !cgf_ || (*cgf_ & static_cast<int32_t>(gate_)) != 0;
}

void _LcCeaseTLB::OpenGate(_ELcCeaseGateFlag gate_, py::handle timeout_) {
  if (!isValid()) return;
  std::shared_ptr<_Mutex> md = Mutex();
  bool taken = false;
  if (md) {
    taken = timeout_.is_none() ? md->Take() : md->TakeWait(timeout_);
    if (!taken) return;
  }
  {
    std::lock_guard<std::mutex> g(m_);
    if (cgf_) *cgf_ |= static_cast<int32_t>(gate_);
  }
  if (taken) md->Give();
  gateEv_.Set();  // the record's task, waiting for its gate, goes on
}

std::optional<std::string> _LcCeaseTLB::Text() const {
  if (!isValid()) return std::nullopt;
  _LockKitHold scope(Mutex());
  py::object tst;
  std::optional<_ELcCeaseTLBState> st;
  {
    std::lock_guard<std::mutex> g(m_);
    tst = tst_.get();
    st = cst_;
  }
  // A record cleaned up meanwhile answers as an invalid one.
  if (tst.is_none() || !st) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_003,
                                       {BadgeNameText(lcrecords::BadgeOfStatic(tst)),
                                        pyx::Str(pyx::EnumObject(*st).attr("compactName"_n))});
}

void _LcCeaseTLB::_CleanUp() {
  py::object ut, tst;
  std::shared_ptr<_Mutex> md;
  std::lock_guard<std::mutex> g(m_);
  ut = ut_.exchange(py::object());
  tst = tst_.exchange(py::object());
  // The data mutex stays the task's: the task goes on using it after its record is gone.
  md = std::move(md_);
  utNS_ = kNoTicks;
  cst_.reset();
  cac_.reset();
  cgf_.reset();
}

// ---- life-sign alarm status -------------------------------------------------------------

std::optional<_TlbAlarmStatus::State> _TlbAlarmStatus::Snapshot() const {
  std::lock_guard<std::mutex> g(m_);
  return s_;
}

bool _TlbAlarmStatus::_isLSAlarmON() const { return Field(&State::d).value_or(0) > 0; }
bool _TlbAlarmStatus::_isLSAlarmOFF() const { return Field(&State::d).value_or(1) < 1; }
bool _TlbAlarmStatus::_isLSAlarmChanged() const { return Field(&State::bC).value_or(false); }

void _TlbAlarmStatus::_UpdateLSA(int64_t ctrLSA_, int64_t diffLSA_) {
  std::lock_guard<std::mutex> g(m_);
  if (!s_) return;
  State& s = *s_;
  bool changed = false;
  if (s.c != ctrLSA_ || s.d != diffLSA_) lcrecords::Touch();
  s.c = ctrLSA_;
  if (diffLSA_ != s.d) {
    changed = kIVFLC ? s.d != 0 : true;
    s.d = diffLSA_;
  }
  s.bC = changed;
  s.cff = changed ? 0 : s.cff + 1;
}

void _TlbAlarmStatus::AddQuietUpdates(int64_t n_) {
  std::lock_guard<std::mutex> g(m_);
  if (!s_ || n_ <= 0) return;
  State& s = *s_;
  if (s.c != 0 || s.d != 0) lcrecords::Touch();
  // The first update moves a deviation back to 0 (a change when it was not 0), the others
  // change nothing.
  const bool first = s.d != 0;
  s.c = 0;
  s.d = 0;
  s.bC = first && n_ == 1;
  s.cff = first ? n_ - 1 : s.cff + n_;
}

void _TlbAlarmStatus::_CleanUp() {
  std::lock_guard<std::mutex> g(m_);
  if (s_) lcrecords::Touch();
  s_.reset();
}

// ---- task lifecycle record ----------------------------------------------------------------

_LcTLB::_LcTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_,
               const std::shared_ptr<_JobTimeSheet>& heldCard_, _LcFirstUpdate* first_) {
  auto stat = std::make_shared<_LcStaticTLB>(tskBadg_, xcard_, bRUzar_, heldCard_);
  if (!stat->isValid()) {
    // The static record has refused its arguments and cleaned itself up.
    CleanUp();
    return;
  }
  f_.Set(kI, py::reinterpret_borrow<py::object>(tskInst_));
  td_.store(std::make_shared<_LcDynamicTLB>(std::move(stat), first_), std::memory_order_release);
  // The stopwatch's start last: it makes the record valid.
  swStartUS_ = _ClockTools::GetCurTicksUS();
  valid_.store(true, std::memory_order_release);
}

std::shared_ptr<_StopWatch> _LcTLB::WatchHeld() const {
  std::shared_ptr<_StopWatch> sw = sw_.load(std::memory_order_acquire);
  if (sw || !isValid()) return sw;
  std::shared_ptr<_StopWatch> made = _StopWatch::Create(swStartUS_);
  if (!sw_.compare_exchange_strong(sw, made, std::memory_order_acq_rel)) return sw;  // made first elsewhere
  // A clean-up that ran meanwhile invalidated the record first: whoever takes the watch back
  // cleans it up.
  if (!isValid()) {
    CleanUpHeld(sw_.exchange(nullptr, std::memory_order_acq_rel));
    return nullptr;
  }
  return made;
}

py::object _LcTLB::stopWatch() const {
  std::shared_ptr<_StopWatch> sw = WatchHeld();
  // The object made before while it is alive (the binding finds it), else a new one.
  return sw ? pyx::CastNew(sw) : py::object(py::none());
}

std::shared_ptr<_TlbAlarmStatus> _LcTLB::AlarmHeld() {
  std::shared_ptr<_TlbAlarmStatus> as = as_.load(std::memory_order_acquire);
  if (as || !isValid()) return as;
  auto made = std::make_shared<_TlbAlarmStatus>();
  if (!as_.compare_exchange_strong(as, made, std::memory_order_acq_rel)) return as;  // made first elsewhere
  // A clean-up that ran meanwhile invalidated the record first: whoever takes the status
  // back cleans it up.
  if (!isValid()) {
    CleanUpHeld(as_.exchange(nullptr, std::memory_order_acq_rel));
    return nullptr;
  }
  return made;
}

py::object _LcTLB::_alarmStatus() {
  std::shared_ptr<_TlbAlarmStatus> as = AlarmHeld();
  // The object made before while it is alive (the binding finds it), else a new one.
  return as ? pyx::CastNew(as) : py::object(py::none());
}

_LcTLB::DynRef _LcTLB::Dynamic() const {
  return {DynamicHeld()};
}

py::object _LcTLB::_dynamicField() const {
  std::shared_ptr<_LcDynamicTLB> td = td_.load(std::memory_order_acquire);
  // The object made before while it is alive (the binding finds it), else a new one.
  return td ? pyx::CastNew(td) : py::object(py::none());
}

bool _LcTLB::isCleanedUp() const {
  DynRef d = Dynamic();
  return !d || d->isCleanedUp();
}

bool _LcTLB::isRunning() const {
  DynRef d = Dynamic();
  return d && d->isRunning();
}

bool _LcTLB::isTerminated() const {
  DynRef d = Dynamic();
  return !d || d->isTerminated();
}

bool _LcTLB::isTerminatedAfterStart() const {
  DynRef d = Dynamic();
  if (!d) return true;
  if (d->jobCondition().is_none()) return false;
  return d->isTerminated();
}

py::object _LcTLB::aliveCounter() const {
  DynRef d = Dynamic();
  return d ? d->xrNumber() : py::object(py::none());
}

py::object _LcTLB::ceaseAliveCounter() const {
  py::object tc = f_.Get(kTc);
  return tc.is_none() ? tc : lcrecords::CeaseCounter(tc);
}

py::object _LcTLB::lcStaticTLB() const {
  DynRef d = Dynamic();
  return d ? d->lcStaticTLB() : py::object(py::none());
}

py::object _LcTLB::lcDynamicTLB() const { return isValid() ? _dynamicField() : py::object(py::none()); }

py::object _LcTLB::updateTime() const {
  DynRef d = Dynamic();
  if (!d) return py::none();
  py::object tc = f_.Get(kTc);
  return tc.is_none() ? d->updateTime() : lcrecords::CeaseTime(tc);
}

py::object _LcTLB::elapsedTimeSinceLastUpdate() const {
  DynRef d = Dynamic();
  if (!d) return py::none();
  py::object tc = f_.Get(kTc);
  py::object ut = tc.is_none() ? d->updateTime() : lcrecords::CeaseTime(tc);
  if (ut.is_none()) return py::none();
  _UpdateTicks ticks;
  if (tc.is_none()) {
    ticks = d->updateTicks();
  } else if (pyx::IsInstance<_LcCeaseTLB>(tc, pyx::raising)) {
    ticks = tc.cast<const _LcCeaseTLB&>().updateTicks();
  }
  if (ticks) return py::int_(std::max<int64_t>(0, (_ClockTools::GetCurTicksNS() - *ticks) / 1000000));
  // A cease record of another kind keeps only its wall-clock time.
  py::object span = NowObj() - ut;
  return span.attr("__floordiv__"_n)(pyx::ImportAttr("datetime", "timedelta")(py::arg("milliseconds") = 1));
}

py::object _LcTLB::_UpdateTLB(bool bCeaseMode_, py::object lsaReportStr_) {
  DynRef d = Dynamic();
  if (!isValid() || !d) return py::none();
  if (bCeaseMode_ || d->isCleanedUp() || d->isTerminated()) return lsaReportStr_;
  LifeSignCheck(d);
  return lsaReportStr_;
}

void _LcTLB::LifeSignCheck(const DynRef& d_, SweepLook* look_, const Skipped& skipped_, std::optional<int64_t> atUS_) {
  SweepLook ignored;
  SweepLook& look = look_ ? *look_ : ignored;
  // Only a record checked at the last walk was checked by the sweeps skipped since.
  const bool checkedBefore = std::exchange(checked_, false);
  // Quiet unless shown otherwise below; what the monitor cannot see change (a card or a
  // stopwatch of another class) never is.
  look.quiet = false;
  const std::shared_ptr<_StopWatch> watch = WatchHeld();
  if (!watch) return;
  // The static record and its card copy are the record's own (C++ objects); a card of
  // another class is asked through its Python surface.
  // The record's own static record holds its card copy in C++ while the class keeps `xCard`.
  static ClassKeeps<_LcStaticTLB> keepsCard("xCard");
  std::shared_ptr<_JobTimeSheet> held;
  py::object card;
  if (std::shared_ptr<_LcStaticTLB> s = d_->OwnStatic(); s && keepsCard()) held = s->OwnCard();
  if (!held) card = lcrecords::CardOfStatic(d_->lcStaticTLB());
  std::optional<int64_t> tp;
  // A card class whose module is not loaded yet is no runtime card: the Python way.
  _JobTimeSheet* ownCard = held ? held.get() : pyx::As<_JobTimeSheet>(card, pyx::exactly);
  if (ownCard) {
    tp = ownCard->_revisedPerLcMonCycleTotalProcTimespanMS();
  } else if (!card.is_none()) {
    py::object span = pyx::Attr(card, "_revisedPerLcMonCycleTotalProcTimespanMS"_n);
    if (!span.is_none()) tp = pyx::IndexAsInt64(span);
  }
  if (!tp || *tp < 1) {
    look.quiet = ownCard != nullptr;
    return;
  }
  const int64_t tpTS = *tp;
  // Now becomes the reference point of the next measurement. A stopwatch that gives no
  // span (reported by it) measures nothing: the alarm stays as it was.
  const std::shared_ptr<_TlbAlarmStatus> alarmHeld = AlarmHeld();
  _TlbAlarmStatus* alarm = alarmHeld.get();
  // The sweeps skipped meanwhile found no overrun: their last measurement is made up here,
  // so that this one spans from it. In a sweep's walk (`atUS_`) the span starts where the last
  // sweep ended also without skipped ones: the monitor's own walks are no task's delay, the
  // span is the pause between two sweeps (else a walk longer than a task's slack makes every
  // later walk overrun, and walk again).
  if (checkedBefore && (skipped_.n > 0 || atUS_) && alarm &&
      watch->stopTimeTicksUS().value_or(watch->startTimeTicksUS().value_or(skipped_.tickUS)) <= skipped_.tickUS &&
      watch->StopUS(skipped_.tickUS, true) && skipped_.n > 0)
    alarm->AddQuietUpdates(skipped_.n);
  // Every record of a walk at its one tick, never before the last measurement (a check of
  // this record alone may have come between).
  std::optional<int64_t> at = atUS_;
  if (at) at = std::max(*at, watch->stopTimeTicksUS().value_or(watch->startTimeTicksUS().value_or(*at)));
  std::optional<int64_t> us = watch->StopUS(at, true);
  if (!us) return;
  int64_t diffTS = *us / 1000 - tpTS;
  if (!alarm) return;
  int64_t ctr = alarm->_lsAlarmCounter().value_or(0);
  if (diffTS > kLSAT) {
    ++ctr;
  } else {
    ctr = 0;
    diffTS = 0;
  }
  alarm->_UpdateLSA(ctr, diffTS);
  checked_ = true;
  look.checked = true;
  look.tp = tpTS;
  look.quiet = ownCard && ctr == 0;
}

_LcTLB::SweepLook _LcTLB::SweepStep(const Skipped& skipped_, std::optional<int64_t> atUS_) {
  SweepLook look;
  DynRef d = Dynamic();
  if (!d || d->isCleanedUp()) {
    look.drop = true;
    return look;
  }
  std::shared_ptr<_LcStaticTLB> own = d->OwnStatic();
  py::object stat = own ? py::object() : d->lcStaticTLB();
  if (_LcStaticTLB* st = own ? own.get() : pyx::As<_LcStaticTLB>(stat)) {
    // A static record cleaned up on its own names no task.
    look.coreHead = st->isValid() && st->coreHead();
    look.xtask = st->isValid() && st->xtask();
  } else {
    look.quiet = false;
    look.coreHead = lcrecords::BadgeCoreHead(lcrecords::BadgeOfStatic(stat));
    look.xtask = lcrecords::StaticXTask(stat);
  }
  if (look.coreHead) return look;
  // The recorded state, read once.
  const bool stated = !d->jobCondition().is_none();
  const bool terminated = d->isTerminated();
  if (stated && terminated) {
    look.terminatedAfterStart = true;
    return look;
  }
  if (!terminated) {
    const bool own = look.quiet;
    LifeSignCheck(d, &look, skipped_, atUS_);
    look.quiet = look.quiet && own;
  }
  look.running = d->isRunning();
  return look;
}

bool _LcTLB::NamesCoreHead() const {
  DynRef d = Dynamic();
  std::shared_ptr<_LcStaticTLB> s = d ? d->OwnStatic() : nullptr;
  static ClassKeeps<_LcStaticTLB> keepsBadge("jobEmblem");
  // Read at the static record's construction from its badge copy held in C++.
  if (s && s->OwnBadge() && keepsBadge()) return s->coreHead();
  return lcrecords::BadgeCoreHead(lcrecords::BadgeOfStatic(lcStaticTLB()));
}

std::optional<std::string> _LcTLB::Text() const {
  py::object stat = lcStaticTLB();
  if (stat.is_none()) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_004, {BadgeNameText(lcrecords::BadgeOfStatic(stat))});
}

void _LcTLB::_CleanUp() {
  if (!isValid()) return;
  lcrecords::Touch();
  py::object tc = f_.Get(kTc);
  std::shared_ptr<_LcDynamicTLB> td = td_.load(std::memory_order_acquire);
  hopkit::CleanUpIfAny(tc);
  if (td) {
    // The static record held in C++ while the dynamic record's class keeps `lcStaticTLB`.
    static hopkit::ClassKeeps<_LcDynamicTLB> keepsStat("lcStaticTLB");
    std::shared_ptr<_LcStaticTLB> own = keepsStat() ? td->OwnStatic() : nullptr;
    py::object stat = own ? py::object() : lcrecords::StaticOfDynamic(pyx::CastNew(td));
    hopkit::CleanUpHeld(td);
    if (own)
      CleanUpHeld(own);
    else
      hopkit::CleanUpIfAny(stat);
  }
  // The record turns invalid before the stopwatch and the alarm status are taken: one made
  // on demand meanwhile is taken and cleaned up here or by its maker.
  valid_.store(false, std::memory_order_seq_cst);
  std::shared_ptr<_StopWatch> sw = sw_.exchange(nullptr, std::memory_order_acq_rel);
  CleanUpHeld(as_.exchange(nullptr, std::memory_order_acq_rel));
  // None when a clean-up that ran meanwhile took it.
  CleanUpHeld(sw);
  for (size_t i : {kI, kTc}) f_.Take(i);
  td_.store(nullptr, std::memory_order_release);
}

}  // namespace qyr
