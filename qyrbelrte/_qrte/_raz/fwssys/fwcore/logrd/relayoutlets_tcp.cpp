// The TCP sink: its send queue with the sender thread, and the sink's operations.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relayoutlets.hpp"

namespace qyr {

namespace relayoutlets {

// The lines of one connection that wait for the peer, oldest first, and the thread that
// sends them. The owner offers lines (GIL held); the sender writes them out without the
// GIL and never calls Python. A line stays first in the queue while it is sent, so an
// empty queue means that nothing is being sent. The first failed send ends the queue for
// good: the owner finds it failed and takes the unsent lines back.
class TcpOutbox : public std::enable_shared_from_this<TcpOutbox> {
 public:
  enum class EOffer { eSent, eQueued, eFull, eFailed };

  TcpOutbox(std::shared_ptr<_StreamPort> port, size_t maxLines)
      : port_(std::move(port)), chan_(port_->SendChannel()), maxLines_(maxLines < 1 ? 1 : maxLines) {}

  // Sends the line at once when nothing waits and the peer takes it all; else queues it
  // (its number in `seq`) and has the sender write the rest.
  EOffer Offer(std::string line, double limit, uint64_t& seq) {
    std::lock_guard<std::mutex> g(m_);
    if (failed_ || stop_) return EOffer::eFailed;
    size_t sent = 0;
    if (q_.empty()) {
      switch (port_->SendNoWait(chan_, line, sent)) {
        case _StreamPort::ENoWait::eSent: return EOffer::eSent;
        case _StreamPort::ENoWait::eFailed: failed_ = true; return EOffer::eFailed;
        case _StreamPort::ENoWait::eWait: break;
      }
    } else if (q_.size() >= maxLines_ || bytes_ + line.size() > kMaxBytes) {
      return EOffer::eFull;
    }
    seq = next_++;
    bytes_ += line.size();
    q_.push_back(Line{seq, std::move(line), sent, limit});
    if (running_) {
      cv_.notify_one();
      return EOffer::eQueued;
    }
    try {
      std::thread(&TcpOutbox::Run, shared_from_this()).detach();
      running_ = true;
    } catch (const std::system_error&) {
      failed_ = true;  // no sender: the connection cannot go on
      return EOffer::eFailed;
    }
    return EOffer::eQueued;
  }

