// The message manager's entry points and its label and cluster test.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace letterpost {


py::object PredefinedID(const char* name_) {
  const msgids::FrontIds& f = msgids::Front();
  const std::string_view n(name_);
  py::handle known = n == "DontCare" ? f.dontCare() : n == "Broadcast" ? f.broadcast() : n == "MainTask" ? f.mainTask() : py::handle();
  if (known) return py::reinterpret_borrow<py::object>(known);
  return f.cls.attr(name_);
}

namespace {

bool Below(py::handle v_, py::handle min_) {
  // Two plain integers of 64 bits compare in C++ as the host compares them.
  if (long long v = 0, m = 0; msgids::PlainInt64(v_.ptr(), v) && msgids::PlainInt64(min_.ptr(), m)) return v < m;
  const int r = PyObject_RichCompareBool(v_.ptr(), min_.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Whether `id_` is a member of an integer enumeration. Where its class keeps object's own
// `__class__`, the answer follows from the class alone: kept for the last such class while
// its version tag holds (a change of the class or a base gives it a new one). Under the GIL.
bool IntEnumMember(py::handle id_) {
  static struct {
    PyTypeObject* t = nullptr;
    unsigned int tag = 0;
    bool answer = false;
  } kept;
  PyTypeObject* t = Py_TYPE(id_.ptr());
  const unsigned int tag = pyx::refdetail::VersionTag(t);
  if (tag != 0 && kept.t == t && kept.tag == tag) return kept.answer;
  const bool a = msgids::IsIntEnumMember(id_);
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  static PyObject* const kObjectClass = _PyType_Lookup(&PyBaseObject_Type, kClass);
  if (tag != 0 && _PyType_Lookup(t, kClass) == kObjectClass && pyx::refdetail::VersionTag(t) == tag) {
    kept.t = t;
    kept.tag = tag;
    kept.answer = a;
  }
  return a;
}

// Step 3 / 4 of the test for one id: the plain integer to look up, or empty when refused.
py::object UserID(py::handle id_, bool bDontCare_, py::handle min_) {
  // A plain integer is no member of an enumeration.
  if (PyLong_CheckExact(id_.ptr())) return Below(id_, min_) ? py::object() : py::reinterpret_borrow<py::object>(id_);
  if (IntEnumMember(id_)) {
    if (bDontCare_) return py::reinterpret_borrow<py::object>(id_);
    py::object v = pyx::Attr(id_, "value"_n);
    return Below(v, min_) ? py::object() : v;
  }
  if (PyLong_Check(id_.ptr())) return Below(id_, min_) ? py::object() : py::reinterpret_borrow<py::object>(id_);
  return py::object();
}

}  // namespace

bool HelperA(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_) {
  return HelperA(lbl_, clr_, bDontCareLbl_, bDontCareClr_, bBcast_, msgids::Front());
}

bool HelperA(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_,
             const msgids::FrontIds& front_) {
  const py::object min = py::reinterpret_borrow<py::object>(front_.minValue());
  if (bDontCareLbl_) {
    if (bBcast_) return false;
    if (bDontCareClr_) return true;
  }
  py::object lbl = UserID(lbl_, bDontCareLbl_, min);
  if (!lbl) return false;
  py::object clr = UserID(clr_, bDontCareClr_, min);
  if (!clr) return false;
  if (bDontCareLbl_ || bDontCareClr_) return true;

  // Class-level state: read from the class, where Python may replace it.
  pyx::HostLockScope hold(pyx::Attr(_LetterPostCore::PyClass(), "_LetterPostCore__ma"_n));
  // The map's own lock as well: the registry extends the map under its own mutex.
  std::lock_guard<_RecursiveLockNoGil> mapHold(_MsgClusterMap::TableLock());
  if (_MsgClusterMap::IsClusterMember(clr, lbl)) return true;
  if (!msgids::FeatureSwitch("_IsAutoCreateClusterEnabled")) return true;
  return pyx::Truth(_MsgClusterMap::UpdateCluster(clr, lbl));
}

namespace {
// Why one id of a refused pair is refused (empty when it is not): a value that is no id, or
// one below the lowest user-defined id; an int below it may be the value of a predefined id,
// which only its member stands for.
std::string IdWhy(const char* what_, py::handle id_, bool bDontCare_, py::handle min_, const msgids::FrontIds& front_) {
  if (bDontCare_ || UserID(id_, false, min_)) return {};
  const std::string head = std::string("the ") + what_ + " ";
  if (!PyLong_Check(id_.ptr()) || PyBool_Check(id_.ptr()))
    return head + pyx::Repr(id_) + " is no id (a " + Py_TYPE(id_.ptr())->tp_name + ")";
  const std::string cls = pyx::Str(pyx::Attr(front_.cls, "__name__"_n));
  if (IntEnumMember(id_)) {
    py::object value = pyx::Attr(id_, "value"_n);
    std::string why = head + pyx::Str(pyx::Attr(py::type::handle_of(id_), "__name__"_n)) + "." +
                      pyx::Str(pyx::Attr(id_, "name"_n)) + " (" + pyx::Str(value) + ") is below " + pyx::Str(min_);
    if (pyx::IsInstance(id_, front_.cls)) why += ": of the predefined ids only " + cls + ".DontCare stands for a " + what_;
    return why;
  }
  std::string why = head + pyx::Str(id_) + " is below " + pyx::Str(min_);
  if (!Below(id_, py::int_(0))) return why;
  why += ": predefined ids are the members of " + cls;
  // The member of that value, where there is one: the int alone does not stand for it.
  py::object byValue = pyx::Attr(front_.cls, "_value2member_map_"_n);
  PyObject* member = PyDict_Check(byValue.ptr()) ? PyDict_GetItemWithError(byValue.ptr(), id_.ptr()) : nullptr;
  if (PyErr_Occurred()) PyErr_Clear();
  if (member)
    why += ", and " + pyx::Str(id_) + " is the value of " + cls + "." + pyx::Str(pyx::Attr(member, "name"_n)) +
           ", not the member";
  return why;
}
}  // namespace

std::string IdRefusalWhy(py::handle lbl_, py::handle clr_, bool bDontCareLbl_, bool bDontCareClr_, bool bBcast_,
                         const msgids::FrontIds& front_) {
  if (bDontCareLbl_ && bBcast_) return "a broadcast needs a label of its own, not the don't-care label";
  const py::object min = py::reinterpret_borrow<py::object>(front_.minValue());
  const std::string lbl = IdWhy("label", lbl_, bDontCareLbl_, min, front_);
  const std::string clr = IdWhy("cluster", clr_, bDontCareClr_, min, front_);
  if (!lbl.empty() || !clr.empty()) return lbl.empty() ? clr : clr.empty() ? lbl : lbl + "; " + clr;
  return "the cluster map did not take the label " + pyx::Repr(lbl_) + " into the cluster " + pyx::Repr(clr_);
}

py::object ModuleAttr::Get(py::handle mod_) {
  PyObject* m = mod_.ptr();
  // The module's own class has no descriptor of a name of the module's: its namespace answers.
  PyObject* d = Py_IS_TYPE(m, &PyModule_Type) ? PyModule_GetDict(m) : nullptr;
  if (d && PyDict_CheckExact(d)) {
    if (d == dict_ && value_ && msgids::DictVersion(d) == version_) return py::reinterpret_borrow<py::object>(value_);
    PyObject* v = PyDict_GetItemWithError(d, name_.get());
    if (v) {
      dict_ = d;
      version_ = msgids::DictVersion(d);
      value_ = v;
      return py::reinterpret_borrow<py::object>(v);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return pyx::Attr(mod_, name_);
}

bool IsPredefined(py::handle v_, py::handle (msgids::FrontIds::*m_)() const) {
  if (PyLong_CheckExact(v_.ptr())) return false;
  if (m_) return IsPredefined(v_, m_, msgids::Front());
  return pyx::IsInstance(v_, msgids::Front().cls);
}

bool IsPredefined(py::handle v_, py::handle (msgids::FrontIds::*m_)() const, const msgids::FrontIds& front_) {
  if (PyLong_CheckExact(v_.ptr())) return false;
  // The member itself, of exactly the front end's class: an instance equal to itself.
  if (v_.ptr() == (front_.*m_)().ptr() && Py_TYPE(v_.ptr()) == reinterpret_cast<PyTypeObject*>(front_.cls.ptr()))
    return true;
  return msgids::IsFrontID(v_, m_);
}

namespace {
std::atomic<PyObject*> gOwnClass{nullptr}, gOwnSend{nullptr}, gOwnBroadcast{nullptr};
const pyx::Name kSendOp{"_SendXMsg"}, kBroadcastOp{"_BroadcastXMsg"};
}  // namespace

void RememberOwnClass(py::handle cls_) {
  PyObject* op = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls_.ptr()), kSendOp.get());
  if (!op) return;
  Py_INCREF(op);
  if (PyObject* b = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls_.ptr()), kBroadcastOp.get())) {
    Py_INCREF(b);
    gOwnBroadcast.store(b, std::memory_order_release);
  }
  cls_.inc_ref();
  gOwnSend.store(op, std::memory_order_release);
  gOwnClass.store(cls_.ptr(), std::memory_order_release);
}

