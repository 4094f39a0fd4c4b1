#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/slotplace.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::gateletters {

namespace {

using namespace shortnames;

// The slots and members read for every message handed to a callback: names made once
// (the host's type cache matches names by identity).
const pyx::Name kIsValid{"isValid"}, kHeaderOf{"header"}, kInit{"__init__"}, kDetach{"_Detach"};
// The facades' slots, read and set in place on the classes made here (by name otherwise).
struct FacadeSlot {
  const char* key = nullptr;
  pyx::Name name;
  SlotPlace place;
  explicit FacadeSlot(const char* key_) : key(key_), name(key_) {}
  void Learn(H cls_) {
    if (!learned) place.Learn(cls_, key);
    learned = true;
  }
  bool learned = false;
};
FacadeSlot kCargo{"_XPayload__p"}, kHeader{"_h"}, kHeaderFacade{"_XMessage__xhh"}, kMsg{"_XMessage__xmsg"};
constexpr const char* kLetterFace = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletterface";

O Field(H self_, const FacadeSlot& slot_) { return slot_.place.Get(self_, slot_.name); }
void SetField(H self_, const FacadeSlot& slot_, H value_) { slot_.place.Set(self_, slot_.name, value_); }

// Whether class `t_` still finds `own_` (held by the caller) for `name_`, kept in `kept_`
// under the class's tag.
bool StillFinds(PyTypeObject* t_, const pyx::Name& name_, PyObject* own_, pyx::Memo<bool, pyx::TagKey<1>>& kept_) {
  return kept_.GetOfClass(t_, [&] { return _PyType_Lookup(t_, name_.get()) == own_; });
}

// The runtime's letter and header interfaces, read once.
H LetterFace(const char* name_, pyx::OnceObject& slot_) {
  return slot_.Get([name_] { return pyx::ImportAttr(kLetterFace, name_); });
}
H CoreLetterIface() {
  static pyx::OnceObject c;
  return LetterFace("_ICoreLetter", c);
}
H CoreHeaderIface() {
  static pyx::OnceObject c;
  return LetterFace("_ICoreLetterHeader", c);
}

O Api(const char* name_) { return pyx::ImportAttr("qyrbelrte.api", name_); }

// The runtime payload's class, read once (its module loaded by the read).
H CargoClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corecargo", "_CoreCargo"); });
}

// The runtime payload's members (`_CoreCargo`): in C++ while the payload's class keeps them,
// by name otherwise.
const pyx::Hop<_CoreCargo> kCargoValid{"isValidPayload"}, kCargoSwitch{"isMarshalingRequired"},
    kCargoCount{"numParameters"}, kCargoCont{"container"}, kCargoHas{"IsIncludingParameter"},
    kCargoGet{"GetParameter"}, kCargoDetach{"DetachContainer"}, kCargoAdd{"AddParameter"},
    kCargoUpdate{"UpdateContainer"};

// The text a wrapped object gives, "" for none.
O TextOf(O obj_) {
  O s = pyx::CallAttr(obj_, "ToString"_n);
  return s.is_none() ? O(py::str()) : s;
}

// The wrapped header while it is set and valid, else none (one read of the slot).
O ValidHeader(H self_) {
  O h = Field(self_, kHeader);
  return (h.is_none() || !letterview::Header(h).isValid()) ? O(py::none()) : h;
}

// The facade classes made here with the `__init__` each was given and its interface: an
// instance of exactly such a class whose class still holds that `__init__` is made in C++
// (the body of that `__init__` run on a new instance) without the host's type call and the
// binding's argument parse; a subclass, or a class whose `__init__` was replaced, is called.
// An interface's `__init__` that does nothing (the front end's own, `pass` alone) is not
// called per facade: kept with its code at the module's load and skipped while the interface
// still holds that function with that code; a replaced `__init__` is called.
struct QuietInit {
  PyObject* iface = nullptr;
  PyObject* fn = nullptr;
  PyObject* code = nullptr;
  pyx::Memo<bool, pyx::TagKey<1>> holds{"an interface still finds its quiet __init__ (QuietIface)", "kept-quiet-init"};
};
QuietInit gQuietInits[4];

bool DoesNothing(PyObject* fn_) {
  if (!PyFunction_Check(fn_)) return false;
  if (PyFunction_GET_CLOSURE(fn_) || PyFunction_GET_KW_DEFAULTS(fn_)) return false;
  static PyObject* ref = pyx::Import("builtins").attr("eval")("lambda self: None").release().ptr();
  O a = pyx::Attr(py::handle(fn_), "__code__"_n), b = pyx::Attr(py::handle(ref), "__code__"_n);
  for (const char* n : {"co_code", "co_consts", "co_argcount", "co_kwonlyargcount", "co_posonlyargcount", "co_flags"})
    if (!pyx::Equal(a.attr(n), b.attr(n))) return false;
  return true;
}

void KeepQuietInit(H iface_) {
  PyObject* fn = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(iface_.ptr()), kInit.get());
  if (!fn || !DoesNothing(fn)) return;
  for (QuietInit& q : gQuietInits) {
    if (q.iface == iface_.ptr()) return;
    if (q.iface) continue;
    q.iface = iface_.inc_ref().ptr();
    q.fn = py::handle(fn).inc_ref().ptr();
    q.code = py::handle(PyFunction_GET_CODE(fn)).inc_ref().ptr();
    return;
  }
}

// The interface still holds the `__init__` that does nothing, with its code.
bool QuietIface(H iface_) {
  for (QuietInit& q : gQuietInits) {
    if (q.iface != iface_.ptr()) continue;
    // The function's code can be replaced without a change of the class.
    return StillFinds(reinterpret_cast<PyTypeObject*>(q.iface), kInit, q.fn, q.holds) &&
           PyFunction_GET_CODE(q.fn) == q.code;
  }
  return false;
}

void InitIface(H iface_, H self_) {
  if (!QuietIface(iface_)) pyx::Attr(iface_, kInit)(self_);
}

