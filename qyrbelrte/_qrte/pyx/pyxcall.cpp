// Calls of bound functions: the call guard and the call path of functions on the hot paths.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions or uses what only that layer defines.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxcaught.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <structmember.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qyr::pyx {

// ---- call guard ----------------------------------------------------------------------------

namespace {
using Entry = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// The dispatchers met so far, one slot each (every module has its own copy of pybind11's),
// and for each slot a guard that calls its dispatcher. Read and written with the GIL held;
// a slot, once taken, never changes.
constexpr size_t kGuardSlots = 256;
std::array<Entry, kGuardSlots> gDispatchers{};
size_t gDispatchersUsed = 0;

// A text as UTF-8, what UTF-8 cannot hold (a lone surrogate) written as an escape.
std::string Utf8Escaped(PyObject* text) {
  PyObject* b = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
  if (!b) {
    PyErr_Clear();
    return "<unprintable>";
  }
  std::string out(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return out;
}

std::string Shown(PyObject* o, bool repr) {
  PyObject* t = repr ? PyObject_Repr(o) : PyObject_Str(o);
  if (!t) {
    PyErr_Clear();
    return "<repr raised Error>";
  }
  std::string out = PyUnicode_Check(t) ? Utf8Escaped(t) : std::string("<repr raised Error>");
  Py_DECREF(t);
  return out;
}

bool HasNameUtf8CannotHold(PyObject* kwargs) {
  if (!kwargs || !PyDict_Check(kwargs)) return false;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwargs, &pos, &k, &v)) {
    if (!PyUnicode_Check(k) || PyUnicode_AsUTF8AndSize(k, nullptr)) continue;
    PyErr_Clear();
    return true;
  }
  return false;
}

// The TypeError pybind11 raises for a call that fits no overload, worded with escapes.
void RaiseIncompatibleOf(const py::detail::function_record* rec, PyObject* args, PyObject* kwargs);
void RaiseIncompatible(PyObject* capsule, PyObject* args, PyObject* kwargs) {
  auto* rec = static_cast<py::detail::function_record*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
  if (!rec) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "incompatible function arguments");
    return;
  }
  RaiseIncompatibleOf(rec, args, kwargs);
}
void RaiseIncompatibleOf(const py::detail::function_record* rec, PyObject* args, PyObject* kwargs) {
  std::string msg = std::string(rec->name) + "(): incompatible " + (rec->is_constructor ? "constructor" : "function") +
                    " arguments. The following argument types are supported:\n";
  int n = 0;
  for (const py::detail::function_record* it = rec; it; it = it->next)
    msg += "    " + std::to_string(++n) + ". " + (it->signature ? it->signature : "") + "\n";
  msg += "\nInvoked with: ";
  bool some = false;
  for (Py_ssize_t i = rec->is_constructor ? 1 : 0; i < PyTuple_GET_SIZE(args); ++i) {
    if (some) msg += ", ";
    some = true;
    msg += Shown(PyTuple_GET_ITEM(args, i), true);
  }
  // A snapshot: a repr may change the dictionary.
  PyObject* items = PyDict_Items(kwargs);
  if (!items) {
    PyErr_Clear();
  } else {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
      PyObject* kv = PyList_GET_ITEM(items, i);
      msg += i ? ", " : (some ? "; kwargs: " : "kwargs: ");
      msg += Shown(PyTuple_GET_ITEM(kv, 0), false) + "=" + Shown(PyTuple_GET_ITEM(kv, 1), true);
    }
    Py_DECREF(items);
  }
  PyErr_SetString(PyExc_TypeError, msg.c_str());
}

// Called in the handler of what a dispatcher let out: the Python exception for it.
QYR_UNWIND_HANDLER PyObject* Escaped(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    if (SetCaughtError(CaughtWay::kBoundFunction) == CaughtKind::kHost && PyErr_Occurred()) {
      // The dispatcher's wording failed on a keyword name: the call fits no overload.
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);
      const bool unheld = HasNameUtf8CannotHold(kwargs);
      PyErr_Restore(type, value, trace);
      if (unheld) {
        PyErr_Clear();
        RaiseIncompatible(self, args, kwargs);
      }
    }
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "an unknown C++ exception left a bound function");
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a bound function failed without an error");
  return nullptr;
}

