// Small helpers that files of the runtime share instead of keeping a copy each (copies in
// unnamed namespaces clash once several files are compiled as one).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::pyx {

// The host's bool and int classes (borrowed).
inline py::handle BoolType() { return py::handle(reinterpret_cast<PyObject*>(&PyBool_Type)); }
inline py::handle IntType() { return py::handle(reinterpret_cast<PyObject*>(&PyLong_Type)); }

// "True" or "False", as the host writes a bool.
inline const char* BoolText(bool b_) { return b_ ? "True" : "False"; }

// The name of the class of `o_` (its __name__ as the host keeps it).
inline std::string TypeName(py::handle o_) { return _PyType_Name(Py_TYPE(o_.ptr())); }

// The name of a module object.
inline std::string ModuleName(py::handle m_) { return m_.attr("__name__").cast<std::string>(); }

// list(cls_): the members of an enumeration class, in order (ExitSafe: the host may end the
// thread at exit inside).
inline py::list MembersOf(py::handle cls_) {
  py::object all = ExitSafeCall(ImportAttr("builtins", "list"), cls_);
  return py::reinterpret_borrow<py::list>(all);
}

// PropertyOf (a property made from a function): pyxbind.hpp.

// The interned name of a text known only at run time (borrowed, kept for the life of the
// process): the typed-reference header's table, which a look-up by a plain name also uses;
// a name that is not plain ASCII is kept in a map of its own. A look-up by an interned name
// lets the host match it by identity.
inline PyObject* InternedName(const char* text_) {
  if (PyObject* n = refdetail::InternedName(text_)) return n;
  if (PyErr_Occurred()) throw py::error_already_set();
  static auto* m = new std::mutex;  // leaf: never held while calling Python
  static auto* fork = new ForkLock<std::mutex>(*m, EForkLock::eWhole);
  static auto* names = new std::unordered_map<std::string, PyObject*>;
  (void)fork;
  {
    std::lock_guard<std::mutex> g(*m);
    auto it = names->find(text_);
    if (it != names->end()) return it->second;
  }
  PyObject* key = PyUnicode_InternFromString(text_);
  if (!key) throw py::error_already_set();
  std::lock_guard<std::mutex> g(*m);
  auto [it, added] = names->emplace(text_, key);
  if (!added) Py_DECREF(key);
  return it->second;
}

// A name of the front end's API module (`qyrbelrte.api`), looked up at each use.
inline py::object ApiAttr(const char* name_) { return ImportAttr("qyrbelrte.api", name_); }

// The host's thread class (threading.Thread), looked up once.
inline py::handle HostThreadClass() {
  static OnceObject cls;
  return cls.Get([] { return ImportAttr("threading", "Thread"); });
}

// A text as it is; anything else as its str().
inline std::string TextOf(py::handle o_) {
  return PyUnicode_Check(o_.ptr()) ? o_.cast<std::string>() : Str(o_);
}

// The C++ value that `o_` is by its caster, without conversions (a member of a bound
// enumeration), or nothing (None included).
template <class T>
std::optional<T> LoadedAs(py::handle o_) {
  py::detail::make_caster<T> c;
  if (IsNone(o_) || !c.load(o_, false)) return std::nullopt;
  return static_cast<T>(c);
}

// `v_ in seq_` as the host tests it (its errors pass).
inline bool SeqContains(py::handle seq_, py::handle v_) {
  const int r = PySequence_Contains(seq_.ptr(), v_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The integer value of an enumeration member (its `value`).
inline int32_t MemberValue(py::handle member_) { return member_.attr("value").cast<int32_t>(); }

// A C++ enumeration member as a plain Python int.
template <class E>
py::int_ IntOf(E e_) {
  return py::int_(static_cast<int32_t>(e_));
}

}  // namespace qyr::pyx
