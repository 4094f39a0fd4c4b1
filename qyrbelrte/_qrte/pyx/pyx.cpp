#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions, and it generates the binding layer's inline
// code that the rest of the core library (compiled without it) calls.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <structmember.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include <pthread.h>
#include <sched.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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
// The classes that keep a hook as bound in C++, each at the version tag it had when that
// was found: a class that changes (a hook added, replaced or removed on it or on a base)
// gets a new tag and is asked again. Tags are never given twice, so an entry of a class
// that is gone matches nothing. Two slots a pair; read and written under the GIL.
struct KeptHook {
  PyTypeObject* type = nullptr;
  PyObject* name = nullptr;  // interned, held by the interned-name table
  unsigned int tag = 0;
};
constexpr int kKeptHookBits = 9;
KeptHook gKeptHooks[1 << kKeptHookBits];

size_t KeptHookSlot(PyTypeObject* t_, PyObject* name_) {
  const uintptr_t k = reinterpret_cast<uintptr_t>(t_) ^ (reinterpret_cast<uintptr_t>(name_) << 1);
  return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - kKeptHookBits));
}

bool HookKept(PyTypeObject* t_, PyObject* name_) {
  PYX_ASSERT_GIL();
  const unsigned int tag = refdetail::VersionTag(t_);
  if (tag == 0) return false;
  const size_t i = KeptHookSlot(t_, name_);
  for (size_t j : {i, i ^ 1}) {
    const KeptHook& k = gKeptHooks[j];
    if (k.type == t_ && k.name == name_ && k.tag == tag) return true;
  }
  return false;
}

// Keeps that `t_` resolves `name_` to a member made in C++ (looked up just now: the class
// has a valid tag where it can have one).
void KeepHook(PyTypeObject* t_, PyObject* name_) {
  PYX_ASSERT_GIL();
  const unsigned int tag = refdetail::VersionTag(t_);
  if (tag == 0) return;
  const size_t i = KeptHookSlot(t_, name_);
  const size_t j = (gKeptHooks[i].type == nullptr || gKeptHooks[i].type == t_) ? i : (i ^ 1);
  gKeptHooks[j] = KeptHook{t_, name_, tag};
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

// ---- module entry points ----------------------------------------------------------------

namespace {

// The hold-off of the main thread's module inits; read and written only there, under the
// GIL. Plain C API throughout: the first module's init runs before pybind11 has internals.
struct InitHoldOff {
  int depth = 0;              // module inits under way, nested ones included
  PyObject* saved = nullptr;  // SIGINT's handler while replaced (a strong reference)
  bool noted = false;         // a SIGINT arrived meanwhile
};
InitHoldOff gHoldOff;

PyObject* NoteSigint(PyObject*, PyObject*) {
  gHoldOff.noted = true;
  Py_RETURN_NONE;
}
PyMethodDef gNoteSigintDef = {"_NoteSigint", NoteSigint, METH_VARARGS, nullptr};

// `_signal.signal(SIGINT, handler_)`; false with the error set.
bool SetSigint(PyObject* handler_) {
  PyObject* sig = PyImport_ImportModule("_signal");
  if (!sig) return false;
  PyObject* r = PyObject_CallMethod(sig, "signal", "iO", SIGINT, handler_);
  Py_DECREF(sig);
  Py_XDECREF(r);
  return r != nullptr;
}

// False with the error set: the init must not begin.
bool BeginHoldOff() {
  if (!_PyOS_IsMainThread() || gHoldOff.depth++ > 0) return true;
  // An interrupt that is due already belongs to the code before this init.
  if (PyErr_CheckSignals() < 0) {
    --gHoldOff.depth;
    return false;
  }
  PyObject* sig = PyImport_ImportModule("_signal");
  PyObject* cur = sig ? PyObject_CallMethod(sig, "getsignal", "i", SIGINT) : nullptr;
  Py_XDECREF(sig);
  if (!cur) {
    --gHoldOff.depth;
    return false;
  }
  if (!PyCallable_Check(cur)) {  // ignored or default: nothing arrives in Python
    Py_DECREF(cur);
    return true;
  }
  static PyObject* note = PyCFunction_New(&gNoteSigintDef, nullptr);  // for the process
  if (!note || !SetSigint(note)) {
    Py_DECREF(cur);
    --gHoldOff.depth;
    return false;
  }
  gHoldOff.saved = cur;
  gHoldOff.noted = false;
  return true;
}

void EndHoldOff() {
  if (!_PyOS_IsMainThread() || --gHoldOff.depth > 0) return;
  PyObject* saved = std::exchange(gHoldOff.saved, nullptr);
  if (!saved) return;
  // The init's outcome (a failure's error) stays as it is.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Setting a handler first runs the handlers that are due; the noting one never raises,
  // another signal's may: the attempt is made again.
  for (int attempt = 0; attempt < 3 && !SetSigint(saved); ++attempt) PyErr_Clear();
  PyErr_Clear();
  Py_DECREF(saved);
  PyErr_Restore(type, value, tb);
  if (std::exchange(gHoldOff.noted, false)) PyErr_SetInterruptEx(SIGINT);
}

// Module inits under way on threads other than the main one. The host ends such a thread
// (a daemon thread) at exit when it next takes the GIL, and unwinds it through the init,
// whose objects are then dropped without the GIL: the exit waits for them first (an atexit
// function: the host runs those before it ends any thread), and an init that would begin
// after that parks its thread for good, without the GIL. Never destroyed, renewed in a
// forked child (its lock may have been held by a thread that is gone there).
struct InitsAtExit {
  std::mutex m;  // leaf: never held while calling Python or with the GIL wanted
  int running = 0;
  bool exiting = false;
};
InitsAtExit* gInits = new InitsAtExit;
thread_local int tInitDepth = 0;
constexpr auto kInitsAtExitWait = std::chrono::seconds(3);

// Set once the exit is under way and the last init has ended. Never destroyed.
Event& InitsEnded() {
  static Event* e = new Event;
  return *e;
}

PyObject* AwaitInitsAtExit(PyObject*, PyObject*) {
  InitsAtExit* g = gInits;
  bool any;
  {
    std::lock_guard<std::mutex> lk(g->m);
    g->exiting = true;
    any = g->running > 0;
  }
  if (!any) Py_RETURN_NONE;
  try {
    InitsEnded().Wait(kInitsAtExitWait);  // the GIL given up; a Ctrl+C raises from here
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
  Py_RETURN_NONE;
}
PyMethodDef gAwaitInitsDef = {"_await_module_inits", &AwaitInitsAtExit, METH_NOARGS, nullptr};

// Once per process (GIL held): a failure leaves only the wait out. A Ctrl+C that ends the
// registration (it looks the host's `atexit` up, before the init holds interrupts off) is
// not dropped with it: it is due again for the hold-off's first look, and the next init
// registers.
void RegisterInitsAtExit() {
  static bool done = false;
  if (done) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyObject* fn = PyCFunction_New(&gAwaitInitsDef, nullptr);
  PyObject* ae = fn ? PyImport_ImportModule("atexit") : nullptr;
  PyObject* r = ae ? PyObject_CallMethod(ae, "register", "O", fn) : nullptr;
  const bool interrupted = !r && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
  Py_XDECREF(r);
  Py_XDECREF(ae);
  Py_XDECREF(fn);
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (interrupted) {
    PyErr_SetInterruptEx(SIGINT);
    return;
  }
  done = true;
  InitsEnded();  // made here, with the GIL, not by the first init to end
  pthread_atfork(nullptr, nullptr, [] {
    auto* g = new InitsAtExit;
    g->running = tInitDepth > 0 ? 1 : 0;
    gInits = g;
  });
}

// False: the thread is to park (exit under way). Counts the thread's outermost init.
bool BeginInit() {
  if (_PyOS_IsMainThread() || tInitDepth++ > 0) return true;
  InitsAtExit* g = gInits;
  std::lock_guard<std::mutex> lk(g->m);
  if (g->exiting) {
    --tInitDepth;
    return false;
  }
  ++g->running;
  return true;
}

// Off the main thread only; touches no Python state.
void EndInitOffMain() {
  if (--tInitDepth > 0) return;
  InitsAtExit* g = gInits;
  bool last;
  {
    std::lock_guard<std::mutex> lk(g->m);
    last = --g->running == 0 && g->exiting;  // no init begins once the exit is under way
  }
  if (last) InitsEnded().Set();
}

void EndInit() {
  if (!_PyOS_IsMainThread()) EndInitOffMain();
}

}  // namespace

int detail::InitsAtExitWaiters() { return InitsEnded().Waiters(); }

namespace {
// pybind11's metaclass answers a class attribute by two look-ups of the name (in the class's
// bases, then in the metaclass's), which the host's attribute cache answers only for the very
// name object it saw before. pybind11 reads a class's `__module__` and `__qualname__` by C
// string, a new name object each time, for the signature text of every argument and the
// scope of every function it binds on a class: each such read walked both chains of bases.
// Those names are handed on as their interned copies: the same look-ups by an equal name, so
// the same answers, from the cache after a class's first read.
getattrofunc gBoundMetaGetattro = nullptr;
std::array<PyObject*, 3> gClassNames{};

bool SameText(PyObject* a_, PyObject* b_) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a_);
  return n == PyUnicode_GET_LENGTH(b_) && PyUnicode_KIND(a_) == PyUnicode_KIND(b_) &&
         std::memcmp(PyUnicode_DATA(a_), PyUnicode_DATA(b_), static_cast<size_t>(n) * PyUnicode_KIND(a_)) == 0;
}

PyObject* BoundMetaGetattro(PyObject* obj_, PyObject* name_) {
  if (PyUnicode_CheckExact(name_) && !PyUnicode_CHECK_INTERNED(name_) && PyUnicode_IS_READY(name_)) {
    for (PyObject* n : gClassNames)
      if (SameText(name_, n)) return gBoundMetaGetattro(obj_, n);
  }
  return gBoundMetaGetattro(obj_, name_);
}

void CacheClassNameReads() {
  static bool done = false;
  if (done) return;
  done = true;
  PyTypeObject* meta = py::detail::get_internals().default_metaclass;
  if (!meta || !meta->tp_getattro || meta->tp_getattro == BoundMetaGetattro) return;
  const char* const texts[] = {"__module__", "__qualname__", "__name__"};
  for (size_t i = 0; i < gClassNames.size(); ++i) {
    gClassNames[i] = PyUnicode_InternFromString(texts[i]);  // kept for the process
    if (!gClassNames[i]) {
      PyErr_Clear();
      return;
    }
  }
  gBoundMetaGetattro = meta->tp_getattro;
  meta->tp_getattro = BoundMetaGetattro;
}
}  // namespace

ModuleBodyScope::ModuleBodyScope(py::handle module_) {
  CacheClassNameReads();
  static PyObject* const key = PyUnicode_InternFromString("__module__");
  static PyObject* const nameKey = PyUnicode_InternFromString("__name__");
  PyObject* dict = PyModule_Check(module_.ptr()) ? PyModule_GetDict(module_.ptr()) : nullptr;  // borrowed
  PyObject* name = dict && nameKey ? PyDict_GetItemWithError(dict, nameKey) : nullptr;        // borrowed
  if (!key || !name || !PyUnicode_Check(name) || PyDict_Contains(dict, key) != 0 || PyDict_SetItem(dict, key, name) < 0) {
    PyErr_Clear();  // no entry: pybind11 asks `__name__` after the miss, as without it
    return;
  }
  m_module = module_.ptr();
  Py_INCREF(m_module);
}

void ModuleBodyScope::End() {
  if (!m_module) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (PyDict_DelItemString(PyModule_GetDict(m_module), "__module__") < 0) PyErr_Clear();
  PyErr_Restore(type, value, tb);
  Py_CLEAR(m_module);
}

PyObject* RunModuleInit(PyObject* (*init_)()) {
  RegisterInitsAtExit();
  if (!BeginInit()) {
    PyEval_SaveThread();
    detail::StopEndedThread();
  }
  if (!BeginHoldOff()) {
    EndInit();
    return nullptr;
  }
  PyObject* m = nullptr;
  try {
    m = init_();
  } catch (abi::__forced_unwind&) {
    // The host ends this thread (never the main one) at exit as it asks for the GIL back:
    // it has no thread state, so nothing of Python may be asked, the hold-off's main-thread
    // test included.
    EndInitOffMain();
    throw;
  } catch (...) {
    EndHoldOff();
    EndInit();
    throw;
  }
  EndHoldOff();
  EndInit();
  return m;
}

// ---- enums ----------------------------------------------------------------------------

