#pragma once

// A `__slots__` member of a Python class read and written in place: what the host's generic
// attribute access does once it has found the class's own member descriptor for the name.
// Used where a slot is read or set for every message.

#include <Python.h>
#include <structmember.h>

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/backref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class SlotPlace {
 public:
  // Learns the class's own descriptor for `name_` (at the class's making; kept for the
  // process). A name that is no plain object slot is left to the host.
  void Learn(py::handle cls_, const char* name_) {
    PyObject* d = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);
    if (!d) return;
    if (const TightDef* t = TightOf(d)) {
      Py_INCREF(d);
      descr_ = d;
      offset_ = t->offset;
      return;
    }
    if (Py_TYPE(d) != &PyMemberDescr_Type) return;
    PyMemberDef* m = reinterpret_cast<PyMemberDescrObject*>(d)->d_member;
    if (!m || m->type != T_OBJECT_EX || m->flags != 0) return;
    Py_INCREF(d);
    descr_ = d;
    offset_ = m->offset;
  }

  // A slot that may hold a loosened back reference: the class's member descriptor for
  // `name_` is replaced by one on the same place that answers the object (none once it is
  // gone) when read by name, and learned. Written, deleted and read empty as the member
  // descriptor does. At the class's making, before any subclass.
  void LearnTight(py::handle cls_, const char* name_) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls_.ptr());
    PyObject* d = PyDict_GetItemString(type->tp_dict, name_);
    if (!d || Py_TYPE(d) != &PyMemberDescr_Type) return;
    PyMemberDef* m = reinterpret_cast<PyMemberDescrObject*>(d)->d_member;
    if (!m || m->type != T_OBJECT_EX || m->flags != 0) return;
    auto* def = new TightDef{{}, m->offset, name_};  // kept for the process, as the class
    def->getset = PyGetSetDef{def->name.c_str(), &TightGet, &TightSet, nullptr, def};
    PyObject* tight = PyDescr_NewGetSet(type, &def->getset);
    if (!tight) throw py::error_already_set();
    const int rc = PyObject_SetAttrString(cls_.ptr(), name_, tight);
    Py_DECREF(tight);
    if (rc != 0) throw py::error_already_set();
    Learn(cls_, name_);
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
  struct TightDef {
    PyGetSetDef getset;
    Py_ssize_t offset = 0;
    std::string name;
  };
  static PyObject** Place(PyObject* obj_, const TightDef* d_) {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj_) + d_->offset);
  }
  static PyObject* TightGet(PyObject* obj_, void* def_) {
    const auto* d = static_cast<const TightDef*>(def_);
    PyObject* v = *Place(obj_, d);
    if (!v) {
      PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%s'", Py_TYPE(obj_)->tp_name,
                   d->name.c_str());
      return nullptr;
    }
    return Py_NewRef(backref::IsLoose(v) ? PyWeakref_GET_OBJECT(v) : v);
  }
  static int TightSet(PyObject* obj_, PyObject* value_, void* def_) {
    const auto* d = static_cast<const TightDef*>(def_);
    PyObject** p = Place(obj_, d);
    if (!value_ && !*p) {
      PyErr_SetString(PyExc_AttributeError, d->name.c_str());
      return -1;
    }
    PyObject* old = *p;
    *p = Py_XNewRef(value_);
    Py_XDECREF(old);  // last: a release may run code that reads the slot
    return 0;
  }
  static const TightDef* TightOf(PyObject* d_) {
    if (Py_TYPE(d_) != &PyGetSetDescr_Type) return nullptr;
    PyGetSetDef* g = reinterpret_cast<PyGetSetDescrObject*>(d_)->d_getset;
    return g && g->get == &TightGet ? static_cast<const TightDef*>(g->closure) : nullptr;
  }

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
