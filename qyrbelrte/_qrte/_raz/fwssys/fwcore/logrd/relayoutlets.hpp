// The log sinks, where printed log records are finally written: the sink base with its
// bounded buffer, and the console, file and TCP sinks.
//
// A sink buffers copies of the records it is given (their text, colour and type as they
// were when added), never the records themselves, so a record may be cleaned up as soon
// as it was handed over. A write that fails keeps the unwritten rest, in order, at the
// front of the buffer, within its capacity.
//
// Sinks have no lock of their own: their owners serialise the calls. Every member needs
// the GIL; the buffer is never referred to across a call into Python, so a call that
// comes back into the same sink (a log line printed while writing) finds it consistent.
//
// The TCP sink never waits for its peer on its caller's thread: its owner (the redirection
// service) calls it under its own lock, with the redirection agent's lock held, and every
// printing thread waits for those. What the peer does not take at once goes, in order, to
// a bounded send queue of the sink's own, which a sender thread of its own writes out
// under the port's send lock only. A failed send (also the sender's, found at the sink's
// next use) ends the connection as before: the port is closed and forgotten, the unsent
// lines go back to the front of the buffer for the next peer, and one urgent warning says
// so. A port of another kind (written in Python) is called as it is, on the caller's thread.
//
// A line handed to the peer's host may still be lost: a peer that closes with lines it has
// not read, or that a line reaches after its close, resets the connection. Through a port
// of ours the sink looks for the peer's end before each batch it writes (a peer that ended
// in order has read all it was sent), and keeps copies of the lines handed to the peer in
// the kResendSpan before the last one: when the connection is reset or a send fails, these
// go back before the unsent ones, so the next peer gets them (some may come twice), within
// the buffer's capacity, whose drops are counted as any other.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"

namespace qyr {

class _StreamPort;
using JournalLinePtr = std::shared_ptr<_JournalLine>;
namespace relayoutlets {
class TcpOutbox;
// Waits (GIL given up, at most `limitMS_`) until the sender of `box_` has handed every
// line it holds to the peer, or failed; answers whether all went out.
bool WaitSent(const std::shared_ptr<TcpOutbox>& box_, int64_t limitMS_);
// A record's text as a sink writes it: unchanged when UTF-8 can hold it, else with what it
// cannot (lone surrogates) written as escapes, so that no sink refuses or drops the line.
py::str Writable(const py::str& text_);
// What the report of a reset connection adds: the `n_` lines that go to the next peer
// again (empty for none).
std::string ResentText(size_t n_);
}

class _LogSinkBase {
 public:
  static constexpr int64_t kDefaultCapacity = 1000;

  // `capacity_` must be positive (ValueError otherwise).
  explicit _LogSinkBase(int64_t capacity_ = kDefaultCapacity);
  virtual ~_LogSinkBase() = default;
  _LogSinkBase(const _LogSinkBase&) = delete;
  _LogSinkBase& operator=(const _LogSinkBase&) = delete;

  // The sink can take records: the base answers _IsValidSink().
  virtual bool isValidSink() { return _IsValidSink(); }
  // The sink can write now: the base answers _IsValidSink() too.
  virtual bool isActiveSink() { return _IsValidSink(); }
  virtual bool isHighLightingEnabled() { return false; }
  std::optional<int64_t> capacity() const { return c_; }

  // Buffers a copy of the record (dropping the oldest when full); nothing once cleaned up.
  void AddLR(const _JournalLine& logRec_);
  // Writes the own buffer, oldest first. Answers the most severe error type met
  // (LR_ERR, LR_FTL), else LR_FREE.
  _ELRType Flush();
  // Writes a back log, in order, without touching what the buffer holds.
  _ELRType Flush(const std::vector<JournalLinePtr>& backlog_);
  // Writes one record once; a record that is not written is given up.
  _ELRType Flush(const JournalLinePtr& logRec_);

  // The text form of `txt_` wrapped into the ANSI sequences of the colour; `txt_` itself
  // for NONE.
  static py::object _ColorText(py::handle txt_, _EColorCode color_, bool bAddEnd_ = true);

