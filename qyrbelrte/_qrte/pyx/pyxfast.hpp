// The runtime's own call path for bound functions on the hot paths (part of the binding layer,
// pyxbind.hpp). pybind11's dispatcher walks the overloads and keywords, fills a call record with
// two argument vectors and gets a tuple of the arguments for every call; for a function of one
// overload whose arguments load by exact checks that is most of the call's cost.
//
// FastCall(fn, f) gives such a function (`fn`, made by pybind11 from `f`) an entry of the
// host's vector calling convention: it loads the arguments with pybind11's casters without
// conversions (trailing parameters left out take their defaults), calls a copy of `f` and
// casts the answer as pybind11's own code does (the
// function's return value policy, `self` as parent), with the dispatcher's handling of
// exceptions. Keywords that name its parameters are placed where pybind11 places them (the
// parameters given neither way at their defaults). Anything else (a keyword it has no place
// for, more arguments, fewer than the parameters without defaults, an argument that needs a
// conversion or fails to load) goes with the very same arguments to pybind11's function
// itself (its guarded dispatcher), so its errors and their texts stay pybind11's. The function object stays pybind11's: its name, doc,
// qualified name, module, its record and the bound-method type are as before.
// Functions whose parameters or options the path does not serve are left as they are.
#pragma once
#ifndef QYR_PYX_PYXFAST_HPP
#define QYR_PYX_PYXFAST_HPP