struct OwnFacade {
  PyObject* cls = nullptr;
  PyObject* init = nullptr;
  PyObject* iface = nullptr;
  PyObject* detach = nullptr;  // the class's own `_Detach`, kept once it is defined
  // With the GIL held.
  mutable pyx::Memo<bool, pyx::TagKey<1>> initKept{"a facade class still finds its __init__ (OwnFacade)", "kept-facade-init"};
  mutable pyx::Memo<bool, pyx::TagKey<1>> detachKept{"a facade class still finds its _Detach (OwnFacade)", "kept-facade-detach"};
  void Remember(H cls_, H iface_) {  // at the module's load; kept for the process
    init = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls_.ptr()), kInit.get());
    Py_XINCREF(init);
    if (PyType_Check(iface_.ptr())) KeepQuietInit(iface_);
    iface = iface_.inc_ref().ptr();
    cls = cls_.inc_ref().ptr();
  }
  bool Holds(H cls_) const {
    return cls && cls_.ptr() == cls && init && StillFinds(reinterpret_cast<PyTypeObject*>(cls), kInit, init, initKept);
  }
  // `obj_` is exactly the class made here and the class still holds its own `_Detach`.
  bool DetachesOwn(H obj_) const {
    return cls && detach && Py_TYPE(obj_.ptr()) == reinterpret_cast<PyTypeObject*>(cls) &&
           StillFinds(reinterpret_cast<PyTypeObject*>(cls), kDetach, detach, detachKept);
  }
  void KeepDetach() {
    detach = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), kDetach.get());
    Py_XINCREF(detach);
  }
  O Alloc() const {
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(cls);
    PyObject* self = t->tp_alloc(t, 0);
    if (!self) throw py::error_already_set();
    return py::reinterpret_steal<O>(self);
  }
};
OwnFacade gOwnHeader, gOwnMessage, gOwnPayload;

// A valid header of the runtime's letter interface: the runtime's own facade answers in C++
// without a view of its framework header (it is of that interface).
bool AcceptedHeader(H hh_) {
  if (const _XMsgHeaderImpl* x = pyx::As<_XMsgHeaderImpl>(hh_, pyx::exactly)) return x->isValid();
  const letterview::Header h(hh_);
  return (h.own() || pyx::IsInstance(hh_, CoreHeaderIface())) && h.isValid();
}

// `fresh_`: a new instance of exactly the class made here. Under a quiet interface no Python
// code sees its slots before their values, so each is set once; otherwise first to none.
void InitHeader(H self_, H iface_, H hh_, bool fresh_ = false) {
  const bool once = fresh_ && QuietIface(iface_);
  if (!once) {
    SetField(self_, kHeader, py::none());
    InitIface(iface_, self_);
  }
  if (AcceptedHeader(hh_)) {
    SetField(self_, kHeader, hh_);
  } else if (once) {
    SetField(self_, kHeader, py::none());
  }
}

// A detached header facade of exactly the class made here that nothing but this holds any
// more (its class has neither instance dictionary nor weak references): made fresh again for
// the next message instead of a new one, one kept. Read and written with the GIL held.
PyObject* gSpareHeader = nullptr;

void KeepSpareHeader(O xhh_) {
  if (gSpareHeader || Py_REFCNT(xhh_.ptr()) != 1 || Py_TYPE(xhh_.ptr()) != reinterpret_cast<PyTypeObject*>(gOwnHeader.cls))
    return;
  gSpareHeader = xhh_.release().ptr();
}

// The spare while still nobody else's (a look at the collector's objects could have taken
// it), else a new instance.
O FreshHeader() {
  if (PyObject* spare = std::exchange(gSpareHeader, nullptr)) {
    O kept = py::reinterpret_steal<O>(spare);
    if (Py_REFCNT(spare) == 1 && Py_TYPE(spare) == reinterpret_cast<PyTypeObject*>(gOwnHeader.cls)) return kept;
  }
  return gOwnHeader.Alloc();
}

O NewHeader(H cls_, H hh_) {
  if (!gOwnHeader.Holds(cls_)) return py::reinterpret_borrow<O>(cls_)(hh_);
  O self = FreshHeader();
  InitHeader(self, gOwnHeader.iface, hh_, true);
  return self;
}

// `fresh_` as for InitHeader.
void InitMessage(H self_, H iface_, H header_, H xm_, bool fresh_ = false) {
  const bool once = fresh_ && QuietIface(iface_);
  auto empty = [&] {
    SetField(self_, kHeaderFacade, py::none());
    SetField(self_, kMsg, py::none());
  };
  if (!once) {
    empty();
    InitIface(iface_, self_);
  }
  if (corecommons::_IsSubsysMsgDisabled()) return once ? empty() : void();
  // The runtime's own message read in C++ (letterview), any other by its surface.
  const letterview::Letter msg(xm_);
  if ((!msg.own() && !pyx::IsInstance(xm_, CoreLetterIface())) || !msg.isValid()) return once ? empty() : void();
  SetField(self_, kHeaderFacade, NewHeader(header_, msg.header()));
  SetField(self_, kMsg, xm_);
}

// The message facade's own `_Detach`: the header facade first (its own in C++, any other
// by name), then both fields. True when both fields are empty after it.
bool DetachOwnMessage(H self_) {
  O xhh = Field(self_, kHeaderFacade);
  if (xhh.is_none()) return Field(self_, kMsg).is_none();
  const bool own = gOwnHeader.DetachesOwn(xhh);
  if (own) {
    SetField(xhh, kHeader, py::none());
  } else {
    pyx::Attr(xhh, kDetach)();
  }
  SetField(self_, kHeaderFacade, py::none());
  SetField(self_, kMsg, py::none());
  if (own) KeepSpareHeader(std::move(xhh));
  return true;
}

// The header facade class the message facade class was made with.
PyObject* gMessageHeaderClass = nullptr;

// A message facade that the run loop detached in C++ and that nothing else holds (the class
// has neither instance dictionary nor weak references), made fresh for the next message
// like the header facade; one kept. Read and written with the GIL held.
PyObject* gSpareMessage = nullptr;

O FreshMessage() {
  if (PyObject* spare = std::exchange(gSpareMessage, nullptr)) {
    O kept = py::reinterpret_steal<O>(spare);
    if (Py_REFCNT(spare) == 1 && Py_TYPE(spare) == reinterpret_cast<PyTypeObject*>(gOwnMessage.cls)) return kept;
  }
  return gOwnMessage.Alloc();
}

// A message facade kept whole with its header facade: both emptied of the message after the
// callback while nothing but the runtime held either (exact classes without instance
// dictionary or weak references, exact reference counts), refilled for the next message in
// place of a new pair. Read and written with the GIL held.
PyObject* gWholeMessage = nullptr;