SendWait WaitOf(py::handle maxWTime_) {
  if (!maxWTime_ || maxWTime_.is_none()) return std::nullopt;
  using Kind = SpanRead::Kind;
  const SpanRead r = ReadSpan(maxWTime_);
  switch (r.kind) {
    case Kind::kNotASpan:
      throw py::type_error("a send's time-out is an int (milliseconds) or a float (seconds), not " +
                           std::string(Py_TYPE(maxWTime_.ptr())->tp_name));
    case Kind::kNaN:
      throw py::value_error("a send's time-out must be a number of milliseconds or seconds, not nan");
    case Kind::kNegative:  // 0 or less has always meant the immediate send
    case Kind::kZero:
      return std::nullopt;
    case Kind::kTooLong:
      return std::chrono::nanoseconds::max();  // no limit
    case Kind::kSpan:
      break;
  }
  return std::chrono::nanoseconds(r.ns);
}

namespace {
// The message manager's class as its module holds it now, and whether that is the runtime's
// own with its own send operation. The module kept at its first import (as the import keeps
// it), its class read per send (from what the module's namespace held while it is unchanged).
py::object PostClass(bool& own_) {
  static PyObject* mod = nullptr;  // set under the GIL (the import may hand it over)
  if (!mod) mod = pyx::Import("qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore").ptr();
  static ModuleAttr clsAttr("_LetterPostCore");
  py::object cls = clsAttr.Get(py::handle(mod));
  PyObject* own = gOwnClass.load(std::memory_order_acquire);
  own_ = own && cls.ptr() == own &&
         _PyType_Lookup(reinterpret_cast<PyTypeObject*>(own), kSendOp.get()) == gOwnSend.load(std::memory_order_acquire);
  return cls;
}
}  // namespace