#include <cstring>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {
namespace detail {

// The typed step of a function: its answer (a new reference), null with an error set, or
// kFastDecline for a call that pybind11 must take (nothing has run then, no error is set).
using FastStep = PyObject* (*)(const void* fn, const py::detail::function_record* rec, PyObject* const* args,
                               Py_ssize_t nargs);
inline PyObject* const kFastDecline = reinterpret_cast<PyObject*>(uintptr_t{1});

// The typed step of a call with keywords: `all` one argument per parameter, placed by the
// entry (given by position, by name, or the parameter's default); `given`, `nGiven` and
// `kwnames` the arguments as the caller gave them (for an error's text).
using FastPlacedStep = PyObject* (*)(const void* fn, const py::detail::function_record* rec, PyObject* const* all,
                                     PyObject* const* given, Py_ssize_t nGiven, PyObject* kwnames);
// Puts the entry of `step` (with `fn`, kept for the process) on the pybind11 function `f`
// (a function, or the instance method that wraps one) of `nargs` positional parameters;
// `placed` takes its calls with keywords that name its parameters (without it they go to
// pybind11). False where it leaves `f` as it is (not a plain pybind11 function of one
// overload of that many positional parameters, a constructor or operator, no entry left).
bool InstallFast(py::handle f, size_t nargs, FastStep step, const void* fn, FastPlacedStep placed = nullptr);
// The step of a function of `*args` and `**kwargs` after its positional parameters: the
// keyword names as the host passes them (null or a tuple of texts) besides the arguments.
using FastVarStep = PyObject* (*)(const void* fn, const py::detail::function_record* rec, PyObject* const* args,
                                  Py_ssize_t nargs, PyObject* kwnames);
// InstallFast for such a function (`nargs` its parameters, the two packs counted).
bool InstallFastVar(py::handle f, size_t nargs, FastVarStep step, const void* fn);
// Whether `f` has the call path's entry (for the tests).
bool HasFastEntry(py::handle f);
// pybind11's TypeError for a call that fits no overload (what the dispatcher raises when the
// function's body lets out a reference_cast_error), or for an answer its caster could not make.
PyObject* FastIncompatible(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs);
PyObject* FastUnconvertible(const py::detail::function_record* rec);
// FastIncompatible with the keyword arguments as pybind11 lists them (`kwargs` a dictionary).
PyObject* FastIncompatibleKw(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwargs);
// The same with the keywords as the host passes them (`kwnames`, their values after `args`).
PyObject* FastIncompatibleNamed(const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames);

// Parameters loaded by an exact check without side effects: Python objects as such, bool,
// numbers, std::string, the runtime's classes (by reference, pointer or holder).
template <class A>
struct FastParam {
  using D = std::remove_cv_t<std::remove_reference_t<A>>;
  template <class T>
  static constexpr bool RuntimeClass() {
    return ::qyr_rtclass::IsRuntimeClass<std::remove_cv_t<T>>::value;
  }
  static constexpr bool Holder() {
    if constexpr (py::detail::is_instantiation<std::shared_ptr, D>::value)
      return RuntimeClass<typename D::element_type>() && !std::is_reference_v<A>;
    else
      return false;
  }
  static constexpr bool Value() {
    if constexpr (std::is_same_v<D, py::object> || std::is_same_v<D, py::handle>) return !std::is_rvalue_reference_v<A>;
    if constexpr (std::is_same_v<D, std::string>) return !std::is_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>;
    if constexpr (std::is_same_v<D, bool> || (std::is_arithmetic_v<D> && !std::is_same_v<D, char>))
      return !std::is_reference_v<A> || std::is_const_v<std::remove_reference_t<A>>;
    if constexpr (std::is_pointer_v<D> && !std::is_pointer_v<std::remove_pointer_t<D>>)
      return RuntimeClass<std::remove_pointer_t<D>>() && !std::is_reference_v<A>;
    if constexpr (std::is_lvalue_reference_v<A>) return RuntimeClass<D>();
    return Holder();
  }
  static constexpr bool value = Value();
};

// Whether `o` is of a kind the parameter's caster reads without running Python code (a number
// of the host's own kinds, not an object answering __index__ or __float__): anything else goes
// to pybind11, which then runs such code once, as it always does.
template <class A>
bool FastPlain(PyObject* o) {
  using D = std::remove_cv_t<std::remove_reference_t<A>>;
  if constexpr (std::is_same_v<D, bool>)
    return o == Py_True || o == Py_False;
  else if constexpr (std::is_integral_v<D>)
    return PyLong_Check(o);
  else if constexpr (std::is_floating_point_v<D>)
    return PyFloat_Check(o);
  else
    return true;
}

// Answers cast as pybind11 casts them; references to runtime classes need the policy
// handling of pybind11's own casters, which they get.
template <class R>
struct FastResult {
  using D = std::remove_cv_t<std::remove_reference_t<R>>;
  static constexpr bool value = std::is_void_v<R> || std::is_same_v<D, py::object> || std::is_same_v<D, bool> ||
                                std::is_same_v<D, std::string> || (std::is_arithmetic_v<D> && !std::is_same_v<D, char>) ||
                                FastParam<std::remove_cv_t<R>>::Holder() || py::detail::is_pyobject<D>::value;
};

// The signature as pybind11 makes the function: a member function takes its class by pointer.
template <class F, class = void>
struct FastSig {
  static constexpr bool value = false;
};
template <class R, class... A>
struct FastSig<R (*)(A...)> {
  static constexpr bool value = true;
  using Ret = R;
  using Args = std::tuple<A...>;
  template <class Fn, class... X>
  static decltype(auto) Call(const Fn& f, X&&... x) {
    return f(std::forward<X>(x)...);
  }
};
template <class R, class C, class... A>
struct FastSig<R (C::*)(A...)> {
  static constexpr bool value = true;
  using Ret = R;
  using Args = std::tuple<C*, A...>;
  template <class Fn, class P, class... X>
  static decltype(auto) Call(const Fn& f, P* self, X&&... x) {
    return (self->*f)(std::forward<X>(x)...);
  }
};
template <class R, class C, class... A>
struct FastSig<R (C::*)(A...) const> {
  static constexpr bool value = true;
  using Ret = R;
  using Args = std::tuple<const C*, A...>;
  template <class Fn, class P, class... X>
  static decltype(auto) Call(const Fn& f, const P* self, X&&... x) {
    return (self->*f)(std::forward<X>(x)...);
  }
};
// A callable object with one call operator that leaves it unchanged (a copy answers as the
// original does).
template <class Op>
struct FastOp {
  static constexpr bool value = false;
};
template <class R, class C, class... A>
struct FastOp<R (C::*)(A...) const> {
  static constexpr bool value = true;
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class F>
struct FastSig<F, std::void_t<decltype(&F::operator())>> : FastOp<decltype(&F::operator())> {
  template <class Fn, class... X>
  static decltype(auto) Call(const Fn& f, X&&... x) {
    return f(std::forward<X>(x)...);
  }
};

// Loads each argument with its caster without conversions; false (no error left) where one
// does not load, which pybind11 then loads and answers as it does.
template <class... A, class Casters, size_t... I>
QYR_UNWIND_HANDLER bool FastLoadAll(Casters& casters, PyObject* const* args, std::index_sequence<I...>) {
  try {
    if ((std::get<I>(casters).load(py::handle(args[I]), false) && ...)) return true;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
  }
  if (PyErr_Occurred()) PyErr_Clear();
  return false;
}

// Calls `call` and casts its answer of type R as pybind11's code does (`parent` the call's
// self), with the dispatcher's handling of exceptions; `incompatible` words a
// reference_cast_error. No keep-alive frame of pybind11's (a thread-local push and pop, a
// tenth of a short call): the arguments are loaded without conversions before it, and a
// cast inside `call` needs one only for a temporary of an implicit conversion, which the
// runtime registers none of (such a cast refuses with pybind11's error, it does not crash).
template <class R, class Incompatible, class Call>
QYR_UNWIND_HANDLER PyObject* FastInvoke(const py::detail::function_record* rec, PyObject* parent,
                                        Incompatible&& incompatible, Call&& call) {
  py::handle result;
  try {
    try {
      if constexpr (std::is_void_v<R>) {
        call();
        result = py::none().release();
      } else {
        result = py::detail::make_caster<R>::cast(call(), py::detail::return_value_policy_override<R>::policy(rec->policy),
                                                  py::handle(parent));
      }
    } catch (py::reference_cast_error&) {
      return incompatible();
    }
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    // The dispatcher's translation: this module's translators, then the shared ones.
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators))
      return nullptr;
    if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      return nullptr;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    return nullptr;
  }
  if (!result) return FastUnconvertible(rec);
  return result.ptr();
}

