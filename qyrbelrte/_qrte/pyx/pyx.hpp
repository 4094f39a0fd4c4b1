// Shared helpers for Python objects made from C++. Every module uses these instead of
// writing its own variant:
//
//  * Lazy import (Import, ImportAttr): a module imported at first use and kept for the
//    life of the process. Breaks load-time import cycles between runtime modules.
//  * Module entry points (RunModuleInit, through pyxbind.hpp's PYBIND11_MODULE): Ctrl+C is
//    held off while a module initialises, so that an interrupt never leaves a module half
//    registered.
//  * Enum maker (MakeEnum, RegisterEnum, QYR_PY_ENUM_CASTER): real enum.Enum / IntEnum /
//    IntFlag classes built at module load from a base class (a host root or a runtime
//    root), optionally passed through enum.unique; a type caster maps a C++ enum class to
//    its Python class and back, so C++ signatures take and return the C++ enum.
//  * Host-derived class maker (MakeClass, SetImpl/GetImpl; the members in pyxbind.hpp):
//    plain Python classes, made with type(name, bases, ns), whose methods are C++
//    functions; where C++ state is needed, one slot holds a pybind11 object the class
//    delegates to.
//  * Trampolines (Override, PYX_OVERRIDE, PYX_OVERRIDE_OBJECT, PropertyOverride): the
//    Python override of a bound class's member, reached without pybind11's binding layer.
//  * Call guard (GuardCalls): no C++ exception leaves a bound function's dispatcher into
//    the host's C frames; every module and every host-derived member is guarded.
//  * GIL-aware waiting (LockNoGil, WaitUntilNoGil, GilRelease): try first, and release
//    the GIL only while blocking, so a runtime lock never deadlocks against the GIL.
//  * Threads ended at interpreter exit (ExitSafe, GilRelease, GilAcquire): a thread that
//    the host ends while it takes the GIL back stops there for good. A scope's end that
//    must call Python (GiveAtScopeEnd) and the one scope over a host lock (HostLockScope)
//    never throw.
//  * Fork registry (ForkHook, ForkLock, RenewInChild): C++ primitives renewed in a forked
//    child.
//  * AnyThreadRef / DecRefAnyThread: references held by C++ objects that may be released
//    on a thread without the GIL.
//  * FormatPos: positional formatting of the runtime's texts ("{}" and "{N}").
//  * FalseOnPyError: runs a check and answers false when a Python exception passes
//    through it (the exception is dropped). IsInstance and Truth: the two tests that can
//    raise, with one policy each. Quietly: runs a report that must never raise.
//  * OnceObject: a Python object made once, in place of a function-local static.
//  * Half-made objects: every class declared in namespace qyr (or its unnamed namespace)
//    and bound with py::class_ refuses, with a TypeError, an instance whose C++ part was
//    never built (made with Cls.__new__(Cls) and no __init__). The check sits in the type
//    casters below, so every member of every such class has it.
//
// Everything here is called with the GIL held unless a function says otherwise.
//
// Only pybind11's object and cast layer is included here: its binding layer (pybind11.h:
// classes, modules, the call dispatcher) is compiled again, in every object that includes
// it, into code that most of the runtime never calls. Binding code includes pyxbind.hpp.
#pragma once
// A classic guard as well: the precompiled header made from this file can come from
// the compiler cache of a tree at another path, where `#pragma once` would not match.
#ifndef QYR_PYX_PYX_HPP
#define QYR_PYX_PYX_HPP

#include <pybind11/cast.h>
#include <pybind11/gil.h>

#include "qyrbelrte/_qrte/pyx/pyxgil.hpp"

