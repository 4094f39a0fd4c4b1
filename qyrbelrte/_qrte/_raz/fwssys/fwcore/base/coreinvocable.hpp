// Callable wrapper: the classification of a callable specification (a callable, or a
// source with the name of a method) and the wrapper `_CoreInvocable` through which the
// runtime later calls the application's code.
//
// Classification and calls use the host's introspection (function, bound method, module,
// class, callable). Failures are reported through twinjournalface and answered with an
// invalid result; nothing is raised of the wrapper's own, while what the host or the
// wrapped callable raises passes to the caller unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The host's introspection of callables, as the wrapper and the signature checks use it
// (an object whose class cannot be told is none of these).
namespace host {
// The name under which the host exposes an object's call operator.
inline constexpr const char* kCallOperatorName = "__call__";

// A plain function (lambdas and coroutine functions included; built-ins excluded).
inline bool IsFunction(py::handle obj) { return pyx::IsInstance(obj, &PyFunction_Type); }
// A bound method (bound to an instance, or to a class for class-level methods).
inline bool IsMethod(py::handle obj) { return pyx::IsInstance(obj, &PyMethod_Type); }
inline bool IsModule(py::handle obj) { return pyx::IsInstance(obj, &PyModule_Type); }
inline bool IsClass(py::handle obj) { return pyx::IsInstance(obj, &PyType_Type); }
}  // namespace host

// How a callable was specified.
#define QYR_ECIFSPECTYPE_MEMBERS(X) \
  X(eInvalid, 0)                    \
  X(eByFunction, 1)                 \
  X(eByModuleFunction, 2)           \
  X(eByStaticMethod, 3)             \
  X(eByInstanceMethod, 4)           \
  X(eByCallableIF, 5)               \
  X(eByCallableInstance, 6)         \
  X(eByCallableClass, 7)
QYR_ENUM(_ECIFSpecType, int32_t, QYR_ECIFSPECTYPE_MEMBERS);

// The four fields of a classification. An invalid one is (eInvalid, none, none, none).
struct _CIFSpecEval {
  _ECIFSpecType _ifSpecType = _ECIFSpecType::eInvalid;
  py::object _ifsoruce = py::none();
  py::object _callFunc = py::none();
  py::object _callFuncName = py::none();
};

class _CoreInvocable : public _AbsSlotsObject {
 public:
  // A wrapper of the specification, or a copy of the valid wrapper `cloneBy_` (then the
  // other arguments are not looked at). The wrapper is made in every case; a refused
  // specification leaves it invalid.
  _CoreInvocable(py::handle ifsource_, py::handle methodName_ = py::none(), bool bThrowx_ = true,
                 bool bWarn_ = true, py::handle cloneBy_ = py::none());

  // Calls the wrapped callable with exactly the given arguments and answers its result;
  // none after a report. Holds no lock while the callable runs.
  py::object Call(py::args args_, py::kwargs kwargs_);
  // The same with positional arguments only (`argv_[0..n_)`, no keywords): no tuple made.
  // `offset_`: the array is the caller's own, so the host may use `argv_[-1]` and the items
  // for the call's length (its vector call offset); never for a tuple's items.
  py::object CallV(PyObject* const* argv_, size_t n_, bool offset_ = false);
  // What `CallV` would call: the callable (owned) and how many leading items of `argv_` it
  // skips; false where `CallV` answers none (reported). Lets a caller make the call from its
  // own frame.
  bool TargetV(PyObject* const* argv_, size_t n_, py::object& callee_, size_t& skip_) const;

  // True when any of the four fields differs (the host's inequality on each).
  bool Ne(const _CoreInvocable& other_) const;
  bool Eq(const _CoreInvocable& other_) const { return !Ne(other_); }
  // The hash over the four fields; empty for an invalid wrapper (no hash value).
  std::optional<int64_t> Hash() const;

  static bool IsValidCallableSpec(py::handle ifsource_, py::handle methodName_ = py::none(), bool bThrowx_ = false,
                                  bool bWarn_ = false);
  static _ECIFSpecType GetCallableSpecType(py::handle ifsource_, py::handle methodName_ = py::none(),
                                           bool bThrowx_ = false, bool bWarn_ = false);
  // A new valid wrapper, or null (the reports that bThrowx_ governs stay silent).
  static std::shared_ptr<_CoreInvocable> CreateInstance(py::handle ifsource_, py::handle methodName_ = py::none(),
                                                        bool bWarn_ = true);
  static _CIFSpecEval _EvaluateSpec(py::handle ifsource_, py::handle methodName_ = py::none(), bool bThrowx_ = true,
                                    bool bWarn_ = true);

  bool isValid() const { return st_.has_value(); }
  std::optional<_ECIFSpecType> ifSpecType() const { return st_; }
  py::object ifsoruce() const { return s_.get(); }
  py::object callbackName() const { return fn_.get(); }
  py::object _callbackFunction() const { return f_.get(); }
  bool isSpecifiedBy(_ECIFSpecType t) const { return st_ == t; }

  // A new valid wrapper with the same four fields, or null.
  std::shared_ptr<_CoreInvocable> Clone() const;

  void _CleanUp() override;
  std::string _ToString() override;

  // True for an instance of the wrapper's class (also one whose constructor never ran).
  static bool IsWrapper(py::handle obj_);
  // The wrapper behind a Python object; null for anything else and for an instance whose
  // constructor never ran.
  static _CoreInvocable* FromPy(py::handle obj_);

 private:
  void CopyFields(const _CoreInvocable& other_);

  // The call target, or false with the refusal reported (never set up, or cleaned up).
  bool Callee(py::object& f_out_) const;
  // Whether `inst_` is an instance of the specified class (reported otherwise).
  bool InstanceOk(py::handle inst_) const;
  pyx::AnyThreadRef f_;   // call target
  pyx::AnyThreadRef s_;   // source of the specification
  std::optional<_ECIFSpecType> st_;
  pyx::AnyThreadRef fn_;  // callback name
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ECIFSpecType)
