// Callback signature checks: whether a callable's parameter list fits what a kind of
// callback is called with, or a minimum number of parameters. A mismatch answers false
// and, when asked to, is logged once as a user error (UE_00034) through journalface.
//
// The signature object `_CallableSignature` is a Python subclass of the host's
// `inspect.Signature` (the host's `from_callable` builds instances of the class it is
// called on) with one slot, the callback kind under test. The operations below work on
// such objects as Python objects; an error the host raises while taking a signature
// passes to the caller.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The callback kinds.
#define QYR_EPREDEFINEDCALLABLEID_MEMBERS(X) \
  X(eDontCare, 0)                            \
  X(eSetupXtbl, 1)                           \
  X(eTearDownXtbl, 2)                        \
  X(eRunXtbl, 3)                             \
  X(eProcExtMsg, 4)                          \
  X(eProcIntMsg, 5)                          \
  X(eXProcessTgt, 6)
QYR_ENUM(_EPredefinedCallableID, int32_t, QYR_EPREDEFINEDCALLABLEID_MEMBERS);

struct _CallableSignature {
  // The slot of the kind (the private name of the class's one slot).
  static constexpr const char* kKindSlot = "_CallableSignature__cid";

  // With the switch set: a bound method or a plain function; cleared: anything callable.
  static bool IsCallback(py::handle callable_, bool bCheckOnMethodOrFunc_ = true);
  static bool IsFunction(py::handle callable_);
  static bool IsInstanceMethod(py::handle callable_);

  // The rules of one callback kind; only plain functions and bound methods can fit.
  static bool CheckSignature(_EPredefinedCallableID callableID_, py::handle callable_, bool bDoLogOnError_ = true);
  // At least `minPosParamsCount_` parameters (a negative minimum passes everything) and,
  // unless `bIgnoreTail_`, only an optional one after them; any callable object can fit.
  static bool CheckSignatureParamsCount(py::handle callable_, py::handle minPosParamsCount_, bool bIgnoreTail_,
                                        bool bDoLogOnError_ = false);

  // The pieces of the checks, on signature objects.
  // A new signature object of the kind, or none when the callable gets none.
  static py::object _CreateInstance(_EPredefinedCallableID callableID_, py::handle callable_,
                                    bool bCheckOnMethodOrFunc_ = true);
  static bool _CheckSignature(py::handle sig_);
  static bool _CheckSignatureParamsCount(py::handle sig_, py::handle minPosParamsCount_, bool bIgnoreTail_);
  static py::object _GetParameter(py::handle sig_, py::handle idx_);
  static bool _IsParamOptional(py::handle param_);
  static void _DoLogError(_EPredefinedCallableID callableID_, py::handle callable_, bool bCheckOnMethodOrFunc_ = true);

  // The kind a signature object holds, or none.
  static py::object callableID(py::handle sig_);
  // The text form; none while the object has no kind.
  static py::object ToStr(py::handle sig_);

  // The Python class (the module is imported at the first use from C++).
  static py::handle Class();
  static void _SetClass(py::handle cls_);
  // What makes the class at its first use (the module's load sets it).
  static void _SetMaker(py::object (*maker_)());
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EPredefinedCallableID)