namespace {
// The members of an enumeration, added to the class made without them as the host's
// enumeration type adds each member of a class body (`_proto_member.__set_name__`), without
// its interpreted steps per member: a class of a thousand members is made in a fraction of
// the time, and the short ones that every module load makes cost a class creation each.
// Declines (false, the class untouched) where the host would do more than that: a name that
// a base holds (a redirect), a name the host refuses or a repeated one, a tuple value (the
// host spreads it over the member's arguments).
// A flag's value of exactly one bit set (as the host's test; 0 has none).
bool SingleBit(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return false;
  py::int_ one(1);
  py::object less = py::reinterpret_steal<py::object>(PyNumber_Subtract(v_.ptr(), one.ptr()));
  if (!less) throw py::error_already_set();
  py::object rest = py::reinterpret_steal<py::object>(PyNumber_And(v_.ptr(), less.ptr()));
  if (!rest) throw py::error_already_set();
  const int zero = PyObject_Not(v_.ptr()), none = PyObject_Not(rest.ptr());
  if (zero < 0 || none < 0) throw py::error_already_set();
  return !zero && none;
}

// `flag`: the class is a flag, whose members of several bits are no canonical members
// (they stay out of `_member_names_`, as the host keeps them); their values are integers.
bool AddEnumMembers(py::handle cls, const EnumMembers& members, bool& aliases, bool flag = false) {
  aliases = false;
  if (flag)
    for (const auto& [n, v] : members)
      if (!PyLong_Check(v.ptr())) return false;
  py::tuple mro = cls.attr("__mro__");
  std::unordered_set<std::string> seen;
  for (const auto& [n, v] : members) {
    if (PyTuple_Check(v.ptr())) return false;
    if (n.empty() || n == "mro" || n.front() == '_' || !seen.insert(n).second) return false;
    py::str key(n);
    for (size_t i = 1; i < mro.size(); ++i) {
      if (PyDict_Contains(py::handle(reinterpret_cast<PyTypeObject*>(mro[i].ptr())->tp_dict).ptr(), key.ptr()) != 0)
        return false;
    }
  }
  py::object newMember = cls.attr("_new_member_");
  py::object memberType = cls.attr("_member_type_");
  if (memberType.ptr() == reinterpret_cast<PyObject*>(&PyTuple_Type)) return false;
  const bool useArgs = pyx::Truth(cls.attr("_use_args_"));
  const bool plainObject = memberType.is(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  py::list names = cls.attr("_member_names_");
  py::dict map = cls.attr("_member_map_");
  py::dict byValue = cls.attr("_value2member_map_");
  static OnceObject valueName, nameName, objclassName, sortName, initName, hostInit;
  const auto interned = [](const char* s_) { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString(s_)); };
  py::handle valueKey = valueName.Get([&] { return interned("_value_"); });
  py::handle nameKey = nameName.Get([&] { return interned("_name_"); });
  py::handle objclassKey = objclassName.Get([&] { return interned("__objclass__"); });
  py::handle sortKey = sortName.Get([&] { return interned("_sort_order_"); });
  py::handle initKey = initName.Get([&] { return interned("__init__"); });
  // The host's own member initialiser does nothing: not called for each member.
  // Made into an object inside the maker: an item of a temporary (the class's dictionary view,
  // made afresh by each read) read after the maker returned would read freed memory.
  py::handle noInit = hostInit.Get([]() -> py::object { return ImportAttr("enum", "Enum").attr("__dict__")["__init__"]; });
  const bool callInit = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), initKey.ptr()) != noInit.ptr();
  // Where no class of the member's holds one of the four attributes the host sets on it,
  // reading and setting them is the member's own dictionary: written there directly, without
  // the attribute machinery's walk of the class's bases (which the class's change at each
  // member added makes afresh every time).
  bool ownDict = true;
  for (py::handle k : {valueKey, nameKey, objclassKey, sortKey})
    if (_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), k.ptr())) ownDict = false;
  py::object memberDict;  // the current member's dictionary when `ownDict`
  const auto set = [&](py::handle obj_, py::handle key_, py::handle v_) {
    if (memberDict) {
      if (PyDict_SetItem(memberDict.ptr(), key_.ptr(), v_.ptr()) < 0) throw py::error_already_set();
    } else if (PyObject_SetAttr(obj_.ptr(), key_.ptr(), v_.ptr()) < 0) {
      throw py::error_already_set();
    }
  };
  PyObject* const typeDict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  for (const auto& [n, v] : members) {
    PyObject* keyText = PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size()));
    if (!keyText) throw py::error_already_set();
    PyUnicode_InternInPlace(&keyText);  // as the class's own attribute names are
    py::str key = py::reinterpret_steal<py::str>(keyText);
    py::object m = useArgs ? ExitSafeCall(newMember, cls, v) : ExitSafeCall(newMember, cls);
    memberDict = py::object();
    if (ownDict) {
      PyObject* d = PyObject_GenericGetDict(m.ptr(), nullptr);
      if (d)
        memberDict = py::reinterpret_steal<py::object>(d);
      else
        PyErr_Clear();  // no dictionary of its own: the attribute machinery decides
    }
    // A fresh member rarely has a value: the look-up that misses sets no error to format.
    PyObject* own = nullptr;
    if (memberDict) {
      own = PyDict_GetItemWithError(memberDict.ptr(), valueKey.ptr());
      if (!own && PyErr_Occurred()) throw py::error_already_set();
      Py_XINCREF(own);
    } else if (_PyObject_LookupAttr(m.ptr(), valueKey.ptr(), &own) < 0) {
      throw py::error_already_set();
    }
    Py_XDECREF(own);
    if (!own) {
      if (plainObject) {
        set(m, valueKey, v);
      } else if (useArgs) {
        set(m, valueKey, memberType(v));
      } else {
        try {
          set(m, valueKey, memberType(v));
        } catch (py::error_already_set&) {
          set(m, valueKey, v);
        }
      }
    }
    py::object value;
    if (memberDict) {
      PyObject* got = PyDict_GetItemWithError(memberDict.ptr(), valueKey.ptr());
      if (!got && PyErr_Occurred()) throw py::error_already_set();
      if (got) value = py::reinterpret_borrow<py::object>(got);
    }
    if (!value) value = m.attr(valueKey);
    set(m, nameKey, key);
    set(m, objclassKey, cls);
    if (callInit) {
      memberDict = py::object();  // the initialiser may replace what the member holds
      ExitSafeCall(m.attr(initKey), v);
    }
    set(m, sortKey, py::int_(names.size()));
    PyObject* canonical = PyDict_GetItemWithError(byValue.ptr(), value.ptr());
    if (!canonical && PyErr_Occurred()) throw py::error_already_set();
    if (canonical) {
      m = py::reinterpret_borrow<py::object>(canonical);  // an alias
      aliases = true;
    } else if (!flag || SingleBit(value)) {
      names.append(key);
    }
    // The class's attribute, as the host's type sets one that is no special name (the
    // members' names never begin with an underscore, so no slot and no descriptor of the
    // enumeration type's own is concerned): in its dictionary, the class marked changed.
    if (typeDict) {
      if (PyDict_SetItem(typeDict, key.ptr(), m.ptr()) < 0) throw py::error_already_set();
      PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    } else if (PyType_Type.tp_setattro(cls.ptr(), key.ptr(), m.ptr()) < 0) {
      throw py::error_already_set();
    }
    map[key] = m;
    if (!canonical) byValue[value] = m;
  }
  return true;
}

// What the host's enumeration type finds out about a base for a class made on it (its
// member type, the member maker, the repr of values, ...): the same for every class made
// on that base, so asked once per base. Bases are enumerations without members, kept.
struct BareEnumBase {
  py::object memberType, newMember, useArgs, saveNew, valueRepr, nextValue, boundary;
};

// An enumeration class without members on `base`, made as the host's enumeration type makes
// it from an empty class body (`EnumType.__prepare__` and `__new__`), its interpreted steps
// done here: the namespace it gives `type.__new__` and what it sets on the class after.
// Empty when the host would do more than that (another metaclass, a base with members,
// a base that is `ReprEnum` itself, an entry of `extra` it would take as a member or read).
// An entry of `extra` that the host's class body keeps as a plain class attribute, as it
// stands: a dunder name (but those the host reads for its member maker or renames), a
// private name, or a descriptor; never a member, a class or one of its reserved names.
bool PlainEnumExtra(const std::string& name_, const std::string& key_, py::handle v_) {
  if (PyType_Check(v_.ptr())) return false;
  const size_t n = key_.size();
  const bool dunder = n > 4 && key_.compare(0, 2, "__") == 0 && key_.compare(n - 2, 2, "__") == 0 && key_[2] != '_' &&
                      key_[n - 3] != '_';
  if (dunder) return key_ != "__order__" && key_ != "__new__" && key_ != "__new_member__";
  const std::string priv = "_" + name_ + "__";
  if (n > priv.size() && key_.compare(0, priv.size(), priv) == 0 && (key_[n - 1] != '_' || key_[n - 2] != '_'))
    return true;
  const bool sunder = n > 2 && key_.front() == '_' && key_.back() == '_' && key_[1] != '_' && key_[n - 2] != '_';
  if (sunder) return false;
  for (const char* d : {"__get__", "__set__", "__delete__"}) {
    const int has = PyObject_HasAttrString(v_.ptr(), d);
    if (has) return true;
  }
  return false;
}

py::object MakeBareEnumClass(py::handle base, const std::string& name, const std::string& module,
                             const std::string& qualname, const py::dict& extra, const EnumMembers* flagMembers) {
  static OnceObject enumType, enumBase, reprEnum, typeNew;
  py::handle meta = enumType.Get([] { return ImportAttr("enum", "EnumType"); });
  py::handle en = enumBase.Get([] { return ImportAttr("enum", "Enum"); });
  py::handle re = reprEnum.Get([] { return ImportAttr("enum", "ReprEnum"); });
  py::handle tnew = typeNew.Get([]() -> py::object { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type)).attr("__new__"); });
  if (!meta || !en || !re || !tnew) return py::object();
  if (reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())) != meta.ptr() || base.is(re)) return py::object();
  for (auto item : extra) {
    if (!PyUnicode_Check(item.first.ptr()) || !PlainEnumExtra(name, pyx::Str(item.first), item.second))
      return py::object();
  }
  // A base with members: the host refuses the class (its own error, from its own path).
  py::tuple mro = base.attr("__mro__");
  py::str namesKey("_member_names_");
  for (py::handle b : mro) {
    const int sub = PyObject_IsSubclass(b.ptr(), en.ptr());
    if (sub < 0) throw py::error_already_set();
    if (!sub) continue;
    PyObject* names = PyObject_GetAttr(b.ptr(), namesKey.ptr());
    if (!names) throw py::error_already_set();
    const int t = PyObject_IsTrue(names);
    Py_DECREF(names);
    if (t != 0) return py::object();
  }
  static auto* known = new std::unordered_map<PyObject*, BareEnumBase>;  // never destroyed
  py::tuple bases = py::make_tuple(base);
  auto it = known->find(base.ptr());
  if (it == known->end()) {
    BareEnumBase b;
    py::str pyName(name);
    py::tuple mixins = ExitSafeCall(meta.attr("_get_mixins_"), pyName, bases);
    b.memberType = mixins[0];
    py::object firstEnum = mixins[1];
    if (!firstEnum.is(base)) return py::object();
    py::tuple found = ExitSafeCall(meta.attr("_find_new_"), py::dict(), b.memberType, firstEnum);
    b.newMember = found[0];
    b.saveNew = found[1];
    b.useArgs = found[2];
    b.valueRepr = ExitSafeCall(meta.attr("_find_data_repr_"), pyName, bases);
    b.nextValue = py::getattr(base, "_generate_next_value_", py::none());
    b.boundary = py::getattr(base, "_boundary_", py::none());
    base.inc_ref();  // the key stays valid: bases are kept for good
    it = known->emplace(base.ptr(), std::move(b)).first;
  }
  const BareEnumBase& b = it->second;
  // The namespace in the order the host's has it once its flag entries are gone again.
  py::dict ns;
  ns["_generate_next_value_"] = b.nextValue;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(qualname.empty() ? name : qualname);
  for (auto item : extra) ns[item.first] = item.second;
  ns["_new_member_"] = b.newMember;
  ns["_use_args_"] = b.useArgs;
  ns["_member_names_"] = py::list();
  ns["_member_map_"] = py::dict();
  ns["_value2member_map_"] = py::dict();
  ns["_unhashable_values_"] = py::list();
  ns["_member_type_"] = b.memberType;
  ns["_value_repr_"] = b.valueRepr;
  if (flagMembers) {
    // The flag's entries as the host fills them from the values of its class body.
    py::object mask = py::int_(0);
    for (const auto& [n, v] : *flagMembers) {
      if (!PyLong_Check(v.ptr())) continue;
      mask = py::reinterpret_steal<py::object>(PyNumber_Or(mask.ptr(), v.ptr()));
      if (!mask) throw py::error_already_set();
    }
    py::object bits = mask.attr("bit_length")();
    py::object all = py::reinterpret_steal<py::object>(PyNumber_Lshift(py::int_(1).ptr(), bits.ptr()));
    if (!all) throw py::error_already_set();
    py::object allBits = py::reinterpret_steal<py::object>(PyNumber_Subtract(all.ptr(), py::int_(1).ptr()));
    if (!allBits) throw py::error_already_set();
    ns["_boundary_"] = b.boundary;
    ns["_flag_mask_"] = mask;
    ns["_all_bits_"] = allBits;
    ns["_inverted_"] = py::none();
  }
  py::object cls = ExitSafeCall(tnew, meta, py::str(name), bases, ns);
  const auto setOnClass = [&cls](const char* key, py::handle v) {
    py::str k(key);
    if (PyType_Type.tp_setattro(cls.ptr(), k.ptr(), v.ptr()) < 0) throw py::error_already_set();
  };
  // The representation methods the host puts back where the class found its data type's
  // or `object`'s.
  py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
  py::handle own = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  for (const char* m : {"__repr__", "__str__", "__format__", "__reduce_ex__"}) {
    py::str key(m);
    const int there = PyDict_Contains(own.ptr(), key.ptr());
    if (there < 0) throw py::error_already_set();
    if (there) continue;
    py::object foundMethod = cls.attr(key), objectMethod = object.attr(key), dataMethod = b.memberType.attr(key);
    const int isData = PyObject_RichCompareBool(foundMethod.ptr(), dataMethod.ptr(), Py_EQ);
    if (isData < 0) throw py::error_already_set();
    const int isObject = isData ? 0 : PyObject_RichCompareBool(foundMethod.ptr(), objectMethod.ptr(), Py_EQ);
    if (isObject < 0) throw py::error_already_set();
    if (isData || isObject) setOnClass(m, base.attr(key));
  }
  if (flagMembers) {
    static OnceObject flagClass;
    py::handle fl = flagClass.Get([] { return ImportAttr("enum", "Flag"); });
    for (const char* m : {"__or__", "__and__", "__xor__", "__ror__", "__rand__", "__rxor__", "__invert__"}) {
      py::str key(m);
      const int there = PyDict_Contains(own.ptr(), key.ptr());
      if (there < 0) throw py::error_already_set();
      if (!there) setOnClass(m, fl.attr(key));
    }
  }
  if (PyObject_IsTrue(b.saveNew.ptr()) == 1) setOnClass("__new_member__", b.newMember);
  setOnClass("__new__", en.attr("__new__"));
  return cls;
}