// The versions of both facade classes and both interfaces under which a pair was last found
// fillable (the classes' own initialisers, the interfaces' quiet ones): while all four stay
// and the quiet initialisers keep their code, fillable again without the look-ups.
struct FillSeen {
  unsigned int tags[4] = {};
};
FillSeen gFillSeen;

bool Fillable() {
  PyObject* const classes[4] = {gOwnMessage.cls, gOwnHeader.cls, gOwnMessage.iface, gOwnHeader.iface};
  bool same = true;
  for (size_t i = 0; i < 4; ++i) {
    const unsigned int v = pyx::refdetail::VersionTag(reinterpret_cast<PyTypeObject*>(classes[i]));
    same = same && v != 0 && v == gFillSeen.tags[i];
  }
  if (same) {
    for (const QuietInit& q : gQuietInits)
      if (q.fn && PyFunction_GET_CODE(q.fn) != q.code) return false;
    return true;
  }
  if (!gOwnHeader.Holds(gMessageHeaderClass) || !QuietIface(gOwnMessage.iface) || !QuietIface(gOwnHeader.iface))
    return false;
  for (size_t i = 0; i < 4; ++i)
    gFillSeen.tags[i] = pyx::refdetail::VersionTag(reinterpret_cast<PyTypeObject*>(classes[i]));
  return true;
}

// The emptied pair while still nobody else's and the classes' initialisers still the quiet
// ones this fills in place of; null otherwise (the pair is then dropped).
O WholeMessage() {
  PyObject* spare = std::exchange(gWholeMessage, nullptr);
  if (!spare) return O();
  O kept = py::reinterpret_steal<O>(spare);
  if (Py_REFCNT(spare) != 1 || Py_TYPE(spare) != reinterpret_cast<PyTypeObject*>(gOwnMessage.cls)) return O();
  PyObject* const* xhh = kHeaderFacade.place.At(spare, kHeaderFacade.name, false);
  if (!xhh || !*xhh || Py_REFCNT(*xhh) != 1 || Py_TYPE(*xhh) != reinterpret_cast<PyTypeObject*>(gOwnHeader.cls))
    return O();
  return Fillable() ? kept : O();
}

// Fills a whole pair with `xm_` as InitMessage and NewHeader fill a new one; false (nothing
// set) where the message would leave the facade empty.
bool RefillWhole(H self_, H xm_) {
  if (corecommons::_IsSubsysMsgDisabled()) return false;
  const letterview::Letter msg(xm_);
  if ((!msg.own() && !pyx::IsInstance(xm_, CoreLetterIface())) || !msg.isValid()) return false;
  O hh = msg.header();
  if (AcceptedHeader(hh)) SetField(Field(self_, kHeaderFacade), kHeader, hh);
  SetField(self_, kMsg, xm_);
  return true;
}

}  // namespace

py::object NewXMessage(py::handle cls_, py::handle xm_) {
  if (!gOwnMessage.Holds(cls_)) return py::reinterpret_borrow<O>(cls_)(xm_);
  if (O whole = WholeMessage(); whole && RefillWhole(whole, xm_)) return whole;
  O self = FreshMessage();
  InitMessage(self, gOwnMessage.iface, gMessageHeaderClass, xm_, true);
  return self;
}

void DetachXMessage(py::handle xm_) {
  if (gOwnMessage.DetachesOwn(xm_)) return void(DetachOwnMessage(xm_));
  pyx::Attr(xm_, kDetach)();
}

void DetachLastXMessage(py::object xm_) {
  if (!gOwnMessage.DetachesOwn(xm_)) return void(pyx::Attr(xm_, kDetach)());
  if (!gWholeMessage && Py_REFCNT(xm_.ptr()) == 1) {
    // Nobody else holds the facade: its header facade, held by it alone, stays with it.
    O xhh = Field(xm_, kHeaderFacade);
    if (!xhh.is_none() && Py_REFCNT(xhh.ptr()) == 2 && gOwnHeader.DetachesOwn(xhh)) {
      SetField(xhh, kHeader, py::none());
      SetField(xm_, kMsg, py::none());
      gWholeMessage = xm_.release().ptr();
      return;
    }
  }
  // Kept only emptied (one over an invalid message may hold a message without a header facade).
  if (!DetachOwnMessage(xm_) || gSpareMessage || Py_REFCNT(xm_.ptr()) != 1) return;
  gSpareMessage = xm_.release().ptr();
}