template <class F, class Args = typename FastSig<F>::Args>
struct FastFnOf;
template <class F, class... A>
struct FastFnOf<F, std::tuple<A...>> {
  using Sig = FastSig<F>;
  using R = typename Sig::Ret;
  static constexpr bool kServed = (FastParam<A>::value && ...) && FastResult<R>::value;

  // `args` the arguments, defaults filled in; `given`/`nGiven` (and the keywords' names
  // `kwnames`, their values after them) as the caller gave them.
  template <size_t... I>
  static PyObject* Run(const F& f, const py::detail::function_record* rec, PyObject* const* args,
                       PyObject* const* given, Py_ssize_t nGiven, PyObject* kwnames, std::index_sequence<I...>) {
    if (!(FastPlain<A>(args[I]) && ...)) return kFastDecline;
    std::tuple<py::detail::make_caster<A>...> casters;
    if (!FastLoadAll<A...>(casters, args, std::index_sequence<I...>{})) return kFastDecline;
    return FastInvoke<R>(rec, sizeof...(A) > 0 ? args[0] : nullptr,
                         [&] { return kwnames ? FastIncompatibleNamed(rec, given, nGiven, kwnames)
                                              : FastIncompatible(rec, given, nGiven); },
                         [&]() -> decltype(auto) {
                           return Sig::Call(f, py::detail::cast_op<A>(std::move(std::get<I>(casters)))...);
                         });
  }

  static PyObject* Placed(const void* fn, const py::detail::function_record* rec, PyObject* const* all,
                          PyObject* const* given, Py_ssize_t nGiven, PyObject* kwnames) {
    for (size_t i = 0; i < sizeof...(A) && i < rec->args.size(); ++i)
      if (!rec->args[i].none && all[i] == Py_None) return kFastDecline;
    return Run(*static_cast<const F*>(fn), rec, all, given, nGiven, kwnames, std::index_sequence_for<A...>{});
  }