// What the host's enumeration type settles on a flag once its members are in: the mask of
// its single bits, and iteration in definition order when the values are not ascending.
void SettleFlag(py::handle cls) {
  py::object mask = py::int_(0);
  py::dict map = cls.attr("_member_map_");
  for (auto item : map) {
    py::object v = item.second.attr("_value_");
    if (!SingleBit(v)) continue;
    mask = py::reinterpret_steal<py::object>(PyNumber_Or(mask.ptr(), v.ptr()));
    if (!mask) throw py::error_already_set();
  }
  const auto set = [&cls](const char* key_, py::handle v_) {
    py::str k(key_);
    if (PyType_Type.tp_setattro(cls.ptr(), k.ptr(), v_.ptr()) < 0) throw py::error_already_set();
  };
  set("_flag_mask_", mask);
  py::list names = cls.attr("_member_names_");
  py::object previous;
  for (py::handle n : names) {
    py::object v = map[n].attr("_value_");
    if (previous) {
      const int down = PyObject_RichCompareBool(previous.ptr(), v.ptr(), Py_GT);
      if (down < 0) throw py::error_already_set();
      if (down) {
        set("_iter_member_", cls.attr("_iter_member_by_def_"));
        break;
      }
    }
    previous = v;
  }
}

}  // namespace

py::object MakeEnum(py::handle base, const std::string& name, const std::string& module,
                    const EnumMembers& members, bool unique, const std::string& qualname,
                    py::dict extra) {
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
  py::tuple bases = py::make_tuple(base);
  // The host's enumeration code runs in the module's load, which a thread ended at exit may
  // be inside: its calls go through the exit-safe path.
  auto make = [&](bool withMembers) {
    py::object ns = ExitSafeCall(meta.attr("__prepare__"), py::str(name), bases);
    ns["__module__"] = module;
    ns["__qualname__"] = qualname.empty() ? name : qualname;
    for (auto item : extra) ns[item.first] = item.second;
    if (withMembers)
      for (const auto& [n, v] : members) ns[py::str(n)] = v;
    return ExitSafeCall(meta, py::str(name), bases, ns);
  };
  py::object cls;
  const int flag = PyObject_IsSubclass(base.ptr(), ImportAttr("enum", "Flag").ptr());
  if (flag < 0) throw py::error_already_set();
  // Without an alias among the members added here the host's check would pass.
  bool checkUnique = unique;
  if (!members.empty() && flag == 0) {
    cls = MakeBareEnumClass(base, name, module, qualname, extra, nullptr);
    if (!cls) cls = make(false);
    bool aliases = false;
    if (AddEnumMembers(cls, members, aliases))
      checkUnique = unique && aliases;
    else
      cls = make(true);
  } else if (!members.empty() && (cls = MakeBareEnumClass(base, name, module, qualname, extra, &members))) {
    // A flag: made here when the host would make it so, else by the host with its members.
    bool aliases = false;
    if (AddEnumMembers(cls, members, aliases, true)) {
      SettleFlag(cls);
      checkUnique = unique && aliases;
    } else {
      cls = make(true);
    }
  } else {
    cls = make(true);
  }
  if (checkUnique) cls = ExitSafeCall(ImportAttr("enum", "unique"), cls);
  return cls;
}

py::object MakeEnumSequence(py::handle base, const std::string& name, const std::string& module,
                            const std::vector<std::string>& names, int first, bool unique,
                            const std::string& qualname) {
  EnumMembers members;
  members.reserve(names.size());
  int v = first;
  for (const auto& n : names) members.emplace_back(n, py::int_(v++));
  return MakeEnum(base, name, module, members, unique, qualname);
}

py::object EnumMemberByValue(py::handle cls, long long value) {
  py::object map = cls.attr("_value2member_map_");
  py::object key = py::int_(value);
  PyObject* m = PyDict_GetItemWithError(map.ptr(), key.ptr());
  if (m) return py::reinterpret_borrow<py::object>(m);
  if (PyErr_Occurred()) PyErr_Clear();
  return py::object();
}

int64_t EnumValueClamped(py::handle member) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(member.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return v;
}

py::object EnumMemberValue(py::handle member) {
  static OnceObject valueName, ownName, hostValue;
  py::handle value = valueName.Get([] { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString("value")); });
  py::handle own = ownName.Get([] { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString("_value_")); });
  py::handle host = hostValue.Get([]() -> py::object {  // an object inside the maker (AddEnumMembers)
    return py::module_::import("enum").attr("Enum").attr("__dict__")["value"];
  });
  // The host's property answers the member's `_value_`; a class that redefines `value`
  // answers its own.
  if (value && own && host && _PyType_Lookup(Py_TYPE(member.ptr()), value.ptr()) == host.ptr()) {
    if (PyObject* v = PyObject_GetAttr(member.ptr(), own.ptr())) return py::reinterpret_steal<py::object>(v);
    PyErr_Clear();
  }
  return member.attr(value);
}

namespace detail {
py::object PropertyOverrideOf(py::handle self, const char* name) {
  py::str key(name);
  PyObject* found = _PyType_Lookup(Py_TYPE(self.ptr()), key.ptr());
  if (!found) {
    // An attribute of the instance alone (a Python subclass may set it in its __init__).
    PyObject* v = PyObject_GetAttr(self.ptr(), key.ptr());
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  py::object descr = py::reinterpret_borrow<py::object>(found);
  if (PyObject_TypeCheck(descr.ptr(), &PyProperty_Type)) {
    // A property whose getter is a C++ function is the bound class's own (or a bound
    // subclass's): no Python override.
    py::object fget = descr.attr("fget");
    py::handle fn = py::detail::get_function(fget);
    if (fn && PyCFunction_Check(fn.ptr())) return py::object();
  }
  return py::getattr(self, key);
}
}  // namespace detail

int detail::InstanceTest(PyObject* obj, PyObject* cls) {
  if (Py_IS_TYPE(obj, reinterpret_cast<PyTypeObject*>(cls))) return 1;
  // A class whose metaclass keeps type's own __instancecheck__ (bound classes, enumerations;
  // not an ABC) answers what the host's test does without calling it: a subtype, or, for an
  // object whose `__class__` is object's own (no proxy that names another class), nothing
  // else. Anything else goes the host's way.
  if (!PyType_Check(cls) || PyType_CheckExact(cls)) return PyObject_IsInstance(obj, cls);
  static PyObject* const kCheck = PyUnicode_InternFromString("__instancecheck__");
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  static PyObject* const typeCheck = _PyType_Lookup(&PyType_Type, kCheck);
  static PyObject* const objectClass = _PyType_Lookup(&PyBaseObject_Type, kClass);
  if (!typeCheck || !objectClass || _PyType_Lookup(Py_TYPE(cls), kCheck) != typeCheck)
    return PyObject_IsInstance(obj, cls);
  PyTypeObject* t = Py_TYPE(obj);
  if (PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(cls))) return 1;
  // A bound method looks its type's attributes up first, as the generic look-up does, so
  // its `__class__` is object's own too (the function it wraps is asked only for the rest).
  const bool typeFirst = t->tp_getattro == PyObject_GenericGetAttr || t == &PyMethod_Type;
  if (typeFirst && _PyType_Lookup(t, kClass) == objectClass) return 0;
  return PyObject_IsInstance(obj, cls);
}

bool IsInstance(py::handle obj, py::handle cls) {
  if (!obj || !cls || cls.is_none()) return false;
  int r = detail::InstanceTest(obj.ptr(), cls.ptr());
  if (r < 0) PyErr_Clear();
  return r == 1;
}

bool IsInstance(py::handle obj, py::handle cls, instkind::Raising) {
  if (!obj || !cls) return false;
  int r = detail::InstanceTest(obj.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool Truth(py::handle obj) {
  if (!obj) return false;
  int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

int64_t IndexAsInt64(py::handle obj) {
  PyObject* i = PyNumber_Index(obj.ptr());
  if (!i) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  if (overflow) {
    PyErr_SetString(PyExc_OverflowError, "integer out of the 64-bit range");
    throw py::error_already_set();
  }
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

bool Equal(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object DictItem(py::handle dict, const char* key) {
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), py::str(key).ptr());
  if (!v) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(v);
}

bool detail::PythonUsable() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

namespace {
py::handle EnumAttr(OnceObject& slot, const char* name) {
  return slot.Get([name] { return ImportAttr("enum", name); });
}
OnceObject gEnumBase, gFlagBase, gIntFlagBase;
}  // namespace

bool IsIntEnumMember(py::handle obj) {
  if (!PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr()) || PyLong_CheckExact(obj.ptr())) return false;
  // A member's own class derives from the enumeration base: decided on the class (the host's
  // instance check asks the same of it, through the metaclass's hook).
  PyTypeObject* t = Py_TYPE(obj.ptr());
  py::handle en = EnumAttr(gEnumBase, "Enum"), fl = EnumAttr(gFlagBase, "Flag");
  if (PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(en.ptr())))
    return !PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(fl.ptr()));
  return IsInstance(obj, en) && !IsInstance(obj, fl);
}

bool IsIntFlagMember(py::handle obj) { return IsInstance(obj, EnumAttr(gIntFlagBase, "IntFlag")); }