bool OwnPost() {
  bool own = false;
  PostClass(own);
  return own;
}

bool OwnBroadcast(py::handle cls_) {
  PyObject* own = gOwnClass.load(std::memory_order_acquire);
  PyObject* op = gOwnBroadcast.load(std::memory_order_acquire);
  return own && op && cls_.ptr() == own && _PyType_Lookup(reinterpret_cast<PyTypeObject*>(own), kBroadcastOp.get()) == op;
}

py::object SendXMsgThroughClass(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                                py::handle maxWTime_) {
  bool isOwn = false;
  py::object cls = PostClass(isOwn);
  if (isOwn) {
    PyObject* own = cls.ptr();
    relayroute::Note(relayroute::kPost);
    relayroute::NoteType(reinterpret_cast<PyTypeObject*>(own));
    return _LetterPostCore::SendEnabled(rcvID_, lblID_, clrID_, payload_, WaitOf(maxWTime_));
  }
  // A class put in place is asked with the time-out only when one was given.
  if (maxWTime_ && !maxWTime_.is_none())
    return pyx::Attr(cls, kSendOp)(rcvID_, py::arg("lblID_") = lblID_, py::arg("clrID_") = clrID_,
                                   py::arg("payload_") = payload_, py::arg("maxWTime_") = maxWTime_);
  return pyx::Attr(cls, kSendOp)(rcvID_, py::arg("lblID_") = lblID_, py::arg("clrID_") = clrID_,
                                 py::arg("payload_") = payload_);
}

}  // namespace letterpost

