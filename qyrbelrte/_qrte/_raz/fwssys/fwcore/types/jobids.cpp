#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"

#include <pythread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace qyr {

// ----------------------------------------------------------------------------------------
// Thread-id cache (no GIL)
// ----------------------------------------------------------------------------------------

namespace {

// The calling thread's native id, asked of the system once per thread.
thread_local int64_t tNativeThreadId = 0;

int64_t CachedNativeThreadId() {
  if (tNativeThreadId == 0) tNativeThreadId = static_cast<int64_t>(::gettid());
  return tNativeThreadId;
}

// -1 not yet evaluated, 0 not supported, 1 supported.
std::atomic<int> gNativeIdSupport{-1};

int64_t FreshRuntimeID() {
  return _JobIDKit::IsNativeThreadIdSupported() ? static_cast<int64_t>(::gettid())
                                                : static_cast<int64_t>(PyThread_get_thread_ident());
}

// The forking thread gets a new native id in the child (the child's process id): the
// child hook runs on it and forgets the cached one.
struct ThreadIdFork {
  int64_t forkingId = 0;
  void _BeforeFork() { forkingId = _JobIDKit::GetCurPyThreadRuntimeID(); }
  void _AfterForkParent() {}
  void _AfterForkChild() { tNativeThreadId = 0; }
  pyx::ForkHook<ThreadIdFork> hook{this};
};
ThreadIdFork* const gThreadIdFork = new ThreadIdFork();

}  // namespace

int _TaskIDDefines::_NativeThreadIdSupportEval() { return gNativeIdSupport.load(std::memory_order_acquire); }

bool _JobIDKit::IsNativeThreadIdSupported() {
  int v = gNativeIdSupport.load(std::memory_order_acquire);
  if (v < 0) {
    // The host offers native thread ids from 3.8 on; racing first calls store the same.
    v = (PY_VERSION_HEX >= 0x03080000) ? 1 : 0;
    gNativeIdSupport.store(v, std::memory_order_release);
  }
  return v == 1;
}

int64_t _JobIDKit::GetCurPyThreadRuntimeID() {
  if (IsNativeThreadIdSupported()) return CachedNativeThreadId();
  return static_cast<int64_t>(PyThread_get_thread_ident());
}

std::pair<int64_t, int64_t> _JobIDKit::_ForkingThreadRuntimeIDs() {
  return {gThreadIdFork->forkingId, FreshRuntimeID()};
}

// ----------------------------------------------------------------------------------------
// Task ids
// ----------------------------------------------------------------------------------------

namespace jobids {
std::optional<int64_t> IntValue(py::handle o) {
  if (!PyLong_Check(o.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0) return INT64_MIN;
  return v;
}
}  // namespace jobids

bool _JobIDKit::IsValidCoreJobID(py::handle tskID_) {
  auto v = jobids::IntValue(tskID_);
  return v && IsValidCoreJobID(*v);
}

bool _JobIDKit::IsValidAppJobID(py::handle tskID_) {
  auto v = jobids::IntValue(tskID_);
  return v && IsValidAppJobID(*v);
}

bool _JobIDKit::IsValidAliasName(py::handle aliasName_) {
  PyObject* s = aliasName_.ptr();
  if (!PyUnicode_Check(s)) return false;
  if (PyUnicode_READY(s) < 0) throw py::error_already_set();
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (n == 0) return false;
  if (PyUnicode_IS_ASCII(s)) {
    // The printable ASCII characters but the blank: what the test below answers for them.
    const Py_UCS1* c = PyUnicode_1BYTE_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i)
      if (c[i] < 0x21 || c[i] > 0x7E) return false;
    return true;
  }
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 ch = PyUnicode_READ(kind, data, i);
    if (!Py_UNICODE_ISPRINTABLE(ch)) return false;
    switch (ch) {
      case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace qyr
