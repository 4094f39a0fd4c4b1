#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"

#include <pythread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using Span = _LkCore::Span;

// Spans from here on wait without limit: the deadline would leave the clock's range, and
// nobody can tell them apart from an endless wait (about 146 years).
constexpr Span kFarSpan{int64_t{1} << 62};
// How long a watched wait parks before it is listed and woken by the shutdown's steps (a
// wait that ends sooner costs the list and the shutdown's waiters nothing).
constexpr Span kListAfter = std::chrono::milliseconds(250);

thread_local bool tSignalScope = false;
thread_local bool tWaitOnScope = false;

// True while Python can be called from this process.
using pyx::detail::PythonUsable;

// Whatever a report raises (for instance the system-exit exception of the plain logging
// front) stops in it, so a lock is never left half done.
template <class F>
void ReportSafely(F&& f) {
  pyx::Quietly(std::forward<F>(f));
}

std::atomic<bool> gGuardSwitch{true};

// The calling thread's task as the task manager answers it (through the port the task
// manager fills in): none without a task manager or task, null (its error cleared) when the
// question failed. Needs the GIL.
py::object AskCurTask() { return rosterport::CurTask(); }

}  // namespace

// ----------------------------------------------------------------------------------------
// Primitives
// ----------------------------------------------------------------------------------------

// Takes the mutex at once or after a short spin: its holders keep it for a few
// instructions only, and giving up the GIL for such a wait would hand the GIL to another
// thread for nothing.
static bool TrySpinLock(std::unique_lock<std::mutex>& lk) {
  for (int i = 0; i < 64; ++i) {
    if (lk.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return false;
}

void _LkCore::_Unpark() {
  const int64_t left = waiters_.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (pendingWakes_ > left) pendingWakes_ = left;
}

void _LkCore::_PassWake() {
  int64_t wakes = 0;
  {
    pyx::GilRelease r;
    std::lock_guard<std::mutex> g(m_);
    wakes = _WakesFor(1);
  }
  _Wake(wakes);
}

int64_t _LkCore::_WakesFor(int64_t n_) {
  int64_t w = std::min(n_, waiters_ - pendingWakes_);
  if (w <= 0) return 0;
  pendingWakes_ += w;
  return w;
}

void _LkCore::_Wake(int64_t wakes_) {
  if (wakes_ == 1) spot_.NotifyOne();
  else if (wakes_ > 1) spot_.NotifyAll();
}

template <class CanTake, class DoTake>
bool _LkCore::_Acquire(Span span, CanTake canTake, DoTake doTake) {
  // A caller that holds the GIL takes only while it holds the GIL: a waiter that is woken
  // takes the GIL back first and then looks again. Were it to take before, the lock would
  // belong to a thread that cannot run, the running thread would block on it and hand the
  // GIL over, and so on for every take (a convoy). Callers without the GIL take at once.
  const bool infinite = span >= kFarSpan;
  Clock::time_point deadline{};
  bool started = false;
  // Asked only once the first look found the lock taken: a free lock costs no more.
  bool gil = false, checkSignals = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(m_, std::defer_lock);
      if (TrySpinLock(lk)) {
        if (closed_) return false;
        if (canTake()) {
          doTake();
          return true;
        }
        if (span <= Span::zero()) return false;
        if (started && !infinite && Clock::now() >= deadline) return false;
      }
    }
    if (!started) {
      deadline = infinite ? Clock::time_point::max() : Clock::now() + std::max(span, Span::zero());
      started = true;
      gil = pyx::HoldsGil();
      checkSignals = gil && tSignalScope && _PyOS_IsMainThread();
    }
    // One park, then the switch over how it ended.
    enum class EOut { eTaken, eFree, eRefused, eSignal, eRaised } out = EOut::eRefused;
    {
      pyx::SignalPark sp(checkSignals);  // given back last, with the GIL
      if (sp.raised()) {
        out = EOut::eRaised;
      } else {
        // The GIL is released before the mutex is taken and taken back after the mutex is
        // left (destruction order), so no thread waits for the GIL while it holds the mutex.
        pyx::GilRelease nogil;
        std::unique_lock<std::mutex> lk(m_);
        ++waiters_;
        const pyx::ParkEnd end =
            pyx::Park(spot_, lk, [&] { return closed_ || canTake(); }, deadline, sp.on(), [this] { _Woke(); });
        // A wait that was woken takes before it looks at its deadline: a wake-up is never
        // lost to a wait that ends at the same moment.
        if (closed_) {
          out = EOut::eRefused;
        } else if (end == pyx::ParkEnd::kMet) {
          if (!gil || (!infinite && Clock::now() >= deadline)) {
            doTake();
            out = EOut::eTaken;
          } else {
            out = EOut::eFree;
          }
        } else {
          out = end == pyx::ParkEnd::kSignal ? EOut::eSignal : EOut::eRefused;
        }
        _Unpark();
      }
    }
    switch (out) {
      case EOut::eTaken:
        return true;
      case EOut::eRefused:
        return false;
      case EOut::eRaised:
        _PassWake();
        throw py::error_already_set();
      case EOut::eFree:    // the GIL is back: the take above
      case EOut::eSignal:  // the handlers run before the next park
        break;
    }
  }
}

template <class F>
auto _LkCore::_Locked(F&& f) const {
  std::unique_lock<std::mutex> lk(m_, std::defer_lock);
  if (TrySpinLock(lk)) return f();
  pyx::GilRelease nogil;
  std::lock_guard<std::mutex> g(m_);
  return f();
}

void _LkCore::Close() {
  bool changed = _Locked([this] {
    if (closed_) return false;
    closed_ = true;
    pendingWakes_ = waiters_;
    return true;
  });
  if (changed) spot_.NotifyAll();
}

bool _LkCore::IsClosed() const {
  return closed_.load();
}

void _LkCore::_AfterForkChild() {
  pyx::GiveBackInChild(m_);
  pyx::RenewInChild(spot_);
  waiters_ = 0;
  pendingWakes_ = 0;
  auto [was, is] = _JobIDKit::_ForkingThreadRuntimeIDs();
  _AfterForkOwner(was, is);
}

int64_t _LkCore::_NumWaiters() const {
  return _Locked([this] { return waiters_.load(); });
}

_LkSemCore::_LkSemCore(int64_t initial_, bool bBounded_) : value_(initial_), bound_(bBounded_ ? initial_ : -1) {
  // The host's refusal, word for word.
  if (initial_ < 0) throw py::value_error("semaphore initial value must be >= 0");
}

bool _LkSemCore::Take(Span span_) {
  return _Acquire(span_, [this] { return value_ > 0; }, [this] { --value_; });
}

_LkSemCore::EGive _LkSemCore::Give(int64_t n_) {
  if (n_ < 1) return EGive::eGiven;
  int64_t wakes = 0;
  EGive r = _Locked([&] {
    if (closed_) return EGive::eClosed;
    if (bound_ >= 0 && value_ > bound_ - n_) return EGive::eAboveBound;
    if (value_ > std::numeric_limits<int64_t>::max() - n_) return EGive::eOverflow;
    value_ += n_;
    wakes = _WakesFor(n_);
    return EGive::eGiven;
  });
  _Wake(wakes);
  return r;
}

