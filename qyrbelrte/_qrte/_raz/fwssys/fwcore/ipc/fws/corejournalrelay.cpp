#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corejournalrelay.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// A sink setting of the configuration (`pyLogger`, `lineEnding`, `ip`, `port`).
enum class SinkQ { kLogger, kLineEnding, kIp, kPort };
py::object SinkSetting(py::handle cfg_, SinkQ q_) {
  using C = _RDSinkConfig;
  static const pyx::Hop<C> hops[] = {pyx::Hop<C>("pyLogger"), pyx::Hop<C>("lineEnding"), pyx::Hop<C>("ip"),
                                     pyx::Hop<C>("port")};
  const pyx::Hop<C>& h = hops[static_cast<int>(q_)];
  if (const C* c = h.Native(cfg_)) {
    switch (q_) {
      case SinkQ::kLogger: return c->pyLogger();
      case SinkQ::kLineEnding: return c->lineEnding();
      case SinkQ::kIp: return c->ip();
      case SinkQ::kPort: return c->port();
    }
  }
  return pyx::Attr(cfg_, h.name());
}

constexpr int64_t kRunPhaseMS = 50;
constexpr int64_t kRunPhaseMPTMS = 50;
constexpr int64_t kCeaseMS = 20;
constexpr int64_t kFlushAlertMS = 200;
constexpr bool kHighlighting = true;  // __bHL
// A writable sink's batch is written once it holds this many records (at most half of its
// capacity): the writes stay short and a burst never fills the buffer.
constexpr size_t kHighWater = 128;
// How long the end of the run waits for the TCP sender to hand its lines to the peer.
constexpr int64_t kEndWaitMS = 2000;

size_t HighWater(const _LogSinkBase& s_) {
  const int64_t cap = s_.capacity().value_or(_LogSinkBase::kDefaultCapacity);
  return std::max<size_t>(1, std::min<size_t>(kHighWater, static_cast<size_t>(cap / 2)));
}

bool Full(const _LogSinkBase& s_) {
  auto cap = s_.capacity();
  return cap && static_cast<int64_t>(s_.BufferedCount()) >= *cap;
}

const char* KindOf(const _LogSinkBase& s_) {
  if (dynamic_cast<const _TCPSink*>(&s_)) return "TCP";
  if (dynamic_cast<const _FileSink*>(&s_)) return "file";
  if (dynamic_cast<const _ConsoleSink*>(&s_)) return "console";
  return "log";
}

// The service built last, for the end of the run (the singleton is gone by then).
std::mutex gLastLock;  // leaf
pyx::ForkLock<std::mutex> gLastLockFork(gLastLock, pyx::EForkLock::eFree);
std::weak_ptr<_CoreJournalRelay>& LastRelay() {
  static auto* w = new std::weak_ptr<_CoreJournalRelay>();
  return *w;
}

_FwsSingleton& RelaySgl() {
  static auto* s = new _FwsSingleton();  // lives as long as the process
  return *s;
}

using Guard = std::unique_lock<_RecursiveLockNoGil>;

bool IsFatalLR(_ELRType t_) { return t_ == _ELRType::LR_FTL; }

// The agent's records reach the service itself in C++ (journalrelayport).
bool AddToPlainRelay(py::handle svc_, const JournalLinePtr& rec_) {
  py::handle t = py::detail::get_type_handle(typeid(_CoreJournalRelay), false);
  if (!t || !svc_ || !py::type::handle_of(svc_).is(t)) return false;
  svc_.cast<_CoreJournalRelay&>().AddRecord(rec_);
  return true;
}
const bool gJournalRelayPortFilled = [] {
  journalrelayport::Fill(&AddToPlainRelay);
  return true;
}();

}  // namespace

// ---- singleton and construction ---------------------------------------------------------------

py::object _CoreJournalRelay::Singleton() { return RelaySgl().Instance(); }
py::object _CoreJournalRelay::Profile() { return RelaySgl().Profile(); }

py::object _CoreJournalRelay::_GetInstance(bool bCreate_) {
  return RelaySgl().GetInstance(py::type::of<_CoreJournalRelay>(), bCreate_, _EFwErrorCode::VFE_00985);
}

