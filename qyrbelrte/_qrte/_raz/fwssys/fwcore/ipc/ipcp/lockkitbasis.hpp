// Synchronisation resource base: the primitives on which the runtime's mutex and
// semaphores block, and the common base class of those resources.
//
// A semaphore keeps its count and its waiters as one state under one leaf mutex, so a
// take and a give can never see each other half done; the recursive lock keeps its owner
// and depth in atomics and takes the leaf mutex only to park and wake waiters. Each resource holds its primitive
// by std::shared_ptr (the runtime mutex as a member, where a share of the mutex is a share of
// it) and every operation that may wait works on its own share: a clean-up closes the
// primitive (waiters wake with a failed take) but never frees it under a thread that is
// still inside.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/lockkitrank.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Primitives
// ----------------------------------------------------------------------------------------

// The state shared by every primitive: a leaf mutex (never held while calling Python or
// while waiting for the GIL), the spot where waiters park (pyx's one wait) and the closed
// flag.
class _LkCore {
 public:
  using Clock = std::chrono::steady_clock;
  using Span = std::chrono::nanoseconds;
  // Wait without limit.
  static constexpr Span kInfinite = Span::max();

  virtual ~_LkCore() = default;
  _LkCore(const _LkCore&) = delete;
  _LkCore& operator=(const _LkCore&) = delete;

  // Ends the primitive: every waiter wakes with a failed take; later takes and gives fail.
  void Close();
  bool IsClosed() const;
  // Threads parked in a waiting take (for tests that need a waiter in place).
  int64_t _NumWaiters() const;
  // The leaf mutex, for an owner's sections of a few stores that never wait (it is
  // already renewed in a forked child, and taken whole before the fork).
  std::mutex& _Leaf() const { return m_; }

 protected:
  _LkCore() = default;

  // The semaphores' take: when canTake() holds, by calling doTake(), both under the mutex.
  // Waits at most `span` on the monotonic clock (kInfinite: without limit; zero or less:
  // not at all).
  // Tries first; only a take that must wait releases the GIL, and it takes the GIL back
  // after it has left the mutex. Answers false when the wait ended without a take or the
  // primitive was closed. Inside a _LkSignalScope on the main thread a signal ends the
  // wait's park, and the exception of a handler that raises passes on.
  template <class CanTake, class DoTake>
  bool _Acquire(Span span, CanTake canTake, DoTake doTake);

  // Runs f under the mutex; f never waits. The GIL is released only when the mutex is
  // busy, and taken back after the mutex is left.
  template <class F>
  auto _Locked(F&& f) const;

  // Under m_, after a change that lets takes go on: how many waiters to wake (at most
  // `n_`). A waiter that was woken and has not looked at the state yet is not woken again,
  // so a thread that takes and gives in a loop does not wake sleepers for nothing.
  int64_t _WakesFor(int64_t n_);
  void _Wake(int64_t wakes_);

  // Under m_, after each wake of a parked take, whatever woke it: the wake is taken note of.
  void _Woke() {
    if (pendingWakes_ > 0) --pendingWakes_;
  }
  // Under m_, as a waiting take leaves its parks: it no longer counts as a waiter.
  void _Unpark();
  // A take that a signal handler's exception ended: a wake-up meant for it goes on to the
  // next waiter.
  void _PassWake();

  // In a forked child: the forking thread's runtime id changed from `was_` to `is_` (or
  // stayed so); no other thread came along.
  virtual void _AfterForkOwner(int64_t /*was_*/, int64_t /*is_*/) {}

 public:
  // A give that its owner refused because it was cleaned up: the calling thread holds one
  // level less for the lock order (a lock only).
  virtual void _RankGiveRefused() {}

 protected:

  mutable std::mutex m_;
  pyx::WaitSpot spot_;
  // Changed under m_; atomic so that a lock's take and give without m_ can read them.
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> waiters_{0};  // threads inside a waiting take
  int64_t pendingWakes_ = 0;  // wakes sent that no waiter has taken note of yet

