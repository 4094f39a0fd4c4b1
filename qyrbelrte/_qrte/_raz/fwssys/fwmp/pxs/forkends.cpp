#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"

namespace qyr::forkends {

namespace fl = forklink::detail;
using Clock = std::chrono::steady_clock;

namespace {

// A host process object the runtime started, known by its address while the weak
// reference still leads to it (a later object at that address is another one).
struct Started {
  py::object weak;
  std::string label;
};

// The kept children and the started ones, this process's own (the GIL held with `m`: the
// references only move under it, no host code runs). A forked child finds them its
// parent's and starts afresh; what the parent held is left alone there (no reference of it
// is dropped: that would run host code in a fork hook).
struct Table {
  std::mutex m;  // leaf: the containers' changes and looks
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eWhole};
  pid_t owner = 0;
  std::vector<std::shared_ptr<ChildEnd>> kept;
  std::unordered_map<uintptr_t, Started> started;
  size_t prunedAt = 0;  // the size of `started` after its last purge of objects gone
  bool exitHook = false;

  // Under `m`.
  void Own() {
    const pid_t me = ::getpid();
    if (owner == me) return;
    if (!kept.empty()) new std::vector<std::shared_ptr<ChildEnd>>(std::move(kept));  // the parent's
    if (!started.empty()) new std::unordered_map<uintptr_t, Started>(std::move(started));
    kept.clear();
    started.clear();
    prunedAt = 0;
    owner = me;
  }
  // Under `m`: the label of `host_` when the runtime started it.
  const std::string* LabelOf(py::handle host_) const {
    auto it = started.find(reinterpret_cast<uintptr_t>(host_.ptr()));
    if (it == started.end() || PyWeakref_GET_OBJECT(it->second.weak.ptr()) != host_.ptr()) return nullptr;
    return &it->second.label;
  }
};

Table& TheTable() {
  static auto* t = new Table();  // lives as long as the process
  return *t;
}

std::vector<std::shared_ptr<ChildEnd>> KeptNow() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  t.Own();
  return t.kept;
}

void Unkeep(const ChildEnd* end_) {
  std::shared_ptr<ChildEnd> last;  // let go of outside the lock
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  t.Own();
  auto it = std::find_if(t.kept.begin(), t.kept.end(), [end_](const auto& e) { return e.get() == end_; });
  if (it == t.kept.end()) return;
  last = std::move(*it);
  t.kept.erase(it);
}

py::handle HostProcessClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("multiprocessing.process", "BaseProcess"); });
}

// The texts of these reports are the runtime's own (the text database holds none for them).
constexpr const char* kAtStop =
    "Child process {} still runs at the framework's stop and is no longer looked after; unless it ends before, "
    "the interpreter's exit terminates it {} s after the exit begins.";
constexpr const char* kAtJoin =
    "Child process {} still runs after the framework's join; unless it ends before, the interpreter's exit "
    "terminates it {} s after the exit begins.";
constexpr const char* kTerminated =
    "Child process {} still ran {} s after the interpreter's exit began: sent the terminate signal.";
constexpr const char* kKilled =
    "Child process {} still ran {} s after its terminate signal at the interpreter's exit: sent the kill signal.";

std::string Text(const char* fmt_, const std::string& label_, int seconds_) {
  return pyx::FormatPos(fmt_, {label_, std::to_string(seconds_)});
}

void EndAtExit();

void InstallExitHook(Table& t_) {
  // Registered after the host's multiprocessing package registered its own exit step (the
  // join of every child), which the host's exit runs later.
  bool install = false;
  {
    std::lock_guard<std::mutex> g(t_.m);
    install = !std::exchange(t_.exitHook, true);
  }
  if (!install) return;
  pyx::Import("multiprocessing.util");
  pyx::ImportAttr("atexit", "register")(pyx::MakeCallable([] { EndAtExit(); }));
}

// A child still running at the exit, and its end descriptor.
struct Left {
  py::object host;
  std::string label;
  int fd = -1;
};

// The runtime's children that still run, whether a connection or this table holds them
// (the host's list of running children, which reaps the ended ones, against the objects
// the runtime started); each with a duplicate of its end descriptor to close.
std::vector<Left> RuntimeChildren() {
  std::vector<Left> out;
  Table& t = TheTable();
  {
    std::lock_guard<std::mutex> g(t.m);
    t.Own();
    if (t.started.empty()) return out;
  }
  py::list children = fl::HostChildren();
  {
    std::lock_guard<std::mutex> g(t.m);
    t.Own();
    for (py::handle c : children)
      if (const std::string* label = t.LabelOf(c)) out.push_back({py::reinterpret_borrow<py::object>(c), *label, -1});
  }
  for (Left& l : out) l.fd = fl::DupSentinel(l.host);
  return out;
}

