// Locks: the brief lock, and the scope over a host lock.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace qyr::pyx {

// ---- brief lock ------------------------------------------------------------------------

namespace {
#if defined(__linux__)
void FutexWait(std::atomic<uint32_t>& word_, uint32_t seen_) {
  // Returns at once when the word is no longer `seen_`; a wake-up or a signal may end it
  // early: the caller looks again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen_, nullptr, nullptr, 0);
}
void FutexWakeOne(std::atomic<uint32_t>& word_) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
void FutexWait(std::atomic<uint32_t>& word_, uint32_t seen_) { word_.wait(seen_, std::memory_order_relaxed); }
void FutexWakeOne(std::atomic<uint32_t>& word_) { word_.notify_one(); }
#endif
}  // namespace

void BriefLock::LockSlow() {
  // A holder on another processor is through within a few hundred cycles.
  for (int i = 0; i < 64; ++i) {
    uint32_t c = state_.load(std::memory_order_relaxed);
    if (c == kFree && state_.compare_exchange_weak(c, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // From here on the lock is taken as kSleepers, so that its give wakes the next sleeper
  // (at worst one wake too many).
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) FutexWait(state_, kSleepers);
}

void BriefLock::WakeOne() { FutexWakeOne(state_); }

// ---- the scope over a host lock ---------------------------------------------------------

HostLockScope::HostLockScope(py::object lock) : lock_(std::move(lock)) {
  if (lock_.empty() || lock_.ptr() == Py_None) return;
  py::object r = ExitSafeCallMethod(lock_.ptr(), "acquire");
  if (!r) throw py::error_already_set();
  taken_ = r.ptr() != Py_False;
}

HostLockScope::~HostLockScope() {
  if (!taken_) return;
  taken_ = false;
  PyObject* lock = lock_.ptr();
  static const Name kRelease{"release"};
  GiveAtScopeEnd("while releasing a host lock", lock, [lock] {
    PyObject* r = ExitSafe([lock] { return PyObject_CallMethodNoArgs(lock, kRelease.get()); });
    if (r) DecRefAnyThread(r);
  });
}

void HostLockScope::Give() {
  if (!taken_) return;
  taken_ = false;
  py::object r = ExitSafeCallMethod(lock_.ptr(), "release");
  if (!r) throw py::error_already_set();
}

}  // namespace qyr::pyx
