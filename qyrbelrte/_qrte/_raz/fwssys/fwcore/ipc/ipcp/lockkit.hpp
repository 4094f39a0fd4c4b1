// The runtime's locks: counting, bounded and binary semaphores and the recursive,
// thread-owned mutex. Their public operations (Take, TakeWait, TakeNowait, Give) come
// from _LockKitBase; the classes here supply the hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"

namespace qyr {

class _SemaphoreBase : public _LockKitBase {
 public:
  _SemaphoreBase(int64_t initialCount_, bool bBounded_);
  explicit _SemaphoreBase(_Refused r_) : _LockKitBase(r_) {}

  bool _Take() override;
  bool _TakeWait(Span timeout_) override;
  bool _TakeNowait() override;
  // A bounded semaphore refuses a give that would pass its initial count (reported).
  bool _Give() override;
  std::string _ToString() override;
  void _CleanUp() override;
  int64_t _initialCount() const override;
  // Gives up to maxTryNum_ takes back, as far as the bound allows; answers how many.
  int64_t _TryRelease(int64_t maxTryNum_ = 1) override;

  // The initial count, none before the construction completed and after clean-up.
  std::optional<int64_t> _ic() const;

 protected:
  virtual const char* _ClassName() const { return "_SemaphoreBase"; }
  // For a class made with _Refused that adopts a primitive of its own (_AdoptCore).
  void _AdoptInitialCount(int64_t initialCount_) { ic_.store(initialCount_, std::memory_order_release); }

 private:
  static constexpr int64_t kNone = _Limits::MIN_INT;
  std::atomic<int64_t> ic_{kNone};
};

class _Semaphore : public _SemaphoreBase {
 public:
  explicit _Semaphore(int64_t initialCount_ = 1) : _SemaphoreBase(initialCount_, false) {}
  explicit _Semaphore(_Refused r_) : _SemaphoreBase(r_) {}

 protected:
  const char* _ClassName() const override { return "_Semaphore"; }
};

class _BoundedSemaphore : public _SemaphoreBase {
 public:
  explicit _BoundedSemaphore(int64_t initialCount_) : _SemaphoreBase(initialCount_, true) {}
  explicit _BoundedSemaphore(_Refused r_) : _SemaphoreBase(r_) {}
  // The bound (the initial count); none while invalid.
  std::optional<int64_t> maxCount() const { return initialCount(); }

 protected:
  const char* _ClassName() const override { return "_BoundedSemaphore"; }
};

// Bounded semaphore of count one, used for start and stop hand-offs between threads.
class _BinarySemaphore : public _BoundedSemaphore {
 public:
  // Created taken unless take_ is false; that take is booked with the lock ownership
  // guard for the creating task like any other.
  static std::shared_ptr<_BinarySemaphore> Create(bool take_ = true);

  struct _Key {
   private:
    _Key() = default;
    friend class _BinarySemaphore;
  };
  explicit _BinarySemaphore(_Key);

 protected:
  const char* _ClassName() const override { return "_BinarySemaphore"; }

 private:
  // Its primitive, in the object's own allocation (the last member).
  _LkBoundedSemCore own_;
};

// Recursive mutex owned by the thread that holds it (by its runtime thread id). Only the
// holder can give it back; takes nest to any depth. Its waits are watched (lockkitbasis.hpp,
// lkwait): bounded, named when they run out, ended by Ctrl+C on the main thread.
class _Mutex : public _LockKitBase {
 public:
  // take_: created held by the creating thread (depth 1). rank_: its place in the lock
  // order (lockkitrank.hpp); unranked by default.
  explicit _Mutex(bool take_ = false, const _LockRank& rank_ = _LockRank());

  bool _Take() override;
  bool _TakeWait(Span timeout_) override;
  bool _TakeNowait() override;
  // Refuses a free mutex (silently) and a give by another thread than the holder (reported).
  bool _Give() override;
  std::string _ToString() override;

  // The holder's runtime thread id, the invalid task id while free; none while invalid.
  std::optional<int64_t> _owner() const;

  // Take() and Give() for a caller that knows the calling thread's id (`tid_`, as
  // _LkThreadID() answers it): the same steps without asking for the id. The give asks
  // afresh when the mutex is not held by `tid_` (a scope that ends in a forked child, where
  // the thread has another id). `bWaitOn_`: a scoped holder's take, which never gives up
  // (see lkwait).
  bool _TakeAs(int64_t tid_, bool bWaitOn_ = false);
  bool _GiveAs(int64_t tid_);

 private:
  bool _TakeWaitAs(Span timeout_, int64_t tid_, bool bWaitOn_ = false);
  bool _GiveBy(_LkRLockCore* c_, int64_t tid_);

  // Its primitive, in the object's own allocation (the last member).
  _LkRLockCore own_;
};

}  // namespace qyr