void _CoreJournalRelay::ConstructRelay(py::handle self_) {
  if (!RelaySgl().Instance().is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00984);
    return;
  }
  py::kwargs kw;
  kw["runPhaseFreqMS_"] = kRunPhaseMS;
  kw["runPhaseMPTMS_"] = kRunPhaseMPTMS;
  kw["cceaseFreqMS_"] = kCeaseMS;
  ConstructServiceOf(self_, _ERblType::eFwLogRDRbl, kw);
  if (_isInvalid()) {
    CleanUp();
    return;
  }
  std::shared_ptr<_Timeout> tmo = _Timeout::CreateTimeoutMS(kFlushAlertMS);
  const int64_t ns = tmo ? tmo->toNSec().value_or(0) : 0;
  if (tmo) tmo->CleanUp();

  // The sink settings are read here, on the guard thread with no logging lock held: the
  // back-log flush runs under the agent's lock, which must not wait for the
  // configuration's lock (that one comes first). The policy is frozen by then.
  std::shared_ptr<_CoreEnvSetup> cfg = _CoreEnvSetup::_GetInstance();
  plan_.console = !cfg->_isLogRDConsoleSinkDisabled();
  if (cfg->_isLogRDFileSinkEnabled()) {
    py::object fc = cfg->_rdFileSinkConfig();
    if (!fc.is_none()) plan_.fileLogger = pyx::AnyThreadRef(SinkSetting(fc, SinkQ::kLogger));
  }
  if (cfg->_isLogRDTcpSinkEnabled()) {
    py::object tc = cfg->_rdTcpSinkConfig();
    if (!tc.is_none()) plan_.tcpSettings = pyx::AnyThreadRef(tc);
  }

  fa_ = std::make_shared<_TimeAlert>(ns);
  as_.emplace();
  lt_ = _ELRType::LR_FREE;
  pf_.store(0, std::memory_order_release);
  auto l = std::make_shared<_RecursiveLockNoGil>();
  {
    std::lock_guard<std::mutex> g(fm_);
    l_ = std::move(l);
  }
  auto me = std::dynamic_pointer_cast<_CoreJournalRelay>(shared_from_this());
  std::lock_guard<std::mutex> g(gLastLock);
  LastRelay() = me;
}

_CoreJournalRelay::Lock _CoreJournalRelay::SharedLock() const {
  std::lock_guard<std::mutex> g(fm_);
  return l_;
}

// ---- post-mortem mode -------------------------------------------------------------------------

std::optional<bool> _CoreJournalRelay::_IsPMEnabled() const {
  const int8_t v = pf_.load(std::memory_order_acquire);
  if (v < 0) return std::nullopt;
  return v > 0;
}

void _CoreJournalRelay::FlushActiveLocked() {
  if (!as_) return;
  // A copy: a sink's write may print, and the print come back here on this thread.
  std::vector<SinkPtr> sinks = *as_;
  for (const SinkPtr& s : sinks)
    if (s->isActiveSink()) s->Flush();
}

void _CoreJournalRelay::SwitchPMLocked() {
  if (pf_.load(std::memory_order_acquire) != 0) return;
  pf_.store(1, std::memory_order_release);
  FlushActiveLocked();
}

void _CoreJournalRelay::_EnablePM() {
  Lock l = SharedLock();
  if (!l) return;
  Guard g(*l);
  SwitchPMLocked();
}

// ---- records ----------------------------------------------------------------------------------

void _CoreJournalRelay::LatchLocked(std::optional<_ELRType> type_) {
  if (!type_ || !IsErrorLR(*type_) || !lt_ || IsErrorLR(*lt_)) return;
  lt_ = *type_;
}

bool _CoreJournalRelay::LatchedIs(bool (*pred_)(_ELRType)) const { return lt_ && pred_(*lt_); }

void _CoreJournalRelay::_AddLR(py::handle logRec_) {
  JournalLinePtr rec = logRec_.cast<JournalLinePtr>();
  if (!rec) throw py::type_error("_AddLR takes a record (_JournalLine)");
  AddRecord(rec);
}

