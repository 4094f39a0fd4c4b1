#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"

#include <cmath>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/backref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/slotplace.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookvariant.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxchain.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/xtaskport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/letterroute.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::hookjobenvoy {

namespace {
constexpr const char* kSharedKindsModule = "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds";
}  // namespace

bool IsOwnMarker(PyObject* v_) {
  // The marker's class as the runtime makes it: its `__get__` the bound one it was made with.
  static PyObject* const markerGet = [] {
    py::object cls = pyx::ImportAttr(kSharedKindsModule, "_FwDecoFunc");
    PyObject* g = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__get__");
    // A binding's method is kept as an instance method over the built function.
    if (!g || !PyInstanceMethod_Check(g) || !PyCFunction_Check(PyInstanceMethod_GET_FUNCTION(g))) g = nullptr;
    Py_XINCREF(g);
    return g;
  }();
  static pyx::OnceObject markerCls;
  PyObject* cls = markerCls.Get([] { return pyx::ImportAttr(kSharedKindsModule, "_FwDecoFunc"); }).ptr();
  static const pyx::Name kGet{"__get__"};
  if (!markerGet || reinterpret_cast<PyObject*>(Py_TYPE(v_)) != cls) return false;
  // The class's answer kept under its tag (a tag names one class in one state).
  static pyx::Memo<bool, pyx::TagKey<1>> kept("the marker class keeps its own binding (IsOwnMarker)", "kept-marker-get");
  PyTypeObject* t = Py_TYPE(v_);
  return kept.GetOfClass(t, [t] { return _PyType_Lookup(t, kGet.get()) == markerGet; });
}

namespace {
// The class's attribute of a name as last found, kept by the class's version tag (a tag names
// one class in one state, whose dictionaries hold what was found).
struct FoundMemo {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
  PyObject* found = nullptr;  // borrowed
};
PyObject* LookupKept(PyTypeObject* t_, PyObject* name_, FoundMemo& memo_) {
  const unsigned int tag = pyx::refdetail::VersionTag(t_);
  if (tag != 0 && memo_.type == t_ && memo_.tag == tag) return memo_.found;
  PyObject* found = _PyType_Lookup(t_, name_);
  memo_ = FoundMemo{t_, pyx::refdetail::VersionTag(t_), found};
  return found;
}

}  // namespace

bool BindMarked(py::handle obj_, PyObject* name_, py::object& out_) {
  bool unbound = false;
  if (!FindMarked(obj_, name_, out_, unbound)) return false;
  if (unbound) {
    // What the function's and the marker's own binding answer.
    PyObject* m = PyMethod_New(out_.ptr(), obj_.ptr());
    if (!m) throw py::error_already_set();
    out_ = py::reinterpret_steal<py::object>(m);
  }
  return true;
}

bool FindMarked(py::handle obj_, PyObject* name_, py::object& out_, bool& unbound_) {
  unbound_ = false;
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t->tp_getattro != PyObject_GenericGetAttr) return false;
  // The user task's checks ask the phases' names, one memo each (by the name's identity).
  struct Named {
    PyObject* name = nullptr;  // interned, kept for the process's life by its table
    FoundMemo memo;
  };
  static Named named[8];
  FoundMemo* memo = nullptr;
  for (Named& n : named) {
    if (n.name == name_ || !n.name) {
      if (!n.name) n.name = Py_NewRef(name_);
      memo = &n.memo;
      break;
    }
  }
  PyObject* cv = memo ? LookupKept(t, name_, *memo) : _PyType_Lookup(t, name_);
  if (!cv || Py_TYPE(cv)->tp_descr_set || !(PyFunction_Check(cv) || IsOwnMarker(cv))) return false;
  PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
  if (dp && *dp) {
    // The instance's own value comes before a binding (a hidden phase's none).
    if (PyObject* iv = PyDict_GetItemWithError(*dp, name_)) {
      out_ = py::reinterpret_borrow<py::object>(iv);
      return true;
    }
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
  }
  out_ = py::reinterpret_borrow<py::object>(cv);
  unbound_ = true;
  return true;
}

