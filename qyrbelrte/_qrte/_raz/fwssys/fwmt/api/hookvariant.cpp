#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookvariant.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/shapeverifier.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using CbK = _EXCallbackID;
using namespace shortnames;
namespace hv = hookvariant;

std::string VariantText(K k) { return _CoreWordingVault::GetText(k); }

// Names joined with one blank.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += _CommonDefines::_CHAR_SIGN_SPACE;
    out += p;
  }
  return out;
}

// One refusal of the set: its code and the text filled with the given values.
void Refuse(EC code, K textId, const std::vector<std::string>& values) {
  journalface::_XLogErrorEC(code, _CoreWordingVault::FormatText(textId, values));
}

// The callback arguments in argument order: kind and the text that names the argument.
struct ArgRow {
  CbK kind;
  K param{};
};
constexpr ArgRow kArgRows[] = {
    {CbK::eRun, K::eLogMsg_XRCTAgent_CB_PARAM_NAME_001},
    {CbK::eSetup, K::eLogMsg_XRCTAgent_CB_PARAM_NAME_002},
    {CbK::eTeardown, K::eLogMsg_XRCTAgent_CB_PARAM_NAME_003},
    {CbK::eProcExtMsg, K::eLogMsg_XRCTAgent_CB_PARAM_NAME_004},
    {CbK::eProcIntMsg, K::eLogMsg_XRCTAgent_CB_PARAM_NAME_005},
};

// The methods looked up on a phased instance, in look-up order.
constexpr std::pair<const char*, CbK> kMethodRows[] = {
    {hv::kRunMethod, CbK::eRun},
    {hv::kSetupMethod, CbK::eSetup},
    {hv::kTeardownMethod, CbK::eTeardown},
    {hv::kProcExtMsgMethod, CbK::eProcExtMsg},
    {hv::kProcIntMsgMethod, CbK::eProcIntMsg},
};

// The record behind an element of the set's list (the set stores only its own records).
_XCallback& Rec(py::handle obj) {
  _XCallback* r = _XCallback::FromPy(obj);
  if (!r) throw py::type_error("not a callback record");
  return *r;
}

// Cleans up every record of the list, in list order, and empties it.
void CleanUpAll(const py::list& recs) {
  py::tuple snapshot(recs);
  for (py::handle r : snapshot) Rec(r).CleanUp();
  recs.attr("clear"_n)();
}

// A valid wrapper of the callable (or of the named method of the instance), or null, as the
// wrapper's factory answers without warnings; a refused wrapper is cleaned up before it goes.
std::shared_ptr<_CoreInvocable> Wrap(py::handle ifsource_, py::handle methodName_) {
  auto w = std::make_shared<_CoreInvocable>(ifsource_, methodName_, false, false);
  if (w->isValid()) return w;
  w->CleanUp();
  return nullptr;
}

// The task class name of the reports: the given text, unless it is none or only blanks.
std::string TaskClassName(py::handle n) {
  if (PyUnicode_CheckExact(n.ptr())) {
    // The host's own strip in C++: blanks are what it takes away.
    if (PyUnicode_READY(n.ptr()) < 0) throw py::error_already_set();
    const Py_ssize_t len = PyUnicode_GET_LENGTH(n.ptr());
    const int kind = PyUnicode_KIND(n.ptr());
    const void* data = PyUnicode_DATA(n.ptr());
    for (Py_ssize_t i = 0; i < len; ++i)
      if (!Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i))) return pyx::Str(n);
    return VariantText(K::eLogMsg_HookVariant_TID_018);
  }
  if (PyUnicode_Check(n.ptr()) && py::len(n.attr("strip"_n)()) > 0) return pyx::Str(n);
  return VariantText(K::eLogMsg_HookVariant_TID_018);
}

}  // namespace

// ---- _XCallback ------------------------------------------------------------------------

_XCallback::_XCallback(py::object id_, py::object cbif_, py::object bGeneric_) {
  f_.Set(kBG, std::move(bGeneric_));
  f_.Set(kId, std::move(id_));
  f_.Set(kCbif, std::move(cbif_));
  try {
    const std::optional<CbK> k = pyx::EnumMemberOf<CbK>(f_.Get(kId));
    kind_.store(k ? static_cast<int>(*k) : kNoKind, std::memory_order_release);
  } catch (py::error_already_set&) {
    // Left to each query, which raises as before.
  }
}

