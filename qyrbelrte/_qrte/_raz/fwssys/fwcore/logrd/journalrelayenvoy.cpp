#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relaysetupport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {
// The plain logging front's lines come through its port.
[[maybe_unused]] const bool kPlainLinesFilled = [] {
  plainjournalport::Get().putLine = [](std::string_view text_, _EColorCode color_, _ELRType logType_) {
    _JournalRelayEnvoy::_GetInstance()->_PutLR(text_, color_, logType_);
  };
  plainjournalport::Get().putRecord = [](py::handle lrec_, py::handle color_, py::handle logType_) {
    _JournalRelayEnvoy::_GetInstance()->_PutLR(lrec_, color_, logType_);
  };
  return true;
}();
}  // namespace

namespace {

constexpr const char* kLineModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalline";

// The registered agent; never destroyed, so late prints during interpreter exit stay safe.
std::mutex& RegLock() {  // leaf
  static auto* m = new std::mutex();
  static auto* fork = new pyx::ForkLock<std::mutex>(*m, pyx::EForkLock::eFree);
  (void)fork;
  return *m;
}
std::shared_ptr<_JournalRelayEnvoy>& RegisteredSlot() {
  static auto* p = new std::shared_ptr<_JournalRelayEnvoy>();
  return *p;
}

// Cleans every record up; the first error is raised once all had their turn.
void CleanAll(std::vector<JournalLinePtr>& recs_) {
  std::optional<py::error_already_set> first;
  for (auto& r : recs_) {
    if (!r) continue;
    try {
      r->_CleanUp();
    } catch (py::error_already_set& e) {
      if (!first) first = std::move(e);
    }
  }
  recs_.clear();
  if (first) throw *first;
}

// Runs `write` and then cleans the records up, also when the write raises (its error
// is the one that passes on).
template <class F>
QYR_UNWIND_HANDLER void WriteThenClean(std::vector<JournalLinePtr>& recs_, F&& write) {
  try {
    std::forward<F>(write)();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is being ended: nothing may call Python now
#endif
  } catch (...) {
    try {
      CleanAll(recs_);
    } catch (const py::error_already_set&) {
    }
    throw;
  }
  CleanAll(recs_);
}

// The runtime's redirection service itself takes its records directly instead of through its
// Python method (journalrelayport).
journalrelayport::AddRecordFn gAddRecord = nullptr;

py::list AsList(const std::vector<JournalLinePtr>& recs_) {
  py::list l;
  for (const auto& r : recs_) l.append(py::cast(r));
  return l;
}

}  // namespace

bool _JournalRelayEnvoy::_ChkHL(std::optional<bool> bHLEnabled_) {
  if (!_SystemInfo::_IsPythonVersionCompatible(3, 9)) return false;
  if (!bHLEnabled_) return !_SystemInfo::_IsPlatformWindows();
  return *bHLEnabled_;
}

std::shared_ptr<_JournalRelayEnvoy> _JournalRelayEnvoy::Build() {
  pyx::Import(kLineModule);  // the record class and its enumerations
  std::shared_ptr<_JournalRelayEnvoy> a(new _JournalRelayEnvoy());
  a->l_ = std::make_shared<_RecursiveLockNoGil>();
  a->bH_ = _ChkHL();
  a->cs_ = std::make_shared<_ConsoleSink>(a->bH_);
  return a;
}

std::shared_ptr<_JournalRelayEnvoy> _JournalRelayEnvoy::_GetInstance() {
  {
    std::lock_guard<std::mutex> g(RegLock());
    if (RegisteredSlot()) return RegisteredSlot();
  }
  // Built before it is published, so no thread ever sees half an agent; of two threads
  // that build at once, the first to publish wins.
  auto built = Build();
  std::shared_ptr<_JournalRelayEnvoy> winner;
  {
    std::lock_guard<std::mutex> g(RegLock());
    if (!RegisteredSlot()) RegisteredSlot() = built;
    winner = RegisteredSlot();
  }
  // After the publication: what the configuration prints comes back to this agent.
  if (winner == built) winner->FetchConfig(false);
  return winner;
}