template <size_t I>
QYR_UNWIND_HANDLER PyObject* Guarded(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    return gDispatchers[I](self, args, kwargs);
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {  // the host ending this thread at exit
    throw;
#endif
  } catch (...) {
    return Escaped(self, args, kwargs);
  }
}

template <size_t... I>
constexpr std::array<Entry, sizeof...(I)> MakeGuards(std::index_sequence<I...>) {
  return {&Guarded<I>...};
}
constexpr std::array<Entry, kGuardSlots> kGuards = MakeGuards(std::make_index_sequence<kGuardSlots>{});

// A pybind11 function (by pybind11's own test: its record in the function's capsule) gets
// the guard of its dispatcher's slot.
void GuardFunction(PyObject* f) {
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  if (!PyCFunction_Check(f)) return;
  auto* cf = reinterpret_cast<PyCFunctionObject*>(f);
  PyMethodDef* def = cf->m_ml;
  if (!def || def->ml_flags != (METH_VARARGS | METH_KEYWORDS) || !cf->m_self || !PyCapsule_CheckExact(cf->m_self))
    return;
  if (!py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(cf->m_self))) return;
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth));
  size_t slot = 0;
  for (; slot < gDispatchersUsed; ++slot) {
    if (kGuards[slot] == entry) return;  // guarded already
    if (gDispatchers[slot] == entry) break;
  }
  if (slot == gDispatchersUsed) {
    if (slot == kGuardSlots) return;  // more dispatchers than slots: left as it is
    gDispatchers[slot] = entry;
    ++gDispatchersUsed;
  }
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kGuards[slot]));
}

// The attribute names the walk reads, made once (interned): a look-up by a C string
// would make and intern the name again at each property of every module.
struct GuardNames {
  PyObject* fget = PyUnicode_InternFromString("fget");
  PyObject* fset = PyUnicode_InternFromString("fset");
  PyObject* fdel = PyUnicode_InternFromString("fdel");
  PyObject* func = PyUnicode_InternFromString("__func__");
};
const GuardNames& Names() {
  static const GuardNames* names = new GuardNames();  // for the process
  return *names;
}

void GuardAttr(PyObject* o, PyObject* name, std::unordered_set<PyObject*>& seen);

// Where a property keeps its getter, setter and deleter (the host's members of the property
// type, read-only object fields): read there instead of by three attribute look-ups per
// property. -1 for a part the type does not describe so (the look-ups then).
const std::array<Py_ssize_t, 3>& PropertyParts() {
  static const std::array<Py_ssize_t, 3> parts = [] {
    std::array<Py_ssize_t, 3> at{-1, -1, -1};
    const char* const names[] = {"fget", "fset", "fdel"};
    for (PyMemberDef* m = PyProperty_Type.tp_members; m && m->name; ++m)
      for (size_t i = 0; i < at.size(); ++i)
        if (std::strcmp(m->name, names[i]) == 0 && m->type == T_OBJECT) at[i] = m->offset;
    if (at[0] < 0 || at[1] < 0 || at[2] < 0) at = {-1, -1, -1};
    return at;
  }();
  return parts;
}

// What the walk does with an object of a kind other than a class or a module, by its type.
enum class GuardKind { kFunction, kProperty, kMethodWrapper };
GuardKind GuardKindOf(PyTypeObject* t) {
  if (t == &PyProperty_Type || PyType_IsSubtype(t, &PyProperty_Type)) return GuardKind::kProperty;
  if (PyType_IsSubtype(t, &PyStaticMethod_Type) || PyType_IsSubtype(t, &PyClassMethod_Type))
    return GuardKind::kMethodWrapper;
  return GuardKind::kFunction;
}