 private:
  // The fork registry's hooks: the state reaches a forked child whole (m_'s holders never
  // wait), with its mutex given back and a fresh condition variable, without the parent's waiters and
  // without the holds of the threads that stayed behind.
  friend class pyx::ForkHook<_LkCore>;
  void _BeforeFork() { m_.lock(); }
  void _AfterForkParent() { m_.unlock(); }
  void _AfterForkChild();
  pyx::ForkHook<_LkCore> forkHook_{this};  // the last member
};

// Counting semaphore, or bounded when created so (its bound is its initial value).
class _LkSemCore : public _LkCore {
 public:
  // eOverflow: a counting semaphore's count would leave the 64-bit range.
  enum class EGive { eGiven, eAboveBound, eOverflow, eClosed };

  // Throws a ValueError (the host's refusal) for a negative initial value.
  explicit _LkSemCore(int64_t initial_ = 1) : _LkSemCore(initial_, false) {}

  bool Take(Span span_ = kInfinite);
  // Gives `n_` permits at once, or none when that would pass the bound or the count's
  // range (or closed).
  EGive Give(int64_t n_ = 1);
  // Gives as many of `n_` permits as the bound (or the count's range) allows; answers how many.
  int64_t GiveUpTo(int64_t n_);

  int64_t Value() const;
  bool IsBounded() const { return bound_ >= 0; }
  int64_t Bound() const { return bound_; }

 protected:
  _LkSemCore(int64_t initial_, bool bBounded_);

 private:
  int64_t value_ = 0;
  const int64_t bound_;  // -1: no bound
};

// Bounded semaphore (a class of its own so that Python sees the host's two kinds).
class _LkBoundedSemCore : public _LkSemCore {
 public:
  explicit _LkBoundedSemCore(int64_t initial_ = 1) : _LkSemCore(initial_, true) {}
};

// Recursive lock owned by a thread (by its runtime thread id). Its owner and depth are
// atomics outside the leaf mutex: a take of a free lock is one compare-and-swap, a re-take
// and a give by the holder plain stores, and only a give that finds waiters parked (and the
// waiters themselves) take the leaf mutex. A waiter counts itself in waiters_ before it
// looks at the owner, and a give frees the owner before it reads waiters_ (both in the
// single total order), so a give never misses a waiter that is about to sleep.
class _LkRLockCore : public _LkCore {
 public:
  static constexpr int64_t kNoOwner = _Limits::MIN_INT;
  enum class EGive { eGiven, eFree, eNotOwner, eClosed };

  _LkRLockCore() = default;
  explicit _LkRLockCore(const _LockRank& rank_) : rank_(rank_) {}
  // A lock that ends while its thread holds it is not held any more.
  ~_LkRLockCore() override { lockrank::NoteGiven(this, rank_, true); }

  // How a take waits: as the host's lock (without limit when asked so, signals only inside
  // a _LkSignalScope), or as the runtime's mutex (see lkwait), for a scoped holder a take
  // without limit that never gives up (eWatchedOn).
  enum class EWait { eHost, eWatched, eWatchedOn };

  // Takes for `tid_` (at once when `tid_` holds it already). A take that may wait is
  // checked against the lock order unless the caller did so already (bRankChecked_).
  bool Take(int64_t tid_, Span span_ = kInfinite, bool bRankChecked_ = false, EWait how_ = EWait::eHost) {
    if (span_ > Span::zero() && !bRankChecked_) lockrank::CheckTake(this, rank_);
    const bool r = TryTake(tid_, 1) || (span_ > Span::zero() && _Wait(tid_, 1, span_, how_));
    if (r) lockrank::NoteTaken(this, rank_);
    return r;
  }
  EGive Give(int64_t tid_) {
    const EGive r = _Give(tid_);
    lockrank::NoteGiven(this, rank_);
    return r;
  }
  // Gives back every take of `tid_`; answers the depth it held (0: not the holder).
  int64_t GiveAll(int64_t tid_);
  // Takes `n_` times at once for `tid_` (the pair of GiveAll).
  bool TakeDepth(int64_t tid_, int64_t n_, Span span_ = kInfinite);

