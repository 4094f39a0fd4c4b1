// Waits: Event (a flag that threads wait for, the GIL given up while they sleep), a sleep without
// the GIL, and the signals looked at while waiting.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <sched.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#include <fcntl.h>
#include <unistd.h>

namespace qyr::pyx {

void CheckSignals() {
  if (_PyOS_IsMainThread() && ExitSafe([] { return PyErr_CheckSignals(); }) != 0) throw py::error_already_set();
}

void SleepNoGil(std::chrono::nanoseconds span) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSignalSlice{20};
  const auto deadline = Clock::now() + span;
  if (!HoldsGil()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  const bool signals = _PyOS_IsMainThread() != 0;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    const auto until = signals ? std::min(deadline, now + kSignalSlice) : deadline;
    {
      GilRelease r;
      std::this_thread::sleep_until(until);
    }
    if (signals) CheckSignals();
  }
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
  cv_.notify_all();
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
  using Clock = std::chrono::steady_clock;
  // Slices only where a signal handler can run: the main thread holding the GIL.
  constexpr std::chrono::milliseconds kSignalSlice{20};
  const bool signals = HoldsGil() && _PyOS_IsMainThread() != 0;
  const bool bounded = span < std::chrono::hours(24 * 365);
  const auto deadline = bounded ? Clock::now() + span : Clock::time_point::max();
  {
    std::lock_guard<std::mutex> g(m_);
    if (set_) {
      if (consume) set_ = false;
      return true;
    }
    if (span <= std::chrono::nanoseconds(0)) return false;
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
  auto take = [&](std::unique_lock<std::mutex>& lk_) {
    if (consume) set_ = false;
    const uint64_t given = setGiven_;
    lk_.unlock();
    if (sleptAt != 0)
      if (const int64_t setAt = gLastSetNs.load(std::memory_order_relaxed); setAt >= sleptAt) LearnWakeCost(NowNs() - setAt);
    if (!learn) return true;
    const auto now = Clock::now();
    if (spinning) {
      spinBackoff_.store(1, std::memory_order_relaxed);
    } else if (now - start <= budget) {
      spinSkip_.store(0, std::memory_order_relaxed);  // it came soon: the next wait spins
    }
    if (!spinning || !nogil) return true;
    const auto gilEnd = now + budget;
    for (unsigned i = 1; given != kNoGive && gSpinGilGiven.load(std::memory_order_acquire) == given; ++i) {
      __builtin_ia32_pause();
      if ((i & 31) == 0 && Clock::now() >= gilEnd) break;
    }
    return true;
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
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto until = signals ? std::min(deadline, now + kSignalSlice) : deadline;
    {
      LinedGilRelease r;  // a no-op without the GIL
      std::unique_lock<std::mutex> lk(m_);  // given back before the GIL is taken back
      if (set_.load(std::memory_order_relaxed)) return take(lk);
      if (learn) sleptAt = NowNs();
      if (cv_.wait_until(lk, until, [this] { return set_.load(std::memory_order_relaxed); })) return take(lk);
    }
    if (signals) CheckSignals();  // a Ctrl+C raises from here
  }
}

void Event::_AfterForkChild() {
  RenewInChild(m_);
  RenewInChild(cv_);
  waiting_ = 0;  // the waiters did not come along
}

}  // namespace qyr::pyx
