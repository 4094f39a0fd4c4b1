// The binding layer's code that the core library calls, imports, and the trampolines' override rule.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions, and it generates the binding layer's inline
// code that the rest of the core library (compiled without it) calls.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace qyr::pyx {

namespace {
// Inline functions of the binding layer that its object and cast layer declares and calls:
// the rest of the core library is compiled without the binding layer, so they are generated
// here, once for the library. The build fails when the library leaves one undefined.
[[maybe_unused]] __attribute__((used)) void* const kBindingLayerCode[] = {
    reinterpret_cast<void*>(&py::detail::make_new_instance),
    reinterpret_cast<void*>(&py::detail::get_fully_qualified_tp_name),
};
}  // namespace

py::handle Import(const char* dotted) {
  // Keyed by name; entries are strong references that are never released.
  static std::unordered_map<std::string, PyObject*> cache;
  static std::mutex m;  // leaf: never held while calling Python
  static ForkLock<std::mutex> fork(m, EForkLock::eWhole);
  static detail::ByAddress recent;
  if (PyObject* hit = recent.Find(dotted)) return hit;
  {
    std::lock_guard<std::mutex> g(m);
    auto it = cache.find(dotted);
    if (it != cache.end()) {
      recent.Keep(dotted, it->first.c_str(), it->second);
      return it->second;
    }
  }
  // A load runs the host's import machinery, which a thread ended at exit may be inside.
  py::object mod = py::reinterpret_steal<py::object>(ExitSafe([dotted] { return PyImport_ImportModule(dotted); }));
  if (!mod) throw py::error_already_set();
  std::lock_guard<std::mutex> g(m);
  auto [it, inserted] = cache.emplace(dotted, mod.ptr());
  if (inserted) mod.release();
  return it->second;
}

py::object ImportAttr(const char* dotted, const char* attr) {
  py::handle mod = Import(dotted);
  // A plain module's entry read from its dictionary, which is what the attribute look-up
  // finds for a name its type does not define (no dunder name); a name the dictionary lacks
  // (one a module's __getattr__ answers) and a module of another type by the look-up.
  if (Py_IS_TYPE(mod.ptr(), &PyModule_Type) && !(attr[0] == '_' && attr[1] == '_')) {
    if (PyObject* n = refdetail::InternedName(attr)) {
      if (PyObject* hit = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), n)) return py::reinterpret_borrow<py::object>(hit);
      if (PyErr_Occurred()) throw py::error_already_set();
    } else {
      PyErr_Clear();
    }
  }
  return Attr(mod, attr);
}

py::object ImportModule(const char* name) { return py::module_::import(name); }

void ImportModules(std::initializer_list<const char*> names) {
  for (const char* name : names) py::module_::import(name);
}

py::object MakeCallable(std::function<void()> f) { return py::cpp_function(std::move(f)); }

namespace detail {
namespace {
// The classes that keep a hook as bound in C++, per class and hook name, under the class's
// tag: a class that changes (a hook added, replaced or removed on it or on a base) gets a new
// tag and is asked again; an entry goes with its class. Only "bound in C++" is kept.
ClassMemo<bool>& KeptHooks() {
  static auto* kept = new ClassMemo<bool>("a class keeps a hook bound in C++ (gKeptHooks)", "kept-hook-class");
  return *kept;
}

bool HookKept(PyTypeObject* t_, PyObject* name_) {
  PYX_ASSERT_GIL();
  const bool* kept = KeptHooks().Find(t_, name_, [t_, name_] { return IsCppMember(_PyType_Lookup(t_, name_)); });
  return kept && *kept;
}

// Keeps that `t_` resolves `name_` (interned, held by the interned-name table) to a member
// made in C++ (looked up just now: the class has a valid tag where it can have one).
void KeepHook(PyTypeObject* t_, PyObject* name_) {
  PYX_ASSERT_GIL();
  KeptHooks().Keep(t_, name_, true);
}

// True when the innermost Python frame runs the override itself for `self_`: a function named
// `name_` whose first argument is `self_` (an override calling its base's member, which must
// then run in C++ instead of calling the override again), or the code of `ov_` itself with
// `self_` first or without arguments (a replacement put on the instance that calls the class's
// member).
bool CalledFromOverride(py::handle self_, const char* name_, py::handle ov_) {
  PyFrameObject* frame = PyThreadState_GetFrame(PyThreadState_Get());
  if (!frame) return false;
  PyCodeObject* code = PyFrame_GetCode(frame);
  PyObject* fn = PyMethod_Check(ov_.ptr()) ? PyMethod_GET_FUNCTION(ov_.ptr()) : ov_.ptr();
  const bool same = PyFunction_Check(fn) && PyFunction_GET_CODE(fn) == reinterpret_cast<PyObject*>(code);
  const char* codeName = PyUnicode_AsUTF8(code->co_name);
  if (!codeName) PyErr_Clear();
  const bool named = codeName && std::strcmp(codeName, name_) == 0;
  bool inside = same && code->co_argcount == 0;
  if (!inside && (same || named) && code->co_argcount > 0) {
    if (PyObject* locals = PyEval_GetLocals()) {  // borrowed
      if (PyObject* names = PyCode_GetVarnames(code)) {
        PyObject* first = PyTuple_GET_ITEM(names, 0);
        PyObject* caller = PyDict_Check(locals) ? PyDict_GetItemWithError(locals, first) : nullptr;
        inside = caller == self_.ptr();
        Py_DECREF(names);
      }
    }
  }
  if (PyErr_Occurred()) PyErr_Clear();
  Py_DECREF(code);
  Py_DECREF(frame);
  return inside;
}
}  // namespace

// The one rule for the trampolines, as for the typed references: a class that resolves the
// hook to the bound C++ member is kept by its version tag (a hook added, replaced or removed
// on the class or a base is seen at the next call), for classes whose instances look their
// attributes up the host's generic way; the instance's own dictionary is looked at on each
// call (a hook replaced on one object). Everything else is asked of the object itself: its
// attribute is the override unless it is made in C++ (a hook set to what cannot be called
// raises TypeError, "not provided"), or unless the call comes from that override (its base's
// member then runs in C++).
py::function OverrideOf(const void* cpp, const std::type_info& t, const char* name) {
  PYX_ASSERT_GIL();
  const py::detail::type_info* ti = KnownInfo(t);
  if (!ti) return py::function();
  py::handle self = py::detail::get_object_handle(cpp, ti);
  if (!self) return py::function();
  PyTypeObject* type = Py_TYPE(self.ptr());
  PyObject* key = refdetail::InternedName(name);
  if (!key) PyErr_Clear();
  const bool generic = type->tp_getattro == PyObject_GenericGetAttr;
  if (key && generic && HookKept(type, key) && !OnInstance(self, key)) return py::function();
  PyObject* found = key ? PyObject_GetAttr(self.ptr(), key) : PyObject_GetAttrString(self.ptr(), name);
  if (!found) {
    PyErr_Clear();  // as a look-up with a default
    return py::function();
  }
  py::function ov = py::reinterpret_steal<py::object>(found);  // TypeError where it cannot be called
  if (ov.is_cpp_function()) {
    if (key && generic && !OnInstance(self, key) && IsCppMember(_PyType_Lookup(type, key))) KeepHook(type, key);
    return py::function();
  }
  if (CalledFromOverride(self, name, ov)) return py::function();
  return ov;
}
}  // namespace detail

}  // namespace qyr::pyx