// The names that signatures show for the host's object kinds, as pybind11 makes them from the
// C++ type (demangled, its namespace dropped), given here once: without them each bound
// function's record looks each such argument up among the registered classes and demangles
// its type name (about 5,000 times over a start).
#define QYR_PYX_HOST_KIND_NAME(T)                          \
  template <>                                              \
  struct pybind11::detail::handle_type_name<pybind11::T> { \
    static constexpr auto name = const_name(#T);           \
  };
QYR_PYX_HOST_KIND_NAME(handle)
QYR_PYX_HOST_KIND_NAME(object)
QYR_PYX_HOST_KIND_NAME(str)
QYR_PYX_HOST_KIND_NAME(tuple)
QYR_PYX_HOST_KIND_NAME(list)
QYR_PYX_HOST_KIND_NAME(dict)
QYR_PYX_HOST_KIND_NAME(set)
QYR_PYX_HOST_KIND_NAME(frozenset)
QYR_PYX_HOST_KIND_NAME(anyset)
QYR_PYX_HOST_KIND_NAME(function)
QYR_PYX_HOST_KIND_NAME(capsule)
QYR_PYX_HOST_KIND_NAME(type)
QYR_PYX_HOST_KIND_NAME(sequence)
QYR_PYX_HOST_KIND_NAME(slice)
QYR_PYX_HOST_KIND_NAME(bytearray)
QYR_PYX_HOST_KIND_NAME(weakref)
QYR_PYX_HOST_KIND_NAME(memoryview)
#undef QYR_PYX_HOST_KIND_NAME

// Its destructor takes the GIL back inside a noexcept frame, where the host's ending of a
// daemon thread at exit aborts the process. GilRelease below gives up the GIL instead.
#pragma GCC poison gil_scoped_release

// The host ends a daemon thread at exit by unwinding its stack. That unwind carries no C++
// object: a handler's `abi::__forced_unwind&` is bound to null (and never read), which the
// undefined-behaviour checker reports. A function with such a handler is marked
// QYR_UNWIND_HANDLER, which leaves that check out of it.
#define QYR_UNWIND_HANDLER __attribute__((no_sanitize("null")))

namespace qyr::pyx::detail {
[[noreturn]] void StopEndedThread();
}  // namespace qyr::pyx::detail

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pybind11 {
class module_;  // defined by the binding layer; declarations here only name it
}  // namespace pybind11

namespace py = pybind11;

namespace qyr::pyx {

// ----------------------------------------------------------------------------------------
// Lazy import
// ----------------------------------------------------------------------------------------

// import name (the host's import, every call; py::module_::import without the binding layer).
py::object ImportModule(const char* name);

// Imports each module in turn: what a module's bindings need registered before they run
// (its bases, the enumerations and classes its signatures name).
void ImportModules(std::initializer_list<const char*> names);

// The module of the given dotted name, imported at the first call and cached for ever.
// The reference is never released, so it stays valid during interpreter shutdown.
py::handle Import(const char* dotted);

namespace detail {
// Look-ups by the address of the name (hot paths ask by literals) in front of a process-wide
// table keyed by text whose entries are never released: a hit is the same pointer to the
// same text (a pointer may be reused for another text), without the table's lock, hash and
// key copy. Read and written with the GIL held, as every caller of Import holds it.
struct ByAddress {
  static constexpr int kBits = 10;
  struct Slot {
    const char* ptr = nullptr;
    const char* text = nullptr;  // the table's own key
    PyObject* value = nullptr;
  };
  Slot slot[1 << kBits] = {};
  static std::size_t Index(const char* p_) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p_) * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  PyObject* Find(const char* p_) const {
    PYX_ASSERT_GIL();
    // Two slots a name: the second takes a name whose first slot another holds.
    const std::size_t i = Index(p_);
    for (std::size_t j : {i, i ^ 1})
      if (slot[j].ptr == p_ && std::strcmp(p_, slot[j].text) == 0) return slot[j].value;
    return nullptr;
  }
  void Keep(const char* p_, const char* key_, PyObject* v_) {
    PYX_ASSERT_GIL();
    const std::size_t i = Index(p_);
    const std::size_t j = (slot[i].ptr == nullptr || slot[i].ptr == p_) ? i : (i ^ 1);
    slot[j] = Slot{p_, key_, v_};
  }
};
}  // namespace detail

// An attribute of a lazily imported module (looked up at every call, not cached).
py::object ImportAttr(const char* dotted, const char* attr);

// ----------------------------------------------------------------------------------------
// Module entry points
// ----------------------------------------------------------------------------------------

// Runs a module's initialisation (`init_`: create the module, run its binding; a failure
// answers null with the error set) with Ctrl+C held off on the main thread. A module's
// init cannot be undone or run twice: what it registered with pybind11 (types, casters)
// stays in the process, so an init that an interrupt broke off would leave the module
// unimportable for good. While the outermost init of the main thread runs, SIGINT's
// handler (when it is a Python callable) is replaced by one that only notes the signal;
// the handler is put back at the end, and a noted signal is raised again then, so that it
// reaches the importing code at its next check, with the module complete. An interrupt
// that is due before the init begins ends the import at once (null, KeyboardInterrupt)
// with nothing registered yet. An init on another thread is waited for at exit (at most
// about 3 s, before the host ends its daemon threads), and one that would begin after that
// parks its thread for good. The wait is an Event's: a Ctrl+C ends it.
PyObject* RunModuleInit(PyObject* (*init_)());
namespace detail {
// The threads in the exit's wait for module inits (for tests that need the wait in place).
int InitsAtExitWaiters();
}  // namespace detail

// ----------------------------------------------------------------------------------------
// Enum maker
// ----------------------------------------------------------------------------------------

using EnumMembers = std::vector<std::pair<std::string, py::object>>;

// Makes an enumeration class with the metaclass of `base`:
//   ns = type(base).__prepare__(name, (base,)); ns[member] = value ...; Meta(name, bases, ns)
// `extra` entries (methods, class constants, ...) are put into the namespace before the
// members. `unique` passes the result through enum.unique.
py::object MakeEnum(py::handle base, const std::string& name, const std::string& module,
                    const EnumMembers& members, bool unique = false,
                    const std::string& qualname = std::string(), py::dict extra = py::dict());

// Same, with integer members 0..n-1 named in order (an "auto" numbered enumeration).
py::object MakeEnumSequence(py::handle base, const std::string& name, const std::string& module,
                            const std::vector<std::string>& names, int first = 0,
                            bool unique = false, const std::string& qualname = std::string());

// The member of `cls` with the given value, or an empty object when there is none.
py::object EnumMemberByValue(py::handle cls, long long value);

// True when `obj` is a member of an enumeration whose members are integers (IntEnum and
// friends; IntFlag members do not count).
bool IsIntEnumMember(py::handle obj);
// True when `obj` is a member of an integer flag enumeration.
bool IsIntFlagMember(py::handle obj);

namespace detail {
struct EnumEntry {
  PyObject* cls = nullptr;                          // strong, never released
  std::unordered_map<long long, PyObject*> byValue; // strong, never released
  // Each member of the class at its registration, with its value (read without a lock:
  // never changed once the entry is published).
  std::unordered_map<PyObject*, long long> byMember;
};
EnumEntry* FindEnum(std::type_index t);
void SetEnum(std::type_index t, py::handle cls);
py::object EnumCast(EnumEntry* e, long long v);
// Counts the registrations: a kept look-up stays good while it is unchanged.
std::atomic<uint64_t>& EnumGeneration();
// FindEnum for E, kept per type (the look-up by type name runs on every conversion).
template <class E>
EnumEntry* FindEnumOf() {
  static std::atomic<EnumEntry*> kept{nullptr};
  static std::atomic<uint64_t> keptAt{~uint64_t{0}};
  const uint64_t g = EnumGeneration().load(std::memory_order_acquire);
  if (keptAt.load(std::memory_order_acquire) == g) {
    if (EnumEntry* e = kept.load(std::memory_order_acquire)) return e;
  }
  EnumEntry* e = FindEnum(std::type_index(typeid(E)));
  if (e) {
    kept.store(e, std::memory_order_release);
    keptAt.store(g, std::memory_order_release);
  }
  return e;
}
}  // namespace detail

// Binds the C++ enum class E to the Python enumeration `cls` for the type caster.
template <class E>
void RegisterEnum(py::handle cls) {
  static_assert(std::is_enum_v<E>);
  detail::SetEnum(std::type_index(typeid(E)), cls);
}

// The Python class registered for E (raises when the owning module was not imported).
template <class E>
py::object EnumClass() {
  auto* e = detail::FindEnumOf<E>();
  if (!e) throw std::runtime_error(std::string("enumeration not registered: ") + typeid(E).name());
  return py::reinterpret_borrow<py::object>(e->cls);
}

// The Python member for a C++ value.
template <class E>
py::object EnumObject(E v) {
  auto* e = detail::FindEnumOf<E>();
  if (!e) throw std::runtime_error(std::string("enumeration not registered: ") + typeid(E).name());
  return detail::EnumCast(e, static_cast<long long>(v));
}

template <class E>
struct EnumCaster;

namespace detail {
// PyObject_IsInstance's answer (-1 with the exception set where it raises), without the call
// of the metaclass's __instancecheck__ where that is type's own.
int InstanceTest(PyObject* obj, PyObject* cls);
}  // namespace detail

// The variant of an instance test (the last argument of IsInstance) whose error passes.
namespace instkind {
struct Raising {};
}  // namespace instkind
inline constexpr instkind::Raising raising{};

// isinstance(obj, cls). A test that raises (a __class__ or __instancecheck__ that fails)
// answers false and leaves no exception behind: an object whose class cannot be told is
// not of the class asked for. Null and None are instances of nothing but NoneType; a null
// or None class has no instances.
bool IsInstance(py::handle obj, py::handle cls);
// The same, where what the test raises passes (py::error_already_set).
bool IsInstance(py::handle obj, py::handle cls, instkind::Raising);
inline bool IsInstance(py::handle obj, PyTypeObject* cls) {
  return IsInstance(obj, py::handle(reinterpret_cast<PyObject*>(cls)));
}

// The C++ value of `obj` when it is a member of E's registered class, else none (a plain
// integer equal to a member's value is no member).
template <class E>
std::optional<E> EnumMemberOf(py::handle obj) {
  EnumCaster<E> c;
  if (!obj || !c.load(obj, /*convert=*/false)) return std::nullopt;
  return static_cast<E>(c);
}

// The value of an integer member (or flag value) as 64 bits, clamped at the ends.
int64_t EnumValueClamped(py::handle member);

// A member's value: what `member.value` answers, read from the member itself (the host's
// `value` is a property run as interpreted code, read on every enumeration argument).
py::object EnumMemberValue(py::handle member);

// Caster: load accepts members of the registered class (and of its subclasses); with
// `convert` it also accepts plain integers that name a member (not booleans, and not
// members of another enumeration, which would pass by their value alone).
template <class E>
struct EnumCaster {
  PYBIND11_TYPE_CASTER(E, py::detail::const_name("Enum"));
  bool load(py::handle src, bool convert) {
    auto* e = detail::FindEnumOf<E>();
    if (!e || !src) return false;
    // A member of exactly the class, and a plain integer (an instance of no enumeration),
    // answer without the host's instance check.
    PyTypeObject* t = Py_TYPE(src.ptr());
    int r = t == reinterpret_cast<PyTypeObject*>(e->cls) ? 1 : t == &PyLong_Type ? 0 : detail::InstanceTest(src.ptr(), e->cls);
    if (r < 0) { PyErr_Clear(); return false; }
    long long v = 0;
    if (r == 1 && t == reinterpret_cast<PyTypeObject*>(e->cls)) {
      // A member of the class as registered: its value as read then.
      auto it = e->byMember.find(src.ptr());
      if (it != e->byMember.end()) {
        value = static_cast<E>(it->second);
        return true;
      }
    }
    if (r == 1) {
      py::object val = EnumMemberValue(src);
      if (!PyLong_Check(val.ptr())) return false;
      v = PyLong_AsLongLong(val.ptr());
    } else if (convert && PyLong_CheckExact(src.ptr())) {
      v = PyLong_AsLongLong(src.ptr());
    } else {
      return false;
    }
    // An integer beyond 64 bits names no member; its overflow must not stay set.
    if (v == -1 && PyErr_Occurred()) { PyErr_Clear(); return false; }
    if (r != 1 && !e->byValue.count(v)) return false;
    value = static_cast<E>(v);
    return true;
  }
  static py::handle cast(E src, py::return_value_policy, py::handle) {
    return EnumObject<E>(src).release();
  }
};

// ----------------------------------------------------------------------------------------
// Call guard
// ----------------------------------------------------------------------------------------

// pybind11's dispatcher words the TypeError of a call that fits none of a function's
// overloads outside its own exception handler: a keyword name that UTF-8 cannot hold (a lone
// surrogate) makes it throw from there, through the host's C frames, which ends the process
// or, where C++ catches it further up, skips the host's recursion-depth bookkeeping for good.
// GuardCalls puts a guard in front of the dispatcher of every pybind11 function reachable from
// `scope` (a module, a class and its nested classes, a function, method, property or
// static/class method): whatever the dispatcher lets out becomes a Python exception, and a
// call with such a keyword raises the TypeError any call that fits no overload raises.
// Every runtime module guards what it binds once its body has run (PYBIND11_MODULE, pyxbind.hpp),
// and the makers of host-derived members guard each function they make. Idempotent; other
// objects are left alone. GIL held.
void GuardCalls(py::handle scope);
namespace detail {
// Whether `f` is a pybind11 function whose dispatcher has its guard (for the tests' probe).
bool IsGuarded(py::handle f);
}  // namespace detail

// While a module's body binds its functions and classes, the module answers `__module__`
// with its own name: pybind11 asks a scope for `__module__` before `__name__` for every
// function and class it binds, and a module's miss formats two errors each time (the module's
// own wording asks its import record too), thousands over a start. The answer is the one `__name__`
// would give, so what is bound is the same; the entry is gone again when the body ends
// (PYBIND11_MODULE, pyxbind.hpp). GIL held; never raises.
class ModuleBodyScope {
 public:
  explicit ModuleBodyScope(py::handle module_);
  ~ModuleBodyScope() { End(); }
  void End();
  ModuleBodyScope(const ModuleBodyScope&) = delete;
  ModuleBodyScope& operator=(const ModuleBodyScope&) = delete;

 private:
  PyObject* m_module = nullptr;  // set while the entry is in place
};

// ----------------------------------------------------------------------------------------
// Host-derived classes
// ----------------------------------------------------------------------------------------

// type(name, bases, ns) with __module__ (and __qualname__ when given) set.
// `withImpl` gives the class the slot through which it delegates to a C++ object
// (SetImpl/GetImpl) unless a base has it already, and a pickle protocol that carries that
// object along: copies and pickles are rebuilt with cls.__new__(cls, *args) (args: the
// exception arguments of an exception, else none), then __setstate__ restores the
// instance dictionary and the C++ object (which must itself pickle, e.g. with py::pickle).
// The slot cannot be reached by attribute: no attribute write can break the C++ state.
py::object MakeClass(const std::string& name, py::tuple bases, const std::string& module,
                     py::dict ns = py::dict(), const std::string& qualname = std::string(),
                     bool withImpl = false);

namespace detail {
// The function already stored under `name` in the class's own namespace (not an inherited
// one), so that a second definition adds an overload and an override replaces the base's.
py::object OwnAttr(py::handle cls, const char* name);
// pybind11 treats any function named "__init__" or "__setstate__" as a constructor of its
// own instances; such methods carry another internal name.
const char* InternalMethodName(const char* name);
}  // namespace detail

namespace detail {
// The C++ object in the impl slot of `self` (borrowed, null when empty). Throws TypeError
// when the class of `self` has no impl slot.
PyObject* ImplSlotGet(py::handle self);
void ImplSlotSet(py::handle self, py::object impl);
}  // namespace detail

// Puts the C++ object behind a host-derived instance (its class made with withImpl).
inline void SetImpl(py::handle self, py::object impl) { detail::ImplSlotSet(self, std::move(impl)); }

// The C++ object behind a host-derived instance, or null when it has none.
template <class T>
std::shared_ptr<T> GetImpl(py::handle self) {
  PyObject* o = detail::ImplSlotGet(self);
  if (!o) return nullptr;
  return py::reinterpret_borrow<py::object>(o).cast<std::shared_ptr<T>>();
}

// The same for members that cannot work without it: TypeError "... not initialised" when
// the instance has no C++ object (made with __new__ alone, or its __init__ refused).
template <class T>
std::shared_ptr<T> RequireImpl(py::handle self) {
  if (auto p = GetImpl<T>(self)) return p;
  throw py::type_error(std::string(_PyType_Name(Py_TYPE(self.ptr()))) + " object is not initialised");
}

namespace detail {
// The registered type of the C++ type t as pybind11 finds it, kept by the address of t once
// found (pybind11 looks it up by name, hashing and comparing the mangled name, at every
// cast). Runtime classes live as long as the interpreter, and the runtime runs one.
const py::detail::type_info* KnownInfo(const std::type_info& t);

template <class T>
const py::detail::type_info* InfoOf();

// pybind11's register_instance (the binding layer's).
void RegisterInstance(py::detail::instance* inst, void* valptr, const py::detail::type_info* ti);

// pybind11's get_value_and_holder(ti) without its call for an object of ti's own class.
inline py::detail::value_and_holder ValueAndHolder(py::detail::instance* inst, const py::detail::type_info* ti) {
  if (Py_TYPE(reinterpret_cast<PyObject*>(inst)) == ti->type) return py::detail::value_and_holder(inst, ti, 0, 0);
  return inst->get_value_and_holder(ti);
}

// pybind11's make_new_instance of ti's own class (a new reference; raises where the host
// cannot allocate), with the layout of a class of one bound base set up without a look-up.
PyObject* NewInstance(const py::detail::type_info* ti);

// pybind11's find_registered_python_instance: the live Python object (a new reference) of
// the C++ object at `src` whose class holds a ti, or null.
PyObject* ShownAs(const void* src, const py::detail::type_info* ti);

template <class U>
std::shared_ptr<U> OwnerOf(std::enable_shared_from_this<U>* p) {
  return p->weak_from_this().lock();
}
template <class T, class = void>
struct SharesFromThis : std::false_type {};
template <class T>
struct SharesFromThis<T, std::void_t<decltype(OwnerOf(static_cast<T*>(nullptr)))>> : std::true_type {};

// What pybind11's class_<T, ..., std::shared_ptr<T>>::init_instance does for each new Python
// object of T (register the instance, make its holder), with T's registered type from its slot
// instead of a look-up by name, and for a T that shares from this the holder aliased to the
// owner (the same pointer and owner as pybind11's dynamic cast of it, without the cast).
template <class T>
void InitInstanceOf(py::detail::instance* inst, const void* holder_ptr) {
  using H = std::shared_ptr<T>;
  py::detail::value_and_holder v_h = ValueAndHolder(inst, InfoOf<T>());
  if (!v_h.instance_registered()) {
    RegisterInstance(inst, v_h.value_ptr(), v_h.type);
    v_h.set_instance_registered();
  }
  T* p = v_h.value_ptr<T>();
  if constexpr (SharesFromThis<T>::value) {
    // pybind11 takes the owner here, also where a holder is given.
    if (std::shared_ptr owner = OwnerOf(p)) {
      new (std::addressof(v_h.holder<H>())) H(std::move(owner), p);
      v_h.set_holder_constructed();
    }
  } else if (holder_ptr) {
    new (std::addressof(v_h.holder<H>())) H(*static_cast<const H*>(holder_ptr));
    v_h.set_holder_constructed();
  }
  if (!v_h.holder_constructed() && inst->owned) {
    new (std::addressof(v_h.holder<H>())) H(p);
    v_h.set_holder_constructed();
  }
}

// A class of T's own with a std::shared_ptr<T> holder gets InitInstanceOf<T> (a class of
// another holder, or a type registered under another's class, keeps pybind11's).
template <class T>
void KeepInitOf(py::detail::type_info* ti) {
  if constexpr (std::is_class_v<T> && std::is_destructible_v<T>) {
    if (!ti->default_holder && ti->holder_size_in_ptrs == sizeof(std::shared_ptr<T>) / sizeof(void*) &&
        ti->cpptype && py::detail::same_type(*ti->cpptype, typeid(T)))
      ti->init_instance = &InitInstanceOf<T>;
  }
}

// The same for T, kept in a slot of T's own: what the runtime's casters start from.
template <class T>
const py::detail::type_info* InfoOf() {
  static std::atomic<const py::detail::type_info*> kept{nullptr};
  const py::detail::type_info* ti = kept.load(std::memory_order_acquire);
  if (ti) return ti;
  py::detail::type_info* found = py::detail::get_type_info(typeid(T));
  // A module-local type is per module (this slot may be shared): looked up each time.
  if (found && !found->module_local) {
    KeepInitOf<T>(found);
    kept.store(found, std::memory_order_release);
  }
  return found;
}

py::object PropertyOverrideOf(py::handle self, const char* name);
}  // namespace detail

// isinstance(obj, T's registered class), the class from T's slot instead of a look-up by
// name; false while T is not registered. Quiet as IsInstance(obj, cls) is; with `raising`
// the test's error passes, as py::isinstance<T>(obj) lets it.
template <class T>
bool IsInstance(py::handle obj) {
  const py::detail::type_info* ti = detail::InfoOf<T>();
  return ti && IsInstance(obj, py::handle(reinterpret_cast<PyObject*>(ti->type)));
}
template <class T>
bool IsInstance(py::handle obj, instkind::Raising) {
  const py::detail::type_info* ti = detail::InfoOf<T>();
  return ti && IsInstance(obj, py::handle(reinterpret_cast<PyObject*>(ti->type)), raising);
}

// py::type::of<T>() (borrowed: a registered type lives as long as the process) from T's slot
// instead of a look-up by name; an unregistered T raises as py::type::of raises.
template <class T>
py::handle TypeOf() {
  if (const py::detail::type_info* ti = detail::InfoOf<T>()) return py::handle(reinterpret_cast<PyObject*>(ti->type));
  return py::type::of<T>().release();
}

// For trampolines of properties (py::get_override serves only callables): the value of a
// Python override of the property `name` (or a plain class or instance attribute of that
// name) of the Python object behind `cpp`, an instance of the bound class T; an empty
// object while the attribute is still a C++ one or the object has none. Needs the GIL.
template <class T>
py::object PropertyOverride(const T* cpp, const char* name) {
  py::handle self = py::detail::get_object_handle(cpp, detail::InfoOf<T>());
  if (!self) return py::object();
  return detail::PropertyOverrideOf(self, name);
}

namespace detail {
py::function OverrideOf(const void* cpp, const std::type_info& t, const char* name);
}  // namespace detail

// What py::get_override answers (the Python override of the member `name` of the object
// behind `cpp`, an instance of the bound class T, or an empty function), for code that has
// no binding layer. Needs the GIL.
template <class T>
py::function Override(const T* cpp, const char* name) {
  return detail::OverrideOf(cpp, typeid(T), name);
}

// Body of a trampoline's override of a virtual member that answers py::object: the Python
// override of `name` on the object behind this C++ object of bound class Base, called with
// the given arguments (py::arg("k_") = v passes by keyword), else `fallback`. Needs the GIL.
#define PYX_OVERRIDE_OBJECT(Base, name, fallback, ...)                                 \
  do {                                                                                 \
    if (py::function pyxOv_ = ::qyr::pyx::Override(static_cast<const Base*>(this), name)) \
      return pyxOv_(__VA_ARGS__);                                                      \
    return fallback;                                                                   \
  } while (false)

// PYBIND11_OVERRIDE_NAME and PYBIND11_OVERRIDE (the GIL held, through GilAcquire, while the
// override is looked up and called and its answer cast to `ret`; else the base's member,
// called after the GIL scope) for code that has no binding layer. Not for answers that are
// references.
#define PYX_OVERRIDE_NAME(ret, cname, name, fn, ...)                                              \
  do {                                                                                            \
    static_assert(!::pybind11::detail::cast_is_temporary_value_reference<ret>::value);            \
    {                                                                                             \
      ::qyr::pyx::GilAcquire pyxGil_;                                                             \
      if (::pybind11::function pyxOv_ = ::qyr::pyx::Override(static_cast<const cname*>(this), name)) { \
        auto pyxO_ = pyxOv_(__VA_ARGS__);                                                         \
        return ::pybind11::detail::cast_safe<ret>(std::move(pyxO_));                              \
      }                                                                                           \
    }                                                                                             \
    return cname::fn(__VA_ARGS__);                                                                \
  } while (false)
#define PYX_OVERRIDE(ret, cname, fn, ...) PYX_OVERRIDE_NAME(ret, cname, #fn, fn, __VA_ARGS__)

// A Python callable that runs `f` (a thread's target, an exit hook) for code that has no
// binding layer.
py::object MakeCallable(std::function<void()> f);

// ----------------------------------------------------------------------------------------
// GIL-aware waiting
// ----------------------------------------------------------------------------------------

// True when the calling thread holds the GIL (false before the interpreter exists).
bool HoldsGil();

// ---- threads ended at interpreter exit --------------------------------------------------
//
// Once the interpreter finalizes, the host ends any other thread that takes the GIL back
// (in a finaliser, a sleep, an I/O call, a GIL retake of ours) by unwinding its stack.
// Unwinding through C++ frames is unsafe: a noexcept frame (every destructor, and
// shared_ptr's release) aborts the process, and every py::object on the way drops its
// reference without the GIL (a crash when it was the last one). So where C++ code calls
// something that may take the GIL back, the unwinding is caught at once, before any C++
// object is destroyed, and the thread stops there for good, holding no GIL and no leaf
// lock, until the process ends. Never join, at exit, a thread that may be stopped so.

namespace detail {
[[noreturn]] void StopEndedThread();

// pybind11's accessors (obj.attr(...), obj[...], a tuple's or list's item) are lazy: they
// keep a borrowed handle to the object they were taken from and read it when converted.
// Answered from a maker or a call, they outlive that object (a temporary `__dict__`) and
// read freed memory. Makers answer a py::object.
template <class T>
struct IsAccessor : std::false_type {};
template <class P>
struct IsAccessor<py::detail::accessor<P>> : std::true_type {};
}  // namespace detail
template <class T>
inline constexpr bool kIsAccessor = detail::IsAccessor<std::remove_cv_t<std::remove_reference_t<T>>>::value;

// Runs f, a call into the host that may take the GIL back (PyEval_RestoreThread,
// PyObject_Call, Py_DECREF, ...); when the host ends the thread inside it, the thread
// stops (see above). No C++ object with a destructor may be made inside f: it would be
// destroyed by the unwinding before the stop.
template <class F>
QYR_UNWIND_HANDLER auto ExitSafe(F&& f) -> decltype(f()) {
  static_assert(!kIsAccessor<decltype(f())>, "answer a py::object, not a lazy accessor");
#if defined(__GLIBCXX__)
  try {
    return std::forward<F>(f)();
  } catch (abi::__forced_unwind&) {
    detail::StopEndedThread();
  }
#else
  return std::forward<F>(f)();
#endif
}

// obj.name and obj.name(), ExitSafe: for C++ code that asks Python objects on any thread.
// Null, with the error set, when they fail. Need the GIL.
py::object ExitSafeAttr(py::handle obj, const char* name);
py::object ExitSafeCallMethod(py::handle obj, const char* name);
// obj.name(arg), the same.
py::object ExitSafeCallMethod(py::handle obj, const char* name, py::handle arg);

// f(*args, **kwargs), ExitSafe: how C++ code on a task's thread calls into Python code
// (callbacks, targets, hooks that Python classes may define). `args` is a tuple, `kwargs`
// a dict or null. A Python exception raises error_already_set. Needs the GIL.
py::object ExitSafeCallArgs(py::handle f, py::handle args, py::handle kwargs = py::handle());
// f(a...), the same with positional arguments (converted before the call).
template <class... A>
py::object ExitSafeCall(py::handle f, A&&... a) {
  py::tuple args = py::make_tuple<py::return_value_policy::automatic_reference>(std::forward<A>(a)...);
  return ExitSafeCallArgs(f, args);
}

namespace detail {
// Releases the references dropped without the GIL so far (DecRefAnyThread); needs the GIL.
void ReleaseDroppedRefs();
}  // namespace detail

// Releases the GIL for its scope if, and only if, the calling thread holds it. Taking the
// GIL back also releases the references dropped meanwhile on threads without it. A thread
// that the host ends at exit while it takes the GIL back stops in the destructor.
// The destructors here are noexcept(false) on purpose: where ExitSafe cannot catch the
// host's unwinding (a C++ runtime without abi::__forced_unwind), that unwinding passes on
// instead of aborting the process in a noexcept frame; with it they never throw.
class GilRelease {
 public:
  GilRelease() : state_(HoldsGil() ? PyEval_SaveThread() : nullptr) {}
  ~GilRelease() noexcept(false) {
    if (!state_) return;
    PyThreadState* st = state_;
    ExitSafe([st] { PyEval_RestoreThread(st); });
    detail::ReleaseDroppedRefs();
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
 private:
  PyThreadState* state_ = nullptr;
};

// Holds the GIL for its scope (taken if the calling thread does not hold it; the thread
// needs no thread state of its own). A thread that the host ends at exit while it takes
// the GIL stops in the constructor; one ended by a call made inside the scope has lost the
// GIL already, and the destructor leaves it so. The give is ExitSafe too: giving up a
// thread state that the scope made clears it, which may run finalisers.
class GilAcquire {
 public:
  GilAcquire() : state_(ExitSafe([] { return PyGILState_Ensure(); })) {}
  ~GilAcquire() noexcept(false) {
    PyThreadState* own = PyGILState_GetThisThreadState();
    if (own && own == _PyThreadState_UncheckedGet()) {
      PyGILState_STATE st = state_;
      ExitSafe([st] { PyGILState_Release(st); });
    }
  }
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_{};
};

// Locks `m`: without waiting if possible, else with the GIL released while blocking.
// The mutex is never held while the GIL is being taken back: a thread that holds the GIL
// and enters a short raw section on the same mutex cannot deadlock against the waiter.
// `m` is anything with try_lock/lock/unlock (a mutex or a std::unique_lock).
template <class M>
void LockNoGil(M& m) {
  if (m.try_lock()) return;
  if (!HoldsGil()) {
    m.lock();
    return;
  }
  for (;;) {
    {
      GilRelease r;
      m.lock();  // wait until it is free ...
      m.unlock();
    }
    if (m.try_lock()) return;  // ... and take it with the GIL held
  }
}

// A unique_lock taken through LockNoGil.
template <class M>
std::unique_lock<M> UniqueLockNoGil(M& m) {
  LockNoGil(m);
  return std::unique_lock<M>(m, std::adopt_lock);
}

// Waits on `cv` until `pred()` or the deadline; the GIL is released only when the
// predicate is not already true. Answers the predicate's final value: a waiter woken for a
// condition that another thread used up before this one got the lock back waits on until
// the deadline. `pred` runs under `lk`, and also WITHOUT the GIL: it must not touch Python.
// As in LockNoGil, the lock is let go before the GIL is taken back and then taken again.
template <class Lock, class Clock, class Dur, class Pred>
bool WaitUntilNoGil(std::condition_variable& cv, Lock& lk,
                    const std::chrono::time_point<Clock, Dur>& deadline, Pred pred) {
  if (pred()) return true;
  if (!HoldsGil()) return cv.wait_until(lk, deadline, pred);
  for (;;) {
    {
      GilRelease r;
      cv.wait_until(lk, deadline, pred);
      lk.unlock();
    }
    LockNoGil(lk);
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
  }
}

// Sleeps for `span` (at most a day) with the GIL released; the GIL is taken back as
// GilRelease does. On the main thread the sleep is the one wait's park (below): a signal
// ends it and its handlers run, so that a Ctrl+C raises KeyboardInterrupt from here
// (error_already_set), as from the host's own sleep. Without the GIL it simply sleeps.
void SleepNoGil(std::chrono::nanoseconds span);

// On the main thread, runs the host's signal handlers that are due: a Ctrl+C raises
// KeyboardInterrupt (error_already_set). Elsewhere nothing. Needs the GIL.
void CheckSignals();

// Waits without a deadline.
template <class Lock, class Pred>
void WaitNoGil(std::condition_variable& cv, Lock& lk, Pred pred) {
  while (!pred()) {
    if (!HoldsGil()) {
      cv.wait(lk, pred);
      return;
    }
    {
      GilRelease r;
      cv.wait(lk, pred);
      lk.unlock();
    }
    LockNoGil(lk);
  }
}

// ----------------------------------------------------------------------------------------
// References dropped on any thread
// ----------------------------------------------------------------------------------------

// Drops one strong reference from any thread: at once when the calling thread holds the
// GIL, otherwise at the interpreter's next pending-call point (on the main thread) or when
// a thread next takes the GIL back through GilRelease, whichever comes first (never
// blocking for the GIL). Called from destructors: a finaliser that it runs is ExitSafe.
// While the interpreter is being finalized only the finalizing thread drops it; once the
// interpreter is gone the reference is left alone. Null is ignored.
void DecRefAnyThread(PyObject* o);

// One strong reference in a C++ object that may be destroyed on any thread (a runtime
// object released by a thread that does not hold the GIL). Reading and replacing need
// the GIL; destruction does not.
class AnyThreadRef {
 public:
  AnyThreadRef() = default;
  explicit AnyThreadRef(py::object o) : p_(o.release().ptr()) {}
  AnyThreadRef(const AnyThreadRef&) = delete;
  AnyThreadRef& operator=(const AnyThreadRef&) = delete;
  AnyThreadRef(AnyThreadRef&& o) : p_(o.p_) { o.p_ = nullptr; }
  // The reference replaced is dropped as by the destructor (any thread).
  AnyThreadRef& operator=(AnyThreadRef&& o) {
    if (this != &o) {
      PyObject* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      DecRefAnyThread(old);
    }
    return *this;
  }
  ~AnyThreadRef() { DecRefAnyThread(p_); }

  bool empty() const { return p_ == nullptr; }
  PyObject* ptr() const { return p_; }
  // The object, or None when empty.
  py::object get() const { return py::reinterpret_borrow<py::object>(p_ ? p_ : Py_None); }
  // Replaces the reference; answers the previous one, so that the caller can drop it
  // outside its own locks.
  py::object exchange(py::object o) {
    PyObject* old = p_;
    p_ = o ? o.release().ptr() : nullptr;
    return py::reinterpret_steal<py::object>(old);
  }
  void reset() { exchange(py::object()); }
  // Empties the reference and answers what it held (None when it was empty).
  py::object take() {
    py::object o = exchange(py::object());
    return o ? o : py::object(py::none());
  }
  // Shows the reference to the garbage collector (in a tp_traverse; see CollectorVisible).
  int Visit(visitproc visit, void* arg) const {
    Py_VISIT(p_);
    return 0;
  }

 private:
  PyObject* p_ = nullptr;
};

// ----------------------------------------------------------------------------------------
// Fork
// ----------------------------------------------------------------------------------------
//
// The child of fork() keeps one thread, the forking one. What other threads held or waited
// on at that moment stays so in its copy for ever: a mutex copied locked, a condition
// variable whose signal waits for a waiter that is gone, a waiter count that counts it.
// Every C++ primitive with such state is in the fork registry, a process-wide intrusive
// list that pthread_atfork handlers walk on every fork (os.fork, multiprocessing's fork and
// forkserver methods, forks made in C). A child made by spawn starts afresh.
//
// A registrant class T has three members, called through a `pyx::ForkHook<T>` member:
//   _BeforeFork()       on the forking thread before fork(): takes the leaf locks whose
//                       state must reach the child whole. Only locks whose holders never
//                       wait, while they hold it, for the GIL (the forking thread may hold
//                       it) or for another lock that is taken here.
//   _AfterForkParent()  in the parent: releases what _BeforeFork took.
//   _AfterForkChild()   in the child, its only thread, before any Python runs there: gives
//                       back what _BeforeFork took (GiveBackInChild), renews the other
//                       mutexes and condition variables in place (RenewInChild: the copies
//                       are never destroyed, their waiters are gone) and resets waiter
//                       counts. No Python, no waiting.
// Registrants are called in registration order before the fork and in reverse after it.
// The ForkHook is the LAST member of its class: it registers once the state that it renews
// is built, and leaves the registry before that state is destroyed. A plain leaf lock is
// registered through ForkLock. Registrants are made and destroyed without holding a lock
// that _BeforeFork takes.

namespace detail {
struct ForkWalk;
class ForkNode {
 public:
  ForkNode(const ForkNode&) = delete;
  ForkNode& operator=(const ForkNode&) = delete;

 protected:
  ForkNode() = default;
  ~ForkNode() = default;
  void Link();
  void Unlink();

 private:
  friend struct ForkWalk;
  virtual void Before() = 0;
  virtual void Parent() = 0;
  virtual void Child() = 0;
  ForkNode* prev_ = nullptr;
  ForkNode* next_ = nullptr;
};
}  // namespace detail

template <class T>
class ForkHook final : detail::ForkNode {
 public:
  explicit ForkHook(T* owner) : owner_(owner) { Link(); }
  ~ForkHook() { Unlink(); }

 private:
  void Before() override { owner_->_BeforeFork(); }
  void Parent() override { owner_->_AfterForkParent(); }
  void Child() override { owner_->_AfterForkChild(); }
  T* const owner_;
};

// A fresh T made in place of the copy that a forked child inherited.
template <class T>
void RenewInChild(T& x) {
  new (&x) T();
}

// A lock that _BeforeFork took, in the child. A plain mutex is given back by the thread that
// took it: the race detector then sees it free, where one renewed under it stays held by the
// parent's thread to the detector and orders nothing between the child's threads. A lock
// that records its holder's thread id (a reader-writer lock) is renewed: the child's thread
// has another id, so its give would not count.
template <class T>
void GiveBackInChild(T& x) {
  if constexpr (std::is_same_v<T, std::mutex>)
    x.unlock();
  else
    RenewInChild(x);
}

// A leaf lock for sections of a few stores that never wait, call Python or take another
// lock (a field table's reference moves, the fork registry's links): a free take is one
// compare-and-swap and a give one exchange, where a host mutex costs a call each way. A
// taker that finds it held spins a little, as its holder is soon through by the rule above,
// and then sleeps until the give wakes it: a holder that the system preempted costs its
// takers no processor time.
class BriefLock {
 public:
  void lock() {
    uint32_t free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      LockSlow();
  }
  bool try_lock() {
    uint32_t free = kFree;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) WakeOne();
  }

 private:
  // kSleepers: held, and a taker may sleep (the give wakes one).
  static constexpr uint32_t kFree = 0, kHeld = 1, kSleepers = 2;
  void LockSlow();
  void WakeOne();
  std::atomic<uint32_t> state_{kFree};
};

// How a forked child gets a registered leaf lock: eWhole, taken before the fork, so the
// state it guards is whole (its holders must keep the rule of _BeforeFork); eFree, only
// renewed in the child, for a lock that may be held across calls into Python (one that a
// thread gone with the fork held is free, the state it guards may be half changed).
enum class EForkLock { eWhole, eFree };

// Registers the leaf lock `m` (any mutex type) for its lifetime; use with static storage
// beside a global lock, or as a member declared after the lock it serves.
template <class M>
class ForkLock {
 public:
  ForkLock(M& m, EForkLock how) : m_(m), whole_(how == EForkLock::eWhole), hook_(this) {}
  void _BeforeFork() {
    if (whole_) m_.lock();
  }
  void _AfterForkParent() {
    if (whole_) m_.unlock();
  }
  void _AfterForkChild() {
    if (whole_)
      GiveBackInChild(m_);
    else
      RenewInChild(m_);
  }

 private:
  M& m_;
  const bool whole_;
  ForkHook<ForkLock> hook_;
};

// A lock of the host (a Python lock object) that a forked child may take before its own
// code runs, as the host's resource tracker's lock: `lockOf_` answers it at each fork (none:
// no such lock then). The forking thread takes it before the fork, waiting at most
// kHostForkLockBound, and gives it back in the parent and in the child after it, so no
// child starts with it held by a thread that it does not have. One still held after that
// wait is renewed in the child instead (what it guards may be half changed there, but no
// child waits on it for ever). Taken in the host's own fork hooks (os.register_at_fork: the
// host's fork and multiprocessing's fork method), which the first registration installs;
// needs the GIL.
inline constexpr double kHostForkLockBound = 10.0;  // seconds
void HoldHostLockAcrossFork(py::object (*lockOf_)());

// ----------------------------------------------------------------------------------------
// The one wait
// ----------------------------------------------------------------------------------------
//
// A wait is a leaf mutex, a pure predicate and a deadline in one call (AwaitWithDeadline):
// the predicate reads, under the mutex, what the wait is for (no Python, no GIL), and
// whoever changes that changes it under the same mutex and then notifies the spot where the
// waiters park (WaitSpot). One deadline on the steady clock, one park at a time (Park), one
// switch over how the park ended: what it waits for holds, the deadline passed, or a signal
// came. The GIL is given up before the mutex is taken and taken back after it is left.
//
// The main thread's waits that hold the GIL take signals, without slices: the main thread
// parks in `poll` on a pipe of its own. A notify of the spot it parks on writes to the pipe,
// and for each park its writing end stands in for the host's signal wakeup descriptor, into
// which the host's C-level signal handler writes the number of every signal that has a
// Python handler (Ctrl+C, also `_thread.interrupt_main`), whichever thread it ran on; a
// signal delivered to the main thread also ends the `poll` itself. Before each park the
// handlers that are due run (SignalPark), so a signal that came before the descriptor
// stood in is not slept through. After a park that a signal ended they run again: one that
// raises ends the wait (its error set), else the wait parks again towards its deadline. The
// signal numbers the pipe took go on to the host's own descriptor, if it has one, after the
// park. Every other thread parks on the spot's condition variable.

using WaitClock = std::chrono::steady_clock;

// How one park ended.
enum class ParkEnd : uint8_t { kMet, kDeadline, kSignal };

namespace detail {
enum class MainWoke : uint8_t { kRung, kDeadline, kSignal, kReady };
// The main thread's park (pyxevent.cpp): sleeps until rung, the deadline (max: none), a
// signal or, given `fd_`, until that descriptor is readable or hung up (kReady). Without
// the GIL.
MainWoke MainParkSleep(WaitClock::time_point deadline_, int fd_ = -1);
// Wakes the main thread's park (any thread, no GIL; a park that begins later wakes at once).
void MainParkRing();
struct NoOp {
  void operator()() const {}
};
}  // namespace detail

// The wake-ups of the main thread's parks so far (for the tests that count them).
uint64_t MainParkWakes();

// Where the waiters of one thing park, beside the leaf mutex that guards it. Renewed in a
// forked child in place (RenewInChild), its waiters gone.
class WaitSpot {
 public:
  // After a change made under the waiters' mutex (under it or once it is given back).
  void NotifyOne() {
    if (main_.load(std::memory_order_acquire)) detail::MainParkRing();
    else cv_.notify_one();
  }
  void NotifyAll() {
    cv_.notify_all();
    if (main_.load(std::memory_order_acquire)) detail::MainParkRing();
  }
  // Park's: the other threads' condition variable; whether the main thread parks here.
  std::condition_variable& _Cv() { return cv_; }
  void _MainHere(bool here_) { main_.store(here_, here_ ? std::memory_order_release : std::memory_order_relaxed); }

 private:
  std::condition_variable cv_;
  std::atomic<bool> main_{false};  // the main thread parks here (set and cleared under the mutex)
};

// One park: `lk_` held on entry and on return, the GIL not held. Until `met_()` (looked at
// under `lk_` before the first sleep and after every wake), `deadline_` (max: none) or, for
// a wait that takes signals (`signals_`: the main thread's, within a SignalPark), a signal;
// `woke_` runs under `lk_` after every wake, whatever woke it. A park whose deadline came
// with `met_()` true answers kMet: a wake-up is never lost to a deadline at the same moment.
template <class Met, class Woke = detail::NoOp>
ParkEnd Park(WaitSpot& spot_, std::unique_lock<std::mutex>& lk_, Met&& met_, WaitClock::time_point deadline_,
             bool signals_, Woke&& woke_ = {}) {
  for (;;) {
    if (met_()) return ParkEnd::kMet;
    if (signals_) {
      if (WaitClock::now() >= deadline_) return ParkEnd::kDeadline;
      spot_._MainHere(true);
      lk_.unlock();
      const detail::MainWoke w = detail::MainParkSleep(deadline_);
      lk_.lock();
      spot_._MainHere(false);
      woke_();
      if (w == detail::MainWoke::kSignal) return met_() ? ParkEnd::kMet : ParkEnd::kSignal;
      continue;
    }
    if (deadline_ == WaitClock::time_point::max()) {
      spot_._Cv().wait(lk_);
    } else if (spot_._Cv().wait_until(lk_, deadline_) == std::cv_status::timeout) {
      woke_();
      return met_() ? ParkEnd::kMet : ParkEnd::kDeadline;
    }
    woke_();
  }
}

// Whether a wait of the calling thread takes signals: the main thread holding the GIL.
bool SignalsReachHere();

// The main thread's side of one park of a wait that takes signals, made and ended with the
// GIL held (outside the scope that gives the GIL up): the park's pipe stands in for the
// host's wakeup descriptor, then the signal handlers that are due run. `on_` false (another
// thread, no GIL, or a wait that leaves signals to its caller): nothing at all.
class SignalPark {
 public:
  explicit SignalPark(bool on_);
  ~SignalPark();
  SignalPark(const SignalPark&) = delete;
  SignalPark& operator=(const SignalPark&) = delete;
  // Whether the park takes signals (Park's `signals_`).
  bool on() const { return on_; }
  // A handler that ran raised: its error is set, and the wait ends.
  bool raised() const { return raised_; }

 private:
  const bool on_;
  bool raised_ = false;
};

// How a wait ended.
enum class WaitEnd : uint8_t { kMet, kDeadline, kRaised };

// The one wait: until `met_()` holds under `m_` (a pure predicate, no Python), `deadline_`
// (max: none) or, on the main thread with the GIL, a signal handler raised (kRaised, its
// error set). Looks first under `m_` without giving the GIL up (a leaf mutex: its holders
// never wait for the GIL); `onMet_` runs under `m_` when `met_()` holds. Needs no GIL.
template <class Met, class OnMet = detail::NoOp>
WaitEnd AwaitWithDeadline(WaitSpot& spot_, std::mutex& m_, Met&& met_, WaitClock::time_point deadline_,
                          OnMet&& onMet_ = {}) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (met_()) {
      onMet_();
      return WaitEnd::kMet;
    }
    if (WaitClock::now() >= deadline_) return WaitEnd::kDeadline;
  }
  const bool signals = SignalsReachHere();
  for (;;) {
    ParkEnd end;
    {
      SignalPark sp(signals);  // given back last, with the GIL
      if (sp.raised()) return WaitEnd::kRaised;
      GilRelease nogil;
      std::unique_lock<std::mutex> lk(m_);
      end = Park(spot_, lk, met_, deadline_, sp.on());
      if (end == ParkEnd::kMet) onMet_();
    }
    switch (end) {
      case ParkEnd::kMet:
        return WaitEnd::kMet;
      case ParkEnd::kDeadline:
        return WaitEnd::kDeadline;
      case ParkEnd::kSignal:
        break;  // the handlers run before the next park
    }
  }
}

