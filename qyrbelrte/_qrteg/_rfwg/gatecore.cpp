#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"
#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/taskxcpport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/slotplace.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace qyr::gatecore {

namespace {

constexpr const char* kRazRoot = "qyrbelrte._qrte._raz.fwssys.";
constexpr const char* kRfwg = "qyrbelrte._qrteg._rfwg.";

// Where each class reference points: the module (short form: kRazRoot/kRfwg prefixes) and the
// class, or none for a reference to the module itself.
struct RefDef {
  const char* ref = nullptr;
  const char* prefix = nullptr;
  const char* module = nullptr;
  const char* attr = nullptr;
};
const RefDef kRefs[] = {
    {"_CXMessage", kRfwg, "gateletters", "_XMessage"},
    {"_CXTaskError", kRfwg, "gatefaults", "_XTaskError"},
    {"_CXTskXcp", kRfwg, "gatefaults", "_XTskXcp"},
    {"_CPTException", kRfwg, "gatefaults", "_PTException"},
    {"_CPTWrappedException", kRfwg, "gatefaults", "_PTWrappedException"},
    {"_CXPayload", kRfwg, "gateletters", "_XPayload"},
    {"_CXTaskConfig", kRfwg, "gatejobs", "_XTaskConfig"},
    {"_CRteConfig", kRfwg, "gatesettings", "_RteConfig"},
    {"_CCoreEnvSetup", "qyrbelrte._qrtea._rfwa.", "coreenvsetup", "_CoreEnvSetup"},
    {"_CCoreGateRoot", kRazRoot, "fwctrl.coregateroot", "_CoreGateRoot"},
    {"_CCoreGateLinkAP", kRazRoot, "fwctrl.coregatelinkside", "_CoreGateLinkAP"},
    {"_CLetterPostCore", kRazRoot, "fwmsg.apiimpl.letterpostcore", "_LetterPostCore"},
    {"_CRCTAgent", kRazRoot, "fwmt.api.hookjobenvoy", "_RCTAgent"},
    {"_CRCMTAgent", kRazRoot, "fwmt.api.hookjobenvoy", "_RCMTAgent"},
    {"_CXProcessAgent", kRazRoot, "fwmp.forkenvoy", "_XProcessAgent"},
    {"_CForkToolsCore", kRazRoot, "fwmp.api.forktoolscore", "_ForkToolsCore"},
    {"_Mjournalface", kRazRoot, "fwcore.logging.journalface", nullptr},
    {"_Mjournalfaceroot", kRazRoot, "fwmt.api.journalfaceroot", nullptr},
};

py::handle Gate() {
  // Kept for ever, as pyx::Import keeps it; set under the GIL (no guarded static: its
  // initialiser runs the import, which may hand the GIL over).
  static PyObject* gate = nullptr;
  if (!gate) gate = pyx::Import(kModule).ptr();
  return gate;
}
PyObject* gOwnGetattr = nullptr;  // strong, never released

// A reference's module once imported (pyx::Import keeps it for ever too); a module that
// failed to import is tried again at the next use.
PyObject* gRefModules[std::size(kRefs)] = {};

// A reference or a name of the module, read now: what the module holds, else what its
// `__getattr__` binds (without the failed look-up's error first: asked for every message).
py::object Ref(const char* name_) {
  py::handle g = Gate();
  if (PyObject* d = PyModule_GetDict(g.ptr())) {
    if (PyObject* v = PyDict_GetItemString(d, name_)) return py::reinterpret_borrow<py::object>(v);
  }
  return pyx::Attr(g, name_);
}

}  // namespace