void _CoreJournalRelay::AddRecord(const JournalLinePtr& rec) {
  if (!rec) return;
  Lock l = SharedLock();
  if (!l) return;
  Guard g(*l);
  if (!as_) return;
  LatchLocked(rec->RecType());
  const bool now = LatchedIs(IsFatalLR) || pf_.load(std::memory_order_acquire) > 0;
  // A batch is due once the alert fired since the last write (the run cycle asks it too).
  const bool due = !now && !LatchedIs(IsErrorLR) && fa_ && fa_->_CheckAlert();
  std::vector<SinkPtr> sinks = *as_;
  for (const SinkPtr& s : sinks) {
    const bool active = s->isActiveSink();
    // A sink that can write makes room by writing, never by dropping its oldest record.
    if (active && Full(*s)) s->Flush();
    s->AddLR(*rec);
    if (!active) continue;
    if (now || due || s->BufferedCount() >= HighWater(*s)) s->Flush();
  }
  work_.Set();
}

void _CoreJournalRelay::_FlushBacklog(py::handle backlog_, bool bHLEnabled_) {
  std::vector<JournalLinePtr> backlog;
  if (!backlog_.is_none()) {
    for (py::handle item : backlog_) {
      JournalLinePtr r = item.cast<JournalLinePtr>();
      if (!r) throw py::type_error("a back log holds records (_JournalLine)");
      backlog.push_back(std::move(r));
    }
  }
  Lock l = SharedLock();
  if (!l) return;
  Guard g(*l);
  if (!as_) return;
  // The sink list is built once; a back log handed over again is only written.
  if (!built_) {
    built_ = true;
    if (plan_.console) as_->push_back(std::make_shared<_ConsoleSink>(bHLEnabled_));
    if (!plan_.fileLogger.empty()) as_->push_back(std::make_shared<_FileSink>(plan_.fileLogger.get()));
    if (!plan_.tcpSettings.empty()) {
      ts_ = std::make_shared<_TCPSink>(SinkSetting(plan_.tcpSettings.get(), SinkQ::kLineEnding));
      as_->push_back(ts_);
      // The port takes a peer from the start's answer on: it waits in the listener's queue
      // until the next cycle accepts it.
      OpenListenerQuietly();
    }
  }
  std::vector<SinkPtr> sinks = *as_;
  for (const SinkPtr& s : sinks) {
    if (!s->isActiveSink()) {
      for (const JournalLinePtr& r : backlog) s->AddLR(*r);
      continue;
    }
    LatchLocked(s->Flush(backlog));
  }
  work_.Set();  // a pause before the hand-over ends: the sinks are there now
}

// ---- run cycle --------------------------------------------------------------------------------

bool _CoreJournalRelay::IsRunningNow() const { return fwshops::IsRunning(PySelfOf(*this)); }

std::shared_ptr<_StreamPort> _CoreJournalRelay::ListenOnce() {
  py::object settings = plan_.tcpSettings.get();
  if (settings.is_none()) return nullptr;
  std::shared_ptr<_TCPListenerSocket> lst;
  {
    std::lock_guard<std::mutex> g(fm_);
    lst = lst_;
  }
  if (!lst) {
    lst = MakeListener(settings, py::none());
    if (!lst->_isValid()) return nullptr;  // reported by the listener; the next cycle tries again
    std::lock_guard<std::mutex> g(fm_);
    lst_ = lst;
  }
  std::shared_ptr<_StreamPort> peer = lst->_Listen(1);
  // One peer at most: the listener goes once it took one (also when listening failed).
  if (peer || !lst->_isValid()) CloseListener();
  return peer;
}

std::shared_ptr<_TCPListenerSocket> _CoreJournalRelay::MakeListener(py::handle settings_, py::handle xenvl_) {
  // Bound to the configured address alone (never widened).
  return std::make_shared<_TCPListenerSocket>(SinkSetting(settings_, SinkQ::kIp), SinkSetting(settings_, SinkQ::kPort),
                                              py::float_(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT),
                                              py::reinterpret_borrow<py::object>(xenvl_));
}

void _CoreJournalRelay::OpenListenerQuietly() {
  {
    std::lock_guard<std::mutex> g(fm_);
    if (lst_) return;
  }
  // Its failures are not told here (the caller holds the agent's lock): the run cycle makes
  // a listener of its own then, and reports.
  std::shared_ptr<_TCPListenerSocket> lst = MakeListener(plan_.tcpSettings.get(), py::list());
  if (!lst->_isValid()) return;
  try {
    pyx::CallAttr(lst->_hostSocket(), "listen"_n, 1);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    lst->_CleanUp();
    return;
  }
  std::lock_guard<std::mutex> g(fm_);
  if (!lst_) lst_ = std::move(lst);
  else lst->_CleanUp();
}