  virtual bool _IsValidSink() { return !IsInvalid(); }
  // The write hook: true when the record was written.
  virtual bool _FlushLR(const JournalLinePtr& logRec_);
  // Writes the batch's records from `from_` on at once, where the sink can write them so
  // with the very result of one `_FlushLR` each; answers how many it wrote (0: none, the
  // records go one by one). The base writes none.
  virtual size_t WriteMany(const std::vector<JournalLinePtr>& batch_, size_t from_) {
    (void)batch_;
    (void)from_;
    return 0;
  }
  // Drops the buffer unwritten; subclasses release their own resources first.
  virtual void _CleanUp();

  // Cleaned up (`__isInvalid`); not overridable.
  bool IsInvalid() const { return !buf_.has_value(); }
  // The buffered copies, oldest first (empty once cleaned up).
  std::vector<JournalLinePtr> Buffered() const;
  // How many records the buffer holds (0 once cleaned up).
  size_t BufferedCount() const { return buf_ ? buf_->size() : 0; }
  // The records dropped from a full buffer since the last call; the count starts again.
  int64_t TakeDropped() {
    const int64_t n = dropped_;
    dropped_ = 0;
    return n;
  }

 protected:
  // Brings a subclass's own state up to date: before and after each flush, and where the
  // subclass asks for it. The base has none.
  virtual void Settle() {}
  // A flush is about to write (the batch is out of the buffer): a subclass may look at its
  // destination first. The base does nothing.
  virtual void BeforeWrite() {}
  // A flush is writing (its batch is out of the buffer): what goes back to the buffer now
  // would be put before the batch's rest.
  bool Flushing() const { return flushing_ > 0; }
  // Puts records back at the front of the buffer, before what it holds, within capacity.
  void PutBack(std::vector<JournalLinePtr> recs_);

 private:
  struct FlushScope {
    explicit FlushScope(_LogSinkBase& s) : s_(s) { ++s_.flushing_; }
    ~FlushScope() { --s_.flushing_; }
    _LogSinkBase& s_;
  };
  // Writes a batch; `fromBuffer_`: the batch is the buffer's content (copies already).
  _ELRType FlushBatch(std::vector<JournalLinePtr> batch_, bool fromBuffer_);
  // Puts the batch's records from `from_` on back at the front of the buffer.
  void KeepRest(std::vector<JournalLinePtr>& batch_, size_t from_, bool fromBuffer_);
  void Bound();

  std::optional<int64_t> c_;                          // __c
  std::optional<std::deque<JournalLinePtr>> buf_;     // __d
  int flushing_ = 0;
  int64_t dropped_ = 0;  // records dropped from a full buffer, not yet told
};

class _ConsoleSink : public _LogSinkBase {
 public:
  explicit _ConsoleSink(bool bHLEnabled_ = true) : bH_(bHLEnabled_) {}

  bool isHighLightingEnabled() override { return bH_.value_or(false); }
  // Prints the text (coloured when highlighting is on and the record has a colour) and a
  // line feed on the host's current standard output.
  bool _FlushLR(const JournalLinePtr& logRec_) override;
  void _CleanUp() override;

  std::optional<bool> Highlighting() const { return bH_; }  // __bH

 private:
  std::optional<bool> bH_;
};

class _FileSink : public _LogSinkBase {
 public:
  // `pyLogger_`: a logger of the host's logging facility (taken as it is).
  explicit _FileSink(py::object pyLogger_) : l_(std::move(pyLogger_)) {}

  bool isValidSink() override;
  // Logs the text as one INFO message of the logger.
  bool _FlushLR(const JournalLinePtr& logRec_) override;
  // With the policy's own logger as the policy set it up (its one file handler, writing
  // the message alone, no filter, no other handler), a batch goes to the handler's stream
  // in one write under the handler's lock: the very bytes that one INFO message per record
  // gives. Any other logger takes one message per record.
  size_t WriteMany(const std::vector<JournalLinePtr>& batch_, size_t from_) override;
  void _CleanUp() override;

  py::object Logger() const { return l_.get(); }  // __l

