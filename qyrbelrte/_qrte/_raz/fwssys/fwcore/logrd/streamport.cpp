#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace streamport {

namespace {
constexpr const char* kStreamportModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.streamport";
PyObject* gIpAddress = nullptr;  // strong, never released
}  // namespace

SockFd::~SockFd() {
  if (fd_ >= 0) ::close(fd_);
}

int SockFd::Acquire() {
  std::lock_guard<std::mutex> g(m_);
  if (fd_ < 0 || closeReq_) return -1;
  ++users_;
  return fd_;
}

void SockFd::Release() {
  std::lock_guard<std::mutex> g(m_);
  if (--users_ == 0 && closeReq_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool SockFd::RequestClose() {
  std::lock_guard<std::mutex> g(m_);
  bool wasOpen = fd_ >= 0 && !closeReq_;
  closeReq_ = true;
  if (users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return wasOpen;
}

void SockFd::ShutdownRdWr() {
  std::lock_guard<std::mutex> g(m_);
  if (fd_ >= 0 && !closeReq_) ::shutdown(fd_, SHUT_RDWR);
}

py::object IpAddressClass() {
  if (!gIpAddress) pyx::Import(kStreamportModule);
  if (!gIpAddress) throw std::runtime_error("streamport: _IpAddress not registered");
  return py::reinterpret_borrow<py::object>(gIpAddress);
}

void SetIpAddressClass(py::handle cls) { gIpAddress = cls.inc_ref().ptr(); }

}  // namespace streamport

namespace {
using streamport::SockFd;

// One use of a port's descriptor for the length of a scope.
class FdUse {
 public:
  explicit FdUse(std::shared_ptr<SockFd> fd) : fd_(std::move(fd)), n_(fd_ ? fd_->Acquire() : -1) {}
  ~FdUse() { if (n_ >= 0) fd_->Release(); }
  FdUse(const FdUse&) = delete;
  FdUse& operator=(const FdUse&) = delete;
  int fd() const { return n_; }
  SockFd& sock() const { return *fd_; }

 private:
  std::shared_ptr<SockFd> fd_;
  int n_ = 0;
};

// Counts the calling thread as waiting on the descriptor for its scope.
class FdWait {
 public:
  explicit FdWait(SockFd& fd) : fd_(fd) { fd_.AddWaiter(1); }
  ~FdWait() { fd_.AddWaiter(-1); }
  FdWait(const FdWait&) = delete;
  FdWait& operator=(const FdWait&) = delete;

 private:
  SockFd& fd_;
};

bool IsHostSocket(py::handle o) {
  return pyx::IsInstance(o, pyx::Attr(pyx::Import("socket"), "socket"_n));
}

// Milliseconds left until `deadline`, for poll (never negative).
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

bool EndsWith(const std::string& s, std::string_view t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// UTF-8 of a text; none when it cannot be encoded.
std::optional<std::string> Utf8IfText(py::handle o) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o.ptr(), &n);
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<size_t>(n));
}

// The time-out setting of a host socket: none (nullopt) or seconds (0 = non-blocking).
std::optional<double> TimeoutOf(const py::object& sock) {
  py::object t = pyx::CallAttr(sock, "gettimeout"_n);
  if (t.is_none()) return std::nullopt;
  return t.cast<double>();
}

std::chrono::steady_clock::time_point DeadlineIn(double seconds) {
  return std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(std::llround(seconds * 1e6)));
}

// The reference to a Python object, empty for none.
py::object OrEmpty(py::object o) { return (o && !o.is_none()) ? std::move(o) : py::object(); }
}  // namespace

// ========================================================================================
// _StreamPort
// ========================================================================================

_StreamPort::_StreamPort(py::object pySock_, py::object rpeer_, bool bOwned_) {
  InitBase(std::move(pySock_), std::move(rpeer_), bOwned_);
}

_StreamPort::_StreamPort(HostTag, Kind kind) : kind_(kind) {}