  // The take that never waits and records nothing: `n_` more levels for the holder, or a
  // free lock claimed for `tid_`. False when closed or held by another thread.
  bool TryTake(int64_t tid_, int64_t n_) {
    if (closed_.load(std::memory_order_seq_cst)) return false;
    int64_t o = owner_.load(std::memory_order_seq_cst);
    if (o == tid_) {  // only the holder ever stores its own id, so it holds the lock
      depth_.store(depth_.load(std::memory_order_relaxed) + n_, std::memory_order_relaxed);
      return true;
    }
    if (o != kNoOwner || !owner_.compare_exchange_strong(o, tid_, std::memory_order_seq_cst)) return false;
    depth_.store(n_, std::memory_order_relaxed);
    return true;
  }

  int64_t Owner() const { return owner_.load(std::memory_order_seq_cst); }
  // Exact for the holder; another thread may see a take or give in the making.
  int64_t Depth() const { return depth_.load(std::memory_order_relaxed); }
  // Owner and depth read together (a held lock with its depth, a free one with 0).
  std::pair<int64_t, int64_t> State() const;

  const _LockRank& Rank() const { return rank_; }
  // Gives an unranked lock its rank; only while no other thread knows the lock.
  void _SetRank(const _LockRank& rank_) { this->rank_ = rank_; }
  // The order check of a take that may wait, for a caller that tries first.
  void _CheckRank() const { lockrank::CheckTake(this, rank_); }
  void _RankGiveRefused() override { lockrank::NoteGiven(this, rank_); }

 protected:
  // A lock that the forking thread holds stays its own in the child; one that another
  // thread held is free there (that thread is gone, and would never give it back).
  void _AfterForkOwner(int64_t was_, int64_t is_) override;

 private:
  EGive _Give(int64_t tid_) {
    if (closed_.load(std::memory_order_seq_cst)) return EGive::eClosed;
    const int64_t o = owner_.load(std::memory_order_seq_cst);
    if (o == kNoOwner) return EGive::eFree;
    if (o != tid_) return EGive::eNotOwner;
    const int64_t d = depth_.load(std::memory_order_relaxed) - 1;
    if (d > 0) {
      depth_.store(d, std::memory_order_relaxed);
    } else {
      _Free();
    }
    return EGive::eGiven;
  }
  // The holder frees the lock and wakes a parked waiter, if any.
  void _Free() {
    depth_.store(0, std::memory_order_relaxed);
    owner_.store(kNoOwner, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0) _WakeOne();
  }
  void _WakeOne();
  // The waiting take: parks under the leaf mutex until the lock is free (GIL given up).
  bool _Wait(int64_t tid_, int64_t n_, Span span_, EWait how_ = EWait::eHost);
  // A step of the shutdown: every parked waiter of the lock `self_` looks again.
  static void _WakeParked(void* self_);

  std::atomic<int64_t> owner_{kNoOwner};
  std::atomic<int64_t> depth_{0};
  _LockRank rank_;
};