  bool Failed() const {
    std::lock_guard<std::mutex> g(m_);
    return failed_;
  }
  // The number of the last line that went out whole.
  uint64_t SentThrough() const {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  // Ends the sender (it leaves a send in progress when the owner closes the port); answers
  // the number of the last line that went out whole.
  uint64_t Stop() {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
    cv_.notify_all();
    sentCv_.notify_all();
    return sent_;
  }
  // Waits until every queued line went out (true), or the sender failed or stopped, or
  // the time ran out (false). The caller has given the GIL up.
  bool WaitSent(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(m_);
    sentCv_.wait_for(lk, limit, [this] { return q_.empty() || failed_ || stop_; });
    return q_.empty() && !failed_;
  }

  void _BeforeFork() { m_.lock(); }
  void _AfterForkParent() { m_.unlock(); }
  void _AfterForkChild() {
    pyx::GiveBackInChild(m_);
    pyx::RenewInChild(cv_);
    pyx::RenewInChild(sentCv_);
    // The sender stayed with the parent, which sends what it queued: not the child too.
    running_ = false;
    q_.clear();
    bytes_ = 0;
    sent_ = next_ - 1;
  }

 private:
  // An upper bound of the bytes waiting, so that a slow peer does not hold much memory;
  // one line is always taken.
  static constexpr size_t kMaxBytes = size_t{1} << 20;
  // How long an idle sender waits for the next line before it ends.
  static constexpr std::chrono::milliseconds kLinger{1000};

  struct Line {
    uint64_t seq = 0;
    std::string bytes;
    size_t sent = 0;   // what went out of it already
    double limit = 0.0;  // the send time-out
  };

  void Run() {
    std::unique_lock<std::mutex> lk(m_);
    while (!stop_ && !failed_) {
      if (q_.empty()) {
        if (!cv_.wait_for(lk, kLinger, [this] { return stop_ || !q_.empty(); })) break;
        continue;
      }
      const Line& l = q_.front();  // stays in place: only the owner adds, at the back
      const std::string* bytes = &l.bytes;
      const size_t sent = l.sent;
      const double limit = l.limit;
      const uint64_t seq = l.seq;
      lk.unlock();
      const bool ok = port_->SendRest(chan_, *bytes, sent, limit);
      lk.lock();
      if (!ok) {
        failed_ = true;
        break;
      }
      bytes_ -= q_.front().bytes.size();
      q_.pop_front();
      sent_ = seq;
      if (q_.empty()) sentCv_.notify_all();
    }
    running_ = false;
    sentCv_.notify_all();
  }

  const std::shared_ptr<_StreamPort> port_;
  const std::shared_ptr<streamport::SockFd> chan_;
  const size_t maxLines_;
  mutable std::mutex m_;  // leaf: never held across a wait or a call into Python
  std::condition_variable cv_;
  std::condition_variable sentCv_;  // the queue ran empty, or the sender ended
  std::deque<Line> q_;
  size_t bytes_ = 0;
  uint64_t next_ = 1;
  uint64_t sent_ = 0;
  bool failed_ = false;
  bool stop_ = false;
  bool running_ = false;
  pyx::ForkHook<TcpOutbox> forkHook_{this};  // the last member
};

namespace {

// Says once that a TCP sink lost its peer. The sink's owner may hold the redirection
// service's lock, which comes after the redirection agent's: the warning is printed at once
// only where that needs no wait for the agent's lock (free, or held by this thread
// already) and the agent does not ask the runtime configuration (agent mode); else a
// thread of its own, holding no lock, prints it.
void ReportInactive(const std::string& text) {
  pyx::Quietly([&] {
    std::shared_ptr<_JournalRelayEnvoy> agent = _JournalRelayEnvoy::Registered();
    _JournalRelayEnvoy::Lock lock = agent ? agent->SharedLock() : nullptr;
    if (lock && !agent->IsAgentMode() && lock->try_lock()) {
      std::unique_lock<_RecursiveLockNoGil> held(*lock, std::adopt_lock);
      if (!agent->IsAgentMode()) {
        report::UrgentWarning(text);
        return;
      }
    } else if (!lock) {
      report::UrgentWarning(text);
      return;
    }
    py::object print = pyx::MakeCallable([text] { report::UrgentWarning(text); });
    py::object thread = pyx::Attr(pyx::Import("threading"), "Thread"_n)(
        py::arg("target") = print, py::arg("name") = "QyrLogSinkReport", py::arg("daemon") = true);
    pyx::CallAttr(thread, "start"_n);
  });
}

}  // namespace

bool WaitSent(const std::shared_ptr<TcpOutbox>& box_, int64_t limitMS_) {
  if (!box_) return true;
  pyx::GilRelease nogil;
  return box_->WaitSent(std::chrono::milliseconds(limitMS_ < 0 ? 0 : limitMS_));
}

}  // namespace relayoutlets

using relayoutlets::TcpOutbox;

namespace {
// A port's `_Close` or `_CleanUp`: one of ours in C++ (its class's own, through the
// virtual), a port of another kind by name, so that its overrides count.
void EndStreamPort(const std::shared_ptr<_StreamPort>& own_, py::handle port_, bool cleanUp_) {
  if (pyx::IsNone(port_)) return;
  if (own_) return cleanUp_ ? own_->_CleanUp() : own_->_Close();
  pyx::CallAttr(port_, cleanUp_ ? "_CleanUp"_n : "_Close"_n);
}
}  // namespace

std::string relayoutlets::ResentText(size_t n_) {
  if (n_ == 0) return std::string();
  return " The connection was reset: the last " + std::to_string(n_) + (n_ == 1 ? " line" : " lines") +
         " handed to it (those of its last second) go to the next peer again, as it may not have read them.";
}

_TCPSink::~_TCPSink() {
  if (box_) box_->Stop();
}

bool _TCPSink::ActiveNow() {
  if (!isValidSink() || s_.empty()) return false;
  if (sp_) return sp_->_isConnected() && !(box_ && box_->Failed());
  // A port of another kind that cannot tell is not connected.
  py::object port = s_.get();
  return pyx::FalseOnPyError([&] { return pyx::Attr(port, "_isConnected"_n, pyx::truth); });
}

bool _TCPSink::isActiveSink() {
  Settle();
  return ActiveNow();
}

void _TCPSink::Prune(uint64_t sentThrough_) {
  while (!queued_.empty() && queued_.front().first <= sentThrough_) {
    NoteHanded(std::move(queued_.front().second));
    queued_.pop_front();
  }
}

void _TCPSink::NoteHanded(JournalLinePtr line_) {
  const auto now = std::chrono::steady_clock::now();
  handed_.emplace_back(now, std::move(line_));
  // Within the span before the newest, and the buffer's capacity.
  const size_t cap = static_cast<size_t>(capacity().value_or(kDefaultCapacity));
  while (!handed_.empty() && (handed_.size() > cap || now - handed_.front().first > kResendSpan)) handed_.pop_front();
}

void _TCPSink::KeepHanded(bool reset_) {
  std::vector<JournalLinePtr> again;
  if (reset_ && !handed_.empty()) {
    // The span before the last line handed: what a peer that closed soon after it may not
    // have read, however late the reset is seen.
    const auto since = handed_.back().first - kResendSpan;
    for (auto& h : handed_)
      if (h.first >= since) again.push_back(std::move(h.second));
  }
  handed_.clear();
  resent_ = again.size();
  if (again.empty()) return;
  // Older than what was queued and not sent: they go first.
  kept_.insert(kept_.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
}

void _TCPSink::StopSender() {
  if (!box_) return;
  std::shared_ptr<TcpOutbox> box = std::move(box_);
  Prune(box->Stop());
  for (auto& q : queued_) kept_.push_back(std::move(q.second));
  queued_.clear();
}

void _TCPSink::Settle() {
  if (box_ && box_->Failed()) {
    GoInactive();
  } else if (box_) {
    Prune(box_->SentThrough());
  }
  if (!kept_.empty() && !Flushing()) {
    std::vector<JournalLinePtr> kept;
    kept.swap(kept_);
    PutBack(std::move(kept));
  }
}

py::object _TCPSink::TakePort() {
  StopSender();
  sp_.reset();
  py::object port = s_.exchange(py::object());
  return port ? port : py::none();
}

std::string _TCPSink::PeerText() {
  std::string peer = "the peer";
  try {
    py::object ip = sp_ ? sp_->_peerIP() : pyx::Attr(s_.get(), "_peerIP"_n);
    py::object port = sp_ ? sp_->_peerPort() : pyx::Attr(s_.get(), "_peerPort"_n);
    if (!ip.is_none()) peer += " " + pyx::Str(ip) + ":" + pyx::Str(port);
  } catch (py::error_already_set&) {
    // The address is only for the reader: a port that cannot give it is still closed.
  }
  return peer;
}

void _TCPSink::GoInactive() {
  std::string peer = PeerText();
  std::shared_ptr<_StreamPort> own = sp_;
  py::object port = TakePort();
  // A failed send: the peer may not have read what it was handed last.
  KeepHanded(true);
  relayoutlets::ReportInactive("TCP log sink: sending to " + peer +
                               " failed; the connection is closed and its log lines wait for the next peer." +
                               relayoutlets::ResentText(TakeResent()));
  EndStreamPort(own, port, false);
}

void _TCPSink::EndByPeer(bool reset_) {
  if (s_.empty()) return;
  std::shared_ptr<_StreamPort> own = sp_;
  py::object port = TakePort();  // the sender stops; what it has not sent stays buffered
  KeepHanded(reset_);
  Settle();
  EndStreamPort(own, port, false);
}

void _TCPSink::BeforeWrite() {
  bool reset = false;
  if (!sp_ || !ActiveNow() || !sp_->PeerEnded(&reset)) return;
  // Told by the owner's next cycle, as a peer's end that the cycle finds.
  endedPeer_ = PeerText();
  EndByPeer(reset);
}

bool _TCPSink::_FlushLR(const JournalLinePtr& logRec_) {
  if (!logRec_) return false;
  if (box_ && box_->Failed()) {
    GoInactive();
    return false;
  }
  if (!ActiveNow()) return false;
  // A text the stream could not carry would end the peer's stream: written escaped.
  py::str text = relayoutlets::Writable(logRec_->RecText());
  py::object term = t_.get();
  if (sp_) return SendThroughOurs(logRec_, text, term);
  // A port of another kind sends as it does.
  py::object port = s_.get();
  const bool sent = pyx::Truth(pyx::Attr(port, "_Send"_n)(text, py::arg("terminator_") = term));
  // The peer went away or stopped taking lines: close it; the record waits for the next.
  if (!sent && s_.get().is(port)) GoInactive();
  return sent;
}

bool _TCPSink::SendThroughOurs(const JournalLinePtr& logRec_, const py::str& text_, const py::object& term_) {
  std::optional<std::string> line = _StreamPort::LineOf(text_, term_);
  std::optional<double> limit = line ? sp_->SendLimit() : std::nullopt;
  if (!line || !limit) {
    GoInactive();
    return false;
  }
  if (!box_) box_ = std::make_shared<TcpOutbox>(sp_, static_cast<size_t>(capacity().value_or(kDefaultCapacity)));
  uint64_t seq = 0;
  switch (box_->Offer(std::move(*line), *limit, seq)) {
    case TcpOutbox::EOffer::eSent:
      Prune(box_->SentThrough());  // what was queued before went out before it
      NoteHanded(std::make_shared<_JournalLine>(text_, logRec_->_recColor(), logRec_->_recType()));
      return true;
    case TcpOutbox::EOffer::eQueued:
      Prune(box_->SentThrough());
      queued_.emplace_back(seq, std::make_shared<_JournalLine>(text_, logRec_->_recColor(), logRec_->_recType()));
      return true;
    case TcpOutbox::EOffer::eFull:
      return false;
    case TcpOutbox::EOffer::eFailed:
      break;
  }
  GoInactive();
  return false;
}

std::optional<std::string> _TCPSink::DropEndedPeer() {
  if (endedPeer_) return std::exchange(endedPeer_, std::nullopt);
  Settle();
  bool reset = false;
  if (!sp_ || !ActiveNow() || !sp_->PeerEnded(&reset)) return std::nullopt;
  std::string peer = PeerText();
  EndByPeer(reset);
  return peer;
}

bool _TCPSink::EndConnection() {
  Settle();
  if (s_.empty()) return false;
  EndByPeer(false);
  return true;
}

void _TCPSink::_SetSocket(py::object socket_) {
  std::shared_ptr<_StreamPort> sp;
  const bool none = !socket_ || socket_.is_none();
  if (!none) {
    py::detail::make_caster<std::shared_ptr<_StreamPort>> c;
    auto* ti = py::detail::get_type_info(Py_TYPE(socket_.ptr()));
    if (ti && ti->type == Py_TYPE(socket_.ptr()) && c.load(socket_, false)) {
      // One of ours as it is: called directly. A Python subclass goes through its own
      // attributes, so its overrides count.
      sp = static_cast<std::shared_ptr<_StreamPort>>(c);
    } else {
      // What has nothing of a port (a text, a number, a bare host socket) is refused.
      bool portLike = false;
      for (const char* op : {"_isConnected", "_Send", "_Close", "_CleanUp"}) portLike = portLike || py::hasattr(socket_, op);
      if (!portLike) throw py::type_error("_SetSocket takes a stream port or None");
    }
  }
  Settle();
  if (!none && !s_.empty() && s_.get().is(socket_)) return;  // the same port again: it goes on
  std::shared_ptr<_StreamPort> oldOwn = sp_;
  py::object old = TakePort();
  handed_.clear();  // a new peer: what the old one was handed is no longer in question
  if (!none) {
    sp_ = std::move(sp);
    s_ = pyx::AnyThreadRef(socket_);
  }
  Settle();  // the lines queued for the old port wait for the new one
  EndStreamPort(oldOwn, old, true);
}

void _TCPSink::_CleanUp() {
  if (!isValidSink()) return;
  struct Base {
    _TCPSink& s;
    ~Base() { s._LogSinkBase::_CleanUp(); }  // also when the port's clean-up raises
  } base{*this};
  t_ = pyx::AnyThreadRef();
  std::shared_ptr<_StreamPort> own = sp_;
  py::object port = TakePort();
  queued_.clear();
  kept_.clear();
  handed_.clear();
  EndStreamPort(own, port, true);
}

py::object _TCPSink::PortAttr(const char* name_) {
  if (!isActiveSink()) return py::none();
  if (sp_) {
    std::string n(name_);
    if (n == "_ip") return sp_->_ip();
    if (n == "_port") return sp_->_port();
    if (n == "_peerIP") return sp_->_peerIP();
    return sp_->_peerPort();
  }
  return pyx::Attr(s_.get(), name_);
}

py::object _TCPSink::_ip() { return PortAttr("_ip"); }
py::object _TCPSink::_port() { return PortAttr("_port"); }
py::object _TCPSink::_peerIP() { return PortAttr("_peerIP"); }
py::object _TCPSink::_peerPort() { return PortAttr("_peerPort"); }

}  // namespace qyr