namespace detail {

namespace {
std::shared_mutex& EnumLock() {
  static std::shared_mutex m;
  static ForkLock<std::shared_mutex> fork(m, EForkLock::eWhole);
  return m;
}
std::unordered_map<std::type_index, EnumEntry*>& EnumTable() {
  static auto* t = new std::unordered_map<std::type_index, EnumEntry*>();
  return *t;
}
}  // namespace

py::object MakeDeferredOf(std::type_index t);

EnumEntry* FindEnum(std::type_index t) {
  {
    std::shared_lock lk(EnumLock());
    auto it = EnumTable().find(t);
    if (it != EnumTable().end()) return it->second;
  }
  // A class made at its first use: made now (it registers itself), the lock not held.
  if (!PyGILState_Check()) return nullptr;
  try {
    if (!MakeDeferredOf(t)) return nullptr;
  } catch (py::error_already_set&) {
    return nullptr;  // not made: answered as a class not registered
  }
  std::shared_lock lk(EnumLock());
  auto it = EnumTable().find(t);
  return it == EnumTable().end() ? nullptr : it->second;
}

void SetEnum(std::type_index t, py::handle cls) {
  auto* e = new EnumEntry();
  e->cls = cls.inc_ref().ptr();
  // The member map itself (`__members__` copies it) and each member's `_value_`, which the
  // host's `value` property answers.
  py::dict members = cls.attr("_member_map_");
  for (auto kv : members) {
    py::handle item = kv.second;
    py::object val = EnumMemberValue(item);
    if (!PyLong_Check(val.ptr())) continue;
    long long v = PyLong_AsLongLong(val.ptr());
    if (PyErr_Occurred()) { PyErr_Clear(); continue; }
    if (!e->byValue.count(v)) e->byValue.emplace(v, item.inc_ref().ptr());
    e->byMember.emplace(item.ptr(), v);  // the member itself is kept by the class
  }
  std::unique_lock lk(EnumLock());
  EnumTable()[t] = e;  // a re-registration leaks the old entry on purpose: casters may hold it
  EnumGeneration().fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// A class made at its first use, kept for the process; read and changed with the GIL held.
struct DeferredClass {
  std::function<py::object()> make;
  std::type_index type;
  py::object cls;                                         // once made
  std::vector<std::pair<py::object, py::object>> holders;  // (module, name) that answer it
  bool making = false;
  unsigned long maker = 0;  // the thread making it
  Event* ended = new Event;  // set when a making ends, made or not (for the process)
};
std::vector<DeferredClass*>& DeferredClasses() {
  static auto* all = new std::vector<DeferredClass*>();  // for the process
  return *all;
}

// The class not made yet that `module_` answers under `name_`.
DeferredClass* DeferredIn(PyObject* module_, PyObject* name_) {
  for (DeferredClass* d : DeferredClasses()) {
    if (d->cls) continue;
    for (const auto& [m, n] : d->holders) {
      if (m.ptr() != module_) continue;
      const int same = PyObject_RichCompareBool(n.ptr(), name_, Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (same) return d;
    }
  }
  return nullptr;
}

bool AnswersDeferred(PyObject* module_);

// A module's `__getattr__` put in place for its deferred names, with the one it replaced.
struct DeferredGetattr {
  PyObject* module;
  py::object ours, previous;
  py::object dir;  // the module's `__dir__` put in place with it (none: it had its own)
};
std::vector<DeferredGetattr>& DeferredGetattrs() {
  static auto* all = new std::vector<DeferredGetattr>();  // for the process
  return *all;
}

// Once a module answers no deferred name any more, its own `__getattr__` (or none) is back.
void PutBackGetattr(PyObject* module_) {
  static PyObject* const key = PyUnicode_InternFromString("__getattr__");
  auto& all = DeferredGetattrs();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->module != module_) continue;
    PyObject* dict = PyModule_GetDict(module_);
    PyObject* now = key ? PyDict_GetItemWithError(dict, key) : nullptr;
    if (!now && PyErr_Occurred()) throw py::error_already_set();
    if (now == it->ours.ptr()) {  // one set since (a test's) stays
      if (it->previous ? PyDict_SetItem(dict, key, it->previous.ptr()) < 0 : PyDict_DelItem(dict, key) < 0)
        throw py::error_already_set();
    }
    if (it->dir) {
      static PyObject* const dirKey = PyUnicode_InternFromString("__dir__");
      PyObject* nowDir = dirKey ? PyDict_GetItemWithError(dict, dirKey) : nullptr;
      if (!nowDir && PyErr_Occurred()) throw py::error_already_set();
      if (nowDir == it->dir.ptr() && PyDict_DelItem(dict, dirKey) < 0) throw py::error_already_set();
    }
    all.erase(it);
    return;
  }
}

py::object MakeDeferred(DeferredClass* d) {
  // Another thread is making it (the host may hand the GIL over inside): its end is awaited
  // without the GIL (Ctrl+C on the main thread ends the wait). `making` and the event change
  // together under the GIL, so a waiter that saw a making under way finds the event clear.
  // The making thread itself asking again is a cycle.
  while (!d->cls && d->making && d->maker != PyThread_get_thread_ident())
    d->ended->Wait(std::chrono::nanoseconds::max());
  if (d->cls) return d->cls;
  if (d->making) throw std::runtime_error("a class made at its first use was asked for while it was being made");
  d->making = true;
  d->maker = PyThread_get_thread_ident();
  d->ended->Clear();
  py::object cls;
  try {
    cls = d->make();
  } catch (...) {
    d->making = false;
    d->ended->Set();
    throw;
  }
  d->making = false;
  d->ended->Set();
  GuardCalls(cls);
  d->cls = cls;
  // Each module that answers the name gets the entry (one set meanwhile, a test's double, stays).
  for (const auto& [m, n] : d->holders) {
    PyObject* dict = PyModule_GetDict(m.ptr());
    const int there = dict ? PyDict_Contains(dict, n.ptr()) : 1;
    if (there < 0) throw py::error_already_set();
    if (!there && PyDict_SetItem(dict, n.ptr(), cls.ptr()) < 0) throw py::error_already_set();
  }
  std::vector<std::pair<py::object, py::object>> holders;
  holders.swap(d->holders);
  for (const auto& h : holders)
    if (!AnswersDeferred(h.first.ptr())) PutBackGetattr(h.first.ptr());
  return cls;
}

bool AnswersDeferred(PyObject* module_) {
  for (DeferredClass* d : DeferredClasses())
    if (!d->cls)
      for (const auto& h : d->holders)
        if (h.first.ptr() == module_) return true;
  return false;
}
}  // namespace

py::object MakeDeferredOf(std::type_index t) {
  for (DeferredClass* d : DeferredClasses())
    if (d->type == t) return MakeDeferred(d);
  return py::object();
}

std::atomic<uint64_t>& EnumGeneration() {
  static std::atomic<uint64_t> g{0};
  return g;
}

std::vector<PyObject*>& SelfAnswering() {
  static auto* all = new std::vector<PyObject*>();  // modules, kept for the process
  return *all;
}

void EndModuleBody(py::handle m) {
  if (!PyModule_Check(m.ptr()) || !AnswersDeferred(m.ptr())) return;
  for (PyObject* own : SelfAnswering())
    if (own == m.ptr()) return;
  PyObject* dict = PyModule_GetDict(m.ptr());
  static PyObject* const key = PyUnicode_InternFromString("__getattr__");
  if (!key) throw py::error_already_set();
  PyObject* own = PyDict_GetItemWithError(dict, key);
  if (!own && PyErr_Occurred()) throw py::error_already_set();
  py::object previous = own ? py::reinterpret_borrow<py::object>(own) : py::object();
  const std::string modName = py::str(m.attr("__name__"));
  PyObject* module = m.ptr();  // modules of the runtime are kept for the process
  py::cpp_function getattr(
      [previous, modName, module](const std::string& name_) -> py::object {
        py::str key(name_);
        if (DeferredClass* d = DeferredIn(module, key.ptr())) return MakeDeferred(d);
        if (previous) return previous(key);
        throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
      },
      py::name("__getattr__"), py::scope(m));
  if (PyDict_SetItem(dict, key, getattr.ptr()) < 0) throw py::error_already_set();
  // The module's listing names the deferred classes as if they were made, and not the
  // look-ups put in place for them (a module with its own `__dir__` keeps it).
  static PyObject* const dirKey = PyUnicode_InternFromString("__dir__");
  if (!dirKey) throw py::error_already_set();
  PyObject* ownDir = PyDict_GetItemWithError(dict, dirKey);
  if (!ownDir && PyErr_Occurred()) throw py::error_already_set();
  py::object dir;
  if (!ownDir) {
    PyObject* ours = getattr.ptr();  // kept with the module's entry below
    const bool hadGetattr = static_cast<bool>(previous);
    dir = py::cpp_function(
        [module, ours, hadGetattr]() -> py::list {
          PyObject* d = PyModule_GetDict(module);
          py::list names;
          PyObject *k, *v;
          Py_ssize_t pos = 0;
          while (PyDict_Next(d, &pos, &k, &v)) {
            if (PyUnicode_Check(k) && ((v == ours && !hadGetattr) || PyUnicode_CompareWithASCIIString(k, "__dir__") == 0))
              continue;
            names.append(py::reinterpret_borrow<py::object>(k));
          }
          for (DeferredClass* c : DeferredClasses()) {
            if (c->cls) continue;
            for (const auto& [hm, n] : c->holders) {
              if (hm.ptr() != module) continue;
              const int there = PyDict_Contains(d, n.ptr());
              if (there < 0) throw py::error_already_set();
              if (!there) names.append(n);
            }
          }
          return names;
        },
        py::name("__dir__"), py::scope(m));
    if (PyDict_SetItem(dict, dirKey, dir.ptr()) < 0) throw py::error_already_set();
  }
  DeferredGetattrs().push_back({module, getattr, previous, dir});
}

py::object EnumCast(EnumEntry* e, long long v) {
  auto it = e->byValue.find(v);
  if (it != e->byValue.end()) return py::reinterpret_borrow<py::object>(it->second);
  // Flag combinations and the like. A flag class answers a combination with one member it
  // keeps for that value from then on, so that member is kept here too (a bounded number).
  py::object r = py::reinterpret_borrow<py::object>(e->cls)(v);
  constexpr size_t kMaxKept = 512;
  if (e->byValue.size() < kMaxKept && IsIntFlagMember(r)) e->byValue.emplace(v, r.inc_ref().ptr());
  return r;
}

}  // namespace detail

void DeferClass(py::handle home, const char* name, std::type_index type, std::function<py::object()> make) {
  auto* d = new detail::DeferredClass{std::move(make), type, py::object(), {}, false, 0};  // for the process
  d->holders.emplace_back(py::reinterpret_borrow<py::object>(home), py::str(name));
  detail::DeferredClasses().push_back(d);
}

py::object DeferredAttr(py::handle m, const std::string& name) {
  if (!m || !PyModule_Check(m.ptr())) return py::object();
  py::str key(name);
  detail::DeferredClass* d = detail::DeferredIn(m.ptr(), key.ptr());
  return d ? detail::MakeDeferred(d) : py::object();
}

void AnswerDeferredItself(py::handle m) { detail::SelfAnswering().push_back(m.inc_ref().ptr()); }

void ShareAttr(py::handle m, py::handle src, const char* name) {
  if (PyModule_Check(src.ptr())) {
    py::str key(name);
    PyObject* dict = PyModule_GetDict(src.ptr());
    PyObject* v = PyDict_GetItemWithError(dict, key.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (!v) {
      if (detail::DeferredClass* d = detail::DeferredIn(src.ptr(), key.ptr())) {
        d->holders.emplace_back(py::reinterpret_borrow<py::object>(m), key);
        return;
      }
    }
  }
  py::setattr(m, name, src.attr(name));
}

// ---- classes ---------------------------------------------------------------------------

namespace {
// Classes that own an impl slot, with the slot's offset in their instances. Written at
// module load and read afterwards, always under the GIL; never shrinks.
std::unordered_map<PyTypeObject*, Py_ssize_t>& ImplOwners() {
  static auto* m = new std::unordered_map<PyTypeObject*, Py_ssize_t>();
  return *m;
}

// The offset of the impl slot in instances of `t`, or -1.
Py_ssize_t ImplOffset(PyTypeObject* t) {
  auto& owners = ImplOwners();
  if (owners.empty()) return -1;
  PyObject* mro = t->tp_mro;
  if (!mro) return -1;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(mro); i < n; ++i) {
    auto it = owners.find(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
    if (it != owners.end()) return it->second;
  }
  return -1;
}

constexpr const char* kImplSlotName = "_qyrImplSlot";

void AddImplProtocol(py::handle cls) {
  DefMethod(cls, "__reduce__", [](py::handle self) {
    py::object newobj = py::module_::import("copyreg").attr("__newobj__");
    py::list newArgs;
    newArgs.append(self.get_type());
    if (PyExceptionInstance_Check(self.ptr())) {
      for (auto a : py::tuple(self.attr("args"))) newArgs.append(a);
    }
    py::object d = py::getattr(self, "__dict__", py::none());
    if (!d.is_none() && py::len(d) == 0) d = py::none();
    PyObject* impl = detail::ImplSlotGet(self);
    py::object state = py::make_tuple(d, impl ? py::reinterpret_borrow<py::object>(impl) : py::none());
    return py::make_tuple(newobj, py::tuple(newArgs), state);
  });
  DefMethod(cls, "__setstate__", [](py::handle self, py::object state) {
    py::object d = state, impl = py::none();
    if (PyTuple_Check(state.ptr()) && py::len(state) == 2) {
      d = state[py::int_(0)];
      impl = state[py::int_(1)];
    }
    if (!d.is_none()) {
      if (!PyDict_Check(d.ptr())) throw py::type_error("state of " + Str(self.get_type().attr("__name__")) + " not understood");
      py::object own = py::getattr(self, "__dict__", py::none());
      if (own.is_none()) throw py::type_error("instance has no __dict__ to restore");
      own.attr("update")(d);
    }
    if (!impl.is_none()) detail::ImplSlotSet(self, impl);
  });
}
}  // namespace

PyObject* detail::ImplSlotGet(py::handle self) {
  Py_ssize_t off = ImplOffset(Py_TYPE(self.ptr()));
  if (off < 0) throw py::type_error(std::string(_PyType_Name(Py_TYPE(self.ptr()))) + " has no C++ part");
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self.ptr()) + off);
}