std::shared_ptr<_JournalRelayEnvoy> _JournalRelayEnvoy::_New() {
  {
    std::lock_guard<std::mutex> g(RegLock());
    if (RegisteredSlot()) return std::shared_ptr<_JournalRelayEnvoy>(new _JournalRelayEnvoy());  // inert
  }
  auto built = Build();
  bool won = false;
  {
    std::lock_guard<std::mutex> g(RegLock());
    if (!RegisteredSlot()) {
      RegisteredSlot() = built;
      won = true;
    }
  }
  if (!won) return std::shared_ptr<_JournalRelayEnvoy>(new _JournalRelayEnvoy());
  built->FetchConfig(false);
  return built;
}

std::shared_ptr<_JournalRelayEnvoy> _JournalRelayEnvoy::Registered() {
  std::lock_guard<std::mutex> g(RegLock());
  return RegisteredSlot();
}

_JournalRelayEnvoy::Lock _JournalRelayEnvoy::GetLock() const {
  std::lock_guard<std::mutex> g(pm_);
  return l_;
}

void _JournalRelayEnvoy::FetchConfig(bool bImport_) {
  {
    std::lock_guard<std::mutex> g(pm_);
    if (!l_ || (!r_.empty() && !bImport_)) return;
  }
  try {
    // Not imported from here at the first print: that may be in the middle of loading the
    // modules the configuration itself needs.
    py::object mod = relaysetupport::SettingsModule(bImport_);
    if (!mod) return;
    py::object cfg = pyx::CallAttr(pyx::Attr(mod, "_CoreEnvSetup"_n), "_GetInstance"_n);
    pyx::AnyThreadRef old;  // dropped after the leaf lock
    std::lock_guard<std::mutex> g(pm_);
    if (l_ && (r_.empty() || bImport_)) {
      old = std::move(r_);
      r_ = pyx::AnyThreadRef(cfg);
    }
  } catch (py::error_already_set& e) {
    // Without a configuration the agent only has no fallback.
    if (!e.matches(PyExc_Exception)) throw;
  }
}

bool _JournalRelayEnvoy::ConfigValid() {
  if (!IsAgentMode()) return true;
  FetchConfig(false);
  py::object cfg = Config();
  if (cfg.is_none()) return true;
  // A configuration that cannot tell counts as gone.
  return pyx::FalseOnPyError([&] { return pyx::Truth(pyx::Attr(cfg, "_isValid"_n)); });
}

void _JournalRelayEnvoy::_PutLR(py::handle lrec_, py::handle color_, py::handle logType_) {
  Lock lock = GetLock();
  if (!lock) return;
  JournalLinePtr rec;
  py::detail::make_caster<JournalLinePtr> rc;
  if (lrec_ && rc.load(lrec_, false)) {
    rec = static_cast<JournalLinePtr>(rc);
  } else {
    _EColorCode color = _EColorCode::NONE;
    py::detail::make_caster<_EColorCode> cc;
    if (color_ && cc.load(color_, false) && IsColor(static_cast<_EColorCode>(cc))) color = static_cast<_EColorCode>(cc);
    py::object lt = logType_ ? py::reinterpret_borrow<py::object>(logType_) : pyx::EnumObject(_ELRType::LR_FREE);
    rec = std::make_shared<_JournalLine>(TextFormOf(lrec_), pyx::EnumObject(color), lt);
  }
  bool valid = ConfigValid();
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  if (GetLock() != lock) return;  // cleaned up meanwhile
  Put(std::move(rec), valid);
}

void _JournalRelayEnvoy::PutRecord(JournalLinePtr rec_) {
  Lock lock = GetLock();
  if (!lock || !rec_) return;
  bool valid = ConfigValid();
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  if (GetLock() != lock) return;  // cleaned up meanwhile
  Put(std::move(rec_), valid);
}

void _JournalRelayEnvoy::_PutLR(std::string_view text, _EColorCode color_, _ELRType logType_) {
  pyx::GilAcquire gil;
  Lock lock = GetLock();
  if (!lock) return;
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (!s) throw py::error_already_set();
  auto rec = _JournalLine::OfText(py::reinterpret_steal<py::object>(s), IsColor(color_) ? color_ : _EColorCode::NONE,
                                  logType_);
  bool valid = ConfigValid();
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  if (GetLock() != lock) return;
  Put(std::move(rec), valid);
}

