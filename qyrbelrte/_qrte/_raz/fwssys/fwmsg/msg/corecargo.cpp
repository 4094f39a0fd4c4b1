/*
 * Implements the message payload: a Python dictionary of named parameters plus a marshalling
 * switch, both kept in one field set. Normal use fills it in the constructor, reads and merges
 * through the parameter methods, and ends in `_CleanUp`, after which a refill can make the object
 * live again. A second path moves plain content without pickle, either by copying it
 * (`PlainState`, then `FromPlainState` or `RefillPlain`) or by lending out the dictionary
 * (`TakePlainContainer`, then `PutBackContainer`). Methods work on their own reference to the
 * dictionary and treat a missing one as an empty or refused case.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

// The result is a plain dictionary even when the source is an instance of a subclass.
py::object Copied(py::handle dict_) {
  PyObject* c = PyDict_Copy(dict_.ptr());
  if (!c) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(c);
}

// The look-up can fail, for instance on an unhashable key; that becomes a C++ exception instead of
// counting as absent.
bool DictHas(py::handle dict_, py::handle key_) {
  const int r = PyDict_Contains(dict_.ptr(), key_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Nesting the plain copy follows; deeper goes to the pickle.
constexpr int kPlainDepth = 48;

// Tells whether an object can be shared instead of copied, because neither it nor anything inside
// it can change. Exact type checks keep subclasses out, as they may carry state of their own. Each
// tuple or frozenset uses up one level: starting at 48, 48 nested tuples around a number pass and
// a 49th is refused. Scalars pass even at depth 0.
bool PlainImmutable(PyObject* o_, int depth_) {
  if (o_ == Py_None || PyBool_Check(o_) || PyLong_CheckExact(o_) || PyFloat_CheckExact(o_) || PyUnicode_CheckExact(o_) ||
      PyBytes_CheckExact(o_))
    return true;
  if (depth_ <= 0) return false;
  if (PyTuple_CheckExact(o_)) {
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(o_); i < n; ++i)
      if (!PlainImmutable(PyTuple_GET_ITEM(o_, i), depth_ - 1)) return false;
    return true;
  }
  if (PyFrozenSet_CheckExact(o_)) {
    Py_ssize_t pos = 0;
    PyObject* key;
    Py_hash_t hash;
    while (_PySet_NextEntry(o_, &pos, &key, &hash))
      if (!PlainImmutable(key, depth_ - 1)) return false;
    return true;
  }
  return false;
}

class PlainCopier {
 public:
  // A new reference, or null for what is not plain (no error set); a failed allocation throws.
  PyObject* Copy(PyObject* o_, int depth_) {
    if (PlainImmutable(o_, depth_)) {
      Py_INCREF(o_);
      return o_;
    }
    // A tuple that holds a list ends here too: it is not immutable throughout, and only
    // dictionaries and lists are rebuilt.
    if (depth_ <= 0 || (!PyDict_CheckExact(o_) && !PyList_CheckExact(o_)) || Met(o_)) return nullptr;
    if (PyList_CheckExact(o_)) {
      const Py_ssize_t n = PyList_GET_SIZE(o_);
      py::object c = Made(PyList_New(n));
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = Copy(PyList_GET_ITEM(o_, i), depth_ - 1);
        // Leaving early is fine with a half-filled list: its unset slots are null, which the
        // list's deallocation accepts.
        if (!v) return nullptr;
        // Takes over the reference to `v`, so there is no release here, unlike in the dictionary
        // branch.
        PyList_SET_ITEM(c.ptr(), i, v);
      }
      return c.release().ptr();
    }
    py::object c = Made(PyDict_New());
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o_, &pos, &k, &v)) {
      if (!PlainImmutable(k, depth_ - 1)) return nullptr;
      PyObject* cv = Copy(v, depth_ - 1);
      if (!cv) return nullptr;
      const int r = PyDict_SetItem(c.ptr(), k, cv);
      // The dictionary took its own reference, so this one is dropped before the result is
      // checked; otherwise the error path would leak it.
      Py_DECREF(cv);
      if (r < 0) throw py::error_already_set();
    }
    return c.release().ptr();
  }

 private:
  static py::object Made(PyObject* o_) {
    if (!o_) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o_);
  }
  // A mutable container met before (the pickle would keep the two places one object).
  bool Met(PyObject* o_) {
    // Entries are never removed, so a shared container is caught as well as a cycle: in `{"a": x,
    // "b": x}` with a list `x`, the second visit makes the whole copy fail.
    if (std::find(met_.begin(), met_.end(), o_) != met_.end()) return true;
    met_.push_back(o_);
    return false;
  }
  std::vector<PyObject*> met_;
};

// Exactly a dictionary of plain immutable keys and values.
bool FlatPlain(PyObject* obj_) {
  if (!PyDict_CheckExact(obj_)) return false;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(obj_, &pos, &k, &v))
    if (!PlainImmutable(k, kPlainDepth) || !PlainImmutable(v, kPlainDepth)) return false;
  return true;
}

}  // namespace

PyObject* PlainCopyOf(PyObject* obj_) {
  // The usual payload, a dictionary of plain values: one copy of the table.
  if (PyDict_CheckExact(obj_)) {
    // Everything inside is immutable, so copying the table and sharing its entries is enough, and
    // no container needs tracking.
    if (FlatPlain(obj_)) {
      PyObject* c = PyDict_Copy(obj_);
      if (!c) throw py::error_already_set();
      return c;
    }
  }
  return PlainCopier().Copy(obj_, kPlainDepth);
}

// The out parameters are written only after the copy succeeded, so a refusal leaves the caller's
// objects alone. A dictionary subclass is refused because a plain copy would lose its class.
bool _CoreCargo::PlainState(py::object& cont_, py::object& switch_) const {
  if (_isCleanedUp()) return false;
  auto [cont, sw] = f_.GetSome(kCont, kSwitch);
  PyObject* s = sw.ptr();
  if (!PyDict_CheckExact(cont.ptr()) || (s != Py_True && s != Py_False && s != Py_None)) return false;
  PyObject* c = PlainCopyOf(cont.ptr());
  if (!c) return false;
  cont_ = py::reinterpret_steal<py::object>(c);
  switch_ = std::move(sw);
  return true;
}

// Stricter than `PlainState`: `{"a": [1]}` can be copied there but is not taken here, since the
// inner list could be shared with someone else.
py::object _CoreCargo::TakePlainContainer(py::object& switch_) {
  if (_isCleanedUp()) return py::object();
  auto [cont, sw] = f_.GetSome(kCont, kSwitch);
  PyObject* s = sw.ptr();
  // Held by the field and `cont` alone.
  if (!PyDict_CheckExact(cont.ptr()) || Py_REFCNT(cont.ptr()) != 2 || (s != Py_True && s != Py_False && s != Py_None) ||
      !FlatPlain(cont.ptr()))
    return py::object();
  // Drops the local reference first, so the caller receives the only one.
  cont = py::object();
  switch_ = std::move(sw);
  return f_.Take(kCont);
}

bool _CoreCargo::PutBackContainer(py::object cont_) {
  if (_isCleanedUp() || !f_.IsNone(kCont)) return false;
  f_.Set(kCont, std::move(cont_));
  return true;
}

std::shared_ptr<_CoreCargo> _CoreCargo::FromPlainState(py::handle cont_, py::handle switch_) {
  std::shared_ptr<_CoreCargo> out(new PyAbsSlotsObjectT<_CoreCargo>(RestoreTag{}));
  out->RefillPlain(cont_, switch_);
  return out;
}

// Copies before it touches the fields, so a throw leaves the payload as it was. Only plainness is
// checked, and a plain list would pass, so the caller must supply a dictionary.
void _CoreCargo::RefillPlain(py::handle cont_, py::handle switch_) {
  PyObject* c = PlainCopyOf(cont_.ptr());
  if (!c) throw std::logic_error("a payload's plain state that is not plain");
  f_.SetFirst(std::array<py::object, kFieldCount>{py::reinterpret_steal<py::object>(c),
                                                  py::reinterpret_borrow<py::object>(switch_)});
  ResetCleanupFlag();
}

void _CoreCargo::Refill(py::handle cont_, bool bSkipSerDes_) {
  // The copy first: a failed one leaves the payload as it was (cleaned up).
  py::object cont = cont_.is_none() ? py::dict() : Copied(cont_);
  f_.SetFirst(std::array<py::object, kFieldCount>{std::move(cont), py::bool_(!bSkipSerDes_)});
  ResetCleanupFlag();
}

// With `bShallowCopy_` false the caller's dictionary is shared: later additions show up in it, and
// a clean-up with the switch on empties it.
_CoreCargo::_CoreCargo(py::handle cont_, bool bShallowCopy_, bool bSkipSerDes_) {
  py::object cont;
  if (cont_.is_none()) {
    cont = py::dict();
  } else if (PyDict_Check(cont_.ptr())) {
    cont = bShallowCopy_ ? Copied(cont_) : py::reinterpret_borrow<py::object>(cont_);
  } else {
    CleanUp();
    journalface::_LogErrorEC(_EFwErrorCode::UE_00136,
                             _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Payload_TID_001,
                                                           {letterstate::TypeName(cont_)}));
    return;
  }
  f_.Set(kCont, std::move(cont));
  f_.Set(kSwitch, py::bool_(!bSkipSerDes_));
}

int64_t _CoreCargo::numParameters() const {
  py::object d = f_.Get(kCont);
  return d.is_none() ? 0 : static_cast<int64_t>(PyDict_Size(d.ptr()));
}

bool _CoreCargo::IsIncludingParameter(py::handle paramkey_) const {
  py::object d = f_.Get(kCont);
  return !d.is_none() && DictHas(d, paramkey_);
}

py::object _CoreCargo::GetParameter(py::handle paramkey_, bool bRaise_) const {
  py::object d = f_.Get(kCont);
  py::object r = py::none();
  if (!d.is_none()) {
    // Returns a borrowed reference and null both for a missing key and for a failure, hence the
    // separate error check.
    PyObject* v = PyDict_GetItemWithError(d.ptr(), paramkey_.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (v) r = py::reinterpret_borrow<py::object>(v);
  }
  // A stored none counts as missing here, though the key is present.
  if (r.is_none() && bRaise_) {
    throw py::key_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Payload_TID_002,
                                                      {pyx::Str(paramkey_)}));
  }
  return r;
}

bool _CoreCargo::AddParameter(py::handle paramkey_, py::handle paramval_, bool bOverwrite_) {
  py::object d = f_.Get(kCont);
  if (d.is_none()) return false;
  if (!bOverwrite_ && DictHas(d, paramkey_)) return false;
  if (PyDict_SetItem(d.ptr(), paramkey_.ptr(), paramval_.ptr()) < 0) throw py::error_already_set();
  return true;
}

bool _CoreCargo::UpdateContainer(py::handle dictParams_, bool bShallowCopy_, bool bOverwrite_) {
  py::object d = f_.Get(kCont);
  if (d.is_none() || !PyDict_Check(dictParams_.ptr()) || PyDict_Size(dictParams_.ptr()) == 0) return false;
  py::object src = bShallowCopy_ ? Copied(dictParams_) : py::reinterpret_borrow<py::object>(dictParams_);
  if (!bOverwrite_) {
    // All names are checked before any is merged: with `{a: 1}` held, merging `{b: 2, a: 3}`
    // without overwrite returns false and `b` is not added either.
    for (auto item : src.cast<py::dict>()) {
      if (DictHas(d, item.first)) return false;
    }
  }
  if (PyDict_Update(d.ptr(), src.ptr()) < 0) throw py::error_already_set();
  return true;
}

// Only the container field is emptied. The payload then reports itself invalid, counts 0
// parameters and refuses additions, and a later `_CleanUp` returns early without touching the
// dictionary handed out.
py::object _CoreCargo::DetachContainer() { return f_.Take(kCont); }

void _CoreCargo::_CleanUp() {
  py::object d = f_.Get(kCont);
  if (d.is_none()) return;
  if (pyx::Truth(f_.Get(kSwitch))) {
    // The values as they stand now: a clean-up may change the dictionary.
    py::list values = py::reinterpret_steal<py::list>(PyDict_Values(d.ptr()));
    if (!values) throw py::error_already_set();
    for (py::handle v : values) {
      if (!_AOCommon::IsRuntimeObject(v)) continue;
      // Owner-protected objects need their own pass for the clean-up; the others take the plain
      // call.
      if (py::isinstance<_ProtAbsSlotsObject>(v) || py::isinstance<_ProtAbsObject>(v)) {
        v.attr("CleanUpByOwnerRequest")(v.attr("_myPPass"));
      } else {
        v.attr("CleanUp")();
      }
    }
    // Empties the dictionary itself, so whoever else still holds it sees it empty too.
    PyDict_Clear(d.ptr());
  }
  f_.Clear();
}

py::tuple _CoreCargo::SaveState() const { return letterstate::SaveFields(f_, _isCleanedUp()); }

void _CoreCargo::RestoreState(py::tuple state_) {
  if (letterstate::RestoreFields(f_, state_, "a payload")) _MarkCleanedUp();
}

}  // namespace qyr
