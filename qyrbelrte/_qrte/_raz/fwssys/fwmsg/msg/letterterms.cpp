#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/badgecount.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/rowsepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

// ---- kinds of ids -------------------------------------------------------------------------

namespace msgids {

bool IsIntEnumMember(py::handle id_) { return pyx::IsIntEnumMember(id_); }

py::object PlainValue(py::handle id_) {
  if (IsIntEnumMember(id_)) return id_.attr("value");
  return py::reinterpret_borrow<py::object>(id_);
}

std::string NumberText(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return pyx::Str(v_);
  py::object n = py::reinterpret_steal<py::object>(PyNumber_Long(v_.ptr()));
  if (!n) throw py::error_already_set();
  return pyx::Str(n);
}

bool IsFrontEndDontCare(py::handle v_) { return IsFrontID(v_, &FrontIds::dontCare); }

namespace {
std::atomic<long> gPid{0};
void ForgetPid() { gPid.store(0, std::memory_order_relaxed); }
}  // namespace

long ProcessID() {
  long p = gPid.load(std::memory_order_relaxed);
  if (p != 0) return p;
  static std::once_flag hooked;
  std::call_once(hooked, [] { pthread_atfork(nullptr, nullptr, &ForgetPid); });
  p = static_cast<long>(getpid());
  gPid.store(p, std::memory_order_relaxed);
  return p;
}

pyx::AnyThreadRef WeakRefTo(py::handle obj_) {
  if (!PyType_SUPPORTS_WEAKREFS(Py_TYPE(obj_.ptr()))) return pyx::AnyThreadRef();
  PyObject* w = PyWeakref_NewRef(obj_.ptr(), nullptr);
  if (!w) {
    PyErr_Clear();
    return pyx::AnyThreadRef();
  }
  return pyx::AnyThreadRef(py::reinterpret_steal<py::object>(w));
}

py::object WeakTarget(const pyx::AnyThreadRef& ref_) {
  if (ref_.empty()) return py::object();
  PyObject* o = PyWeakref_GetObject(ref_.ptr());  // borrowed; None once it is gone
  if (!o || o == Py_None) {
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(o);
}

long long KeyableID(py::handle id_) {
  long long id = 0;
  return PlainInt64(id_.ptr(), id) ? id : 0;
}

pyx::MemoKey MemoKeyNow(py::handle by_, bool badges_) {
  return pyx::MemoKey::Now()
      .Of(by_.ptr())
      .Count(rowsepoch::RowsEpoch().load(std::memory_order_acquire))
      .Count(jobstate::Epoch())
      .Count(badges_ ? badgecount::Read() : 0)
      .Count(static_cast<uint64_t>(ProcessID()));
}

namespace {
// The front end's module, imported once (kept for ever, as `pyx::Import` keeps it).
PyObject* ApiModule() {
  static std::atomic<PyObject*> api{nullptr};
  PyObject* mod = api.load(std::memory_order_acquire);
  if (!mod) {
    mod = pyx::Import("qyrbelrte.api").ptr();
    api.store(mod, std::memory_order_release);
  }
  return mod;
}

// The dictionary of a plain module, else null.
PyObject* ModuleDict(PyObject* mod_) { return Py_IS_TYPE(mod_, &PyModule_Type) ? PyModule_GetDict(mod_) : nullptr; }
}  // namespace

py::object ApiClass(const char* name_) {
  // By an interned name: the module's dictionary is then asked by identity. What its
  // dictionary holds is read at each call, and a name it lacks (a name the module makes on
  // first access) or a module of another type goes the host's way.
  PyObject* mod = ApiModule();
  PyObject* key = pyx::InternedName(name_);
  if (Py_IS_TYPE(mod, &PyModule_Type)) {
    if (PyObject* hit = PyDict_GetItemWithError(PyModule_GetDict(mod), key)) return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  PyObject* r = PyObject_GetAttr(mod, key);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

const FrontIds& Front() {
  // Replaced (never freed) when the front end's class is another object than the one read.
  static std::atomic<FrontIds*> cur{nullptr};
  // The class the module's dictionary held, kept (held) under the dictionary's version (under
  // the GIL): while it is unchanged, so is the class it holds, and it is not asked again.
  static auto* kept = new pyx::Memo<pyx::HeldObject>("the front end's predefined ids class (Front)", "kept-front-ids");
  FrontIds* f = cur.load(std::memory_order_acquire);
  PyObject* d = ModuleDict(ApiModule());
  pyx::MemoKey key;  // none without a dictionary
  if (d) key = pyx::MemoKey::Now().Of(d).Dict(d);
  auto ask = [] { return pyx::HeldObject{ApiClass("EXmsgPredefinedID")}; };
  if (f && kept->Find(key, [f](const pyx::HeldObject& h_) { return h_.obj.ptr() == f->cls.ptr(); }, ask)) return *f;
  py::object cls = ask().obj;
  if (!f || f->cls.ptr() != cls.ptr()) {
    f = new FrontIds(cls.release());
    cur.store(f, std::memory_order_release);
  }
  // A name the module makes on first access (not in its dictionary) is asked every time.
  const bool held = d && PyDict_GetItemWithError(d, pyx::InternedName("EXmsgPredefinedID")) == f->cls.ptr();
  if (PyErr_Occurred()) throw py::error_already_set();
  if (held) kept->Keep(key, pyx::HeldObject{py::reinterpret_borrow<py::object>(f->cls.ptr())});
  return *f;
}

py::handle FrontIds::Member(Slot s_) const {
  if (PyObject* p = m_[s_].load(std::memory_order_acquire)) return p;
  py::object v = s_ == kMin        ? py::object(cls.attr("MinUserDefinedID").attr("value"))
                 : s_ == kDontCare ? py::object(cls.attr("DontCare"))
                 : s_ == kBroadcast ? py::object(cls.attr("Broadcast"))
                                    : py::object(cls.attr("MainTask"));
  PyObject* expected = nullptr;
  if (m_[s_].compare_exchange_strong(expected, v.ptr(), std::memory_order_acq_rel)) return v.release();
  return expected;
}

bool IsFrontID(py::handle v_, py::handle (FrontIds::*m_)() const) {
  const FrontIds& f = Front();
  return pyx::IsInstance(v_, f.cls) && pyx::Equal(v_, (f.*m_)());
}

namespace {
// The switches asked on a message's way, with their C++ answers, and the module's own
// function of each as first seen (a C++ function of that name), set under the GIL. The
// name as a caller passed it (a literal) and the function the module's namespace held at a
// version of it are kept, so that a call finds both without searching while it is unchanged.
struct Switch {
  const char* name = nullptr;
  bool (*answer)() = nullptr;
  PyObject* own = nullptr;
  const char* seenAs = nullptr;
  PyObject* dict = nullptr;
  uint64_t version = 0;
  PyObject* value = nullptr;  // borrowed: the namespace holds it while its version is unchanged
};
Switch gSwitches[] = {
    {"_IsAnonymousAddressingEnabled", &corecommons::_IsAnonymousAddressingEnabled, nullptr},
    {"_IsAutoCreateClusterEnabled", &corecommons::_IsAutoCreateClusterEnabled, nullptr},
    {"_IsCustomPayloadSerDesEnabled", &corecommons::_IsCustomPayloadSerDesEnabled, nullptr},
    {"_IsInternalQueueSupportEnabled", &corecommons::_IsInternalQueueSupportEnabled, nullptr},
    {"_IsNegativeDispatchFiltersEnabled", &corecommons::_IsNegativeDispatchFiltersEnabled, nullptr},
    {"_IsSelfExternalMessagingEnabled", &corecommons::_IsSelfExternalMessagingEnabled, nullptr},
    {"_IsSenderExternalQueueSupportMandatory", &corecommons::_IsSenderExternalQueueSupportMandatory, nullptr},
    {"_IsSubsysMsgDisabled", &corecommons::_IsSubsysMsgDisabled, nullptr},
};

bool IsCppFunctionNamed(PyObject* fn_, const char* name_) {
  if (!PyCFunction_Check(fn_)) return false;
  const PyMethodDef* d = reinterpret_cast<PyCFunctionObject*>(fn_)->m_ml;
  return d && d->ml_name && std::strcmp(d->ml_name, name_) == 0;
}

Switch* SwitchNamed(const char* name_) {
  for (Switch& s : gSwitches)
    if (s.seenAs == name_ && std::strcmp(s.name, name_) == 0) return &s;
  for (Switch& s : gSwitches)
    if (std::strcmp(s.name, name_) == 0) {
      s.seenAs = name_;
      return &s;
    }
  return nullptr;
}
}  // namespace

bool FeatureSwitch(const char* name_) {
  // Asked by name (a stand-in of the switch answers); while the module still holds its own
  // function, answered in C++ without the call.
  constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.assys.corecommons";
  Switch* s = SwitchNamed(name_);
  // The module as its first import answered (what the import cache keeps for the process).
  static PyObject* mod = nullptr;  // set under the GIL
  if (s && !mod) mod = pyx::Import(kModule).ptr();
  PyObject* m = s ? mod : nullptr;
  PyObject* d = m && Py_IS_TYPE(m, &PyModule_Type) ? PyModule_GetDict(m) : nullptr;
  if (d && !PyDict_CheckExact(d)) d = nullptr;
  if (d && s->value && d == s->dict && DictVersion(d) == s->version) {
    if (s->value == s->own) return s->answer();
    return pyx::Truth(py::reinterpret_borrow<py::object>(s->value)());
  }
  py::object f = pyx::ImportAttr(kModule, name_);
  PyObject* fn = f.ptr();
  if (!s) return pyx::Truth(f());
  if (!s->own && IsCppFunctionNamed(fn, name_)) s->own = f.inc_ref().ptr();  // kept for the process's life
  // Kept only where the namespace itself holds what the read answered.
  PyObject* key = d ? pyx::refdetail::InternedName(name_) : nullptr;
  if (d && !key) throw py::error_already_set();
  PyObject* held = key ? PyDict_GetItemWithError(d, key) : nullptr;
  if (!held && PyErr_Occurred()) throw py::error_already_set();
  s->dict = held == fn ? d : nullptr;
  s->version = held == fn ? DictVersion(d) : 0;
  s->value = held == fn ? fn : nullptr;
  if (fn == s->own) return s->answer();
  return pyx::Truth(f());
}

}  // namespace msgids

namespace {

using K = _ECoreWordingKey;

// The outcome of judging an argument: valid, refused, or a list where lists are not allowed.
enum class Verdict { kValid, kRefused, kListNotAllowed };

// One argument: a list (the host's list or a subtype; no other sequence) is judged element
// by element where lists are allowed, the first refused element deciding; an empty list is
// refused.
template <class F>
Verdict Judge(py::handle id_, bool bAllowAsList_, F&& elementValid) {
  if (!PyList_Check(id_.ptr())) return elementValid(id_) ? Verdict::kValid : Verdict::kRefused;
  if (!bAllowAsList_) return Verdict::kListNotAllowed;
  if (PyList_GET_SIZE(id_.ptr()) == 0) return Verdict::kRefused;
  // The size is read again at each step: a comparison may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(id_.ptr()); ++i) {
    py::object el = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(id_.ptr(), i));
    if (!elementValid(el)) return Verdict::kRefused;
  }
  return Verdict::kValid;
}

// Reports a refusal once: the text of a list given where none is allowed, or the field's
// own text.
template <class F>
bool Answer(Verdict v_, py::handle id_, _EFwErrorCode code_, F&& ownText) {
  if (v_ == Verdict::kValid) return true;
  const std::string arg = _SubsysMsgUtil::StringizeID(id_);
  const std::string text = v_ == Verdict::kListNotAllowed
                               ? _CoreWordingVault::FormatText(K::eLogMsg_Shared_TID_004, {arg})
                               : std::forward<F>(ownText)(arg);
  journalface::_LogErrorEC(code_, text);
  return false;
}

// The lowest user-defined cluster or label id: the front end's.
py::object MinUserDefinedID() { return py::reinterpret_borrow<py::object>(msgids::Front().minValue()); }

bool AtLeast(py::handle v_, py::handle min_) {
  int r = PyObject_RichCompareBool(v_.ptr(), min_.ptr(), Py_GE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A cluster or label id: a member of the field's own enumeration, or a user-defined id (an
// integer, or a member of another integer enumeration by its value) not below the minimum.
// A value that cannot even be compared is refused like any other.
template <class E>
bool UserOrOwnID(py::handle el_, py::handle min_) {
  return pyx::FalseOnPyError([&] {
    if (pyx::EnumMemberOf<E>(el_)) return true;
    if (msgids::IsIntEnumMember(el_)) return AtLeast(el_.attr("value"), min_);
    if (PyLong_Check(el_.ptr())) return AtLeast(el_, min_);
    return false;
  });
}

}  // namespace

// ---- the id checks ------------------------------------------------------------------------

bool _SubsysMsgUtil::IsValidClusterID(py::handle anID_, bool bAllowAsList_) {
  py::object min = MinUserDefinedID();
  Verdict v = Judge(anID_, bAllowAsList_, [&](py::handle el) { return UserOrOwnID<_EMessageCluster>(el, min); });
  return Answer(v, anID_, _EFwErrorCode::UE_00137, [](const std::string& arg) {
    return _CoreWordingVault::FormatText(K::eLogMsg_SubsysMsgUtil_TID_003, {arg});
  });
}

bool _SubsysMsgUtil::IsValidLabelID(py::handle anID_, bool bAllowAsList_, py::handle grpIDCalledFor_) {
  py::object min = MinUserDefinedID();
  Verdict v = Judge(anID_, bAllowAsList_, [&](py::handle el) { return UserOrOwnID<_EMessageLabel>(el, min); });
  return Answer(v, anID_, _EFwErrorCode::UE_00138, [&](const std::string& arg) {
    const std::string clusterPart =
        (!grpIDCalledFor_ || grpIDCalledFor_.is_none())
            ? std::string(_CommonDefines::_STR_EMPTY)
            : _CoreWordingVault::FormatText(K::eLogMsg_SubsysMsgUtil_TID_001, {StringizeID(grpIDCalledFor_)});
    return _CoreWordingVault::FormatText(K::eLogMsg_SubsysMsgUtil_TID_002, {clusterPart, arg});
  });
}

bool _SubsysMsgUtil::IsValidPeerID(py::handle anID_, bool bAllowAsList_, bool bSender_) {
  Verdict v = Judge(anID_, bAllowAsList_, [&](py::handle el) { return IsValidTaskID(el, bSender_, true); });
  return Answer(v, anID_, _EFwErrorCode::UE_00139, [](const std::string& arg) {
    return _CoreWordingVault::FormatText(K::eLogMsg_SubsysMsgUtil_TID_004, {arg});
  });
}

bool _SubsysMsgUtil::IsValidTaskID(py::handle anID_, bool bSender_, bool bDoTypeCheck_) {
  const std::optional<_EMessagePeer> peer = pyx::EnumMemberOf<_EMessagePeer>(anID_);
  if (bDoTypeCheck_ && !peer && !msgids::IsIntEnumMember(anID_) && !PyLong_Check(anID_.ptr())) return false;
  // Every peer is a valid receiver; a broadcast peer is no sender.
  if (peer) return !(bSender_ && IsBroadcastPeer(*peer));
  py::object plain = msgids::PlainValue(anID_);
  return _JobIDKit::IsValidAppJobID(plain) || _JobIDKit::IsValidCoreJobID(plain);
}

std::string _SubsysMsgUtil::StringizeID(py::handle someID_) {
  static pyx::OnceObject enumBase;
  py::handle e = enumBase.Get([] { return pyx::ImportAttr("enum", "Enum"); });
  if (pyx::IsInstance(someID_, e)) {
    py::object name = someID_.attr("name");
    // A combination of flags without a name of its own shows as the host shows it.
    if (PyUnicode_Check(name.ptr())) return name.cast<std::string>();
  }
  return pyx::Str(someID_);
}

}  // namespace qyr
