// Waits: the one wait's park (the main thread's signal-aware park among them), Event (a flag
// that threads wait for, the GIL given up while they sleep) and a sleep without the GIL.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <sched.h>
#include <time.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#include <fcntl.h>
#include <unistd.h>

namespace qyr::pyx {

void CheckSignals() {
  if (_PyOS_IsMainThread() && ExitSafe([] { return PyErr_CheckSignals(); }) != 0) throw py::error_already_set();
}

bool SignalsReachHere() { return HoldsGil() && _PyOS_IsMainThread() != 0; }

// ---- the main thread's park ---------------------------------------------------------------

namespace {

// A pipe whose reading end the main thread polls while it parks (both ends non-blocking, made
// at the first park). A notify of the spot it parks on writes a zero byte; while a park
// stands in (StandIn to StandDown, with the GIL), the writing end is the host's signal
// wakeup descriptor, into which the host's C-level handler writes each signal's number. The
// reading end and the stand-in's state belong to the main thread; the writing end is read by
// every thread that rings. Never destroyed (rung at exit); renewed in a forked child.
class MainPark {
 public:
  static MainPark& Get() {
    static MainPark* const p = new MainPark();
    return *p;
  }

  // With the GIL, on the main thread.
  void StandIn() {
    if (depth_++ > 0) return;  // a handler's own wait inside a stand-in: the outer one stays
    if (w_.load(std::memory_order_relaxed) < 0) Make();
    const int w = w_.load(std::memory_order_relaxed);
    if (w < 0) return;
    const std::optional<int> was = SetWakeupFd(w);
    if (!was) return;  // the parks take signals in short steps instead
    hostFd_ = *was == w ? -1 : *was;
    standing_ = true;
  }
  void StandDown() {
    if (depth_ == 0 || --depth_ > 0 || !standing_) return;
    standing_ = false;
    const int w = w_.load(std::memory_order_relaxed);
    const std::optional<int> now = SetWakeupFd(hostFd_);
    int to = hostFd_;
    if (!now) {
      SetWakeupFd(-1);  // the host's own could not be put back (closed meanwhile): none
      to = -1;
    } else if (*now != w) {  // a handler set a descriptor of its own meanwhile: that one stays
      SetWakeupFd(*now);
      to = *now;
    }
    // The signal numbers this park took, for the descriptor the host would have written to.
    if (to >= 0 && nKept_ > 0) (void)!::write(to, kept_, nKept_);
    nKept_ = 0;
    hostFd_ = -1;
  }

  // Without the GIL, on the main thread.
  detail::MainWoke Sleep(WaitClock::time_point deadline_, int fd_) {
    wakes_.fetch_add(1, std::memory_order_relaxed);
    const int r = r_.load(std::memory_order_relaxed);
    if (r < 0 || !standing_) {
      // No pipe (no descriptor was left for it): short sleeps, after each of which the
      // handlers run.
      const auto until = std::min(deadline_, WaitClock::now() + kNoPipeStep);
      if (fd_ >= 0) {
        pollfd f{fd_, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - WaitClock::now()).count();
        if (::poll(&f, 1, static_cast<int>(std::max<int64_t>(ms, 0))) > 0) return detail::MainWoke::kReady;
      } else {
        std::this_thread::sleep_until(until);
      }
      return WaitClock::now() >= deadline_ ? detail::MainWoke::kDeadline : detail::MainWoke::kSignal;
    }
    pollfd p[2] = {{r, POLLIN, 0}, {fd_, POLLIN, 0}};
    timespec ts{};
    timespec* tsp = nullptr;
    if (deadline_ != WaitClock::time_point::max()) {
      const auto left = std::max(deadline_ - WaitClock::now(), WaitClock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    const int rc = ::ppoll(p, fd_ >= 0 ? 2 : 1, tsp, nullptr);
    if (rc == 0) return detail::MainWoke::kDeadline;
    if (rc > 0 && fd_ >= 0 && p[1].revents != 0) return detail::MainWoke::kReady;
    if (rc < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no busy loop on an odd error
      return detail::MainWoke::kRung;
    }
    // A signal delivered to this thread (EINTR), or bytes: the rings' zeros, the signals'
    // numbers. All taken: a ring after this look rings again.
    bool signal = rc < 0;
    unsigned char buf[64];
    for (ssize_t n; (n = ::read(r, buf, sizeof(buf))) > 0;) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 0) continue;
        signal = true;
        if (nKept_ < sizeof(kept_)) kept_[nKept_++] = buf[i];
      }
    }
    return signal ? detail::MainWoke::kSignal : detail::MainWoke::kRung;
  }

