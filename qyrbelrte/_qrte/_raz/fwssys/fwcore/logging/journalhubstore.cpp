#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhubstore.hpp"

#include <algorithm>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/hubstoreport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
// The fault reporter gives back what a request held and prints a lost fatal entry through
// its port: the runtime's store in C++, a stand-in by name.
const pyx::Hop<_JournalHubStore>& SubSeqHop() {
  static const pyx::Hop<_JournalHubStore> h("subSeqXcp");
  return h;
}
[[maybe_unused]] const bool kHubStorePortFilled = [] {
  auto& t = hubstoreport::Get();
  t.takeSubSeqXcp = [](py::handle store_) -> py::object {
    if (_JournalHubStore* own = SubSeqHop().Native(store_)) {
      py::object sub = own->subSeqXcp();
      own->SetSubSeqXcp(py::none());
      return sub;
    }
    py::object sub = pyx::Attr(store_, SubSeqHop().name());
    pyx::SetAttr(store_, "subSeqXcp", py::none());
    return sub;
  };
  t.clearPendingTaskID = [](py::handle store_) {
    static const pyx::Hop<_JournalHubStore> pending("SetPendingTaskID");
    if (_JournalHubStore* st = pending.Native(store_)) return st->SetPendingTaskID(py::none());
    pyx::CallAttr(store_, pending.name(), py::none());
  };
  t.unlockApi = [](py::handle store_) {
    static const pyx::Hop<_JournalHubStore> unlock("UnlockApi");
    if (_JournalHubStore* st = unlock.Native(store_)) return st->UnlockApi();
    pyx::CallAttr(store_, unlock.name());
  };
  t.print = [](py::handle store_, py::handle entry_) {
    static const pyx::Hop<_JournalHubStore> hop("LMPrint");
    if (_JournalHubStore* st = hop.Native(store_)) st->LMPrint(entry_, py::none());
    else pyx::CallAttr(store_, hop.name(), entry_);
  };
  return true;
}();
}  // namespace

namespace {

constexpr const char* kItem = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalitem";
constexpr const char* kFault = "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.journalfault";

py::handle ItemClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kItem, "_JournalItem"); });
}

py::handle FaultClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kFault, "_JournalFault"); });
}

py::handle HostCounterClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("collections", "Counter"); });
}

// The start-up settings' levels and release mode: in C++ while their class keeps them (a
// Python class may answer its own).
py::object BootValue(py::handle cfg, int which) {
  static const pyx::Hop<_CoreBootSettings> hops[] = {pyx::Hop<_CoreBootSettings>("_fwLogLevel"),
                                                     pyx::Hop<_CoreBootSettings>("_userLogLevel"),
                                                     pyx::Hop<_CoreBootSettings>("_isReleaseModeEnabled")};
  const pyx::Hop<_CoreBootSettings>& hop = hops[which];
  if (_CoreBootSettings* c = hop.Native(cfg)) {
    if (which == 0) return c->_fwLogLevel();
    if (which == 1) return c->_userLogLevel();
    return py::bool_(c->_isReleaseModeEnabled());
  }
  return pyx::Attr(cfg, hop.name());
}

// The host lock's answer to a release by a thread that holds no level.
[[noreturn]] void RaiseUnacquired() {
  PyErr_SetString(PyExc_RuntimeError, "cannot release un-acquired lock");
  throw py::error_already_set();
}

// An entry's `_ForceCleanUp`: the virtual (a Python override reached through the
// trampoline) while the class keeps the bound member, by name otherwise.
void ForceCleanUpEntry(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("_ForceCleanUp");
  if (_JournalItem* i = hop.Native(e)) return i->_ForceCleanUp();
  pyx::Attr(e, hop.name())();
}