void detail::ImplSlotSet(py::handle self, py::object impl) {
  Py_ssize_t off = ImplOffset(Py_TYPE(self.ptr()));
  if (off < 0) throw py::type_error(std::string(_PyType_Name(Py_TYPE(self.ptr()))) + " has no C++ part");
  auto** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self.ptr()) + off);
  PyObject* old = *slot;
  *slot = impl.is_none() ? nullptr : impl.release().ptr();
  Py_XDECREF(old);
}

py::object MakeClass(const std::string& name, py::tuple bases, const std::string& module,
                     py::dict ns, const std::string& qualname, bool withImpl) {
  ns["__module__"] = module;
  if (!qualname.empty()) ns["__qualname__"] = qualname;
  bool ownSlot = false;
  if (withImpl) {
    ownSlot = true;
    for (auto b : bases) {
      if (PyType_Check(b.ptr()) && ImplOffset(reinterpret_cast<PyTypeObject*>(b.ptr())) >= 0) ownSlot = false;
    }
    if (ownSlot) {
      bool baseHasDict = false;
      for (auto b : bases) {
        if (PyType_Check(b.ptr()) && reinterpret_cast<PyTypeObject*>(b.ptr())->tp_dictoffset != 0) baseHasDict = true;
      }
      ns["__slots__"] = baseHasDict ? py::make_tuple(kImplSlotName) : py::make_tuple(kImplSlotName, "__dict__");
    }
  }
  // type() picks the most derived metaclass of the bases, as a class statement would.
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name, bases, ns);
  if (ownSlot) {
    // The slot's descriptor leaves the class: only SetImpl/GetImpl reach the slot.
    py::object desc = cls.attr("__dict__")[kImplSlotName];
    auto* member = reinterpret_cast<PyMemberDescrObject*>(desc.ptr());
    ImplOwners()[reinterpret_cast<PyTypeObject*>(cls.ptr())] = member->d_member->offset;
    py::delattr(cls, kImplSlotName);
    AddImplProtocol(cls);
  }
  return cls;
}

namespace detail {

py::object OwnAttr(py::handle cls, const char* name) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  PyObject* v = dict ? PyDict_GetItemString(dict, name) : nullptr;
  return v ? py::reinterpret_borrow<py::object>(v) : py::none();
}

const char* InternalMethodName(const char* name) {
  if (std::strcmp(name, "__init__") == 0) return "_init";
  if (std::strcmp(name, "__setstate__") == 0) return "_setstate";
  return name;
}

}  // namespace detail

// ---- casts ---------------------------------------------------------------------------------

namespace {
// A Python argument that a binding cannot convert is a TypeError, as the host's own
// functions raise, not pybind11's RuntimeError. Registered once, when the core library is
// loaded by the first runtime module (the importing thread holds the GIL).
struct CastErrorsAsTypeErrors {
  CastErrorsAsTypeErrors() {
    if (!Py_IsInitialized()) return;
    py::register_exception_translator([](std::exception_ptr p) {
      if (!p) return;
      try {
        std::rethrow_exception(p);
      } catch (const py::cast_error& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
      }
    });
  }
} gCastErrorsAsTypeErrors;

// ---- making and freeing bound objects ----------------------------------------------------
//
// pybind11 finds the registered types of an instance's class in a map at every make and
// free, and for a class whose C++ bases are not a single chain it walks the bound bases
// (a type look-up per base) to register and deregister the instance under each base's
// address. Both answers are fixed per class: the registered type of a class with one bound
// base is kept by the class (its version tag names one state of one class, and is never
// given twice), and where each base lies from the value (no virtual bases, so a fixed
// offset) by the registered type, which lives as long as the process. Under the GIL.

// The one registered type of the class `t_` (one bound base, so its instances have the
// simple layout), or null: several, none, or no valid tag (pybind11's own path then).
struct SingleInfo {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  const py::detail::type_info* ti = nullptr;
};
constexpr size_t kSingleInfoSlots = 256;
SingleInfo g_singleInfo[kSingleInfoSlots];

const py::detail::type_info* SingleInfoOf(PyTypeObject* t_) {
  const unsigned int tag = refdetail::VersionTag(t_);
  if (tag == 0) return nullptr;
  SingleInfo& s = g_singleInfo[((reinterpret_cast<uintptr_t>(t_) >> 4) * 0x9E3779B97F4A7C15ull) >> 56];
  if (s.type == t_ && s.tag == tag) return s.ti;
  const std::vector<py::detail::type_info*>& all = py::detail::all_type_info(t_);
  if (all.size() != 1 || all.front()->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs())
    return nullptr;
  s.type = t_;
  s.tag = tag;
  s.ti = all.front();
  return s.ti;
}

// Where an instance of one registered type is registered besides its value pointer: the
// offsets that pybind11's walk of the bound bases reaches (kMany: more than kept, walked).
struct BaseOffsets {
  static constexpr int kKept = 6;
  static constexpr int kMany = -1;
  const py::detail::type_info* ti = nullptr;
  int n = 0;
  std::ptrdiff_t at[kKept] = {};
};
constexpr size_t kBaseOffsetSlots = 256;
BaseOffsets g_baseOffsets[kBaseOffsetSlots];

struct OffsetWalk {
  char* value = nullptr;
  BaseOffsets* into = nullptr;
};
OffsetWalk* g_offsetWalk = nullptr;

bool KeepOffset(void* parent_, py::detail::instance*) {
  BaseOffsets& o = *g_offsetWalk->into;
  if (o.n == BaseOffsets::kMany) return true;
  if (o.n == BaseOffsets::kKept) {
    o.n = BaseOffsets::kMany;
    return true;
  }
  o.at[o.n++] = static_cast<char*>(parent_) - g_offsetWalk->value;
  return true;
}

// The offsets of `ti_` (not a single chain of bases), learnt from the walk at `value_`.
BaseOffsets OffsetsOf(const py::detail::type_info* ti_, void* value_, py::detail::instance* inst_) {
  BaseOffsets& s = g_baseOffsets[((reinterpret_cast<uintptr_t>(ti_) >> 4) * 0x9E3779B97F4A7C15ull) >> 56];
  if (s.ti == ti_) return s;
  BaseOffsets made;
  made.ti = ti_;
  OffsetWalk walk{static_cast<char*>(value_), &made};
  OffsetWalk* outer = std::exchange(g_offsetWalk, &walk);  // the walk's look-ups may free objects
  py::detail::traverse_offset_bases(value_, ti_, inst_, &KeepOffset);
  g_offsetWalk = outer;
  s = made;
  return made;
}

std::unordered_multimap<const void*, py::detail::instance*>& Registry() {
  // pybind11's internals live as long as the process (only an embedding host frees them).
  static auto* const registry = &py::detail::get_internals().registered_instances;
  return *registry;
}

// The nodes of the registry's entries taken out by the free below, kept for the next
// entries that the make below files (a task makes and frees some twenty bound objects):
// neither allocates a node while the stock lasts. Under the GIL, as the registry; never
// destroyed (a node handle frees its node through the map's own allocator).
using RegistryMap = std::unordered_multimap<const void*, py::detail::instance*>;
struct RegistryNodes {
  static constexpr size_t kKept = 256;
  RegistryMap::node_type at[kKept];
  size_t n = 0;
};
RegistryNodes& KeptNodes() {
  static RegistryNodes* const nodes = new RegistryNodes();
  return *nodes;
}

void File(RegistryMap& reg_, const void* at_, py::detail::instance* inst_) {
  RegistryNodes& kept = KeptNodes();
  if (kept.n == 0) {
    reg_.emplace(at_, inst_);
    return;
  }
  RegistryMap::node_type node = std::move(kept.at[--kept.n]);
  node.key() = at_;
  node.mapped() = inst_;
  reg_.insert(std::move(node));
}

bool Unregister(void* at_, py::detail::instance* inst_) {
  auto& reg = Registry();
  // The entries of one address lie next to each other; mostly there is one, so the walk
  // ends at it rather than first finding where the entries of that address end.
  for (auto it = reg.find(at_); it != reg.end() && it->first == at_; ++it) {
    if (it->second == inst_) {
      RegistryNodes& kept = KeptNodes();
      if (kept.n < RegistryNodes::kKept) {
        kept.at[kept.n++] = reg.extract(it);
      } else {
        reg.erase(it);
      }
      return true;
    }
  }
  return false;
}

// pybind11's register_instance / deregister_instance (the same entries).
void RegisterAt(py::detail::instance* inst_, void* value_, const py::detail::type_info* ti_) {
  auto& reg = Registry();
  File(reg, value_, inst_);
  if (ti_->simple_ancestors) return;
  const BaseOffsets o = OffsetsOf(ti_, value_, inst_);
  if (o.n == BaseOffsets::kMany) {
    py::detail::traverse_offset_bases(value_, ti_, inst_, &py::detail::register_instance_impl);
    return;
  }
  for (int i = 0; i < o.n; ++i) File(reg, static_cast<char*>(value_) + o.at[i], inst_);
}

bool UnregisterAt(py::detail::instance* inst_, void* value_, const py::detail::type_info* ti_) {
  const bool found = Unregister(value_, inst_);
  if (!ti_->simple_ancestors) {
    const BaseOffsets o = OffsetsOf(ti_, value_, inst_);
    if (o.n == BaseOffsets::kMany) {
      py::detail::traverse_offset_bases(value_, ti_, inst_, &py::detail::deregister_instance_impl);
    } else {
      for (int i = 0; i < o.n; ++i) Unregister(static_cast<char*>(value_) + o.at[i], inst_);
    }
  }
  return found;
}

// What pybind11's make_new_instance sets up in a new object of the simple layout.
void SimpleLayout(PyObject* self_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self_);
  inst->simple_layout = true;
  inst->simple_value_holder[0] = nullptr;
  inst->simple_holder_constructed = false;
  inst->simple_instance_registered = false;
  inst->owned = true;
}

// The common base of every bound class cannot be made on its own: pybind11 ends the process
// when asked to (copyreg's protocol 0/1 reduce of any runtime object calls it). Made with a
// TypeError instead; the bound classes copied the original allocator when they were made.
newfunc gInstanceBaseNew = nullptr;
destructor gInstanceBaseDealloc = nullptr;
PyObject* gInstanceBase = nullptr;  // pybind11's instance base, for the process
PyObject* InstanceBaseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (reinterpret_cast<PyObject*>(type) == gInstanceBase) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
  }
  if (SingleInfoOf(type)) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self) SimpleLayout(self);
    return self;
  }
  return gInstanceBaseNew(type, args, kwargs);
}

// pybind11's free of an instance (its clear_instance, then the memory and the class's
// reference) for the simple layout, with the class's registered type and the bases' offsets
// kept; any other instance (several bound bases, kept-alive patients) by pybind11's own.
void InstanceBaseDealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyTypeObject* type = Py_TYPE(self);
  const py::detail::type_info* ti = inst->simple_layout && !inst->has_patients ? SingleInfoOf(type) : nullptr;
  if (!ti) {
    gInstanceBaseDealloc(self);
    return;
  }
  if (void* value = inst->simple_value_holder[0]) {
    // Deregistered before the C++ object goes, as pybind11 does.
    if (inst->simple_instance_registered && !UnregisterAt(inst, value, ti))
      py::pybind11_fail("pybind11_object_dealloc(): Tried to deallocate unregistered instance!");
    if (inst->owned || inst->simple_holder_constructed) {
      py::detail::value_and_holder v_h(inst, ti, 0, 0);
      ti->dealloc(v_h);
    }
  }
  if (inst->weakrefs) PyObject_ClearWeakRefs(self);
  if (type->tp_dictoffset != 0 || PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict) Py_CLEAR(*dict);
  }
  type->tp_free(self);
  Py_DECREF(type);
}

struct InstanceBaseGuard {
  InstanceBaseGuard() {
    if (!Py_IsInitialized()) return;
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    if (base->tp_new == &InstanceBaseNew) return;
    gInstanceBaseNew = base->tp_new;
    gInstanceBase = reinterpret_cast<PyObject*>(base);
    base->tp_new = &InstanceBaseNew;
    // The bound classes made from now on inherit both.
    gInstanceBaseDealloc = base->tp_dealloc;
    base->tp_dealloc = &InstanceBaseDealloc;
  }
} gInstanceBaseGuard;
}  // namespace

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
PyObject* Escaped(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    try {
      throw;
    } catch (py::error_already_set& e) {
      // The dispatcher's wording failed on a keyword name: the call fits no overload.
      if (HasNameUtf8CannotHold(kwargs))
        RaiseIncompatible(self, args, kwargs);
      else
        e.restore();
    } catch (const py::builtin_exception& e) {
      e.set_error();
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_SystemError, e.what());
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
PyObject* Guarded(PyObject* self, PyObject* args, PyObject* kwargs) {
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

template <size_t I>
PyObject* FastEntry(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const FastSlot& s = gFast[I];
  // A function that got a second overload since (after or before this one) is pybind11's to
  // choose.
  const bool kw = kwnames && PyTuple_GET_SIZE(kwnames) > 0;
  if ((!kw || s.varStep) && !s.rec->next &&
      PyCapsule_GetPointer(capsule, py::detail::get_function_record_capsule_name()) == s.rec) {
    PyObject* r = s.varStep ? s.varStep(s.fn, s.rec, args, nargs, kw ? kwnames : nullptr) : s.step(s.fn, s.rec, args, nargs);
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
// `**kwargs` after `nargs - 2` positional parameters).
bool InstallEntry(py::handle f, size_t nargs, bool packs, detail::FastStep step, detail::FastVarStep varStep,
                  const void* fn) {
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
      rec->has_args != packs || rec->has_kwargs != packs || rec->nargs != nargs || rec->nargs_pos != pos ||
      rec->nargs_pos_only > pos)
    return false;
  const vectorcallfunc vc = FastcallKeywordsVectorcall();
  if (!vc || gFastUsed == kFastSlots) return false;
  GuardFunction(o);
  const size_t slot = gFastUsed++;
  gFast[slot] = FastSlot{step, varStep, fn, rec, reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(def->ml_meth))};
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kFastEntries[slot]));
  def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
  cf->vectorcall = vc;
  return true;
}
}  // namespace

