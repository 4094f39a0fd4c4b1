// The clean-up of a task's parts (profile, badge, error record, executors, cards, mutexes),
// many per task: `CleanUp` in C++ when the object's class keeps the one of the runtime's
// roots, through Python otherwise (a Python override, a method replaced on the class or on
// the instance, a stand-in, an object whose C++ part was never built). Needs the GIL.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::jobcleanup {

namespace py = pybind11;

namespace detail {
// Whether the class `t_` keeps the `CleanUp` that one of the roots binds (a Python override
// or a replacement on the class does not), decided once per class and kept while the class
// stays unchanged (its version tag). A task's parts are of a dozen classes, so the table is
// larger than a single member's hop keeps.
inline bool KeepsRootCleanUp(PyTypeObject* t_, PyObject* name_) {
  struct Entry {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
    bool keeps = false;
  };
  static Entry table[64];
  Entry& e = table[(reinterpret_cast<uintptr_t>(t_) >> 4) % 64];
  if (const unsigned int tag = pyx::refdetail::VersionTag(t_); tag != 0 && e.type == t_ && e.tag == tag) return e.keeps;
  PyObject* mine = _PyType_Lookup(t_, name_);  // also gives the class its tag
  bool keeps = false;
  if (mine && pyx::IsCppMember(mine)) {
    for (PyTypeObject* root : {pyx::BoundType<_AbsSlotsObject>(), pyx::BoundType<_AbsObject>()}) {
      if (root && PyType_IsSubtype(t_, root) && mine == _PyType_Lookup(root, name_)) {
        keeps = true;
        break;
      }
    }
  }
  if (const unsigned int tag = pyx::refdetail::VersionTag(t_); tag != 0) e = Entry{t_, tag, keeps};
  return keeps;
}
}  // namespace detail

// `obj_.CleanUp()`, none included (its attribute error as before).
inline void CleanUp(py::handle obj_) {
  static const pyx::Name kName{"CleanUp"};
  PyObject* o = obj_.ptr();
  if (o && o != Py_None && detail::KeepsRootCleanUp(Py_TYPE(o), kName.get())) {
    // A method put on the instance itself is what a call by name would reach.
    PyObject** dp = _PyObject_GetDictPtr(o);
    PyObject* own = (dp && *dp) ? PyDict_GetItemWithError(*dp, kName.get()) : nullptr;
    if (PyErr_Occurred()) {
      PyErr_Clear();
    } else if (!own) {
      // As the bound member does; an object whose C++ part was never built is left to it.
      if (_AORoot* root = _AOCommon::AsRoot(obj_)) {
        root->CleanUp();
        return;
      }
    }
  }
  obj_.attr(py::handle(kName))();
}

// The clean-up of a part that may be missing (null or none).
inline void CleanUpIfAny(py::handle obj_) {
  if (obj_ && !obj_.is_none()) CleanUp(obj_);
}

}  // namespace qyr::jobcleanup