int64_t _LkSemCore::GiveUpTo(int64_t n_) {
  if (n_ < 1) return 0;
  int64_t wakes = 0;
  int64_t given = _Locked([&] {
    if (closed_) return int64_t{0};
    const int64_t top = bound_ >= 0 ? bound_ : std::numeric_limits<int64_t>::max();
    const int64_t g = std::min(n_, std::max<int64_t>(0, top - value_));
    value_ += g;
    wakes = _WakesFor(g);
    return g;
  });
  _Wake(wakes);
  return given;
}

int64_t _LkSemCore::Value() const {
  return _Locked([this] { return value_; });
}

bool _LkRLockCore::TakeDepth(int64_t tid_, int64_t n_, Span span_) {
  if (n_ < 1) return false;
  // The take back after a condition's wait is checked as any take.
  if (span_ > Span::zero()) lockrank::CheckTake(this, rank_);
  const bool r = TryTake(tid_, n_) || (span_ > Span::zero() && _Wait(tid_, n_, span_));
  if (r) lockrank::NoteTaken(this, rank_, n_);
  return r;
}

int64_t _LkRLockCore::GiveAll(int64_t tid_) {
  int64_t n = 0;
  if (!closed_.load(std::memory_order_seq_cst) && owner_.load(std::memory_order_seq_cst) == tid_) {
    n = depth_.load(std::memory_order_relaxed);
    _Free();
  }
  lockrank::NoteGiven(this, rank_, true);
  return n;
}

void _LkRLockCore::_WakeOne() {
  const int64_t wakes = _Locked([this] { return _WakesFor(1); });
  _Wake(wakes);
}

// ---- watched waits ----------------------------------------------------------------------

namespace lkwait {
namespace {

constexpr Span kDefaultBound = std::chrono::seconds(60);
constexpr Span kShutdownGrace = std::chrono::seconds(5);

Span BoundFromEnv() {
  const char* v = std::getenv("QYR_LOCK_WAIT_S");
  if (!v || !*v) return kDefaultBound;
  char* end = nullptr;
  const double sec = std::strtod(v, &end);
  if (end == v || !std::isfinite(sec) || sec <= 0.0) return kDefaultBound;
  return std::max<Span>(_LkSecondsToSpan(sec), std::chrono::milliseconds(1));
}

std::atomic<int64_t>& BoundNS() {
  static std::atomic<int64_t> ns{std::min(BoundFromEnv(), kFarSpan).count()};
  return ns;
}

}  // namespace

Span Bound() { return Span(BoundNS().load(std::memory_order_relaxed)); }

Span SetBound(Span span_) {
  const Span s = std::clamp<Span>(span_, std::chrono::milliseconds(1), kFarSpan);
  return Span(BoundNS().exchange(s.count(), std::memory_order_relaxed));
}

Span ShutdownGrace() { return std::min(kShutdownGrace, Bound()); }

namespace {
std::atomic<bool>& EndsFlag() {
  static std::atomic<bool> on{[] {
    const char* v = std::getenv("QYR_LOCK_WAIT_FATAL");
    return v && *v && std::strcmp(v, "0") != 0;
  }()};
  return on;
}
}  // namespace

bool Ends() { return EndsFlag().load(std::memory_order_relaxed); }
bool SetEnds(bool on_) { return EndsFlag().exchange(on_, std::memory_order_relaxed); }

namespace {

// The watched waits parked for a step or longer (waiting thread, lock): what a line that
// names a holder follows to the lock that holder waits for. A waiter leaves the list before
// it drops its share of the lock, so a lock listed is alive while the list's mutex is held.
using Clock = _LkCore::Clock;

struct ParkedWait {
  int64_t tid = 0;
  const _LkRLockCore* lock = nullptr;
  Clock::time_point since;  // the wait's start
};

// A leaf, also taken under a lock's leaf mutex: so a fork does not take it (the locks' leaf
// mutexes come later in the registry), and a child starts with a new, empty list (its
// waiters stayed in the parent).
struct ParkedWaits {
  std::mutex m;
  std::vector<ParkedWait> v;

  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() {
    pyx::RenewInChild(m);
    pyx::RenewInChild(v);  // whatever state another thread left it in; its buffer is let go
  }
  pyx::ForkHook<ParkedWaits> hook{this};  // the last member
};
ParkedWaits* const gParked = new ParkedWaits();

// Lists a watched wait once it has parked for a step (a wait that ends sooner costs the
// list nothing), until it leaves or the scope ends. `lock_` null: a wait that is not
// watched. Enlisted without the lock's leaf mutex.
class ParkedScope {
 public:
  ParkedScope(const _LkRLockCore* lock_, int64_t tid_, Clock::time_point since_)
      : lock_(lock_), tid_(tid_), since_(since_) {}
  ~ParkedScope() { Leave(); }
  ParkedScope(const ParkedScope&) = delete;
  ParkedScope& operator=(const ParkedScope&) = delete;

  void Enlist() {
    if (!lock_ || listed_) return;
    std::lock_guard<std::mutex> g(gParked->m);
    gParked->v.push_back(ParkedWait{tid_, lock_, since_});
    listed_ = true;
  }
  void Leave() {
    if (!listed_) return;
    std::lock_guard<std::mutex> g(gParked->m);
    auto& v = gParked->v;
    for (size_t i = v.size(); i-- > 0;) {
      if (v[i].tid == tid_ && v[i].lock == lock_) {
        v[i] = v.back();
        v.pop_back();
        break;
      }
    }
    listed_ = false;
  }