// A watched wait (a runtime mutex's, `_LkRLockCore::EWait::eWatched`) is bounded and
// named when it runs out:
// - it waits at most the lock-wait bound (lkwait::Bound(); a wait asked for longer ends
//   there too), and once a step of the framework's shutdown came while it waited, at most
//   lkwait::ShutdownGrace() after that step; a wait that ends so answers false and prints
//   one urgent line naming the waiting thread, the holder and, where the holder waits for
//   another runtime mutex itself, that mutex's holder and so on (a deadlock shows whole);
// - a C++ caller's take without limit (a scoped holder's, or one outside a
//   _LkSignalScope or inside a _LkWaitOnScope) prints that line at the bound and at the
//   shutdown's grace and waits on: it answers false only for a mutex cleaned up meanwhile;
// - on the main thread with the GIL a signal ends its park and the signal handlers run,
//   also for C++ callers: inside a _LkSignalScope what a handler raises passes on; outside
//   it a KeyboardInterrupt is booked as the runtime books Ctrl+C (_BookKBI) and any other
//   exception is raised again as soon as the main thread runs Python code; a timed take
//   then answers false, one without limit waits on.
// A watched wait that has parked for a quarter second is listed (for the lines of other
// waits) and woken by the shutdown's steps; one that ends sooner costs neither.
// With the ending switch on (the test run's), a wait that the bound ends, whoever takes,
// ends the process instead: its line goes to the standard error (pyx's WriteFatalLine) and
// the process aborts, so a deadlock fails its test within its time-out rather than hang it.
// A wait that a shutdown step's grace ends is left as above, except that a C++ caller's,
// which waits on, still ends the process at the bound.
namespace lkwait {
// The bound: `QYR_LOCK_WAIT_S` seconds (read once, when first needed) or 60 s.
_LkCore::Span Bound();
// Sets the bound (at least 1 ms) for the waits from now on; answers the former one.
_LkCore::Span SetBound(_LkCore::Span span_);
// How long a watched wait goes on after a step of the shutdown: 5 s, or the bound when
// that is shorter.
_LkCore::Span ShutdownGrace();
// The ending switch: `QYR_LOCK_WAIT_FATAL` set to anything but "0" (read once, when first
// needed), off otherwise. SetEnds sets it from now on and answers the former setting.
bool Ends();
bool SetEnds(bool on_);
// A watched wait parked now: the waiting thread, the thread holding the mutex (kNoOwner:
// none), the mutex's rank and construction site ("" for an unranked one), how long so far.
struct Parked {
  int64_t waiter = 0;
  int64_t holder = 0;
  std::string lock;
  _LkCore::Span waited{0};
};
// The watched waits parked for at least `atLeast_` (for the live view); no GIL needed.
std::vector<Parked> ParkedNow(_LkCore::Span atLeast_);
}  // namespace lkwait

// While alive on a thread, blocking takes of that thread pass on the exception of a signal
// handler (Ctrl+C) as the host's locks do. Opened by the Python bindings only; C++ callers
// never get a Python exception from a take.
class _LkSignalScope {
 public:
  _LkSignalScope();
  ~_LkSignalScope();
  _LkSignalScope(const _LkSignalScope&) = delete;
  _LkSignalScope& operator=(const _LkSignalScope&) = delete;
  static bool Active();

 private:
  bool prev_ = false;
};

// While alive on a thread, a watched take without limit of that thread never gives up (see
// lkwait), also one nested in a Python call's take (a _LkSignalScope): opened by the C++
// scoped holders around a take of a kind other than the runtime mutex (whose own takes
// are told so by EWait::eWatchedOn), whose hooks may take a runtime mutex.
class _LkWaitOnScope {
 public:
  _LkWaitOnScope();
  ~_LkWaitOnScope();
  _LkWaitOnScope(const _LkWaitOnScope&) = delete;
  _LkWaitOnScope& operator=(const _LkWaitOnScope&) = delete;

 private:
  bool prev_ = false;
};

// The calling thread's runtime id (`_JobIDKit::GetCurPyThreadRuntimeID`), kept per thread for
// the takes and gives, which ask it each time; a forked child asks afresh.
int64_t _LkThreadID();

// While alive on a thread, the lock guard's notices of that thread's takes and gives book
// against the task id handed down (what the task manager has just answered the thread for
// its task, none for no task) without asking the task manager. Scopes nest. Made only by
// the task manager, around C++ steps that run no Python code.
class _LkCurTaskScope {
 public:
  explicit _LkCurTaskScope(std::optional<int64_t> taskUID_);
  ~_LkCurTaskScope();
  _LkCurTaskScope(const _LkCurTaskScope&) = delete;
  _LkCurTaskScope& operator=(const _LkCurTaskScope&) = delete;

 private:
  bool on_ = false, has_ = false;
  int64_t uid_ = 0;
};
// A task's id as the guard books it (its badge's `dtaskUID`): none for none, no id or one
// beyond 64 bits. Never raises. Needs the GIL.
std::optional<int64_t> _LkTaskUIDOf(py::handle task_);

// The host's longest supported wait in seconds (threading.TIMEOUT_MAX).
double _LkTimeoutMaxSec();
// Seconds (finite, not negative) to a span; spans beyond the clock's reach wait without limit.
_LkCore::Span _LkSecondsToSpan(double sec_);

// ----------------------------------------------------------------------------------------
// Resource base
// ----------------------------------------------------------------------------------------