void _JournalRelayEnvoy::Put(JournalLinePtr rec_, bool bConfigValid_) {
  if (a_ && !bConfigValid_) {
    // The start-up will not hand over any more: what is held goes to the console now,
    // followed by this record.
    std::vector<JournalLinePtr> held = std::move(*a_);
    held.push_back(std::move(rec_));
    a_.reset();
    agentMode_.store(false, std::memory_order_release);
    if (!cs_) cs_ = std::make_shared<_ConsoleSink>(bH_);
    auto cs = cs_;
    WriteThenClean(held, [&] { cs->Flush(held); });
    return;
  }
  if (a_) {
    a_->push_back(std::move(rec_));
    return;
  }
  std::vector<JournalLinePtr> one{std::move(rec_)};
  WriteThenClean(one, [&] {
    if (!s_.empty()) {
      py::object svc = s_.get();
      if (!gAddRecord || !gAddRecord(svc, one.front())) pyx::Attr(svc, "_AddLR"_n)(py::cast(one.front()));
    } else if (auto cs = cs_) {
      cs->Flush(one.front());
    }
  });
}

void _JournalRelayEnvoy::_AActivate() {
  Lock lock = GetLock();
  if (!lock) return;
  FetchConfig(true);
  pyx::AnyThreadRef earlier;  // let go after the lock
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  if (GetLock() != lock) return;
  // The service an earlier run handed over has ended with that run: this run hands over
  // its own.
  if (!s_.empty() && sRun_ != pyx::memo::RunEpoch()) earlier = std::move(s_);
  if (!s_.empty() || a_) return;
  a_.emplace();
  agentMode_.store(true, std::memory_order_release);
  if (auto cs = std::move(cs_)) cs->_CleanUp();
}

void _JournalRelayEnvoy::_ADeactivate(bool bCSEnabled_, std::optional<bool> bHLEnabled_, py::object lrds_) {
  Lock lock = GetLock();
  if (!lock) return;
  std::unique_lock<_RecursiveLockNoGil> lk(*lock);
  if (GetLock() != lock || !s_.empty() || !a_) return;
  const bool hl = _ChkHL(bHLEnabled_);
  // The new state first: a record put from inside the hand-over already goes the new way.
  std::vector<JournalLinePtr> held = std::move(*a_);
  a_.reset();
  agentMode_.store(false, std::memory_order_release);
  const bool toService = lrds_ && !lrds_.is_none();
  if (toService) {
    s_ = pyx::AnyThreadRef(lrds_);
    sRun_ = pyx::memo::RunEpoch();
  }
  bH_ = hl;
  WriteThenClean(held, [&] {
    if (toService) {
      pyx::Attr(lrds_, "_FlushBacklog"_n)(AsList(held), hl);
    } else if (bCSEnabled_) {
      cs_ = std::make_shared<_ConsoleSink>(hl);
      auto cs = cs_;
      cs->Flush(held);
    }
  });
}

void _JournalRelayEnvoy::_CleanUp() {
  std::shared_ptr<_JournalRelayEnvoy> unregistered;  // dropped last
  {
    std::lock_guard<std::mutex> g(RegLock());
    if (RegisteredSlot().get() == this) unregistered = std::move(RegisteredSlot());
  }
  Lock lock = GetLock();
  if (!lock) return;
  std::vector<JournalLinePtr> held;
  std::shared_ptr<_ConsoleSink> cs;
  pyx::AnyThreadRef cfg, svc;
  {
    std::unique_lock<_RecursiveLockNoGil> lk(*lock);
    if (GetLock() != lock) return;
    if (a_) held = std::move(*a_);
    a_.reset();
    agentMode_.store(false, std::memory_order_release);
    cs = std::move(cs_);
    svc = std::move(s_);
    bH_ = false;
    std::lock_guard<std::mutex> g(pm_);
    cfg = std::move(r_);
    l_.reset();  // threads waiting for the lock keep it alive and then find the agent gone
  }
  WriteThenClean(held, [] {});
  if (cs) cs->_CleanUp();
}

std::optional<std::vector<JournalLinePtr>> _JournalRelayEnvoy::Backlog() const { return a_; }

py::object _JournalRelayEnvoy::Service() const { return s_.get(); }

py::object _JournalRelayEnvoy::Config() const {
  std::lock_guard<std::mutex> g(pm_);
  return r_.get();
}

std::shared_ptr<_ConsoleSink> _JournalRelayEnvoy::ConsoleSink() const { return cs_; }

std::optional<bool> _JournalRelayEnvoy::Highlighting() const {
  if (!_isValid()) return std::nullopt;
  return bH_;
}

void journalrelayport::Fill(AddRecordFn addRecord_) { gAddRecord = addRecord_; }

}  // namespace qyr