// The one wait for a descriptor: until `fd_` is readable (or hung up: kMet), `deadline_`
// (max: none) or, on the main thread with the GIL, a signal handler raised (kRaised, its
// error set). False in `ok_` for a descriptor that cannot be polled (errno set), at once.
WaitEnd AwaitReadable(int fd_, WaitClock::time_point deadline_, bool* ok_ = nullptr);

// A look that a wait makes under its own lock besides its own condition (a count that has
// moved since the caller read it): pure, no Python. Refers to `f`, which outlives the wait.
class Look {
 public:
  Look() = default;
  template <class F>
  explicit Look(const F& f) : f_([](const void* p) { return static_cast<bool>((*static_cast<const F*>(p))()); }), arg_(&f) {}
  bool operator()() const { return f_ && f_(arg_); }

 private:
  bool (*f_)(const void*) = nullptr;
  const void* arg_ = nullptr;
};

// A flag that one side sets when what another side waits for has happened (a task's end, a
// message's arrival, a child's end, a service's end). Whoever ends the thing sets it; the
// waiter never polls. Its waits are the one wait's (above): the GIL given up while they
// park, the time-out counted on the monotonic clock, and on the main thread with the GIL a
// signal handler that raises (a Ctrl+C's KeyboardInterrupt) raises from the wait
// (error_already_set). Safe across fork (renewed in the child, its waiters gone).
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the flag and wakes every waiter. Needs no GIL; never calls Python.
  void Set();
  // Clears the flag (an auto-reset waiter clears it itself when it wakes).
  void Clear();
  bool IsSet() const;
  // Waits until the flag is set or `span` has passed; true when it is set. A span of
  // nanoseconds::max() waits without a bound (ended only by Set or, on the main thread,
  // by a signal). With `consume`, a successful wait clears the flag under the same lock
  // (one waker, one wake: a queue's arrival signal).
  bool Wait(std::chrono::nanoseconds span, bool consume = false);
  // The same for a waiter off the main thread whose setter usually answers within
  // `spin`: it gives the GIL up and watches the flag without sleeping (where another CPU
  // can run the setter, and while this event's sets come that soon), then, once set,
  // watches for the setter to give the GIL up in a wait of its own before it takes the
  // GIL back. Each watch lasts at most what a wake-up costs here (learnt from the waits
  // that slept) and at most `spin`: a reply that comes sooner is caught without a sleep,
  // a later one is slept for, with no more CPU spent than the wake-up would have cost.
  bool Wait(std::chrono::nanoseconds span, bool consume, std::chrono::nanoseconds spin);
  // How a wait with a look of its own ended: the flag was set (and consumed, if asked),
  // the look held (the flag left as it is), or the span passed.
  enum class Woke : uint8_t { kSet, kLook, kTimedOut };
  // Waits as above until the flag is set, `also` holds (looked at under the event's lock
  // before each park, so a change that the caller registered for before looking is never
  // slept through) or `span` has passed.
  Woke WaitOrLook(std::chrono::nanoseconds span, bool consume, std::chrono::nanoseconds spin, Look also);
  template <class Clock, class Dur>
  bool WaitUntil(const std::chrono::time_point<Clock, Dur>& deadline, bool consume = false) {
    return Wait(SpanTo(deadline), consume);
  }
  template <class Clock, class Dur>
  static std::chrono::nanoseconds SpanTo(const std::chrono::time_point<Clock, Dur>& deadline) {
    const auto now = Clock::now();
    return deadline <= now ? std::chrono::nanoseconds(0)
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
  }
  // The threads inside Wait (for tests that need a waiter in place).
  int Waiters() const;

 private:
  friend class ForkHook<Event>;
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild();

  mutable std::mutex m_;  // leaf: guards set_ and waiting_
  WaitSpot spot_;
  std::atomic<bool> set_{false};  // written under m_; read without it only by a spinning waiter
  int waiting_ = 0;
  // Under m_: the count of GIL gives by spinning waiters at the last Set by a GIL holder.
  static constexpr uint64_t kNoGive = ~uint64_t(0);
  uint64_t setGiven_ = kNoGive;
  // Learnt from the waits that could spin: how many to go without spinning (the first one
  // sleeps), and the next such count after a spin that saw no set (doubled each time, up to
  // a bound; back to one once a spin saw one). An idle task's waits spin almost never.
  std::atomic<int> spinSkip_{1};
  std::atomic<int> spinBackoff_{1};
  ForkHook<Event> forkHook_{this};  // the last member
};