namespace {

// The payload facade class made here (kept for the process).
PyObject* gPayloadClass = nullptr;

// What a plain copy of a payload depends on besides the payload itself: that the host's
// pickle reduces an instance of the class the default way. Kept per class while its version
// tag holds; every change of a class or a base (a member set or deleted, a base replaced) is
// what renews the tag, so the host is the only writer. The module entries and copyreg's
// table are looked at for every copy.
struct PlainPickleKept {
  unsigned int facadeTag = 0, cargoTag = 0;
};
PlainPickleKept gPlainPickle;

PyObject* Interned(const char* s_) { return PyUnicode_InternFromString(s_); }

// Object's own reduction, no arguments of its own for `__new__`.
bool ReducesByDefault(PyTypeObject* t_) {
  static PyObject* const names[] = {Interned("__reduce_ex__"), Interned("__reduce__")};
  static PyObject* const absent[] = {Interned("__getnewargs_ex__"), Interned("__getnewargs__")};
  for (PyObject* n : names)
    if (_PyType_Lookup(t_, n) != _PyType_Lookup(&PyBaseObject_Type, n)) return false;
  for (PyObject* n : absent)
    if (_PyType_Lookup(t_, n)) return false;
  return true;
}

// The unpickling finds `t_` again: the module its `__module__` names, as `sys.modules` holds
// it, has `t_` under its qualified name (a plain name). Not in copyreg's table either. `ns_`:
// the module's namespace where one was found.
bool FindsAgainByName(PyTypeObject* t_, PyObject* dt_, PyObject** ns_) {
  static PyObject* const kModuleKey = Interned("__module__");
  PyObject* tp = reinterpret_cast<PyObject*>(t_);
  if (!PyDict_CheckExact(dt_) || PyDict_GetItemWithError(dt_, tp) || PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  PyObject* modName = PyDict_GetItemWithError(t_->tp_dict, kModuleKey);
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* mod = modName && PyUnicode_CheckExact(modName) ? PyDict_GetItemWithError(modules, modName) : nullptr;
  if (!mod || !PyModule_CheckExact(mod)) {
    PyErr_Clear();
    return false;
  }
  PyObject* ns = PyModule_GetDict(mod);
  if (ns_) *ns_ = ns;
  PyObject* qual = reinterpret_cast<PyHeapTypeObject*>(t_)->ht_qualname;
  PyObject* found = qual && PyUnicode_CheckExact(qual) ? PyDict_GetItemWithError(ns, qual) : nullptr;
  if (!found) PyErr_Clear();
  return found == tp;
}

// The same, asked once per send of a payload: the answer kept for the last two classes while
// the class's tag, the module table's, copyreg's table's and the module namespace's versions
// are those it was read at (the namespace borrowed: the table holds its module while it is
// unchanged). Under the GIL.
bool FoundAgainByName(PyTypeObject* t_) {
  if (!PyType_HasFeature(t_, Py_TPFLAGS_HEAPTYPE)) return false;
  static pyx::OnceObject table;
  PyObject* dt = table.Get([] { return pyx::ImportAttr("copyreg", "dispatch_table"); }).ptr();
  struct Seen {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
    uint64_t modules = 0, copyreg = 0, ns = 0;
    PyObject* nsDict = nullptr;
  };
  static Seen seen[2];
  static size_t next = 0;
  PyObject* modules = PyImport_GetModuleDict();
  const bool plain = PyDict_CheckExact(dt) && modules && PyDict_CheckExact(modules);
  const unsigned int tag = pyx::memo::TypeTag(t_);
  if (plain && tag != 0)
    for (const Seen& s : seen)
      if (s.type == t_ && s.tag == tag && s.modules == pyx::memo::DictVersion(modules) &&
          s.copyreg == pyx::memo::DictVersion(dt) && s.ns == pyx::memo::DictVersion(s.nsDict)) {
        pyx::memo::Check("a payload class found again under its name (gateletters FoundAgainByName)", true,
                         [&] { return FindsAgainByName(t_, dt, nullptr); });
        return true;
      }
  // The versions read before the look-ups: a change during them gives newer ones.
  const uint64_t modulesV = plain ? pyx::memo::DictVersion(modules) : 0, copyregV = plain ? pyx::memo::DictVersion(dt) : 0;
  PyObject* ns = nullptr;
  const bool found = FindsAgainByName(t_, dt, &ns);
  // Only a class found is kept: a refusal is asked every time.
  if (found && plain && tag != 0 && ns && PyDict_CheckExact(ns)) {
    seen[next] = Seen{t_, tag, modulesV, copyregV, pyx::memo::DictVersion(ns), ns};
    next = (next + 1) % 2;
  }
  return found;
}

// The runtime payload's class: its binding's own state, default reduction, found by name.
bool CargoPicklesPlainly(PyTypeObject* t_) {
  const unsigned int tag = pyx::refdetail::VersionTag(t_);
  if (tag == 0 || tag != gPlainPickle.cargoTag) {
    static pyx::KeepsCpp<3> own({"__getstate__", "__setstate__", "__new__"}, &pyx::BoundType<_CoreCargo>);
    if (!own(t_) || !ReducesByDefault(t_)) return false;
    gPlainPickle.cargoTag = pyx::refdetail::VersionTag(t_);
  }
  return FoundAgainByName(t_);
}

// The facade class made here: object's state of its slots, made by object's `__new__`.
bool FacadePicklesPlainly(PyTypeObject* t_) {
  const unsigned int tag = pyx::refdetail::VersionTag(t_);
  if (tag == 0 || tag != gPlainPickle.facadeTag) {
    static PyObject* const kNew = Interned("__new__");
    static PyObject* const kGet = Interned("__getstate__");
    static PyObject* const kSet = Interned("__setstate__");
    if (Py_TYPE(t_) != &PyType_Type || !ReducesByDefault(t_) || _PyType_Lookup(t_, kSet) ||
        _PyType_Lookup(t_, kNew) != _PyType_Lookup(&PyBaseObject_Type, kNew) ||
        _PyType_Lookup(t_, kGet) != _PyType_Lookup(&PyBaseObject_Type, kGet))
      return false;
    gPlainPickle.facadeTag = pyx::refdetail::VersionTag(t_);
  }
  return FoundAgainByName(t_);
}

bool PlainCargoState(H cargo_, letterview::PlainPayload& out_) {
  const _CoreCargo* c = pyx::As<_CoreCargo>(cargo_, pyx::exactly);
  return c && CargoPicklesPlainly(Py_TYPE(cargo_.ptr())) && c->PlainState(out_.cont, out_.sw);
}

// The runtime payload a plain state may be taken of: `pld_` itself, or the one in the slot
// of a facade of exactly the class made here (`facade_` then true); null otherwise.
PyObject* PlainCargo(py::handle pld_, bool& facade_) {
  facade_ = false;
  PyTypeObject* t = Py_TYPE(pld_.ptr());
  if (!gPayloadClass || t != reinterpret_cast<PyTypeObject*>(gPayloadClass)) return pld_.ptr();
  // Nothing but its slot travels: no instance dictionary with entries.
  PyObject** dict = _PyObject_GetDictPtr(pld_.ptr());
  if ((dict && *dict && PyDict_GET_SIZE(*dict) != 0) || !FacadePicklesPlainly(t)) return nullptr;
  PyObject** at = kCargo.place.At(pld_, kCargo.name, false);
  if (!at || !*at) return nullptr;
  facade_ = true;
  return *at;
}

}  // namespace

letterview::PlainPayload PlainPayloadOf(py::handle pld_) {
  letterview::PlainPayload out;
  bool facade = false;
  PyObject* cargo = PlainCargo(pld_, facade);
  if (!cargo || !PlainCargoState(cargo, out)) return letterview::PlainPayload();
  out.facade = facade;
  return out;
}

letterview::PlainPayload TakePlainPayload(py::handle pld_, bool& taken_) {
  taken_ = false;
  bool facade = false;
  PyObject* at = PlainCargo(pld_, facade);
  if (!at) return letterview::PlainPayload();
  O cargo = py::reinterpret_borrow<O>(at);
  _CoreCargo* c = pyx::As<_CoreCargo>(cargo, pyx::exactly);
  if (!c || !CargoPicklesPlainly(Py_TYPE(at))) return letterview::PlainPayload();
  letterview::PlainPayload out;
  out.cont = c->TakePlainContainer(out.sw);
  if (out.cont) {
    taken_ = true;
  } else if (!c->PlainState(out.cont, out.sw)) {
    return letterview::PlainPayload();
  }
  out.facade = facade;
  return out;
}

void PutBackPlainPayload(py::handle pld_, const letterview::PlainPayload& taken_) {
  bool facade = false;
  PyObject* at = PlainCargo(pld_, facade);
  if (!at || facade != taken_.facade) return;
  O cargo = py::reinterpret_borrow<O>(at);
  if (_CoreCargo* c = pyx::As<_CoreCargo>(cargo, pyx::exactly)) c->PutBackContainer(taken_.cont);
}

namespace {

// Runtime payloads let go by their facade's detach, cleaned up and reached by nothing else
// (one reference, no weak one, no attribute, no other C++ holder), kept for the next payload
// made here: a payload message makes two (the sender's and the receiver's), and a new one
// costs its allocation and the binding's registration. Under the GIL; bounded; never
// destroyed (used until the process ends).
constexpr size_t kCargoStockMax = 256;

std::vector<O>& CargoStock() {
  static auto* stock = [] {
    auto* v = new std::vector<O>();
    v->reserve(kCargoStockMax);
    return v;
  }();
  return *stock;
}

void KeepCargo(O&& cargo_) {
  O c = std::move(cargo_);
  if (!Py_IsInitialized() || Py_REFCNT(c.ptr()) != 1) return;
  std::vector<O>& stock = CargoStock();
  if (stock.size() >= kCargoStockMax) return;
  const _CoreCargo* p = pyx::As<_CoreCargo>(c, pyx::exactly);
  if (!p || !p->Emptied()) return;
  auto* inst = reinterpret_cast<py::detail::instance*>(c.ptr());
  if (inst->weakrefs) return;
  PyObject** dict = _PyObject_GetDictPtr(c.ptr());
  if (dict && *dict && PyDict_GET_SIZE(*dict) != 0) return;
  py::detail::value_and_holder vh = pyx::detail::ValueAndHolder(inst, pyx::detail::InfoOf<_CoreCargo>());
  if (!vh.holder_constructed() || vh.holder<std::shared_ptr<_CoreCargo>>().use_count() != 1) return;
  stock.push_back(std::move(c));
}

// A kept payload (still cleaned up, to be refilled), or null.
O TakeCargo() {
  std::vector<O>& stock = CargoStock();
  if (stock.empty()) return O();
  O c = std::move(stock.back());
  stock.pop_back();
  return c;
}

}  // namespace

py::object PayloadFromPlain(const letterview::PlainPayload& pld_) {
  O cargo;
  if (O kept = TakeCargo()) {
    pyx::As<_CoreCargo>(kept)->RefillPlain(pld_.cont, pld_.sw);
    cargo = std::move(kept);
  } else {
    cargo = ShowNew(_CoreCargo::FromPlainState(pld_.cont, pld_.sw));
  }
  if (!pld_.facade) return cargo;
  PyTypeObject* t = reinterpret_cast<PyTypeObject*>(gPayloadClass);
  PyObject* self = t->tp_alloc(t, 0);
  if (!self) throw py::error_already_set();
  O facade = py::reinterpret_steal<O>(self);
  SetField(facade, kCargo, cargo);
  return facade;
}

namespace {

// A runtime payload as its class's call with these arguments makes it: in C++ while the
// class is exactly the bound one with its bound initialiser (whose interface `__init__` is
// skipped while quiet, as for the facades); else the class is called.
O NewCargo(H cont_, H skip_) {
  H cls = CargoClass();
  static pyx::OnceObject iface;
  H ipl = iface.Get([] { return Api("IPayload"); });
  if (!pyx::IsOwnClass<_CoreCargo>(cls))
    return py::reinterpret_borrow<O>(cls)(py::arg("cont_") = cont_, py::arg("bSkipSerDes_") = skip_);
  O self;
  if (cont_.is_none() || PyDict_Check(cont_.ptr())) {
    if (O kept = TakeCargo()) {
      pyx::As<_CoreCargo>(kept)->Refill(cont_, pyx::Truth(skip_));
      self = std::move(kept);
    }
  }
  if (!self) self = pyx::CastNew(std::make_shared<_CoreCargo>(cont_, true, pyx::Truth(skip_)));
  InitIface(ipl, self);
  return self;
}

// The facade's `__init__` on `self_`; `fresh_` for a new instance of exactly the class made
// here, which nothing has seen yet.
void InitPayload(H self_, H iface_, H cont_, H skip_, bool fresh_ = false) {
  if (!fresh_ || !QuietIface(iface_)) InitIface(iface_, self_);
  SetField(self_, kCargo, py::none());
  if (corecommons::_IsSubsysMsgDisabled()) return;
  O cargo = NewCargo(cont_, skip_);
  SetField(self_, kCargo, cargo);
  if (hopkit::Truth(kCargoValid, cargo, [](const _CoreCargo& c) { return c.isValidPayload(); })) return;
  hopkit::CleanUpIfAny(cargo);
  SetField(self_, kCargo, py::none());
}

}  // namespace

py::object NewXPayload(py::handle cls_, py::handle args_, py::handle kwargs_) {
  if (!gOwnPayload.Holds(cls_) || !PyTuple_CheckExact(args_.ptr()) || PyTuple_GET_SIZE(args_.ptr()) > 2 ||
      !PyDict_Check(kwargs_.ptr()) || PyDict_GET_SIZE(kwargs_.ptr()) != 0)
    return O();
  const Py_ssize_t n = PyTuple_GET_SIZE(args_.ptr());
  H cont = n > 0 ? H(PyTuple_GET_ITEM(args_.ptr(), 0)) : H(Py_None);
  H skip = n > 1 ? H(PyTuple_GET_ITEM(args_.ptr(), 1)) : H(Py_False);
  O self = gOwnPayload.Alloc();
  InitPayload(self, gOwnPayload.iface, cont, skip, true);
  return self;
}

bool IsValidXPayload(py::handle pld_) {
  static const pyx::Name kValid{"isValidPayload"};
  static PyObject* own = nullptr;  // the class's own getter, held from the first look
  static pyx::Memo<bool, pyx::TagKey<1>> kept("the payload class finds its own isValidPayload (IsValidXPayload)", "kept-valid-payload");
  if (gPayloadClass && Py_TYPE(pld_.ptr()) == reinterpret_cast<PyTypeObject*>(gPayloadClass)) {
    PyTypeObject* t = Py_TYPE(pld_.ptr());
    if (!own) own = Py_XNewRef(_PyType_Lookup(t, kValid.get()));
    if (own && StillFinds(t, kValid, own, kept)) return !Field(pld_, kCargo).is_none();
  }
  return pyx::Attr(pld_, kValid, pyx::truth);
}

namespace {

// The runtime payload's members that its giving back asks (its switch, its detach): in C++
// while its class keeps both as bound and the instance replaces neither, by name otherwise.
// One look at the class and the instance for both.
_CoreCargo* GivesBackInCpp(H cargo_) {
  static pyx::KeepsCpp<2> keeps({"isMarshalingRequired", "DetachContainer"}, &pyx::BoundType<_CoreCargo>);
  return keeps.Typed<_CoreCargo>(cargo_);
}

// The facade's `DetachContainer` of its runtime payload `c_` (read from its slot; `p_` its
// C++ part where `GivesBackInCpp` answered it).
O DetachCargo(H self_, O c_, _CoreCargo* p_) {
  O cont = p_ ? p_->DetachContainer() : pyx::CallAttr(c_, kCargoDetach.name());
  hopkit::CleanUpIfAny(c_);
  SetField(self_, kCargo, py::none());
  KeepCargo(std::move(c_));
  return cont;
}

O DetachOwn(H self_) {
  O c = Field(self_, kCargo);
  if (c.is_none()) return c;
  _CoreCargo* p = GivesBackInCpp(c);
  return DetachCargo(self_, std::move(c), p);
}

// The facade class's own members that a send's checks and a message's clean-up ask, kept
// once the class is made; the class's version tag when it last found them all.
const pyx::Name kMarshalName{"isMarshalingRequired"}, kDetachName{"DetachContainer"}, kValidName{"isValidPayload"},
    kCountName{"numParameters"}, kCustomName{"isCustomMarshalingRequired"};
struct OwnPayloadMembers {
  static constexpr size_t kCount = 5;
  const pyx::Name* names[kCount] = {&kMarshalName, &kDetachName, &kValidName, &kCountName, &kCustomName};
  PyObject* own[kCount] = {};
  unsigned int tag = 0;  // with the GIL held
  void Keep(PyTypeObject* t_) {
    for (size_t i = 0; i < kCount; ++i) own[i] = py::handle(_PyType_Lookup(t_, names[i]->get())).inc_ref().ptr();
  }
  // `pld_` is exactly of the class made here, which still finds its own members and is of the
  // front end's payload class.
  bool Holds(py::handle pld_) {
    PyTypeObject* t = Py_TYPE(pld_.ptr());
    if (!gPayloadClass || t != reinterpret_cast<PyTypeObject*>(gPayloadClass) || !own[0]) return false;
    const unsigned int v = pyx::refdetail::VersionTag(t);
    if (v != 0 && v == tag) return true;
    for (size_t i = 0; i < kCount; ++i)
      if (_PyType_Lookup(t, names[i]->get()) != own[i]) return false;
    static pyx::OnceObject iface;
    H ixp = iface.Get([] { return Api("IXPayload"); });
    if (!PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(ixp.ptr()))) return false;
    tag = pyx::refdetail::VersionTag(t);
    return true;
  }
} gPayloadMembers;

}  // namespace