_XCallback::_XCallback(py::object id_, std::shared_ptr<_CoreInvocable> cbif_, py::object bGeneric_)
    : _XCallback(std::move(id_), py::none(), std::move(bGeneric_)) {
  held_ = std::move(cbif_);
}

_XCallback::_XCallback(CbK id_, std::shared_ptr<_CoreInvocable> cbif_, py::object bGeneric_) {
  f_.Set(kBG, std::move(bGeneric_));
  f_.Set(kId, pyx::EnumObject(id_));
  f_.Set(kCbif, py::none());
  kind_.store(static_cast<int>(id_), std::memory_order_release);
  held_ = std::move(cbif_);
}

std::shared_ptr<_CoreInvocable> _XCallback::Held() const {
  std::lock_guard<pyx::BriefLock> g(heldM_);
  return held_;
}

py::object _XCallback::Wrapper() const {
  if (std::shared_ptr<_CoreInvocable> ci = Held()) return pyx::CastNew(ci);
  return f_.Get(kCbif);
}

namespace {
// Whether the wrapper's class keeps its own `_callbackFunction` (a replacement on the class
// is asked through the wrapper's object).
bool KeepsCallbackFunction() {
  static hopkit::ClassKeeps<_CoreInvocable> keeps("_callbackFunction");
  return keeps();
}
}  // namespace

// A record made without its constructor is none too (the caster's answer).
_XCallback* _XCallback::FromPy(py::handle obj_) { return pyx::As<_XCallback>(obj_); }

std::optional<CbK> _XCallback::kind() const {
  const int k = kind_.load(std::memory_order_acquire);
  if (k >= 0) return static_cast<CbK>(k);
  if (k == kNoKind) return std::nullopt;
  return pyx::EnumMemberOf<CbK>(f_.Get(kId));
}

py::object _XCallback::isGeneric() const {
  if (!isValid()) return py::bool_(false);
  return f_.Get(kBG);
}

py::object _XCallback::WrapperAttr(const char* name_) const {
  if (!isValid()) return py::none();
  py::object w = Wrapper();
  return w.is_none() ? w : pyx::Attr(w, name_);
}

py::object _XCallback::CallbackFunction() const {
  if (!isValid()) return py::none();
  if (std::shared_ptr<_CoreInvocable> ci = Held(); ci && KeepsCallbackFunction()) return ci->_callbackFunction();
  py::object w = Wrapper();
  // The runtime's own wrapper in C++ while its class keeps the member.
  static const pyx::Hop<_CoreInvocable> hop("_callbackFunction");
  if (const _CoreInvocable* ci = hop.Native(w)) return ci->_callbackFunction();
  return w.is_none() ? w : pyx::Attr(w, hop.name());
}

py::object _XCallback::Call(py::args args_, py::kwargs kwargs_) {
  // A clean-up that has begun (its flag is set first) may be half-way through the wrapper.
  if (_isCleanedUp() || !isValid()) return py::none();
  if (std::shared_ptr<_CoreInvocable> ci = Held()) return ci->Call(args_, kwargs_);
  py::object w = f_.Get(kCbif);
  if (w.is_none()) return w;
  if (_CoreInvocable* ci = pyx::As<_CoreInvocable>(w, pyx::exactly)) return ci->Call(args_, kwargs_);
  return w(*args_, **kwargs_);
}

bool _XCallback::TargetV(PyObject* const* argv_, size_t n_, py::object& callee_, size_t& skip_) {
  if (_isCleanedUp() || !isValid()) return false;
  if (std::shared_ptr<_CoreInvocable> ci = Held()) return ci->TargetV(argv_, n_, callee_, skip_);
  py::object w = f_.Get(kCbif);
  if (w.is_none()) return false;
  if (_CoreInvocable* ci = pyx::As<_CoreInvocable>(w, pyx::exactly)) return ci->TargetV(argv_, n_, callee_, skip_);
  callee_ = std::move(w);
  skip_ = 0;
  return true;
}