bool Differs(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Python and C++ errors of a clean-up that must go on: the first one is kept.
template <class F>
void Step(std::optional<py::error_already_set>& first_, F&& f) {
  try {
    std::forward<F>(f)();
  } catch (py::error_already_set& e) {
    if (!first_) first_ = std::move(e);
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

std::shared_ptr<_JournalHubStore> _JournalHubStore::Create(py::handle startupCfg_) {
  std::shared_ptr<_JournalHubStore> st(new _JournalHubStore());
  st->c_ = pyx::AnyThreadRef(HostCounterClass()());
  st->l_ = std::make_shared<_RecursiveLockNoGil>(_LockRank(ELockRank::eLogApi));
  st->m_ = 0;
  st->al_.emplace();
  st->me_ = 0;
  st->nl_.store(0);
  st->sw_ = _StopWatch::Create();
  st->rda_ = _JournalRelayEnvoy::_GetInstance();
  st->CheckConfig(startupCfg_);
  return st;
}

bool _JournalHubStore::CheckConfig(py::handle startupCfg_) {
  py::object counter = c_.get();
  // One count per absolute value of the log types (the members of the class).
  py::handle types = py::type::handle_of(pyx::EnumObject(_ELogType::FREE));
  for (auto item : py::reinterpret_borrow<py::dict>(pyx::CallAttr(pyx::Attr(types, "__members__"_n), "copy"_n)))
    counter[py::int_(journalterms::AbsValue(*pyx::EnumMemberOf<_ELogType>(item.second)))] = 0;
  const _LogConfigData now = _LogConfig::Get();
  py::object cfg = py::cast(now);
  auto refuse = [this](_EFwErrorCode code) {
    CleanUp();
    report::Fatal(code);
    return false;
  };
  if (!now.isDieModeEnabled || !now.isExceptionModeEnabled) return refuse(_EFwErrorCode::VFE_00986);
  py::object rel = py::bool_(now.isReleaseModeEnabled);
  if (Differs(BootValue(startupCfg_, 0), pyx::EnumObject(now.logLevel)) ||
      Differs(BootValue(startupCfg_, 1), pyx::EnumObject(now.userLogLevel)) ||
      Differs(BootValue(startupCfg_, 2), rel) ||
      Differs(py::bool_(plainjournalface::_IsReleaseModeEnabled()), rel))
    return refuse(_EFwErrorCode::VFE_00462);
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  cfg_ = pyx::AnyThreadRef(cfg);
  return true;
}

// ---- properties --------------------------------------------------------------------------

bool _JournalHubStore::isValid() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return !cfg_.empty();
}

bool _JournalHubStore::isCompactOutputFormatEnabled() { return _JournalItem::_IsCompactOutputFormatEnabled(); }

py::object _JournalHubStore::Read(const pyx::AnyThreadRef& field_) const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return field_.get();
}

// Replaces without cleaning up: the caller owns what it drops, and the reference goes
// after the leaf lock.
void _JournalHubStore::Replace(pyx::AnyThreadRef& field_, py::object val_) {
  pyx::AnyThreadRef old;
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  old = std::move(field_);
  // None is kept as no value: the clean-ups test the fields for a held object.
  if (val_ && !val_.is_none()) field_ = pyx::AnyThreadRef(std::move(val_));
}

py::object _JournalHubStore::counter() const { return Read(c_); }
py::object _JournalHubStore::subSeqXcp() const { return Read(s_); }
py::object _JournalHubStore::firstFatalLog() const { return Read(f_); }
py::object _JournalHubStore::pendingTaskID() const { return Read(p_); }
py::object _JournalHubStore::logConf() const { return Read(cfg_); }
void _JournalHubStore::SetSubSeqXcp(py::object val_) { Replace(s_, std::move(val_)); }
void _JournalHubStore::SetFirstFatalLog(py::object val_) { Replace(f_, std::move(val_)); }
void _JournalHubStore::SetPendingTaskID(py::object pendingTaskID_) {
  Replace(p_, std::move(pendingTaskID_));
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  pOwner_ = std::this_thread::get_id();
}

std::optional<int64_t> _JournalHubStore::maxLogTime() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return m_;
}

void _JournalHubStore::UpdateMaxLogTime(bool bFaultJournalTime_, bool bRestart_) {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  if (!sw_ || !m_ || !me_) return;
  // A stop never precedes its start on the monotonic clock: nothing here is reported.
  if (bRestart_) sw_->Restart();
  auto us = sw_->StopUS();
  if (!us) return;
  int64_t ms = *us / 1000;
  auto& max = bFaultJournalTime_ ? me_ : m_;
  if (ms > *max) max = ms;
}