bool Alive(const Left& l_) {
  try {
    return pyx::Truth(pyx::CallAttr(l_.host, "is_alive"_n));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return false;
  }
}

// Waits until every one of `left_` has ended or `until_` has come; a Ctrl+C ends the wait.
void AwaitAll(const std::vector<Left>& left_, Clock::time_point until_) {
  try {
    for (const Left& l : left_) {
      while (Alive(l)) {
        const auto now = Clock::now();
        if (now >= until_) return;
        fl::WaitEnd(l.fd, std::min<Clock::duration>(until_ - now, std::chrono::milliseconds(100)));
      }
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyboardInterrupt)) throw;
  }
}

// The runtime's children that still run when the interpreter's exit begins: a grace to end,
// then the terminate signal, then the kill signal; each one so ended named in a warning. The
// host's own exit step, which joins every child left, comes after and finds none of them.
void EndAtExit() {
  std::vector<Left> left = RuntimeChildren();
  if (left.empty()) return;
  struct Closer {
    std::vector<Left>& l;
    ~Closer() {
      for (Left& x : l)
        if (x.fd >= 0) ::close(x.fd);
    }
  } closer{left};
  auto signal = [&](const char* how_, const char* text_, int seconds_) {
    std::vector<Left> still;
    for (Left& l : left) {
      if (!Alive(l)) continue;
      pyx::Quietly([&] { l.host.attr(how_)(); });
      report::UrgentWarning(Text(text_, l.label, seconds_), true);
      still.push_back(l);
    }
    return still;
  };
  AwaitAll(left, Clock::now() + std::chrono::seconds(kExitGraceS));
  std::vector<Left> termed = signal("terminate", kTerminated, kExitGraceS);
  if (!termed.empty()) {
    AwaitAll(termed, Clock::now() + std::chrono::seconds(kExitKillS));
    std::vector<Left> killed = signal("kill", kKilled, kExitKillS);
    // The kill signal cannot be caught: a short wait for each end reaps it.
    AwaitAll(killed, Clock::now() + std::chrono::seconds(kExitKillS));
  }
  for (Left& l : left) {
    if (l.fd >= 0) ::close(l.fd);
    l.fd = -1;
    if (!Alive(l)) pyx::Quietly([&] { fl::CloseHost(l.host); });
  }
  ReapEnded();
}

}  // namespace

// ---- one kept child ------------------------------------------------------------------------

ChildEnd::ChildEnd(py::object host_, std::string label_, bool terminated_)
    : label_(std::move(label_)), terminated_(terminated_), owner_(::getpid()) {
  fd_ = fl::DupSentinel(host_);
  h_.Set(0, std::move(host_));
}

ChildEnd::~ChildEnd() {
  if (fd_ >= 0 && owner_ == ::getpid()) ::close(fd_);
}

bool ChildEnd::Ended() {
  if (ended_ || owner_ != ::getpid()) return true;  // a forked child's copy: not its child
  if (looking_) return false;
  py::object h = h_.Get(0);
  bool alive = false;
  if (!h.is_none()) {
    looking_ = true;
    try {
      alive = pyx::Truth(pyx::CallAttr(h, "is_alive"_n));
    } catch (py::error_already_set& e) {
      looking_ = false;
      if (!e.matches(PyExc_Exception)) throw;
    }
    looking_ = false;
  }
  if (alive) return false;
  // The look reaped it: its object is closed and the child let go of. The end descriptor
  // stays open while the record lives: another thread may be waiting on it.
  ended_ = true;
  if (!h.is_none()) fl::CloseHost(h);
  h_.Set(0, py::none());
  Unkeep(this);
  return true;
}