py::object _XCallback::CallV(PyObject* const* argv_, size_t n_, bool offset_) {
  py::object f;
  size_t skip = 0;
  if (!TargetV(argv_, n_, f, skip)) return py::none();
  PyObject* r = PyObject_Vectorcall(f.ptr(), argv_ + skip, (n_ - skip) | (offset_ ? PY_VECTORCALL_ARGUMENTS_OFFSET : 0), nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

bool _XCallback::CheckCallbackSignature(py::handle rctClassName_) { return CheckSignature(rctClassName_, nullptr); }

bool _XCallback::CheckCallbackSignature(const std::string& rctClassName_) {
  return CheckSignature(py::handle(), &rctClassName_);
}

bool _XCallback::CheckCallbackSignature(const hv::LazyText& rctClassName_) {
  return CheckSignature(py::handle(), nullptr, &rctClassName_);
}

bool _XCallback::CheckSignature(py::handle clsObj_, const std::string* cls_, const hv::LazyText* lazy_) {
  py::object id = f_.Get(kId);
  if (id.is_none()) return false;
  // The runtime's own wrapper in C++ (exactly its class, as `Call` takes it); another by name.
  const std::shared_ptr<_CoreInvocable> held = Held();
  py::object w = held ? py::object(py::none()) : f_.Get(kCbif);
  const _CoreInvocable* ci = held ? held.get() : pyx::As<_CoreInvocable>(w, pyx::exactly);
  py::object fn = ci ? ci->_callbackFunction() : w.is_none() ? py::none() : pyx::Attr(w, "_callbackFunction"_n);
  if (PyCallable_Check(fn.ptr()) != 1) {
    report::Fatal(EC::VFE_00567);
    return false;
  }
  // The class name as text where the caller gave it as text (or makes it for a report), else
  // converted here as before.
  std::optional<std::string> clsNow;
  if (!cls_ && !lazy_) clsNow = pyx::Str(clsObj_);
  auto cls = [&]() -> const std::string& { return clsNow ? *clsNow : cls_ ? *cls_ : (*lazy_)(); };
  // The callable's name only for a report: a plain text converted when one is made (no
  // effects), anything else converted here as before.
  const py::object nameObj = ci ? ci->callbackName() : pyx::Attr(w, "callbackName"_n);
  std::optional<std::string> nameNow;
  if (!PyUnicode_CheckExact(nameObj.ptr())) nameNow = pyx::Str(nameObj);
  auto nameText = [&] { return nameNow ? *nameNow : pyx::Str(nameObj); };
  auto by = [&](_ECIFSpecType t, const pyx::Name& n) { return ci ? ci->isSpecifiedBy(t) : pyx::Attr(w, n, pyx::truth); };
  if (!by(_ECIFSpecType::eByFunction, "isSpecifiedByFunction"_n) &&
      !by(_ECIFSpecType::eByCallableInstance, "isSpecifiedByCallableInstance"_n) &&
      !by(_ECIFSpecType::eByInstanceMethod, "isSpecifiedByInstanceMethod"_n)) {
    Refuse(EC::UE_00227, K::eLogMsg_HookVariant_TID_012, {cls(), nameText()});
    return false;
  }

  const bool generic = pyx::Truth(f_.Get(kBG));
  const std::optional<CbK> member = kind();
  const int64_t k = member ? static_cast<int64_t>(*member) : pyx::IndexAsInt64(id);
  int64_t count;
  bool ignoreTail;
  if (k == static_cast<int64_t>(CbK::eTeardown)) {
    count = generic ? 1 : 0;
    ignoreTail = false;
  } else if (k < static_cast<int64_t>(CbK::eTeardown)) {
    count = generic ? 1 : -1;
    ignoreTail = true;
  } else {
    count = generic ? 2 : 1;
    ignoreTail = false;
  }

  bool ok;
  try {
    ok = _CallableSignature::CheckSignatureParamsCount(fn, py::int_(count), ignoreTail, false);
  } catch (py::error_already_set& e) {
    // The host cannot tell the parameter list (some built-ins): refused like a misfit.
    if (!e.matches(PyExc_Exception)) throw;
    ok = false;
  }
  if (ok) return true;
  const std::string name = nameText();
  std::string msg;
  if (count < 1) {
    msg = _CoreWordingVault::FormatText(K::eLogMsg_HookVariant_TID_015, {cls(), name, name});
  } else {
    msg = _CoreWordingVault::FormatText(K::eLogMsg_HookVariant_TID_013, {cls(), name, std::to_string(count), name});
    if (generic) msg += VariantText(K::eLogMsg_HookVariant_TID_014);
  }
  journalface::_XLogErrorEC(EC::UE_00228, msg);
  return false;
}

py::object _XCallback::ToStringPy() const {
  py::object id = f_.Get(kId);
  if (id.is_none()) return py::none();
  const std::shared_ptr<_CoreInvocable> held = Held();
  py::object w = held ? py::object(py::none()) : f_.Get(kCbif);
  std::string mid = pyx::Truth(f_.Get(kBG)) ? VariantText(K::eHookVariant_XCallback_ToString_001)
                                            : std::string(_CommonDefines::_STR_EMPTY);
  py::object compact = py::getattr(id, "compactName"_n, py::str(id));
  const _CoreInvocable* ci = held ? held.get() : pyx::As<_CoreInvocable>(w, pyx::exactly);
  py::object name = ci ? ci->callbackName() : w.is_none() ? py::none() : pyx::Attr(w, "callbackName"_n);
  return py::str(_CoreWordingVault::FormatText(K::eHookVariant_XCallback_ToString_002,
                                               {mid, pyx::Str(compact), pyx::Str(name)}));
}

std::string _XCallback::_ToString() {
  py::object t = ToStringPy();
  return t.is_none() ? std::string() : pyx::Str(t);
}

void _XCallback::_CleanUp() {
  if (std::shared_ptr<_CoreInvocable> ci = Held()) {
    hopkit::CleanUpHeld(ci);
  } else {
    hopkit::CleanUpIfAny(f_.Get(kCbif));
  }
  f_.Set(kBG, py::none());
  kind_.store(kNoKind, std::memory_order_release);
  f_.Set(kId, py::none());
  f_.Set(kCbif, py::none());
  std::shared_ptr<_CoreInvocable> gone;
  {
    std::lock_guard<pyx::BriefLock> g(heldM_);
    gone.swap(held_);
  }
}

// ---- _HookVariant ----------------------------------------------------------------------

py::tuple _HookVariant::ErrRet() {
  return py::make_tuple(true, py::none(), py::none(), py::none(), py::none(), py::none(), py::none());
}

namespace {

// The argument check's refusals (reported here); `name_` gives the class name's text, made
// only for a report.
template <class NameFn>
bool ArgsRefused(NameFn&& name_, const py::handle (&cbs_)[5], py::handle cbXFInst_) {
  bool any = false;
  for (py::handle cb : cbs_) any = any || !cb.is_none();
  if (!any && cbXFInst_.is_none()) {
    Refuse(EC::UE_00229, K::eLogMsg_HookVariant_TID_001, {name_()});
    return true;
  }
  if (any && !cbXFInst_.is_none()) {
    // The parameters' names only for the report.
    std::vector<std::string> given;
    for (size_t i = 0; i < std::size(cbs_); ++i)
      if (!cbs_[i].is_none()) given.push_back(VariantText(kArgRows[i].param));
    Refuse(EC::UE_00219, K::eLogMsg_HookVariant_TID_005, {name_(), VariantText(K::eLogMsg_XRCTAgent_CB_PARAM_NAME_006), Join(given)});
    return true;
  }
  return false;
}

}  // namespace

py::tuple _HookVariant::HelperB(py::handle rctCName_, py::handle cbR_, py::handle cbS_, py::handle cbT_,
                                py::handle cbProcXMsg_, py::handle cbProcIMsg_, py::handle cbXFInst_) {
  const py::handle cbs[] = {cbR_, cbS_, cbT_, cbProcXMsg_, cbProcIMsg_};
  if (ArgsRefused([&] { return pyx::Str(rctCName_); }, cbs, cbXFInst_)) return ErrRet();
  return py::make_tuple(false, cbR_, cbS_, cbT_, cbProcXMsg_, cbProcIMsg_, cbXFInst_);
}

bool _HookVariant::HelperA(py::handle callback_) {
  if (callback_.is_none()) return false;
  // A callable without a qualified name is none of the interface's own methods.
  py::object qn = py::getattr(callback_, "__qualname__"_n, py::none());
  if (!PyUnicode_Check(qn.ptr())) return false;
  std::string s = pyx::Str(qn);
  std::string first = s.substr(0, s.find(_CommonDefines::_CHAR_SIGN_DOT));
  return first == hv::kPhasedIfClass || first == hv::kPhasedRefIfClass;
}

_HookVariant::_HookVariant(py::handle rctClassName_, py::handle cbRun_, py::handle cbSetup_, py::handle cbTeardown_,
                           py::handle cbProcExtMsg_, py::handle cbProcIntMsg_, py::handle cbPhXFInst_, bool bMsgCase_,
                           bool bBlockingExtQ_, py::handle bGenericParam_, bool bIQueueEnabled_) {
  f_.Set(kA, py::none());
  f_.Set(kI, py::none());
  // A plain text or none names the class without effects: its text is made only for a
  // report. A text of a subclass is asked (its strip) here, as before.
  std::optional<std::string> now;
  if (PyUnicode_Check(rctClassName_.ptr()) && !PyUnicode_CheckExact(rctClassName_.ptr()))
    now = TaskClassName(rctClassName_);
  const hv::LazyText name([&] { return now ? *now : TaskClassName(rctClassName_); });
  HelperC(name, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_, cbPhXFInst_,
          bMsgCase_ || bBlockingExtQ_, bBlockingExtQ_, bGenericParam_, bIQueueEnabled_);
}

void _HookVariant::Invalidate() {
  f_.Set(kA, py::none());
  f_.Set(kI, py::none());
}

void _HookVariant::HelperC(const hv::LazyText& name, py::handle cbR_, py::handle cbS_, py::handle cbT_,
                           py::handle cbProcXMsg_, py::handle cbProcIMsg_, py::handle cbXFInst_, bool bMsg_,
                           bool bBlockingExtQ_, py::handle bGenericParam_, bool bIQueueEnabled_) {
  // The argument check as HelperB makes it, without its tuple (the name is the text it was
  // given).
  const py::handle cbs[] = {cbR_, cbS_, cbT_, cbProcXMsg_, cbProcIMsg_};
  if (ArgsRefused([&] { return name(); }, cbs, cbXFInst_)) return;

  py::object inst = py::reinterpret_borrow<py::object>(cbXFInst_);
  if (!inst.is_none() && host::IsClass(inst)) {
    try {
      inst = inst();
    } catch (py::error_already_set& e) {
      // Whatever the application's class raises refuses the set.
      Refuse(EC::UE_00225, K::eLogMsg_HookVariant_TID_004,
             {name(), pyx::Str(py::getattr(cbXFInst_, "__name__"_n, cbXFInst_)), pyx::Str(e.value())});
      return;
    }
  }

  py::list recs;
  try {
    Collect(name, cbs, inst, recs, bMsg_, bBlockingExtQ_, bGenericParam_, bIQueueEnabled_);
  } catch (py::error_already_set&) {
    // What the application's code or the host raises passes on; nothing is left behind.
    pyx::Quietly([&] {
      CleanUpAll(recs);
      CleanUp();
    });
    Invalidate();
    throw;
  }
}

void _HookVariant::Collect(const hv::LazyText& name, const py::handle (&cbs)[5], const py::object& inst, py::list& recs,
                           bool bMsg_, bool bBlockingExtQ_, py::handle bGenericParam_, bool bIQueueEnabled_) {
  const py::object generic = py::reinterpret_borrow<py::object>(bGenericParam_);
  auto add = [&](CbK kind, const std::shared_ptr<_CoreInvocable>& w) {
    recs.append(pyx::CastNew(std::make_shared<_XCallback>(kind, w, generic)));
  };

  if (!inst.is_none()) {
    for (const auto& [method, kind] : kMethodRows) {
      std::shared_ptr<_CoreInvocable> w = Wrap(inst, py::str(method));
      if (!w) continue;
      if (HelperA(w->_callbackFunction())) {
        w->CleanUp();
        continue;
      }
      add(kind, w);
    }
    if (recs.empty()) {
      std::vector<std::string> methods;
      for (const auto& row : kMethodRows)
        if (row.second != CbK::eProcIntMsg || bIQueueEnabled_) methods.emplace_back(row.first);
      Refuse(EC::UE_00230, K::eLogMsg_HookVariant_TID_016,
             {name(), VariantText(K::eLogMsg_XRCTAgent_CB_PARAM_NAME_006), Join(methods)});
      return;
    }
  } else {
    for (size_t i = 0; i < std::size(kArgRows); ++i) {
      py::handle cb = cbs[i];
      if (cb.is_none()) continue;
      std::shared_ptr<_CoreInvocable> w = Wrap(cb, py::none());
      if (!w) {
        // Any callable that cannot be wrapped refuses the set: a task must not run
        // without a callback that its application gave.
        CleanUpAll(recs);
        Refuse(EC::UE_00220, K::eLogMsg_HookVariant_TID_006, {name(), VariantText(kArgRows[i].param)});
        return;
      }
      add(kArgRows[i].kind, w);
    }
  }

  f_.Set(kA, recs);
  f_.Set(kI, inst);

  // One callable for two kinds (a set holds at most one record per row). A single record has
  // none to share with: its function is asked only where that runs code (a replaced member).
  py::object seen[std::size(kArgRows)];
  size_t nSeen = 0;
  const bool single = PyList_GET_SIZE(recs.ptr()) == 1 && KeepsCallbackFunction();
  for (Py_ssize_t at = 0; !single && at < PyList_GET_SIZE(recs.ptr()); ++at) {
    py::handle r = PyList_GET_ITEM(recs.ptr(), at);
    _XCallback& rec = Rec(r);
    py::object fn = rec.CallbackFunction();
    bool dup = false;
    for (size_t i = 0; i < nSeen; ++i) {
      if (pyx::Equal(fn, seen[i])) {
        dup = true;
        break;
      }
    }
    if (!dup) {
      if (nSeen < std::size(seen)) seen[nSeen++] = std::move(fn);
      continue;
    }
    Invalidate();
    std::string cbName = pyx::Str(rec.WrapperAttr("callbackName"));
    if (pyx::EnumMemberOf<_ECIFSpecType>(rec.WrapperAttr("ifSpecType")) == _ECIFSpecType::eByCallableInstance) {
      py::object src = rec.WrapperAttr("ifsoruce");
      cbName = _CoreWordingVault::FormatText(
          K::eMisc_Shared_FmtStr_029, {pyx::Str(py::type::of(src).attr("__name__"_n)), cbName});
    }
    Refuse(EC::UE_00226, K::eLogMsg_HookVariant_TID_011, {name(), cbName});
    break;
  }

  if (isValid()) {
    for (py::handle r : recs) {
      if (!Rec(r).CheckCallbackSignature(name)) {
        Invalidate();
        break;
      }
    }
  }
  if (!isValid()) {
    CleanUpAll(recs);
    return;
  }
  if (!KindRules(name, bMsg_, bBlockingExtQ_, bIQueueEnabled_)) CleanUp();
}

bool _HookVariant::KindRules(const hv::LazyText& name, bool bMsg_, bool bBlockingExtQ_, bool bIQueueEnabled_) {
  // The first record of each kind asked, from one walk of the records.
  py::object run = py::none(), ext = py::none(), in = py::none();
  auto take = [&](py::handle r) {
    const std::optional<CbK> k = Rec(r).kind();
    py::object* slot = k == CbK::eRun ? &run : k == CbK::eProcExtMsg ? &ext : k == CbK::eProcIntMsg ? &in : nullptr;
    if (slot && slot->is_none()) *slot = py::reinterpret_borrow<py::object>(r);
  };
  py::object a = f_.Get(kA);
  if (PyList_CheckExact(a.ptr())) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a.ptr()); ++i)
      take(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(a.ptr(), i)));
  } else {
    for (py::handle r : Records()) take(r);
  }
  auto cbName = [](const py::object& r) { return pyx::Str(Rec(r).WrapperAttr("callbackName")); };
  // The parameters' names, only for a report.
  auto p4 = [] { return VariantText(K::eLogMsg_XRCTAgent_CB_PARAM_NAME_004); };
  auto p6 = [] { return VariantText(K::eLogMsg_XRCTAgent_CB_PARAM_NAME_006); };

  if (bMsg_ && !in.is_none() && !bIQueueEnabled_) {
    Refuse(EC::UE_00221, K::eLogMsg_HookVariant_TID_008, {name(), cbName(in)});
    return false;
  }
  if (bMsg_ && ext.is_none() && in.is_none()) {
    std::vector<std::string> names;
    if (bIQueueEnabled_) names.push_back(VariantText(K::eLogMsg_XRCTAgent_CB_PARAM_NAME_005));
    names.push_back(p4());
    names.push_back(p6());
    Refuse(EC::UE_00233, K::eLogMsg_HookVariant_TID_019, {name(), Join(names)});
    return false;
  }
  if (bMsg_ && bBlockingExtQ_ && ext.is_none()) {
    Refuse(EC::UE_00222, K::eLogMsg_HookVariant_TID_009, {name(), Join({p4(), p6()})});
    return false;
  }
  if (bMsg_ && bBlockingExtQ_ && !run.is_none()) {
    Refuse(EC::UE_00223, K::eLogMsg_HookVariant_TID_010, {name(), Join({cbName(run), cbName(ext)})});
    return false;
  }
  if (!bMsg_ && (!ext.is_none() || !in.is_none())) {
    std::vector<std::string> names;
    if (!ext.is_none()) names.push_back(cbName(ext));
    if (!in.is_none()) names.push_back(cbName(in));
    Refuse(EC::UE_00234, K::eLogMsg_HookVariant_TID_003, {name(), Join(names)});
    return false;
  }
  if (!bBlockingExtQ_ && run.is_none()) {
    Refuse(EC::UE_00231, K::eLogMsg_HookVariant_TID_017, {name(), Join({p4(), p6()})});
    return false;
  }
  return true;
}