class _LockKitBase : public _AbsSlotsObject {
 public:
  enum class _ELockKitType : int32_t { eMutex = 0, eSemaphore = 1, eBoundedSemaphore = 2 };
  using Span = _LkCore::Span;
  static constexpr Span kInfinite = _LkCore::kInfinite;

  // Checks the count by kind (a mutex 0..1, a bounded semaphore at least 1): a refused count
  // is reported and leaves the object invalid. A negative count of a counting semaphore is
  // refused by its primitive with the host's ValueError. The constructor never takes the
  // primitive.
  // bNativeHooks_: the class implements the hooks on the primitive itself (the runtime's
  // mutex and semaphores), and the counter follows the primitive's state. Otherwise (the
  // base as such, and its Python subclasses) the hooks are abstract and the counter is a
  // plain value that the subclass keeps through _IncCounter / _DecCounter.
  _LockKitBase(_ELockKitType eLockKitType_, int64_t initialCount_ = 0, bool bNativeHooks_ = true);
  // An object whose construction was refused (its arguments failed their checks, which
  // reported them): invalid for its whole life.
  struct _Refused {};
  explicit _LockKitBase(_Refused, bool bNativeHooks_ = true);
  ~_LockKitBase() override;

  // The public operations: false for an invalid object, else the hook's answer. Successful
  // takes and gives of a resource that is not a mutex are told to the lock ownership guard.
  bool Take(const std::shared_ptr<_LockKitBase>& syncPeer_ = nullptr);
  // Waits at most `timeout_` (kInfinite: without limit).
  bool TakeWait(Span timeout_);
  // A time-out object (`_Timeout`): refused (false) when it is none or no time-out; its
  // span 0 waits without limit. Needs the GIL.
  bool TakeWait(py::handle timeout_);
  bool TakeNowait();
  bool Give();

  bool _isValid() const { return kind_.load(std::memory_order_acquire) >= 0; }
  bool isMutex() const { return _Is(_ELockKitType::eMutex); }
  bool isSemaphore() const { return _Is(_ELockKitType::eSemaphore); }
  bool isBoundedSemaphore() const { return _Is(_ELockKitType::eBoundedSemaphore); }
  bool isBinarySemaphore() const { return isBoundedSemaphore() && _initialCount() == 1; }
  // None while invalid.
  std::optional<int64_t> initialCount() const;
  std::optional<int64_t> counter() const;
  // The kind, none while invalid.
  std::optional<_ELockKitType> _kind() const;
  bool _NativeHooks() const { return native_; }
  // A runtime mutex (`_Mutex`, also of a Python subclass: its hooks are always the C++ ones).
  bool _IsRuntimeMutex() const { return runtimeMutex_; }

  // The counter without the validity check (none once cleaned up), and its primitives. None
  // stays none under _IncCounter / _DecCounter. Raise OverflowError past the 64-bit range.
  std::optional<int64_t> _counter() const;
  void _SetCounter(std::optional<int64_t> val_);
  void _IncCounter() { _AddToCounter(1); }
  void _DecCounter() { _AddToCounter(-1); }

  // The primitive: a _LkRLockCore for a mutex, a _LkSemCore / _LkBoundedSemCore for the
  // semaphores; null when the construction was refused or after clean-up.
  std::shared_ptr<_LkCore> _resLock() const;

  // The Python views of the API lock and the resource lock (`_apiLock`, `_resLock`): a new
  // recursive lock and the primitive unless a setter stored something else; none before a
  // successful construction and after clean-up. Need the GIL.
  py::object _PyApiLock();
  py::object _PyResLock();
  void _SetPyApiLock(py::object val_);
  void _SetPyResLock(py::object val_);

  // Hooks. The base takes and gives nothing.
  virtual bool _Take() { return false; }
  virtual bool _TakeWait(Span /*timeout_*/) { return false; }
  virtual bool _TakeNowait() { return false; }
  virtual bool _Give() { return false; }
  virtual int64_t _initialCount() const { return 0; }
  virtual int64_t _TryRelease(int64_t /*maxTryNum_*/ = 1) { return 0; }
  void _CleanUp() override;
  std::string _ToString() override { return std::string(); }