void _StreamPort::InitBase(py::object pySock_, py::object rpeer_, bool bOwned_) {
  hp_.reset();
  rp_.reset();
  if (!IsHostSocket(pySock_)) {
    sock_.reset();
    return;
  }
  py::object name = pyx::CallAttr(pySock_, "getsockname"_n);
  if (!PyTuple_Check(name.ptr()) || PyTuple_GET_SIZE(name.ptr()) != 2) {
    throw py::value_error("the socket's own address is no IPv4 pair (address, port): " + pyx::Repr(name));
  }
  int fd = pyx::CallAttr(pySock_, "fileno"_n).cast<int>();
  if (fd < 0) errno = EBADF;
  int dup = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (dup < 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
  }
  fd_ = std::make_shared<SockFd>(dup);
  py::tuple t = py::reinterpret_borrow<py::tuple>(name);
  hp_.exchange(streamport::IpAddressClass()(t[0], t[1]));
  rp_.exchange(OrEmpty(std::move(rpeer_)));
  sock_.exchange(std::move(pySock_));
  owned_ = bOwned_;
}

bool _StreamPort::_isBlocking() const {
  if (!_isValid()) return false;
  auto t = TimeoutOf(sock_.get());
  return !t || *t > 0;
}

bool _StreamPort::_isNonBlocking() const {
  if (!_isValid()) return false;
  auto t = TimeoutOf(sock_.get());
  return t && *t == 0;
}

bool _StreamPort::_isInfiniteBlocking() const { return _isValid() && !TimeoutOf(sock_.get()); }

bool _StreamPort::_isTimeoutBlocking() const {
  if (!_isValid()) return false;
  auto t = TimeoutOf(sock_.get());
  return t && *t > 0;
}

namespace {
// A field of an address: the own address is the port's own record (an `_IpAddress` pair);
// the peer's is what the caller gave, asked by name.
py::object OwnAddressField(const py::object& a_, Py_ssize_t i_, const pyx::Name& name_) {
  if (PyTuple_Check(a_.ptr()) && PyTuple_GET_SIZE(a_.ptr()) == 2 &&
      Py_TYPE(a_.ptr()) == reinterpret_cast<PyTypeObject*>(streamport::IpAddressClass().ptr()))
    return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(a_.ptr(), i_));
  return pyx::Attr(a_, name_);
}
}  // namespace

py::object _StreamPort::_ip() const { return hp_.empty() ? py::none() : OwnAddressField(hp_.get(), 0, "ip"_n); }
py::object _StreamPort::_port() const { return hp_.empty() ? py::none() : OwnAddressField(hp_.get(), 1, "port"_n); }
py::object _StreamPort::_peerIP() const { return rp_.empty() ? py::none() : pyx::Attr(rp_.get(), "ip"_n); }
py::object _StreamPort::_peerPort() const { return rp_.empty() ? py::none() : pyx::Attr(rp_.get(), "port"_n); }
py::object _StreamPort::_timeout() const {
  if (!_isValid()) return py::none();
  return pyx::CallAttr(sock_.get(), "gettimeout"_n);
}

namespace {
// The line of a message and a terminator: the terminator is added unless the message
// ends with it already (for LF CR, a trailing LF or CR is replaced).
std::string JoinLine(std::string_view msg_, std::string_view term) {
  std::string line(msg_);
  if (!term.empty() && !EndsWith(line, term)) {
    if (term == _StreamPort::_CRLF && (EndsWith(line, "\n") || EndsWith(line, "\r"))) line.pop_back();
    line.append(term);
  }
  return line;
}
}  // namespace

std::optional<std::string> _StreamPort::LineOf(py::handle msg_, py::handle terminator_) {
  if (!msg_ || !PyUnicode_Check(msg_.ptr())) return std::nullopt;
  std::optional<std::string> term = std::string(_NOLE);
  if (terminator_ && PyUnicode_Check(terminator_.ptr())) term = Utf8IfText(terminator_);
  auto msg = Utf8IfText(msg_);
  if (!msg || !term) return std::nullopt;
  return JoinLine(*msg, *term);
}

bool _StreamPort::_Send(py::handle msg_, py::handle terminator_) {
  if (!msg_ || !PyUnicode_Check(msg_.ptr())) return false;
  if (!_isConnected()) return false;
  auto line = LineOf(msg_, terminator_);
  return line && SendBytes(*line);
}

bool _StreamPort::_Send(std::string_view msg_, std::optional<std::string_view> terminator_) {
  pyx::GilAcquire gil;
  if (!_isConnected()) return false;
  return SendBytes(JoinLine(msg_, terminator_.value_or(_NOLE)));
}

