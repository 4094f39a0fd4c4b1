// Module entry points: a module's init held off from interrupts and waited for at exit, the scope
// of a module's body.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <pthread.h>

namespace qyr::pyx {

// ---- module entry points ----------------------------------------------------------------

namespace {

// The hold-off of the main thread's module inits; read and written only there, under the
// GIL. Plain C API throughout: the first module's init runs before pybind11 has internals.
struct InitHoldOff {
  int depth = 0;              // module inits under way, nested ones included
  PyObject* saved = nullptr;  // SIGINT's handler while replaced (a strong reference)
  bool noted = false;         // a SIGINT arrived meanwhile
};
InitHoldOff gHoldOff;

PyObject* NoteSigint(PyObject*, PyObject*) {
  gHoldOff.noted = true;
  Py_RETURN_NONE;
}
PyMethodDef gNoteSigintDef = {"_NoteSigint", NoteSigint, METH_VARARGS, nullptr};

// `_signal.signal(SIGINT, handler_)`; false with the error set.
bool SetSigint(PyObject* handler_) {
  PyObject* sig = PyImport_ImportModule("_signal");
  if (!sig) return false;
  PyObject* r = PyObject_CallMethod(sig, "signal", "iO", SIGINT, handler_);
  Py_DECREF(sig);
  Py_XDECREF(r);
  return r != nullptr;
}

// False with the error set: the init must not begin.
bool BeginHoldOff() {
  if (!_PyOS_IsMainThread() || gHoldOff.depth++ > 0) return true;
  // An interrupt that is due already belongs to the code before this init.
  if (PyErr_CheckSignals() < 0) {
    --gHoldOff.depth;
    return false;
  }
  PyObject* sig = PyImport_ImportModule("_signal");
  PyObject* cur = sig ? PyObject_CallMethod(sig, "getsignal", "i", SIGINT) : nullptr;
  Py_XDECREF(sig);
  if (!cur) {
    --gHoldOff.depth;
    return false;
  }
  if (!PyCallable_Check(cur)) {  // ignored or default: nothing arrives in Python
    Py_DECREF(cur);
    return true;
  }
  static PyObject* note = PyCFunction_New(&gNoteSigintDef, nullptr);  // for the process
  if (!note || !SetSigint(note)) {
    Py_DECREF(cur);
    --gHoldOff.depth;
    return false;
  }
  gHoldOff.saved = cur;
  gHoldOff.noted = false;
  return true;
}

void EndHoldOff() {
  if (!_PyOS_IsMainThread() || --gHoldOff.depth > 0) return;
  PyObject* saved = std::exchange(gHoldOff.saved, nullptr);
  if (!saved) return;
  // The init's outcome (a failure's error) stays as it is.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Setting a handler first runs the handlers that are due; the noting one never raises,
  // another signal's may: the attempt is made again.
  for (int attempt = 0; attempt < 3 && !SetSigint(saved); ++attempt) PyErr_Clear();
  PyErr_Clear();
  Py_DECREF(saved);
  PyErr_Restore(type, value, tb);
  if (std::exchange(gHoldOff.noted, false)) PyErr_SetInterruptEx(SIGINT);
}

// Module inits under way on threads other than the main one. The host ends such a thread
// (a daemon thread) at exit when it next takes the GIL, and unwinds it through the init,
// whose objects are then dropped without the GIL: the exit waits for them first (an atexit
// function: the host runs those before it ends any thread), and an init that would begin
// after that parks its thread for good, without the GIL. Never destroyed, renewed in a
// forked child (its lock may have been held by a thread that is gone there).
struct InitsAtExit {
  std::mutex m;  // leaf: never held while calling Python or with the GIL wanted
  int running = 0;
  bool exiting = false;
};
InitsAtExit* gInits = new InitsAtExit;
thread_local int tInitDepth = 0;
constexpr auto kInitsAtExitWait = std::chrono::seconds(3);

// Set once the exit is under way and the last init has ended. Never destroyed.
Event& InitsEnded() {
  static Event* e = new Event;
  return *e;
}

PyObject* AwaitInitsAtExit(PyObject*, PyObject*) {
  InitsAtExit* g = gInits;
  bool any;
  {
    std::lock_guard<std::mutex> lk(g->m);
    g->exiting = true;
    any = g->running > 0;
  }
  if (!any) Py_RETURN_NONE;
  try {
    InitsEnded().Wait(kInitsAtExitWait);  // the GIL given up; a Ctrl+C raises from here
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
  Py_RETURN_NONE;
}
PyMethodDef gAwaitInitsDef = {"_await_module_inits", &AwaitInitsAtExit, METH_NOARGS, nullptr};

// Once per process (GIL held): a failure leaves only the wait out. A Ctrl+C that ends the
// registration (it looks the host's `atexit` up, before the init holds interrupts off) is
// not dropped with it: it is due again for the hold-off's first look, and the next init
// registers.
void RegisterInitsAtExit() {
  static bool done = false;
  if (done) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* fn = PyCFunction_New(&gAwaitInitsDef, nullptr);
  PyObject* ae = fn ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* r = ae ? PyObject_CallMethod(ae, "register", "O", fn) : nullptr;
  const bool interrupted = !r && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
  Py_XDECREF(r);
  Py_XDECREF(ae);
  Py_XDECREF(fn);
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (interrupted) {
    PyErr_SetInterruptEx(SIGINT);
    return;
  }
  done = true;
  InitsEnded();  // made here, with the GIL, not by the first init to end
  pthread_atfork(nullptr, nullptr, [] {
    auto* g = new InitsAtExit;
    g->running = tInitDepth > 0 ? 1 : 0;
    gInits = g;
  });
}

// False: the thread is to park (exit under way). Counts the thread's outermost init.
bool BeginInit() {
  if (_PyOS_IsMainThread() || tInitDepth++ > 0) return true;
  InitsAtExit* g = gInits;
  std::lock_guard<std::mutex> lk(g->m);
  if (g->exiting) {
    --tInitDepth;
    return false;
  }
  ++g->running;
  return true;
}

// Off the main thread only; touches no Python state.
void EndInitOffMain() {
  if (--tInitDepth > 0) return;
  InitsAtExit* g = gInits;
  bool last;
  {
    std::lock_guard<std::mutex> lk(g->m);
    last = --g->running == 0 && g->exiting;  // no init begins once the exit is under way
  }
  if (last) InitsEnded().Set();
}

void EndInit() {
  if (!_PyOS_IsMainThread()) EndInitOffMain();
}

}  // namespace

int detail::InitsAtExitWaiters() { return InitsEnded().Waiters(); }

namespace {
// pybind11's metaclass answers a class attribute by two look-ups of the name (in the class's
// bases, then in the metaclass's), which the host's attribute cache answers only for the very
// name object it saw before. pybind11 reads a class's `__module__` and `__qualname__` by C
// string, a new name object each time, for the signature text of every argument and the
// scope of every function it binds on a class: each such read walked both chains of bases.
// Those names are handed on as their interned copies: the same look-ups by an equal name, so
// the same answers, from the cache after a class's first read.
getattrofunc gBoundMetaGetattro = nullptr;
std::array<PyObject*, 3> gClassNames{};

bool SameText(PyObject* a_, PyObject* b_) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a_);
  return n == PyUnicode_GET_LENGTH(b_) && PyUnicode_KIND(a_) == PyUnicode_KIND(b_) &&
         std::memcmp(PyUnicode_DATA(a_), PyUnicode_DATA(b_), static_cast<size_t>(n) * PyUnicode_KIND(a_)) == 0;
}

PyObject* BoundMetaGetattro(PyObject* obj_, PyObject* name_) {
  if (PyUnicode_CheckExact(name_) && !PyUnicode_CHECK_INTERNED(name_) && PyUnicode_IS_READY(name_)) {
    for (PyObject* n : gClassNames)
      if (SameText(name_, n)) return gBoundMetaGetattro(obj_, n);
  }
  return gBoundMetaGetattro(obj_, name_);
}

void CacheClassNameReads() {
  static bool done = false;
  if (done) return;
  done = true;
  PyTypeObject* meta = py::detail::get_internals().default_metaclass;
  if (!meta || !meta->tp_getattro || meta->tp_getattro == BoundMetaGetattro) return;
  const char* const texts[] = {"__module__", "__qualname__", "__name__"};
  for (size_t i = 0; i < gClassNames.size(); ++i) {
    gClassNames[i] = PyUnicode_InternFromString(texts[i]);  // kept for the process
    if (!gClassNames[i]) {
      PyErr_Clear();
      return;
    }
  }
  gBoundMetaGetattro = meta->tp_getattro;
  meta->tp_getattro = BoundMetaGetattro;
}
}  // namespace