  // The guard switch (on at load).
  static bool _IsLockKitGuardEnabled();
  // The report gate: true while a task manager exists and the lifecycle has neither started
  // its framework services nor begun a coordinated shutdown. Never raises.
  static bool _HelperA();
  // Sets the guard switch.
  static void _DepInjection(bool bEnabled_);

  // The span of a time-out object; none when it is refused (none, no time-out, cleaned
  // up). Needs the GIL.
  static std::optional<Span> _TimeoutSpan(py::handle timeout_);
  // A time-out object for a span (the infinite time-out for kInfinite). Needs the GIL.
  static py::object _SpanTimeout(Span span_);

 protected:
  template <class C>
  C* _Core() const { return static_cast<C*>(raw_); }
  // A share of the primitive for a take that may wait: the primitive stays alive for the
  // waiter whatever happens to this object meanwhile.
  template <class C>
  std::shared_ptr<C> _CoreRef() const { return std::static_pointer_cast<C>(_CoreShare()); }

  // For a class that holds its primitive as a member of its own (one allocation for both):
  // made with _Refused, it adopts the primitive, built, in its constructor; the object is
  // then valid. A share of that primitive is a share of the object.
  void _AdoptCore(_LkCore* prim_, _ELockKitType eLockKitType_);

  // Reports through the reduced logging interface while the report gate is open. Never
  // raises, whatever the logging does.
  static void _ReportOEC(_EFwErrorCode errCode_);

  bool runtimeMutex_ = false;  // set by _Mutex's constructor only

 public:
  // For the Python binding: a take whose peer was given but is not a resource.
  enum class _ETakeOp { eTake, eTakeWait, eTakeNowait };
  bool _TakeOp(_ETakeOp op_, Span timeout_, const std::shared_ptr<_LockKitBase>& syncPeer_, bool bBadPeer_);
  // The public operations where the hook answers a Python value: a Python subclass's
  // override (bPyHook_; called on `self_`, the time-out handed on unchanged) or the base's
  // abstract hook (answers none). The answer is the hook's value as it is; Give answers
  // false for no value and for a false value. Need the GIL.
  py::object _PyTakeOp(py::handle self_, _ETakeOp op_, py::handle timeout_,
                       const std::shared_ptr<_LockKitBase>& syncPeer_, bool bBadPeer_, bool bPyHook_);
  py::object _PyGiveOp(py::handle self_, bool bPyHook_);
  // The guard's notification on its own (`__NotifyLockKitGuard`): a peer that is no
  // resource (bBadPeer_) is reported and the guard is not told.
  void _PyNotifyLockKitGuard(bool bAdding_, const std::shared_ptr<_LockKitBase>& syncPeer_, bool bBadPeer_);

  // While quiet, the guard's notices of this resource are kept in their order instead of
  // told (for a resource that only its maker's C++ steps reach); ending it tells them in
  // that order (bTell_: someone else may still hold the resource) or drops them. Started
  // before the first take, ended once by the maker.
  void _BeginQuiet();
  void _EndQuiet(bool bTell_);
  bool _IsQuiet() const { return quiet_.load(std::memory_order_acquire); }
  // A give by a giver that holds no booking of this resource: while quiet, its notice is
  // kept as such without asking whose task gives (the guard books such a give on the
  // longest-standing holder, whoever gives); otherwise as Give.
  bool _GiveUnbooked();

 private:
  struct QuietLog;
  // Keeps a notice while quiet (under the log's lock); false once the quiet has ended.
  bool _KeepQuiet(bool bAdding_, int64_t taskID_, const std::shared_ptr<_LockKitBase>& syncPeer_);
  bool _Is(_ELockKitType t) const { return kind_.load(std::memory_order_acquire) == static_cast<int>(t); }
  // After a take's hook: tells the guard of a successful take of a resource that is not a mutex.
  void _AfterTake(int k_, bool bTaken_, const std::shared_ptr<_LockKitBase>& syncPeer_, bool bBadPeer_);
  void _NotifyLockKitGuard(bool bAdding_, const std::shared_ptr<_LockKitBase>& syncPeer_);
  // The live count of the primitive (free permits, or the mutex's depth); none while invalid.
  std::optional<int64_t> _LiveCount() const;
  void _AddToCounter(int64_t d_);