namespace {

const pyx::Name kSendName{"_SendXMsg"};

py::object AppJobClass() {
  // Looked up at each hand-over: the user task's module is imported on first use (and a
  // module put in its place is asked instead).
  static const pyx::Name kModule{"qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob"};
  static letterpost::ModuleAttr kClass("_AppJob");
  // The module the host holds now (what an import answers once it is loaded), without the
  // import machinery per send: kept (held) under the module table's version (under the GIL).
  static auto* kept = new pyx::Memo<pyx::HeldObject>("the user task's module (AppJobClass)", "kept-appjob-module");
  PyObject* table = PyImport_GetModuleDict();
  const bool plain = table && PyDict_CheckExact(table);
  auto ask = [] {
    py::object mod = py::reinterpret_steal<py::object>(PyImport_GetModule(kModule.get()));
    if (!mod) {
      if (PyErr_Occurred()) throw py::error_already_set();
      mod = pyx::ImportModule(kModule.c_str());
    }
    return pyx::HeldObject{std::move(mod)};
  };
  pyx::MemoKey key;  // none for a table of another kind
  if (plain) key = pyx::MemoKey::Now().Of(table).Dict(table);
  if (const pyx::HeldObject* h = kept->Find(key, ask)) return kClass.Get(h->obj);
  pyx::HeldObject mod = ask();
  // Kept only for the table's own entry (an import that answered another object is asked again).
  PyObject* entry = plain ? PyDict_GetItemWithError(table, kModule.get()) : nullptr;
  if (PyErr_Occurred()) throw py::error_already_set();
  if (entry == mod.obj.ptr()) kept->Keep(key, mod);
  return kClass.Get(mod.obj);
}

// The user task's class as its module holds it now, and whether that is the runtime's own
// keeping its own hand-over.
py::object HandOverClass(PyObject*& own_) {
  py::object cls = AppJobClass();
  static PyObject* own = nullptr;
  static PyObject* ownOp = nullptr;
  if (!own) {
    py::handle t = appjobview::AppJobType();
    if (t) {
      ownOp = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(t.ptr()), kSendName.get());
      Py_XINCREF(ownOp);
      own = t.ptr();
    }
  }
  own_ = cls.ptr() == own && own && _PyType_Lookup(reinterpret_cast<PyTypeObject*>(own), kSendName.get()) == ownOp
             ? own
             : nullptr;
  return cls;
}

// The sending task's hand-over: the user task's own, in C++, while its module holds the
// runtime's class and that class keeps its operation; otherwise through the class found.
py::object SendThroughTask(py::handle sndXT_, py::handle msg_, py::handle knownUID_, bool built_) {
  PyObject* own = nullptr;
  py::object cls = HandOverClass(own);
  if (own) {
    if (built_ && relayroute::Armed()) {
      relayroute::Note(relayroute::kHandOver);
      relayroute::NoteType(reinterpret_cast<PyTypeObject*>(own));
    }
    return appjobview::SendXMsg(sndXT_, msg_, knownUID_, built_);
  }
  return pyx::Attr(cls, kSendName)(sndXT_, msg_);
}