bool IsOwnPayload(py::handle pld_) { return gPayloadMembers.Holds(pld_); }

bool OwnPayloadSwitches(py::handle pld_, bool& marshal_, bool& custom_) {
  if (!gPayloadMembers.Holds(pld_)) return false;
  O c = Field(pld_, kCargo);
  marshal_ = !c.is_none() &&
             hopkit::Truth(kCargoSwitch, c, [](const _CoreCargo& k) { return pyx::Truth(k.isMarshalingRequired()); });
  custom_ = false;
  return true;
}

bool OwnPayloadAnswers(py::handle pld_, bool& valid_, int64_t& count_) {
  if (!gPayloadMembers.Holds(pld_)) return false;
  O c = Field(pld_, kCargo);
  valid_ = !c.is_none();
  count_ = 0;
  if (valid_) {
    if (const _CoreCargo* p = kCargoCount.Native(c)) {
      count_ = p->numParameters();
    } else {
      count_ = pyx::Attr(c, kCargoCount.name()).cast<int64_t>();
    }
  }
  return true;
}

py::object TakeBackContainer(py::handle pld_, bool& taken_) {
  taken_ = false;
  if (gPayloadMembers.Holds(pld_)) {
    O c = Field(pld_, kCargo);
    if (c.is_none()) return py::none();
    _CoreCargo* p = GivesBackInCpp(c);
    if (!(p ? pyx::Truth(p->isMarshalingRequired()) : pyx::Attr(c, kCargoSwitch.name(), pyx::truth))) return py::none();
    taken_ = true;
    // Moved on: the detach keeps the runtime payload for the next one only while nothing else
    // holds it.
    return DetachCargo(pld_, std::move(c), p);
  }
  static pyx::OnceObject iface;
  H ixp = iface.Get([] { return Api("IXPayload"); });
  if (!pyx::Attr(pld_, kMarshalName, pyx::truth) || !pyx::IsInstance(pld_, ixp)) return py::none();
  taken_ = true;
  return pyx::CallAttr(pld_, kDetachName);
}