  static PyObject* Step(const void* fn, const py::detail::function_record* rec, PyObject* const* args,
                        Py_ssize_t nargs) {
    constexpr size_t kN = sizeof...(A);
    PyObject* const* all = args;
    PyObject* filled[kN > 0 ? kN : 1];
    // Keyword-only parameters are never given by position: pybind11 refuses such a call.
    if (nargs > static_cast<Py_ssize_t>(rec->nargs_pos)) return kFastDecline;
    if (nargs != static_cast<Py_ssize_t>(kN)) {
      // Trailing parameters left out take their defaults, as pybind11 fills them in.
      if (nargs > static_cast<Py_ssize_t>(kN) || rec->args.size() != kN) return kFastDecline;
      for (size_t i = 0; i < kN; ++i) {
        if (static_cast<Py_ssize_t>(i) < nargs) {
          filled[i] = args[i];
        } else {
          filled[i] = rec->args[i].value.ptr();
          if (!filled[i]) return kFastDecline;
        }
      }
      all = filled;
    }
    // An argument the binding refuses as None (a default too) goes to pybind11 for its error.
    for (size_t i = 0; i < kN && i < rec->args.size(); ++i)
      if (!rec->args[i].none && all[i] == Py_None) return kFastDecline;
    return Run(*static_cast<const F*>(fn), rec, all, args, nargs, nullptr, std::index_sequence_for<A...>{});
  }
};

// A function of positional parameters the path serves, then `py::args` and `py::kwargs`: the
// positional ones given by position and loaded as above, the rest packed as pybind11 packs
// them (a tuple, a new dictionary). A call with fewer positional arguments, or a keyword that
// names one of them, goes to pybind11 (it fills them from keywords and defaults, or refuses).
template <class T>
inline constexpr bool kIsArgs = std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>, py::args>;
template <class T>
inline constexpr bool kIsKwargs = std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>, py::kwargs>;
template <class T>
inline constexpr bool kPackParam = !std::is_rvalue_reference_v<T> &&
                                   (!std::is_reference_v<T> || std::is_const_v<std::remove_reference_t<T>>);

template <class Tup>
constexpr bool FastVarShape() {
  constexpr size_t n = std::tuple_size_v<Tup>;
  if constexpr (n < 2) {
    return false;
  } else {
    using P = std::tuple_element_t<n - 2, Tup>;
    using K = std::tuple_element_t<n - 1, Tup>;
    return kIsArgs<P> && kIsKwargs<K> && kPackParam<P> && kPackParam<K>;
  }
}
template <class F, class Args = typename FastSig<F>::Args, bool = FastVarShape<Args>()>
struct FastVarFnOf {
  static constexpr bool kServed = false;
};
template <class F, class... A>
struct FastVarFnOf<F, std::tuple<A...>, true> {
  using Sig = FastSig<F>;
  using R = typename Sig::Ret;
  using All = std::tuple<A...>;
  static constexpr size_t kFixed = sizeof...(A) - 2;
  template <size_t I>
  using Fixed = std::tuple_element_t<I, All>;

  template <size_t... I>
  static constexpr bool FixedServed(std::index_sequence<I...>) {
    return (FastParam<Fixed<I>>::value && ...);
  }
  static constexpr bool kServed = FixedServed(std::make_index_sequence<kFixed>{}) && FastResult<R>::value;