ModuleBodyScope::ModuleBodyScope(py::handle module_) {
  CacheClassNameReads();
  static PyObject* const key = PyUnicode_InternFromString("__module__");
  static PyObject* const nameKey = PyUnicode_InternFromString("__name__");
  PyObject* dict = PyModule_Check(module_.ptr()) ? PyModule_GetDict(module_.ptr()) : nullptr;  // borrowed
  PyObject* name = dict && nameKey ? PyDict_GetItemWithError(dict, nameKey) : nullptr;        // borrowed
  if (!key || !name || !PyUnicode_Check(name) || PyDict_Contains(dict, key) != 0 || PyDict_SetItem(dict, key, name) < 0) {
    PyErr_Clear();  // no entry: pybind11 asks `__name__` after the miss, as without it
    return;
  }
  m_module = module_.ptr();
  Py_INCREF(m_module);
}

void ModuleBodyScope::End() {
  if (!m_module) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (PyDict_DelItemString(PyModule_GetDict(m_module), "__module__") < 0) PyErr_Clear();
  PyErr_Restore(type, value, tb);
  Py_CLEAR(m_module);
}

QYR_UNWIND_HANDLER PyObject* RunModuleInit(PyObject* (*init_)()) {
  RegisterInitsAtExit();
  if (!BeginInit()) {
    PyEval_SaveThread();
    detail::StopEndedThread();
  }
  if (!BeginHoldOff()) {
    EndInit();
    return nullptr;
  }
  PyObject* m = nullptr;
  try {
    m = init_();
  } catch (abi::__forced_unwind&) {
    // The host ends this thread (never the main one) at exit as it asks for the GIL back:
    // it has no thread state, so nothing of Python may be asked, the hold-off's main-thread
    // test included.
    EndInitOffMain();
    throw;
  } catch (...) {
    EndHoldOff();
    EndInit();
    throw;
  }
  EndHoldOff();
  EndInit();
  return m;
}

}  // namespace qyr::pyx