py::tuple _HookVariant::Records() const {
  py::object a = f_.Get(kA);
  if (a.is_none()) return py::tuple();
  return py::reinterpret_steal<py::tuple>(PySequence_Tuple(a.ptr()));
}

py::object _HookVariant::isGeneric() const {
  // Asked per message: the first record of a list or tuple read in place, no copy made.
  py::object a = f_.Get(kA);
  if (PyList_CheckExact(a.ptr()) || PyTuple_CheckExact(a.ptr())) {
    if (PySequence_Fast_GET_SIZE(a.ptr()) == 0) return py::bool_(false);
    py::object first = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(a.ptr(), 0));
    return Rec(first).isGeneric();
  }
  py::tuple recs = Records();
  if (recs.empty()) return py::bool_(false);
  return Rec(recs[0]).isGeneric();
}

int64_t _HookVariant::numCallbacks() const { return static_cast<int64_t>(Records().size()); }

py::object _HookVariant::GetCallback(CbK cid_) const {
  // Asked a dozen times per task made: a plain list walked in place (each record held while
  // it is asked), no snapshot made; anything else through its copy.
  py::object a = f_.Get(kA);
  if (PyList_CheckExact(a.ptr())) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a.ptr()); ++i) {
      py::object r = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(a.ptr(), i));
      if (Rec(r).Is(cid_)) return r;
    }
    return py::none();
  }
  for (py::handle r : Records())
    if (Rec(r).Is(cid_)) return py::reinterpret_borrow<py::object>(r);
  return py::none();
}

