// The check that a field guarded by a lock is written with that lock held, for the leaf locks
// of code that runs under the GIL: the race detector takes the GIL for a lock, so a write
// that skips the field's own lock but holds the GIL is no race to it. PYX_ASSERT_HELD(lock)
// at such a write costs one predictable branch while the check is off. It is on in debug
// builds and in every process started with QYR_HELD_CHECK set to anything but "0" (the test
// run sets it before the runtime loads); a write reached without its lock writes one line
// naming the place and the lock and ends the process, as a failed assertion does.
//
// Where to assert: in a function or lambda whose caller takes the lock (a section's write
// split off, a step of a walk). The lock is a pyx::CheckedMutex (a std::mutex that notes its
// holder while the check is on), or any lock type with a `HeldByCaller(lock)` beside it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qyr::pyx {

namespace detail {
// Read once when the core library loads (QYR_HELD_CHECK, or a debug build).
extern const bool gHeldCheckOn;
[[noreturn]] void HeldMissing(const char* file_, int line_, const char* func_, const char* lock_) noexcept;
}  // namespace detail

// Whether the check is on in this process.
inline bool HeldCheckOn() { return detail::gHeldCheckOn; }

// A leaf mutex as std::mutex, which knows its holder while the check is on.
class CheckedMutex {
 public:
  void lock() {
    m_.lock();
    if (HeldCheckOn()) owner_.store(Self(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!m_.try_lock()) return false;
    if (HeldCheckOn()) owner_.store(Self(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    if (HeldCheckOn()) owner_.store(0, std::memory_order_relaxed);
    m_.unlock();
  }
  // True when the calling thread holds it (always false while the check is off).
  bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == Self(); }

 private:
  static uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }
  std::mutex m_;
  std::atomic<uintptr_t> owner_{0};
};

inline bool HeldByCaller(const CheckedMutex& m_) { return m_.HeldByCaller(); }

}  // namespace qyr::pyx

#define PYX_ASSERT_HELD(lock_)                                                            \
  do {                                                                                    \
    if (__builtin_expect(::qyr::pyx::detail::gHeldCheckOn, 0) && !HeldByCaller(lock_))    \
      ::qyr::pyx::detail::HeldMissing(__FILE__, __LINE__, __func__, #lock_);              \
  } while (false)