// ---- API lock ----------------------------------------------------------------------------

_JournalHubStore::Lock _JournalHubStore::ApiLock() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return l_;
}

void _JournalHubStore::LockApi(bool bLock_, bool bFullUnlock_) {
  Lock lock = ApiLock();
  if (!lock || nl_.load() < 0) return;
  if (bLock_) {
    lock->lock();  // as long as another thread holds it
    if (ApiLock() != lock) {
      lock->unlock();  // cleaned up meanwhile: nothing to hold
      return;
    }
    nl_.fetch_add(1);
    return;
  }
  if (bFullUnlock_) {
    if (nl_.load() > 0 && !lock->IsOwnedByCaller()) RaiseUnacquired();
    UnlockAll(lock);
    return;
  }
  if (!lock->IsOwnedByCaller() || nl_.load() <= 0) RaiseUnacquired();
  nl_.fetch_sub(1);
  lock->unlock();
}

bool _JournalHubStore::ClearOwnPendingTaskID() {
  Lock lock = ApiLock();
  if (!lock || !lock->try_lock()) return false;
  pyx::AnyThreadRef old;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (l_ == lock && !p_.empty() && pOwner_ == std::this_thread::get_id()) old = std::move(p_);
  }
  lock->unlock();
  return !old.empty();
}

void _JournalHubStore::UnlockAll(const Lock& lock_) {
  for (int64_t n = nl_.load(); n > 0; --n) {
    nl_.fetch_sub(1);
    lock_->unlock();
  }
}

// ---- history -----------------------------------------------------------------------------

void _JournalHubStore::AddJournalItem(py::handle le_, bool doAddOnly_) {
  // The runtime's own entry answers in C++ while its class keeps these members.
  static pyx::KeepsCpp<2> keeps({"isValid", "logType"});
  _JournalItem* own = le_ && Py_TYPE(le_.ptr()) == pyx::BoundType<_JournalItem>() ? keeps.Typed<_JournalItem>(le_) : nullptr;
  if (own) {
    if (!own->isValid()) {
      report::Fatal(_EFwErrorCode::VFE_00466);
      return;
    }
    std::optional<bool> nonError = own->IsNonErrorType();
    if (nonError && *nonError) return;
  } else {
    // Another entry class (error entries, Python entries): each member in C++ while the
    // class keeps it, by name otherwise.
    static const pyx::Hop<_JournalItem> valid("isValid"), type("logType");
    if (!le_ || le_.is_none() ||
        !pyx::FalseOnPyError([&] { return hopkit::Truth(valid, le_, [](_JournalItem& e) { return e.isValid(); }); })) {
      report::Fatal(_EFwErrorCode::VFE_00466);
      return;
    }
    py::object lt = hopkit::Value(type, le_, [](_JournalItem& e) { return e.logType(); });
    if (pyx::Attr(lt, "isNonError"_n, pyx::truth)) return;
  }
  static const pyx::Hop<_JournalItem> free("isFreeLog"), adapt("_Adapt");
  if (!hopkit::Truth(free, le_, [](_JournalItem& e) { return e.isFreeLog(); }) && !doAddOnly_) {
    py::int_ uid(_LogUniqueID::_GetNextUniqueID());
    if (_JournalItem* e = adapt.Native(le_)) {
      py::object none = py::none();
      e->_Adapt(none, none, uid, none, none, none, none);
    } else {
      pyx::Attr(le_, adapt.name())(py::arg("uniqueID_") = uid);
    }
  }
  pyx::AnyThreadRef dropped;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (!al_) return;  // a cleaned store keeps nothing
    dropped = KeepInHistory(le_);
  }
  if (!dropped.empty()) hopkit::CleanUpIfAny(dropped.get());
}