namespace {

// The facade's `GetParameter(key)` read straight from its runtime payload's container: on an
// instance of exactly the class made here whose slot holds none or exactly the runtime payload
// still keeping its own `GetParameter`. A stored none answers none, as a missing key does; a
// key the container cannot hash raises as the dictionary raises. Anything else (a subclass,
// a payload whose member was replaced, a call by keyword) goes to the binding's function.
PyObject* GetParameterOwn(PyObject* self_, PyObject* key_);
QYR_UNWIND_HANDLER PyObject* GetParameterStep(const void*, const py::detail::function_record*, PyObject* const* args_,
                                              Py_ssize_t nargs_) {
  if (nargs_ != 2 || !gPayloadClass || Py_TYPE(args_[0]) != reinterpret_cast<PyTypeObject*>(gPayloadClass))
    return pyx::detail::kFastDecline;
  try {
    return GetParameterOwn(args_[0], args_[1]);
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    // Nothing ran that the binding's own call would not run again: it answers.
    PyErr_Clear();
    return pyx::detail::kFastDecline;
  }
}

PyObject* GetParameterOwn(PyObject* self_, PyObject* key_) {
  PyObject* const* at = kCargo.place.At(self_, kCargo.name, false);
  if (!at || !*at) return pyx::detail::kFastDecline;
  if (*at == Py_None) return Py_NewRef(Py_None);
  O c = py::reinterpret_borrow<O>(*at);  // held: the look-up may run the key's hash
  if (Py_TYPE(c.ptr()) != pyx::BoundType<_CoreCargo>()) return pyx::detail::kFastDecline;
  const _CoreCargo* p = kCargoGet.Native(c);
  if (!p) return pyx::detail::kFastDecline;
  O d = p->container();
  if (d.is_none()) return Py_NewRef(Py_None);
  if (!PyDict_Check(d.ptr())) return pyx::detail::kFastDecline;
  PyObject* v = PyDict_GetItemWithError(d.ptr(), key_);
  if (v) return Py_NewRef(v);
  return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
}

}  // namespace