 private:
  const _LkRLockCore* const lock_;
  const int64_t tid_;
  const Clock::time_point since_;
  bool listed_ = false;
};

// From `holder_` on, the threads each of which waits for a lock that the next one holds:
// holder_, then the holder of the lock that holder_ waits for, and so on, up to a thread
// that waits for nothing, `waiter_` or a repeat (the chain came back: a deadlock), or a
// few links.
std::vector<int64_t> WaitChain(int64_t waiter_, int64_t holder_) {
  if (holder_ == _LkRLockCore::kNoOwner) return {};
  std::vector<int64_t> chain{holder_};
  std::lock_guard<std::mutex> g(gParked->m);
  for (int links = 0; links < 8 && chain.back() != waiter_; ++links) {
    int64_t next = _LkRLockCore::kNoOwner;
    for (const ParkedWait& w : gParked->v) {
      if (w.tid == chain.back()) {
        next = w.lock->Owner();
        break;
      }
    }
    if (next == _LkRLockCore::kNoOwner) break;
    chain.push_back(next);
    if (std::find(chain.begin(), chain.end() - 1, next) != chain.end() - 1) break;
  }
  return chain;
}

// `thread "Name" (id)` for a runtime thread id (the host's thread with that native id or
// identifier), `thread id` for a thread the host does not list. Needs the GIL.
std::string ThreadText(int64_t tid_, py::handle threads_) {
  const std::string id = std::to_string(tid_);
  const char* key = _JobIDKit::IsNativeThreadIdSupported() ? "native_id" : "ident";
  if (threads_) {
    for (py::handle t : threads_) {
      py::object v = pyx::ExitSafeAttr(t, key);
      if (!v) {
        PyErr_Clear();
        continue;
      }
      int overflow = 0;
      const long long n = PyLong_Check(v.ptr()) ? PyLong_AsLongLongAndOverflow(v.ptr(), &overflow) : -1;
      if (overflow || n != tid_) continue;
      py::object name = pyx::ExitSafeAttr(t, "name");
      if (!name) {
        PyErr_Clear();
        break;
      }
      return "thread \"" + pyx::Str(name) + "\" (" + id + ")";
    }
  }
  return "thread " + id;
}

// The host's threads (a list), or null. Needs the GIL.
py::object HostThreads() {
  try {
    py::object t = pyx::ExitSafeCall(pyx::ImportAttr("threading", "enumerate"));
    if (PyList_Check(t.ptr())) return t;
  } catch (py::error_already_set&) {
  }
  PyErr_Clear();
  return py::object();
}

std::string Seconds(Span s_) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.1f", std::chrono::duration<double>(s_).count());
  return buf;
}

// "a mutex held by thread "B" (7), which waits for a mutex held by thread "A" (5) (a
// deadlock)": the lock that `waiter_` waits for and the chain of waits behind its holder
// (WaitChain's; none: the lock was free).
std::string HeldByText(const _LkRLockCore& lock_, int64_t waiter_, const std::vector<int64_t>& chain, py::handle threads_) {
  std::string t = "a mutex";
  if (lock_.Rank().ranked()) t += " of rank " + lock_.Rank().Describe();
  if (chain.empty()) return t;
  for (size_t i = 0; i < chain.size(); ++i) {
    t += (i ? ", which waits for a mutex held by " : " held by ") + ThreadText(chain[i], threads_);
  }
  if (chain.back() == waiter_ ||
      (chain.size() > 1 && std::find(chain.begin(), chain.end() - 1, chain.back()) != chain.end() - 1))
    t += " (a deadlock)";
  return t;
}

// The one line of a watched wait that ran out (`chain_`: WaitChain's, read as it ran
// out); `bWaitsOn_`: a C++ caller's wait, which goes on. Never raises.
void ReportRanOut(const _LkRLockCore& lock_, int64_t waiter_, const std::vector<int64_t>& chain_, Span waited_,
                  bool bShutdown_, bool bWaitsOn_) {
  ReportSafely([&] {
    py::object threads = HostThreads();
    std::string line;
    if (bWaitsOn_) {
      line = bShutdown_ ? "Mutex wait outlasts the framework's shutdown after " : "Mutex wait ran out after ";
      line += Seconds(waited_) + " s: " + ThreadText(waiter_, threads) +
              " cannot run its section without its take of " + HeldByText(lock_, waiter_, chain_, threads) +
              "; it waits on.";
    } else {
      line = bShutdown_ ? "Mutex wait ended by the framework's shutdown after " : "Mutex wait ran out after ";
      line += Seconds(waited_) + " s: " + ThreadText(waiter_, threads) + " gives up its take of " +
              HeldByText(lock_, waiter_, chain_, threads) + ".";
    }
    report::UrgentWarning(line, true);
  });
}

// The end of the process at a watched wait that the bound ended, with the ending switch on
// (`chain_`: WaitChain's, read as it ran out). The first such wait ends the process; another
// that comes meanwhile answers, and its caller waits on until the end comes.
void EndProcess(const _LkRLockCore& lock_, int64_t waiter_, const std::vector<int64_t>& chain_, Span waited_) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) return;
  std::string line;
  ReportSafely([&] {
    py::object threads = HostThreads();
    line = "Mutex wait ran out after " + Seconds(waited_) + " s: " + ThreadText(waiter_, threads) +
           " waits for its take of " + HeldByText(lock_, waiter_, chain_, threads) +
           "; the process ends (QYR_LOCK_WAIT_FATAL).";
    report::UrgentWarning(line, true);
  });
  if (line.empty()) {  // Python could not be asked: the ids alone
    line = "Mutex wait ran out after " + Seconds(waited_) + " s: thread " + std::to_string(waiter_) +
           " waits for its take of a mutex";
    for (size_t i = 0; i < chain_.size(); ++i)
      line += (i ? ", which waits for a mutex held by thread " : " held by thread ") + std::to_string(chain_[i]);
    line += "; the process ends (QYR_LOCK_WAIT_FATAL).";
  }
  line = "qyrbelrte: " + line + "\n";
  pyx::detail::WriteFatalLine(line.data(), line.size());
  std::abort();
}

// What a signal handler raised (set) when it ended a C++ caller's watched wait on the main
// thread: a KeyboardInterrupt is booked, anything else raised again at the main thread's
// next step in Python (the first of them; a later one meanwhile is dropped). Needs the GIL.
PyObject* gDeferred[3] = {nullptr, nullptr, nullptr};  // type, value, traceback (GIL)

int RaiseDeferred(void*) {
  if (!gDeferred[0]) return 0;
  PyErr_Restore(gDeferred[0], gDeferred[1], gDeferred[2]);
  gDeferred[0] = gDeferred[1] = gDeferred[2] = nullptr;
  return -1;
}

void TakeHandlerBreak(const _LkRLockCore& lock_, int64_t waiter_, int64_t holder_) {
  if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    if (gDeferred[0]) {
      PyErr_Clear();
      return;
    }
    PyErr_Fetch(&gDeferred[0], &gDeferred[1], &gDeferred[2]);
    if (Py_AddPendingCall(&RaiseDeferred, nullptr) < 0) {
      PyErr_Restore(gDeferred[0], gDeferred[1], gDeferred[2]);
      gDeferred[0] = gDeferred[1] = gDeferred[2] = nullptr;
      PyErr_Clear();
    }
    return;
  }
  PyErr_Clear();
  ReportSafely([&] {
    py::object threads = HostThreads();
    // Named by its task where the thread runs one, else by the thread.
    std::string who;
    if (rosterport::TMgrInstalled()) {
      py::object task = AskCurTask();
      py::object name = task && !task.is_none() ? pyx::ExitSafeAttr(task, "dtaskName") : py::object();
      if (name && !name.is_none()) who = pyx::Str(name);
      PyErr_Clear();
    }
    if (who.empty()) who = ThreadText(waiter_, threads);
    const std::vector<int64_t> chain = WaitChain(waiter_, holder_);
    const std::string what = "the take of " + HeldByText(lock_, waiter_, chain, threads);
    corecommons::_BookKBI(
        _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_KeyboardInterrupt, {who, what}));
  });
}

}  // namespace

std::vector<Parked> ParkedNow(_LkCore::Span atLeast_) {
  std::vector<Parked> out;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> g(gParked->m);
  for (const ParkedWait& w : gParked->v) {
    if (now - w.since < atLeast_) continue;
    out.push_back(Parked{w.tid, w.lock->Owner(), w.lock->Rank().ranked() ? w.lock->Rank().Describe() : std::string(),
                         now - w.since});
  }
  return out;
}
}  // namespace lkwait