  static constexpr int64_t kNoCount = std::numeric_limits<int64_t>::min();

  std::shared_ptr<_LkCore> _CoreShare() const;

  std::atomic<int> kind_{-1};     // -1: invalid
  // Set once by the constructor, never reset: the primitive (raw_), and its owner where it
  // is not a member of the object itself (core_; null for a member).
  std::shared_ptr<_LkCore> core_;
  _LkCore* raw_ = nullptr;
  const bool native_;
  // The counter: the value itself, or for native hooks while valid, what it differs from
  // the primitive's live count by. kNoCount: none.
  std::atomic<int64_t> c_{kNoCount};
  // The Python views of the two locks; a slot that is not set yet answers the default.
  struct PyLockSlot {
    bool set = false;
    std::unique_ptr<pyx::AnyThreadRef> obj;  // null: none
  };
  py::object _PyLock(PyLockSlot _LockKitBase::*slot_, bool bApi_);
  void _SetPyLock(PyLockSlot _LockKitBase::*slot_, py::object val_);
  // Guards the two slots: the primitive's leaf mutex (an object makes and frees no lock
  // and no fork registration of its own), a process-wide one without primitive.
  std::mutex& _SlotLock() const;
  PyLockSlot api_, res_;
  std::atomic<bool> quiet_{false};
  std::shared_ptr<QuietLog> qlog_;  // set before the quiet starts (before any other thread sees it), kept
};

// Calls `fn_(*args_, **kwargs_)` (args_ and kwargs_ may be null), or the method `name_` of
// `self_` with one argument or none, and holds the answer where the unwinding by which the
// host ends a daemon thread inside the call (at exit) drops no reference without the GIL.
// Throws py::error_already_set when the call raises. Need the GIL.
std::unique_ptr<pyx::AnyThreadRef> _LkCallHeld(PyObject* fn_, PyObject* args_ = nullptr, PyObject* kwargs_ = nullptr);
std::unique_ptr<pyx::AnyThreadRef> _LkCallMethodHeld(PyObject* self_, const char* name_, PyObject* arg_ = nullptr);

// Lets Python subclasses of a resource class T supply its hooks to C++ callers (the guard's
// give-back, C++ code that takes and gives). Python callers reach the overrides directly.
template <class T>
class PyLockKitT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  using Span = typename T::Span;

  bool _Take() override { return _Truth("_Take", [] { return nullptr; }, [this] { return T::_Take(); }); }
  bool _TakeNowait() override {
    return _Truth("_TakeNowait", [] { return nullptr; }, [this] { return T::_TakeNowait(); });
  }
  bool _TakeWait(Span timeout_) override {
    return _Truth("_TakeWait", [timeout_] { return _Held(py::make_tuple(T::_SpanTimeout(timeout_))); },
                  [this, timeout_] { return T::_TakeWait(timeout_); });
  }
  bool _Give() override { return _Truth("_Give", [] { return nullptr; }, [this] { return T::_Give(); }); }
  int64_t _TryRelease(int64_t maxTryNum_ = 1) override {
    std::optional<int64_t> r;
    if (pyx::detail::PythonUsable()) r = pyx::UnderGil([&]() -> std::optional<int64_t> {
        std::unique_ptr<pyx::AnyThreadRef> ov = _Override("_TryRelease");
        if (!ov) return std::nullopt;
        py::dict kw;
        kw["maxTryNum_"] = maxTryNum_;
        std::unique_ptr<pyx::AnyThreadRef> kwargs = _Held(std::move(kw));
        std::unique_ptr<pyx::AnyThreadRef> n = _LkCallHeld(ov->ptr(), nullptr, kwargs->ptr());
        int overflow = 0;
        const long long v = PyLong_Check(n->ptr()) ? PyLong_AsLongLongAndOverflow(n->ptr(), &overflow) : 0;
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        return overflow ? 0 : static_cast<int64_t>(v);
      });
    return r ? *r : T::_TryRelease(maxTryNum_);
  }

 private:
  static std::unique_ptr<pyx::AnyThreadRef> _Held(py::object o) {
    return std::make_unique<pyx::AnyThreadRef>(std::move(o));
  }
  // The Python override of a hook, or none (not overridden, or set to something that cannot
  // be called). Needs the GIL.
  std::unique_ptr<pyx::AnyThreadRef> _Override(const char* name_) {
    py::function ov;
    try {
      ov = pyx::Override(static_cast<const T*>(this), name_);
    } catch (const py::type_error&) {
      return nullptr;
    }
    return ov ? _Held(std::move(ov)) : nullptr;
  }
  // The truth of the Python override's answer, or the class's own hook where there is none.
  // Every reference that lives while the override runs is held by an AnyThreadRef.
  template <class Args, class Native>
  bool _Truth(const char* name_, Args args_, Native native_) {
    std::optional<bool> r;
    if (pyx::detail::PythonUsable()) r = pyx::UnderGil([&]() -> std::optional<bool> {
        std::unique_ptr<pyx::AnyThreadRef> ov = _Override(name_);
        if (!ov) return std::nullopt;
        std::unique_ptr<pyx::AnyThreadRef> args = args_();
        std::unique_ptr<pyx::AnyThreadRef> a = _LkCallHeld(ov->ptr(), args ? args->ptr() : nullptr);
        return pyx::Truth(a->ptr());
      });
    return r ? *r : native_();
  }
};