std::optional<double> _StreamPort::SendLimit() {
  if (!_isConnected() || broken_.load(std::memory_order_acquire)) return std::nullopt;
  double limit = _DEFAULT_SEND_TIMEOUT;
  try {
    py::object sock = sock_.get();
    // A socket closed from outside ends the connection: the port's own descriptor would
    // keep it open and go on sending.
    if (pyx::CallAttr(sock, "fileno"_n).cast<int>() < 0) {
      broken_.store(true, std::memory_order_release);
      if (fd_) {
        fd_->ShutdownRdWr();
        fd_->RequestClose();
      }
      return std::nullopt;
    }
    auto t = TimeoutOf(sock);
    if (t && *t >= 0) limit = *t;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return std::nullopt;  // the host socket is gone from under the port
  }
  return limit;
}

bool _StreamPort::PeerEnded(bool* reset_) {
  bool reset = true;
  struct Tell {
    bool* to = nullptr;
    bool& reset;
    ~Tell() {
      if (to) *to = reset;
    }
  } tell{reset_, reset};
  if (broken_.load(std::memory_order_acquire)) return true;
  FdUse use(fd_);
  if (use.fd() < 0) return true;  // closed
  pollfd pfd{use.fd(), POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  // An error pending on the socket is a reset (or a failure of the connection).
  auto pendingError = [&] {
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(use.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0;
  };
  if (pfd.revents & (POLLERR | POLLNVAL)) return true;
  if (pfd.revents & (POLLHUP | POLLRDHUP)) {
    reset = pendingError();
    return true;
  }
  // The peer's input is no part of the protocol: read off, so that its end can be seen.
  char buf[4096];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::recv(use.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      reset = pendingError();
      return true;
    }
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  return false;
}

bool _StreamPort::SendBytes(const std::string& data) {
  auto limit = SendLimit();
  if (!limit) return false;
  FdUse use(fd_);
  if (use.fd() < 0) return false;  // closed
  if (data.empty()) return true;
  // The line of another thread may hold the port: wait for it no longer than the send
  // time-out, without the GIL.
  std::unique_lock<std::timed_mutex> line(sendLock_, std::try_to_lock);
  if (!line) {
    pyx::GilRelease nogil;
    if (!line.try_lock_until(DeadlineIn(*limit))) return false;
  }
  if (broken_.load(std::memory_order_acquire)) return false;  // the line before broke off
  // A line that a sender of its own left part way comes first: the port is busy.
  if (midLine_.load(std::memory_order_acquire)) return false;
  return SendLine(use.sock(), use.fd(), data, 0, *limit);
}

_StreamPort::ENoWait _StreamPort::SendNoWait(const std::shared_ptr<SockFd>& chan, const std::string& data,
                                              size_t& sent) {
  if (broken_.load(std::memory_order_acquire)) return ENoWait::eFailed;
  FdUse use(chan);
  if (use.fd() < 0) return ENoWait::eFailed;
  std::unique_lock<std::timed_mutex> line(sendLock_, std::try_to_lock);
  if (!line || midLine_.load(std::memory_order_acquire)) return ENoWait::eWait;
  if (broken_.load(std::memory_order_acquire)) return ENoWait::eFailed;
  while (sent < data.size()) {
    ssize_t n = ::send(use.fd(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (sent > 0) midLine_.store(true, std::memory_order_release);
      return ENoWait::eWait;
    } else {
      if (sent > 0) Break(use.fd());
      return ENoWait::eFailed;
    }
  }
  return ENoWait::eSent;
}

bool _StreamPort::SendRest(const std::shared_ptr<SockFd>& chan, const std::string& data, size_t sent,
                           double limit) {
  // Afterwards no line is left part way: it went out, or the connection is broken.
  struct LineOver {
    std::atomic<bool>& mid;
    ~LineOver() { mid.store(false, std::memory_order_release); }
  } over{midLine_};
  FdUse use(chan);
  if (use.fd() < 0) return false;
  if (sent >= data.size()) return true;
  std::unique_lock<std::timed_mutex> line(sendLock_, std::try_to_lock);
  if (!line) {
    pyx::GilRelease nogil;
    if (!line.try_lock_until(DeadlineIn(limit))) {
      if (sent > 0) Break(use.fd());
      return false;
    }
  }
  if (broken_.load(std::memory_order_acquire)) return false;
  return SendLine(use.sock(), use.fd(), data, sent, limit);
}

bool _StreamPort::SendLine(SockFd& sock, int fd, const std::string& data, size_t from, double limit) {
  const char* p = data.data() + from;
  size_t left = data.size() - from;
  auto deadline = DeadlineIn(limit);
  // A line that stops part-way ends the connection, whatever stopped it.
  auto fail = [&] {
    if (left < data.size()) Break(fd);
    return false;
  };
  // Try first while holding the GIL; wait for the peer only with the GIL released.
  ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) {
    p += n;
    left -= static_cast<size_t>(n);
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return fail();
  }
  if (left == 0) return true;
  pyx::GilRelease nogil;
  FdWait waiting(sock);
  while (left > 0) {
    pollfd pfd{fd, POLLOUT, 0};
    int r = ::poll(&pfd, 1, MsLeft(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (r == 0) return fail();  // the peer does not read: no longer than the send time-out
    n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return fail();
    }
    if (left > 0 && MsLeft(deadline) == 0) return fail();
  }
  return true;
}

void _StreamPort::Break(int fd) {
  broken_.store(true, std::memory_order_release);
  ::shutdown(fd, SHUT_RDWR);
}

void _StreamPort::_Close(bool bShutdown_) {
  if (!_isConnected()) return;
  if (bShutdown_ && fd_) fd_->ShutdownRdWr();
  if (fd_) fd_->RequestClose();
  pyx::CallAttr(sock_.get(), "close"_n);
}

void _StreamPort::_CleanUp() {
  if (!_isValid()) return;
  _Close(true);
  // A socket the port made and that has no peer may be listening, with a _Listen of
  // another thread waiting on it: stop the listening now, which ends that wait, so that
  // nothing is accepted any more and the port is free when this returns.
  if (owned_ && !_isConnected() && fd_) fd_->ShutdownRdWr();
  py::object sock = sock_.exchange(py::object());
  hp_.reset();
  rp_.reset();
  if (fd_) fd_->RequestClose();
  fd_.reset();
  // A socket the port made is closed here, not left to the collector.
  if (owned_) pyx::CallAttr(sock, "close"_n);
}

// ========================================================================================
// _TCPHostSocket, _TCPListenerSocket
// ========================================================================================

_TCPHostSocket::_TCPHostSocket(py::object ip_, py::object port_, py::object timeout_, py::object xenvl_)
    : _TCPHostSocket(Kind::Host, std::move(ip_), std::move(port_), std::move(timeout_), std::move(xenvl_)) {}

_TCPHostSocket::_TCPHostSocket(Kind kind, py::object ip_, py::object port_, py::object timeout_, py::object xenvl_)
    : _StreamPort(HostTag{}, kind) {
  pyx::GilAcquire gil;
  py::object sock = py::none();
  try {
    // Only an IPv4 address in dotted form passes, and the socket binds exactly that
    // address: nothing is widened to another interface.
    pyx::CallAttr(pyx::Import("ipaddress"), "IPv4Address"_n, ip_);
    if (PyBool_Check(port_.ptr())) {
      PyErr_SetString(PyExc_TypeError, "a port number must be an integer, not bool");
      throw py::error_already_set();
    }
    py::tuple addr = py::make_tuple(ip_, port_);
    py::handle sm = pyx::Import("socket");
    sock = pyx::CallAttr(sm, "socket"_n, pyx::Attr(sm, "AF_INET"_n), pyx::Attr(sm, "SOCK_STREAM"_n));
    pyx::CallAttr(sock, "setsockopt"_n, pyx::Attr(sm, "SOL_SOCKET"_n), pyx::Attr(sm, "SO_REUSEADDR"_n), 1);
    pyx::CallAttr(sock, "bind"_n, addr);
    if (!timeout_.is_none()) pyx::CallAttr(sock, "settimeout"_n, timeout_);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    if (!sock.is_none()) {
      try { pyx::CallAttr(sock, "close"_n); } catch (py::error_already_set&) {}
    }
    sock = py::none();
    if (PyList_Check(xenvl_.ptr())) py::reinterpret_borrow<py::list>(xenvl_).append(e.value());
  }
  InitBase(sock, py::none(), /*bOwned_=*/true);
}

_TCPListenerSocket::_TCPListenerSocket(py::object ip_, py::object port_, py::object timeout_, py::object xenvl_)
    : _TCPHostSocket(Kind::Listener, std::move(ip_), std::move(port_), std::move(timeout_), std::move(xenvl_)) {}

py::object _TCPListenerSocket::_CheckListenerParams(py::object ip_, py::object port_, py::object timeout_) {
  pyx::GilAcquire gil;
  bool ok = false;
  // A truth value is no port number (True would bind port 1).
  if (PyLong_Check(port_.ptr()) && !PyBool_Check(port_.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(port_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    if (overflow > 0) v = _MAX_PORT + 1;
    if (overflow < 0) v = 0;
    ok = v > 0 && v <= _MAX_PORT;
  }
  if (!ok) {
    std::string msg = "Invalid port number " + pyx::Str(port_) + ", expecting positive integer number <= " +
                      std::to_string(_MAX_PORT) + ".";
    return py::reinterpret_borrow<py::object>(PyExc_ValueError)(msg);
  }
  py::list errs;
  {
    _TCPListenerSocket trial(ip_, port_, timeout_, errs);
    if (trial._isValid()) trial._CleanUp();
  }
  if (py::len(errs) > 0) return errs[0];
  return py::none();
}

std::shared_ptr<_StreamPort> _TCPListenerSocket::_Listen(int backlog_) {
  pyx::GilAcquire gil;
  return _Listen(py::int_(backlog_));
}

std::shared_ptr<_StreamPort> _TCPListenerSocket::_Listen(py::handle backlog_) {
  pyx::GilAcquire gil;
  if (!_isValid()) return nullptr;
  py::object sock = _hostSocket();
  try {
    pyx::CallAttr(sock, "listen"_n, backlog_);
  } catch (py::error_already_set& e) {
    // The port may be held by another listener (bound alike, listening first): no peer
    // comes through this one.
    if (!e.matches(PyExc_OSError)) throw;
    journalface::_LogWarning("listening on " + pyx::Str(_ip()) + ":" + pyx::Str(_port()) +
                             " failed: " + pyx::Str(e.value()));
    return nullptr;
  }
  std::optional<double> timeout;
  try {
    timeout = TimeoutOf(sock);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return nullptr;
  }
  FdUse use(Fd());
  if (use.fd() < 0) return nullptr;

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(timeout ? static_cast<int64_t>(std::llround(*timeout * 1e6)) : 0);
  int cfd = -1;
  sockaddr_in peer{};
  for (;;) {
    int err = 0;
    {
      pyx::GilRelease nogil;
      FdWait waiting(use.sock());
      pollfd pfd{use.fd(), POLLIN, 0};
      // Without a time-out the wait is cut into steps so that a signal reaches the host.
      int r = ::poll(&pfd, 1, timeout ? MsLeft(deadline) : 200);
      if (r > 0) {
        socklen_t len = sizeof(peer);
        cfd = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (cfd < 0) err = errno;
      } else if (r < 0) {
        err = errno;
      } else if (timeout) {
        return nullptr;  // no peer within the time-out
      }
    }
    if (cfd >= 0) break;
    if (err == EINTR || (!timeout && err == 0)) {
      if (PyErr_CheckSignals() != 0) {
        if (PyErr_ExceptionMatches(PyExc_Exception)) {
          PyErr_Clear();
          return nullptr;
        }
        throw py::error_already_set();  // KeyboardInterrupt and its kind reach the caller
      }
      if (timeout && MsLeft(deadline) == 0) return nullptr;
      continue;
    }
    return nullptr;  // any other accept error
  }

  char ip[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
  int port = ntohs(peer.sin_port);
  py::object conn;
  try {
    py::handle sm = pyx::Import("socket");
    conn = pyx::CallAttr(sm, "socket"_n, pyx::Attr(sm, "AF_INET"_n), pyx::Attr(sm, "SOCK_STREAM"_n), 0, cfd);
  } catch (py::error_already_set& e) {
    ::close(cfd);
    if (!e.matches(PyExc_Exception)) throw;
    return nullptr;
  }
  py::object rpeer = streamport::IpAddressClass()(py::str(ip), py::int_(port));
  return std::make_shared<_StreamPort>(conn, rpeer, /*bOwned_=*/true);
}

}  // namespace qyr
