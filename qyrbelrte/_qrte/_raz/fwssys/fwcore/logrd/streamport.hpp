// TCP stream and listening sockets through which the log redirection sends its lines to
// one peer. A port wraps a socket object of the host (what `_socket` gives) and does its
// sends and accepts in C++ on a descriptor of its own (a duplicate), with the GIL
// released while it waits. That descriptor is shared by every operation in flight and
// closed only when the last of them is done, so a clean-up on one thread never leaves
// another thread with a descriptor that is closed or reused.
//
// A line is all or nothing on the wire: one line at a time goes out per port (a send lock
// held across the partial writes of a line, or a line that a sender of its own left part
// way and finishes before any other), and a line that went out only in part ends the
// connection, so that no later line is glued to its fragment.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

namespace streamport {
// A socket descriptor with its uses counted.
class SockFd {
 public:
  explicit SockFd(int fd) : fd_(fd) {}
  ~SockFd();
  SockFd(const SockFd&) = delete;
  SockFd& operator=(const SockFd&) = delete;
  // Starts a use: the descriptor, or -1 when a close was asked.
  int Acquire();
  void Release();
  // Closes now when unused, else when the last use ends. Answers whether it was open.
  bool RequestClose();
  // shutdown(SHUT_RDWR) while the descriptor is open; errors are dropped.
  void ShutdownRdWr();
  // Threads waiting on the descriptor for a peer (for tests that need a waiter in place).
  void AddWaiter(int d_) { waiters_.fetch_add(d_, std::memory_order_acq_rel); }
  int Waiters() const { return waiters_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> waiters_{0};
  std::mutex m_;  // leaf
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  int fd_ = -1;
  int users_ = 0;
  bool closeReq_ = false;
};

// The `_IpAddress` record class (imports the module on first use; GIL held).
py::object IpAddressClass();
void SetIpAddressClass(py::handle cls);
}  // namespace streamport

class _StreamPort : public std::enable_shared_from_this<_StreamPort> {
 public:
  enum class Kind { Stream, Host, Listener };

  // `pySock_`: a socket of the host (anything else gives an invalid port); `rpeer_`: the
  // peer's `_IpAddress` or none. Raises when the socket's own address is no IPv4 pair.
  // `bOwned_`: the port created the socket and closes it at clean-up.
  _StreamPort(py::object pySock_, py::object rpeer_, bool bOwned_ = false);
  virtual ~_StreamPort() = default;
  _StreamPort(const _StreamPort&) = delete;
  _StreamPort& operator=(const _StreamPort&) = delete;

  // The longest wait of a send for a peer that does not take the bytes, when the socket
  // has no positive time-out of its own.
  static constexpr double _DEFAULT_SEND_TIMEOUT = 2.0;
  // No line ending, and LF then CR (the class constants __NOLE and __CRLF).
  static constexpr const char* _NOLE = "";
  static constexpr const char* _CRLF = "\n\r";

  bool _isValid() const { return !sock_.empty(); }
  virtual bool _isConnected() const { return _isValid() && !rp_.empty(); }
  bool _isHostSocket() const { return kind_ != Kind::Stream; }
  bool _isListenerSocket() const { return kind_ == Kind::Listener; }
  bool _isBlocking() const;
  bool _isNonBlocking() const;
  bool _isInfiniteBlocking() const;
  bool _isTimeoutBlocking() const;
  py::object _ip() const;
  py::object _port() const;
  py::object _peerIP() const;
  py::object _peerPort() const;
  py::object _timeout() const;
  py::object _socket() const { return sock_.get(); }

  // Sends one line: the text and, unless it ends with it already, the terminator, as
  // UTF-8, all of it or nothing counts. True when the whole line went out (an empty line
  // counts as sent on an open connection); false when the message is no text, the port
  // is not connected, the text cannot be encoded, the connection failed, the line of
  // another thread kept the port busy or the peer did not take the bytes within the send
  // time-out. A line that went out only in part, and a socket closed from outside, end
  // the connection: every later line answers false.
  bool _Send(py::handle msg_, py::handle terminator_);
  bool _Send(std::string_view msg_, std::optional<std::string_view> terminator_ = std::nullopt);