// ----------------------------------------------------------------------------------------
// References in a fixed set of fields
// ----------------------------------------------------------------------------------------

// N references to Python objects, each read and replaced as one indivisible value under
// one leaf lock; every field starts as none (empty). The one way for a C++ object to keep
// Python references that several threads read and replace: a replaced or taken reference
// is handed back to the caller, who drops it after the lock (and after its own locks);
// the destructor drops what is left on any thread. Reading and replacing need the GIL.
template <size_t N>
class RefFields {
 public:
  // The field's object; none for an empty field.
  py::object Get(size_t i) const {
    PYX_ASSERT_GIL();
    std::lock_guard<BriefLock> g(m_);
    return f_[i].get();
  }
  // Replaces a field and answers its previous reference (empty when it had none), for the
  // caller to drop later.
  py::object Exchange(size_t i, py::object v) {
    PYX_ASSERT_GIL();
    std::lock_guard<BriefLock> g(m_);
    return f_[i].exchange(std::move(v));
  }
  // Replaces a field; the previous reference is dropped after the lock.
  void Set(size_t i, py::object v) { py::object old = Exchange(i, std::move(v)); }
  // Several fields read in one hold, in the order asked (none for an empty field).
  template <class... I>
  std::array<py::object, sizeof...(I)> GetSome(I... i) const {
    PYX_ASSERT_GIL();
    std::lock_guard<BriefLock> g(m_);
    return {f_[static_cast<size_t>(i)].get()...};
  }
  // Fields 0..K-1 replaced in one hold (a build or a restore); the previous references are
  // dropped after the lock.
  template <size_t K>
  void SetFirst(std::array<py::object, K> v) {
    static_assert(K <= N, "more values than fields");
    PYX_ASSERT_GIL();
    {
      std::lock_guard<BriefLock> g(m_);
      for (size_t i = 0; i < K; ++i) v[i] = f_[i].exchange(std::move(v[i]));
    }
  }
  // Empties a field and answers what it held (none when it was empty).
  py::object Take(size_t i) {
    py::object o = Exchange(i, py::object());
    return o ? o : py::object(py::none());
  }
  // Empties every field at once (a clean-up) and answers what they held, in field order
  // (an empty object for an empty field), to be dropped outside the caller's locks.
  std::array<py::object, N> TakeAll() {
    std::array<py::object, N> out;
    PYX_ASSERT_GIL();
    std::lock_guard<BriefLock> g(m_);
    for (size_t i = 0; i < N; ++i) out[i] = f_[i].exchange(py::object());
    return out;
  }
  // Empties every field (a clean-up); the references are dropped after the lock, in field
  // order.
  void Clear() {
    std::array<py::object, N> old = TakeAll();
    for (py::object& o : old) o = py::object();
  }
  // Sets a field that is none (empty or None) and answers true; a field that holds an
  // object keeps it (`v` is dropped after the lock).
  bool SetIfNone(size_t i, py::object v) {
    py::object old;
    PYX_ASSERT_GIL();
    std::lock_guard<BriefLock> g(m_);
    if (!f_[i].empty() && f_[i].ptr() != Py_None) return false;
    old = f_[i].exchange(std::move(v));
    return true;
  }
  // True for an empty field and for one that holds None.
  bool IsNone(size_t i) const {
    std::lock_guard<BriefLock> g(m_);
    return f_[i].empty() || f_[i].ptr() == Py_None;
  }
  // Shows every field to the garbage collector (the owner's _GcVisit, CollectorVisible).
  int Visit(visitproc visit, void* arg) const {
    std::lock_guard<BriefLock> g(m_);
    for (const AnyThreadRef& f : f_) {
      if (int r = f.Visit(visit, arg)) return r;
    }
    return 0;
  }

