// Binding of a shared re-entrant lock as the private lock field of a logging object
// (`__l`): the lock itself, taken and given back as a host re-entrant lock is. Bound once,
// by the redirection agent's module, which every module that shows such a field imports.
#pragma once

#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr {

struct _LockView {
  std::shared_ptr<_RecursiveLockNoGil> lock;
};

inline void BindLockView(py::module_& m) {
  auto release = [](_LockView& v) {
    if (!v.lock->ReleaseIfOwner()) {
      PyErr_SetString(PyExc_RuntimeError, "cannot release un-acquired lock");
      throw py::error_already_set();
    }
  };
  py::class_<_LockView>(m, "_LockView")
      .def("acquire",
           [](_LockView& v, py::object blocking) {
             if (!pyx::Truth(blocking)) return v.lock->try_lock();
             v.lock->lock();
             return true;
           },
           py::arg("blocking") = true)
      .def("release", release)
      .def("_is_owned", [](const _LockView& v) { return v.lock->IsOwnedByCaller(); })
      .def("__enter__", [](_LockView& v) { v.lock->lock(); return true; })
      .def("__exit__", [release](_LockView& v, py::args) { release(v); });
}

// The view of a lock, or none for no lock.
inline py::object LockViewOf(std::shared_ptr<_RecursiveLockNoGil> lock_) {
  if (!lock_) return py::none();
  return py::cast(_LockView{std::move(lock_)});
}

}  // namespace qyr