  // For a sender of its own that keeps its lines in order (the TCP log sink's), which
  // writes without any lock of its caller held:
  // The bytes of the line that `_Send` would send, or none when it would refuse them.
  static std::optional<std::string> LineOf(py::handle msg_, py::handle terminator_);
  // The send time-out for a line now, or none when the port cannot send (not connected,
  // broken, its socket closed from outside, which ends the connection). GIL held.
  std::optional<double> SendLimit();
  // The descriptor the sends use, captured while the port is valid (GIL held).
  std::shared_ptr<streamport::SockFd> SendChannel() const { return fd_; }
  enum class ENoWait { eSent, eWait, eFailed };
  // Sends what the peer takes at once of `data` from `sent` on (advanced): eSent when all
  // of it is out; eWait when the rest has to wait (the port busy or the peer full; a line
  // left part way must be finished with SendRest before any other); eFailed when the
  // connection failed. No Python, no wait.
  ENoWait SendNoWait(const std::shared_ptr<streamport::SockFd>& chan, const std::string& data, size_t& sent);
  // Sends the rest of `data` from `sent` on, waiting up to `limit` seconds for the peer.
  // No Python: any thread, with or without the GIL.
  bool SendRest(const std::shared_ptr<streamport::SockFd>& chan, const std::string& data, size_t sent, double limit);
  // Whether the peer has ended the connection (its end of the stream arrived, or the
  // connection broke), looked at without waiting; what the peer sent is read and dropped.
  // With `reset_`: whether the connection was reset or broke (a peer that closed with lines
  // it had not read, or that a line reached after its close) rather than ended in order.
  // No Python: any thread, with or without the GIL.
  bool PeerEnded(bool* reset_ = nullptr);
  virtual void _Close(bool bShutdown_ = true);
  virtual void _CleanUp();
  std::string _ToString() const { return std::string(); }
  // Threads that wait in a send or a listen of this port (for tests).
  int _NumWaiters() const { return fd_ ? fd_->Waiters() : 0; }

 protected:
  struct HostTag {};
  _StreamPort(HostTag, Kind kind);
  void InitBase(py::object pySock_, py::object rpeer_, bool bOwned_);
  std::shared_ptr<streamport::SockFd> Fd() const { return fd_; }

 private:
  bool SendBytes(const std::string& data);
  // Writes one line from `from` on under the send lock; false when not all of it went out.
  // `sock`: the descriptor's holder, which counts this send as waiting while it waits.
  bool SendLine(streamport::SockFd& sock, int fd, const std::string& data, size_t from, double limit);
  // Ends the connection for good: nothing may follow what went out.
  void Break(int fd);

  Kind kind_ = Kind::Stream;
  // Empty stands for none. The port may be dropped on a thread without the GIL.
  pyx::AnyThreadRef sock_;  // __s
  pyx::AnyThreadRef hp_;    // __hp
  pyx::AnyThreadRef rp_;    // __rp
  bool owned_ = false;
  std::shared_ptr<streamport::SockFd> fd_;
  std::timed_mutex sendLock_;  // one line on the wire at a time
  pyx::ForkLock<std::timed_mutex> sendLockFork_{sendLock_, pyx::EForkLock::eFree};
  std::atomic<bool> broken_{false};
  std::atomic<bool> midLine_{false};  // a line of SendNoWait waits for its rest (SendRest)
};

class _TCPHostSocket : public _StreamPort {
 public:
  // Binds a new IPv4 TCP socket to exactly (ip_, port_); a set-up failure gives an
  // invalid object and its error object goes to `xenvl_` when that is a list.
  _TCPHostSocket(py::object ip_, py::object port_, py::object timeout_ = py::none(), py::object xenvl_ = py::none());
  py::object _hostSocket() const { return _socket(); }
  void _CleanUp() override { _StreamPort::_CleanUp(); }

 protected:
  _TCPHostSocket(Kind kind, py::object ip_, py::object port_, py::object timeout_, py::object xenvl_);
};

class _TCPListenerSocket : public _TCPHostSocket {
 public:
  static constexpr double _DEFAULT_LISTENER_TIMEOUT = 0.05;
  static constexpr int64_t _MAX_PORT = 65535;

  _TCPListenerSocket(py::object ip_, py::object port_, py::object timeout_ = py::none(),
                     py::object xenvl_ = py::none());
  // None when the settings are usable, else the error object (returned, not raised).
  static py::object _CheckListenerParams(py::object ip_, py::object port_, py::object timeout_ = py::none());
  // Listens and waits (the socket's time-out) for one peer: a new connected port, or null.
  std::shared_ptr<_StreamPort> _Listen(py::handle backlog_);
  std::shared_ptr<_StreamPort> _Listen(int backlog_ = 1);
  void _CleanUp() override { _TCPHostSocket::_CleanUp(); }
};

}  // namespace qyr