namespace {

using namespace shortnames;

constexpr const char* kApi = "qyrbelrte.api";
constexpr const char* kHookjobenvoyModule = "qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy";
constexpr const char* kRazPackage = "qyrbelrte._qrte._raz.fwssys.";
constexpr const char* kCbc = "_RCTAgentBase__cbc";
constexpr const char* kRctm = "_RCTAgentBase__rctm";
constexpr const char* kRctp = "_RCTAgentBase__rctp";
constexpr const char* kCbRun = "_RCTAgentBase__cbRun";
constexpr const char* kCbPXM = "_RCTAgentBase__cbPXM";
constexpr const char* kRcInst = "_RCTAgentBase__rcInst";
constexpr const char* kTc = "_RCTaskProfile__tc";

O Raz(const char* module_, const char* name_) { return pyx::ImportAttr((std::string(kRazPackage) + module_).c_str(), name_); }

// The classes the agent makes its parts of, resolved once (their modules loaded first).
O HookVariantClass() {
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<O>(cls.Get([] { return Raz("fwmt.api.hookvariant", "_HookVariant"); }));
}
O SettingsClass() {
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<O>(cls.Get([] { return Raz("fwmt.jobsettingsaddon", "_JobSettingsAddon"); }));
}
O MirrorClass() {
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<O>(cls.Get([] { return Raz("fwmt.ruzar.appjobterms", "_RUzarMirror"); }));
}
O ProfileClass() {
  static pyx::OnceObject cls;
  return py::reinterpret_borrow<O>(cls.Get([] { return pyx::ImportAttr(kHookjobenvoyModule, "_RCTaskProfile"); }));
}

// ---- the callback set (`_HookVariant`) and the mirror (`_RUzarMirror`) -------------------
// In C++ on the runtime's own objects, by name on a stand-in put in the agent's slots.

using HV = _HookVariant;

bool SetValid(H cbc_) {
  static const hopkit::FlagRow<HV> row{"isValid", &HV::isValid};
  return hopkit::Flag(row, cbc_);
}

bool SetGeneric(H cbc_) {
  static const pyx::Hop<HV> hop("isGeneric");
  if (const HV* h = hop.Native(cbc_)) return pyx::Truth(h->isGeneric());
  return pyx::Attr(cbc_, hop.name(), pyx::truth);
}

enum class Cb { kRun, kSetup, kTeardown, kProcExtMsg };
// The set's callback of that kind (none while the set is invalid), as its property answers.
O SetCallback(H cbc_, Cb which_) {
  static const pyx::Hop<HV> hops[] = {pyx::Hop<HV>("runCallback"), pyx::Hop<HV>("setupCallback"),
                                      pyx::Hop<HV>("teardownCallback"), pyx::Hop<HV>("procExtMsgCallback")};
  static constexpr _EXCallbackID kinds[] = {_EXCallbackID::eRun, _EXCallbackID::eSetup, _EXCallbackID::eTeardown,
                                            _EXCallbackID::eProcExtMsg};
  const pyx::Hop<HV>& h = hops[static_cast<int>(which_)];
  if (const HV* v = h.Native(cbc_)) return v->isValid() ? v->GetCallback(kinds[static_cast<int>(which_)]) : O(py::none());
  return pyx::Attr(cbc_, h.name());
}

// The four callbacks (in the order of Cb) as SetCallback answers them, from one walk where
// the runtime's set answers each of the four properties; null (nothing read) otherwise.
const HV* SetCallbacks(H cbc_, O (&out_)[4]) {
  static const pyx::Hop<HV> hops[] = {pyx::Hop<HV>("runCallback"), pyx::Hop<HV>("setupCallback"),
                                      pyx::Hop<HV>("teardownCallback"), pyx::Hop<HV>("procExtMsgCallback")};
  static constexpr _EXCallbackID kinds[] = {_EXCallbackID::eRun, _EXCallbackID::eSetup, _EXCallbackID::eTeardown,
                                            _EXCallbackID::eProcExtMsg};
  const HV* v = hops[0].Native(cbc_);
  if (!v) return nullptr;
  for (int i = 1; i < 4; ++i)
    if (hops[i].Native(cbc_) != v) return nullptr;
  if (!v->isValid()) {
    for (O& o : out_) o = py::none();
  } else {
    v->GetCallbacks(kinds, 4, out_);
  }
  return v;
}

O SetPhased(H cbc_) {
  static const pyx::Hop<HV> hop("phasedXFInst");
  if (const HV* h = hop.Native(cbc_)) return h->phasedXFInst();
  return pyx::Attr(cbc_, hop.name());
}

O MirrorProfile(H rctm_) {
  static const pyx::Hop<_RUzarMirror> hop("mrRUzarProfile");
  if (const _RUzarMirror* m = hop.Native(rctm_)) return m->Get(_RUzarMirror::kXp);
  return pyx::Attr(rctm_, hop.name());
}

const pyx::Name kRctmName{kRctm}, kCbcName{kCbc}, kCbRunName{kCbRun}, kCbPXMName{kCbPXM}, kRcInstName{kRcInst},
    kRctpName{kRctp};

// The base's slots that every message reads, read in place while the object's class looks
// attributes up the host's generic way and finds the base's own slot descriptor for the
// name (a class attribute of that name further down the order, or a class with its own
// look-up, is asked by name; so is an empty slot, which raises as the descriptor does).
enum SlotAt { kSlotRctm, kSlotCbc, kSlotCbRun, kSlotCbPXM, kSlotRcInst, kSlotRctp, kSlotCount };
SlotPlace gSlots[kSlotCount];

void LearnSlot(H cls_, const char* name_, SlotAt at_) { gSlots[at_].Learn(cls_, name_); }

O Slot(H self_, const pyx::Name& name_, SlotAt at_) { return gSlots[at_].Get(self_, name_); }

// The base's six fields in the order the construction writes them, written in place on the
// same terms (by name otherwise).
struct Field {
  const pyx::Name& name;
  SlotAt at{};
};
const Field kFields[] = {{kCbcName, kSlotCbc},     {kRctmName, kSlotRctm},     {kRctpName, kSlotRctp},
                         {kCbRunName, kSlotCbRun}, {kCbPXMName, kSlotCbPXM}, {kRcInstName, kSlotRcInst}};
const pyx::Name* const kSlotNames[kSlotCount] = {&kRctmName, &kCbcName, &kCbRunName, &kCbPXMName, &kRcInstName, &kRctpName};
void SetSlot(H self_, SlotAt at_, H value_) { gSlots[at_].Set(self_, *kSlotNames[at_], value_); }

bool Invalid(H self_) { return Slot(self_, kRctmName, kSlotRctm).is_none(); }

// True (reported there) while messaging is switched off.
bool MsgDisabled() { return corecommons::_WarnOnDisabledSubsysMsg(false, K::eMisc_Shared_Disabled_Subsys_Msg); }

// ---- phase adapters ----------------------------------------------------------------------

enum class Phase { kSetUp, kRun, kTearDown, kExtMsg };

// The front end's command of that name, read once per command class of the front end.
O Cmd(const pyx::Name& member_) {
  static const pyx::Name kCls{"EExecutionCmdID"};
  return pyx::Attr(pyx::Attr(pyx::Import(kApi), kCls), member_);
}
const pyx::Name kStop{"STOP"}, kAbort{"ABORT"};

// A callback called with at most four positional arguments (`first_`, where given, before
// `args_`), in place: no tuple made, the runtime's own callback by its vector call.
[[gnu::noinline]] O CallPositional(H cb_, _XCallback* x_, H first_, const py::args& args_) {
  PyObject* argv[5];
  argv[0] = nullptr;
  size_t n = 0;
  if (first_) argv[1 + n++] = first_.ptr();
  for (size_t i = 0; i < args_.size(); ++i) argv[1 + n++] = PyTuple_GET_ITEM(args_.ptr(), i);
  if (x_) return x_->CallV(argv + 1, n, true);
  PyObject* r = PyObject_Vectorcall(cb_.ptr(), argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<O>(r);
}

// The same with keywords or more arguments.
[[gnu::noinline]] O CallGeneral(H cb_, _XCallback* x_, H first_, const py::args& args_, const py::kwargs& kwargs_) {
  if (x_ && !first_) return x_->Call(args_, kwargs_);
  if (!first_) return py::reinterpret_borrow<O>(cb_)(*args_, **kwargs_);
  py::tuple full(args_.size() + 1);
  full[0] = first_;
  for (size_t i = 0; i < args_.size(); ++i) full[i + 1] = args_[i];
  if (x_) return x_->Call(py::reinterpret_borrow<py::args>(full), kwargs_);
  return py::reinterpret_borrow<O>(cb_)(*full, **kwargs_);
}

// Calls `cb_` with the arguments (the task object first for a generic callback), without
// the host's argument unpacking where there are no keywords. Each way has its own frame: the
// one below the callback stays small.
O CallWith(H cb_, H first_, const py::args& args_, const py::kwargs& kwargs_) {
  // The runtime's own callback case: its call in C++, with exactly these arguments.
  _XCallback* x = pyx::As<_XCallback>(cb_, pyx::exactly);
  if (kwargs_.empty() && args_.size() + (first_ ? 1 : 0) <= 4) return CallPositional(cb_, x, first_, args_);
  return CallGeneral(cb_, x, first_, args_, kwargs_);
}

// A class found to keep the runtime's members on a per-message path, kept while its version
// tag (renewed on any change of it or of a base) stays: the host's attribute cache may miss
// in a busy process, and a miss walks the class's whole order. One per question asked;
// read and written with the GIL held.
struct ClassMemo {
  PyTypeObject* type = nullptr;
  unsigned int tag = 0;
};

// Whether `t_` passes `test_` (a test of what its look-ups find), the last class that passed
// answered from `memo_`.
template <class F>
bool KeepsMembers(ClassMemo& memo_, PyTypeObject* t_, F&& test_) {
  const unsigned int tag = pyx::refdetail::VersionTag(t_);
  if (tag != 0 && memo_.type == t_ && memo_.tag == tag) return true;
  if (!test_()) return false;
  memo_.type = t_;
  memo_.tag = pyx::refdetail::VersionTag(t_);
  return true;
}

// Instance dictionaries found without a member of their own for some names, each at the
// version it had then (the host gives a dictionary a new one at every change, a new
// dictionary one never given before): the next look at such a dictionary in that version
// answers without the look-ups. The last four found are kept (tasks answering each other
// take turns on one thread's memo). Read and written with the GIL held; the dictionaries
// themselves are not kept.
struct PlainDict {
  static constexpr size_t kKept = 4;
  struct Seen {
    PyObject* dict = nullptr;
    uint64_t version = 0;
  } seen[kKept];
  size_t next = 0;
};

// Whether `self_` holds none of `names_` in its own dictionary (as `pyx::OnInstance` asks).
bool HoldsNoneOf(H self_, std::initializer_list<PyObject*> names_, PlainDict& memo_) {
  PyObject** dp = _PyObject_GetDictPtr(self_.ptr());
  PyObject* d = dp ? *dp : nullptr;
  if (!d || PyDict_GET_SIZE(d) == 0) return true;
  const uint64_t version = msgids::DictVersion(d);
  for (const PlainDict::Seen& s : memo_.seen)
    if (s.dict == d && s.version == version) return true;
  for (PyObject* n : names_)
    if (pyx::OnInstance(self_, n)) return false;
  // Kept at the version read before the look-ups: a change during them gives a newer one.
  memo_.seen[memo_.next] = PlainDict::Seen{d, version};
  memo_.next = (memo_.next + 1) % PlainDict::kKept;
  return true;
}

// The base's own detached query (kept for the process's life).
PyObject* gBaseRcIsDetached = nullptr;
const pyx::Name kRcIsDetachedName{"_RcIsDetachedFromFW"}, kIsDetachedName{"isDetachedFromFW"};

// Whether the agent's class and instance keep the base's detached query.
bool OwnDetachedQuery(H self_) {
  static ClassMemo memo;
  static PlainDict plain;
  PyTypeObject* t = Py_TYPE(self_.ptr());
  return gBaseRcIsDetached &&
         KeepsMembers(memo, t, [t] { return _PyType_Lookup(t, kRcIsDetachedName.get()) == gBaseRcIsDetached; }) &&
         HoldsNoneOf(self_, {kRcIsDetachedName.get()}, plain);
}

// `_RcIsDetachedFromFW()`: in C++ while the agent's class keeps the base's query and the
// facade's, by name otherwise.
bool Detached(H self_) {
  if (OwnDetachedQuery(self_)) {
    if (Invalid(self_)) return true;
    O out;
    if (!xtaskport::OwnIsDetached(self_, out)) out = pyx::Attr(self_, kIsDetachedName);
    return pyx::Truth(out);
  }
  return pyx::Truth(pyx::Attr(self_, kRcIsDetachedName)());
}

// The phase's callback and the task object a generic callback takes first (null for
// another), or the answer given without a call.
std::optional<O> PhaseTarget(H self_, Phase phase_, O& cb_, O& first_) {
  if (Detached(self_)) return Cmd(kStop);
  O cbc = Slot(self_, kCbcName, kSlotCbc);
  if (cbc.is_none()) return Cmd(kStop);  // cleaned up meanwhile
  switch (phase_) {
    case Phase::kSetUp: cb_ = SetCallback(cbc, Cb::kSetup); break;
    case Phase::kRun: cb_ = Slot(self_, kCbRunName, kSlotCbRun); break;
    case Phase::kTearDown: cb_ = SetCallback(cbc, Cb::kTeardown); break;
    case Phase::kExtMsg: cb_ = Slot(self_, kCbPXMName, kSlotCbPXM); break;
  }
  if (cb_.is_none()) {
    if (!SetValid(cbc)) return Cmd(kStop);
    // A phase the runtime runs without a callback (the configuration kept it on): a failed
    // phase rather than a call of none.
    report::Fatal(EC::VFE_00993);
    return Cmd(kAbort);
  }
  if (!SetGeneric(cbc)) return std::nullopt;
  first_ = backref::Tight(Slot(self_, kRcInstName, kSlotRcInst));
  if (first_.is_none()) return Cmd(kStop);
  return std::nullopt;
}

O Adapt(H self_, Phase phase_, const py::args& args_, const py::kwargs& kwargs_) {
  O cb, first;
  if (std::optional<O> answer = PhaseTarget(self_, phase_, cb, first)) return std::move(*answer);
  return CallWith(cb, first ? H(first) : H(), args_, kwargs_);
}

// Adapt with one argument (the message): the callback called with its arguments in place,
// no tuple or keyword dictionary made.
O CallOne(H cb_, H first_, H arg_);
O AdaptOne(H self_, Phase phase_, H arg_) {
  O cb, first;
  if (std::optional<O> answer = PhaseTarget(self_, phase_, cb, first)) return std::move(*answer);
  return CallOne(cb, first, arg_);
}

// The callback called with the task object first (where given) and the argument.
O CallOne(H cb, H first, H arg_) {
  PyObject* argv[3] = {nullptr, nullptr, nullptr};
  size_t n = 0;
  if (first) argv[1 + n++] = first.ptr();
  argv[1 + n++] = arg_.ptr();
  if (_XCallback* x = pyx::As<_XCallback>(cb, pyx::exactly)) return x->CallV(argv + 1, n, true);
  PyObject* r = PyObject_Vectorcall(cb.ptr(), argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<O>(r);
}

// A command, error or data operation: the facade's operation while valid (its answer, or
// none when dropped), the fixed answer while invalid.
template <class... A, class F, class... Extra>
void DefRc(H cls_, const char* name_, O invalid_, bool dropped_, F call_, const Extra&... extra_) {
  pyx::DefMethod(
      cls_, name_,
      [invalid_, dropped_, call_](H self, A... v) -> O {
        if (Invalid(self)) return invalid_;
        O r = call_(self, v...);
        return dropped_ ? O(py::none()) : r;
      },
      extra_...);
}

// The objects that the classes hold for the message adapter (kept for the process's life):
// the base's `_RcProcExtMsg` and the two agents' `ProcessExternalMessage`.
PyObject* gBaseProcExtMsg = nullptr;
PyObject* gAgentProcExtMsg[2] = {nullptr, nullptr};
// The two agents' marked phases (set-up, run, tear-down) as their classes were made, and the
// call of the runtime's marker class then.
PyObject* gAgentPhases[2][3] = {};
ternaryfunc gMarkerCall = nullptr;
const pyx::Name kProcExtMsgName{"ProcessExternalMessage"}, kRcProcExtMsgName{"_RcProcExtMsg"};

PyObject* OwnMember(H cls_, const char* name_) {
  PyObject* v = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);
  Py_XINCREF(v);
  return v;
}

// ---- queries -------------------------------------------------------------------------------

enum class Src { kFacade, kProfile, kPhased, kView, kFailed, kTerminated, kTerminating };

struct Query {
  const char* name = nullptr;
  Src src{};
  const char* attr = nullptr;  // the source's property
  O invalid;
  PyObject* key = nullptr;  // `attr` interned (kept for the process's life)
};

O Answer(H self_, const Query& q_) {
  switch (q_.src) {
    case Src::kFacade: {
      if (Invalid(self_)) return q_.invalid;
      O out;
      return xtaskport::OwnQuery(self_, q_.key, out) ? out : pyx::Attr(self_, q_.attr);
    }
    case Src::kProfile: {
      O rctm = pyx::Attr(self_, kRctm);
      return rctm.is_none() ? q_.invalid : pyx::Attr(MirrorProfile(rctm), q_.attr);
    }
    case Src::kPhased: {
      if (Invalid(self_)) return q_.invalid;
      O cbc = pyx::Attr(self_, kCbc);
      return cbc.is_none() ? q_.invalid : SetPhased(cbc);
    }
    case Src::kView: return Invalid(self_) ? q_.invalid : pyx::Attr(self_, kRctp);
    case Src::kFailed:
      if (Invalid(self_)) return q_.invalid;
      return py::bool_(pyx::Attr(self_, "isAborting"_n, pyx::truth) || pyx::Attr(self_, "isFailed"_n, pyx::truth));
    case Src::kTerminated:
      if (Invalid(self_)) return q_.invalid;
      return py::bool_(pyx::Attr(self_, "isTerminated"_n, pyx::truth) || pyx::Attr(self_, "isAborting"_n, pyx::truth));
    case Src::kTerminating:
      if (Invalid(self_)) return q_.invalid;
      return py::bool_(pyx::Attr(self_, "isTerminating"_n, pyx::truth) && !pyx::Attr(self_, "isAborting"_n, pyx::truth));
  }
  return q_.invalid;
}

// ---- construction --------------------------------------------------------------------------

// What a look-up of `name_` on `obj_` answers where the object's class decides it without
// running code: the host's generic look-up, the class's attribute no data descriptor and,
// where it binds, a function or the runtime's override marker (both bind to a method,
// never none). kAsk where only the look-up itself can tell.
enum class Look { kMissing, kNone, kOther, kAsk };
bool BindsToMethod(PyObject* v_) { return PyFunction_Check(v_) || IsOwnMarker(v_); }
Look QuickLook(H obj_, PyObject* name_, FoundMemo& memo_) {
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  if (t->tp_getattro != PyObject_GenericGetAttr) return Look::kAsk;
  PyObject* cv = LookupKept(t, name_, memo_);
  if (cv) {
    descrgetfunc get = Py_TYPE(cv)->tp_descr_get;
    if (Py_TYPE(cv)->tp_descr_set || (get && !BindsToMethod(cv))) return Look::kAsk;
  }
  PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
  if (dp && *dp) {
    PyObject* iv = PyDict_GetItemWithError(*dp, name_);
    if (iv) return iv == Py_None ? Look::kNone : Look::kOther;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return Look::kAsk;
    }
  }
  if (!cv) return Look::kMissing;
  return (Py_TYPE(cv)->tp_descr_get || cv != Py_None) ? Look::kOther : Look::kNone;
}

// `setattr(obj_, name_, None)` where QuickLook found no data descriptor under the name: the
// host's generic store puts the value into the instance's dictionary, done here where the
// object has one.
void StoreNone(H obj_, PyObject* name_) {
  if (Py_TYPE(obj_.ptr())->tp_setattro == PyObject_GenericSetAttr) {
    PyObject** dp = _PyObject_GetDictPtr(obj_.ptr());
    if (dp && *dp) {
      if (PyDict_SetItem(*dp, name_, Py_None) < 0) throw py::error_already_set();
      return;
    }
  }
  py::setattr(obj_, name_, py::none());
}

// Hides the operations of the disabled phases on `xtInst_` itself (attributes set to none).
void HelperA(H xtInst_, const appjobcfg::Direct& cfg_) {
  using appjobcfg::Q;
  static constexpr _EUTaskApiID ids[] = {_EUTaskApiID::eSetUpXTask, _EUTaskApiID::eRunXTask,
                                         _EUTaskApiID::eTearDownXTask, _EUTaskApiID::eProcessInternalMessage,
                                         _EUTaskApiID::eProcessExternalMessage};
  const Q flags[] = {Q::kSetupPhase, Q::kRunPhase, Q::kTeardownPhase, Q::kIntQueue, Q::kExtQueue};
  bool on[5];
  for (size_t i = 0; i < 5; ++i) on[i] = cfg_.Flag(flags[i]);
  // The names the task object is searched by are fixed in the code (a text database that
  // holds others is reported when the task vocabulary loads), interned once: a look-up by an
  // interned name is answered from the host's type cache.
  static PyObject* interned[5] = {};
  static FoundMemo found[5];
  for (size_t i = 0; i < 5; ++i) {
    if (on[i]) continue;
    try {
      if (!interned[i] && !(interned[i] = PyUnicode_InternFromString(xtaskapi::FunctionName(ids[i]))))
        throw py::error_already_set();
      O name = py::reinterpret_borrow<O>(interned[i]);
      switch (QuickLook(xtInst_, name.ptr(), found[i])) {
        case Look::kMissing:
        case Look::kNone: continue;
        case Look::kOther: StoreNone(xtInst_, name.ptr()); continue;
        case Look::kAsk: break;
      }
      // A missing attribute is the common case: looked up without making its error.
      PyObject* found = nullptr;
      if (_PyObject_LookupAttr(xtInst_.ptr(), name.ptr(), &found) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        continue;
      }
      O v = py::reinterpret_steal<O>(found);
      if (!v) continue;
      if (!v.is_none()) py::setattr(xtInst_, name, py::none());
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    }
  }
}

// Settings made only while the configuration is still valid.
bool CfgValid(const appjobcfg::Direct& cfg_) { return cfg_.Flag(appjobcfg::Q::kValid); }

// A task's run-phase period as every span is read: a positive span below a millisecond is
// the shortest period (1 ms), not the single cycle its truncation would give; a truth value,
// NaN, a span too long to hold and the infinities are refused here with the period's codes.
// Anything else goes to the configuration as given, which takes it or refuses it (a text,
// none, a negative span). Empty after a reported refusal.
py::object TaskPeriod(py::handle runFreq_) {
  using Kind = SpanRead::Kind;
  const SpanRead r = ReadSpan(runFreq_);
  std::string why;
  EC code = EC::UE_00181;
  if (r.kind == Kind::kNegative && PyFloat_Check(runFreq_.ptr()) && std::isinf(PyFloat_AS_DOUBLE(runFreq_.ptr()))) {
    code = EC::UE_00182;
    why = pyx::FormatPos(_CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_007), {"-inf"});
  } else if (PyBool_Check(runFreq_.ptr())) {
    why = pyx::FormatPos(_CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_006), {pyx::TypeName(runFreq_)});
  } else if (r.kind == Kind::kNaN) {
    why = "Invalid run-phase period: nan is no number of seconds.";
  } else if (r.kind == Kind::kTooLong) {
    why = "Invalid run-phase period: " + pyx::Str(py::repr(runFreq_)) + (PyFloat_Check(runFreq_.ptr()) ? " s" : " ms") +
          " is longer than the longest period the host supports (" +
          std::to_string(static_cast<int64_t>(_Timeout::MaxTicks() / _ClockTools::TICKS_PER_MSECOND)) + " ms).";
  } else if (r.kind == Kind::kSpan && r.ns < _ClockTools::TICKS_PER_MSECOND) {
    return py::int_(1);
  } else {
    return py::reinterpret_borrow<py::object>(runFreq_);
  }
  journalface::_XLogErrorEC(code, why);
  return py::object();
}