 private:
  // Leaf: its holders only move references (with the GIL), never wait nor re-enter it.
  mutable BriefLock m_;
  ForkLock<BriefLock> mFork_{m_, EForkLock::eFree};
  std::array<AnyThreadRef, N> f_;
};

// ----------------------------------------------------------------------------------------
// Texts
// ----------------------------------------------------------------------------------------

// Fills "{}" (next argument) and "{N}" (argument N) placeholders; "{{" and "}}" give
// braces. A placeholder without an argument stays as it is written. No format options.
std::string FormatPos(std::string_view fmt, const std::vector<std::string>& args);

inline std::string FormatPos(std::string_view fmt, std::initializer_list<std::string> args) {
  return FormatPos(fmt, std::vector<std::string>(args));
}

// str(obj) and repr(obj) as UTF-8; never throw (an error gives "<?>").
std::string Str(py::handle obj);
std::string Repr(py::handle obj);

// The text of the exception being handled, as traceback.format_exc() gives it.
std::string FormatCurrentException();
// The text of a caught exception, as traceback.format_exception() gives it (an exception
// without traceback, as C++ code raises it, included). Never throws, ExitSafe: at exit
// it falls back to the exception's own text.
std::string FormatException(const py::error_already_set& e);

// Makes `exc` the exception being handled for its scope (what sys.exception() and the
// traceback formatters see); the previous one is restored on every exit.
class HandledException {
 public:
  explicit HandledException(py::handle exc);
  ~HandledException();
  HandledException(const HandledException&) = delete;
  HandledException& operator=(const HandledException&) = delete;