// The kind of the last type asked, kept for one dictionary's values (which keep their types
// alive): the members of an enumeration, all of one type, are asked once.
struct LastKind {
  PyTypeObject* type = nullptr;
  GuardKind kind = GuardKind::kFunction;
  GuardKind Of(PyTypeObject* t) {
    if (t != type) {
      type = t;
      kind = GuardKindOf(t);
    }
    return kind;
  }
};

// The classes whose dictionaries a walk went through, each with its version tag then. The
// host gives a class a new tag after any change of it or of a base, so a class with the same
// valid tag holds the same entries, guarded already: a walk that meets it again (a module
// hands out the classes of the modules it builds on, the enumerations among them) visits only
// its nested classes. Tags are never given twice, so a class made later at the same address
// is not taken for it.
std::unordered_map<PyObject*, unsigned int>& WalkedClasses() {
  static auto* walked = new std::unordered_map<PyObject*, unsigned int>();  // for the process
  return *walked;
}

bool HasTag(PyTypeObject* t_) { return memo::TypeTag(t_) != 0; }

void GuardWalk(PyObject* o, std::unordered_set<PyObject*>& seen, bool top, LastKind* last = nullptr);

// A class walked before and unchanged since: its nested classes only (they change apart from it).
bool WalkNestedOnly(PyTypeObject* t_, std::unordered_set<PyObject*>& seen) {
  auto it = WalkedClasses().find(reinterpret_cast<PyObject*>(t_));
  if (it == WalkedClasses().end() || !HasTag(t_) || it->second != memo::TypeTag(t_) || !t_->tp_dict) return false;
  std::vector<py::object> nested;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(t_->tp_dict, &pos, &k, &v))
    if (PyType_Check(v)) nested.push_back(py::reinterpret_borrow<py::object>(v));
  for (const py::object& n : nested) GuardWalk(n.ptr(), seen, false);
  return true;
}

// After a class's walk: its tag (given now if the class has none since its last change).
void NoteWalked(PyTypeObject* t_) {
  static PyObject* const probe = PyUnicode_InternFromString("__guard_walk_probe__");
  if (!HasTag(t_) && probe) _PyType_Lookup(t_, probe);  // the host tags a class at a cached look-up
  if (HasTag(t_)) WalkedClasses()[reinterpret_cast<PyObject*>(t_)] = memo::TypeTag(t_);
}

void GuardWalk(PyObject* o, std::unordered_set<PyObject*>& seen, bool top, LastKind* last) {
  PyObject* dict = nullptr;
  PyTypeObject* cls = nullptr;
  if (PyType_Check(o)) {
    if (!seen.insert(o).second) return;
    cls = reinterpret_cast<PyTypeObject*>(o);
    if (WalkNestedOnly(cls, seen)) return;
    dict = cls->tp_dict;
  } else if (PyModule_Check(o)) {
    if (!top) return;  // another module guards its own
    dict = PyModule_GetDict(o);
  } else {
    switch (last ? last->Of(Py_TYPE(o)) : GuardKindOf(Py_TYPE(o))) {
      case GuardKind::kProperty: {
        if (Py_TYPE(o) == &PyProperty_Type && PropertyParts()[0] >= 0) {  // its own members
          for (Py_ssize_t offset : PropertyParts()) {
            py::object part = py::reinterpret_borrow<py::object>(
                *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + offset));
            if (part) GuardWalk(part.ptr(), seen, false);
          }
          return;
        }
        const GuardNames& n = Names();
        for (PyObject* part : {n.fget, n.fset, n.fdel}) GuardAttr(o, part, seen);
        return;
      }
      case GuardKind::kMethodWrapper:
        GuardAttr(o, Names().func, seen);
        return;
      case GuardKind::kFunction:
        GuardFunction(o);
        return;
    }
    return;
  }
  if (!dict) return;
  PyObject* values = PyDict_Values(dict);  // a snapshot that keeps the values alive
  if (!values) {
    PyErr_Clear();
    return;
  }
  LastKind kinds;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values); ++i) GuardWalk(PyList_GET_ITEM(values, i), seen, false, &kinds);
  Py_DECREF(values);
  if (cls) NoteWalked(cls);
}