O NoneTriple() {
  static pyx::OnceObject triple;
  return py::reinterpret_borrow<O>(triple.Get([] { return O(py::make_tuple(py::none(), py::none(), py::none())); }));
}

// The evaluation's three parts (each none after a refusal).
struct Evaluated {
  O cbc = py::none(), cfg = py::none(), mirror = py::none();
  // The runtime's set's run and message callbacks as read in the evaluation (null where it
  // read none): the set is reached by nothing else until the set-up stores it.
  O run, extMsg;
};

// The arguments by handle: none is kept beyond the call but by the objects made here.
Evaluated Evaluate(H xtInst_, H rctInst_, H aliasn_, H cbRun_, H cbSetup_, H cbTeardown_, H cbProcExtMsg_,
               H cbProcIntMsg_, H cbPhXFInst_, H bSTask_, H bMTask_, H bMsgTask_, H bBlockingExtQ_,
               H bGenericParam_, H runFreq_, H rctClassName_) {
  if (pyx::Truth(bSTask_) && pyx::Truth(bBlockingExtQ_)) {
    py::str msg = _CoreWordingVault::FormatTextPy(
        K::eLogMsg_XRCTAgent_TID_001, {py::reinterpret_borrow<O>(rctClassName_), py::str(_CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_012))});
    journalface::_XLogErrorEC(EC::UE_00232, msg.cast<std::string>());
    return {};
  }
  const bool iq = corecommons::_IsInternalQueueSupportEnabled();
  // The runtime's own classes are built in C++ (a subclass or an `__init__` replaced on the
  // class is called as before).
  O hvCls = HookVariantClass();
  O cbc = pyx::IsOwnClass<_HookVariant>(hvCls)
              ? pyx::CastNew(std::make_shared<_HookVariant>(rctClassName_, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_,
                                                            cbProcIntMsg_, cbPhXFInst_, pyx::Truth(bMsgTask_),
                                                            pyx::Truth(bBlockingExtQ_), bGenericParam_, iq))
              : hvCls(py::arg("rctClassName_") = rctClassName_, py::arg("cbRun_") = cbRun_, py::arg("cbSetup_") = cbSetup_,
                      py::arg("cbTeardown_") = cbTeardown_, py::arg("cbProcExtMsg_") = cbProcExtMsg_,
                      py::arg("cbProcIntMsg_") = cbProcIntMsg_, py::arg("cbPhXFInst_") = cbPhXFInst_,
                      py::arg("bMsgCase_") = bMsgTask_, py::arg("bBlockingExtQ_") = bBlockingExtQ_,
                      py::arg("bGenericParam_") = bGenericParam_, py::arg("bIQueueEnabled_") = iq);
  if (!SetValid(cbc)) {
    hopkit::CleanUp(cbc);
    return {};
  }
  O setCls = SettingsClass();
  O cfg;
  if (pyx::IsOwnClass<_JobSettingsAddon>(setCls)) {
    auto a = std::make_shared<_JobSettingsAddon>();
    a->Construct(py::none(), bMTask_, rctInst_);
    cfg = pyx::CastNew(a);
  } else {
    cfg = setCls(py::arg("xtCfg_") = py::none(), py::arg("bMainXT_") = bMTask_, py::arg("rctInst_") = rctInst_);
  }
  using appjobcfg::Q;
  using appjobcfg::V;
  const appjobcfg::Direct dcfg(cfg);
  if (!aliasn_.is_none()) dcfg.SetValueIfValid(V::kAlias, aliasn_);
  dcfg.SetFlagIfValid(Q::kPrivileged, Py_False);
  dcfg.SetFlagIfValid(Q::kSyncTask, bSTask_);
  bool periodRefused = false;
  if (CfgValid(dcfg)) {
    py::object period = TaskPeriod(runFreq_);
    periodRefused = !period;
    if (!periodRefused) dcfg.SetValueIfValid(V::kRunFreqMS, period);
  }
  // The set made just above is reached by nothing else yet: where the runtime's set answers
  // all four properties, its callbacks come from one walk of its records.
  O found[4];
  const HV* own = SetCallbacks(cbc, found);
  auto callback = [&](Cb cb) { return own ? found[static_cast<int>(cb)] : SetCallback(cbc, cb); };
  auto has = [&](Cb cb) { return py::bool_(!callback(cb).is_none()); };
  // The runtime's set answers without running code: its answers asked before the validity.
  auto write = [&](Q q, auto&& value) {
    if (own) {
      dcfg.SetFlagIfValid(q, value());
    } else if (CfgValid(dcfg)) {
      dcfg.SetFlag(q, value());
    }
  };
  write(Q::kSetupPhase, [&] { return has(Cb::kSetup); });
  write(Q::kTeardownPhase, [&] { return has(Cb::kTeardown); });
  if (!corecommons::_IsSubsysMsgDisabled()) {
    write(Q::kExtQueue, [&] { return has(Cb::kProcExtMsg); });
    write(Q::kExtBlocking, [&] { return py::bool_(callback(Cb::kRun).is_none()); });
  }
  if (periodRefused || !CfgValid(dcfg)) {
    pyx::CallAttr(cfg, "_CleanUp"_n);
    hopkit::CleanUp(cbc);
    return {};
  }
  O mirCls = MirrorClass();
  O mirror = pyx::IsOwnClass<_RUzarMirror>(mirCls)
                 ? pyx::CastNew(std::make_shared<_RUzarMirror>(xtInst_, cfg, aliasn_, py::bool_(true)))
                 : mirCls(xtInst_, cfg, aliasn_, py::arg("bRcTM_") = true);
  HelperA(xtInst_, dcfg);
  Evaluated made;
  made.cbc = cbc, made.cfg = cfg, made.mirror = mirror;
  if (own) made.run = found[static_cast<int>(Cb::kRun)], made.extMsg = found[static_cast<int>(Cb::kProcExtMsg)];
  return made;
}