bool detail::InstallFast(py::handle f, size_t nargs, FastStep step, const void* fn) {
  return InstallEntry(f, nargs, false, step, nullptr, fn);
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

// ---- half-made objects --------------------------------------------------------------------

namespace {
// The registered types, kept by the address of the C++ type's type_info (a type seen through
// another module's type_info is simply looked up again). Direct-mapped; under the GIL, as
// every caster.
struct KnownSlot {
  const std::type_info* key = nullptr;
  const py::detail::type_info* ti = nullptr;
};
constexpr size_t kKnownSlots = 512;
KnownSlot g_known[kKnownSlots];
}  // namespace

void detail::RegisterInstance(py::detail::instance* inst, void* valptr, const py::detail::type_info* ti) {
  RegisterAt(inst, valptr, ti);
}

PyObject* detail::NewInstance(const py::detail::type_info* ti) {
  PyTypeObject* type = ti->type;
  if (SingleInfoOf(type) != ti) return py::detail::make_new_instance(type);
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw py::error_already_set();
  SimpleLayout(self);
  return self;
}

PyObject* detail::ShownAs(const void* src, const py::detail::type_info* ti) {
  auto range = Registry().equal_range(src);
  for (auto it = range.first; it != range.second; ++it) {
    PyTypeObject* t = Py_TYPE(reinterpret_cast<PyObject*>(it->second));
    bool match = false;
    if (const py::detail::type_info* one = SingleInfoOf(t)) {
      match = one == ti || py::detail::same_type(*one->cpptype, *ti->cpptype);
    } else {
      for (auto* each : py::detail::all_type_info(t))
        if (each && py::detail::same_type(*each->cpptype, *ti->cpptype)) {
          match = true;
          break;
        }
    }
    if (match) return Py_NewRef(reinterpret_cast<PyObject*>(it->second));
  }
  return nullptr;
}

const py::detail::type_info* detail::KnownInfo(const std::type_info& t) {
  PYX_ASSERT_GIL();
  const uintptr_t a = reinterpret_cast<uintptr_t>(&t);
  KnownSlot& s = g_known[((a >> 3) * 0x9E3779B97F4A7C15ull) >> 55];
  if (s.key == &t) return s.ti;
  const py::detail::type_info* ti = py::detail::get_type_info(t);
  if (!ti || ti->module_local) return ti;
  s.key = &t;
  s.ti = ti;
  return ti;
}

namespace {
// Where the C++ object of one C++ type lies in the instances of one Python class: which of
// the instance's value pointers, and at what offset from it. pybind11's cast to a class that
// C++ multiple inheritance reaches, or from an instance of several bound bases, tries each
// class derived from the target in turn, and each miss asks the instance's class for a
// foreign module's type by attribute (an AttributeError worded and dropped). The layout of
// a class's instances is fixed and there are no virtual bases, so the first answer holds
// for every instance of that class. A class's version tag is never given twice, so an entry
// of a class that died or changed is never taken. Direct-mapped; under the GIL.
struct CastSpot {
  const py::detail::type_info* cpp = nullptr;
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  bool simple = false;
  Py_ssize_t slot = 0;  // index into the instance's values and holders
  std::ptrdiff_t offset = 0;
};
constexpr size_t kCastSpots = 1024;
CastSpot g_castSpots[kCastSpots];

CastSpot& SpotOf(const py::detail::type_info* t, PyTypeObject* type) {
  uintptr_t h = (reinterpret_cast<uintptr_t>(t) >> 3) * 0x9E3779B97F4A7C15ull;
  h ^= reinterpret_cast<uintptr_t>(type) >> 4;
  h ^= h >> 29;
  return g_castSpots[h % kCastSpots];
}

unsigned int TagOf(PyTypeObject* t) {
  return memo::TypeTag(t);
}

void** ValuesOf(py::detail::instance* inst) {
  return inst->simple_layout ? inst->simple_value_holder : inst->nonsimple.values_and_holders;
}
}  // namespace

void detail::RefuseHalfMade(py::handle src, const py::detail::type_info* ti) {
  if (!ti) return;
  PyTypeObject* st = Py_TYPE(src.ptr());
  if (st != ti->type && !PyType_IsSubtype(st, ti->type)) return;
  // Every C++ part of the instance counts: a Python class may derive from several.
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  if (inst->simple_layout) {
    if (!inst->simple_holder_constructed)
      throw py::type_error(std::string(_PyType_Name(st)) + " object is not initialised (its __init__ was not called)");
    return;
  }
  for (auto vh : py::detail::values_and_holders(inst)) {
    if (!vh.holder_constructed()) {
      throw py::type_error(std::string(_PyType_Name(st)) + " object is not initialised (its __init__ was not called)");
    }
  }
}

namespace {
// Whether pybind11's tries of a foreign module's type could find one for `st` (the class or
// its metaclass holds that module's attribute); asked without making an AttributeError.
bool MayBeForeign(PyTypeObject* st) {
  static PyObject* const kLocal = PyUnicode_InternFromString(PYBIND11_MODULE_LOCAL_ID);
  return _PyType_Lookup(st, kLocal) || _PyType_Lookup(Py_TYPE(st), kLocal);
}

bool Converts(const py::detail::type_info* ti) {
  return !ti->implicit_conversions.empty() || (ti->direct_conversions && !ti->direct_conversions->empty());
}

// pybind11's search for ti's C++ object in the built instance `src` of a class with the
// bound bases `bases`, in its order (an exact class, one simple base, a matching base, then
// each class derived from ti in turn), without its tries of foreign modules' types, which
// MayBeForeign ruled out. Null where that search fails, or where it would convert.
void* Resolve(const py::detail::type_info* ti, PyObject* src, const std::vector<py::detail::type_info*>& bases,
              bool& unsure) {
  PyTypeObject* st = Py_TYPE(src);
  auto* inst = reinterpret_cast<py::detail::instance*>(src);
  if (st == ti->type) return inst->get_value_and_holder().value_ptr();
  if (!PyType_IsSubtype(st, ti->type)) {
    if (ti->module_local || Converts(ti)) unsure = true;
    return nullptr;
  }
  const bool noCppMi = ti->simple_type;
  if (bases.size() == 1 && (noCppMi || bases.front()->type == ti->type))
    return inst->get_value_and_holder().value_ptr();
  if (bases.size() > 1) {
    for (auto* b : bases) {
      if (noCppMi ? PyType_IsSubtype(b->type, ti->type) : b->type == ti->type)
        return inst->get_value_and_holder(b).value_ptr();
    }
  }
  for (const auto& c : ti->implicit_casts) {
    const py::detail::type_info* d = detail::KnownInfo(*c.first);
    if (!d) continue;
    if (void* p = Resolve(d, src, bases, unsure)) return c.second(p);
    if (unsure) return nullptr;
  }
  if (ti->module_local || Converts(ti)) unsure = true;
  return nullptr;
}

void Remember(PyObject* src, const py::detail::type_info* t, const void* value) {
  PyTypeObject* st = Py_TYPE(src);
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  (void)_PyType_Lookup(st, kClass);  // gives the class its tag
  const unsigned int tag = TagOf(st);
  if (tag == 0) return;
  auto* inst = reinterpret_cast<py::detail::instance*>(src);
  void** base = ValuesOf(inst);
  const char* p = static_cast<const char*>(value);
  // The C++ objects of several bound bases are separate objects: the answer lies in one.
  for (auto vh : py::detail::values_and_holders(inst)) {
    const char* v = static_cast<const char*>(vh.value_ptr());
    if (!v || !vh.type || p < v || p >= v + vh.type->type_size) continue;
    CastSpot& s = SpotOf(t, st);
    s.cpp = t;
    s.type = st;
    s.tag = tag;
    s.simple = inst->simple_layout;
    s.slot = vh.vh - base;
    s.offset = p - v;
    return;
  }
}
}  // namespace

int detail::FastLoad(py::handle src, const py::detail::type_info* ti, bool convert, void** value, void** holder) {
  PYX_ASSERT_GIL();
  PyTypeObject* st = Py_TYPE(src.ptr());
  if (!ti || st == ti->type) return -1;  // pybind11's first and cheapest case
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  if (const unsigned int tag = TagOf(st)) {
    const CastSpot& s = SpotOf(ti, st);
    if (s.cpp == ti && s.type == st && s.tag == tag && bool(inst->simple_layout) == s.simple) {
      void** vh = ValuesOf(inst) + s.slot;
      if (vh[0]) {
        *value = static_cast<char*>(vh[0]) + s.offset;
        *holder = &vh[1];
        return 1;
      }
    }
  }
  if (ti->module_local || MayBeForeign(st)) return -1;
  if (!PyType_IsSubtype(st, ti->type)) {
    // No T: what pybind11 answers after its tries, when none of them can succeed.
    if (Converts(ti)) return -1;
    if (src.is_none() && convert) {
      *value = nullptr;
      *holder = nullptr;
      return 1;
    }
    return 0;
  }
  // A T: built, as RefuseHalfMade saw.
  bool unsure = false;
  void* p = Resolve(ti, src.ptr(), py::detail::all_type_info(st), unsure);
  if (!p || unsure) return -1;
  Remember(src.ptr(), ti, p);
  // The holder of the C++ object that holds it.
  for (auto vh : py::detail::values_and_holders(inst)) {
    const char* v = static_cast<const char*>(vh.value_ptr());
    if (!v || !vh.type || static_cast<const char*>(p) < v || static_cast<const char*>(p) >= v + vh.type->type_size)
      continue;
    *value = p;
    *holder = &vh.vh[1];
    return 1;
  }
  return -1;
}

// ---- GIL -------------------------------------------------------------------------------

bool HoldsGil() { return Py_IsInitialized() && PyGILState_Check() == 1; }

namespace detail {
namespace {
bool GilCheckFromEnvironment() {
#ifndef NDEBUG
  const bool byDefault = true;
#else
  const bool byDefault = false;
#endif
  const char* e = std::getenv("QYR_GIL_CHECK");
  if (!e || !*e) return byDefault;
  return std::strcmp(e, "0") != 0;
}
}  // namespace

bool gGilCheckOn = GilCheckFromEnvironment();

bool GilHeldHere() { return PyGILState_Check() == 1; }

void GilMissing(const char* file_, int line_, const char* func_) noexcept {
  // Plain writes: the process is in a state where nothing of the host may be asked.
  char line[512];
  const int n = std::snprintf(line, sizeof line, "FTL: the GIL is not held at %s:%d (%s), thread %ld\n", file_, line_,
                              func_, static_cast<long>(::gettid()));
  if (n > 0) (void)!::write(2, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  std::abort();
}
}  // namespace detail

// ---- brief lock ------------------------------------------------------------------------

namespace {
#if defined(__linux__)
void FutexWait(std::atomic<uint32_t>& word_, uint32_t seen_) {
  // Returns at once when the word is no longer `seen_`; a wake-up or a signal may end it
  // early: the caller looks again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen_, nullptr, nullptr, 0);
}
void FutexWakeOne(std::atomic<uint32_t>& word_) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
void FutexWait(std::atomic<uint32_t>& word_, uint32_t seen_) { word_.wait(seen_, std::memory_order_relaxed); }
void FutexWakeOne(std::atomic<uint32_t>& word_) { word_.notify_one(); }
#endif
}  // namespace

void BriefLock::LockSlow() {
  // A holder on another processor is through within a few hundred cycles.
  for (int i = 0; i < 64; ++i) {
    uint32_t c = state_.load(std::memory_order_relaxed);
    if (c == kFree && state_.compare_exchange_weak(c, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // From here on the lock is taken as kSleepers, so that its give wakes the next sleeper
  // (at worst one wake too many).
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) FutexWait(state_, kSleepers);
}

void BriefLock::WakeOne() { FutexWakeOne(state_); }

// ---- fork registry ---------------------------------------------------------------------

namespace detail {

// The registry's list and lock; never destroyed, so forks and registrants at exit find it.
// A link or unlink holds the lock for a few stores (tasks make and drop dozens of
// registrants each), a fork from before its first handler to after its last; a thread that
// finds it taken meanwhile sleeps until the fork is through.
struct ForkWalk {
  BriefLock busy;
  ForkNode* head = nullptr;
  ForkNode* tail = nullptr;

  static ForkWalk& Get() {
    static auto* w = [] {
      auto* made = new ForkWalk();
      pthread_atfork(&ForkWalk::Prepare, &ForkWalk::Parent, &ForkWalk::Child);
      return made;
    }();
    return *w;
  }
  void Lock() { busy.lock(); }
  void Unlock() { busy.unlock(); }
  static void Prepare() {
    ForkWalk& w = Get();
    w.Lock();
    for (ForkNode* n = w.head; n; n = n->next_) n->Before();
  }
  static void Parent() {
    ForkWalk& w = Get();
    for (ForkNode* n = w.tail; n; n = n->prev_) n->Parent();
    w.Unlock();
  }
  static void Child() {
    ForkWalk& w = Get();
    for (ForkNode* n = w.tail; n; n = n->prev_) n->Child();
    w.busy.unlock();
  }
};

void ForkNode::Link() {
  ForkWalk& w = ForkWalk::Get();
  w.Lock();
  prev_ = w.tail;
  next_ = nullptr;
  (w.tail ? w.tail->next_ : w.head) = this;
  w.tail = this;
  w.Unlock();
}

void ForkNode::Unlink() {
  ForkWalk& w = ForkWalk::Get();
  w.Lock();
  (prev_ ? prev_->next_ : w.head) = next_;
  (next_ ? next_->prev_ : w.tail) = prev_;
  prev_ = next_ = nullptr;
  w.Unlock();
}

}  // namespace detail

// ---- host locks across a fork -----------------------------------------------------------

namespace {

// The hooks run on the forking thread with the GIL: the lists need no lock of their own.
struct HostForkLocks {
  std::vector<py::object (*)()> lockOf;
  std::vector<py::object> held;   // taken before the fork: given back after it
  std::vector<py::object> stale;  // held elsewhere beyond the bound: renewed in the child

  void Before() {
    for (auto lockOf_ : lockOf) {
      py::object lk;
      try {
        lk = lockOf_();
        if (!lk || lk.is_none()) continue;
        if (Truth(CallAttr(lk, "acquire"_n, py::bool_(true), py::float_(kHostForkLockBound))))
          held.push_back(std::move(lk));
        else
          stale.push_back(std::move(lk));
      } catch (py::error_already_set& e) {
        // A Ctrl+C in the wait (main thread) is made again for after the fork, which the
        // host makes whatever its hooks raise.
        if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterruptEx(SIGINT);
        if (lk && !lk.is_none()) stale.push_back(std::move(lk));
      }
    }
  }
  void After(bool child_) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) Quietly([&] { CallAttr(*it, "release"_n); });
    if (child_)
      for (py::object& lk : stale) Quietly([&] { CallAttr(lk, "_at_fork_reinit"_n); });
    held.clear();
    stale.clear();
  }
};
HostForkLocks* gHostForkLocks = nullptr;  // made with the first registration, never released

}  // namespace

void HoldHostLockAcrossFork(py::object (*lockOf_)()) {
  if (!gHostForkLocks) {
    auto* made = new HostForkLocks();
    py::dict kw;
    kw["before"] = MakeCallable([made] { made->Before(); });
    kw["after_in_parent"] = MakeCallable([made] { made->After(false); });
    kw["after_in_child"] = MakeCallable([made] { made->After(true); });
    ImportAttr("os", "register_at_fork")(**kw);
    gHostForkLocks = made;
  }
  auto& v = gHostForkLocks->lockOf;
  if (std::find(v.begin(), v.end(), lockOf_) == v.end()) v.push_back(lockOf_);
}

// ---- references dropped on any thread ---------------------------------------------------

namespace {
std::mutex& PendingLock() { static auto* m = new std::mutex(); return *m; }  // leaf
std::vector<PyObject*>& Pending() { static auto* v = new std::vector<PyObject*>(); return *v; }
std::atomic<bool> gAnyPending{false};  // Pending() is not empty (set and cleared under its lock)
std::atomic<bool> gDrainScheduled{false};

// The queue in a forked child: the references are the parent's to release; the child, a
// copy, would run their finalisers a second time. They are left alone.
struct PendingFork {
  void _BeforeFork() { PendingLock().lock(); }
  void _AfterForkParent() { PendingLock().unlock(); }
  void _AfterForkChild() {
    RenewInChild(PendingLock());
    Pending().clear();
    gAnyPending.store(false, std::memory_order_relaxed);
    gDrainScheduled.store(false, std::memory_order_relaxed);
  }
  ForkHook<PendingFork> hook{this};
};
PendingFork* const gPendingFork = new PendingFork();

int DrainPending(void*) {
  gDrainScheduled.store(false, std::memory_order_release);
  detail::ReleaseDroppedRefs();
  return 0;
}
}  // namespace

void detail::StopEndedThread() {
  for (;;) ::pause();
}

py::object ExitSafeAttr(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(
      ExitSafe([o, name, n] { return n ? PyObject_GetAttr(o, n) : PyObject_GetAttrString(o, name); }));
}

// By the interned name (the host's type cache matches names by identity).
py::object ExitSafeCallMethod(py::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name, n] {
    return n ? PyObject_CallMethodNoArgs(o, n) : PyObject_CallMethod(o, name, nullptr);
  }));
}

