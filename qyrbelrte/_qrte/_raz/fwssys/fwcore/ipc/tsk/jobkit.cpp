#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include <pythread.h>
#include <unistd.h>

#include <atomic>

namespace qyr {

namespace {
// -1 not yet evaluated, 0 not supported, 1 supported.
std::atomic<int> gNativeIdSupport{-1};
}  // namespace

bool _JobKit::IsNativeThreadIdSupported() {
  int v = gNativeIdSupport.load(std::memory_order_acquire);
  if (v < 0) {
    // The host offers native thread ids from 3.8 on; racing first calls store the same.
    v = (PY_VERSION_HEX >= 0x03080000) ? 1 : 0;
    gNativeIdSupport.store(v, std::memory_order_release);
  }
  return v == 1;
}

int64_t _JobKit::GetCurPyThreadRuntimeID() {
  // The id of a thread never changes; ask the system once per thread.
  thread_local const int64_t nativeId = static_cast<int64_t>(::gettid());
  if (IsNativeThreadIdSupported()) return nativeId;
  return static_cast<int64_t>(PyThread_get_thread_ident());
}

}  // namespace qyr
