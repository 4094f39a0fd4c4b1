// Helpers for binding files (`*_py.cpp`): the shapes that bindings would otherwise write
// again and again, written once. Part of the modules' precompiled header.
//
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

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {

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