void GuardAttr(PyObject* o, PyObject* name, std::unordered_set<PyObject*>& seen) {
  PyObject* a = name ? PyObject_GetAttr(o, name) : nullptr;
  if (!a) {
    PyErr_Clear();
    return;
  }
  GuardWalk(a, seen, false);
  Py_DECREF(a);
}
}  // namespace

// ---- the call path of functions on the hot paths (pyxfast.hpp) -----------------------------

namespace {
using FastEntryFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// One slot per function given the path: its typed step, its copy of the C++ callable, its
// record and what its method definition called before (the guard of its dispatcher). Written
// with the GIL held at binding; a slot, once taken, never changes.
struct FastSlot {
  detail::FastStep step = nullptr;
  detail::FastVarStep varStep = nullptr;
  detail::FastPlacedStep placed = nullptr;
  const void* fn = nullptr;
  const py::detail::function_record* rec = nullptr;
  Entry guarded = nullptr;
};
constexpr size_t kFastSlots = 4096;
std::array<FastSlot, kFastSlots> gFast{};
size_t gFastUsed = 0;

// The call as pybind11 takes it: a tuple of the positional arguments and a dictionary of the
// keyword ones (none without keywords), as the host makes them for a function of its older
// calling convention.
PyObject* FastFallback(const FastSlot& s, PyObject* capsule, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  PyObject* tuple = PyTuple_New(nargs);
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple, i, args[i]);
  }
  PyObject* kwargs = nullptr;
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    kwargs = PyDict_New();
    for (Py_ssize_t i = 0; kwargs && i < PyTuple_GET_SIZE(kwnames); ++i)
      if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) Py_CLEAR(kwargs);
    if (!kwargs) {
      Py_DECREF(tuple);
      return nullptr;
    }
  }
  PyObject* r = s.guarded(capsule, tuple, kwargs);
  Py_XDECREF(kwargs);
  Py_DECREF(tuple);
  return r;
}

// A call with keywords of a function of plain parameters: each keyword placed at the parameter
// of its name, the parameters given neither way at their defaults, as pybind11 places them. A
// name it has no parameter of, or one given by position too or that takes positions only, a
// parameter without default left out, go to pybind11 (for its error), as does any other call.
PyObject* PlaceNamed(const FastSlot& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const py::detail::function_record* rec = s.rec;
  constexpr size_t kMax = 16;
  const size_t n = rec->args.size();
  if (n > kMax || n != rec->nargs || nargs > static_cast<Py_ssize_t>(rec->nargs_pos)) return detail::kFastDecline;
  PyObject* all[kMax] = {};
  for (Py_ssize_t i = 0; i < nargs; ++i) all[i] = args[i];
  const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    size_t j = 0;
    while (j < n && !(rec->args[j].name && PyUnicode_CompareWithASCIIString(name, rec->args[j].name) == 0)) ++j;
    if (j == n || j < static_cast<size_t>(nargs) || j < rec->nargs_pos_only || all[j]) return detail::kFastDecline;
    all[j] = args[nargs + k];
  }
  for (size_t j = 0; j < n; ++j)
    if (!all[j] && !(all[j] = rec->args[j].value.ptr())) return detail::kFastDecline;
  return s.placed(s.fn, rec, all, args, nargs, kwnames);
}

template <size_t I>
PyObject* FastEntry(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const FastSlot& s = gFast[I];
  // A function that got a second overload since (after or before this one) is pybind11's to
  // choose.
  const bool kw = kwnames && PyTuple_GET_SIZE(kwnames) > 0;
  if ((!kw || s.varStep || s.placed) && !s.rec->next &&
      PyCapsule_GetPointer(capsule, py::detail::get_function_record_capsule_name()) == s.rec) {
    PyObject* r = s.varStep ? s.varStep(s.fn, s.rec, args, nargs, kw ? kwnames : nullptr)
                  : kw      ? PlaceNamed(s, args, nargs, kwnames)
                            : s.step(s.fn, s.rec, args, nargs);
    if (r != detail::kFastDecline) return r;
  }
  return FastFallback(s, capsule, args, nargs, kwnames);
}