  // Any thread, no GIL.
  void Ring() {
    const int w = w_.load(std::memory_order_acquire);
    if (w < 0) return;
    const unsigned char zero = 0;
    (void)!::write(w, &zero, 1);  // a full pipe wakes the park all the same
  }

  uint64_t Wakes() const { return wakes_.load(std::memory_order_relaxed); }

 private:
  friend class ForkHook<MainPark>;
  static constexpr std::chrono::milliseconds kNoPipeStep{20};

  // `_signal.set_wakeup_fd(fd_)` (the host's C setter is not exported); the former
  // descriptor, or none when the host refused (its error dropped). Keeps an error that is
  // set already (a handler's, on its way out of the wait).
  static std::optional<int> SetWakeupFd(int fd_) {
    static PyObject* const setFd = [] {
      PyObject* sig = PyImport_ImportModule("_signal");
      PyObject* f = sig ? PyObject_GetAttrString(sig, "set_wakeup_fd") : nullptr;
      Py_XDECREF(sig);
      return f;  // held for the process
    }();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    std::optional<int> was;
    PyObject* r = setFd ? PyObject_CallFunction(setFd, "i", fd_) : nullptr;
    if (r && PyLong_Check(r)) was = static_cast<int>(PyLong_AsLong(r));
    Py_XDECREF(r);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return was;
  }
  void Make() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
    r_.store(fds[0], std::memory_order_relaxed);
    w_.store(fds[1], std::memory_order_release);
    // A child forked while a park stands in gets the host's descriptor back (below): the
    // host's hook, registered once (a child inherits it).
    static bool hooked = false;
    if (std::exchange(hooked, true)) return;
    static PyMethodDef def = {"_restore_wakeup_fd", &MainPark::AfterForkInChild, METH_NOARGS, nullptr};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* hook = PyCFunction_New(&def, nullptr);
    PyObject* mod = hook ? PyImport_ImportModule("posix") : nullptr;
    PyObject* fn = mod ? PyObject_GetAttrString(mod, "register_at_fork") : nullptr;
    PyObject* kw = fn ? Py_BuildValue("{s:O}", "after_in_child", hook) : nullptr;
    PyObject* args = kw ? PyTuple_New(0) : nullptr;
    PyObject* r = args ? PyObject_Call(fn, args, kw) : nullptr;
    Py_XDECREF(r);
    Py_XDECREF(args);
    Py_XDECREF(kw);
    Py_XDECREF(fn);
    Py_XDECREF(mod);
    Py_XDECREF(hook);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  void _BeforeFork() {}
  void _AfterForkParent() {}
  // The child makes its own pipe at its first park: this one is the parent's still. A park
  // that stood in on the parent's main thread (which the child does not have), or on the
  // forking thread itself (a signal handler that forked), left the child's host with the
  // pipe as its wakeup descriptor: the descriptor's number now leads nowhere, until the
  // host's own hook of the fork puts the host's descriptor back (no Python here).
  void _AfterForkChild() {
    const int r = r_.exchange(-1), w = w_.exchange(-1);
    if (r >= 0) ::close(r);
    if (w >= 0) {
      const int nowhere = standing_ ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
      if (nowhere >= 0) {
        ::dup2(nowhere, w);
        ::close(nowhere);
        staleFd_ = w;
        staleHostFd_ = hostFd_;
      } else {
        ::close(w);
      }
    }
    depth_ = 0;
    standing_ = false;
    hostFd_ = -1;
    nKept_ = 0;
  }
  // In the child, with the GIL, after the host's fork.
  static PyObject* AfterForkInChild(PyObject*, PyObject*) {
    MainPark& p = Get();
    if (p.staleFd_ >= 0) {
      SetWakeupFd(p.staleHostFd_);
      ::close(p.staleFd_);
      p.staleFd_ = -1;
    }
    Py_RETURN_NONE;
  }