// A time-out as the refusal's line tells it.
std::string SpanText(std::chrono::nanoseconds span_) {
  std::ostringstream out;
  out << std::chrono::duration<double>(span_).count() << " s";
  return out.str();
}

// Why the dispatch refused a message, as the live view counts it.
jobtally::Refusal CountedAs(relayroom::Refusal why_) {
  using R = relayroom::Refusal;
  using C = jobtally::Refusal;
  switch (why_) {
    case R::kQueueAndBackLogFull:
    case R::kQueueFull:
    case R::kBackLogFull: return C::kFull;
    case R::kNotRunning: return C::kReceiverEnded;
    case R::kUnknown: return C::kReceiverUnknown;
    case R::kDispatcherDown: return C::kNotTaking;
    case R::kNone:
    case R::kReceiverRefused: break;
  }
  return C::kOther;
}

// The receiver's id for the view of a waiting send (0 where it is no plain id).
int64_t ReceiverID(py::handle rcv_) {
  long long v = 0;
  return rcv_ && msgids::PlainInt64(rcv_.ptr(), v) ? v : 0;
}

// Steps 4 to 9 of a send or broadcast: the hand-over of a built message, its report, its end.
// A send given a time-out tries again while a full queue or back log refuses it and the time
// lasts, each time room is made (or a task's state changes); only its last try reports, and
// only that one may leave the message in the back log behind a full queue.
py::object HandOver(letterpost::Built&& b_, _EFwErrorCode code_, _ECoreWordingKey text_, SendWait wait_ = std::nullopt,
                    py::handle rcv_ = py::handle()) {
  if (!b_.msg) return py::int_(0);
  const py::object& msg = b_.msg;
  const py::object& sndXT = b_.sndXT;
  // The message the send built is exactly the runtime's: its id read in C++ at once.
  const _LetterCore* own = b_.own ? pyx::As<_LetterCore>(msg, pyx::exactly) : nullptr;
  py::object result = own ? own->FieldValue(_LetterParts::kUid) : letterview::Letter(msg).uniqueID();
  using Clock = std::chrono::steady_clock;
  const bool waits = wait_.has_value();
  const Clock::time_point deadline = !waits                                    ? Clock::time_point()
                                     : *wait_ == std::chrono::nanoseconds::max() ? Clock::time_point::max()
                                                                                 : Clock::now() + *wait_;
  relayroom::SendNote& note = relayroom::Note();
  py::object sent;
  bool waited = false;
  std::optional<jobtally::WaitingSend> waiting;
  for (;;) {
    const uint64_t seen = relayroom::Seen();
    const bool last = !waits || Clock::now() >= deadline;
    note.why = relayroom::Refusal::kNone;
    note.roomKey = nullptr;
    note.quiet = !last;
    note.waits = waits;
    try {
      sent = SendThroughTask(sndXT, msg, b_.attached ? py::handle(b_.sndID) : py::handle(), b_.own);
    } catch (...) {
      note.quiet = note.waits = false;
      throw;
    }
    note.quiet = note.waits = false;
    if (last || pyx::Truth(sent) || sent.is_none() || !relayroom::RoomCanEnd(note.why)) break;
    waited = true;
    if (!waiting) waiting.emplace(ReceiverID(rcv_), pyx::clock::TicksNS() + (deadline - Clock::now()).count());
    // A full queue alone is waited out in that receiver's room; a full back log in any.
    if (note.roomKey)
      relayroom::Await(note.roomSeen, deadline, note.roomKey);
    else
      relayroom::Await(seen, deadline);
  }
  waiting.reset();
  if (pyx::Truth(sent)) {
    jobtally::Sent();
  } else {
    result = py::int_(0);
    // The sender is the application's task object: asked by name.
    const bool told =
        !sent.is_none() && pyx::Attr(sndXT, "isRunning"_n, pyx::truth) && pyx::Attr(sndXT, "currentError"_n).is_none();
    // Refused silently when the sender no longer runs or has a current error: counted all the same.
    if (jobtally::Current())
      jobtally::Refused(told                        ? CountedAs(note.why)
                        : !sent.is_none()             ? jobtally::Refusal::kSender
                        : letterpost::TakesSends()    ? jobtally::Refusal::kSender
                                                      : jobtally::Refusal::kNotTaking);
    if (told) {
      std::string line =
          _CoreWordingVault::FormatTextPy(text_, {py::str(letterview::Letter(msg).header())}).cast<std::string>();
      // Why, where the dispatch told it (the checks before it report their own cause).
      if (const std::string why = relayroom::Text(note.why); !why.empty()) {
        line += "; " + why;
        if (waited && relayroom::RoomCanEnd(note.why)) line += "; no room came within the time-out of " + SpanText(*wait_);
      }
      journalface::_LogErrorEC(code_, line);
    }
  }
  note.why = relayroom::Refusal::kNone;
  letterview::LetGoSent(std::move(b_.msg), b_.sndID);
  return result;
}

}  // namespace