 private:
  PyObject* saved_ = nullptr;
};

// The exception object of a caught Python error, with its traceback attached as a handler
// sees it.
py::object CaughtException(const py::error_already_set& e);

// A text form that may be missing (an object cleaned up or never set up): the text, or None.
inline py::object TextOrNone(const std::optional<std::string>& text) {
  return text ? py::object(py::str(*text)) : py::object(py::none());
}

// ----------------------------------------------------------------------------------------
// Checks
// ----------------------------------------------------------------------------------------

// Runs the check `f` (answering bool); a Python exception that passes through it is
// dropped and answers false. For checks that report for themselves, where a value that
// cannot even be compared counts as failed.
template <class F>
bool FalseOnPyError(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const py::error_already_set&) {
    return false;
  }
}

// operator.index(obj) as a 64-bit integer, with the host's errors: TypeError for what is no
// integer (a text, a float), OverflowError beyond the 64-bit range.
int64_t IndexAsInt64(py::handle obj);

// isinstance(obj, cls): IsInstance, above.

// a == b as the host compares; an __eq__ that raises passes its exception.
bool Equal(py::handle a, py::handle b);

// dict[key] of a real dict, or None when the key is missing; an error of the key's hash or
// comparison passes.
py::object DictItem(py::handle dict, const char* key);