  template <size_t... I>
  static PyObject* Run(const F& f, const py::detail::function_record* rec, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames, std::index_sequence<I...>) {
    if (!(FastPlain<Fixed<I>>(args[I]) && ...)) return kFastDecline;
    std::tuple<py::detail::make_caster<Fixed<I>>...> casters;
    if (!FastLoadAll<Fixed<I>...>(casters, args, std::index_sequence<I...>{})) return kFastDecline;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject* rest = PyTuple_New(nargs - static_cast<Py_ssize_t>(kFixed));
    if (!rest) return nullptr;
    for (Py_ssize_t i = kFixed; i < nargs; ++i) {
      Py_INCREF(args[i]);
      PyTuple_SET_ITEM(rest, i - static_cast<Py_ssize_t>(kFixed), args[i]);
    }
    py::args packed = py::reinterpret_steal<py::args>(rest);
    py::kwargs named = py::reinterpret_steal<py::kwargs>(PyDict_New());
    if (!named) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i)
      if (PyDict_SetItem(named.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
    return FastInvoke<R>(
        rec, kFixed > 0 ? args[0] : nullptr,
        [&] { return FastIncompatibleKw(rec, args, nargs, named.ptr()); },
        [&]() -> decltype(auto) {
          return Sig::Call(f, py::detail::cast_op<Fixed<I>>(std::move(std::get<I>(casters)))..., packed, named);
        });
  }

  static PyObject* Step(const void* fn, const py::detail::function_record* rec, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs < static_cast<Py_ssize_t>(kFixed)) return kFastDecline;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (size_t i = 0; i < kFixed && i < rec->args.size(); ++i) {
      const py::detail::argument_record& a = rec->args[i];
      if (!a.none && args[i] == Py_None) return kFastDecline;
      if (!a.name) continue;
      for (Py_ssize_t k = 0; k < nkw; ++k)
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, k), a.name) == 0) return kFastDecline;
    }
    return Run(*static_cast<const F*>(fn), rec, args, nargs, kwnames, std::make_index_sequence<kFixed>{});
  }
};

template <class F, class = void>
struct FastServed : std::false_type {};
template <class F>
struct FastServed<F, std::enable_if_t<FastSig<F>::value>>
    : std::bool_constant<FastFnOf<F>::kServed || FastVarFnOf<F>::kServed> {};

// Options of a binding that the path keeps as pybind11 has them.
template <class E>
struct FastExtra
    : std::bool_constant<std::is_same_v<E, py::name> || std::is_same_v<E, py::is_method> ||
                         std::is_same_v<E, py::sibling> || std::is_same_v<E, py::scope> || std::is_same_v<E, py::arg> ||
                         std::is_same_v<E, py::arg_v> || std::is_same_v<E, py::kw_only> || std::is_same_v<E, py::doc> ||
                         std::is_same_v<E, py::return_value_policy> || std::is_same_v<std::decay_t<E>, const char*> ||
                         std::is_same_v<std::decay_t<E>, char*>> {};
}  // namespace detail

namespace detail {
struct FastNone {};
template <class D, class... Extra>
inline constexpr bool kFastServed = FastServed<D>::value && (FastExtra<Extra>::value && ...) &&
                                    std::is_copy_constructible_v<D>;
}  // namespace detail

// A copy of `f` for FastCall where the path serves it (made before `f` goes to pybind11).
template <class... Extra, class F>
auto KeepForFast(const F& f) {
  using D = std::decay_t<F>;
  if constexpr (detail::kFastServed<D, Extra...>)
    return D(f);
  else
    return detail::FastNone{};
}

// Gives the pybind11 function `fn`, made from `f` (with options `Extra`), the call path where
// it serves them; leaves it as it is otherwise. GIL held.
template <class... Extra, class F>
void FastCall(py::handle fn, F&& f) {
  using D = std::decay_t<F>;
  if constexpr (!std::is_same_v<D, detail::FastNone> && detail::kFastServed<D, Extra...>) {
    constexpr size_t kN = std::tuple_size_v<typename detail::FastSig<D>::Args>;
    auto* kept = new D(std::forward<F>(f));  // for the process, as the function
    bool installed;
    if constexpr (detail::FastFnOf<D>::kServed)
      installed = detail::InstallFast(fn, kN, &detail::FastFnOf<D>::Step, kept, &detail::FastFnOf<D>::Placed);
    else
      installed = detail::InstallFastVar(fn, kN, &detail::FastVarFnOf<D>::Step, kept);
    if (!installed) delete kept;
  }
}

