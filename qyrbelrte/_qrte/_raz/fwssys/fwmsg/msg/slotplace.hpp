#pragma once

// A `__slots__` member of a Python class read and written in place: what the host's generic
// attribute access does once it has found the class's own member descriptor for the name.
// Used where a slot is read or set for every message.

#include <Python.h>
#include <structmember.h>

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class SlotPlace {
 public:
  // Learns the class's own descriptor for `name_` (at the class's making; kept for the
  // process). A name that is no plain object slot is left to the host.
  void Learn(py::handle cls_, const char* name_) {
    PyObject* d = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);
    if (!d || Py_TYPE(d) != &PyMemberDescr_Type) return;
    PyMemberDef* m = reinterpret_cast<PyMemberDescrObject*>(d)->d_member;
    if (!m || m->type != T_OBJECT_EX || m->flags != 0) return;
    Py_INCREF(d);
    descr_ = d;
    offset_ = m->offset;
  }

  // The slot's place in `obj_` while its class looks attributes up (or sets them) the
  // host's generic way and finds the learned descriptor for the name, on an instance of the
  // class the descriptor belongs to; null otherwise (a class with its own attribute access,
  // a class attribute of that name further down the order): then by name.
  // The last classes found so both ways are kept with their version tags (renewed on any
  // change of a class or a base, its attribute access included): a busy process's attribute
  // cache may miss, and a miss walks the class's whole order.
  PyObject** At(py::handle obj_, const pyx::Name& name_, bool write_) const {
    PyTypeObject* t = Py_TYPE(obj_.ptr());
    if (!descr_) return nullptr;
    const unsigned int tag = pyx::refdetail::VersionTag(t);
    bool known = false;
    for (const Kept& k : kept_) known = known || (tag != 0 && k.type == t && k.tag == tag);
    if (!known) {
      if (write_ ? t->tp_setattro != PyObject_GenericSetAttr : t->tp_getattro != PyObject_GenericGetAttr) return nullptr;
      if (_PyType_Lookup(t, name_.get()) != descr_ || !PyObject_TypeCheck(obj_.ptr(), PyDescr_TYPE(descr_)))
        return nullptr;
      if (t->tp_setattro == PyObject_GenericSetAttr && t->tp_getattro == PyObject_GenericGetAttr) {
        kept_[next_] = Kept{t, pyx::refdetail::VersionTag(t)};
        next_ = (next_ + 1) % kKept;
      }
    }
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj_.ptr()) + offset_);
  }

  // The slot's value; an empty slot is read by name, which raises as the descriptor does.
  py::object Get(py::handle obj_, const pyx::Name& name_) const {
    if (PyObject** p = At(obj_, name_, false); p && *p) return py::reinterpret_borrow<py::object>(*p);
    return pyx::Attr(obj_, name_);
  }

  void Set(py::handle obj_, const pyx::Name& name_, py::handle value_) const {
    if (PyObject** p = At(obj_, name_, true)) {
      PyObject* old = *p;
      *p = Py_NewRef(value_.ptr());
      Py_XDECREF(old);  // last: a release may run code that reads the slot
      return;
    }
    if (PyObject_SetAttr(obj_.ptr(), name_.get(), value_.ptr()) != 0) throw py::error_already_set();
  }

 private:
  PyObject* descr_ = nullptr;
  Py_ssize_t offset_ = 0;
  struct Kept {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
  };
  static constexpr int kKept = 2;
  mutable Kept kept_[kKept];  // read and written with the GIL held
  mutable int next_ = 0;
};

}  // namespace qyr
