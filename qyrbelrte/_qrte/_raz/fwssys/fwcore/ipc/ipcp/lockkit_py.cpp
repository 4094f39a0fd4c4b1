/*
 * Binds the semaphores and the mutex to Python as subclasses of `_LockKitBase`, whose module is
 * imported first because pybind11 needs a base registered before its subclasses. Constructors
 * convert Python arguments, and a count that is no int gives an invalid object rather than an
 * exception. The mutex's `with` support is two plain C functions, added once its class exists.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitfast.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;

using pyx::Truth;

// A scope runs only under the mutex: a take that fails raises instead of running the
// scope unlocked.
PyObject* MutexEnter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!lkfast::Args("__enter__", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* mx = lkfast::Self<_Mutex>(self);
  if (!mx) return nullptr;
  return lkfast::Call([&]() -> PyObject* {
    bool taken;
    {
      // Lets an endless wait give up at the watch's bound and, on the main thread, raise a
      // handler's exception such as KeyboardInterrupt; without this scope the wait would normally
      // go on.
      _LkSignalScope sig;
      taken = mx->Take();
    }
    // A mutex cleaned up while this thread waited also ends here, told as not valid.
    if (!taken) {
      PyErr_SetString(PyExc_RuntimeError, mx->_isValid()
                                              ? "cannot enter the scope of the mutex: its wait ran out"
                                              : "cannot enter the scope of a mutex that is not valid");
      return nullptr;
    }
    Py_INCREF(self);
    return self;
  });
}

// Gives the scope's take back and lets an exception of the scope pass unchanged.
PyObject* MutexExit(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  auto* mx = lkfast::Self<_Mutex>(self);
  if (!mx) return nullptr;
  return lkfast::Call([&] {
    mx->Give();  // refused once cleaned up; the lock order's record still ends the hold
    Py_RETURN_NONE;
  });
}

// Python's method objects keep a pointer to their definition, so both definitions need static
// storage.
PyMethodDef gMutexEnter = lkfast::Def("__enter__", MutexEnter, "__enter__($self, /)\n--\n\n");
PyMethodDef gMutexExit = lkfast::Def("__exit__", MutexExit, "__exit__($self, /, *args)\n--\n\n");
}  // namespace

PYBIND11_MODULE(lockkit, m) {
  pyx::ImportRuntime({"fwssys.fwcore.ipc.ipcp.lockkitbasis"});

  py::class_<_SemaphoreBase, _LockKitBase, std::shared_ptr<_SemaphoreBase>>(m, "_SemaphoreBase")
      .def(py::init([](py::object initialCount_, py::object bBounded_) {
             // A count of 0 makes a valid plain semaphore whose first take waits for a give, but a
             // bounded one is reported and left invalid; a negative plain count raises ValueError.
             std::optional<int64_t> n = PyLockKitCount(initialCount_);
             if (!n) return std::make_shared<_SemaphoreBase>(_LockKitBase::_Refused{});
             return std::make_shared<_SemaphoreBase>(*n, Truth(bBounded_));
           }),
           py::arg("initialCount_"), py::arg("bBounded_"))
      .def_property_readonly("_initialCount", &_SemaphoreBase::_ic);

  py::class_<_Semaphore, _SemaphoreBase, std::shared_ptr<_Semaphore>>(m, "_Semaphore")
      .def(py::init([](py::object initialCount_) {
             std::optional<int64_t> n = PyLockKitCount(initialCount_);
             if (!n) return std::make_shared<_Semaphore>(_LockKitBase::_Refused{});
             return std::make_shared<_Semaphore>(*n);
           }),
           py::arg("initialCount_") = 1);

  // With a count of 2, a give before any take is refused, as 2 + 1 would pass the bound.
  py::class_<_BoundedSemaphore, _SemaphoreBase, std::shared_ptr<_BoundedSemaphore>>(m, "_BoundedSemaphore")
      .def(py::init([](py::object initialCount_) {
             std::optional<int64_t> n = PyLockKitCount(initialCount_);
             if (!n) return std::make_shared<_BoundedSemaphore>(_LockKitBase::_Refused{});
             return std::make_shared<_BoundedSemaphore>(*n);
           }),
           py::arg("initialCount_"))
      .def_property_readonly("maxCount", &_BoundedSemaphore::maxCount);

  // By default the count of 1 is taken at once, so the next take waits for a give.
  py::class_<_BinarySemaphore, _BoundedSemaphore, std::shared_ptr<_BinarySemaphore>>(m, "_BinarySemaphore")
      .def(py::init([](py::object take_) { return _BinarySemaphore::Create(Truth(take_)); }),
           py::arg("take_") = true);

  py::class_<_Mutex, _LockKitBase, std::shared_ptr<_Mutex>> mutex(m, "_Mutex");
  // Only `take_` is passed on, so a mutex made here is unranked.
  mutex
      .def(py::init([](py::object take_) { return std::make_shared<_Mutex>(Truth(take_)); }),
           py::arg("take_") = false);

  lkfast::AddMethod(mutex, &gMutexEnter);
  lkfast::AddMethod(mutex, &gMutexExit);
}