pyx::AnyThreadRef _JournalHubStore::KeepInHistory(py::handle le_) {
  PYX_ASSERT_HELD(dm_);
  pyx::AnyThreadRef dropped;
  al_->emplace_back(py::reinterpret_borrow<py::object>(le_));
  if (al_->size() > kHistoryCapacity) {
    dropped = std::move(al_->front());
    al_->pop_front();
    ++dropped_;
  }
  return dropped;
}

bool _JournalHubStore::LMPrint(py::handle buf_, py::handle color_) {
  std::shared_ptr<_JournalRelayEnvoy> rda = Agent();
  if (!rda) return false;
  Put(rda, buf_, color_);
  return true;
}

void _JournalHubStore::PrintOrForward(py::handle store_, py::handle buf_, py::handle color_) {
  if (!py::isinstance<_JournalHubStore>(store_)) {
    py::object print = pyx::Attr(store_, "LMPrint"_n);  // a stand-in
    if (!color_ || color_.is_none()) print(buf_);
    else print(buf_, py::arg("color_") = color_);
    return;
  }
  auto& store = store_.cast<_JournalHubStore&>();
  if (store.LMPrint(buf_, color_) || store.isValid()) return;
  if (std::shared_ptr<_JournalRelayEnvoy> rda = _JournalRelayEnvoy::Registered()) Put(rda, buf_, color_);
}

void _JournalHubStore::Put(const std::shared_ptr<_JournalRelayEnvoy>& rda, py::handle buf_, py::handle color_) {
  py::object buf = py::reinterpret_borrow<py::object>(buf_ ? buf_ : Py_None);
  // The runtime's exceptions answer by name (Python subclasses alike).
  if (pyx::IsInstance(buf, FaultClass())) buf = pyx::Attr(buf, "_enclosedFatalEntry"_n);
  // The runtime's own entry hands its record over in C++ while its class keeps the member.
  static pyx::KeepsCpp<1> keeps("_journalLine");
  if (Py_TYPE(buf.ptr()) == pyx::BoundType<_JournalItem>()) {
    if (_JournalItem* e = keeps.Typed<_JournalItem>(buf)) {
      if (JournalLinePtr rec = e->_journalLine(buf)) return rda->PutRecord(std::move(rec));
    }
  }
  if (pyx::IsInstance(buf, ItemClass())) {
    buf = pyx::Attr(buf, "_journalLine"_n);
  } else if (buf.is_none()) {
    buf = py::str("");
  } else if (!PyUnicode_Check(buf.ptr())) {
    buf = py::str(buf);
  }
  rda->_PutLR(buf, color_, py::handle());
}

void _JournalHubStore::_ClearLogHistory() {
  Lock lock = ApiLock();
  if (!lock) return;
  // Never in the middle of a request that another thread is handling.
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  pyx::AnyThreadRef f, s;
  py::object counter;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (!al_) return;
    f = std::move(f_);
    s = std::move(s_);
    counter = c_.get();
  }
  std::optional<py::error_already_set> first;
  if (!f.empty()) Step(first, [&] { hopkit::CleanUpIfAny(f.get()); });
  if (!s.empty()) Step(first, [&] { hopkit::CleanUp(s.get()); });  // an exception
  Step(first, [&] { pyx::CallAttr(counter, "clear"_n); });
  WalkHistory(false, first);
  pyx::AnyThreadRef p;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    p = std::move(p_);
  }
  if (first) throw *first;
}

