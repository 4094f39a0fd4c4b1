// References dropped on any thread, and the look-ups and calls that the host may end at exit.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace qyr::pyx {

// ---- references dropped on any thread ---------------------------------------------------

namespace {
std::mutex& PendingLock() { static auto* m = new std::mutex(); return *m; }  // leaf
std::vector<PyObject*>& Pending() { static auto* v = new std::vector<PyObject*>(); return *v; }
std::atomic<bool> gAnyPending{false};  // Pending() is not empty (set and cleared under its lock)
std::atomic<bool> gDrainScheduled{false};

// The queue in a forked child: the references are the parent's to release; the child, a
// copy, would run their finalisers a second time. They are left alone.
struct PendingFork {
  void _BeforeFork() { PendingLock().lock(); }
  void _AfterForkParent() { PendingLock().unlock(); }
  void _AfterForkChild() {
    GiveBackInChild(PendingLock());
    Pending().clear();
    gAnyPending.store(false, std::memory_order_relaxed);
    gDrainScheduled.store(false, std::memory_order_relaxed);
  }
  ForkHook<PendingFork> hook{this};
};
PendingFork* const gPendingFork = new PendingFork();

int DrainPending(void*) {
  gDrainScheduled.store(false, std::memory_order_release);
  detail::ReleaseDroppedRefs();
  return 0;
}
}  // namespace

void detail::StopEndedThread() {
  for (;;) ::pause();
}

py::object ExitSafeAttr(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(
      ExitSafe([o, name, n] { return n ? PyObject_GetAttr(o, n) : PyObject_GetAttrString(o, name); }));
}

// By the interned name (the host's type cache matches names by identity).
py::object ExitSafeCallMethod(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name, n] {
    return n ? PyObject_CallMethodNoArgs(o, n) : PyObject_CallMethod(o, name, nullptr);
  }));
}

py::object ExitSafeCallMethod(py::handle obj, const char* name, py::handle arg) {
  PyObject *o = obj.ptr(), *a = arg.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name, n, a] {
    // A tuple is spread into the arguments by the format call (kept as it was).
    return n && !PyTuple_Check(a) ? PyObject_CallMethodOneArg(o, n, a) : PyObject_CallMethod(o, name, "O", a);
  }));
}

void detail::WriteUnraisable(const char* what, PyObject* obj) noexcept {
  ExitSafe([what, obj] { _PyErr_WriteUnraisableMsg(what, obj); });
  if (PyErr_Occurred()) PyErr_Clear();
}

py::object ExitSafeCallArgs(py::handle f, py::handle args, py::handle kwargs) {
  PyObject *fp = f.ptr(), *ap = args.ptr(), *kp = kwargs.ptr();
  PyObject* r = ExitSafe([fp, ap, kp] { return PyObject_Call(fp, ap, kp); });
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

void detail::ReleaseDroppedRefs() {
  if (!gAnyPending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard<std::mutex> g(PendingLock());
    batch.swap(Pending());
    gAnyPending.store(false, std::memory_order_release);
  }
  if (batch.empty()) return;
  // Finalizers run with a clean error state; an exception being raised here stays.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyObject** const refs = batch.data();
  const size_t n = batch.size();
  ExitSafe([refs, n] {
    for (size_t i = 0; i < n; ++i) Py_DECREF(refs[i]);
  });
  PyErr_Restore(type, value, tb);
}

// The calling thread holds the GIL while the interpreter is being finalized: module
// teardown drops objects on the finalizing thread after Py_IsInitialized() has turned
// false. False for every other thread, and once the thread states are gone.
static bool FinalizingThreadHoldsGil() {
  PyThreadState* cur = _PyThreadState_UncheckedGet();
  return cur && cur == PyGILState_GetThisThreadState();
}

// The thread state with which this thread last dropped a reference holding the GIL. Met
// again as the GIL's state on this same thread, it says the GIL is held without asking the
// host (about seventy drops a task); a state freed and made anew at that address for
// another thread names that thread, so it is asked again.
static thread_local PyThreadState* tDropState = nullptr;

void DecRefAnyThread(PyObject* o) {
  if (!o) return;
  PyThreadState* const cur = _PyThreadState_UncheckedGet();
  // The host's thread ident is the thread's pthread_t.
  const unsigned long self = static_cast<unsigned long>(pthread_self());
  if (cur && cur == tDropState && cur->thread_id == self) {
    ExitSafe([o] { Py_DECREF(o); });
    return;
  }
  if (!Py_IsInitialized()) {
    // Released as the host releases its own objects then (a file is flushed and
    // closed); on any other thread the reference is left alone.
    if (FinalizingThreadHoldsGil()) Py_DECREF(o);
    return;
  }
  if (HoldsGil()) {
    if (cur && cur->thread_id == self) tDropState = cur;
    ExitSafe([o] { Py_DECREF(o); });
    return;
  }
  try {
    std::lock_guard<std::mutex> g(PendingLock());
    Pending().push_back(o);
    gAnyPending.store(true, std::memory_order_release);
  } catch (...) {
    return;  // out of memory: the reference is left alone
  }
  if (!gDrainScheduled.exchange(true, std::memory_order_acq_rel)) {
    // The pending-call queue is short; when it is full the batch waits for the next drop.
    if (Py_AddPendingCall(&DrainPending, nullptr) != 0) gDrainScheduled.store(false, std::memory_order_release);
  }
}

}  // namespace qyr::pyx