void _CoreJournalRelay::CloseListener() {
  std::shared_ptr<_TCPListenerSocket> lst;
  {
    std::lock_guard<std::mutex> g(fm_);
    lst.swap(lst_);
  }
  if (lst) lst->_CleanUp();
}

bool _CoreJournalRelay::QuietPause(int64_t periodMS_) {
  if (periodMS_ <= 0 || PyGILState_GetThisThreadState() == nullptr || _PyOS_IsMainThread()) return false;
  // Read before the looks: a change after them ends the pause at once.
  const uint64_t seen = jobstate::Epoch();
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) return false;  // its cycles count now
  Lock l = SharedLock();
  if (!l) return false;
  int periods = kQuietPeriods;
  {
    Guard g(*l);
    if (!as_ || (lt_ && *lt_ != _ELRType::LR_FREE) || (ts_ && !ts_->isActiveSink())) return false;
    for (const SinkPtr& s : *as_)
      if (s->isActiveSink() && s->BufferedCount() > 0) return false;
    for (int64_t d : drops_)
      if (d != 0) return false;
    // The TCP sink comes with the back log, whose hand-over ends the pause: the cycle after
    // it listens at once.
    if (!built_ && !plan_.tcpSettings.empty()) periods = 1;
    else if (ts_) periods = kPeerLookPeriods;
    work_.Clear();
  }
  // One wait for the whole pause: its work, a change of its own task's state (a stop
  // request), of what every task looks at or a step of the stop or shutdown (the service
  // takes part in it) ends it at once. Other tasks' changes are none of its looks here.
  const py::object own = _dTask();
  jobstate::AwaitEventOrChange(work_, seen, std::chrono::milliseconds(periodMS_) * periods,
                               own.is_none() ? nullptr : own.ptr());
  return true;
}

py::object _CoreJournalRelay::_RunExecutable() {
  const bool running = IsRunningNow();
  Lock l = SharedLock();
  if (!l) return py::bool_(false);
  std::shared_ptr<_TCPSink> connect;
  std::vector<std::string> drops;
  std::optional<std::string> ended;
  size_t resent = 0;
  {
    Guard g(*l);
    if (!running) {
      SwitchPMLocked();
      drops = TakeDropReportsLocked(true);
    } else {
      if (ts_) ended = ts_->DropEndedPeer();
      if (ended) {
        OpenListenerQuietly();  // listening before the line says the peer went
        resent = ts_->TakeResent();
      }
      if (ts_ && !ts_->isActiveSink()) connect = ts_;
      // While an error is latched the alert is not asked.
      const bool write = LatchedIs(IsErrorLR) || (fa_ && fa_->_CheckAlert());
      if (write) FlushActiveLocked();
      if (lt_ && !LatchedIs(IsFatalLR)) lt_ = _ELRType::LR_FREE;
      drops = TakeDropReportsLocked(false);
    }
  }
  // Told with no lock held: the line goes through the agent's lock, which comes first.
  if (ended)
    journalface::_LogInfo("Log redirection: " + *ended +
                          " of the TCP sink closed the connection; its log lines wait for the next peer." +
                          relayoutlets::ResentText(resent));
  ReportDrops(drops);
  if (!running) return py::bool_(false);
  if (connect) {
    // The wait for a peer holds no lock: printing threads go on meanwhile, and what the
    // listener reports goes through the agent's lock, which comes before `__l`.
    std::shared_ptr<_StreamPort> peer = ListenOnce();
    if (peer) {
      std::string who = pyx::Str(peer->_peerIP()) + ":" + pyx::Str(peer->_peerPort());
      {
        Guard g(*l);
        connect->_SetSocket(py::cast(peer));
        connect->Flush();
        drops = TakeDropReportsLocked(false);
      }
      journalface::_LogInfo("Log redirection: TCP peer " + who + " connected to " + pyx::Str(peer->_ip()) + ":" +
                            pyx::Str(peer->_port()) + ".");
      ReportDrops(drops);
    }
  }
  return py::bool_(IsRunningNow());
}

