// The binding layer: pybind11's classes, modules and call dispatcher (pybind11.h), and the
// helpers that make bound members. For binding files (`*_py.cpp`) and the few core files
// that make classes or members (part of the bindings' precompiled header); the rest of the
// runtime includes pyx.hpp alone, which leaves the binding layer out.
//
//  * Module entry points (PYBIND11_MODULE, redefined below): Ctrl+C is held off while a
//    module initialises (pyx::RunModuleInit), so that an interrupt never leaves a module
//    half registered.
//  * Host-derived members (DefMethod, DefStatic, DefClassMethod, DefProperty; MakeEnumWith)
//    and interface members (DefFaceGetter, DefMarkedMethod).
//  * CollectorVisible: a bound class whose C++ references the garbage collector sees.
//  * DefInit: a constructor that needs the instance's own Python object.
//  * DefReadOnly: read-only properties, several per call; a name written `__f` is the
//    class's private field as the host names it (`_Cls__f`, PrivateName).
//  * Not: a getter answering the negation of a C++ predicate (`_isInvalid` of `isValid`).
//  * PYX_OWN: a member called on the class's own implementation, past its trampoline.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// Before pyx.hpp, which poisons a name that pybind11's headers use.
#include <pybind11/pybind11.h>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"

// A module's initialisation that the host ends at exit (a daemon thread that loads the
// module) stops there, as ExitSafe does, before the new module object is dropped without the
// GIL. The other handlers are pybind11's own.
#if defined(__GLIBCXX__)
#undef PYBIND11_CATCH_INIT_EXCEPTIONS
#define PYBIND11_CATCH_INIT_EXCEPTIONS                                         \
  catch (abi::__forced_unwind&) {                                              \
    ::qyr::pyx::detail::StopEndedThread();                                     \
  }                                                                            \
  catch (pybind11::error_already_set & e) {                                    \
    pybind11::raise_from(e, PyExc_ImportError, "initialization failed");       \
    return nullptr;                                                            \
  }                                                                            \
  catch (const std::exception& e) {                                            \
    PyErr_SetString(PyExc_ImportError, e.what());                              \
    return nullptr;                                                            \
  }
#endif

// Every module's entry point: pybind11's own, its body run through pyx::RunModuleInit (Ctrl+C
// held off until the init is complete), and the functions it bound guarded (GuardCalls) once
// the body has run.
#undef PYBIND11_MODULE
#define PYBIND11_MODULE(name, variable)                                                        \
  static ::pybind11::module_::module_def PYBIND11_CONCAT(pybind11_module_def_, name)           \
      PYBIND11_MAYBE_UNUSED;                                                                   \
  PYBIND11_MAYBE_UNUSED                                                                        \
  static void PYBIND11_CONCAT(pybind11_init_, name)(::pybind11::module_&);                     \
  static PyObject* PYBIND11_CONCAT(qyr_module_init_, name)() {                                 \
    PYBIND11_ENSURE_INTERNALS_READY                                                            \
    auto m = ::pybind11::module_::create_extension_module(                                     \
        PYBIND11_TOSTRING(name), nullptr, &PYBIND11_CONCAT(pybind11_module_def_, name));       \
    try {                                                                                      \
      PYBIND11_CONCAT(pybind11_init_, name)(m);                                                \
      ::qyr::pyx::GuardCalls(m);                                                               \
      return m.ptr();                                                                          \
    }                                                                                          \
    PYBIND11_CATCH_INIT_EXCEPTIONS                                                             \
  }                                                                                            \
  PYBIND11_PLUGIN_IMPL(name) {                                                                 \
    PYBIND11_CHECK_PYTHON_VERSION                                                              \
    return ::qyr::pyx::RunModuleInit(&PYBIND11_CONCAT(qyr_module_init_, name));                \
  }                                                                                            \
  void PYBIND11_CONCAT(pybind11_init_, name)(::pybind11::module_ & (variable))