namespace detail {
// The record of the pybind11 function `f` (or of the instance method that wraps one), null for
// anything else.
const py::detail::function_record* RecordOfFunction(py::handle f);

// A read-only property's getter made from the member function `mp` (def_property_readonly
// makes it as `cpp_function(mp)` does, the member function kept in the record) is the one
// whose record has the same code and holds the same member function (a function that merely
// captures it, such as a negation, has other code).
template <class MP>
void FastGetter(const std::vector<py::object>& fgets, MP mp) {
  static_assert(sizeof(MP) <= sizeof(py::detail::function_record::data));
  py::cpp_function ref(mp);
  const py::detail::function_record* want = RecordOfFunction(ref);
  if (!want) return;
  for (const py::object& f : fgets) {
    const py::detail::function_record* rec = RecordOfFunction(f);
    if (!rec || rec->next || rec->impl != want->impl || std::memcmp(&rec->data[0], &mp, sizeof(MP)) != 0) continue;
    GuardCalls(f);
    FastCall(f, mp);
  }
}
}  // namespace detail

// The call path (FastCall) for the read-only properties of `cls` whose getters are the member
// functions `members` (`.def_property_readonly("n", &T::n)`), found in the class's own
// dictionary; called after the class's bindings.
template <class Cls, class... M>
void FastGetters(Cls& cls, M... members) {
  std::vector<py::object> fgets;
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (Py_TYPE(v) != &PyProperty_Type) continue;
    py::object fget = py::reinterpret_borrow<py::object>(v).attr("fget");
    if (!fget.is_none()) fgets.push_back(std::move(fget));
  }
  (detail::FastGetter(fgets, py::method_adaptor<typename Cls::type>(members)), ...);
}

// The call path (FastCall) for the getter of the property `name` of `cls`, bound just before
// from `getter` (`.def_property(name, getter, ...)`, `.def_property_readonly(name, getter)`):
// the getter found in the class's own dictionary is taken where its record has the code
// pybind11 makes for `getter`'s type (a copy of `getter` then answers as it does).
template <class Cls, class G>
void FastProperty(Cls& cls, const char* name, const G& getter) {
  PyObject* prop = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
  if (!prop || Py_TYPE(prop) != &PyProperty_Type) return;
  py::object fget = py::reinterpret_borrow<py::object>(prop).attr("fget");
  // Made as def_property makes it (the same code for the same type, a reference included).
  py::cpp_function ref(py::method_adaptor<typename Cls::type>(getter));
  const py::detail::function_record* want = detail::RecordOfFunction(ref);
  const py::detail::function_record* rec = detail::RecordOfFunction(fget);
  if (!want || !rec || rec->next || rec->impl != want->impl) return;
  GuardCalls(fget);
  FastCall(fget, KeepForFast(py::method_adaptor<typename Cls::type>(getter)));
}

// m.def(name, f, extra...) with the call path (FastCall) for the function made.
template <class F, class... Extra>
py::module_& DefFast(py::module_& m, const char* name, F&& f, const Extra&... extra) {
  auto kept = KeepForFast<Extra...>(f);
  m.def(name, std::forward<F>(f), extra...);
  py::object made = py::reinterpret_borrow<py::object>(PyDict_GetItemString(PyModule_GetDict(m.ptr()), name));
  if (made) {
    GuardCalls(made);
    FastCall<Extra...>(made, std::move(kept));
  }
  return m;
}

// cls.def(name, f, extra...) with the call path (FastCall) for the method made.
template <class Cls, class F, class... Extra>
Cls& DefFast(Cls& cls, const char* name, F&& f, const Extra&... extra) {
  auto adapted = KeepForFast<Extra...>(py::method_adaptor<typename Cls::type>(f));
  cls.def(name, std::forward<F>(f), extra...);
  py::object made = py::reinterpret_borrow<py::object>(PyDict_GetItemString(
      reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name));
  if (made) {
    GuardCalls(made);
    FastCall<Extra...>(made, std::move(adapted));
  }
  return cls;
}

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXFAST_HPP