  std::atomic<int> r_{-1}, w_{-1};
  // The main thread's, with the GIL:
  int depth_ = 0;          // stand-ins under way (a handler's own wait inside one)
  bool standing_ = false;  // the pipe is the host's wakeup descriptor
  int hostFd_ = -1;        // the host's own descriptor meanwhile (-1: none)
  unsigned char kept_[64] = {};  // the signal numbers the pipe took, for the host's descriptor
  size_t nKept_ = 0;
  // In a child forked while a park stood in: the pipe's old number (leading nowhere) and
  // the host's descriptor to put back.
  int staleFd_ = -1, staleHostFd_ = -1;
  std::atomic<uint64_t> wakes_{0};
  ForkHook<MainPark> forkHook_{this};  // the last member
};

}  // namespace

namespace detail {
MainWoke MainParkSleep(WaitClock::time_point deadline_, int fd_) { return MainPark::Get().Sleep(deadline_, fd_); }
void MainParkRing() { MainPark::Get().Ring(); }
}  // namespace detail

uint64_t MainParkWakes() { return MainPark::Get().Wakes(); }

SignalPark::SignalPark(bool on_) : on_(on_) {
  if (!on_) return;
  MainPark::Get().StandIn();
  // After the stand-in: a signal from here on rings the park; one before it is due now.
  raised_ = ExitSafe([] { return PyErr_CheckSignals(); }) != 0;
}

SignalPark::~SignalPark() {
  if (on_) MainPark::Get().StandDown();
}

WaitEnd AwaitReadable(int fd_, WaitClock::time_point deadline_, bool* ok_) {
  if (ok_) *ok_ = true;
  const bool signals = SignalsReachHere();
  for (;;) {
    int rc = 0, err = 0;
    detail::MainWoke woke = detail::MainWoke::kRung;
    {
      SignalPark sp(signals);  // given back last, with the GIL
      if (sp.raised()) return WaitEnd::kRaised;
      GilRelease nogil;
      if (sp.on()) {
        woke = detail::MainParkSleep(deadline_, fd_);
      } else {
        pollfd p{fd_, POLLIN, 0};
        int ms = -1;
        if (deadline_ != WaitClock::time_point::max()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - WaitClock::now()).count();
          ms = static_cast<int>(std::clamp<int64_t>(left, 0, 24LL * 3600 * 1000));
        }
        rc = ::poll(&p, 1, ms);
        err = rc < 0 ? errno : 0;
        if (rc > 0) woke = detail::MainWoke::kReady;
        else if (rc == 0) woke = detail::MainWoke::kDeadline;
      }
    }
    if (rc < 0 && err != EINTR) {
      errno = err;
      if (ok_) *ok_ = false;
      return WaitEnd::kDeadline;
    }
    switch (woke) {
      case detail::MainWoke::kReady:
        return WaitEnd::kMet;
      case detail::MainWoke::kDeadline:
        if (WaitClock::now() >= deadline_) return WaitEnd::kDeadline;
        break;  // poll's milliseconds came short of the deadline
      case detail::MainWoke::kRung:
      case detail::MainWoke::kSignal:
        break;  // the handlers run before the next park
    }
  }
}