O EvaluateCtor(O xtInst_, O rctInst_, O aliasn_, O cbRun_, O cbSetup_, O cbTeardown_, O cbProcExtMsg_,
               O cbProcIntMsg_, O cbPhXFInst_, O bSTask_, O bMTask_, O bMsgTask_, O bBlockingExtQ_,
               O bGenericParam_, O runFreq_, O rctClassName_) {
  Evaluated p = Evaluate(xtInst_, rctInst_, aliasn_, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_,
                     cbPhXFInst_, bSTask_, bMTask_, bMsgTask_, bBlockingExtQ_, bGenericParam_, runFreq_, rctClassName_);
  if (p.cfg.is_none()) return NoneTriple();
  return py::make_tuple(p.cbc, p.cfg, p.mirror);
}

}  // namespace

namespace {

// The base's own set-up and evaluation (kept for the process's life), called in C++ while the
// agent's class resolves the names to them.
PyObject* gBaseSetUpBase = nullptr;
PyObject* gBaseEvaluateCtor = nullptr;
const pyx::Name kSetUpBaseName{"_SetUpBase"}, kEvaluateCtorName{"_EvaluateCtor"};
// The base's phase adapters, which the agent's phase operations forward to.
PyObject* gBaseRcSetUp = nullptr;
PyObject* gBaseRcRun = nullptr;
PyObject* gBaseRcTearDown = nullptr;
const pyx::Name kRcSetUpName{"_RcSetUpTask"}, kRcRunName{"_RcRunTask"}, kRcTearDownName{"_RcTearDownTask"};

// The base's own constructor (kept for the process's life): its fields set to none in C++
// while the base class keeps it.
PyObject* gBaseInit = nullptr;
void InitBase(H base_, H self_) {
  static const pyx::Name kInit{"__init__"};
  if (gBaseInit && _PyType_Lookup(reinterpret_cast<PyTypeObject*>(base_.ptr()), kInit.get()) == gBaseInit) {
    for (const Field& f : kFields) gSlots[f.at].Set(self_, f.name, py::none());
    return;
  }
  base_.attr(kInit)(self_);
}

// Whether the property `prop_` writes through a member made in C++ (decided once per
// property object: a property's accessors do not change).
bool SetterIsCpp(PyObject* prop_) {
  static PyObject* seen = nullptr;
  static bool cpp = false;
  if (prop_ == seen) return cpp;
  PyObject* fset = PyObject_GetAttrString(prop_, "fset");
  if (!fset) {
    PyErr_Clear();
    return false;
  }
  cpp = pyx::IsCppMember(fset);
  Py_DECREF(fset);
  Py_INCREF(prop_);
  Py_XSETREF(seen, prop_);
  return cpp;
}

// The configuration's mirror, set in C++ on the runtime's own extension while its class
// keeps the property with its own setter.
void SetCfgMirror(H cfg_, H mirror_) {
  static const pyx::Hop<_JobSettingsAddon> hop("_ruzarMirror");
  _JobSettingsAddon* a = hop.Native(cfg_);
  PyObject* prop = a ? _PyType_Lookup(Py_TYPE(cfg_.ptr()), hop.name().get()) : nullptr;
  if (prop && PyObject_TypeCheck(prop, &PyProperty_Type) && SetterIsCpp(prop)) {
    a->Set_ruzarMirror(mirror_);
    return;
  }
  py::setattr(cfg_, hop.name(), mirror_);
}

// Whether `self_`'s look-up of `name_` ends in `own_`: the class's answer kept in `memo_` while
// its version tag stays (one memo per name), the instance's dictionary asked each time.
bool Keeps(H self_, const pyx::Name& name_, PyObject* own_, ClassMemo& memo_) {
  PyTypeObject* t = Py_TYPE(self_.ptr());
  return own_ && KeepsMembers(memo_, t, [&] { return _PyType_Lookup(t, name_.get()) == own_; }) &&
         !pyx::OnInstance(self_, name_.get());
}

// The profile view's constructor and its interface (kept at the class's making).
PyObject* gProfileInit = nullptr;
PyObject* gProfileIface = nullptr;

void InitProfileView(H iface_, H self_, H tskCfg_) {
  pyx::CallInit(iface_, self_);
  pyx::SetAttr(self_, kTc, tskCfg_);
}

// `_RCTaskProfile(tskCfg_)`: made and set up in C++ while the class (of the plain host type)
// keeps the host's object creation and its own constructor; by the class's call otherwise.
O NewProfileView(H tskCfg_) {
  O cls = ProfileClass();
  O self = pyx::NewForOwnInit(cls, gProfileInit);
  if (!self) return cls(tskCfg_);
  InitProfileView(gProfileIface, self, tskCfg_);
  return self;
}

// `read_` the set's callbacks already read from `cbCase_` (by the evaluation that made it).
void SetUpBase(H self, O cbCase_, O rctMirror_, O rctInst_, const Evaluated* read_ = nullptr) {
  const bool read = read_ && read_->run && read_->cbc.ptr() == cbCase_.ptr();
  SetSlot(self, kSlotCbc, cbCase_);
  SetSlot(self, kSlotRctm, rctMirror_);
  SetSlot(self, kSlotCbRun, cbCase_.is_none() ? cbCase_ : read ? read_->run : SetCallback(cbCase_, Cb::kRun));
  SetSlot(self, kSlotCbPXM, cbCase_.is_none() ? cbCase_ : read ? read_->extMsg : SetCallback(cbCase_, Cb::kProcExtMsg));
  SetSlot(self, kSlotRcInst, rctInst_);
  O rctm = Slot(self, kRctmName, kSlotRctm);
  if (rctm.is_none()) return;
  SetSlot(self, kSlotRctp, NewProfileView(MirrorProfile(rctm)));
}

}  // namespace