void _JournalHubStore::WalkHistory(bool bForce_, std::optional<py::error_already_set>& first_) {
  size_t n = 0;
  int64_t dropped0 = 0;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (!al_) return;
    n = al_->size();
    dropped0 = dropped_;
  }
  // The position of the entry that was at `i_` when the walk began, or -1 when it went;
  // entries only ever leave the front while the walk runs.
  auto at = [&](size_t i_) -> int64_t {
    PYX_ASSERT_HELD(dm_);
    const int64_t pos = static_cast<int64_t>(i_) - (dropped_ - dropped0);
    return (pos >= 0 && pos < static_cast<int64_t>(al_->size())) ? pos : -1;
  };
  for (size_t i = n; i-- > 0;) {
    pyx::AnyThreadRef e;  // dropped after the leaf lock
    {
      std::lock_guard<pyx::CheckedMutex> g(dm_);
      if (!al_) break;
      const int64_t pos = at(i);
      if (pos < 0) continue;
      e = std::move((*al_)[static_cast<size_t>(pos)]);  // the position holds none from now on
    }
    if (!e.empty()) Step(first_, [&] { bForce_ ? ForceCleanUpEntry(e.get()) : hopkit::CleanUpIfAny(e.get()); });
  }
  std::deque<pyx::AnyThreadRef> visited;
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  if (!al_) return;
  // The visited positions go; entries added meanwhile stay.
  const int64_t gone = dropped_ - dropped0;
  const size_t count = std::min(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(n) - gone, 0)), al_->size());
  visited.insert(visited.end(), std::make_move_iterator(al_->begin()), std::make_move_iterator(al_->begin() + count));
  al_->erase(al_->begin(), al_->begin() + count);
}

void _JournalHubStore::_CleanUp() {
  Lock lock = ApiLock();
  if (!lock) return;
  // Taken like any other holder: another thread's request ends first.
  lock->lock();
  pyx::AnyThreadRef f, s, cfg, counter, p;
  std::shared_ptr<_StopWatch> sw;
  std::shared_ptr<_JournalRelayEnvoy> rda;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (!al_ || l_ != lock) {
      lock->unlock();
      return;
    }
    f = std::move(f_);
    s = std::move(s_);
    cfg = std::move(cfg_);
    counter = std::move(c_);
    sw = std::move(sw_);
    rda = std::move(rda_);
    p = std::move(p_);
    m_.reset();
    me_.reset();
    l_.reset();  // waiters keep the lock alive and find the store cleaned up
  }
  // What this thread holds goes back: its own levels and the one taken above.
  UnlockAll(lock);
  nl_.store(-1);
  lock->unlock();
  std::optional<py::error_already_set> first;
  if (!f.empty()) Step(first, [&] { hopkit::CleanUpIfAny(f.get()); });
  if (!s.empty()) Step(first, [&] { hopkit::CleanUp(s.get()); });  // an exception
  if (!cfg.empty()) Step(first, [&] { hopkit::CleanUp(cfg.get()); });  // nothing to clean in C++
  if (!counter.empty()) Step(first, [&] { pyx::CallAttr(counter.get(), "clear"_n); });
  if (sw) sw->CleanUp();
  // Every entry goes, whatever its permission: newest first, each position holding none
  // while its entry is cleaned up; then the history itself, with what came meanwhile.
  WalkHistory(true, first);
  std::deque<pyx::AnyThreadRef> late;
  {
    std::lock_guard<pyx::CheckedMutex> g(dm_);
    if (al_) late.swap(*al_);
    al_.reset();
  }
  while (!late.empty()) {
    pyx::AnyThreadRef e = std::move(late.back());
    late.pop_back();
    if (!e.empty()) Step(first, [&] { ForceCleanUpEntry(e.get()); });
  }
  if (first) throw *first;
}

// ---- private state -----------------------------------------------------------------------

std::optional<int64_t> _JournalHubStore::NestingCount() const {
  int64_t n = nl_.load();
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<std::vector<py::object>> _JournalHubStore::History() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  if (!al_) return std::nullopt;
  std::vector<py::object> out;
  out.reserve(al_->size());
  for (const auto& e : *al_) out.push_back(e.get());
  return out;
}

std::optional<int64_t> _JournalHubStore::MaxFaultJournalTime() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return me_;
}

std::shared_ptr<_StopWatch> _JournalHubStore::StopWatch() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return sw_;
}

std::shared_ptr<_JournalRelayEnvoy> _JournalHubStore::Agent() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return rda_;
}

int _JournalHubStore::ApiLockWaiters() const {
  Lock lock = ApiLock();
  return lock ? lock->NumWaiters() : 0;
}

int64_t _JournalHubStore::DroppedHistoryCount() const {
  std::lock_guard<pyx::CheckedMutex> g(dm_);
  return dropped_;
}

}  // namespace qyr