py::object _CoreJournalRelay::_TearDownExecutable() {
  CloseListener();
  std::vector<std::string> drops;
  if (Lock l = SharedLock()) {
    Guard g(*l);
    SwitchPMLocked();
    drops = TakeDropReportsLocked(true);
  }
  ReportDrops(drops);
  return py::bool_(IsRunningNow());
}

// ---- dropped records --------------------------------------------------------------------------

std::vector<std::string> _CoreJournalRelay::TakeDropReportsLocked(bool all_) {
  std::vector<std::string> lines;
  if (!as_) return lines;
  const std::vector<SinkPtr>& sinks = *as_;
  if (drops_.size() < sinks.size()) drops_.resize(sinks.size(), 0);
  for (size_t i = 0; i < sinks.size(); ++i) {
    const SinkPtr& s = sinks[i];
    drops_[i] += s->TakeDropped();
    if (drops_[i] <= 0) continue;
    // Told once the sink writes again and has caught up (one line, not one per cycle),
    // or at the service's end.
    if (!all_ && !(s->isActiveSink() && s->BufferedCount() < HighWater(*s))) continue;
    const int64_t cap = s->capacity().value_or(_LogSinkBase::kDefaultCapacity);
    lines.push_back("Log redirection: the " + std::string(KindOf(*s)) + " sink dropped " + std::to_string(drops_[i]) +
                    " log line(s): it could not write them and its buffer keeps only the newest " +
                    std::to_string(cap) + ".");
    drops_[i] = 0;
  }
  return lines;
}

void _CoreJournalRelay::ReportDrops(const std::vector<std::string>& lines_) {
  for (const std::string& line : lines_) journalface::_LogWarning(line);
}

// ---- end of the run ---------------------------------------------------------------------------

void _CoreJournalRelay::EndOfRun() {
  std::shared_ptr<_CoreJournalRelay> r;
  {
    std::lock_guard<std::mutex> g(gLastLock);
    r = LastRelay().lock();
  }
  if (r) pyx::Quietly([&] { r->EndPeer(); });
}

void _CoreJournalRelay::EndPeer() {
  CloseListener();  // no new peer after the run's end
  Lock l = SharedLock();
  if (!l) return;
  std::shared_ptr<_TCPSink> ts;
  std::shared_ptr<relayoutlets::TcpOutbox> box;
  {
    Guard g(*l);
    ts = ts_;
    if (!ts || !ts->isActiveSink()) return;
    ts->Flush();
    box = ts->Outbox();
  }
  // The sender hands what it holds to the peer; waited for with no lock held.
  if (box) relayoutlets::WaitSent(box, kEndWaitMS);
  Guard g(*l);
  ts->EndConnection();
}

// ---- text form, views, clean-up ---------------------------------------------------------------

py::object _CoreJournalRelay::ToStringRelay(bool bVerbose_) {
  if (_isInvalid()) return py::none();
  py::str annex = _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eCoreJournalRelay_ToString_001,
                                                  {py::bool_(kHighlighting)});
  return ToStringFws(bVerbose_, annex);
}

template <class F>
py::object _CoreJournalRelay::Viewed(F&& f_) const {
  Lock l = SharedLock();
  if (!l) return py::none();
  Guard g(*l);
  return f_();
}

py::object _CoreJournalRelay::SinksView() const {
  return Viewed([this]() -> py::object {
    if (!as_) return py::none();
    py::list out;
    for (const SinkPtr& s : *as_) out.append(py::cast(s));
    return out;
  });
}

py::object _CoreJournalRelay::TcpSinkView() const {
  return Viewed([this] { return ts_ ? py::cast(ts_) : py::object(py::none()); });
}

py::object _CoreJournalRelay::LatchView() const {
  return Viewed([this] { return lt_ ? pyx::EnumObject(*lt_) : py::object(py::none()); });
}

py::object _CoreJournalRelay::FlushAlertView() const {
  return Viewed([this] { return fa_ ? py::cast(fa_) : py::object(py::none()); });
}

void _CoreJournalRelay::_CleanUp() {
  // Also a service that never became the instance leaves the service table: none is left
  // half made there.
  RelaySgl().Release(*this);
  CloseListener();
  if (Lock l = SharedLock()) {
    Guard g(*l);
    fa_.reset();
  }
  _AbsFwService::_CleanUp();
}

void journalroute::EndOfRunStreams() { _CoreJournalRelay::EndOfRun(); }

}  // namespace qyr