bool ChildEnd::WaitEnded(std::chrono::nanoseconds span_) {
  const bool bounded = span_ != std::chrono::nanoseconds::max();
  const auto deadline = bounded ? Clock::now() + span_ : Clock::time_point::max();
  constexpr std::chrono::milliseconds kLook{100};  // at the latest between two looks
  for (;;) {
    if (Ended()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    fl::WaitEnd(fd_, bounded ? std::min<std::chrono::nanoseconds>(kLook, deadline - now) : kLook);
  }
}

// ---- waits for many ------------------------------------------------------------------------

namespace {
thread_local int tNoCloseWait = 0;
}  // namespace

CloseWithoutWait::CloseWithoutWait() { ++tNoCloseWait; }
CloseWithoutWait::~CloseWithoutWait() { --tNoCloseWait; }
bool CloseWithoutWait::Active() { return tNoCloseWait > 0; }

void AwaitEnds(const std::vector<py::object>& hosts_, std::chrono::nanoseconds span_) {
  std::vector<pollfd> fds;
  struct Closer {
    std::vector<pollfd>& f;
    ~Closer() {
      for (const pollfd& p : f)
        if (p.fd >= 0) ::close(p.fd);
    }
  } closer{fds};
  for (const py::object& h : hosts_) {
    const int fd = fl::DupSentinel(h);
    if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
  }
  const bool signals = pyx::HoldsGil() && _PyOS_IsMainThread() != 0;
  const auto deadline = Clock::now() + span_;
  constexpr std::chrono::milliseconds kSignalSlice{20};
  while (!fds.empty()) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (signals) slice = std::min<std::chrono::nanoseconds>(slice, kSignalSlice);
    const int ms = static_cast<int>((slice.count() + 999999) / 1000000);
    int rc;
    {
      pyx::GilRelease nogil;
      rc = ::poll(fds.data(), fds.size(), ms);
    }
    if (rc < 0 && errno != EINTR) return;  // nothing that can be waited on
    // The ended ones leave the wait.
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      ::close(fds[i].fd);
      fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (signals) pyx::CheckSignals();
  }
}

// ---- the table -----------------------------------------------------------------------------

std::shared_ptr<ChildEnd> Keep(py::handle host_, const std::string& label_, bool terminated_) {
  if (!pyx::IsInstance(host_, HostProcessClass())) return nullptr;
  auto end = std::make_shared<ChildEnd>(py::reinterpret_borrow<py::object>(host_), label_, terminated_);
  if (end->Ended()) return nullptr;
  Table& t = TheTable();
  {
    std::lock_guard<std::mutex> g(t.m);
    t.Own();
    t.kept.push_back(end);
  }
  InstallExitHook(t);
  return end;
}

void ReapEnded() {
  for (const std::shared_ptr<ChildEnd>& e : KeptNow()) e->Ended();
}

std::vector<std::string> StillRunning() {
  ReapEnded();
  std::vector<std::string> out;
  for (Left& l : RuntimeChildren()) {
    out.push_back(std::move(l.label));
    if (l.fd >= 0) ::close(l.fd);
  }
  return out;
}

void WarnStillRunning(ESaidAt when_) {
  for (const std::string& label : StillRunning()) {
    // After the join the log has ended: the plain logging front prints it.
    if (when_ == ESaidAt::eStop) journalface::_LogWarning(Text(kAtStop, label, kExitGraceS));
    else report::UrgentWarning(Text(kAtJoin, label, kExitGraceS), true);
  }
}

bool Join(ChildEnd& end_, py::handle timeout_, Clock::time_point since_) {
  const std::optional<int64_t> limitMS = fl::JoinLimitMS(timeout_);
  if (!limitMS) return false;
  const int64_t maxMS = *limitMS;
  auto span = std::chrono::nanoseconds::max();
  if (maxMS > 0) {
    span = std::chrono::milliseconds(maxMS) - (Clock::now() - since_);
    if (span <= std::chrono::nanoseconds::zero()) return end_.Ended();
  }
  try {
    return end_.WaitEnded(span);
  } catch (py::error_already_set& e) {
    return fl::JoinBroken(e, end_.label());
  }
}

void NoteStarted(py::handle host_, const std::string& label_) {
  PyObject* weak = PyWeakref_NewRef(host_.ptr(), nullptr);
  if (!weak) {
    PyErr_Clear();  // an object without weak references is no host process object
    return;
  }
  Started entry{py::reinterpret_steal<py::object>(weak), label_};
  Table& t = TheTable();
  {
    std::lock_guard<std::mutex> g(t.m);
    t.Own();
    // Objects gone unclosed (an agent dropped without its connection's clean-up) are let go
    // of once the table has doubled since the last look.
    if (t.started.size() >= 2 * std::max<size_t>(t.prunedAt, 16)) {
      std::erase_if(t.started, [](const auto& e) { return PyWeakref_GET_OBJECT(e.second.weak.ptr()) == Py_None; });
      t.prunedAt = t.started.size();
    }
    std::swap(t.started[reinterpret_cast<uintptr_t>(host_.ptr())], entry);
  }
  InstallExitHook(t);
}

void NoteClosed(py::handle host_) {
  Started gone;  // let go of outside the lock
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  t.Own();
  auto it = t.started.find(reinterpret_cast<uintptr_t>(host_.ptr()));
  if (it == t.started.end()) return;
  gone = std::move(it->second);
  t.started.erase(it);
}

}  // namespace qyr::forkends