template <size_t... I>
constexpr std::array<FastEntryFn, sizeof...(I)> MakeFastEntries(std::index_sequence<I...>) {
  return {&FastEntry<I>...};
}
constexpr std::array<FastEntryFn, kFastSlots> kFastEntries = MakeFastEntries(std::make_index_sequence<kFastSlots>{});

bool IsFastEntry(PyCFunction meth) {
  auto entry = reinterpret_cast<FastEntryFn>(reinterpret_cast<void (*)()>(meth));
  for (size_t slot = 0; slot < gFastUsed; ++slot)
    if (kFastEntries[slot] == entry) return true;
  return false;
}

PyObject* NeverCalled(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { Py_RETURN_NONE; }

// The host's vector call of a function of its fast calling convention with keywords (a
// function of the host's own, not exported): read from a function made so.
vectorcallfunc FastcallKeywordsVectorcall() {
  static PyMethodDef def{"probe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&NeverCalled)),
                         METH_FASTCALL | METH_KEYWORDS, nullptr};
  static const vectorcallfunc vc = [] {
    PyObject* f = PyCFunction_New(&def, nullptr);
    if (!f) {
      PyErr_Clear();
      return vectorcallfunc{nullptr};
    }
    vectorcallfunc v = reinterpret_cast<PyCFunctionObject*>(f)->vectorcall;
    Py_DECREF(f);
    return v;
  }();
  return vc;
}

const py::detail::function_record* RecordOf(PyCFunctionObject* cf) {
  if (!cf->m_self || !PyCapsule_CheckExact(cf->m_self)) return nullptr;
  auto cap = py::reinterpret_borrow<py::capsule>(cf->m_self);
  if (!py::detail::is_function_record_capsule(cap)) return nullptr;
  return cap.get_pointer<py::detail::function_record>();
}

void AppendNoteIfHeaderSuspected(std::string& msg) {
  if (msg.find("std::") != std::string::npos)
    msg += "\n\n"
           "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
           "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
           "conversions are optional and require extra headers to be included\n"
           "when compiling your pybind11 module.";
}

PyObject* RaiseTypeError(const std::string& msg) {
  if (PyErr_Occurred())
    py::raise_from(PyExc_TypeError, msg.c_str());
  else
    PyErr_SetString(PyExc_TypeError, msg.c_str());
  return nullptr;
}
}  // namespace

namespace {
// Puts a slot's entry on `f` where its record is of that shape (`packs`: `*args` and
// `**kwargs` after `nargs - 2` positional parameters; otherwise keyword-only parameters may
// follow the positional ones: the step takes them at their defaults).
bool InstallEntry(py::handle f, size_t nargs, bool packs, detail::FastStep step, detail::FastVarStep varStep,
                  const void* fn, detail::FastPlacedStep placed = nullptr) {
  PyObject* o = f.ptr();
  if (o && PyInstanceMethod_Check(o)) o = PyInstanceMethod_GET_FUNCTION(o);
  if (!o || !PyCFunction_CheckExact(o)) return false;
  auto* cf = reinterpret_cast<PyCFunctionObject*>(o);
  PyMethodDef* def = cf->m_ml;
  const py::detail::function_record* rec = RecordOf(cf);
  if (!def || !rec || def->ml_flags != (METH_VARARGS | METH_KEYWORDS)) return false;
  if (packs && nargs < 2) return false;
  const size_t pos = packs ? nargs - 2 : nargs;
  if (rec->next || rec->is_constructor || rec->is_new_style_constructor || rec->is_operator ||
      rec->has_args != packs || rec->has_kwargs != packs || rec->nargs != nargs ||
      (packs ? rec->nargs_pos != pos : rec->nargs_pos > pos) || rec->nargs_pos_only > pos)
    return false;
  const vectorcallfunc vc = FastcallKeywordsVectorcall();
  if (!vc || gFastUsed == kFastSlots) return false;
  GuardFunction(o);
  const size_t slot = gFastUsed++;
  gFast[slot] = FastSlot{step, varStep, placed, fn, rec, reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth))};
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kFastEntries[slot]));
  def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
  cf->vectorcall = vc;
  return true;
}
}  // namespace