bool letterpost::OwnHandOver() {
  PyObject* own = nullptr;
  HandOverClass(own);
  return own != nullptr;
}

namespace {

bool MessagingDisabled() {
  return corecommons::_WarnOnDisabledSubsysMsg(false, _ECoreWordingKey::eMisc_Shared_Disabled_Subsys_Msg);
}

}  // namespace

py::handle _LetterPostCore::PyClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore", "_LetterPostCore"); });
}

py::handle _LetterPostCore::FailedTuple() {
  static pyx::OnceObject t;
  return t.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore", "_failedTuple"); });
}

py::object _LetterPostCore::_SendXMsg(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                                      py::handle maxWTime_) {
  const SendWait wait = letterpost::WaitOf(maxWTime_);
  if (MessagingDisabled()) {
    jobtally::Refused(jobtally::Refusal::kNotTaking);
    return py::int_(0);
  }
  return SendEnabled(rcvID_, lblID_, clrID_, payload_, wait);
}

py::object _LetterPostCore::SendEnabled(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_,
                                        SendWait wait_) {
  // Only the member itself broadcasts: a plain number of its value is a receiver id.
  if (letterpost::IsPredefined(rcvID_, &msgids::FrontIds::broadcast)) {
    return _BroadcastXMsg(lblID_, clrID_, payload_);
  }
  static const pyx::Name kTaskUID{"taskUID"};
  py::object rcv = !PyLong_CheckExact(rcvID_.ptr()) && pyx::IsInstance(rcvID_, msgids::ApiClass("IRCTask"))
                       ? pyx::Attr(rcvID_, kTaskUID)
                       : py::reinterpret_borrow<py::object>(rcvID_);
  return HandOver(letterpost::CheckAndBuild(lblID_, clrID_, rcv, payload_, false, false), _EFwErrorCode::UE_00192,
                  _ECoreWordingKey::eLogMsg_QyrMsgMgrImpl_TID_034, wait_, rcv);
}

py::object _LetterPostCore::_BroadcastXMsg(py::handle lblID_, py::handle clrID_, py::handle payload_) {
  if (MessagingDisabled()) {
    jobtally::Refused(jobtally::Refusal::kNotTaking);
    return py::int_(0);
  }
  return HandOver(letterpost::CheckAndBuild(lblID_, clrID_, py::int_(0), payload_, false, true), _EFwErrorCode::UE_00193,
                  _ECoreWordingKey::eLogMsg_QyrMsgMgrImpl_TID_035);
}

py::object _LetterPostCore::ProcSendRequest(py::handle lblID_, py::handle clrID_, py::handle rcvID_,
                                            py::handle payload_, bool bInternal_, bool bBroadcast_) {
  return letterpost::HelperB(lblID_, clrID_, rcvID_, payload_, bInternal_, bBroadcast_);
}

}  // namespace qyr