// The one scope type for C++ code that holds a runtime mutex or semaphore: takes it when
// made and gives it back at the end of the scope. The scope keeps its own share of the
// resource, so the resource stays alive for the scope even when its owner drops it
// meanwhile; none, or a resource cleaned up meanwhile, is simply not taken (owns() tells).
// The destructor never throws: the unwinding by which the host ends a daemon thread at exit
// inside the give stops the thread there (see pyx::ExitSafe), and an error that a Python
// subclass's give raises is dropped.
class _LockKitHold {
 public:
  explicit _LockKitHold(std::shared_ptr<_LockKitBase> res_);
  // As above, taken by the calling thread whose id (_LkThreadID()) the caller read already:
  // a function taking several holds reads the id once.
  _LockKitHold(std::shared_ptr<_LockKitBase> res_, int64_t tid_);
  // Adopts a take that the caller made already: the scope gives it back.
  _LockKitHold(std::shared_ptr<_LockKitBase> res_, std::adopt_lock_t) : r_(std::move(res_)), taken_(r_ != nullptr) {}
  // The runtime mutex behind a Python object (a `_Mutex`, also of a Python subclass); none
  // or any other object takes nothing. Needs the GIL.
  explicit _LockKitHold(py::handle mutex_);
  ~_LockKitHold() {
    if (taken_) _GiveAtEnd();
  }
  _LockKitHold(const _LockKitHold&) = delete;
  _LockKitHold& operator=(const _LockKitHold&) = delete;

  bool owns() const { return taken_; }
  // Gives the take back before the scope ends, once: later calls and the scope's end give
  // nothing. What the give raises passes on.
  void Give() {
    if (!taken_) return;
    taken_ = false;
    _GiveNow();
  }

 private:
  void _GiveNow();
  void _GiveAtEnd() noexcept;

  std::shared_ptr<_LockKitBase> r_;
  // A runtime mutex taken by the scope: the taking thread's id, which the give uses again
  // (a scope ends on the thread that made it). 0: any other take.
  int64_t tid_ = 0;
  bool taken_ = false;
};

// For the Python bindings of the resources: an initial count given from Python, none when
// it is no integer (the type check reports it); a count beyond 64 bits raises OverflowError.
std::optional<int64_t> PyLockKitCount(py::handle count_);
// The runtime mutex behind a Python object as `_LockKitHold(py::handle)` takes it; null for
// none or any other object. Needs the GIL.
std::shared_ptr<_LockKitBase> LockKitResOf(py::handle mutex_);
// A text form for Python: none for the empty text of an invalid object.
py::object PyTextOrNone(const std::string& text_);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_LockKitBase::_ELockKitType)
