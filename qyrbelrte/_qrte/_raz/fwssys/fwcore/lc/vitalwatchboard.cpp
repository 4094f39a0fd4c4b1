#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

// The local date and time, as the host's datetime (no time zone, microseconds).
py::object LocalNow() { return pyx::ImportAttr("datetime", "datetime").attr("now")(); }

bool AttrTruth(py::handle obj_, const char* name_) { return !obj_.is_none() && pyx::Truth(obj_.attr(name_)); }

}  // namespace

// ---- monitor link -----------------------------------------------------------------------

py::object _LcMonitorLink::Get() const { return p_.Get(0); }

void _LcMonitorLink::Set(py::object monitor_) { p_.Set(0, std::move(monitor_)); }

py::object _LcMonitorLink::Usable() const {
  py::object mon = Get();
  if (mon.is_none() || !AttrTruth(mon, "isValid")) return py::none();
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

_LcDynamicTLB::_LcDynamicTLB(py::object lcStatTLB_) {
  f_.Set(kCleanedUp, py::bool_(false));
  f_.Set(kTime, LocalNow());
  if (!lcStatTLB_.is_none()) f_.Set(kStatic, std::move(lcStatTLB_));
}

py::object _LcDynamicTLB::Get(size_t i) const { return f_.Get(i); }

bool _LcDynamicTLB::isValid() const { return !Link().Get().is_none() && !Get(kStatic).is_none(); }

bool _LcDynamicTLB::isCleanedUp() const { return !isValid() || pyx::Truth(Get(kCleanedUp)); }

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
  py::object dummy = Dummy().Get(0);
  return !dummy.is_none() && dummy.cast<_LcDynamicTLB*>() == this;
}

bool _LcDynamicTLB::_isCsdsEnabled() const {
  py::object mon = Link().Get();
  return !mon.is_none() && !Get(kStatic).is_none() && AttrTruth(mon, "_isCsdsEnabled");
}

bool _LcDynamicTLB::_isCsdsRunning() const {
  py::object mon = Link().Get();
  return !mon.is_none() && !Get(kStatic).is_none() && AttrTruth(mon, "_isCsdsRunning");
}

void _LcDynamicTLB::_UpdateDynTLB(py::object euRNumber_, py::object xphaseID_, py::object tskState_,
                                  py::object bCleanedUp_) {
  if (isCleanedUp() || _isCsdsEnabled()) return;
  py::object now = LocalNow();
  auto put = [&](size_t i, py::object& v) {
    if (v && !v.is_none()) f_.Set(i, std::move(v));
  };
  put(kState, tskState_);
  put(kRunNumber, euRNumber_);
  put(kPhase, xphaseID_);
  put(kCleanedUp, bCleanedUp_);
  f_.Set(kTime, std::move(now));
}

py::object _LcDynamicTLB::_CreateCeaseTLB(py::handle md_, py::handle bEnding_) {
  if (isCleanedUp()) return py::none();
  py::object mon = Link().Get();
  if (mon.is_none() || AttrTruth(mon, "_isDummyMonitor")) return py::none();
  py::object stat = Get(kStatic);
  py::object badge = stat.attr("jobEmblem");
  py::object taskID = badge.is_none() ? py::object(py::none()) : py::object(badge.attr("dtaskUID"));
  return mon.attr("_CreateCeaseTLB")(taskID, md_, bEnding_);
}

py::object _LcDynamicTLB::_CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_, py::handle bRUzar_) {
  py::object mon = Link().Get();
  if (mon.is_none()) return py::none();
  if (AttrTruth(mon, "_isDummyMonitor")) return _GetDummyTLB();
  py::object tlb = mon.attr("_CreateTLB")(tskInst_, tskBadg_, xcard_, bRUzar_);
  return tlb.is_none() ? tlb : py::object(tlb.attr("lcDynamicTLB"));
}

py::object _LcDynamicTLB::_GetDummyTLB() { return Dummy().Get(0); }