py::object MakeXPayloadClass(const std::string& module_) {
  O iface = Api("IXPayload");
  O marker = Api("override");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__p");
  O cls = pyx::MakeClass("_XPayload", py::make_tuple(iface), module_, ns);
  kCargo.Learn(cls);
  if (!gPayloadClass) gPayloadClass = cls.inc_ref().ptr();
  pyx::DefMethod(
      cls, "__init__", [iface](H self, O cont_, O bSkipSerDes_) { InitPayload(self, iface, cont_, bSkipSerDes_); },
      py::arg("cont_") = py::none(), py::arg("bSkipSerDes_") = false);

  // A query: the runtime payload's answer while valid, `invalid` otherwise.
  struct Query {
    const char* name = nullptr;
    const pyx::Hop<_CoreCargo>* hop = nullptr;
    O (*get)(const _CoreCargo&) = nullptr;
    O invalid;
    const char* face = nullptr;
  };
  const Query queries[] = {
      {"isMarshalingRequired", &kCargoSwitch, [](const _CoreCargo& c) { return c.isMarshalingRequired(); },
       py::bool_(false), "IPayload"},
      {"numParameters", &kCargoCount, [](const _CoreCargo& c) -> O { return py::int_(c.numParameters()); },
       py::int_(0), "IPayload"},
      {"payloadContainer", &kCargoCont, [](const _CoreCargo& c) { return c.container(); }, py::none(), "IXPayload"}};
  for (const Query& q : queries) {
    pyx::DefFaceGetter(cls, Api(q.face), q.name, [q](H self) {
      O c = Field(self, kCargo);
      return c.is_none() ? q.invalid : hopkit::Value(*q.hop, c, q.get);
    });
  }
  pyx::DefFaceGetter(cls, Api("IPayload"), "isValidPayload", [](H self) { return !Field(self, kCargo).is_none(); });
  pyx::DefFaceGetter(cls, Api("IPayload"), "isCustomMarshalingRequired", [](H) { return false; });
  if (!gOwnPayload.cls) {
    gOwnPayload.Remember(cls, iface);
    KeepQuietInit(Api("IPayload"));
  }


  pyx::DefMarkedMethod(cls, marker, "IsIncludingParameter", [](H self, O k) -> O {
    O c = Field(self, kCargo);
    if (c.is_none()) return py::bool_(false);
    if (const _CoreCargo* p = kCargoHas.Native(c)) return py::bool_(p->IsIncludingParameter(k));
    return pyx::CallAttr(c, kCargoHas.name(), k);
  }, py::arg("paramKey_"));
  {
    // The binding's function, its positional calls answered by GetParameterStep.
    py::cpp_function fn([](H self, O k) -> O {
      O c = Field(self, kCargo);
      if (c.is_none()) return c;
      if (const _CoreCargo* p = kCargoGet.Native(c)) return p->GetParameter(k, false);
      return pyx::CallAttr(c, kCargoGet.name(), k);
    }, py::name("GetParameter"), py::is_method(cls), py::arg("paramKey_"));
    pyx::GuardCalls(fn);
    pyx::detail::InstallFast(fn, 2, &GetParameterStep, nullptr);
    py::setattr(cls, "GetParameter", marker(fn));
  }
  // The container, given up by the runtime payload, which is then cleaned up and dropped:
  // the facade stays invalid.
  pyx::DefMarkedMethod(cls, marker, "DetachContainer", [](H self) -> O { return DetachOwn(self); });
  pyx::DefMarkedMethod(cls, marker, "SetParameter", [](H self, O k, O v) -> O {
    O c = Field(self, kCargo);
    if (c.is_none()) return py::bool_(false);
    if (_CoreCargo* p = kCargoAdd.Native(c)) return py::bool_(p->AddParameter(k, v, true));
    return pyx::CallAttr(c, kCargoAdd.name(), k, v);
  }, py::arg("paramKey_"), py::arg("paramValue_"));
  pyx::DefMarkedMethod(cls, marker, "UpdatePayloadContainer", [](H self, O d, O shallow) -> O {
    O c = Field(self, kCargo);
    if (c.is_none()) return py::bool_(false);
    if (_CoreCargo* p = kCargoUpdate.Native(c)) return py::bool_(p->UpdateContainer(d, pyx::Truth(shallow), true));
    return pyx::Attr(c, kCargoUpdate.name())(d, py::arg("bShallowCopy_") = shallow);
  }, py::arg("dictParams_"), py::arg("bShallowCopy_") = true);
  // Its own members, once all are defined.
  if (!gPayloadMembers.own[0]) gPayloadMembers.Keep(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  return cls;
}

py::object MakeXMessageHeaderClass(const std::string& module_) {
  O iface = Api("IMessageHeader");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_h");
  O cls = pyx::MakeClass("_XMessageHeader", py::make_tuple(iface), module_, ns);
  kHeader.Learn(cls);
  pyx::DefMethod(cls, "__init__", [iface](H self, O hh_) { InitHeader(self, iface, hh_); }, py::arg("hh_"));
  pyx::DefMarkedMethod(cls, Api("override"), "__str__", [](H self) {
    O h = ValidHeader(self);
    return h.is_none() ? O(py::str()) : TextOf(h);
  });
  pyx::DefProperty(cls, "_XMessageHeader__isValidHeader", [](H self) { return !ValidHeader(self).is_none(); });

  // A query: the runtime's own header read in C++ (letterview), any other by name.
  struct Query {
    const char* name = nullptr;
    const pyx::Name* headerName = nullptr;
    O (*own)(const letterview::Header&) = nullptr;
    O invalid;
  };
  static const pyx::Name kInternal{"isInternalMsg"}, kLabel{"labelID"}, kCluster{"clusterID"}, kSender{"senderID"},
      kReceiver{"receiverID"};
  const Query queries[] = {
      {"isInternalMessage", &kInternal, [](const letterview::Header& h) -> O { return py::bool_(h.isInternal()); },
       py::bool_(false)},
      {"msgLabel", &kLabel, [](const letterview::Header& h) { return h.Id(letterview::HF::kLabel); }, py::none()},
      {"msgCluster", &kCluster, [](const letterview::Header& h) { return h.Id(letterview::HF::kCluster); }, py::none()},
      {"msgSender", &kSender, [](const letterview::Header& h) { return h.Id(letterview::HF::kSender); }, py::none()},
      {"msgReceiver", &kReceiver, [](const letterview::Header& h) { return h.Id(letterview::HF::kReceiver); },
       py::none()}};
  for (const Query& q : queries) {
    pyx::DefFaceGetter(cls, iface, q.name, [q](H self) {
      // One view of the wrapped header for its validity and the answer.
      O h = Field(self, kHeader);
      if (h.is_none()) return q.invalid;
      const letterview::Header v(h);
      if (!v.isValid()) return q.invalid;
      return v.own() ? q.own(v) : pyx::Attr(h, *q.headerName);
    });
  }
  // A broadcast to application tasks, else a global one; a broadcast to framework tasks
  // only is none of them.
  pyx::DefFaceGetter(cls, iface, "isBroadcastMessage", [](H self) -> O {
    O h = ValidHeader(self);
    if (h.is_none()) return py::bool_(false);
    const letterview::Header v(h);
    if (v.own()) return py::bool_(v.isXTaskBroadcast() || v.isGlobalBroadcast());
    O x = pyx::Attr(h, "isXTaskBroadcastMsg"_n);
    return pyx::Truth(x) ? x : pyx::Attr(h, "isGlobalBroadcastMsg"_n);
  });
  pyx::DefMethod(cls, "_Detach", [](H self) { SetField(self, kHeader, py::none()); });
  if (!gOwnHeader.cls) {
    gOwnHeader.Remember(cls, iface);
    gOwnHeader.KeepDetach();
  }
  return cls;
}

namespace {

using LetterRead = O (letterview::Letter::*)() const;
const LetterRead kLetterReads[2] = {&letterview::Letter::uniqueID, &letterview::Letter::payload};

// The message facade's read of its runtime message's field (`read_`, one of kLetterReads) on
// an instance of exactly the class made here over none or the runtime's own message; anything
// else goes to the binding's function.
QYR_UNWIND_HANDLER PyObject* LetterReadStep(const void* read_, const py::detail::function_record*, PyObject* const* args_,
                                            Py_ssize_t nargs_) {
  if (nargs_ != 1 || !gOwnMessage.cls || Py_TYPE(args_[0]) != reinterpret_cast<PyTypeObject*>(gOwnMessage.cls))
    return pyx::detail::kFastDecline;
  try {
    PyObject* const* at = kMsg.place.At(args_[0], kMsg.name, false);
    if (!at || !*at) return pyx::detail::kFastDecline;
    if (*at == Py_None) return Py_NewRef(Py_None);
    O m = py::reinterpret_borrow<O>(*at);
    const letterview::Letter v(m);
    if (!v.own()) return pyx::detail::kFastDecline;
    return (v.*(*static_cast<const LetterRead*>(read_)))().release().ptr();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (...) {
    // Nothing ran that the binding's own call would not run again: it answers.
    PyErr_Clear();
    return pyx::detail::kFastDecline;
  }
}

}  // namespace

py::object MakeXMessageClass(const std::string& module_, py::handle header_) {
  O iface = Api("IMessage");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__xhh", "__xmsg");
  O cls = pyx::MakeClass("_XMessage", py::make_tuple(iface), module_, ns);
  kHeaderFacade.Learn(cls);
  kMsg.Learn(cls);
  O header = py::reinterpret_borrow<O>(header_);
  pyx::DefMethod(cls, "__init__", [iface, header](H self, O xm_) { InitMessage(self, iface, header, xm_); },
                 py::arg("xm_"));
  pyx::DefMarkedMethod(cls, Api("override"), "__str__", [](H self) {
    O m = Field(self, kMsg);
    return m.is_none() ? O(py::str()) : TextOf(m);
  });
  pyx::DefProperty(cls, "_XMessage__isInvalidMsg", [](H self) { return Field(self, kMsg).is_none(); });
  pyx::DefFaceGetter(cls, iface, "msgHeader", [](H self) -> O {
    return Field(self, kMsg).is_none() ? O(py::none()) : Field(self, kHeaderFacade);
  });
  // The runtime's own message read in C++ (letterview), any other by name; a read of exactly
  // the class made here straight from its slot (LetterReadStep).
  static const pyx::Name kUniqueID{"uniqueID"}, kPayload{"payload"};
  for (const auto& [name, msgName, read] : {std::tuple{"msgUniqueID", &kUniqueID, &kLetterReads[0]},
                                            std::tuple{"msgPayload", &kPayload, &kLetterReads[1]}}) {
    py::cpp_function fget([msgName = msgName, read = *read](H self) {
      O m = Field(self, kMsg);
      if (m.is_none()) return m;
      const letterview::Letter v(m);
      return v.own() ? (v.*read)() : pyx::Attr(m, *msgName);
    }, py::is_method(cls));
    pyx::GuardCalls(fget);
    pyx::detail::InstallFast(fget, 1, &LetterReadStep, read);
    pyx::SetFaceGetter(cls, iface, name, fget);
  }
  // The run loop's detach after the callback: the header facade first, then both fields.
  pyx::DefMethod(cls, "_Detach", [](H self) { DetachOwnMessage(self); });
  if (!gOwnMessage.cls) {
    gOwnMessage.Remember(cls, iface);
    gOwnMessage.KeepDetach();
    gMessageHeaderClass = header.inc_ref().ptr();
  }
  return cls;
}

}  // namespace qyr::gateletters