py::object ExitSafeCallMethod(py::handle obj, const char* name, py::handle arg) {
  PyObject *o = obj.ptr(), *a = arg.ptr();
  PyObject* n = refdetail::InternedName(name);
  if (!n) PyErr_Clear();
  return py::reinterpret_steal<py::object>(ExitSafe([o, name, n, a] {
    // A tuple is spread into the arguments by the format call (kept as it was).
    return n && !PyTuple_Check(a) ? PyObject_CallMethodOneArg(o, n, a) : PyObject_CallMethod(o, name, "O", a);
  }));
}

void detail::WriteUnraisable(const char* what, PyObject* obj) noexcept {
  ExitSafe([what, obj] { _PyErr_WriteUnraisableMsg(what, obj); });
  if (PyErr_Occurred()) PyErr_Clear();
}

// ---- the scope over a host lock ---------------------------------------------------------

HostLockScope::HostLockScope(py::object lock) : lock_(std::move(lock)) {
  if (lock_.empty() || lock_.ptr() == Py_None) return;
  py::object r = ExitSafeCallMethod(lock_.ptr(), "acquire");
  if (!r) throw py::error_already_set();
  taken_ = r.ptr() != Py_False;
}

HostLockScope::~HostLockScope() {
  if (!taken_) return;
  taken_ = false;
  PyObject* lock = lock_.ptr();
  static const Name kRelease{"release"};
  GiveAtScopeEnd("while releasing a host lock", lock, [lock] {
    PyObject* r = ExitSafe([lock] { return PyObject_CallMethodNoArgs(lock, kRelease.get()); });
    if (r) DecRefAnyThread(r);
  });
}

void HostLockScope::Give() {
  if (!taken_) return;
  taken_ = false;
  py::object r = ExitSafeCallMethod(lock_.ptr(), "release");
  if (!r) throw py::error_already_set();
}

void* detail::CollectorPart(PyObject* self, const std::type_info& t) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  // Every C++ part built: a half-made instance has none (the caster would make raw memory).
  for (auto vh : py::detail::values_and_holders(inst)) {
    if (!vh.holder_constructed()) return nullptr;
  }
  py::detail::type_caster_generic caster(detail::KnownInfo(t));
  caster.cpptype = &t;  // as pybind11's own construction from t
  if (!caster.load(self, false)) return nullptr;
  return caster.value;
}

py::object ExitSafeCallArgs(py::handle f, py::handle args, py::handle kwargs) {
  PyObject *fp = f.ptr(), *ap = args.ptr(), *kp = kwargs.ptr();
  PyObject* r = ExitSafe([fp, ap, kp] { return PyObject_Call(fp, ap, kp); });
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

void CheckSignals() {
  if (_PyOS_IsMainThread() && ExitSafe([] { return PyErr_CheckSignals(); }) != 0) throw py::error_already_set();
}

void SleepNoGil(std::chrono::nanoseconds span) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kSignalSlice{20};
  const auto deadline = Clock::now() + span;
  if (!HoldsGil()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  const bool signals = _PyOS_IsMainThread() != 0;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    const auto until = signals ? std::min(deadline, now + kSignalSlice) : deadline;
    {
      GilRelease r;
      std::this_thread::sleep_until(until);
    }
    if (signals) CheckSignals();
  }
}

// ---- Event ------------------------------------------------------------------------------

namespace {

// The threads that come back from an event's wait take the GIL back a few at a time, in the
// order they came. A thousand receivers woken by one broadcast would otherwise all wait for
// the GIL at once, each on a timer of its own that, whenever it runs out, makes the holder
// give the GIL up: forced switches and wakes that grow with the number of waiters, for
// threads of which only one can run anyway. A seat holder only waits for the GIL and gives
// its seat up as soon as it has it, so the line never holds anyone behind anything else.
class GilLine {
 public:
  class Seat {
   public:
    explicit Seat(GilLine& l_) : l_(l_) { l_.Enter(); }
    ~Seat() { l_.Leave(); }
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

   private:
    GilLine& l_;
  };

 private:
  friend class ForkHook<GilLine>;
  static constexpr int kAtOnce = 2;
  struct Waiter {
    std::condition_variable cv;
    bool go = false;
  };
  void Enter() {
    std::unique_lock<std::mutex> lk(m_);
    if (in_ < kAtOnce && line_.empty()) {
      ++in_;
      return;
    }
    Waiter w;
    line_.push_back(&w);
    w.cv.wait(lk, [&] { return w.go; });
  }
  // The seat passes straight to the first one in the line (signalled under the lock: the
  // waiter's record lives on its stack).
  void Leave() {
    std::lock_guard<std::mutex> g(m_);
    if (line_.empty()) {
      --in_;
      return;
    }
    Waiter* w = line_.front();
    line_.pop_front();
    w->go = true;
    w->cv.notify_one();
  }
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() {
    RenewInChild(m_);
    in_ = 0;
    line_.clear();  // the waiters did not come along
  }

  std::mutex m_;  // leaf
  int in_ = 0;
  std::deque<Waiter*> line_;
  ForkHook<GilLine> forkHook_{this};  // the last member
};

GilLine& TheGilLine() {
  static GilLine* const line = new GilLine();  // never destroyed: used by threads at exit
  return *line;
}

// GilRelease whose take-back goes through the line. Not for the main thread (one thread, and
// the one that finalizes), nor once the host finalizes: a thread the host ends in its GIL
// take keeps its seat for good, and the finalizing thread must not wait behind it.
class LinedGilRelease {
 public:
  LinedGilRelease() {
    if (!HoldsGil()) return;
    lined_ = _PyOS_IsMainThread() == 0;  // asked with the GIL: it reads the thread's state
    state_ = PyEval_SaveThread();
  }
  ~LinedGilRelease() noexcept(false) {
    if (!state_) return;
    PyThreadState* st = state_;
    if (lined_ && detail::PythonUsable()) {
      GilLine::Seat seat(TheGilLine());
      ExitSafe([st] { PyEval_RestoreThread(st); });
    } else {
      ExitSafe([st] { PyEval_RestoreThread(st); });
    }
    detail::ReleaseDroppedRefs();
  }
  LinedGilRelease(const LinedGilRelease&) = delete;
  LinedGilRelease& operator=(const LinedGilRelease&) = delete;