std::optional<std::string> _LcDynamicTLB::Text() const {
  if (!isValid()) return std::nullopt;
  py::object badge = Get(kStatic).attr("jobEmblem");
  py::object name = badge.is_none() ? py::object(py::none()) : py::object(badge.attr("dtaskName"));
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_002,
                                       {pyx::Str(name), pyx::Str(Get(kState))});
}

void _LcDynamicTLB::_CleanUp() {
  // A record without its static record (the dummy) keeps what it has.
  if (f_.IsNone(kStatic)) return;
  f_.Clear();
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
    : ut_(LocalNow()),
      cst_(bEnding_ ? _ELcCeaseTLBState::eEndingCease : _ELcCeaseTLBState::eRFTPrepareCeasing),
      cac_(0),
      cgf_(static_cast<int32_t>(_ELcCeaseGateFlag::ebfNone)) {
  if (!lcStatTLB_.is_none()) tst_ = pyx::AnyThreadRef(std::move(lcStatTLB_));
  if (pyx::IsInstance(md_, py::type::of<_Mutex>())) this->md_ = HoldWithPython<_Mutex>(md_);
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

bool _LcCeaseTLB::MonitorFlag(const char* name_) const {
  if (!isValid()) return false;
  return AttrTruth(Link().Get(), name_);
}

bool _LcCeaseTLB::_isCeasing() const {
  if (!isValid()) return false;
  _LockKitHold scope(Mutex());
  _ELcCeaseTLBState st;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!cst_) return false;
    st = *cst_;
  }
  return ceasestate::IsCeasing(st) && AttrTruth(Link().Get(), "_isCsdsRunning");
}

bool _LcCeaseTLB::_hpDivAA() const {
  py::object mon = _lcMonitor();
  if (mon.is_none() || !AttrTruth(mon, "_isCsdsRunning")) return true;
  return AttrTruth(mon.attr("_hpDivAC"), "isShutdown");
}

void _LcCeaseTLB::UpdateCeaseState(bool bEnding_) {
  if (!isValid()) return;
  _LockKitHold scope(Mutex());
  py::object now = LocalNow();
  py::object old;
  std::lock_guard<std::mutex> g(m_);
  if (tst_.empty()) return;  // cleaned up meanwhile
  old = ut_.exchange(std::move(now));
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
  std::lock_guard<std::mutex> g(m_);
  if (!cst_) return;
  if (*cst_ == _ELcCeaseTLBState::eEndingCease)
    cst_ = _ELcCeaseTLBState::eDeceased;
  else if (*cst_ != _ELcCeaseTLBState::eDeceased)
    cst_ = static_cast<_ELcCeaseTLBState>(ceasestate::V(*cst_) + 1);
}

std::optional<int64_t> _LcCeaseTLB::IncrementCeaseAliveCounter() {
  if (!isValid()) return std::nullopt;
  _LockKitHold scope(Mutex());
  py::object now = LocalNow();
  py::object old;
  std::lock_guard<std::mutex> g(m_);
  if (!cac_) return std::nullopt;
  old = ut_.exchange(std::move(now));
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
}

std::optional<std::string> _LcCeaseTLB::Text() const {
  if (!isValid()) return std::nullopt;
  py::object badge = lcStaticTLB().attr("jobEmblem");
  py::object name = badge.is_none() ? py::object(py::none()) : py::object(badge.attr("dtaskName"));
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcTLB_ToString_003,
                                       {pyx::Str(name), pyx::Str(pyx::EnumObject(ceaseState()).attr("compactName"))});
}

void _LcCeaseTLB::_CleanUp() {
  py::object ut, tst;
  std::shared_ptr<_Mutex> md;
  std::lock_guard<std::mutex> g(m_);
  ut = ut_.exchange(py::object());
  tst = tst_.exchange(py::object());
  md = std::move(md_);
  cst_.reset();
  cac_.reset();
  cgf_.reset();
}

}  // namespace qyr