void _HookVariant::GetCallbacks(const _EXCallbackID* cids_, size_t n_, py::object* out_) const {
  for (size_t j = 0; j < n_; ++j) out_[j] = py::none();
  py::object a = f_.Get(kA);
  if (!PyList_CheckExact(a.ptr())) {
    for (size_t j = 0; j < n_; ++j) out_[j] = GetCallback(cids_[j]);
    return;
  }
  // The first record of each kind, as GetCallback finds it.
  size_t left = n_;
  for (Py_ssize_t i = 0; left && i < PyList_GET_SIZE(a.ptr()); ++i) {
    py::object r = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(a.ptr(), i));
    const std::optional<CbK> k = Rec(r).kind();
    if (!k) continue;
    for (size_t j = 0; j < n_; ++j) {
      if (cids_[j] == *k && out_[j].is_none()) {
        out_[j] = r;
        --left;
      }
    }
  }
}

py::object _HookVariant::GetCallback(py::handle cid_) const {
  if (!isValid()) return py::none();
  std::optional<CbK> k = pyx::EnumMemberOf<CbK>(cid_);
  if (!k) {
    report::Fatal(EC::VFE_00566);
    return py::none();
  }
  return GetCallback(*k);
}

py::object _HookVariant::ToStringPy() const {
  if (!isValid()) return py::none();
  py::tuple recs = Records();
  std::string joined;
  for (py::handle r : recs) joined += Rec(r)._ToString();
  bool generic = !recs.empty() && pyx::Truth(Rec(recs[0]).isGeneric());
  return py::str(_CoreWordingVault::FormatText(K::eHookVariant_ToString_001,
                                               {generic ? "True" : "False", std::to_string(recs.size()), joined}));
}

std::string _HookVariant::_ToString() {
  py::object t = ToStringPy();
  return t.is_none() ? std::string() : pyx::Str(t);
}

void _HookVariant::_CleanUp() {
  py::object a = f_.Get(kA);
  if (!a.is_none()) {
    // The application's instance is left alone: the set only drops it.
    CleanUpAll(py::reinterpret_borrow<py::list>(a));
    f_.Set(kA, py::none());
  }
  f_.Set(kI, py::none());
}

}  // namespace qyr