namespace {
// Whether the agent's class and instance keep both message adapters.
bool OwnAdapters(H xt_) {
  if (!gBaseProcExtMsg || !xt_ || xt_.is_none()) return false;
  PyTypeObject* t = Py_TYPE(xt_.ptr());
  static ClassMemo memo;  // a class that keeps both adapters
  if (!KeepsMembers(memo, t, [t] {
        PyObject* m = _PyType_Lookup(t, kProcExtMsgName.get());
        return m && (m == gAgentProcExtMsg[0] || m == gAgentProcExtMsg[1]) &&
               _PyType_Lookup(t, kRcProcExtMsgName.get()) == gBaseProcExtMsg;
      }))
    return false;
  static PlainDict plain;  // an instance that holds neither adapter
  return HoldsNoneOf(xt_, {kProcExtMsgName.get(), kRcProcExtMsgName.get()}, plain);
}

// Whether a message to `xt_` would reach its message callback through the runtime's own
// adapters and queries, asked without an effect: both adapters kept, the detached query the
// base's and the facade's in C++, attached, its callback set the runtime's with a message
// callback.
bool CallsOwnWay(H xt_) {
  if (!OwnAdapters(xt_) || !OwnDetachedQuery(xt_) || Invalid(xt_)) return false;
  O out;
  if (!xtaskport::OwnIsDetached(xt_, out) || pyx::Truth(out)) return false;
  O cbc = Slot(xt_, kCbcName, kSlotCbc);
  static const pyx::Hop<HV> generic("isGeneric");
  return !cbc.is_none() && generic.Native(cbc) && !Slot(xt_, kCbPXMName, kSlotCbPXM).is_none();
}


}  // namespace

bool ProcessExternalMessage(py::handle xt_, py::handle msg_, py::object& result_, KeptDelivery* keep_) {
  if (!OwnAdapters(xt_)) return false;
  O cb, first;
  if (std::optional<O> answer = PhaseTarget(xt_, Phase::kExtMsg, cb, first)) {
    result_ = std::move(*answer);
    return true;
  }
  if (keep_ && CallsOwnWay(xt_)) keep_->Learn(xt_, Slot(xt_, kCbcName, kSlotCbc));
  result_ = CallOne(cb, first, msg_);
  return true;
}

void KeptDelivery::Begin(uint64_t epoch_, py::handle via_, py::handle via2_) {
  begun_ = epoch_;
  py::handle via[2] = {via_, via2_};
  for (int i = 0; i < 2; ++i) {
    seen_[i] = via[i] ? Py_TYPE(via[i].ptr()) : nullptr;
    seenTags_[i] = seen_[i] ? pyx::memo::TypeTag(seen_[i]) : 0;
  }
}

void KeptDelivery::Learn(py::handle agent_, py::handle cbc_) {
  Drop();
  PyTypeObject* types[kTypes] = {Py_TYPE(agent_.ptr()), Py_TYPE(cbc_.ptr()), seen_[0], seen_[1]};
  for (int i = 0; i < kTypes; ++i) {
    if (!types[i]) return;
    const unsigned int tag = pyx::memo::TypeTag(types[i]);
    // A class changed on the way (its tag now another than the one read) keeps nothing.
    if (tag == 0 || (i >= 2 && tag != seenTags_[i - 2])) return;
    tags_[i] = tag;
  }
  xt_ = msgids::WeakRefTo(agent_);
  if (xt_.empty()) return;
  for (int i = 0; i < kTypes; ++i) {
    Py_INCREF(types[i]);
    types_[i] = types[i];
  }
  mark_ = pyx::memo::InstanceMark(agent_.ptr());
  epoch_ = begun_;
  kept_ = true;
}

void KeptDelivery::Drop() {
  kept_ = false;
  xt_.reset();
  for (PyTypeObject*& t : types_) {
    PyTypeObject* old = std::exchange(t, nullptr);
    pyx::DecRefAnyThread(reinterpret_cast<PyObject*>(old));
  }
}

bool KeptDelivery::Deliver(py::handle msg_, py::object& result_, py::handle freshXt_) {
  if (!kept_) return false;
  // A part of the key that a test leaves out (to show that verify mode catches it) is not read.
  using pyx::memo::LeftOutByTest;
  O xt = msgids::WeakTarget(xt_);
  bool holds = xt && (epoch_ == pyx::memo::RouteEpoch() || LeftOutByTest("route-epoch"));
  for (int i = 0; holds && i < kTypes; ++i)
    holds = pyx::memo::TypeTag(types_[i]) == tags_[i] || LeftOutByTest("route-classes");
  if (holds) holds = pyx::memo::InstanceMark(xt.ptr()) == mark_ || LeftOutByTest("route-instances");
  if (!holds) {
    Drop();
    return false;
  }
  // The agent the full way reads now, and its checks, asked afresh (verify mode).
  pyx::memo::Check("the receiving agent of a message's route (hookjobenvoy KeptDelivery)", xt.ptr(), [&] {
    return freshXt_ && CallsOwnWay(freshXt_) ? freshXt_.ptr() : nullptr;
  });
  O cbc = Slot(xt, kCbcName, kSlotCbc);
  O cb = cbc.is_none() ? O() : Slot(xt, kCbPXMName, kSlotCbPXM);
  if (!cb || cb.is_none()) return false;
  O first;
  if (SetGeneric(cbc)) {
    first = backref::Tight(Slot(xt, kRcInstName, kSlotRcInst));
    if (first.is_none()) return false;
  }
  ++letterroute::CountsNow().delivered;
  result_ = CallOne(cb, first, msg_);
  return true;
}

py::object MakeTaskProfileClass(py::handle m_) {
  O iface = pyx::ApiAttr("ITaskProfile");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__tc");
  O cls = pyx::MakeClass("_RCTaskProfile", py::make_tuple(iface), pyx::ModuleName(m_), ns);
  pyx::DefMethod(cls, "__init__", [iface](H self, O tskCfg_) { InitProfileView(iface, self, tskCfg_); },
                 py::arg("tskCfg_"));
  if (!gProfileInit) {
    gProfileInit = OwnMember(cls, "__init__");
    gProfileIface = O(iface).release().ptr();
  }
  pyx::DefMethod(cls, "__str__", [](H self) { return py::str(pyx::Attr(self, kTc)); });
  for (const char* name : {"isMainTask", "isPrivilegedTask", "isSyncTask", "aliasName", "isRunPhaseEnabled",
                           "isSetupPhaseEnabled", "isTeardownPhaseEnabled", "isInternalQueueEnabled",
                           "isExternalQueueEnabled", "isExternalQueueBlocking", "isCyclicRunPhase",
                           "isSingleCycleRunPhase", "runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS"})
    pyx::DefFaceGetter(cls, iface, name, [name](H self) { return pyx::Attr(pyx::Attr(self, kTc), name); });
  return cls;
}