namespace qyr::pyx {

// Attaches a C++ function as an instance method (first parameter: self). It replaces a
// method inherited from a base class; a second definition on the same class overloads.
template <class F, class... Extra>
void DefMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(detail::InternalMethodName(name)), py::is_method(cls),
                      py::sibling(detail::OwnAttr(cls, name)), extra...);
  GuardCalls(fn);
  py::setattr(cls, name, fn);
}

// Attaches a static method.
template <class F, class... Extra>
void DefStatic(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(cls), extra...);
  GuardCalls(fn);
  py::setattr(cls, name, py::staticmethod(fn));
}

// Attaches a class method (first parameter: the class).
template <class F, class... Extra>
void DefClassMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(cls), extra...);
  GuardCalls(fn);
  py::object cm = py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr()));
  if (!cm) throw py::error_already_set();
  py::setattr(cls, name, cm);
}

// Attaches a read-only property; the getter takes self.
template <class G>
void DefProperty(py::handle cls, const char* name, G&& getter) {
  py::cpp_function fget(std::forward<G>(getter), py::is_method(cls));
  GuardCalls(fget);
  py::setattr(cls, name, py::module_::import("builtins").attr("property")(fget));
}

// Attaches a read-write property.
template <class G, class S>
void DefProperty(py::handle cls, const char* name, G&& getter, S&& setter) {
  py::cpp_function fget(std::forward<G>(getter), py::is_method(cls));
  py::cpp_function fset(std::forward<S>(setter), py::is_method(cls));
  GuardCalls(fget);
  GuardCalls(fset);
  py::setattr(cls, name, py::module_::import("builtins").attr("property")(fget, fset));
}

// An enumeration with explicit members (in declaration order) and read-only predicate
// properties computed in C++ from the member's value, registered for E's caster.
template <class E>
py::object MakeEnumWith(py::handle base, const std::string& name, const std::string& module,
                        std::initializer_list<std::pair<const char*, E>> members,
                        const std::vector<std::pair<const char*, bool (*)(E)>>& preds = {},
                        bool unique = true, const std::string& qualname = std::string()) {
  EnumMembers em;
  for (const auto& [n, v] : members) em.emplace_back(n, py::int_(static_cast<long long>(v)));
  py::object cls = MakeEnum(base, name, module, em, unique, qualname);
  for (const auto& [pn, f] : preds) {
    DefProperty(cls, pn, [f = f](py::handle self) { return f(static_cast<E>(EnumValueClamped(self))); });
  }
  RegisterEnum<E>(cls);
  return cls;
}

// ----------------------------------------------------------------------------------------
// References that the garbage collector sees
// ----------------------------------------------------------------------------------------

// A bound class whose C++ object holds Python references that may lead back to the object
// (a runnable's guide holds the runnable and its bound methods) is made visible to the
// garbage collector with `py::class_<T, ...>(m, "T", pyx::CollectorVisible<T>())`:
//   int T::_GcVisit(visitproc visit, void* arg) const  shows every reference that the C++
//       object itself holds, each exactly once (a reference that another object holds is
//       that object's to show: showing it twice lets the collector free live objects);
//       parts held by std::shared_ptr are shown through their own Python object, which the
//       owner then holds as a reference;
//   void T::_GcClear()  drops those references (the collector breaks a cycle with it).
// Neither may call Python, raise, make objects or wait (leaf locks only). Python subclasses
// and bound subclasses inherit both; an instance whose C++ part is not built shows nothing.
namespace detail {
// The C++ part of T of `self`, null while not built. Makes no object and raises nothing.
void* CollectorPart(PyObject* self, const std::type_info& t);
}  // namespace detail

