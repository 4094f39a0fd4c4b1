/*
 * Wraps a Python function, method, class or callable object so that it can be validated once and
 * called later. _EvaluateSpec sorts the source into a kind and finds the call target; the
 * constructor stores both with the source and the name, or copies them from another wrapper. A
 * call fetches its own reference to the target through Callee, and for a callable class takes its
 * first argument as the instance to call. An empty kind marks a wrapper that failed to build or
 * was cleaned up, and calls on it are refused.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"

namespace qyr {

namespace {

// The host's "!=" taken as a truth value.
bool HostNe(py::handle a, py::handle b) {
  // PyObject_RichCompareBool would treat identical objects as equal without asking them; this form
  // lets the objects' own operator decide, and its result may be any object.
  py::object r = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), Py_NE));
  if (!r) throw py::error_already_set();
  return pyx::Truth(r);
}

}  // namespace

// Instances of subclasses count as wrappers too.
bool _CoreInvocable::IsWrapper(py::handle obj_) { return pyx::IsInstance(obj_, pyx::TypeOf<_CoreInvocable>()); }

_CoreInvocable* _CoreInvocable::FromPy(py::handle obj_) {
  if (!IsWrapper(obj_)) return nullptr;
  try {
    return obj_.cast<_CoreInvocable*>();
  } catch (const py::type_error&) {
    return nullptr;  // made without its constructor
  }
}

// The order of the tests decides the kind: a wrapper first, then None, a function, a method, a
// lookup by name, and last any callable. Failures return an empty spec. Most are reported only
// with `bThrowx_`, but a method name that is not a string (FE_00073) and a function found on a
// plain instance (FE_00076) are reported regardless.
_CIFSpecEval _CoreInvocable::_EvaluateSpec(py::handle ifs_, py::handle methodName_, bool bThrowx_, bool bWarn_) {
  const _CIFSpecEval failed;
  auto fail = [&](std::optional<_EFwErrorCode> c) {
    if (c) report::TwinFatal(*c);
    return failed;
  };
  auto warnIgnoredName = [&] {
    if (methodName_.is_none() || !bWarn_) return;
    twinjournalface::_LogWarning(
        _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CallableIF_TID_004, {pyx::Str(methodName_)}));
  };

  if (IsWrapper(ifs_)) {
    _CoreInvocable* w = FromPy(ifs_);
    if (!w || !w->isValid()) return failed;
    // Only the source is filled in; the constructor sees this kind and copies the fields of that
    // wrapper, so wrappers do not nest.
    return _CIFSpecEval{_ECIFSpecType::eByCallableIF, py::reinterpret_borrow<py::object>(ifs_), py::none(),
                        py::none()};
  }
  if (ifs_.is_none()) return fail(bThrowx_ ? std::optional(_EFwErrorCode::FE_00072) : std::nullopt);
  if (!methodName_.is_none() && !PyUnicode_Check(methodName_.ptr())) return fail(_EFwErrorCode::FE_00073);

  py::object src = py::reinterpret_borrow<py::object>(ifs_);
  // A function or method already says what to call, so a method name given with it is ignored,
  // with a warning if `bWarn_` is set.
  if (host::IsFunction(src)) {
    warnIgnoredName();
    // A plain function's `__name__` is its type's data descriptor (the type is final and
    // immutable): what it answers is the function's own name field.
    py::object name = PyFunction_Check(src.ptr())
                          ? py::reinterpret_borrow<py::object>(reinterpret_cast<PyFunctionObject*>(src.ptr())->func_name)
                          : pyx::Attr(src, "__name__"_n);
    return _CIFSpecEval{_ECIFSpecType::eByFunction, src, src, name};
  }
  if (host::IsMethod(src)) {
    warnIgnoredName();
    return _CIFSpecEval{_ECIFSpecType::eByInstanceMethod, pyx::Attr(src, "__self__"_n), src, pyx::Attr(src, "__name__"_n)};
  }

  if (!methodName_.is_none()) {
    if (PyUnicode_Check(src.ptr())) {
      // Only a module that is loaded already; nothing is imported here.
      PyObject* mod = PyDict_GetItemWithError(PyImport_GetModuleDict(), src.ptr());
      // Null without an exception means that the module is not loaded; with one, the lookup itself
      // failed and the exception goes on to the caller. The result is a borrowed reference, so
      // `src` takes its own.
      if (!mod) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return fail(bThrowx_ ? std::optional(_EFwErrorCode::FE_00074) : std::nullopt);
      }
      src = py::reinterpret_borrow<py::object>(mod);
    }
    // A missing attribute is treated like one that is not callable here. With `json` already
    // loaded, "json" and "dumps" find a function on a module and yield eByModuleFunction.
    py::object attrVal = pyx::Attr(src, methodName_, pyx::noneIfMissing);
    bool isMethod = !attrVal.is_none() && host::IsMethod(attrVal);
    bool isFunction = !attrVal.is_none() && !isMethod && host::IsFunction(attrVal);
    if (!isMethod && !isFunction) return fail(bThrowx_ ? std::optional(_EFwErrorCode::FE_00075) : std::nullopt);
    _ECIFSpecType kind;
    // Reading a static method from its class gives a plain function. On an instance such a
    // function has no kind here and is refused.
    if (isFunction) {
      if (host::IsModule(src)) {
        kind = _ECIFSpecType::eByModuleFunction;
      } else if (host::IsClass(src)) {
        kind = _ECIFSpecType::eByStaticMethod;
      } else {
        return fail(_EFwErrorCode::FE_00076);
      }
    } else {
      // A bound method read from a class, as a class method gives, is filed as eByStaticMethod; it
      // carries its own first argument, so the call needs none added.
      kind = host::IsClass(src) ? _ECIFSpecType::eByStaticMethod : _ECIFSpecType::eByInstanceMethod;
    }
    return _CIFSpecEval{kind, src, attrVal, py::reinterpret_borrow<py::object>(methodName_)};
  }

  py::str callName(host::kCallOperatorName);
  // PyCallable_Check looks at the type, while the attribute lookup would also find a call operator
  // set on the instance alone, which Python does not use for calls.
  py::object attrVal = PyCallable_Check(src.ptr()) ? pyx::Attr(src, callName, pyx::noneIfMissing) : py::none();
  if (attrVal.is_none()) return fail(bThrowx_ ? std::optional(_EFwErrorCode::FE_00077) : std::nullopt);
  // The class is stored as both source and target, but a call does not construct it: its first
  // argument must be an instance of it.
  if (host::IsClass(src)) return _CIFSpecEval{_ECIFSpecType::eByCallableClass, src, src, pyx::Attr(src, "__name__"_n)};
  return _CIFSpecEval{_ECIFSpecType::eByCallableInstance, src, src, callName};
}

_CoreInvocable::_CoreInvocable(py::handle ifsource_, py::handle methodName_, bool bThrowx_, bool bWarn_,
                               py::handle cloneBy_) {
  // With `cloneBy_` given the other arguments are not looked at, and an invalid source leaves this
  // wrapper empty after the report.
  if (!cloneBy_.is_none()) {
    _CoreInvocable* src = FromPy(cloneBy_);
    if (src && src->isValid()) {
      CopyFields(*src);
      return;
    }
    CleanUp();
    report::TwinFatal(_EFwErrorCode::FE_00070);
    return;
  }
  _CIFSpecEval ev = _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_);
  // Construction does not fail by itself: the fields stay empty, and callers ask isValid().
  if (ev._ifSpecType == _ECIFSpecType::eInvalid) return;
  if (ev._ifSpecType == _ECIFSpecType::eByCallableIF) {
    CopyFields(*FromPy(ev._ifsoruce));
    return;
  }
  f_.exchange(ev._callFunc);
  s_.exchange(ev._ifsoruce);
  fn_.exchange(ev._callFuncName);
  st_ = ev._ifSpecType;
}

// Copies references, not the Python objects, so both wrappers call the very same target.
void _CoreInvocable::CopyFields(const _CoreInvocable& other_) {
  f_.exchange(other_.f_.get());
  s_.exchange(other_.s_.get());
  st_ = other_.st_;
  fn_.exchange(other_.fn_.get());
}

namespace {
// `offset_` promises that the slot before `argv_` exists and may be overwritten for the length of
// the call; only a caller owning that slot may pass true.
py::object VectorCall(PyObject* f_, PyObject* const* argv_, size_t n_, bool offset_) {
  PyObject* r = PyObject_Vectorcall(f_, argv_, n_ | (offset_ ? PY_VECTORCALL_ARGUMENTS_OFFSET : 0), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
}  // namespace

// Checks the kind and the target separately, since a clean-up on another thread may empty the
// target first; each case has its own error code.
bool _CoreInvocable::Callee(py::object& f_out_) const {
  if (!st_) {
    report::TwinFatal(_EFwErrorCode::FE_00071);
    return false;
  }
  // Our own references: a clean-up on another thread while the callable runs is harmless.
  f_out_ = f_.get();
  if (f_out_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00562);
    return false;
  }
  return true;
}

bool _CoreInvocable::InstanceOk(py::handle inst_) const {
  if (pyx::IsInstance(inst_, s_.get())) return true;
  report::TwinFatal(_EFwErrorCode::FE_00931);
  return false;
}

// Works out what to call and how many leading arguments to skip. For a callable class and the
// arguments (obj, 1, 2) the callee is `obj`, `skip_` is 1 and 1 and 2 are passed on. Other kinds
// skip nothing.
bool _CoreInvocable::TargetV(PyObject* const* argv_, size_t n_, py::object& callee_, size_t& skip_) const {
  py::object f;
  if (!Callee(f)) return false;
  if (*st_ != _ECIFSpecType::eByCallableClass) {
    callee_ = std::move(f);
    skip_ = 0;
    return true;
  }
  py::handle inst = n_ ? py::handle(argv_[0]) : py::none();
  if (!InstanceOk(inst)) return false;
  callee_ = py::reinterpret_borrow<py::object>(inst);
  skip_ = 1;
  return true;
}

py::object _CoreInvocable::CallV(PyObject* const* argv_, size_t n_, bool offset_) {
  py::object f;
  size_t skip = 0;
  if (!TargetV(argv_, n_, f, skip)) return py::none();
  // With one argument skipped, the slot before the shortened array is the instance's own; `f`
  // holds a separate reference to it.
  return VectorCall(f.ptr(), argv_ + skip, n_ - skip, offset_);
}

py::object _CoreInvocable::Call(py::args args_, py::kwargs kwargs_) {
  // Positional arguments only: called from the tuple's items, without copying them.
  if (!kwargs_ || PyDict_GET_SIZE(kwargs_.ptr()) == 0)
    return CallV(&PyTuple_GET_ITEM(args_.ptr(), 0), static_cast<size_t>(PyTuple_GET_SIZE(args_.ptr())));
  // With keywords the same rules apply, but a tuple and a dict are passed on, so the instance has
  // to be split off into a new tuple.
  py::object f;
  if (!Callee(f)) return py::none();
  if (*st_ != _ECIFSpecType::eByCallableClass) return f(*args_, **kwargs_);

  // The first positional argument is the instance to call, the others are its arguments.
  py::object inst = args_.empty() ? py::none() : py::object(args_[0]);
  if (!InstanceOk(inst)) return py::none();
  py::tuple rest(args_.empty() ? 0 : args_.size() - 1);
  for (size_t i = 1; i < args_.size(); ++i) rest[i - 1] = args_[i];
  return inst(*rest, **kwargs_);
}

bool _CoreInvocable::Ne(const _CoreInvocable& other_) const {
  // All four are compared, whatever the first ones answer.
  bool r = HostNe(f_.get(), other_.f_.get());
  // HostNe stands left of `||` on purpose: the other way round, a first difference would skip the
  // later comparisons and any exception they raise.
  r = HostNe(s_.get(), other_.s_.get()) || r;
  r = HostNe(fn_.get(), other_.fn_.get()) || r;
  py::object st = st_ ? pyx::EnumObject(*st_) : py::object(py::none());
  py::object ost = other_.st_ ? pyx::EnumObject(*other_.st_) : py::object(py::none());
  r = HostNe(st, ost) || r;
  return r;
}

// The sum does not depend on the order of the fields. Hashing the total once more brings it into
// Python's hash range, where -1 is reserved for errors: a total of -1 hashes to -2. An unhashable
// field raises its exception.
std::optional<int64_t> _CoreInvocable::Hash() const {
  if (!st_) return std::nullopt;
  uint64_t sum = 0;  // wraps around as a signed 64-bit sum would
  for (py::object o : {f_.get(), s_.get(), pyx::EnumObject(*st_), fn_.get()}) {
    Py_hash_t h = PyObject_Hash(o.ptr());
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    sum += static_cast<uint64_t>(static_cast<int64_t>(h));
  }
  py::int_ total(static_cast<int64_t>(sum));
  Py_hash_t h = PyObject_Hash(total.ptr());
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<int64_t>(h);
}

bool _CoreInvocable::IsValidCallableSpec(py::handle ifsource_, py::handle methodName_, bool bThrowx_, bool bWarn_) {
  return _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_)._ifSpecType != _ECIFSpecType::eInvalid;
}

_ECIFSpecType _CoreInvocable::GetCallableSpecType(py::handle ifsource_, py::handle methodName_, bool bThrowx_,
                                                  bool bWarn_) {
  return _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_)._ifSpecType;
}

std::shared_ptr<_CoreInvocable> _CoreInvocable::CreateInstance(py::handle ifsource_, py::handle methodName_,
                                                               bool bWarn_) {
  // Passes false for `bThrowx_`, so an unsuitable source usually just gives null, apart from the
  // errors _EvaluateSpec reports regardless.
  auto w = std::make_shared<_CoreInvocable>(ifsource_, methodName_, false, bWarn_);
  if (!w->isValid()) return nullptr;
  return w;
}

// The wrapper must already be owned by a shared_ptr, or shared_from_this throws. The const is cast
// away only to hand the object to Python.
std::shared_ptr<_CoreInvocable> _CoreInvocable::Clone() const {
  if (!isValid()) return nullptr;
  // The source is passed as the constructor wants it; the copy is taken from cloneBy_.
  auto self = std::static_pointer_cast<const _CoreInvocable>(shared_from_this());
  auto w = std::make_shared<_CoreInvocable>(s_.get(), py::none(), true, true,
                                            py::cast(std::const_pointer_cast<_CoreInvocable>(self)));
  // Checked again, as the source may have been emptied since the test at the top.
  if (!w->isValid()) {
    w->CleanUp();
    return nullptr;
  }
  return w;
}

void _CoreInvocable::_CleanUp() {
  // The call target goes first: a call that still finds the kind set then refuses.
  f_.reset();
  s_.reset();
  st_.reset();
  fn_.reset();
}

std::string _CoreInvocable::_ToString() {
  if (!st_) return "_CoreInvocable";
  std::string compact = pyx::Str(pyx::Attr(pyx::EnumObject(*st_), "compactName"_n));
  std::string res = _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_005, {"_CoreInvocable", compact});
  // Fetched once, so the test and the text use the same object even if a clean-up comes between.
  py::object fn = fn_.get();
  if (!fn.is_none())
    res += _CoreWordingVault::FormatText(_ECoreWordingKey::eCoreInvocable_ToString_01, {pyx::Str(fn)});
  return res;
}

}  // namespace qyr