py::object MakeAgentBaseClass(py::handle m_) {
  const char* fields[] = {kCbc, kRctm, kRctp, kCbRun, kCbPXM, kRcInst};
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__cbc", "__rctm", "__rctp", "__cbRun", "__cbPXM", "__rcInst");
  O cls = pyx::MakeClass("_RCTAgentBase", py::make_tuple(pyx::ImportAttr("builtins", "object")), pyx::ModuleName(m_), ns);
  pyx::DefMethod(cls, "__init__", [fields](H self) {
    for (const char* f : fields) pyx::SetAttr(self, f, py::none());
  });
  LearnSlot(cls, kRctm, kSlotRctm);
  LearnSlot(cls, kCbc, kSlotCbc);
  LearnSlot(cls, kCbRun, kSlotCbRun);
  LearnSlot(cls, kCbPXM, kSlotCbPXM);
  gSlots[kSlotRcInst].LearnTight(cls, kRcInst);  // loosened at the task's clean-up
  LearnSlot(cls, kRctp, kSlotRctp);
  if (!gBaseInit) gBaseInit = OwnMember(cls, "__init__");
  pyx::DefMethod(cls, "__str__", [](H self) { return O(self.attr("_ToString"_n)()); });

  // Phase adapters, start and messages.
  O dc = pyx::ApiAttr("EXmsgPredefinedID").attr("DontCare"_n);
  pyx::DefMethod(cls, "_RcSetUpTask", [](H self, py::args a, py::kwargs k) { return Adapt(self, Phase::kSetUp, a, k); });
  pyx::DefMethod(cls, "_RcRunTask", [](H self, py::args a, py::kwargs k) { return Adapt(self, Phase::kRun, a, k); });
  pyx::DefMethod(cls, "_RcTearDownTask", [](H self) { return Adapt(self, Phase::kTearDown, {}, {}); });
  pyx::DefMethod(
      cls, "_RcProcExtMsg", [](H self, O xmsg_) { return AdaptOne(self, Phase::kExtMsg, xmsg_); },
      py::arg("xmsg_"));
  if (!gBaseProcExtMsg) gBaseProcExtMsg = OwnMember(cls, "_RcProcExtMsg");
  if (!gBaseRcSetUp) gBaseRcSetUp = OwnMember(cls, "_RcSetUpTask");
  if (!gBaseRcRun) gBaseRcRun = OwnMember(cls, "_RcRunTask");
  if (!gBaseRcTearDown) gBaseRcTearDown = OwnMember(cls, "_RcTearDownTask");
  pyx::DefMethod(cls, "_RcStart", [](H self, py::args a, py::kwargs k) -> O {
    if (Invalid(self)) return py::bool_(false);
    O out;
    return xtaskport::OwnStart(self, a, k, out) ? out : O(self.attr("Start"_n)(*a, **k));
  });
  pyx::DefMethod(
      cls, "_RcSendMsg",
      [](H self, O rx, O lbl, O clr, O payload, O wait) -> O {
        if (!wait.is_none()) letterpost::WaitOf(wait);  // a bad time-out raises before anything else
        if (MsgDisabled()) return jobtally::Refused(jobtally::Refusal::kNotTaking), O(py::int_(0));
        static const pyx::Name kTaskUID{"taskUID"};
        if (!PyLong_CheckExact(rx.ptr()) && pyx::IsInstance(rx, msgids::ApiClass("IRCCommTask")))
          rx = pyx::Attr(rx, kTaskUID);
        if (Invalid(self)) return py::int_(0);
        return letterroute::Send(rx, lbl, clr, payload, wait);
      },
      py::arg("rxTask_"), py::arg("msgLabelID_") = dc, py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none(),
      py::kw_only(), py::arg("maxWTime_") = py::none());
  pyx::DefMethod(
      cls, "_RcBroadcastMsg",
      [](H self, O lbl, O clr, O payload) -> O {
        if (MsgDisabled()) return jobtally::Refused(jobtally::Refusal::kNotTaking), O(py::int_(0));
        if (Invalid(self)) return py::int_(0);
        return letterroute::Broadcast(lbl, clr, payload);
      },
      py::arg("msgLabelID_"), py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none());
  pyx::DefMethod(cls, "_RcTriggerExtQProc", [](H self) -> O {
    if (MsgDisabled()) return py::int_(-1);
    return Invalid(self) ? O(py::int_(0)) : O(self.attr("TriggerExternalQueueProcessing"_n)());
  });

  // Commands, errors and data: the facade's answer, or the fixed one while invalid.
  const O f = py::bool_(false), n = py::none();
  DefRc(cls, "_RcCurrentError", n, false, [](H self) { return O(self.attr("currentError"_n)); });
  DefRc(cls, "_RcClearCurrentError", f, false, [](H self) { return O(self.attr("ClearCurrentError"_n)()); });
  DefRc<O>(cls, "_RcSetError", n, true, [](H self, O m) { return O(self.attr("SetError"_n)(m)); }, py::arg("errorMsg_"));
  DefRc<O, O>(cls, "_RcSetErrorEC", n, true, [](H self, O m, O c) { return O(self.attr("SetErrorEC"_n)(m, c)); },
              py::arg("errorMsg_"), py::arg("errCode_"));
  DefRc(cls, "_RcIsMsgTask", f, false, [](H self) { return O(py::bool_(pyx::IsInstance(self, pyx::ApiAttr("IRCCommTask")))); });
  DefRc<O>(cls, "_RcSetFatalError", n, true, [](H self, O m) { return O(self.attr("SetFatalError"_n)(m)); },
           py::arg("errorMsg_"));
  DefRc<O, O>(cls, "_RcSetFatalErrorEC", n, true,
              [](H self, O m, O c) { return O(self.attr("SetFatalErrorEC"_n)(m, c)); }, py::arg("errorMsg_"),
              py::arg("errCode_"));
  DefRc(cls, "_RcStop", f, false, [](H self) { return O(self.attr("Stop"_n)()); });
  DefRc(cls, "_RcCancel", f, false, [](H self) { return O(self.attr("Cancel"_n)()); });
  DefRc<O>(cls, "_RcJoin", f, false, [](H self, O t) {
    O out;
    return xtaskport::OwnJoin(self, t, out) ? out : O(self.attr("Join"_n)(t));
  }, py::arg("maxWTime_") = py::none());
  DefRc(cls, "_RcDetachFromFW", n, true, [](H self) { return O(self.attr("DetachFromFW"_n)()); });
  DefRc(cls, "_RcSelfCheck", f, false, [](H self) { return O(self.attr("SelfCheck"_n)()); });
  DefRc<O>(cls, "_RcSelfCheckSleep", f, false, [](H self, O st) { return O(self.attr("SelfCheckSleep"_n)(st)); },
           py::arg("st_") = py::none());
  DefRc<O>(cls, "_RcGetTaskData", n, false,
           [](H self, O d) { return O(self.attr("GetTaskOwnedData"_n)(py::arg("bDeserialize_") = d)); },
           py::arg("bDeser_") = true);
  DefRc<O, O>(cls, "_RcSetTaskData", n, true,
              [](H self, O d, O s) { return O(self.attr("SetTaskOwnedData"_n)(d, py::arg("bSerialize_") = s)); },
              py::arg("tskData_"), py::arg("bSer_") = false);

  // Queries.
  const O minus1 = py::int_(-1);
  const Query queries[] = {
      {"_RcIsAttachedToFW", Src::kFacade, "isAttachedToFW", f},
      {"_RcIsDetachedFromFW", Src::kFacade, "isDetachedFromFW", py::bool_(true)},
      {"_RcIsMainTask", Src::kProfile, "isMainTask", f},
      {"_RcIsSyncTask", Src::kProfile, "isSyncTask", f},
      {"_RcIsXQueueBlocking", Src::kProfile, "isExternalQueueBlocking", f},
      {"_RcIsStarted", Src::kFacade, "isStarted", f},
      {"_RcIsPendingRun", Src::kFacade, "isPendingRun", f},
      {"_RcIsRunning", Src::kFacade, "isRunning", f},
      {"_RcIsDone", Src::kFacade, "isDone", f},
      {"_RcIsCanceled", Src::kFacade, "isCanceled", f},
      {"_RcIsFailed", Src::kFailed, nullptr, f},
      {"_RcIsTerminated", Src::kTerminated, nullptr, f},
      {"_RcIsTerminating", Src::kTerminating, nullptr, f},
      {"_RcIsStopping", Src::kFacade, "isStopping", f},
      {"_RcIsCanceling", Src::kFacade, "isCanceling", f},
      {"_RcIsErrorFree", Src::kFacade, "isErrorFree", f},
      {"_RcIsFatalErrorFree", Src::kFacade, "isFatalErrorFree", f},
      {"_RcIsFirstRunPhaseIteration", Src::kFacade, "isFirstRunPhaseIteration", f},
      {"_RcCurrentRunPhaseIterationNo", Src::kFacade, "currentRunPhaseIterationNo", minus1},
      {"_RcRunPhaseFrequencyMS", Src::kProfile, "runPhaseFrequencyMS", minus1},
      {"_RcPhasedXFInstance", Src::kPhased, nullptr, n},
      {"_RcTaskUID", Src::kFacade, "taskUID", n},
      {"_RcTaskName", Src::kFacade, "taskName", n},
      {"_RcTaskAliasName", Src::kFacade, "aliasName", n},
      {"_RcTaskCompUID", Src::kFacade, "taskCompoundUID", n},
      {"_RcTaskProfile", Src::kView, nullptr, n},
  };
  for (Query q : queries) {
    if (q.attr && !(q.key = PyUnicode_InternFromString(q.attr))) throw py::error_already_set();
    pyx::DefMethod(cls, q.name, [q](H self) { return Answer(self, q); });
  }
  if (!gBaseRcIsDetached) gBaseRcIsDetached = OwnMember(cls, "_RcIsDetachedFromFW");

  // Set-up, evaluation, text form, clean-up.
  pyx::DefMethod(
      cls, "_SetUpBase", [](H self, O cbCase_, O rctMirror_, O rctInst_, O) { SetUpBase(self, cbCase_, rctMirror_, rctInst_); },
      py::arg("cbCase_"), py::arg("rctMirror_"), py::arg("rctInst_"), py::arg("penvl_") = py::none());
  if (!gBaseSetUpBase) gBaseSetUpBase = OwnMember(cls, "_SetUpBase");
  pyx::DefStatic(cls, "_EvaluateCtor", &EvaluateCtor, py::arg("xtInst_"), py::arg("rctInst_"),
                 py::arg("aliasn_") = py::none(), py::arg("cbRun_") = py::none(), py::arg("cbSetup_") = py::none(),
                 py::arg("cbTeardown_") = py::none(), py::arg("cbProcExtMsg_") = py::none(),
                 py::arg("cbProcIntMsg_") = py::none(), py::arg("cbPhXFInst_") = py::none(),
                 py::arg("bSTask_") = false, py::arg("bMTask_") = false, py::arg("bMsgTask_") = false,
                 py::arg("bBlockingExtQ_") = false, py::arg("bGenericParam_") = false, py::arg("runFreq_") = 0,
                 py::arg("rctClassName_") = py::none());
  if (!gBaseEvaluateCtor) gBaseEvaluateCtor = OwnMember(cls, "_EvaluateCtor");
  pyx::DefMethod(cls, "_ToString", [](H self) -> O {
    return Invalid(self) ? O(py::str(_CommonDefines::_STR_EMPTY)) : O(self.attr("ToString"_n)());
  });
  pyx::DefMethod(cls, "_CleanUp", [](H self) {
    O cbc = pyx::Attr(self, kCbc);
    if (!cbc.is_none()) {
      hopkit::CleanUp(cbc);
      pyx::SetAttr(self, kCbc, py::none());
    }
    for (const char* f : {kRctm, kRctp, kRcInst}) pyx::SetAttr(self, f, py::none());
  });
  pyx::DefProperty(cls, "_RCTAgentBase__isInvalid", [](H self) { return Invalid(self); });
  pyx::DefProperty(cls, "_RCTAgentBase__asXTask", [](H self) { return py::reinterpret_borrow<O>(self); });
  return cls;
}