template <class T>
py::custom_type_setup CollectorVisible() {
  return py::custom_type_setup([](PyHeapTypeObject* heap) {
    PyTypeObject* type = &heap->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
      if (auto* t = static_cast<T*>(detail::CollectorPart(self, typeid(T)))) return t->_GcVisit(visit, arg);
      return 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      if (auto* t = static_cast<T*>(detail::CollectorPart(self, typeid(T)))) t->_GcClear();
      return 0;
    };
  });
}

// ---- interface members ----------------------------------------------------------------------

// The interface's property `name` (its property object, found through the interface's
// classes) with `getter` (taking self) as its read operation, set on `cls`: the property
// keeps the interface's name and any setter it has.
template <class G>
void DefFaceGetter(py::handle cls, py::handle iface, const char* name, G&& getter) {
  py::cpp_function fget(std::forward<G>(getter), py::is_method(cls));
  GuardCalls(fget);
  py::setattr(cls, name, iface.attr(name).attr("getter")(fget));
}

// A method passed through a marker (a decorator such as `override`) before it is set on
// `cls`; the marker's answer is what the class holds.
template <class F, class... Extra>
void DefMarkedMethod(py::handle cls, py::handle marker, const char* name, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
  GuardCalls(fn);
  py::setattr(cls, name, marker(fn));
}

// The host's name of the private member `__name` of the class `cls` (`_Cls__name`: the
// class name without its leading underscores, then the member's name).
inline std::string PrivateName(py::handle cls, const char* name) {
  std::string cn = py::str(cls.attr("__name__")).cast<std::string>();
  size_t first = cn.find_first_not_of('_');
  return "_" + (first == std::string::npos ? std::string() : cn.substr(first)) + "__" + name;
}

// ---- constructors that need the Python object ---------------------------------------------
//
// A class whose construction needs its own Python object (to find the callbacks that a
// Python subclass defines, to register itself, to hand itself on) binds its C++ constructor
// with `cls.def(py::init(...))` first and then wraps it with DefInit:
//
//   pyx::DefInit(cls, [](py::object self, py::object a_, py::object b_) {
//     self.cast<T&>().Construct(self, a_, b_);
//   }, py::arg("a_"), py::arg("b_") = py::none());
//
// The new `__init__` runs the bound constructor (with self alone, or with EInitArgs::eAll
// with the arguments too), then `complete(self, args...)` with the object complete. Its
// Python arguments are those of `complete` after self, named (with their defaults) by
// `extra`. A completing step whose first parameter is a `pyx::BoundInit` runs the bound
// constructor itself, with arguments of its own making:
//
//   pyx::DefInit(cls, [](pyx::BoundInit init, py::object self, py::object f_) {
//     bool f = pyx::Truth(f_);
//     init(self, py::bool_(f));
//     ...
//   }, py::arg("f_") = false);
//
// A second `__init__` of a built object does nothing; a `self` that is no instance of the
// class is a TypeError. The wrapper is named `_Cls__init`: pybind11 takes any function
// named `__init__` for an old-style constructor (deprecated; it warns in a debug build).
enum class EInitArgs { eSelf, eAll };

// The bound constructor, for a completing step that calls it itself.
class BoundInit {
 public:
  explicit BoundInit(py::handle init) : init_(init) {}
  template <class... A>
  void operator()(py::handle self, A&&... args) const {
    init_(self, std::forward<A>(args)...);
  }

 private:
  py::handle init_;
};