void SleepNoGil(std::chrono::nanoseconds span) {
  const auto deadline = WaitClock::now() + span;
  if (!HoldsGil()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  if (!SignalsReachHere()) {
    GilRelease r;
    std::this_thread::sleep_until(deadline);
    return;
  }
  // The main thread: a park that only its deadline or a signal ends.
  std::mutex m;
  WaitSpot spot;
  if (AwaitWithDeadline(spot, m, [] { return false; }, deadline) == WaitEnd::kRaised) throw py::error_already_set();
}

// ---- Event ------------------------------------------------------------------------------

namespace {

// The threads that come back from an event's wait take the GIL back a few at a time, in the
// order they came. A thousand receivers woken by one broadcast would otherwise all wait for
// the GIL at once, each on a timer of its own that, whenever it runs out, makes the holder
// give the GIL up: forced switches and wakes that grow with the number of waiters, for
// threads of which only one can run anyway. A seat holder only waits for the GIL and gives
// its seat up as soon as it has it, so the line never holds anyone behind anything else.
class GilLine {
 public:
  class Seat {
   public:
    explicit Seat(GilLine& l_) : l_(l_) { l_.Enter(); }
    ~Seat() { l_.Leave(); }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

   private:
    GilLine& l_;
  };

 private:
  friend class ForkHook<GilLine>;
  static constexpr int kAtOnce = 2;
  struct Waiter {
    std::condition_variable cv;
    bool go = false;
  };
  void Enter() {
    std::unique_lock<std::mutex> lk(m_);
    if (in_ < kAtOnce && line_.empty()) {
      ++in_;
      return;
    }
    Waiter w;
    line_.push_back(&w);
    w.cv.wait(lk, [&] { return w.go; });
  }
  // The seat passes straight to the first one in the line (signalled under the lock: the
  // waiter's record lives on its stack).
  void Leave() {
    std::lock_guard<std::mutex> g(m_);
    if (line_.empty()) {
      --in_;
      return;
    }
    Waiter* w = line_.front();
    line_.pop_front();
    w->go = true;
    w->cv.notify_one();
  }
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() {
    RenewInChild(m_);
    in_ = 0;
    line_.clear();  // the waiters did not come along
  }

  std::mutex m_;  // leaf
  int in_ = 0;
  std::deque<Waiter*> line_;
  ForkHook<GilLine> forkHook_{this};  // the last member
};

GilLine& TheGilLine() {
  static GilLine* const line = new GilLine();  // never destroyed: used by threads at exit
  return *line;
}

// GilRelease whose take-back goes through the line. Not for the main thread (one thread, and
// the one that finalizes), nor once the host finalizes: a thread the host ends in its GIL
// take keeps its seat for good, and the finalizing thread must not wait behind it.
class LinedGilRelease {
 public:
  LinedGilRelease() {
    if (!HoldsGil()) return;
    lined_ = _PyOS_IsMainThread() == 0;  // asked with the GIL: it reads the thread's state
    state_ = PyEval_SaveThread();
  }
  ~LinedGilRelease() noexcept(false) {
    if (!state_) return;
    PyThreadState* st = state_;
    if (lined_ && detail::PythonUsable()) {
      GilLine::Seat seat(TheGilLine());
      ExitSafe([st] { PyEval_RestoreThread(st); });
    } else {
      ExitSafe([st] { PyEval_RestoreThread(st); });
    }
    detail::ReleaseDroppedRefs();
  }
  LinedGilRelease(const LinedGilRelease&) = delete;
  LinedGilRelease& operator=(const LinedGilRelease&) = delete;

 private:
  bool lined_ = false;
  PyThreadState* state_ = nullptr;
};

// Counts the GIL gives of spinning waiters: a waiter whose setter held the GIL when it set
// the event sees from it when the setter has given the GIL up in a wait of its own.
std::atomic<uint64_t> gSpinGilGiven{0};

// What a wake-up costs here: the time from a set to its sleeping waiter running again,
// learnt from the waits that slept (a moving mean, in nanoseconds), and at most what the
// wake-up's own work takes on a core (its calls into the kernel and the switch). A spin
// lasts no longer: beyond it, sleeping costs less CPU than watching. (Spinning as long as
// the wake-up's latency bought a ping-pong's last microseconds with twice its CPU, and
// under load slowed it down.)
constexpr int64_t kWakeCostFirstNs = 5'000;
constexpr int64_t kWakeCostMinNs = 1'000, kWakeCostMaxNs = 5'000;
std::atomic<int64_t> gWakeCostNs{kWakeCostFirstNs};
// The clock at the last set of any event that a waiter was in (its sleeping waiter's
// measure: a set of another event meanwhile makes a sample shorter, never longer).
std::atomic<int64_t> gLastSetNs{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LearnWakeCost(int64_t sampleNs_) {
  const int64_t sample = std::clamp(sampleNs_, kWakeCostMinNs, kWakeCostMaxNs);
  const int64_t old = gWakeCostNs.load(std::memory_order_relaxed);
  gWakeCostNs.store(old + (sample - old) / 8, std::memory_order_relaxed);
}

// The machine's runnable threads (the kernel's count of those running or ready to run), or
// -1 when it cannot be read.
int RunnableThreads() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // "1.00 0.90 0.80 R/T LAST": R after the third blank.
  const char* p = buf;
  for (int blanks = 0; *p && blanks < 3; ++p)
    if (*p == ' ') ++blanks;
  if (*p < '0' || *p > '9') return -1;
  int r = 0;
  for (; *p >= '0' && *p <= '9'; ++p) r = r * 10 + (*p - '0');
  return r;
}

// Whether half the cores or more have work: then a spin takes a core from a thread that is
// ready to run (the setter among them), and sleeping at once costs less; measured so, a
// ping-pong of two tasks with half the cores busy was a fifth slower and spent a fifth more
// CPU with the spins than without them. Looked at every few
// milliseconds by whichever waiter finds the look old; a mean of the looks, as the count
// changes from one instant to the next.
constexpr int64_t kLoadLookNs = 8'000'000;
std::atomic<int64_t> gNextLoadLookNs{0};
std::atomic<int> gRunnableX4{0};  // the mean's four times (a moving mean of quarters)
std::atomic<bool> gMachineBusy{false};

bool MachineBusy(int64_t nowNs_) {
  int64_t next = gNextLoadLookNs.load(std::memory_order_relaxed);
  if (nowNs_ >= next && gNextLoadLookNs.compare_exchange_strong(next, nowNs_ + kLoadLookNs, std::memory_order_relaxed)) {
    static const int cores = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    // The looking thread itself is one of the runnable ones.
    const int r = RunnableThreads();
    if (r < 0) {
      gMachineBusy.store(false, std::memory_order_relaxed);
    } else {
      const int old = gRunnableX4.load(std::memory_order_relaxed);
      const int mean = old + r - old / 4;  // four times the mean, weight 1/4 to the new look
      gRunnableX4.store(mean, std::memory_order_relaxed);
      gMachineBusy.store(2 * mean >= 4 * cores, std::memory_order_relaxed);
    }
  }
  return gMachineBusy.load(std::memory_order_relaxed);
}

// Spinning pays only where another CPU can run the setter meanwhile (not under a tool that
// runs one thread at a time, nor while every core has work).
bool SpinUseful() {
  thread_local int useful = -1;
  if (useful < 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    useful = sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1 ? 1 : 0;
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) useful = 0;
#endif
  }
  return useful == 1 && !MachineBusy(NowNs());
}

}  // namespace