 private:
  pyx::AnyThreadRef l_;
};

class _TCPSink : public _LogSinkBase {
 public:
  explicit _TCPSink(py::object terminator_ = py::none()) : t_(std::move(terminator_)) {}
  ~_TCPSink() override;

  // Valid and holding a port that tells it is connected (and whose sends have not failed).
  bool isActiveSink() override;
  // Sends the text as one line; a send that fails closes and forgets the port. Through a
  // port of ours the line is taken (true) once it is out or queued for the sender; a full
  // queue answers false and the line waits in the buffer.
  bool _FlushLR(const JournalLinePtr& logRec_) override;
  // Holds the port (a connected `_StreamPort`, or none); a port held before is cleaned up,
  // the lines queued for it wait for the new one.
  void _SetSocket(py::object socket_);
  void _CleanUp() override;

  py::object _ip();
  py::object _port();
  py::object _peerIP();
  py::object _peerPort();

  // The sender of the held port (none before a line had to wait for it).
  std::shared_ptr<relayoutlets::TcpOutbox> Outbox() const { return box_; }
  // A peer that ended the connection while nothing was sent to it: the port is closed and
  // forgotten as after a failed send, its lines wait for the next peer. Answers the peer's
  // text when it did, or when a flush found it so since the last call (reported by the
  // caller), none otherwise.
  std::optional<std::string> DropEndedPeer();
  // How many lines the last end of a connection put back for the next peer because the
  // peer may not have read them (reset), told once; the count starts again.
  size_t TakeResent() { return std::exchange(resent_, 0); }
  // How long a line handed to the peer is kept for a reset of its connection.
  static constexpr std::chrono::milliseconds kResendSpan{1000};
  // Ends the connection: the port is shut down in both directions and closed, so the peer
  // sees the end of the stream; lines its sender has not sent stay buffered. Answers
  // whether a port was held.
  bool EndConnection();

  py::object Port() const { return s_.get(); }        // __s
  py::object Terminator() const { return t_.get(); }  // __t

 protected:
  // Notices a failed send of the sender, forgets the lines it sent and puts the kept
  // lines back into the buffer (not while a flush is writing).
  void Settle() override;
  // A peer that has ended, looked for before a batch goes out: its connection ends now.
  void BeforeWrite() override;

 private:
  bool ActiveNow();
  bool SendThroughOurs(const JournalLinePtr& logRec_, const py::str& text_, const py::object& term_);
  // A send failed: the port is closed and forgotten, the lines queued for it are kept (and
  // those handed to it lately), and the sink says once that it is inactive.
  void GoInactive();
  // The port ended by its peer: closed and forgotten, its lines kept (with `reset_`, those
  // handed to it lately too).
  void EndByPeer(bool reset_);
  // A line handed to the peer now (its copy kept for kResendSpan).
  void NoteHanded(JournalLinePtr line_);
  // The lines handed lately go before the kept ones (`reset_`), or are forgotten.
  void KeepHanded(bool reset_);
  // Stops the sender of the held port; the lines it has not sent are kept for the next.
  void StopSender();
  void Prune(uint64_t sentThrough_);
  // The held port, taken out of the sink (its sender stopped).
  py::object TakePort();
  py::object PortAttr(const char* name_);
  std::string PeerText();

  pyx::AnyThreadRef s_;
  std::shared_ptr<_StreamPort> sp_;  // the same port, when it is one of ours
  pyx::AnyThreadRef t_;
  std::shared_ptr<relayoutlets::TcpOutbox> box_;  // the sender of sp_, once a line waited
  // Copies of the lines in the send queue, by queue number: kept when their send fails.
  std::deque<std::pair<uint64_t, JournalLinePtr>> queued_;
  // Unsent lines of a connection that ended, oldest first, for the front of the buffer.
  std::vector<JournalLinePtr> kept_;
  // Copies of the lines handed to the peer in the kResendSpan before the last, oldest first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, JournalLinePtr>> handed_;
  size_t resent_ = 0;
  std::optional<std::string> endedPeer_;  // a peer whose end a flush found, not told yet
};

}  // namespace qyr
