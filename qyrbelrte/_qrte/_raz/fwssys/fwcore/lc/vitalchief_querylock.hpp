// The API lock held for a query on a message's way (the lifecycle manager's error-free
// query, the access point's connection test).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/lockkitrank.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <optional>

namespace qyr::vitalquery {

// A runtime recursive lock found free (or this thread's) at a look, without a take: a
// query of state that has locks of its own reads it then as it would under the lock, with
// no holder to wait for. A held or closed lock, or lock-order checks on, answer false: the
// caller takes the lock then, as before.
inline bool FoundFree(const _LkRLockCore& c_) {
  if (lockrank::On() || c_.IsClosed()) return false;
  const int64_t o = c_.Owner();
  return o == _LkRLockCore::kNoOwner || o == _JobKit::GetCurPyThreadRuntimeID();
}

// The API lock held for a query (the error-free query runs on every send). The runtime's own
// recursive lock, free or this thread's, is taken at once in C++, as its `acquire` would take
// it; a lock another thread holds, or one of another class or whose class's `acquire` or
// `release` was replaced, goes through the host lock scope (its `acquire`, which waits and
// lets Ctrl+C through). `lock_` outlives the hold (the caller's reference).
class ApiLockHold {
 public:
  explicit ApiLockHold(const py::object& lock_) {
    if (_LkRLockCore* c = OwnLock(lock_)) {
      const int64_t tid = _JobKit::GetCurPyThreadRuntimeID();
      if (c->Take(tid, _LkCore::Span::zero())) {
        core_ = c;
        tid_ = tid;
        return;
      }
    }
    host_.emplace(lock_);
  }
  ~ApiLockHold() {
    if (core_) core_->Give(tid_);
  }
  ApiLockHold(const ApiLockHold&) = delete;
  ApiLockHold& operator=(const ApiLockHold&) = delete;

  // The API lock of the runtime's own class (its `acquire` and `release` its own) found
  // free or this thread's: the query needs no hold then.
  static bool FoundFree(py::handle lock_) {
    const _LkRLockCore* c = OwnLock(lock_);
    return c && vitalquery::FoundFree(*c);
  }

 private:
  static _LkRLockCore* OwnLock(py::handle lock_) {
    _LkRLockCore* c = pyx::As<_LkRLockCore>(lock_, pyx::exactly);
    if (!c) return nullptr;
    // The class's own methods are C methods; a replacement put on the class is Python's.
    // Looked up once per state of the class (under the GIL): a change of the class or a base
    // gives it a new tag, which is asked again.
    static pyx::Memo<bool, pyx::TagKey<1>> kept("the lock class keeps its C methods (OwnLock)", "kept-own-lock");
    PyTypeObject* t = Py_TYPE(lock_.ptr());
    const bool own = kept.GetOfClass(t, [t] {
      static const pyx::Name kAcquire{"acquire"}, kRelease{"release"};
      PyObject* acquire = _PyType_Lookup(t, kAcquire.get());
      PyObject* release = _PyType_Lookup(t, kRelease.get());
      return acquire && release && Py_IS_TYPE(acquire, &PyMethodDescr_Type) && Py_IS_TYPE(release, &PyMethodDescr_Type);
    });
    return own ? c : nullptr;
  }

  _LkRLockCore* core_ = nullptr;
  int64_t tid_ = 0;
  std::optional<pyx::HostLockScope> host_;
};

}  // namespace qyr::vitalquery