bool detail::InstallFast(py::handle f, size_t nargs, FastStep step, const void* fn, FastPlacedStep placed) {
  return InstallEntry(f, nargs, false, step, nullptr, fn, placed);
}

bool detail::InstallFastVar(py::handle f, size_t nargs, FastVarStep step, const void* fn) {
  return InstallEntry(f, nargs, true, nullptr, step, fn);
}

const py::detail::function_record* detail::RecordOfFunction(py::handle f) {
  PyObject* o = f.ptr();
  if (o && PyInstanceMethod_Check(o)) o = PyInstanceMethod_GET_FUNCTION(o);
  if (!o || !PyCFunction_CheckExact(o)) return nullptr;
  return RecordOf(reinterpret_cast<PyCFunctionObject*>(o));
}

bool detail::HasFastEntry(py::handle f) {
  PyObject* o = f.ptr();
  if (o && PyInstanceMethod_Check(o)) o = PyInstanceMethod_GET_FUNCTION(o);
  if (!o || !PyCFunction_Check(o)) return false;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(o)->m_ml;
  return def && def->ml_flags == (METH_FASTCALL | METH_KEYWORDS) && IsFastEntry(def->ml_meth);
}

PyObject* detail::FastIncompatible(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs) {
  return FastIncompatibleKw(rec, args, nargs, nullptr);
}

PyObject* detail::FastIncompatibleNamed(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  PyObject* kwargs = PyDict_New();
  if (!kwargs) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
    if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
      Py_DECREF(kwargs);
      return nullptr;
    }
  PyObject* r = FastIncompatibleKw(rec, args, nargs, kwargs);
  Py_DECREF(kwargs);
  return r;
}

PyObject* detail::FastIncompatibleKw(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwargs) {
  std::string msg = std::string(rec->name) +
                    "(): incompatible function arguments. The following argument types are supported:\n";
  int n = 0;
  for (const py::detail::function_record* it = rec; it; it = it->next)
    msg += "    " + std::to_string(++n) + ". " + (it->signature ? it->signature : "") + "\n";
  msg += "\nInvoked with: ";
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    if (i) msg += ", ";
    try {
      msg += py::repr(args[i]);
    } catch (const py::error_already_set&) {
      msg += "<repr raised Error>";
    }
  }
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    if (HasNameUtf8CannotHold(kwargs)) {
      // pybind11's wording fails on such a name; the guard's answer for it.
      py::tuple given(nargs);
      for (Py_ssize_t i = 0; i < nargs; ++i) given[static_cast<size_t>(i)] = py::handle(args[i]);
      RaiseIncompatibleOf(rec, given.ptr(), kwargs);
      return nullptr;
    }
    if (nargs) msg += "; ";
    msg += "kwargs: ";
    bool first = true;
    for (auto kw : py::reinterpret_borrow<py::dict>(kwargs)) {
      if (!first) msg += ", ";
      first = false;
      msg += py::str("{}=").format(kw.first);
      try {
        msg += py::repr(kw.second);
      } catch (const py::error_already_set&) {
        msg += "<repr raised Error>";
      }
    }
  }
  AppendNoteIfHeaderSuspected(msg);
  return RaiseTypeError(msg);
}

PyObject* detail::FastUnconvertible(const py::detail::function_record* rec) {
  std::string msg = "Unable to convert function return value to a Python type! The signature was\n\t";
  msg += rec->signature ? rec->signature : "";
  AppendNoteIfHeaderSuspected(msg);
  return RaiseTypeError(msg);
}