bool _LkRLockCore::_Wait(int64_t tid_, int64_t n_, Span span_, EWait how_) {
  // As _Acquire: a caller that holds the GIL takes only while it holds the GIL, so a
  // waiter that is woken takes the GIL back first and then tries again; callers without
  // the GIL take at once.
  const bool watched = how_ != EWait::eHost;
  const Clock::time_point start = Clock::now();
  const bool infinite = span_ >= kFarSpan;
  const Clock::time_point deadline = infinite ? Clock::time_point::max() : start + span_;
  // Where the watch ends the wait (the bound, or the shutdown's grace), and the shutdown's
  // count it began with.
  Clock::time_point cut = watched ? start + lkwait::Bound() : Clock::time_point::max();
  bool cutByShutdown = false, shutdownSeen = !watched;
  const uint64_t shutdownAtStart = watched ? jobstate::ShutdownEpoch() : 0;
  const bool gil = pyx::HoldsGil();
  const bool checkSignals = gil && (watched || tSignalScope) && _PyOS_IsMainThread();
  // A C++ caller's take without limit (outside a _LkSignalScope, or a scoped holder's)
  // does not give up: its section, which may not look at the answer, must not run without
  // the mutex. The watch only names such a wait, once at the bound and once at the
  // shutdown's grace; a handler's exception on the main thread is booked or kept, as for
  // any C++ caller, and the wait goes on.
  const bool scoped = how_ == EWait::eWatchedOn || tWaitOnScope;
  const bool waitsOn = watched && infinite && (scoped || !tSignalScope);
  const bool passSignals = tSignalScope && !scoped;
  // The wait ran out by the watch, not by the caller's own time-out.
  auto ranOut = [&] { return cut < deadline; };
  // The bound ran out with the ending switch on: the process ends (another wait's end
  // already under way, this one waits on until it comes).
  auto ends = [&] { return ranOut() && !cutByShutdown && lkwait::Ends(); };
  auto endProcess = [&](const std::vector<int64_t>& chain_) {
    lkwait::EndProcess(*this, tid_, chain_, Clock::now() - start);
    cut = Clock::time_point::max();
  };
  // The watch's line for a wait that goes on: the cut moves beyond reach (a step of the
  // shutdown may still bring it back once); with the ending switch on, past the shutdown's
  // grace it moves to the bound.
  auto goOn = [&](const std::vector<int64_t>& chain_) {
    if (ends()) return endProcess(chain_);
    lkwait::ReportRanOut(*this, tid_, chain_, Clock::now() - start, cutByShutdown, true);
    const Clock::time_point bound = start + lkwait::Bound();
    if (cutByShutdown && lkwait::Ends() && bound > cut) {
      cut = bound;
      cutByShutdown = false;
    } else {
      cut = Clock::time_point::max();
    }
  };
  auto shutdownMoved = [&] { return !shutdownSeen && jobstate::ShutdownEpoch() != shutdownAtStart; };
  const Clock::time_point listAt = watched ? start + kListAfter : Clock::time_point::max();
  for (;;) {
    const Clock::time_point end = std::min(deadline, cut);
    const bool listNow = Clock::now() >= listAt;
    // One park, then the switch over how it ended.
    enum class EOut { eTaken, eFree, eClosed, eShutdown, eSignal, eRaised, eStep, eEnded } out = EOut::eEnded;
    std::vector<int64_t> chain;  // read while this wait is listed: a deadlock shows whole
    {
      pyx::SignalPark sp(checkSignals);  // given back last, with the GIL
      if (sp.raised()) {
        out = EOut::eRaised;
      } else {
        // The GIL is released before the mutex is taken and taken back after the mutex is
        // left (destruction order), so no thread waits for the GIL while it holds the mutex.
        pyx::GilRelease nogil;
        // Listed, and woken by the shutdown's steps, once it has parked for kListAfter; both
        // left before the GIL is taken back: a thread that the host ends at exit there leaves
        // no lock in the list, nor among the shutdown's waiters, that may be gone later.
        lkwait::ParkedScope listed(watched ? this : nullptr, tid_, start);
        std::optional<jobstate::WakeOnShutdownChange> stepWakes;
        if (listNow) {
          listed.Enlist();
          stepWakes.emplace(&_LkRLockCore::_WakeParked, this);
        }
        std::unique_lock<std::mutex> lk(m_);
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
          const pyx::ParkEnd e = pyx::Park(
              spot_, lk,
              [&] {
                return closed_.load(std::memory_order_seq_cst) ||
                       owner_.load(std::memory_order_seq_cst) == kNoOwner || shutdownMoved();
              },
              listNow ? end : std::min(end, listAt), sp.on(), [this] { _Woke(); });
          if (closed_.load(std::memory_order_seq_cst)) {
            out = EOut::eClosed;
          } else if (e == pyx::ParkEnd::kSignal) {
            out = EOut::eSignal;
          } else if (shutdownMoved()) {
            out = EOut::eShutdown;
          } else if (e == pyx::ParkEnd::kDeadline) {
            // A wait that was woken takes before it looks at its deadline: a wake-up is
            // never lost to a wait that ends at the same moment.
            if (Clock::now() < end) {
              out = EOut::eStep;
            } else if (TryTake(tid_, n_)) {
              out = EOut::eTaken;
            } else {
              if (ranOut()) chain = lkwait::WaitChain(tid_, owner_.load(std::memory_order_seq_cst));
              out = EOut::eEnded;
            }
          } else if (gil) {
            out = EOut::eFree;
          } else if (TryTake(tid_, n_)) {
            out = EOut::eTaken;
          } else {
            continue;  // another thread took it first
          }
          break;
        }
        _Unpark();
      }
    }
    switch (out) {
      case EOut::eTaken:
        return true;
      case EOut::eClosed:
        return false;
      case EOut::eFree:  // the GIL is back: take now, or park again
        if (TryTake(tid_, n_)) return true;
        continue;
      case EOut::eShutdown: {
        shutdownSeen = true;
        const Clock::time_point graceEnd = Clock::now() + lkwait::ShutdownGrace();
        if (graceEnd < cut) {
          cut = graceEnd;
          cutByShutdown = true;
        }
        continue;
      }
      case EOut::eSignal:  // the handlers run before the next park
      case EOut::eStep:    // the next park is listed
        continue;
      case EOut::eRaised: {
        const int64_t holder = owner_.load(std::memory_order_seq_cst);
        _PassWake();
        if (passSignals) throw py::error_already_set();
        lkwait::TakeHandlerBreak(*this, tid_, holder);
        if (!waitsOn) return false;
        continue;
      }
      case EOut::eEnded:
        break;
    }
    if (!ranOut()) return false;  // the caller's own time-out: silent
    if (ends()) {
      endProcess(chain);
      continue;
    }
    if (waitsOn) {
      goOn(chain);
      continue;
    }
    lkwait::ReportRanOut(*this, tid_, chain, Clock::now() - start, cutByShutdown, false);
    return false;
  }
}

void _LkRLockCore::_WakeParked(void* self_) {
  auto* self = static_cast<_LkRLockCore*>(self_);
  { std::lock_guard<std::mutex> g(self->m_); }  // a waiter between its look and its park is parked after it
  self->spot_.NotifyAll();
}

void _LkRLockCore::_AfterForkOwner(int64_t was_, int64_t is_) {
  const int64_t o = owner_.load(std::memory_order_relaxed);
  if (o == was_) {
    owner_.store(is_, std::memory_order_relaxed);
  } else if (o != kNoOwner) {
    owner_.store(kNoOwner, std::memory_order_relaxed);
    depth_.store(0, std::memory_order_relaxed);
  }
}