namespace detail {
// The Python arguments of a completing step (its parameters after self), and whether it
// runs the bound constructor itself (a BoundInit first).
template <class Tuple>
struct InitParams;
template <class Self, class... A>
struct InitParams<std::tuple<Self, A...>> {
  using PyArgs = std::tuple<A...>;
  static constexpr bool kOwnInit = false;
};
template <class... A>
struct InitParams<std::tuple<BoundInit, py::object, A...>> {
  using PyArgs = std::tuple<A...>;
  static constexpr bool kOwnInit = true;
};
template <class F>
struct CallParams : CallParams<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallParams<R (C::*)(A...) const> : InitParams<std::tuple<A...>> {};
template <class C, class R, class... A>
struct CallParams<R (C::*)(A...)> : InitParams<std::tuple<A...>> {};

// True when the part of class `ti` of `self` is built already; TypeError when `self` is no
// instance of it.
inline bool InitDone(py::handle self, const py::detail::type_info* ti) {
  if (!self || !PyObject_TypeCheck(self.ptr(), ti->type))
    throw py::type_error("__init__(self, ...) called with invalid or missing `self` argument");
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  py::detail::value_and_holder vh = inst->get_value_and_holder(ti, /*throw_if_missing=*/false);
  return vh.inst && vh.holder_constructed();
}

template <EInitArgs kArgs, bool kOwnInit, class Complete, class... A, class... Extra>
void DefInitOf(py::handle cls, Complete&& complete, std::tuple<A...>*, const Extra&... extra) {
  const py::detail::type_info* ti = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  if (!ti) throw py::type_error("DefInit: not a bound class");
  py::object bound = cls.attr("__init__");
  py::cpp_function init(
      [bound, ti, complete = std::forward<Complete>(complete)](py::object self, A... args) {
        if (InitDone(self, ti)) return;
        if constexpr (kOwnInit) {
          complete(BoundInit(bound), std::move(self), std::move(args)...);
        } else {
          if constexpr (kArgs == EInitArgs::eAll)
            bound(self, args...);
          else
            bound(self);
          complete(std::move(self), std::move(args)...);
        }
      },
      py::name(PrivateName(cls, "init").c_str()), py::is_method(cls), extra...);
  GuardCalls(init);
  py::setattr(cls, "__init__", init);
}
}  // namespace detail

template <EInitArgs kArgs = EInitArgs::eSelf, class Complete, class... Extra>
void DefInit(py::handle cls, Complete&& complete, const Extra&... extra) {
  using P = detail::CallParams<std::decay_t<Complete>>;
  detail::DefInitOf<kArgs, P::kOwnInit>(cls, std::forward<Complete>(complete),
                                        static_cast<typename P::PyArgs*>(nullptr), extra...);
}

// ---- read-only properties -------------------------------------------------------------------

// A getter that answers `!(self.*pred)()`.
template <class T>
auto Not(bool (T::*pred)() const) {
  return [pred](const T& self) { return !(self.*pred)(); };
}
template <class T>
auto Not(bool (T::*pred)()) {
  return [pred](T& self) { return !(self.*pred)(); };
}

// Binds read-only properties, given as name, getter, name, getter, ... A name that begins
// with "__" is the class's private member (PrivateName). On a bound class (py::class_) a
// getter is whatever def_property_readonly takes (a member function, a function or lambda
// of the instance), with its return value policy; on a host-derived class (pyx::MakeClass)
// a callable of self (DefProperty).
template <class Cls>
Cls& DefReadOnly(Cls& cls) {
  return cls;
}

template <class Cls, class G, class... Rest>
Cls& DefReadOnly(Cls& cls, const char* name, G&& getter, Rest&&... rest) {
  std::string full = name[0] == '_' && name[1] == '_' ? PrivateName(cls, name + 2) : std::string(name);
  if constexpr (std::is_base_of_v<py::detail::generic_type, Cls>)
    cls.def_property_readonly(full.c_str(), std::forward<G>(getter));
  else
    DefProperty(cls, full.c_str(), std::forward<G>(getter));
  return DefReadOnly(cls, std::forward<Rest>(rest)...);
}

}  // namespace qyr::pyx

// The member `member` of the bound class T as T itself implements it, called past its
// trampoline: where a Python subclass overrides the member and asks super() for the base's,
// the call ends in C++ instead of coming back to the override. For members without
// arguments (hooks, getters); bind the answer with `.def` or `.def_property_readonly`.
#define PYX_OWN(T, member) [](T& pyxSelf_) { return pyxSelf_.T::member(); }