namespace {

// What an agent class's constructor was made with; the class's own constructor as made (both
// kept for the process's life), by which a call of the class is made in C++.
struct AgentKind {
  PyObject* init = nullptr;
  py::handle base, facade;
  bool main = false;
  EC msgCode{}, plainCode{};
};
AgentKind gAgentKinds[2];
constexpr Py_ssize_t kAgentArgs = 14;  // all of the constructor's, by position

// `type(obj_).__name__`: a heap class's own name where its metaclass answers the name by the
// host's own descriptor and look-up; asked by name otherwise.
O ClassName(H obj_) {
  static const pyx::Name kName{"__name__"};
  static PyObject* const own = _PyType_Lookup(&PyType_Type, kName.get());
  PyTypeObject* t = Py_TYPE(obj_.ptr());
  PyTypeObject* meta = Py_TYPE(reinterpret_cast<PyObject*>(t));
  // The host's own metaclass cannot change: its answer is `own` itself.
  if (own && PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE) && meta->tp_getattro == PyType_Type.tp_getattro &&
      (meta == &PyType_Type || _PyType_Lookup(meta, kName.get()) == own))
    return py::reinterpret_borrow<O>(reinterpret_cast<PyHeapTypeObject*>(t)->ht_name);
  return py::type::handle_of(obj_).attr(kName);
}

// The arguments by handle: the caller holds them for the call.
void InitAgent(const AgentKind& k_, H self, H rctInst_, H aliasn_, H cbRun_, H cbSetup_, H cbTeardown_,
               H cbProcExtMsg_, H cbProcIntMsg_, H cbPhXFInst_, H bSTask_, H bMsgTask_, H bBlockingExtQ_,
               H bGenericParam_, H runFreq_) {
  InitBase(k_.base, self);
  O cbc = py::none(), cfg = py::none(), mirror = py::none();
  Evaluated evaluated;
  const bool msg = pyx::Truth(bMsgTask_);
  if (msg && MsgDisabled()) {
    // reported there
  } else if (msg && !pyx::IsInstance(rctInst_, msgids::ApiClass("IRCCommTask"))) {
    journalroute::RefusalScope refused;  // the definition is refused, the run goes on
    report::Fatal(k_.msgCode);
  } else if (!msg && !pyx::IsInstance(rctInst_, msgids::ApiClass("IRCTask"))) {
    journalroute::RefusalScope refused;
    report::Fatal(k_.plainCode);
  } else {
    O className = ClassName(rctInst_);
    static ClassMemo evaluates;
    if (Keeps(self, kEvaluateCtorName, gBaseEvaluateCtor, evaluates)) {
      Evaluated p = Evaluate(self, rctInst_, aliasn_, cbRun_, cbSetup_, cbTeardown_,
                         cbProcExtMsg_, cbProcIntMsg_, cbPhXFInst_, bSTask_, k_.main ? Py_True : Py_False, bMsgTask_,
                         bBlockingExtQ_, bGenericParam_, runFreq_, className);
      cbc = p.cbc, cfg = p.cfg, mirror = p.mirror;
      evaluated = std::move(p);
    } else {
      O triple = self.attr(kEvaluateCtorName)(
          self, rctInst_, py::arg("aliasn_") = aliasn_, py::arg("cbRun_") = cbRun_,
          py::arg("cbSetup_") = cbSetup_, py::arg("cbTeardown_") = cbTeardown_,
          py::arg("cbProcExtMsg_") = cbProcExtMsg_, py::arg("cbProcIntMsg_") = cbProcIntMsg_,
          py::arg("cbPhXFInst_") = cbPhXFInst_, py::arg("bSTask_") = bSTask_,
          py::arg("bMsgTask_") = bMsgTask_, py::arg("bBlockingExtQ_") = bBlockingExtQ_,
          py::arg("bGenericParam_") = bGenericParam_, py::arg("runFreq_") = runFreq_,
          py::arg("bMTask_") = k_.main, py::arg("rctClassName_") = className);
      py::tuple t = py::reinterpret_steal<py::tuple>(PySequence_Tuple(triple.ptr()));
      if (!t) throw py::error_already_set();
      if (t.size() != 3) throw py::value_error("expected 3 values to unpack, got " + std::to_string(t.size()));
      cbc = t[0], cfg = t[1], mirror = t[2];
    }
  }
  O inst = cfg.is_none() ? O(py::none()) : py::reinterpret_borrow<O>(rctInst_);
  if (!cfg.is_none()) {
    SetCfgMirror(cfg, mirror);
    if (!xtaskport::OwnInit(k_.facade, self, cfg)) k_.facade.attr("__init__"_n)(self, py::arg("taskConfig_") = cfg);
  }
  static ClassMemo setsUp;
  if (Keeps(self, kSetUpBaseName, gBaseSetUpBase, setsUp)) {
    SetUpBase(self, cbc, mirror, inst, &evaluated);
  } else if (k_.main) {
    self.attr(kSetUpBaseName)(cbc, mirror, inst, py::none());
  } else {
    self.attr(kSetUpBaseName)(cbc, mirror, inst);
  }
}

}  // namespace

bool NewAgent(py::handle cls_, py::handle args_, py::object& out_) {
  if (!PyTuple_CheckExact(args_.ptr()) || PyTuple_GET_SIZE(args_.ptr()) != kAgentArgs) return false;
  for (const AgentKind& k : gAgentKinds) {
    O self = pyx::NewForOwnInit(cls_, k.init);
    if (!self) continue;
    auto a = [&args_](Py_ssize_t i) { return H(PyTuple_GET_ITEM(args_.ptr(), i)); };
    // As the binding runs the constructor: its C++ errors turned into the host's by the
    // same translators.
    try {
      py::detail::loader_life_support guard{};
      InitAgent(k, self, a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13));
    } catch (...) {
      pyx::RaiseAsBinding();
    }
    out_ = std::move(self);
    return true;
  }
  return false;
}

