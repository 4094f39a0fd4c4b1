// A host thread's state-lock step at its start, without the rescan of the shutdown set.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhostboot.hpp"

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::hostboot {

namespace {

const pyx::Name kStep{"_set_tstate_lock"}, kTstate{"_tstate_lock"}, kSentinel{"_set_sentinel"},
    kSetLock{"_shutdown_locks_lock"}, kSet{"_shutdown_locks"}, kAcquire{"acquire"}, kRelease{"release"},
    kThreading{"threading"};

// The host's own step (the function its module defines for `Thread`), kept for good; null
// when the host has none of that name.
PyObject* HostStep() {
  static PyObject* const fn = []() -> PyObject* {
    py::object cls = pyx::ImportAttr("threading", "Thread");
    PyObject* f = PyType_Check(cls.ptr()) ? _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), kStep.get())
                                          : nullptr;
    if (!f || !PyFunction_Check(f)) return nullptr;
    py::object qual = py::getattr(f, "__qualname__", py::none()), mod = py::getattr(f, "__module__", py::none());
    if (!py::isinstance<py::str>(qual) || qual.cast<std::string>() != "Thread._set_tstate_lock" ||
        !py::isinstance<py::str>(mod) || mod.cast<std::string>() != "threading")
      return nullptr;
    return Py_NewRef(f);
  }();
  return fn;
}

// What the host's step does, less the scan: the state lock made and taken, and for a
// thread that is not a daemon filed in the module's shutdown set under its lock. False
// (nothing done) where the module lacks what that needs: the host's own step runs then.
bool FileStateLock(PyObject* thread_) {
  PyObject* mod = PyImport_GetModule(kThreading.get());  // a fork's child makes its globals anew
  if (!mod) {
    PyErr_Clear();
    return false;
  }
  py::object m = py::reinterpret_steal<py::object>(mod);
  PyObject* g = PyModule_GetDict(mod);
  PyObject* sentinel = PyDict_GetItemWithError(g, kSentinel.get());
  PyObject* setLock = PyDict_GetItemWithError(g, kSetLock.get());
  PyObject* locks = PyDict_GetItemWithError(g, kSet.get());
  if (PyErr_Occurred()) PyErr_Clear();
  if (!sentinel || !setLock || !locks || !PySet_CheckExact(locks)) return false;
  // The field the host's property answers, without its frame, while the class keeps it.
  py::object daemon = _JobKit::GetPyThreadDaemon(thread_);
  const int isDaemon = PyObject_IsTrue(daemon.ptr());
  if (isDaemon < 0) throw py::error_already_set();
  py::object lock = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(sentinel));
  if (!lock) throw py::error_already_set();
  if (PyObject_SetAttr(thread_, kTstate.get(), lock.ptr()) < 0) throw py::error_already_set();
  py::object took = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(lock.ptr(), kAcquire.get()));
  if (!took) throw py::error_already_set();
  if (isDaemon) return true;
  py::object guard = py::reinterpret_borrow<py::object>(setLock);
  py::object in = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(guard.ptr(), kAcquire.get()));
  if (!in) throw py::error_already_set();
  const int added = PySet_Add(locks, lock.ptr());
  py::object out = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(guard.ptr(), kRelease.get()));
  if (added < 0 || !out) throw py::error_already_set();
  return true;
}

// Called by the host's bootstrap in the new thread as `self._set_tstate_lock()`; bound to a
// weak reference of the thread (no cycle through the thread's own dictionary).
PyObject* Step(PyObject* ref_, PyObject*) {
  try {
    PyObject* thread = OwnEntrySelf(ref_, "thread");
    if (!thread) return nullptr;
    py::object t = py::reinterpret_borrow<py::object>(thread);
    // The instance's entry goes first: the thread's dictionary is as the host left it.
    if (PyObject** dp = _PyObject_GetDictPtr(thread); dp && *dp) {
      if (PyDict_DelItem(*dp, kStep.get()) < 0) PyErr_Clear();
    }
    if (FileStateLock(thread)) Py_RETURN_NONE;
    return PyObject_CallOneArg(HostStep(), thread);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

PyMethodDef gStepDef = {"_set_tstate_lock", Step, METH_NOARGS, nullptr};

}  // namespace

void SkipShutdownRescan(py::handle thread_) {
  PyObject* t = thread_.ptr();
  PyObject* host = HostStep();
  if (!host || _PyType_Lookup(Py_TYPE(t), kStep.get()) != host) return;
  PyObject** dp = _PyObject_GetDictPtr(t);
  if (!dp || !*dp || PyDict_GetItemWithError(*dp, kStep.get())) {
    PyErr_Clear();
    return;
  }
  if (!PutOwnEntry(*dp, t, kStep.get(), &gStepDef)) throw py::error_already_set();
}

bool PutOwnEntry(PyObject* dict_, PyObject* obj_, PyObject* name_, PyMethodDef* def_) {
  py::object ref = py::reinterpret_steal<py::object>(PyWeakref_NewRef(obj_, nullptr));
  py::object fn = ref ? py::reinterpret_steal<py::object>(PyCFunction_New(def_, ref.ptr())) : py::object();
  return fn && PyDict_SetItem(dict_, name_, fn.ptr()) == 0;
}

PyObject* OwnEntrySelf(PyObject* ref_, const char* what_) {
  PyObject* o = PyWeakref_GetObject(ref_);
  if (o && o != Py_None) return o;
  if (o) PyErr_Format(PyExc_RuntimeError, "the %s is gone", what_);
  return nullptr;
}

}  // namespace qyr::hostboot