// A keyword argument's name compared with the plain name `want`, without converting it:
// false for a name that is no string (or any other text).
bool KeywordIs(py::handle name, const char* want);

// A keyword argument's name (or any text) for a message: UTF-8, with what UTF-8 cannot hold
// (a lone surrogate) written as an escape; what is no string as its str(). Never raises.
// Converting such a name to std::string (cast<std::string>(), std::string(py::str(k))) raises
// UnicodeEncodeError.
std::string KeywordText(py::handle name);

// The truth value of `obj`, as `if obj:` takes it. A __bool__ or __len__ that raises
// passes its exception to the caller (py::error_already_set), never a half-set error.
// Where nothing may raise, wrap the call: FalseOnPyError([&] { return Truth(o); }).
bool Truth(py::handle obj);

namespace detail {
// True while the host can run Python on this thread's behalf (not finalizing).
bool PythonUsable();
}  // namespace detail

// Runs `f` with the GIL held (taken if the thread does not hold it) and drops whatever it
// raises, C++ or Python: for reports from code that must never fail because of its report
// (lock kits, guards, clean-ups). Does nothing once the interpreter is finalizing. A thread
// that the host ends at exit inside stops here (see ExitSafe), whatever its callers are.
template <class F>
QYR_UNWIND_HANDLER void Quietly(F&& f) {
  if (!detail::PythonUsable()) return;
  PyGILState_STATE st = ExitSafe([] { return PyGILState_Ensure(); });
  try {
    std::forward<F>(f)();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    detail::StopEndedThread();
#endif
  } catch (...) {
  }
  if (PyErr_Occurred()) PyErr_Clear();
  ExitSafe([st] { PyGILState_Release(st); });
}

// Runs `f` with the GIL held, taking it when the calling thread does not hold it, and
// answers what `f` answers; what `f` raises passes on. `f` may give the GIL up meanwhile
// (wait, call Python). The GIL is taken by hand, as in Quietly: a thread that the host
// ends at exit inside stops here (see ExitSafe), without handing the GIL back. The
// caller checks that Python is usable (detail::PythonUsable) where that may not be so.
template <class F>
QYR_UNWIND_HANDLER auto UnderGil(F&& f) {
  static_assert(!kIsAccessor<decltype(f())>, "answer a py::object, not a lazy accessor");
  if (HoldsGil()) return std::forward<F>(f)();
  PyGILState_STATE st = ExitSafe([] { return PyGILState_Ensure(); });
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      std::forward<F>(f)();
      ExitSafe([st] { PyGILState_Release(st); });
    } else {
      auto r = std::forward<F>(f)();
      ExitSafe([st] { PyGILState_Release(st); });
      return r;
    }
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    detail::StopEndedThread();
#endif
  } catch (...) {
    ExitSafe([st] { PyGILState_Release(st); });
    throw;
  }
}

namespace detail {
// Shows the Python error that is set as the host shows one it cannot raise: "Exception
// ignored <what>: <repr of obj>" and the traceback. ExitSafe; clears the error.
void WriteUnraisable(const char* what, PyObject* obj) noexcept;
}  // namespace detail

// For a destructor that must give something back through Python (a host lock's release, a
// value put back where it was taken from): runs `give` with the GIL held (taken when the
// calling thread lacks it; nothing is run once Python cannot run on this thread) and with
// the Python error being raised kept aside; what `give` raises is shown as unraisable
// (`what`, `obj`: see detail::WriteUnraisable) and a C++ exception is dropped. Never
// throws. `give` calls Python through the ExitSafe calls, so that a thread that the host
// ends at exit inside stops there; an unwinding that starts elsewhere in it stops here.
template <class F>
QYR_UNWIND_HANDLER void GiveAtScopeEnd(const char* what, py::handle obj, F&& give) noexcept {
  const bool held = HoldsGil();
  if (!held && !detail::PythonUsable()) return;
  PyGILState_STATE st{};
  if (!held) st = ExitSafe([] { return PyGILState_Ensure(); });
  PyObject* const keep = obj.ptr();  // for the report, whatever `give` drops
  Py_XINCREF(keep);
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  try {
    std::forward<F>(give)();
  } catch (py::error_already_set& e) {
    e.restore();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    detail::StopEndedThread();
#endif
  } catch (...) {
  }
  if (PyErr_Occurred()) detail::WriteUnraisable(what, keep);
  PyErr_Restore(type, value, tb);
  DecRefAnyThread(keep);
  if (!held) ExitSafe([st] { PyGILState_Release(st); });
}