 private:
  bool lined_ = false;
  PyThreadState* state_ = nullptr;
};

// Counts the GIL gives of spinning waiters: a waiter whose setter held the GIL when it set
// the event sees from it when the setter has given the GIL up in a wait of its own.
std::atomic<uint64_t> gSpinGilGiven{0};

// What a wake-up costs here: the time from a set to its sleeping waiter running again,
// learnt from the waits that slept (a moving mean, in nanoseconds), and at most what the
// wake-up's own work takes on a core (its calls into the kernel and the switch). A spin
// lasts no longer: beyond it, sleeping costs less CPU than watching. (Spinning as long as
// the wake-up's latency bought a ping-pong's last microseconds with twice its CPU, and
// under load slowed it down.)
constexpr int64_t kWakeCostFirstNs = 5'000;
constexpr int64_t kWakeCostMinNs = 1'000, kWakeCostMaxNs = 5'000;
std::atomic<int64_t> gWakeCostNs{kWakeCostFirstNs};
// The clock at the last set of any event that a waiter was in (its sleeping waiter's
// measure: a set of another event meanwhile makes a sample shorter, never longer).
std::atomic<int64_t> gLastSetNs{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LearnWakeCost(int64_t sampleNs_) {
  const int64_t sample = std::clamp(sampleNs_, kWakeCostMinNs, kWakeCostMaxNs);
  const int64_t old = gWakeCostNs.load(std::memory_order_relaxed);
  gWakeCostNs.store(old + (sample - old) / 8, std::memory_order_relaxed);
}

// The machine's runnable threads (the kernel's count of those running or ready to run), or
// -1 when it cannot be read.
int RunnableThreads() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // "1.00 0.90 0.80 R/T LAST": R after the third blank.
  const char* p = buf;
  for (int blanks = 0; *p && blanks < 3; ++p)
    if (*p == ' ') ++blanks;
  if (*p < '0' || *p > '9') return -1;
  int r = 0;
  for (; *p >= '0' && *p <= '9'; ++p) r = r * 10 + (*p - '0');
  return r;
}

// Whether every core has work: then a spin takes a core from a thread that is ready to run
// (the setter among them), and sleeping at once costs less. Looked at every few
// milliseconds by whichever waiter finds the look old; a mean of the looks, as the count
// changes from one instant to the next.
constexpr int64_t kLoadLookNs = 8'000'000;
std::atomic<int64_t> gNextLoadLookNs{0};
std::atomic<int> gRunnableX4{0};  // the mean's four times (a moving mean of quarters)
std::atomic<bool> gMachineBusy{false};

bool MachineBusy(int64_t nowNs_) {
  int64_t next = gNextLoadLookNs.load(std::memory_order_relaxed);
  if (nowNs_ >= next && gNextLoadLookNs.compare_exchange_strong(next, nowNs_ + kLoadLookNs, std::memory_order_relaxed)) {
    static const int cores = std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    // The looking thread itself is one of the runnable ones.
    const int r = RunnableThreads();
    if (r < 0) {
      gMachineBusy.store(false, std::memory_order_relaxed);
    } else {
      const int old = gRunnableX4.load(std::memory_order_relaxed);
      const int mean = old + r - old / 4;  // four times the mean, weight 1/4 to the new look
      gRunnableX4.store(mean, std::memory_order_relaxed);
      gMachineBusy.store(mean >= 4 * cores, std::memory_order_relaxed);
    }
  }
  return gMachineBusy.load(std::memory_order_relaxed);
}

// Spinning pays only where another CPU can run the setter meanwhile (not under a tool that
// runs one thread at a time, nor while every core has work).
bool SpinUseful() {
  thread_local int useful = -1;
  if (useful < 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    useful = sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1 ? 1 : 0;
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) useful = 0;
#endif
  }
  return useful == 1 && !MachineBusy(NowNs());
}

}  // namespace

void Event::Set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    // For a sleeping waiter's measure of its wake-up.
    if (waiting_ > 0) gLastSetNs.store(NowNs(), std::memory_order_relaxed);
    // A setter without the GIL leaves nothing for a spinning waiter to wait for.
    setGiven_ = HoldsGil() ? gSpinGilGiven.load(std::memory_order_relaxed) : kNoGive;
  }
  cv_.notify_all();
}

void Event::Clear() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

int Event::Waiters() const {
  std::lock_guard<std::mutex> g(m_);
  return waiting_;
}

bool Event::Wait(std::chrono::nanoseconds span, bool consume) { return Wait(span, consume, std::chrono::nanoseconds(0)); }

bool Event::Wait(std::chrono::nanoseconds span, bool consume, std::chrono::nanoseconds spin) {
  using Clock = std::chrono::steady_clock;
  // Slices only where a signal handler can run: the main thread holding the GIL.
  constexpr std::chrono::milliseconds kSignalSlice{20};
  const bool signals = HoldsGil() && _PyOS_IsMainThread() != 0;
  const bool bounded = span < std::chrono::hours(24 * 365);
  const auto deadline = bounded ? Clock::now() + span : Clock::time_point::max();
  {
    std::lock_guard<std::mutex> g(m_);
    if (set_) {
      if (consume) set_ = false;
      return true;
    }
    if (span <= std::chrono::nanoseconds(0)) return false;
    ++waiting_;
  }
  struct Leave {
    Event& e;
    ~Leave() {
      std::lock_guard<std::mutex> g(e.m_);
      --e.waiting_;
    }
  } leave{*this};
  // Spinning: once the flag is seen, the setter's own give of the GIL is awaited (bounded)
  // so that taking the GIL back does not sleep. Whether this event's sets come soon is
  // learnt from every wait that could spin.
  const bool learn = spin > std::chrono::nanoseconds(0) && !signals;
  bool spinning = false;
  if (learn && SpinUseful()) {
    const int skip = spinSkip_.load(std::memory_order_relaxed);
    spinning = skip <= 0;
    if (!spinning) spinSkip_.store(skip - 1, std::memory_order_relaxed);
  }
  // A wait that could spin gives the GIL up at once and counts the give, spinning or not:
  // a spinning waiter of its sets awaits that give.
  std::optional<LinedGilRelease> nogil;
  if (learn && HoldsGil()) {
    nogil.emplace();
    gSpinGilGiven.fetch_add(1, std::memory_order_release);
  }
  const auto start = learn ? Clock::now() : Clock::time_point();
  // A spin lasts no longer than a wake-up costs (nor than asked).
  const std::chrono::nanoseconds budget =
      learn ? std::min(spin, std::chrono::nanoseconds(gWakeCostNs.load(std::memory_order_relaxed)))
            : std::chrono::nanoseconds(0);
  int64_t sleptAt = 0;  // when the sleep began, for the measure of the wake-up
  auto take = [&](std::unique_lock<std::mutex>& lk_) {
    if (consume) set_ = false;
    const uint64_t given = setGiven_;
    lk_.unlock();
    if (sleptAt != 0)
      if (const int64_t setAt = gLastSetNs.load(std::memory_order_relaxed); setAt >= sleptAt) LearnWakeCost(NowNs() - setAt);
    if (!learn) return true;
    const auto now = Clock::now();
    if (spinning) {
      spinBackoff_.store(1, std::memory_order_relaxed);
    } else if (now - start <= budget) {
      spinSkip_.store(0, std::memory_order_relaxed);  // it came soon: the next wait spins
    }
    if (!spinning || !nogil) return true;
    const auto gilEnd = now + budget;
    for (unsigned i = 1; given != kNoGive && gSpinGilGiven.load(std::memory_order_acquire) == given; ++i) {
      __builtin_ia32_pause();
      if ((i & 31) == 0 && Clock::now() >= gilEnd) break;
    }
    return true;
  };
  if (spinning) {
    const auto spinEnd = start + std::min(budget, span);
    for (unsigned i = 1;; ++i) {
      if (set_.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lk(m_);
        if (set_.load(std::memory_order_relaxed)) return take(lk);
      }
      __builtin_ia32_pause();
      if ((i & 31) == 0 && Clock::now() >= spinEnd) break;
    }
    // No set that soon: the next waits sleep at once, more of them after each such spin.
    constexpr int kMaxSpinBackoff = 64;
    const int backoff = spinBackoff_.load(std::memory_order_relaxed);
    spinSkip_.store(backoff, std::memory_order_relaxed);
    spinBackoff_.store(std::min(backoff * 2, kMaxSpinBackoff), std::memory_order_relaxed);
  }
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto until = signals ? std::min(deadline, now + kSignalSlice) : deadline;
    {
      LinedGilRelease r;  // a no-op without the GIL
      std::unique_lock<std::mutex> lk(m_);  // given back before the GIL is taken back
      if (set_.load(std::memory_order_relaxed)) return take(lk);
      if (learn) sleptAt = NowNs();
      if (cv_.wait_until(lk, until, [this] { return set_.load(std::memory_order_relaxed); })) return take(lk);
    }
    if (signals) CheckSignals();  // a Ctrl+C raises from here
  }
}

void Event::_AfterForkChild() {
  RenewInChild(m_);
  RenewInChild(cv_);
  waiting_ = 0;  // the waiters did not come along
}

void detail::ReleaseDroppedRefs() {
  if (!gAnyPending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard<std::mutex> g(PendingLock());
    batch.swap(Pending());
    gAnyPending.store(false, std::memory_order_release);
  }
  if (batch.empty()) return;
  // Finalizers run with a clean error state; an exception being raised here stays.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyObject** const refs = batch.data();
  const size_t n = batch.size();
  ExitSafe([refs, n] {
    for (size_t i = 0; i < n; ++i) Py_DECREF(refs[i]);
  });
  PyErr_Restore(type, value, tb);
}

// The calling thread holds the GIL while the interpreter is being finalized: module
// teardown drops objects on the finalizing thread after Py_IsInitialized() has turned
// false. False for every other thread, and once the thread states are gone.
static bool FinalizingThreadHoldsGil() {
  PyThreadState* cur = _PyThreadState_UncheckedGet();
  return cur && cur == PyGILState_GetThisThreadState();
}

// The thread state with which this thread last dropped a reference holding the GIL. Met
// again as the GIL's state on this same thread, it says the GIL is held without asking the
// host (about seventy drops a task); a state freed and made anew at that address for
// another thread names that thread, so it is asked again.
static thread_local PyThreadState* tDropState = nullptr;

void DecRefAnyThread(PyObject* o) {
  if (!o) return;
  PyThreadState* const cur = _PyThreadState_UncheckedGet();
  // The host's thread ident is the thread's pthread_t.
  const unsigned long self = static_cast<unsigned long>(pthread_self());
  if (cur && cur == tDropState && cur->thread_id == self) {
    ExitSafe([o] { Py_DECREF(o); });
    return;
  }
  if (!Py_IsInitialized()) {
    // Released as the host releases its own objects then (a file is flushed and
    // closed); on any other thread the reference is left alone.
    if (FinalizingThreadHoldsGil()) Py_DECREF(o);
    return;
  }
  if (HoldsGil()) {
    if (cur && cur->thread_id == self) tDropState = cur;
    ExitSafe([o] { Py_DECREF(o); });
    return;
  }
  try {
    std::lock_guard<std::mutex> g(PendingLock());
    Pending().push_back(o);
    gAnyPending.store(true, std::memory_order_release);
  } catch (...) {
    return;  // out of memory: the reference is left alone
  }
  if (!gDrainScheduled.exchange(true, std::memory_order_acq_rel)) {
    // The pending-call queue is short; when it is full the batch waits for the next drop.
    if (Py_AddPendingCall(&DrainPending, nullptr) != 0) gDrainScheduled.store(false, std::memory_order_release);
  }
}

// ---- texts -----------------------------------------------------------------------------

std::string FormatPos(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '{') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '{') { out += '{'; ++i; continue; }
      size_t close = fmt.find('}', i + 1);
      if (close == std::string_view::npos) { out.append(fmt.substr(i)); break; }
      std::string_view inner = fmt.substr(i + 1, close - i - 1);
      size_t idx = 0;
      bool ok = true;
      if (inner.empty()) {
        idx = next++;
      } else {
        for (char d : inner) {
          if (d < '0' || d > '9') { ok = false; break; }
          idx = idx * 10 + static_cast<size_t>(d - '0');
        }
      }
      if (ok && idx < args.size()) {
        out += args[idx];
      } else {
        out.append(fmt.substr(i, close - i + 1));
      }
      i = close;
    } else if (c == '}' && i + 1 < fmt.size() && fmt[i + 1] == '}') {
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

static std::string SafeText(PyObject* o) {
  if (!o) { PyErr_Clear(); return "<?>"; }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  std::string r = s ? std::string(s, static_cast<size_t>(n)) : "<?>";
  if (!s) PyErr_Clear();
  Py_DECREF(o);
  return r;
}

std::string Str(py::handle obj) { return SafeText(PyObject_Str(obj.ptr())); }
std::string Repr(py::handle obj) { return SafeText(PyObject_Repr(obj.ptr())); }

std::string FormatCurrentException() {
  try {
    py::object fmt = py::module_::import("traceback").attr("format_exc");
    return fmt().cast<std::string>();
  } catch (const py::error_already_set&) {
    return std::string();
  }
}

std::string FormatException(const py::error_already_set& e) {
  const auto orNone = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none()); };
  try {
    py::object fmt = ImportAttr("traceback", "format_exception");
    py::object lines = ExitSafeCall(fmt, orNone(e.type()), orNone(e.value()), orNone(e.trace()));
    return py::str("").attr("join")(lines).cast<std::string>();
  } catch (const std::exception&) {
    if (PyErr_Occurred()) PyErr_Clear();
    return e.value() ? Str(e.value()) : std::string(e.what());
  }
}

HandledException::HandledException(py::handle exc) : saved_(PyErr_GetHandledException()) {
  PyErr_SetHandledException(exc.ptr());
}

HandledException::~HandledException() {
  PyErr_SetHandledException(saved_ ? saved_ : Py_None);
  Py_XDECREF(saved_);
}

py::object CaughtException(const py::error_already_set& e) {
  py::object val = e.value();
  if (e.trace() && val) PyException_SetTraceback(val.ptr(), e.trace().ptr());
  return val;
}

void RaiseAsBinding() {
  try {
    throw;
  } catch (py::error_already_set&) {
    throw;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    if (!py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) &&
        !py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    throw py::error_already_set();
  }
}

}  // namespace qyr::pyx