std::pair<int64_t, int64_t> _LkRLockCore::State() const {
  // A take or give in the making on another thread shows an owner whose depth is not
  // stored yet; read again until both agree (a few rounds at most).
  std::pair<int64_t, int64_t> st;
  for (int i = 0; i < 1000; ++i) {
    st.first = owner_.load(std::memory_order_seq_cst);
    st.second = depth_.load(std::memory_order_seq_cst);
    if (owner_.load(std::memory_order_seq_cst) == st.first && (st.first == kNoOwner) == (st.second == 0)) break;
    std::this_thread::yield();
  }
  if (st.first == kNoOwner) st.second = 0;
  return st;
}

namespace {
// One look-up of the thread's data per ask (the system's id cache takes two and a switch).
__thread int64_t tLkThreadID = 0;

// The forking thread has a new id in the child.
struct LkThreadIDFork {
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() { tLkThreadID = 0; }
  pyx::ForkHook<LkThreadIDFork> hook{this};
};
LkThreadIDFork* const gLkThreadIDFork = new LkThreadIDFork();
}  // namespace

int64_t _LkThreadID() {
  const int64_t t = tLkThreadID;
  if (t != 0) return t;
  return tLkThreadID = _JobIDKit::GetCurPyThreadRuntimeID();
}

_LkSignalScope::_LkSignalScope() : prev_(tSignalScope) { tSignalScope = true; }
_LkSignalScope::~_LkSignalScope() { tSignalScope = prev_; }
bool _LkSignalScope::Active() { return tSignalScope; }
_LkWaitOnScope::_LkWaitOnScope() : prev_(tWaitOnScope) { tWaitOnScope = true; }
_LkWaitOnScope::~_LkWaitOnScope() { tWaitOnScope = prev_; }

double _LkTimeoutMaxSec() {
  // As the host computes threading.TIMEOUT_MAX.
  return std::floor(std::min(static_cast<double>(PY_TIMEOUT_MAX) * 1e-6, 9223372036.854775807));
}

_LkCore::Span _LkSecondsToSpan(double sec_) {
  if (!(sec_ > 0.0)) return Span::zero();
  const double ns = sec_ * 1e9;
  if (ns >= static_cast<double>(kFarSpan.count())) return _LkCore::kInfinite;
  return Span(static_cast<int64_t>(ns));
}

// ----------------------------------------------------------------------------------------
// Resource base
// ----------------------------------------------------------------------------------------

namespace {

// The task id of the calling thread's framework task, asked of the task manager; none
// while there is no task manager, no task for the thread or no id. Never raises.
// The task id a `_LkCurTaskScope` hands down on this thread.
__thread bool tScopeOn = false;
__thread bool tScopeHas = false;
__thread int64_t tScopeUID = 0;

std::optional<int64_t> CurTaskUID() {
  if (!rosterport::TMgrInstalled() || !PythonUsable()) return std::nullopt;
  if (tScopeOn) return tScopeHas ? std::optional<int64_t>(tScopeUID) : std::nullopt;
  pyx::GilAcquire gil;
  return _LkTaskUIDOf(AskCurTask());
}

}  // namespace

_LkCurTaskScope::_LkCurTaskScope(std::optional<int64_t> taskUID_)
    : on_(tScopeOn), has_(tScopeHas), uid_(tScopeUID) {
  tScopeOn = true;
  tScopeHas = taskUID_.has_value();
  tScopeUID = taskUID_.value_or(0);
}

_LkCurTaskScope::~_LkCurTaskScope() {
  tScopeOn = on_;
  tScopeHas = has_;
  tScopeUID = uid_;
}