py::object MakeAgentClass(py::handle m_, py::handle base_, bool bMain_) {
  O base = py::reinterpret_borrow<O>(base_);
  O facade = pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gatejobs", bMain_ ? "_XMainTask" : "_XTask");
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass(bMain_ ? "_RCMTAgent" : "_RCTAgent", py::make_tuple(facade, base), pyx::ModuleName(m_), ns);
  const EC msgCode = bMain_ ? EC::VFE_00937 : EC::VFE_00932;
  const EC plainCode = bMain_ ? EC::VFE_00938 : EC::VFE_00933;
  // Lives as long as the class: never freed.
  auto* kind = new AgentKind{nullptr, base.inc_ref(), facade.inc_ref(), bMain_, msgCode, plainCode};
  pyx::DefMethod(
      cls, "__init__",
      [kind](H self, O, O rctInst_, O aliasn_, O cbRun_, O cbSetup_, O cbTeardown_, O cbProcExtMsg_,
             O cbProcIntMsg_, O cbPhXFInst_, O bSTask_, O bMsgTask_, O bBlockingExtQ_, O bGenericParam_,
             O runFreq_) {
        InitAgent(*kind, self, rctInst_, aliasn_, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_,
                  cbPhXFInst_, bSTask_, bMsgTask_, bBlockingExtQ_, bGenericParam_, runFreq_);
      },
      py::arg("justIgnore_"), py::arg("rctInst_"), py::arg("aliasn_") = py::none(), py::arg("cbRun_") = py::none(),
      py::arg("cbSetup_") = py::none(), py::arg("cbTeardown_") = py::none(), py::arg("cbProcExtMsg_") = py::none(),
      py::arg("cbProcIntMsg_") = py::none(), py::arg("cbPhXFInst_") = py::none(), py::arg("bSTask_") = false,
      py::arg("bMsgTask_") = false, py::arg("bBlockingExtQ_") = false, py::arg("bGenericParam_") = false,
      py::arg("runFreq_") = 0);
  if (AgentKind& kept = gAgentKinds[bMain_ ? 1 : 0]; !kept.init) {
    kept = *kind;
    kept.init = OwnMember(cls, "__init__");
  }
  pyx::DefMethod(cls, "__str__", [base](H self) { return O(base.attr("__str__"_n)(self)); });
  O marker = Raz("fwcore.types.sharedkinds", "override");
  // Each phase goes to the base's adapter in C++ while the class keeps it.
  pyx::DefMarkedMethod(cls, marker, "SetUpXTask", [](H self, py::args a, py::kwargs k) {
    static ClassMemo memo;
    return Keeps(self, kRcSetUpName, gBaseRcSetUp, memo) ? Adapt(self, Phase::kSetUp, a, k) : O(self.attr(kRcSetUpName)(*a, **k));
  });
  pyx::DefMarkedMethod(cls, marker, "RunXTask", [](H self, py::args a, py::kwargs k) {
    static ClassMemo memo;
    return Keeps(self, kRcRunName, gBaseRcRun, memo) ? Adapt(self, Phase::kRun, a, k) : O(self.attr(kRcRunName)(*a, **k));
  });
  pyx::DefMarkedMethod(cls, marker, "TearDownXTask", [](H self) {
    static ClassMemo memo;
    return Keeps(self, kRcTearDownName, gBaseRcTearDown, memo) ? Adapt(self, Phase::kTearDown, {}, {})
                                                         : O(self.attr(kRcTearDownName)());
  });
  pyx::DefMarkedMethod(
      cls, marker, "ProcessExternalMessage", [](H self, O xmsg_) { return O(self.attr("_RcProcExtMsg"_n)(xmsg_)); },
      py::arg("xmsg_"));
  if (!gAgentProcExtMsg[bMain_ ? 1 : 0]) gAgentProcExtMsg[bMain_ ? 1 : 0] = OwnMember(cls, "ProcessExternalMessage");
  if (PyObject** phases = gAgentPhases[bMain_ ? 1 : 0]; !phases[0]) {
    const char* const names[] = {"SetUpXTask", "RunXTask", "TearDownXTask"};
    for (int i = 0; i < 3; ++i) phases[i] = OwnMember(cls, names[i]);
    // Kept only for the runtime's own marker (the host's own marker calls its function).
    if (phases[0] && IsOwnMarker(phases[0]) && !gMarkerCall) gMarkerCall = Py_TYPE(phases[0])->tp_call;
  }
  return cls;
}

namespace {
// The phase (its index) that `cb_` is the agent's own marker of, called with arguments that
// the adapter takes as they are; -1 for any other call. Out of the caller's frame, which
// stays below the application's callback.
[[gnu::noinline]] int OwnPhaseOf(py::handle cb_, py::handle args_, py::handle kwargs_) {
  PyObject* cb = cb_.ptr();
  if (!gMarkerCall || !cb || !PyMethod_Check(cb)) return -1;
  PyObject* marker = PyMethod_GET_FUNCTION(cb);
  int phase = -1;
  for (PyObject* const* kind : gAgentPhases)
    for (int i = 0; i < 3; ++i)
      if (kind[i] == marker) phase = i;
  // The marker's call is still its class's own (a `__call__` put on the class takes the
  // host's slot), so the call would reach the method the class was made with.
  if (phase < 0 || Py_TYPE(marker)->tp_call != gMarkerCall || !IsOwnMarker(marker)) return -1;
  H self = PyMethod_GET_SELF(cb);
  static ClassMemo memos[3];
  static const pyx::Name* const names[3] = {&kRcSetUpName, &kRcRunName, &kRcTearDownName};
  PyObject* const bases[3] = {gBaseRcSetUp, gBaseRcRun, gBaseRcTearDown};
  // An adapter replaced on the class or the instance is called by name, as the method does.
  if (!Keeps(self, *names[phase], bases[phase], memos[phase])) return -1;
  const bool args = args_ && !args_.is_none();
  const bool kwargs = kwargs_ && !kwargs_.is_none();
  if ((args && !PyTuple_CheckExact(args_.ptr())) || (kwargs && !PyDict_CheckExact(kwargs_.ptr()))) return -1;
  // The tear-down takes no arguments: a call with some is the binding's to refuse.
  if (static_cast<Phase>(phase) == Phase::kTearDown &&
      ((args && PyTuple_GET_SIZE(args_.ptr()) > 0) || (kwargs && PyDict_GET_SIZE(kwargs_.ptr()) > 0)))
    return -1;
  return phase;
}
}  // namespace

namespace {
// An own phase resolved down to the callable and its positional arguments, so that the call
// is made from `CallOwnPhase`'s frame alone: none of the resolution's frames lie below the
// application's callback while it runs.
struct PhaseCall {
  O callee, first;      // held while the call runs
  PyObject* argv[5]{};  // argv[0] left free for the vector call's offset, then at most four
  uint32_t n = 0, skip = 0;
};

// -1: not the agent's own phase; 0: answered in `out_`; 1: `pc_` to be called.
[[gnu::noinline]] int ResolveOwnPhase(H cb_, H args_, H kwargs_, PhaseCall& pc_, O& out_) {
  const int phase = OwnPhaseOf(cb_, args_, kwargs_);
  if (phase < 0) return -1;
  H self = PyMethod_GET_SELF(cb_.ptr());
  const Phase p = static_cast<Phase>(phase);
  const bool args = args_ && !args_.is_none();
  py::args a = args ? py::reinterpret_borrow<py::args>(args_) : py::args();
  // With keywords the method gets keywords of its own, as the binding makes them.
  if (kwargs_ && !kwargs_.is_none() && PyDict_GET_SIZE(kwargs_.ptr()) > 0) {
    py::kwargs k;
    if (PyDict_Update(k.ptr(), kwargs_.ptr()) < 0) throw py::error_already_set();
    out_ = Adapt(self, p, a, k);
    return 0;
  }
  O cb;
  if (std::optional<O> answer = PhaseTarget(self, p, cb, pc_.first)) {
    out_ = std::move(*answer);
    return 0;
  }
  H first = pc_.first ? H(pc_.first) : H();
  _XCallback* x = pyx::As<_XCallback>(cb, pyx::exactly);
  const size_t count = a.size() + (first ? 1 : 0);
  if (count > 4) {
    out_ = CallGeneral(cb, x, first, a, py::kwargs());
    return 0;
  }
  if (first) pc_.argv[1 + pc_.n++] = first.ptr();
  for (size_t i = 0; i < a.size(); ++i) pc_.argv[1 + pc_.n++] = PyTuple_GET_ITEM(a.ptr(), i);
  if (!x) {
    pc_.callee = std::move(cb);
    return 1;
  }
  size_t skip = 0;
  if (!x->TargetV(pc_.argv + 1, pc_.n, pc_.callee, skip)) {
    out_ = py::none();
    return 0;
  }
  pc_.skip = static_cast<uint32_t>(skip);
  return 1;
}
}  // namespace

bool CallOwnPhase(py::handle cb_, py::handle args_, py::handle kwargs_, py::object& out_) {
  PhaseCall pc;
  const int r = ResolveOwnPhase(cb_, args_, kwargs_, pc, out_);
  if (r <= 0) return r == 0;
  // The items of `argv` are held by `pc` and the caller's argument tuple.
  PyObject* res = PyObject_Vectorcall(pc.callee.ptr(), pc.argv + 1 + pc.skip,
                                      (pc.n - pc.skip) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!res) throw py::error_already_set();
  out_ = py::reinterpret_steal<py::object>(res);
  return true;
}

PyObject** TaskInstancePlace(py::handle agent_) {
  if (!agent_ || agent_.is_none()) return nullptr;
  return gSlots[kSlotRcInst].At(agent_, kRcInstName, true);
}

py::object LoosenTaskInstance(py::handle agent_) {
  if (!agent_ || agent_.is_none()) return py::object();
  PyObject** p = gSlots[kSlotRcInst].At(agent_, kRcInstName, true);
  if (!p || !*p) return py::object();
  py::object loose = backref::Loosen(*p);
  if (loose.ptr() == *p) return py::object();
  PyObject* old = *p;
  *p = loose.release().ptr();
  return py::reinterpret_steal<py::object>(old);
}

}  // namespace qyr::hookjobenvoy
