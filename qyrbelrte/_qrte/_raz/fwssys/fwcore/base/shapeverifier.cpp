/*
 * Decides whether the parameter list of a Python callable fits a callback kind or a minimum
 * parameter count. A check turns the callable into a _CallableSignature object, stores the kind in
 * its slot, then compares the number of parameters with the required one and may test whether the
 * next parameter is optional. For plain functions the count check first tries a shortcut that
 * reads the code object, and both ways have to give the same answer. The Python class is made at
 * its first use by a maker that the module registers when it loads. Failed checks are logged when
 * the caller asks for it.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/shapeverifier.hpp"

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using ID = _EPredefinedCallableID;
using namespace shortnames;

// A raw pointer on purpose: a static py::object would drop its reference at process exit, when the
// interpreter may already be gone.
PyObject* gSigClass = nullptr;  // strong, set once when the class is first made
py::object (*gSigMaker)() = nullptr;  // set when the module loads

// Imported at the use and not at load, so inspect is not pulled in until a signature object is
// really handled.
py::handle Inspect() { return pyx::Import("inspect"); }

// The parameters of a signature object in declaration order.
py::list Params(py::handle sig_) { return py::list(pyx::CallAttr(pyx::Attr(sig_, "parameters"_n), "values"_n)); }

// 1 for the message kinds, 0 for the others.
size_t RequiredCount(ID k) { return (k == ID::eProcExtMsg || k == ID::eProcIntMsg) ? 1 : 0; }

// The place `pos` of the list, or none.
py::object ParamAt(const py::list& params, int64_t pos) {
  // Positions are not Python indexes: with two parameters, 0 and 1 are valid, while 2 and -1 both
  // give none. _IsParamOptional then answers false for that none.
  if (pos < 0 || pos >= static_cast<int64_t>(params.size())) return py::none();
  return params[static_cast<size_t>(pos)];
}

// The texts of one kind: which callback it was given for, and what is expected of it.
std::pair<K, K> KindTexts(ID k) {
  // The first text becomes the context and the second the expectation in _DoLogError. eDontCare
  // would land in the default branch, but _DoLogError handles that kind before it gets here.
  switch (k) {
    case ID::eSetupXtbl: return {K::eLogMsg_CallableSignature_TID_001, K::eLogMsg_CallableSignature_TID_010};
    case ID::eTearDownXtbl: return {K::eLogMsg_CallableSignature_TID_002, K::eLogMsg_CallableSignature_TID_009};
    case ID::eRunXtbl: return {K::eLogMsg_CallableSignature_TID_003, K::eLogMsg_CallableSignature_TID_010};
    case ID::eProcExtMsg: return {K::eLogMsg_CallableSignature_TID_004, K::eLogMsg_CallableSignature_TID_011};
    case ID::eProcIntMsg: return {K::eLogMsg_CallableSignature_TID_005, K::eLogMsg_CallableSignature_TID_011};
    case ID::eXProcessTgt:
    default: return {K::eLogMsg_CallableSignature_TID_012, K::eLogMsg_CallableSignature_TID_013};
  }
}

}  // namespace

py::handle _CallableSignature::Class() {
  // Importing the module registers the maker, and the maker calls _SetClass before it calls Class
  // again, so that inner call finds the class and the recursion ends. The returned handle is
  // borrowed; the global keeps the reference.
  if (!gSigClass) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.base.shapeverifier");
  if (!gSigClass && gSigMaker) gSigMaker();
  return gSigClass;
}

void _CallableSignature::_SetMaker(py::object (*maker_)()) { gSigMaker = maker_; }

void _CallableSignature::_SetClass(py::handle cls_) {
  // The first class wins. Borrowing adds one reference and release hands it to the global; a class
  // offered later is ignored and stays with its caller.
  if (!gSigClass) gSigClass = py::reinterpret_borrow<py::object>(cls_).release().ptr();
}

bool _CallableSignature::IsCallback(py::handle callable_, bool bCheckOnMethodOrFunc_) {
  if (!bCheckOnMethodOrFunc_) return PyCallable_Check(callable_.ptr()) == 1;
  return host::IsMethod(callable_) || host::IsFunction(callable_);
}

bool _CallableSignature::IsFunction(py::handle callable_) {
  return PyCallable_Check(callable_.ptr()) == 1 && host::IsFunction(callable_);
}

bool _CallableSignature::IsInstanceMethod(py::handle callable_) {
  return PyCallable_Check(callable_.ptr()) == 1 && host::IsMethod(callable_);
}

py::object _CallableSignature::_CreateInstance(ID callableID_, py::handle callable_, bool bCheckOnMethodOrFunc_) {
  if (!IsCallback(callable_, bCheckOnMethodOrFunc_)) return py::none();
  py::handle cls = Class();
  py::object sig = pyx::Attr(cls, "from_callable"_n)(callable_);
  // A callable may carry a ready-made signature of another class; the host hands it back.
  if (!pyx::IsInstance(sig, cls)) return py::none();
  // The class's constructor leaves the slot at None, so the kind has to be stored before the
  // object goes to _CheckSignature or ToStr, which both read it.
  py::setattr(sig, kKindSlot, pyx::EnumObject(callableID_));
  return sig;
}

// The default covers an object whose slot was never filled as well as one that has no such slot;
// both read as having no kind.
py::object _CallableSignature::callableID(py::handle sig_) { return py::getattr(sig_, kKindSlot, py::none()); }

py::object _CallableSignature::ToStr(py::handle sig_) {
  py::object kind = callableID(sig_);
  if (kind.is_none()) return py::none();
  // Calls the host class's __str__ explicitly. Taking str of the object would run the subclass's
  // own __str__, which calls ToStr again without end.
  std::string hostText = pyx::Str(pyx::CallAttr(pyx::Attr(Inspect(), "Signature"_n), "__str__"_n, sig_));
  return py::str(_CoreWordingVault::FormatText(K::eCallableSignature_ToString_01,
                                               {pyx::Str(pyx::Attr(kind, "compactName"_n)), hostText}));
}

bool _CallableSignature::_IsParamOptional(py::handle param_) {
  py::object paramCls = pyx::Attr(Inspect(), "Parameter"_n);
  if (!pyx::IsInstance(param_, paramCls)) return false;
  py::object kind = pyx::Attr(param_, "kind"_n);
  // *args and **kwargs carry no default, so the test further down would call them required; they
  // have to be recognised by kind first.
  if (kind.is(pyx::Attr(paramCls, "VAR_POSITIONAL"_n)) || kind.is(pyx::Attr(paramCls, "VAR_KEYWORD"_n))) return true;
  // Compared by identity because empty is a marker object and a default may define its own
  // equality. A parameter written x=None is optional, since None is not that marker.
  return !pyx::Attr(param_, "default"_n).is(pyx::Attr(paramCls, "empty"_n));
}

py::object _CallableSignature::_GetParameter(py::handle sig_, py::handle idx_) {
  return ParamAt(Params(sig_), pyx::IndexAsInt64(idx_));
}

bool _CallableSignature::_CheckSignature(py::handle sig_) {
  py::detail::make_caster<ID> kindCaster;
  if (!kindCaster.load(callableID(sig_), true)) return false;  // no kind
  const ID kind = py::detail::cast_op<ID>(kindCaster);
  if (kind == ID::eDontCare) return true;
  py::list params = Params(sig_);
  const size_t req = RequiredCount(kind), n = params.size();
  // For a message kind one parameter is required: () fails, (msg) and (msg, x=1) pass, (msg, x)
  // fails. For eTearDownXtbl none is: () and (x=0) pass, (x) fails.
  if (n < req) return false;
  // These three kinds require no parameter, so whatever the list holds is accepted.
  if (kind == ID::eSetupXtbl || kind == ID::eRunXtbl || kind == ID::eXProcessTgt) return true;
  // Only the first parameter after the required ones is examined.
  return n == req || _IsParamOptional(ParamAt(params, static_cast<int64_t>(req)));
}

bool _CallableSignature::_CheckSignatureParamsCount(py::handle sig_, py::handle minPosParamsCount_,
                                                    bool bIgnoreTail_) {
  const int64_t m = pyx::IndexAsInt64(minPosParamsCount_);
  if (m < 0) return true;
  py::list params = Params(sig_);
  const int64_t n = static_cast<int64_t>(params.size());
  if (n < m) return false;
  // With a minimum of 1, (a, b=2) passes and (a, b) fails, unless the tail is ignored, in which
  // case both pass.
  if (bIgnoreTail_ || n == m) return true;
  return _IsParamOptional(ParamAt(params, m));
}

void _CallableSignature::_DoLogError(ID callableID_, py::handle callable_, bool bCheckOnMethodOrFunc_) {
  const std::string text = pyx::Str(callable_);
  std::string msg;
  // The count check logs with eDontCare, a kind without texts of its own, so such a failure gets
  // the short message that names the callable alone. The same goes for an object that is no
  // callback at all.
  if (callableID_ == ID::eDontCare || !IsCallback(callable_, bCheckOnMethodOrFunc_)) {
    msg = _CoreWordingVault::FormatText(K::eLogMsg_CallableSignature_TID_006, {text});
  } else {
    auto [context, expected] = KindTexts(callableID_);
    K type = host::IsMethod(callable_) ? K::eLogMsg_CallableSignature_TID_007 : K::eLogMsg_CallableSignature_TID_008;
    msg = _CoreWordingVault::FormatText(K::eLogMsg_CallableSignature_TID_014,
                                        {_CoreWordingVault::GetText(type), _CoreWordingVault::GetText(context), text,
                                         _CoreWordingVault::GetText(expected)});
  }
  journalface::_LogErrorEC(_EFwErrorCode::UE_00034, msg);
}

bool _CallableSignature::CheckSignature(ID callableID_, py::handle callable_, bool bDoLogOnError_) {
  py::object sig = _CreateInstance(callableID_, callable_);
  // The none test has to come first, as _CheckSignature expects a signature object. With eDontCare
  // the result is true for any function or method whose signature can be taken.
  bool res = !sig.is_none() && _CheckSignature(sig);
  if (!res && bDoLogOnError_) _DoLogError(callableID_, callable_);
  return res;
}

namespace {
// The count check of a plain Python function, read from its code object as the host's
// signature of it lists the parameters (positional ones, *args, keyword-only ones,
// **kwargs; defaults from the last positional ones and the keyword-only defaults); empty
// for anything else (a function with a signature or a wrapped function of its own
// included), which the host's signature serves.
std::optional<bool> PlainFunctionCount(py::handle f_, int64_t m_, bool bIgnoreTail_) {
  if (!PyFunction_Check(f_.ptr())) return std::nullopt;
  // Reads the function's attribute dictionary without creating one; it is absent until an
  // attribute is set. The host's signature honours both names looked up here, so a function
  // decorated with functools.wraps has to take the slow way.
  if (PyObject** dp = _PyObject_GetDictPtr(f_.ptr()); dp && *dp) {
    for (const char* k : {"__signature__", "__wrapped__"}) {
      if (PyDict_GetItemString(*dp, k)) return std::nullopt;
    }
  }
  auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f_.ptr()));
  const int64_t pos = code->co_argcount, kwonly = code->co_kwonlyargcount;
  const bool varPos = (code->co_flags & CO_VARARGS) != 0, varKw = (code->co_flags & CO_VARKEYWORDS) != 0;
  // For def f(a, b=1, *args, c, **kw) this gives 2 + 1 + 1 + 1 = 5. Place 1 is b and optional,
  // place 2 is *args and optional, place 3 is c and required, place 4 is **kw and optional.
  const int64_t n = pos + (varPos ? 1 : 0) + kwonly + (varKw ? 1 : 0);
  if (m_ < 0) return true;
  if (n < m_) return false;
  if (bIgnoreTail_ || n == m_) return true;
  // Whether the parameter at place m_ is optional.
  if (m_ < pos) {
    PyObject* defs = PyFunction_GET_DEFAULTS(f_.ptr());
    const int64_t nd = defs ? PyTuple_GET_SIZE(defs) : 0;
    // Defaults belong to the last positional parameters: with pos 3 and two defaults, places 1 and
    // 2 are optional and place 0 is not.
    return m_ >= pos - nd;
  }
  int64_t i = m_ - pos;
  if (varPos) {
    if (i == 0) return true;
    // Steps over *args, which the signature lists between the positional and the keyword-only
    // parameters.
    --i;
  }
  if (i < kwonly) {
    PyObject* kwd = PyFunction_GET_KW_DEFAULTS(f_.ptr());
    if (!kwd) return false;
    // The code object orders its names differently: keyword-only names follow the positional ones
    // directly and the *args name comes after them. Hence pos + i with no place for *args.
    PyObject* name = PyTuple_GET_ITEM(code->co_localsplusnames, pos + i);
    const bool has = PyDict_GetItemWithError(kwd, name) != nullptr;
    // A null result means either a missing key or a failed lookup; the error flag tells them
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return has;
  }
  return true;  // **kwargs
}
}  // namespace

bool _CallableSignature::CheckSignatureParamsCount(py::handle callable_, py::handle minPosParamsCount_,
                                                   bool bIgnoreTail_, bool bDoLogOnError_) {
  // The shortcut needs neither inspect nor the signature class. A minimum that is not a Python int
  // goes the slow way, where it is converted after the signature has been taken.
  if (IsCallback(callable_, false) && PyLong_Check(minPosParamsCount_.ptr())) {
    if (std::optional<bool> r = PlainFunctionCount(callable_, pyx::IndexAsInt64(minPosParamsCount_), bIgnoreTail_)) {
      if (!*r && bDoLogOnError_) _DoLogError(ID::eDontCare, callable_, false);
      return *r;
    }
  }
  py::object sig = _CreateInstance(ID::eDontCare, callable_, false);
  bool res = !sig.is_none() && _CheckSignatureParamsCount(sig, minPosParamsCount_, bIgnoreTail_);
  if (!res && bDoLogOnError_) _DoLogError(ID::eDontCare, callable_, false);
  return res;
}

}  // namespace qyr