namespace detail {

PyObject* Interned(const char* name_) {
  // Keyed by the text's address: every caller passes a text of static storage.
  static std::unordered_map<const char*, PyObject*> names;
  auto it = names.find(name_);
  if (it != names.end()) return it->second;
  PyObject* n = PyUnicode_InternFromString(name_);
  if (!n) throw py::error_already_set();
  names.emplace(name_, n);
  return n;
}

namespace {
const pyx::Name kReqNames[] = {pyx::Name("_hpK"), pyx::Name("_hpA"), pyx::Name("_hpA2"), pyx::Name("_hpA3")};
SlotPlace gReqSlots[std::size(kReqNames)];  // learned at the class's making
}  // namespace

void LearnRequestSlots(py::handle cls_) {
  for (size_t i = 0; i < std::size(kReqNames); ++i) gReqSlots[i].Learn(cls_, kReqNames[i].c_str());
}
py::object RequestField(py::handle apir_, ReqField f_) {
  const size_t i = static_cast<size_t>(f_);
  return gReqSlots[i].Get(apir_, kReqNames[i]);
}
void SetRequestField(py::handle apir_, ReqField f_, py::handle value_) {
  const size_t i = static_cast<size_t>(f_);
  gReqSlots[i].Set(apir_, kReqNames[i], value_);
}

PyObject* gOwnFastFlag = nullptr;  // strong, never released
bool IsOwnFastFlag(PyObject* descr_) { return descr_ && descr_ == gOwnFastFlag; }
void KeepOwnFastFlag(py::handle descr_) {
  Py_XDECREF(gOwnFastFlag);
  gOwnFastFlag = descr_.inc_ref().ptr();
}

void KeepOwnGetattr(py::handle fn_) {
  Py_XDECREF(gOwnGetattr);
  gOwnGetattr = fn_.inc_ref().ptr();
}

// A reference's binding by its row of kRefs: its module imported once, its class read now; a
// module or class not built (yet) gives a stand-in that refuses every use.
py::object BindRow(size_t i_) {
  const RefDef& r = kRefs[i_];
  auto module = [&r] { return std::string(r.prefix) + r.module; };
  try {
    if (!gRefModules[i_]) gRefModules[i_] = pyx::Import(module().c_str()).ptr();
    py::handle mod = gRefModules[i_];
    return r.attr ? py::object(mod.attr(py::handle(Interned(r.attr)))) : py::reinterpret_borrow<py::object>(mod);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    std::string what = module() + (r.attr ? std::string(".") + r.attr : std::string());
    return Ref("_GateTargetMissing")(py::str(what));
  }
}

// The row of kRefs for a name interned as the module's names are (by identity), or the end.
size_t RowOfInterned(PyObject* name_) {
  static PyObject* names[std::size(kRefs)] = {};
  for (size_t i = 0; i < std::size(kRefs); ++i) {
    if (!names[i]) names[i] = Interned(kRefs[i].ref);
    if (names[i] == name_) return i;
  }
  return std::size(kRefs);
}

namespace {

// A reference's class as its row last bound it (held), kept under the versions of the gate
// module's dictionary (the name still missing there, the module's own `__getattr__` still in
// place) and of the class's module's dictionary it was read from: while both stay, the same
// class is found again without the look-ups. Read and written with the GIL held.
// The run, the gate's dictionary's version and the class's module's (a version is never given
// to another dictionary, so it names its dictionary too): asked per request, no longer than
// it needs.
using RowKey = pyx::BasicMemoKey<3>;
using RowMemo = pyx::Memo<pyx::HeldObject, RowKey>;
template <size_t... I>
std::array<RowMemo, sizeof...(I)> MakeRowMemos(std::index_sequence<I...>) {
  return {{((void)I, RowMemo("a gate reference's class as its row bound it (GateRow)", "kept-gate-row"))...}};
}
RowMemo& RowMemoAt(size_t i_) {
  // For the process, one per row.
  static auto* rows =
      new std::array<RowMemo, std::size(kRefs)>(MakeRowMemos(std::make_index_sequence<std::size(kRefs)>{}));
  return (*rows)[i_];
}

// The module's dictionary a row's class is read from, for a plain module (none otherwise).
PyObject* RowModuleDict(size_t i_) {
  PyObject* m = gRefModules[i_];
  return m && Py_TYPE(m) == &PyModule_Type ? PyModule_GetDict(m) : nullptr;
}

// The key of a row's class; none without its module's dictionary.
RowKey RowKeyOf(PyObject* gateDict_, PyObject* md_) {
  if (!md_) return RowKey();
  RowKey k = RowKey::Now();
  k.Dict(gateDict_).Dict(md_);
  return k;
}

// The class a row keeps under its key now, else null; verify mode reads it again.
const pyx::HeldObject* KeptRow(size_t i_, PyObject* gateDict_) {
  PyObject* md = kRefs[i_].attr ? RowModuleDict(i_) : nullptr;
  auto fresh = [md, i_] {
    return pyx::HeldObject{py::reinterpret_borrow<py::object>(PyDict_GetItem(md, Interned(kRefs[i_].attr)))};
  };
  return RowMemoAt(i_).Find(RowKeyOf(gateDict_, md), fresh);
}

py::object BindRowKept(size_t i_, PyObject* gateDict_) {
  if (const pyx::HeldObject* k = KeptRow(i_, gateDict_)) return k->obj;
  py::object cls = BindRow(i_);
  // Kept only where the plain module's dictionary holds what was bound.
  PyObject* md = kRefs[i_].attr ? RowModuleDict(i_) : nullptr;
  PyObject* held = md ? PyDict_GetItemWithError(md, Interned(kRefs[i_].attr)) : nullptr;
  if (!held && PyErr_Occurred()) PyErr_Clear();
  if (held && held == cls.ptr()) RowMemoAt(i_).Keep(RowKeyOf(gateDict_, md), pyx::HeldObject{cls});
  return cls;
}

}  // namespace

PyObject* GateDict() { return PyModule_GetDict(Gate().ptr()); }

py::object AgentRef(bool main_) {
  // Asked for every task made: the row's kept binding answers before the look-ups it
  // stands for (the name missing on the gate, its own `__getattr__` in place).
  static PyObject* const kMain = Interned("_CRCMTAgent");
  static PyObject* const kPlain = Interned("_CRCTAgent");
  static const size_t mainRow = RowOfInterned(kMain), plainRow = RowOfInterned(kPlain);
  const size_t i = main_ ? mainRow : plainRow;
  if (i < std::size(kRefs))
    if (const pyx::HeldObject* k = KeptRow(i, GateDict())) return k->obj;
  return RefNow(main_ ? kMain : kPlain);
}

py::object RefNow(PyObject* name_) {
  py::handle g = Gate();
  PyObject* d = PyModule_GetDict(g.ptr());
  if (PyObject* v = PyDict_GetItemWithError(d, name_)) return py::reinterpret_borrow<py::object>(v);
  if (PyErr_Occurred()) throw py::error_already_set();
  static PyObject* const kGetattr = PyUnicode_InternFromString("__getattr__");
  PyObject* hook = PyDict_GetItemWithError(d, kGetattr);
  if (hook && hook == gOwnGetattr) {
    if (size_t i = RowOfInterned(name_); i < std::size(kRefs)) return BindRowKept(i, d);
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name_, &n);
    if (!s) throw py::error_already_set();
    return BindReference(std::string(s, static_cast<size_t>(n)));
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  PyObject* r = PyObject_GetAttr(g.ptr(), name_);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace detail

py::object BindReference(const std::string& name_) {
  py::str name(name_);
  PyObject* r = FindReference(name.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

PyObject* FindReference(PyObject* name_) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name_, &n);
  if (!s) return nullptr;
  const std::string name(s, static_cast<size_t>(n));
  for (size_t i = 0; i < std::size(kRefs); ++i)
    if (name == kRefs[i].ref) return detail::BindRow(i).release().ptr();
  // A long enumeration the module hands on, made at its first use (the module as imported:
  // none while its own initialisation asks).
  PyObject* gate = PyImport_GetModule(py::str(kModule).ptr());
  if (!gate && PyErr_Occurred()) return nullptr;
  if (gate) {
    py::object cls = pyx::DeferredAttr(py::reinterpret_steal<py::object>(gate), name);
    if (cls) return cls.release().ptr();
  }
  return PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%U'", kModule, name_);
}

namespace {

// The class `_HMCM` found last (held), under the versions of both modules' dictionaries it
// was read from (a dictionary's version changes with every change of it, and no other
// dictionary is ever given the same one, so a version names its dictionary too): while both
// stay, the same class is found again without the two look-ups.
using MessageClassKey = pyx::BasicMemoKey<3>;  // asked for every message: no longer than it needs
MessageClassKey MessageClassKeyOf(PyObject* gd_, PyObject* ld_) {
  MessageClassKey k = MessageClassKey::Now();
  k.Dict(gd_);
  if (ld_) k.Dict(ld_);
  return k;
}
pyx::Memo<pyx::HeldObject, MessageClassKey>& MessageClass() {
  // For the process: the class it holds outlives every module it was read from.
  static auto* kept = new pyx::Memo<pyx::HeldObject, MessageClassKey>(
      "the class a message's facade is made of (MessageClass)", "kept-message-class");
  return *kept;
}

}  // namespace

py::object _HMCM(py::handle msg_) {
  // Asked for every message a callback receives: the module's own reference when it holds
  // one, else the class its module holds now (what the binding would answer), by names made
  // once; while that module cannot be read, the binding's answer.
  static const pyx::Name kRef{"_CXMessage"}, kCls{"_XMessage"};
  PyObject* gd = PyModule_GetDict(Gate().ptr());
  PyObject* ld = gRefModules[0] && Py_TYPE(gRefModules[0]) == &PyModule_Type ? PyModule_GetDict(gRefModules[0]) : nullptr;
  if (gd) {
    // Asked afresh as the look-ups below would answer it.
    auto fresh = [gd, ld] {
      PyObject* v = PyDict_GetItem(gd, kRef.get());
      if (!v && ld) v = PyDict_GetItem(ld, kCls.get());
      return pyx::HeldObject{py::reinterpret_borrow<py::object>(v)};
    };
    if (const pyx::HeldObject* h = MessageClass().Find(MessageClassKeyOf(gd, ld), fresh))
      return gateletters::NewXMessage(h->obj.ptr(), msg_);
  }
  if (gd) {
    if (PyObject* v = PyDict_GetItemWithError(gd, kRef.get())) {
      MessageClass().Keep(MessageClassKeyOf(gd, ld), pyx::HeldObject{py::reinterpret_borrow<py::object>(v)});
      return gateletters::NewXMessage(v, msg_);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  // The module is imported once (as the reference's binding keeps it), its class read now.
  PyObject* cls = nullptr;
  try {
    if (!gRefModules[0]) gRefModules[0] = pyx::Import("qyrbelrte._qrteg._rfwg.gateletters").ptr();
    // A plain module answers from its dictionary when it holds the name.
    if (Py_TYPE(gRefModules[0]) == &PyModule_Type) {
      if ((ld = PyModule_GetDict(gRefModules[0]))) {
        cls = Py_XNewRef(PyDict_GetItemWithError(ld, kCls.get()));
        if (!cls) PyErr_Clear();  // read by name below, as before
        if (cls && gd)
          MessageClass().Keep(MessageClassKeyOf(gd, ld), pyx::HeldObject{py::reinterpret_borrow<py::object>(cls)});
      }
    }
    if (!cls) cls = PyObject_GetAttr(gRefModules[0], kCls.get());
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  if (!cls) {
    PyErr_Clear();
    return Ref("_CXMessage")(msg_);
  }
  return gateletters::NewXMessage(py::reinterpret_steal<py::object>(cls), msg_);
}
py::object _HMCTE(py::handle terr_) { return Ref("_CXTaskError")(terr_); }
py::object _HMCTX(py::handle txcp_) { return Ref("_CXTskXcp")(txcp_); }

py::object _HMCPTX(py::handle xcp_) {
  // A reason that is a text stands for an exception that did not fit the budget.
  py::object reason = pyx::Attr(xcp_, "reason"_n);
  return Ref(PyUnicode_Check(reason.ptr()) ? "_CPTWrappedException" : "_CPTException")(xcp_);
}

py::object _HMCP(py::handle cont_, py::handle bSkipSerDes_) {
  return Ref("_CXPayload")(py::arg("cont_") = cont_, py::arg("bSkipSerDes_") = bSkipSerDes_);
}

void FillFacadePorts() {
  facadeport::Makers m;
  m.message = &_HMCM;
  m.detachMessage = &gateletters::DetachXMessage;
  m.detachLastMessage = &gateletters::DetachLastXMessage;
  m.payload = [](py::handle cont_, py::handle bSkipSerDes_) { return _HMCP(cont_, bSkipSerDes_); };
  m.taskError = &_HMCTE;
  m.childFailure = &_HMCPTX;
  m.isOwnPayload = &gateletters::IsOwnPayload;
  m.ownPayloadAnswers = &gateletters::OwnPayloadAnswers;
  m.ownPayloadSwitches = &gateletters::OwnPayloadSwitches;
  m.takeBackContainer = &gateletters::TakeBackContainer;
  m.plainPayloadOf = &gateletters::PlainPayloadOf;
  m.takePlainPayload = &gateletters::TakePlainPayload;
  m.putBackPlainPayload = &gateletters::PutBackPlainPayload;
  m.payloadFromPlain = &gateletters::PayloadFromPlain;
  facadeport::Fill(m);
  taskxcpport::Fill(&_HMCTX);
}

namespace {
// The parts below that make the facades load this module when they need it before it was
// imported; named here, where it stands. No Python is touched when the core library loads.
void LoadGate() { pyx::Import(kModule); }
[[maybe_unused]] const bool kGateLoaderFilled = (facadeport::FillLoader(&LoadGate), taskxcpport::FillLoader(&LoadGate), true);
}  // namespace

py::object _HMCP(py::handle cont_, bool bSkipSerDes_) {
  return pyx::ImportAttr("qyrbelrte._qrteg._rfwg.gateletters", "_XPayload")(py::arg("cont_") = cont_,
                                                                            py::arg("bSkipSerDes_") = bSkipSerDes_);
}

}  // namespace qyr::gatecore