// The one scope over a host lock: an object with the host's `acquire()` and `release()`
// (the host's locks, the runtime's `_PyRLock`, a logging handler); none takes nothing. The
// take is the lock's own blocking `acquire()` (which gives the GIL up while it waits), made
// ExitSafe; what it raises (a Ctrl+C on the main thread) passes on with nothing held, and
// an answer of False (a closed lock) holds nothing. The scope's end gives the lock back as
// GiveAtScopeEnd does: it never throws, and a release that raises is shown as unraisable.
// Needs the GIL.
class HostLockScope {
 public:
  explicit HostLockScope(py::object lock);
  ~HostLockScope();
  HostLockScope(const HostLockScope&) = delete;
  HostLockScope& operator=(const HostLockScope&) = delete;

  bool owns() const { return taken_; }
  // Gives the lock back before the scope ends, once; what `release` raises passes on.
  void Give();

 private:
  AnyThreadRef lock_;
  bool taken_ = false;
};

// A Python object made once and kept for the life of the process, in place of a
// function-local `static py::object`: making it may give up the GIL (an import does), and
// another thread that holds the GIL must not then wait on C++'s guard of a static. Two
// threads may both make it; the first one stored wins. Use with static storage:
//   static pyx::OnceObject enumBase;
//   py::handle e = enumBase.Get([] { return pyx::ImportAttr("enum", "Enum"); });
class OnceObject {
 public:
  constexpr OnceObject() = default;
  template <class F>
  py::handle Get(F&& make) {
    using Made = std::remove_cv_t<std::remove_reference_t<decltype(make())>>;
    static_assert(std::is_base_of_v<py::object, Made>, "the maker answers a py::object, not an accessor");
    if (PyObject* p = p_.load(std::memory_order_acquire)) return p;
    py::object o = std::forward<F>(make)();
    PyObject* expected = nullptr;
    if (p_.compare_exchange_strong(expected, o.ptr(), std::memory_order_acq_rel)) return o.release();
    return expected;  // another thread was first; ours is dropped
  }
 private:
  std::atomic<PyObject*> p_{nullptr};
};

}  // namespace qyr::pyx

// Declares the caster for a C++ enum class E (use once, in the header that declares E).
#define QYR_PY_ENUM_CASTER(E)                                                  \
  namespace pybind11 {                                                         \
  namespace detail {                                                           \
  template <>                                                                  \
  struct type_caster<E> : ::qyr::pyx::EnumCaster<E> {};                        \
  }                                                                            \
  }

// ----------------------------------------------------------------------------------------
// Half-made objects
// ----------------------------------------------------------------------------------------

namespace qyr {
// Found by argument-dependent lookup for every class of namespace qyr (and of classes derived
// from one): the casters below treat such classes as runtime classes.
template <class T>
std::true_type QyrRuntimeClassTag(T*);
namespace {
// The same for classes of an unnamed namespace inside qyr (binding-local classes).
template <class T>
std::true_type QyrRuntimeClassTag(T*);
}  // namespace

namespace pyx::detail {
// Throws TypeError when `src` is an instance of the Python class of `ti` (a registered
// type, or null) whose C++ part was never built. Anything else passes (the caster then
// decides as usual).
void RefuseHalfMade(py::handle src, const py::detail::type_info* ti);
// A cast of the built instance `src` to the runtime class registered as `ti`, answered as
// pybind11's caster would answer it without its search through the bound bases and its
// failing tries of other modules' types (each of which words an AttributeError): 1 with the
// C++ object and the address of the holder it lies in (null for None), 0 for no T, -1 where
// only pybind11 can tell (also for a null `ti`). Where the C++ object lies is kept per class.
int FastLoad(py::handle src, const py::detail::type_info* ti, bool convert, void** value, void** holder);

// The object and registered type that pybind11 casts a T* to Python as: the most derived
// object where its dynamic type is registered, else T's own (null with TypeError set where
// T is not registered).
template <class T>
std::pair<const void*, const py::detail::type_info*> SourceAndType(const T* src) {
  const std::type_info* dyn = nullptr;
  const void* most = py::polymorphic_type_hook<T>::get(src, dyn);
  if (dyn && !py::detail::same_type(typeid(T), *dyn)) {
    const py::detail::type_info* d = KnownInfo(*dyn);
    if (!d) d = py::detail::get_type_info(*dyn);
    if (d) return {most, d};
  }
  if (const py::detail::type_info* ti = InfoOf<T>()) return {src, ti};
  return py::detail::type_caster_generic::src_and_type(src, typeid(T), dyn);
}

// A caster of type C as its default construction makes it, once: the runtime's casters copy
// it and take the registered type from InfoOf, instead of the look-up by name that the
// default construction makes each time.
template <class C>
const C& SeedCaster() {
  static const C* const seed = new C();  // never destroyed: casters may run at exit
  return *seed;
}
}  // namespace pyx::detail
}  // namespace qyr

// Outside namespace qyr, so that only argument-dependent lookup finds the tag.
namespace qyr_rtclass {
// Specialisations of templates (std::shared_ptr<X>, std::vector<X>, ...) see the tag through
// their arguments; they keep their own casters.
template <class T>
struct IsTemplateSpec : std::false_type {};
template <template <class...> class TT, class... A>
struct IsTemplateSpec<TT<A...>> : std::true_type {};

template <class T, class = void>
struct IsRuntimeClass : std::false_type {};
template <class T>
struct IsRuntimeClass<T, std::void_t<decltype(QyrRuntimeClassTag(static_cast<T*>(nullptr)))>>
    : std::bool_constant<std::is_class_v<T> && !IsTemplateSpec<T>::value> {};
}  // namespace qyr_rtclass

namespace pybind11 {
namespace detail {
// Value caster (T*, T&, const T&) of a runtime class. Its answers are those of pybind11's
// (type_caster_base), in both directions; only the look-ups of the registered types differ.
template <typename T>
class type_caster<T, enable_if_t<qyr_rtclass::IsRuntimeClass<T>::value>> : public type_caster_base<T> {
  using Base = type_caster_base<T>;

 public:
  type_caster() : Base(::qyr::pyx::detail::SeedCaster<Base>()) { this->typeinfo = ::qyr::pyx::detail::InfoOf<T>(); }

  bool load(handle src, bool convert) {
    if (!src) return Base::load(src, convert);
    ::qyr::pyx::detail::RefuseHalfMade(src, this->typeinfo);
    void* h = nullptr;
    const int known = ::qyr::pyx::detail::FastLoad(src, this->typeinfo, convert, &this->value, &h);
    return known < 0 ? Base::load(src, convert) : known == 1;
  }

  static handle cast(const T& src, return_value_policy policy, handle parent) {
    if (policy == return_value_policy::automatic || policy == return_value_policy::automatic_reference)
      policy = return_value_policy::copy;
    return cast(&src, policy, parent);
  }
  static handle cast(T&& src, return_value_policy, handle parent) {
    return cast(&src, return_value_policy::move, parent);
  }
  static handle cast(const T* src, return_value_policy policy, handle parent) {
    auto st = ::qyr::pyx::detail::SourceAndType(src);
    return type_caster_generic::cast(st.first, policy, parent, st.second, Base::make_copy_constructor(src),
                                     Base::make_move_constructor(src));
  }
  static handle cast_holder(const T* src, const void* holder) {
    auto st = ::qyr::pyx::detail::SourceAndType(src);
    return type_caster_generic::cast(st.first, return_value_policy::take_ownership, {}, st.second, nullptr, nullptr,
                                     holder);
  }
};

// Holder caster (std::shared_ptr<T>) of a runtime class.
template <typename T>
struct copyable_holder_caster<T, std::shared_ptr<T>, enable_if_t<qyr_rtclass::IsRuntimeClass<T>::value>>
    : public copyable_holder_caster<T, std::shared_ptr<T>, ::qyr_rtclass::IsRuntimeClass<T>> {
  using Base = copyable_holder_caster<T, std::shared_ptr<T>, ::qyr_rtclass::IsRuntimeClass<T>>;
  using Base::Base;
  using Base::cast;
  copyable_holder_caster() : Base(::qyr::pyx::detail::SeedCaster<Base>()) {
    this->typeinfo = ::qyr::pyx::detail::InfoOf<T>();
  }

  bool load(handle src, bool convert) {
    if (!src) return Base::load(src, convert);
    ::qyr::pyx::detail::RefuseHalfMade(src, this->typeinfo);
    if (this->typeinfo) this->check_holder_compat();
    void* p = nullptr;
    void* h = nullptr;
    const int known = ::qyr::pyx::detail::FastLoad(src, this->typeinfo, convert, &p, &h);
    if (known < 0) return Base::load(src, convert);
    if (known == 0) return false;
    this->value = p;
    // The holder of the bound base that holds it, aliased to T, as pybind11's own cast.
    if (h) this->holder = std::shared_ptr<T>(*static_cast<std::shared_ptr<T>*>(h), static_cast<T*>(p));
    return true;
  }

  static handle cast(const std::shared_ptr<T>& src, return_value_policy, handle) {
    return type_caster<T>::cast_holder(src.get(), &src);
  }
};
}  // namespace detail
}  // namespace pybind11

#endif  // QYR_PYX_PYX_HPP