bool detail::IsGuarded(py::handle f) {
  PyObject* o = f.ptr();
  if (o && PyInstanceMethod_Check(o)) o = PyInstanceMethod_GET_FUNCTION(o);
  if (!o || !PyCFunction_Check(o)) return false;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(o)->m_ml;
  if (!def) return false;
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth));
  for (size_t slot = 0; slot < gDispatchersUsed; ++slot)
    if (kGuards[slot] == entry) return true;
  // The call path catches what its step lets out and hands the rest to the guard.
  return IsFastEntry(def->ml_meth);
}

void GuardCalls(py::handle scope) {
  if (!scope) return;
  std::unordered_set<PyObject*> seen;
  GuardWalk(scope.ptr(), seen, true);
}

bool KeywordIs(py::handle name, const char* want) {
  if (!name || !PyUnicode_Check(name.ptr())) return false;
  return PyUnicode_CompareWithASCIIString(name.ptr(), want) == 0;
}

std::string KeywordText(py::handle name) {
  if (!name) return std::string();
  return PyUnicode_Check(name.ptr()) ? Utf8Escaped(name.ptr()) : Shown(name.ptr(), false);
}

}  // namespace qyr::pyx

namespace qyr::pyx {

QYR_UNWIND_HANDLER CaughtKind SetCaughtError(CaughtWay way_) {
  // The exception stays alive in the caller's handler: its text is read there.
  CaughtKind kind = CaughtKind::kUnknown;
  py::error_already_set* host = nullptr;
  const py::builtin_exception* binding = nullptr;
  const char* what = nullptr;
  try {
    throw;
  } catch (py::error_already_set& e) {
    kind = CaughtKind::kHost;
    host = &e;
  } catch (const py::builtin_exception& e) {
    kind = CaughtKind::kBinding;
    binding = &e;
  } catch (const std::bad_alloc&) {
    kind = CaughtKind::kNoMemory;
  } catch (const std::out_of_range& e) {
    kind = CaughtKind::kOutOfRange;
    what = e.what();
  } catch (const std::overflow_error& e) {
    kind = CaughtKind::kOverflow;
    what = e.what();
  } catch (const std::invalid_argument& e) {
    kind = CaughtKind::kInvalidArgument;
    what = e.what();
  } catch (const std::exception& e) {
    kind = CaughtKind::kStandard;
    what = e.what();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    if (way_ == CaughtWay::kDirectCall) throw;
  }
  // The binding's own mapping of the standard exceptions for a direct call; elsewhere they
  // are faults of the runtime.
  const bool direct = way_ == CaughtWay::kDirectCall;
  switch (kind) {
    case CaughtKind::kHost:
      host->restore();
      break;
    case CaughtKind::kBinding:
      binding->set_error();
      break;
    case CaughtKind::kNoMemory:
      if (direct)
        PyErr_SetString(PyExc_MemoryError, "std::bad_alloc");
      else
        PyErr_NoMemory();
      break;
    case CaughtKind::kOutOfRange:
      PyErr_SetString(direct ? PyExc_IndexError : PyExc_SystemError, what);
      break;
    case CaughtKind::kOverflow:
      PyErr_SetString(direct ? PyExc_OverflowError : PyExc_SystemError, what);
      break;
    case CaughtKind::kInvalidArgument:
      PyErr_SetString(direct ? PyExc_ValueError : PyExc_SystemError, what);
      break;
    case CaughtKind::kStandard:
      PyErr_SetString(direct ? PyExc_RuntimeError : PyExc_SystemError, what);
      break;
    case CaughtKind::kUnknown:
      PyErr_SetString(PyExc_SystemError, way_ == CaughtWay::kModuleGetattr
                                             ? "an unknown C++ exception left a module's __getattr__"
                                             : "an unknown C++ exception left a bound function");
      break;
  }
  return kind;
}

}  // namespace qyr::pyx