std::optional<int64_t> _LkTaskUIDOf(py::handle task_) {
  py::object task = py::reinterpret_borrow<py::object>(task_), uid;
  if (task && !task.is_none()) {
    // The runtime's own task answers in C++ (through the port), anything else by name.
    try {
      uid = rosterport::TaskUID(task);
    } catch (py::error_already_set&) {
      return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!uid) uid = pyx::ExitSafeAttr(task, "dtaskUID");
  }
  if (!uid || !PyLong_Check(uid.ptr())) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(uid.ptr(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

namespace {

void ReportRangeRefusal(_LockKitBase::_ELockKitType t, int64_t n) {
  ReportSafely([&] {
    if (t == _LockKitBase::_ELockKitType::eMutex)
      _GeneralTools::_CheckRange(py::int_(n), py::int_(0), py::int_(1), true);
    else
      _GeneralTools::_CheckMinRange(py::int_(n), py::int_(1), true);
  });
}

}  // namespace

_LockKitBase::_LockKitBase(_Refused, bool bNativeHooks_) : native_(bNativeHooks_) {}

_LockKitBase::_LockKitBase(_ELockKitType eLockKitType_, int64_t initialCount_, bool bNativeHooks_)
    : native_(bNativeHooks_) {
  switch (eLockKitType_) {
    case _ELockKitType::eMutex:
      if (initialCount_ < 0 || initialCount_ > 1) {
        ReportRangeRefusal(eLockKitType_, initialCount_);
        return;
      }
      core_ = std::make_shared<_LkRLockCore>();
      break;
    case _ELockKitType::eSemaphore:
      core_ = std::make_shared<_LkSemCore>(initialCount_);
      break;
    case _ELockKitType::eBoundedSemaphore:
      if (initialCount_ < 1) {
        ReportRangeRefusal(eLockKitType_, initialCount_);
        return;
      }
      core_ = std::make_shared<_LkBoundedSemCore>(initialCount_);
      break;
    default:
      ReportSafely([] { report::Fatal(_EFwErrorCode::VFE_00172); });
      return;
  }
  raw_ = core_.get();
  c_.store(native_ ? 0 : initialCount_, std::memory_order_release);
  kind_.store(static_cast<int>(eLockKitType_), std::memory_order_release);
}

void _LockKitBase::_AdoptCore(_LkCore* prim_, _ELockKitType eLockKitType_) {
  raw_ = prim_;
  c_.store(0, std::memory_order_release);
  kind_.store(static_cast<int>(eLockKitType_), std::memory_order_release);
}

_LockKitBase::~_LockKitBase() = default;

std::shared_ptr<_LkCore> _LockKitBase::_CoreShare() const {
  if (core_ || !raw_) return core_;
  // A member primitive lives as long as the object: a share of the object (none for an
  // object that no shared owner holds: the primitive lives as long as its holder keeps it).
  return std::shared_ptr<_LkCore>(weak_from_this().lock(), raw_);
}

std::mutex& _LockKitBase::_SlotLock() const {
  if (raw_) return raw_->_Leaf();
  // An object whose construction was refused has no primitive; its slots share one lock.
  static auto* m = new std::mutex();
  static auto* fork = new pyx::ForkLock<std::mutex>(*m, pyx::EForkLock::eFree);
  (void)fork;
  return *m;
}

std::optional<int64_t> _LockKitBase::initialCount() const {
  if (!_isValid()) return std::nullopt;
  return _initialCount();
}

std::optional<int64_t> _LockKitBase::_LiveCount() const {
  const int k = kind_.load(std::memory_order_acquire);
  if (k < 0 || !raw_) return std::nullopt;
  if (k == static_cast<int>(_ELockKitType::eMutex)) return _Core<_LkRLockCore>()->Depth();
  return _Core<_LkSemCore>()->Value();
}

std::optional<int64_t> _LockKitBase::counter() const {
  if (!_isValid()) return std::nullopt;
  return _counter();
}

std::optional<int64_t> _LockKitBase::_counter() const {
  const int64_t c = c_.load(std::memory_order_acquire);
  if (c == kNoCount) return std::nullopt;
  if (!native_) return c;
  std::optional<int64_t> live = _LiveCount();
  if (!live) return c;
  int64_t sum = 0;
  if (__builtin_add_overflow(*live, c, &sum) || sum == kNoCount)
    return c < 0 ? std::numeric_limits<int64_t>::min() + 1 : std::numeric_limits<int64_t>::max();
  return sum;
}

void _LockKitBase::_SetCounter(std::optional<int64_t> val_) {
  if (!val_) {
    c_.store(kNoCount, std::memory_order_release);
    return;
  }
  int64_t v = *val_;
  // A native counter keeps the value as its distance from the primitive's live count, so
  // that the takes and gives that follow move it on.
  std::optional<int64_t> live = native_ ? _LiveCount() : std::nullopt;
  if ((live && __builtin_sub_overflow(v, *live, &v)) || v == kNoCount)
    throw std::overflow_error("counter value out of range");
  c_.store(v, std::memory_order_release);
}

void _LockKitBase::_AddToCounter(int64_t d_) {
  std::optional<int64_t> live = native_ ? _LiveCount() : std::nullopt;
  int64_t c = c_.load(std::memory_order_acquire);
  for (;;) {
    if (c == kNoCount) return;
    int64_t n = 0, value = 0;
    if (__builtin_add_overflow(c, d_, &n) || n == kNoCount || (live && __builtin_add_overflow(*live, n, &value)))
      throw std::overflow_error("counter value out of range");
    if (c_.compare_exchange_weak(c, n, std::memory_order_acq_rel)) return;
  }
}

std::optional<_LockKitBase::_ELockKitType> _LockKitBase::_kind() const {
  int k = kind_.load(std::memory_order_acquire);
  if (k < 0) return std::nullopt;
  return static_cast<_ELockKitType>(k);
}

std::shared_ptr<_LkCore> _LockKitBase::_resLock() const {
  if (!_isValid()) return nullptr;
  return _CoreShare();
}

bool _LockKitBase::_TakeOp(_ETakeOp op_, Span timeout_, const std::shared_ptr<_LockKitBase>& syncPeer_,
                           bool bBadPeer_) {
  const int k = kind_.load(std::memory_order_acquire);
  if (k < 0) return false;
  bool r = false;
  switch (op_) {
    case _ETakeOp::eTake: r = _Take(); break;
    case _ETakeOp::eTakeWait: r = _TakeWait(timeout_); break;
    case _ETakeOp::eTakeNowait: r = _TakeNowait(); break;
  }
  if (r && k != static_cast<int>(_ELockKitType::eMutex)) _AfterTake(k, r, syncPeer_, bBadPeer_);
  return r;
}

void _LockKitBase::_AfterTake(int k_, bool bTaken_, const std::shared_ptr<_LockKitBase>& syncPeer_,
                              bool bBadPeer_) {
  if (!bTaken_ || k_ == static_cast<int>(_ELockKitType::eMutex)) return;
  if (!_IsLockKitGuardEnabled() || !_isValid()) return;
  if (bBadPeer_) {
    // The take stands; only the guard is not told.
    ReportSafely([] { report::Fatal(_EFwErrorCode::VFE_00173); });
  } else {
    _NotifyLockKitGuard(true, syncPeer_);
  }
}

std::unique_ptr<pyx::AnyThreadRef> _LkCallHeld(PyObject* fn_, PyObject* args_, PyObject* kwargs_) {
  PyObject* r = args_ ? PyObject_Call(fn_, args_, kwargs_) : PyObject_VectorcallDict(fn_, nullptr, 0, kwargs_);
  if (!r) throw py::error_already_set();
  return std::make_unique<pyx::AnyThreadRef>(py::reinterpret_steal<py::object>(r));
}

std::unique_ptr<pyx::AnyThreadRef> _LkCallMethodHeld(PyObject* self_, const char* name_, PyObject* arg_) {
  PyObject* name = PyUnicode_InternFromString(name_);
  if (!name) throw py::error_already_set();
  pyx::AnyThreadRef keepName{py::reinterpret_steal<py::object>(name)};
  PyObject* args[2] = {self_, arg_};
  PyObject* r = PyObject_VectorcallMethod(name, args, arg_ ? 2 : 1, nullptr);
  if (!r) throw py::error_already_set();
  return std::make_unique<pyx::AnyThreadRef>(py::reinterpret_steal<py::object>(r));
}

py::object _LockKitBase::_PyTakeOp(py::handle self_, _ETakeOp op_, py::handle timeout_,
                                   const std::shared_ptr<_LockKitBase>& syncPeer_, bool bBadPeer_, bool bPyHook_) {
  const int k = kind_.load(std::memory_order_acquire);
  if (k < 0) return py::bool_(false);
  std::unique_ptr<pyx::AnyThreadRef> r;
  if (bPyHook_) {
    switch (op_) {
      case _ETakeOp::eTake: r = _LkCallMethodHeld(self_.ptr(), "_Take"); break;
      case _ETakeOp::eTakeWait: r = _LkCallMethodHeld(self_.ptr(), "_TakeWait", timeout_.ptr()); break;
      case _ETakeOp::eTakeNowait: r = _LkCallMethodHeld(self_.ptr(), "_TakeNowait"); break;
    }
  }
  py::handle v = r ? py::handle(r->ptr()) : py::handle(Py_None);
  if (k != static_cast<int>(_ELockKitType::eMutex)) _AfterTake(k, pyx::Truth(v), syncPeer_, bBadPeer_);
  return py::reinterpret_borrow<py::object>(v);
}

py::object _LockKitBase::_PyGiveOp(py::handle self_, bool bPyHook_) {
  const int k = kind_.load(std::memory_order_acquire);
  if (k < 0) return py::bool_(false);
  std::unique_ptr<pyx::AnyThreadRef> r;
  if (bPyHook_) r = _LkCallMethodHeld(self_.ptr(), "_Give");
  const bool noValue = !r || r->ptr() == Py_None;
  if (k != static_cast<int>(_ELockKitType::eMutex)) {
    if (!noValue && !pyx::Truth(r->ptr())) return py::bool_(false);
    // A give that answers no value is told like a given one.
    if (_IsLockKitGuardEnabled()) _NotifyLockKitGuard(false, nullptr);
  }
  return noValue ? py::object(py::bool_(false)) : r->get();
}

bool _LockKitBase::Take(const std::shared_ptr<_LockKitBase>& syncPeer_) {
  // A runtime mutex tells the guard nothing and its hooks are its own: its take at once.
  if (runtimeMutex_) return static_cast<_Mutex*>(this)->_TakeAs(_LkThreadID());
  return _TakeOp(_ETakeOp::eTake, kInfinite, syncPeer_, false);
}

bool _LockKitBase::TakeWait(Span timeout_) { return _TakeOp(_ETakeOp::eTakeWait, timeout_, nullptr, false); }

bool _LockKitBase::TakeWait(py::handle timeout_) {
  if (!_isValid()) return false;
  std::optional<Span> span = _TimeoutSpan(timeout_);
  if (!span) return false;
  return TakeWait(*span);
}

bool _LockKitBase::TakeNowait() { return _TakeOp(_ETakeOp::eTakeNowait, Span::zero(), nullptr, false); }

bool _LockKitBase::Give() {
  if (runtimeMutex_) return static_cast<_Mutex*>(this)->_GiveAs(_LkThreadID());
  const int k = kind_.load(std::memory_order_acquire);
  if (k < 0) {
    // Cleaned up under its holder: the hold ends all the same.
    if (raw_) raw_->_RankGiveRefused();
    return false;
  }
  bool r = _Give();
  if (!r || k == static_cast<int>(_ELockKitType::eMutex)) return r;
  if (_IsLockKitGuardEnabled()) _NotifyLockKitGuard(false, nullptr);
  return r;
}

struct _LockKitBase::QuietLog {
  struct Notice {
    bool adding = false;
    int64_t taskID = 0;
    std::shared_ptr<_LockKitBase> peer;
  };
  // Taken before the guard's mutex, whose take may give up the GIL: so it is itself taken
  // the GIL-aware way (never waited for with the GIL held). Free again in a forked child.
  std::mutex m;
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eFree};
  // A hand-off has three: kept in place, more beyond.
  std::array<Notice, 4> first;
  size_t n = 0;
  std::vector<Notice> more;
};

void _LockKitBase::_NotifyLockKitGuard(bool bAdding_, const std::shared_ptr<_LockKitBase>& syncPeer_) {
  if (!_isValid() || !_IsLockKitGuardEnabled() || !rosterport::TMgrInstalled()) return;
  std::shared_ptr<_LockKitGuard> guard = _LockKitGuard::_GetInstance();
  if (!guard) return;
  // Without a task manager or a task for this thread there is nobody to book against.
  std::optional<int64_t> tid = CurTaskUID();
  if (!tid) return;
  auto tell = [&] {
    auto self = std::static_pointer_cast<_LockKitBase>(weak_from_this().lock());
    if (!self) return;
    if (bAdding_) guard->GuardLockKit(self, *tid, syncPeer_);
    else guard->DisregardLockKit(self, *tid);
  };
  if (!qlog_) {
    tell();
    return;
  }
  // Once quiet, every notice goes under the log's lock: none overtakes the kept ones.
  auto g = pyx::UniqueLockNoGil(qlog_->m);
  if (!_KeepQuiet(bAdding_, *tid, syncPeer_)) tell();
}

namespace {
// The giver of a kept unbooked give: an id that no task has.
constexpr int64_t kUnbookedGiver = std::numeric_limits<int64_t>::min();
}  // namespace

bool _LockKitBase::_GiveUnbooked() {
  const int k = kind_.load(std::memory_order_acquire);
  if (runtimeMutex_ || !qlog_ || !_IsQuiet() || k < 0 || k == static_cast<int>(_ELockKitType::eMutex)) return Give();
  const bool r = _Give();
  // What the notice asks before it looks the task up.
  if (!r || !_IsLockKitGuardEnabled() || !_isValid() || !rosterport::TMgrInstalled() || !PythonUsable() ||
      !_LockKitGuard::_GetInstance())
    return r;
  {
    auto g = pyx::UniqueLockNoGil(qlog_->m);
    if (_KeepQuiet(false, kUnbookedGiver, nullptr)) return r;
  }
  _NotifyLockKitGuard(false, nullptr);
  return r;
}

void _LockKitBase::_BeginQuiet() {
  if (!qlog_) qlog_ = std::make_shared<QuietLog>();
  quiet_.store(true, std::memory_order_release);
}

bool _LockKitBase::_KeepQuiet(bool bAdding_, int64_t taskID_, const std::shared_ptr<_LockKitBase>& syncPeer_) {
  if (!quiet_.load(std::memory_order_relaxed)) return false;
  QuietLog& q = *qlog_;
  if (q.n < q.first.size()) q.first[q.n++] = {bAdding_, taskID_, syncPeer_};
  else q.more.push_back({bAdding_, taskID_, syncPeer_});
  return true;
}

void _LockKitBase::_EndQuiet(bool bTell_) {
  if (!qlog_) return;
  QuietLog& q = *qlog_;
  // Told under the log's lock, so that a notice that comes meanwhile is told after them.
  auto g = pyx::UniqueLockNoGil(q.m);
  if (!quiet_.exchange(false, std::memory_order_acq_rel)) return;
  std::vector<QuietLog::Notice> more;
  more.swap(q.more);
  const size_t n = std::exchange(q.n, 0);
  std::shared_ptr<_LockKitGuard> guard = bTell_ && n ? _LockKitGuard::_GetInstance() : nullptr;
  auto self = guard ? std::static_pointer_cast<_LockKitBase>(weak_from_this().lock()) : nullptr;
  auto tell = [&](QuietLog::Notice& k_) {
    if (self) {
      if (k_.adding) guard->GuardLockKit(self, k_.taskID, k_.peer);
      else guard->DisregardLockKit(self, k_.taskID);
    }
    k_.peer.reset();
  };
  for (size_t i = 0; i < n; ++i) tell(q.first[i]);
  for (QuietLog::Notice& k : more) tell(k);
}

void _LockKitBase::_PyNotifyLockKitGuard(bool bAdding_, const std::shared_ptr<_LockKitBase>& syncPeer_,
                                         bool bBadPeer_) {
  if (!_isValid() || !_IsLockKitGuardEnabled()) return;
  if (bBadPeer_) {
    ReportSafely([] { report::Fatal(_EFwErrorCode::VFE_00173); });
    return;
  }
  _NotifyLockKitGuard(bAdding_, syncPeer_);
}

void _LockKitBase::_CleanUp() {
  const int k = kind_.exchange(-1, std::memory_order_acq_rel);
  if (k < 0) return;
  c_.store(kNoCount, std::memory_order_release);
  // Waiters wake with a failed take; the primitive itself lives on with every thread
  // that still holds it.
  if (raw_) raw_->Close();
  {
    std::unique_ptr<pyx::AnyThreadRef> api, res;  // dropped outside the slots' lock
    {
      std::lock_guard<std::mutex> g(_SlotLock());
      api = std::move(api_.obj);
      res = std::move(res_.obj);
      api_.set = res_.set = true;
    }
  }
  // Bookings of an ended resource can never be given back; drop them. The guard's lock is
  // taken on its own, after the primitive's, so no lock order is formed.
  if (k != static_cast<int>(_ELockKitType::eMutex)) {
    if (auto guard = _LockKitGuard::_GetInstance()) guard->_DropLockKit(weak_from_this());
  }
}

bool _LockKitBase::_IsLockKitGuardEnabled() { return gGuardSwitch.load(std::memory_order_relaxed); }

void _LockKitBase::_DepInjection(bool bEnabled_) { gGuardSwitch.store(bEnabled_, std::memory_order_relaxed); }

bool _LockKitBase::_HelperA() {
  if (!rosterport::TMgrInstalled() || !PythonUsable()) return false;
  pyx::GilAcquire gil;
  py::object tmgr = rosterport::TaskManager();
  if (tmgr.is_none()) return false;
  py::object divCH = pyx::ExitSafeCallMethod(tmgr, "_HMDivCH");
  PyObject* d = divCH.ptr();
  const int truth = d ? pyx::ExitSafe([d] { return PyObject_IsTrue(d); }) : -1;
  if (truth < 0) PyErr_Clear();
  return truth == 0;
}

void _LockKitBase::_ReportOEC(_EFwErrorCode errCode_) {
  if (!_HelperA()) return;
  ReportSafely([&] { report::TwinFatal(errCode_); });
}

namespace {

// The time-out class, or none where its module is not there.
py::object TimeoutClass() {
  static int have = -1;
  constexpr const char* kMod = "qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan";
  if (have < 0) {
    try {
      pyx::Import(kMod);
      have = 1;
    } catch (const py::error_already_set& e) {
      if (!e.matches(PyExc_ImportError)) throw;
      have = 0;
    }
  }
  if (have != 1) return py::none();
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<py::object>(cls.Get([&] { return pyx::ImportAttr(kMod, "_Timeout"); }));
}

// The Python view of a primitive: its most derived class, none for none.
py::object CoreToPy(const std::shared_ptr<_LkCore>& c) {
  if (auto r = std::dynamic_pointer_cast<_LkRLockCore>(c)) return py::cast(r);
  if (auto b = std::dynamic_pointer_cast<_LkBoundedSemCore>(c)) return py::cast(b);
  if (auto s = std::dynamic_pointer_cast<_LkSemCore>(c)) return py::cast(s);
  return py::none();
}

}  // namespace

std::optional<Span> _LockKitBase::_TimeoutSpan(py::handle timeout_) {
  // The time-out's own check reports a value that is no time-out; where that module is not
  // there, anything that answers its span in nanoseconds counts as one.
  py::object tcls = TimeoutClass();
  if (!tcls.is_none()) {
    // The class's check by name: a class-level member tests may replace.
    if (!py::bool_(tcls.attr("IsTimeout"_n)(timeout_, py::arg("bThrowx_") = true))) return std::nullopt;
  } else if (timeout_.is_none() || !py::hasattr(timeout_, "toNSec"_n)) {
    return std::nullopt;
  }
  // The runtime's own time-out answers in C++; any other object by name.
  static const pyx::Hop<_Timeout> infinite("isInfiniteTimeout"), inNS("toNSec");
  const _Timeout* own = infinite.Native(timeout_);
  if (own && inNS.Native(timeout_) != own) own = nullptr;
  if (own ? own->isInfiniteTimeout()
          : py::hasattr(timeout_, infinite.name()) && py::bool_(pyx::Attr(timeout_, infinite.name())))
    return kInfinite;
  py::object ns;
  if (own) {
    const std::optional<int64_t> v = own->toNSec();
    ns = v ? py::object(py::int_(*v)) : py::object(py::none());
  } else {
    ns = pyx::Attr(timeout_, inNS.name());
  }
  if (!PyLong_Check(ns.ptr())) return std::nullopt;  // none once cleaned up
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(ns.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  // The infinite time-out has the span 0.
  if (overflow > 0 || v == 0) return kInfinite;
  if (overflow < 0 || v < 0) return Span::zero();
  return Span(v);
}

py::object _LockKitBase::_SpanTimeout(Span span_) {
  const bool infinite = span_ >= kFarSpan;
  py::object tcls = TimeoutClass();
  if (tcls.is_none()) {
    if (infinite) return py::none();
    return py::float_(static_cast<double>(std::max<int64_t>(span_.count(), 0)) * 1e-9);
  }
  // The class's factories by name: class-level members tests may replace.
  if (infinite) return tcls.attr("CreateInfiniteTimeout"_n)();
  // The span 0 would be the infinite time-out: a wait that must not wait gets the shortest.
  return tcls.attr("CreateTimeoutNS"_n)(std::max<int64_t>(span_.count(), 1));
}

py::object _LockKitBase::_PyLock(PyLockSlot _LockKitBase::*slot_, bool bApi_) {
  {
    std::lock_guard<std::mutex> g(_SlotLock());
    const PyLockSlot& sl = this->*slot_;
    if (sl.set) return sl.obj ? sl.obj->get() : py::object(py::none());
  }
  if (!_isValid()) return py::none();
  // The view of a member primitive shares the object: kept in the slot, it would keep the
  // object alive for ever. It is not kept; the view that lives is found again (one per
  // primitive).
  const bool keep = bApi_ || core_;
  // Made outside the lock: making a Python object may run other Python code.
  py::object made;
  if (bApi_) {
    made = py::cast(std::make_shared<_LkRLockCore>());
  } else {
    std::shared_ptr<_LkCore> c = _CoreShare();
    made = c.use_count() > 0 ? CoreToPy(c) : py::none();
  }
  std::lock_guard<std::mutex> g(_SlotLock());
  PyLockSlot& sl = this->*slot_;
  if (!sl.set && !keep) return made;
  if (!sl.set) {
    sl.set = true;
    sl.obj = std::make_unique<pyx::AnyThreadRef>(made);
    return made;
  }
  return sl.obj ? sl.obj->get() : py::object(py::none());
}

void _LockKitBase::_SetPyLock(PyLockSlot _LockKitBase::*slot_, py::object val_) {
  auto n = std::make_unique<pyx::AnyThreadRef>(std::move(val_));
  std::unique_ptr<pyx::AnyThreadRef> old;  // dropped outside the lock
  std::lock_guard<std::mutex> g(_SlotLock());
  PyLockSlot& sl = this->*slot_;
  old = std::move(sl.obj);
  sl.obj = std::move(n);
  sl.set = true;
}

py::object _LockKitBase::_PyApiLock() { return _PyLock(&_LockKitBase::api_, true); }
py::object _LockKitBase::_PyResLock() { return _PyLock(&_LockKitBase::res_, false); }
void _LockKitBase::_SetPyApiLock(py::object val_) { _SetPyLock(&_LockKitBase::api_, std::move(val_)); }
void _LockKitBase::_SetPyResLock(py::object val_) { _SetPyLock(&_LockKitBase::res_, std::move(val_)); }

QYR_UNWIND_HANDLER void _LockKitHold::_GiveAtEnd() noexcept {
  taken_ = false;
  try {
    _GiveNow();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    pyx::detail::StopEndedThread();
#endif
  } catch (...) {
  }
}

std::optional<int64_t> PyLockKitCount(py::handle count_) {
  if (!_GeneralTools::_IsInstance(count_, reinterpret_cast<PyObject*>(&PyLong_Type), true)) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(count_.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) {
    PyErr_SetString(PyExc_OverflowError, "initial count out of range");
    throw py::error_already_set();
  }
  return static_cast<int64_t>(v);
}

py::object PyTextOrNone(const std::string& text_) {
  if (text_.empty()) return py::none();
  return py::str(text_);
}

}  // namespace qyr