void Event::Set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    // For a sleeping waiter's measure of its wake-up.
    if (waiting_ > 0) gLastSetNs.store(NowNs(), std::memory_order_relaxed);
    // A setter without the GIL leaves nothing for a spinning waiter to wait for.
    setGiven_ = HoldsGil() ? gSpinGilGiven.load(std::memory_order_relaxed) : kNoGive;
  }
  spot_.NotifyAll();
}

void Event::Clear() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

int Event::Waiters() const {
  std::lock_guard<std::mutex> g(m_);
  return waiting_;
}

bool Event::Wait(std::chrono::nanoseconds span, bool consume) { return Wait(span, consume, std::chrono::nanoseconds(0)); }

bool Event::Wait(std::chrono::nanoseconds span, bool consume, std::chrono::nanoseconds spin) {
  return WaitOrLook(span, consume, spin, Look()) == Woke::kSet;
}

Event::Woke Event::WaitOrLook(std::chrono::nanoseconds span, bool consume, std::chrono::nanoseconds spin, Look also) {
  using Clock = WaitClock;
  // Signals are taken where a signal handler can run: the main thread holding the GIL.
  const bool signals = SignalsReachHere();
  const bool bounded = span < std::chrono::hours(24 * 365);
  const auto deadline = bounded ? Clock::now() + span : Clock::time_point::max();
  {
    std::lock_guard<std::mutex> g(m_);
    if (set_) {
      if (consume) set_ = false;
      return Woke::kSet;
    }
    if (also()) return Woke::kLook;
    if (span <= std::chrono::nanoseconds(0)) return Woke::kTimedOut;
    ++waiting_;
  }
  struct Leave {
    Event& e;
    ~Leave() {
      std::lock_guard<std::mutex> g(e.m_);
      --e.waiting_;
    }
  } leave{*this};
  // Spinning: once the flag is seen, the setter's own give of the GIL is awaited (bounded)
  // so that taking the GIL back does not sleep. Whether this event's sets come soon is
  // learnt from every wait that could spin.
  const bool learn = spin > std::chrono::nanoseconds(0) && !signals;
  bool spinning = false;
  if (learn && SpinUseful()) {
    const int skip = spinSkip_.load(std::memory_order_relaxed);
    spinning = skip <= 0;
    if (!spinning) spinSkip_.store(skip - 1, std::memory_order_relaxed);
  }
  // A wait that could spin gives the GIL up at once and counts the give, spinning or not:
  // a spinning waiter of its sets awaits that give.
  std::optional<LinedGilRelease> nogil;
  if (learn && HoldsGil()) {
    nogil.emplace();
    gSpinGilGiven.fetch_add(1, std::memory_order_release);
  }
  const auto start = learn ? Clock::now() : Clock::time_point();
  // A spin lasts no longer than a wake-up costs (nor than asked).
  const std::chrono::nanoseconds budget =
      learn ? std::min(spin, std::chrono::nanoseconds(gWakeCostNs.load(std::memory_order_relaxed)))
            : std::chrono::nanoseconds(0);
  int64_t sleptAt = 0;  // when the sleep began, for the measure of the wake-up
  // Under m_: the flag set (consumed if asked), or the look held.
  auto take = [&](std::unique_lock<std::mutex>& lk_) {
    const Woke woke = set_.load(std::memory_order_relaxed) ? Woke::kSet : Woke::kLook;
    if (consume) set_ = false;
    const uint64_t given = setGiven_;
    lk_.unlock();
    if (sleptAt != 0)
      if (const int64_t setAt = gLastSetNs.load(std::memory_order_relaxed); setAt >= sleptAt) LearnWakeCost(NowNs() - setAt);
    if (!learn) return woke;
    const auto now = Clock::now();
    if (spinning) {
      spinBackoff_.store(1, std::memory_order_relaxed);
    } else if (now - start <= budget) {
      spinSkip_.store(0, std::memory_order_relaxed);  // it came soon: the next wait spins
    }
    if (!spinning || !nogil) return woke;
    const auto gilEnd = now + budget;
    for (unsigned i = 1; given != kNoGive && gSpinGilGiven.load(std::memory_order_acquire) == given; ++i) {
      __builtin_ia32_pause();
      if ((i & 31) == 0 && Clock::now() >= gilEnd) break;
    }
    return woke;
  };
  if (spinning) {
    const auto spinEnd = start + std::min(budget, span);
    for (unsigned i = 1;; ++i) {
      if (set_.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lk(m_);
        if (set_.load(std::memory_order_relaxed)) return take(lk);
      }
      __builtin_ia32_pause();
      if ((i & 31) == 0 && Clock::now() >= spinEnd) break;
    }
    // No set that soon: the next waits sleep at once, more of them after each such spin.
    constexpr int kMaxSpinBackoff = 64;
    const int backoff = spinBackoff_.load(std::memory_order_relaxed);
    spinSkip_.store(backoff, std::memory_order_relaxed);
    spinBackoff_.store(std::min(backoff * 2, kMaxSpinBackoff), std::memory_order_relaxed);
  }
  // The one wait: one deadline, a park at a time, the switch over how it ended.
  for (;;) {
    ParkEnd end;
    {
      SignalPark sp(signals);  // given back last, with the GIL
      if (sp.raised()) throw py::error_already_set();  // a Ctrl+C raises from here
      LinedGilRelease r;  // a no-op without the GIL
      std::unique_lock<std::mutex> lk(m_);  // given back before the GIL is taken back
      if (learn) sleptAt = NowNs();
      end = Park(spot_, lk, [&] { return set_.load(std::memory_order_relaxed) || also(); }, deadline, sp.on());
      if (end == ParkEnd::kMet) return take(lk);
    }
    if (end == ParkEnd::kDeadline) return Woke::kTimedOut;
    // kSignal: the handlers run before the next park.
  }
}

void Event::_AfterForkChild() {
  RenewInChild(m_);
  RenewInChild(spot_);
  waiting_ = 0;  // the waiters did not come along
}

}  // namespace qyr::pyx
