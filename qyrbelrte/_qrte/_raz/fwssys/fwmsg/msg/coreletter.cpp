/*
 * Creates and numbers framework messages, attaches their payloads and converts them to and from
 * bytes. `CreateMessage` hands the token to the constructor, which stores a header only after that
 * header has passed its own checks; an empty header field is then the sign of failure that
 * `CreateMessage` and `isValid` read. Header, number and payload live in the field store `f_`,
 * while the number source is a process-wide counter made on first use. Both conversion directions
 * accept only a valid message and merely report an unusual channel.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using namespace shortnames;
constexpr const char* kCoreletterModule = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletter";

// The counter lives for the process; the first of two first requests that meet stores it.
std::atomic<std::shared_ptr<_AtomicInteger>*> gCounter{nullptr};

// The header checks also accept eChCustom, so a valid header can still answer false here, as does
// a value that is no member of the enumeration.
bool IsUsualChannel(py::handle header_) {
  const auto ch = pyx::EnumMemberOf<_EMessageChannel>(header_.attr("channelID"));
  return ch == _EMessageChannel::eChIntraTask || ch == _EMessageChannel::eChInterTask;
}

// A valid framework message (of this class or a subclass), else null.
_CoreLetter* ValidLetter(py::handle obj_) {
  // The pointer is borrowed from the Python object and good only while that object lives.
  auto* l = letterstate::As<_CoreLetter>(obj_);
  return l && l->isValid() ? l : nullptr;
}

}  // namespace

// Filled by the binding module of that name when it is imported, before a message can be created
// through it.
letterstate::LoadTimeObject _CoreLetter::token{kCoreletterModule};

_CoreLetter::_CoreLetter(py::handle msgCreator_, py::handle senderID_, py::handle receiverID_,
                         py::handle labelID_, py::handle clusterID_, py::handle channelID_, py::handle typeID_) {
  if (!pyx::Equal(msgCreator_, token.Get())) {
    report::Fatal(EC::VFE_00530);
    return;
  }
  // The header takes its ids in another order than this constructor. All six are plain handles, so
  // the compiler would not notice two of them swapped.
  auto h = std::make_shared<_CoreLetterHeader>(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_);
  if (!h->isValid()) {
    CleanUp();
    return;
  }
  f_.Set(kHeader, py::cast(h));
  f_.Set(kUid, py::int_(_GetNextUniqueNr(true)));
}

std::shared_ptr<_AtomicInteger> _CoreLetter::Counter() {
  // Acquire pairs with the release of the exchange in `CounterMade`, so a thread that sees the
  // pointer also sees the finished counter. Nothing is created here.
  auto* c = gCounter.load(std::memory_order_acquire);
  return c ? *c : nullptr;
}

namespace {
_AtomicInteger& CounterMade() {
  auto* c = gCounter.load(std::memory_order_acquire);
  if (!c) {
    auto* made = new std::shared_ptr<_AtomicInteger>(std::make_shared<_AtomicInteger>(py::int_(0)));
    // When the exchange fails it loads the pointer that the other thread stored into `c`, so both
    // threads go on with the same counter. The stored one is never deleted, which keeps the
    // returned reference valid.
    if (gCounter.compare_exchange_strong(c, made, std::memory_order_acq_rel)) {
      c = made;
    } else {
      delete made;  // another thread was first
    }
  }
  return **c;
}
}  // namespace

// With the counter at 4, a framework message gets -5 and the next application-level message 6:
// both kinds share one sequence, so their absolute values never coincide.
int64_t _CoreLetter::_GetNextUniqueNr(bool bFwMsg_) {
  const int64_t n = pyx::IndexAsInt64(CounterMade().Increment());
  return bFwMsg_ ? -n : n;
}

py::object _CoreLetter::NextUniqueNr() {
  py::object n = CounterMade().Increment();
  // A plain integer of 64 bits is the number as it is: no round trip through C++.
  if (PyLong_CheckExact(n.ptr())) {
    // Only the overflow flag matters. A number beyond 64 bits sets it without raising a Python
    // error, so there is nothing to clear before falling through.
    int overflow = 0;
    (void)PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (!overflow) return n;
  }
  return py::int_(pyx::IndexAsInt64(n));
}

py::object _CoreLetter::CreateMessage(py::handle senderID_, py::handle receiverID_, py::handle labelID_,
                                      py::handle clusterID_) {
  // Tested before the header is built, so a disabled subsystem checks no ids and uses up no
  // number.
  if (corecommons::_IsSubsysMsgDisabled()) return py::none();
  auto msg = std::make_shared<_CoreLetter>(token.Get(), senderID_, receiverID_, labelID_, clusterID_,
                                           pyx::EnumObject(_EMessageChannel::eChInterTask),
                                           pyx::EnumObject(_EMessageType::eTIntraProcess));
  if (msg->f_.IsNone(kHeader)) {
    msg->CleanUp();
    return py::none();
  }
  return py::cast(msg);
}

bool _CoreLetter::isValid() const {
  py::object h = f_.Get(kHeader);
  if (h.is_none()) return false;
  if (auto* c = letterstate::As<_CoreLetterHeader>(h)) return c->isValid();
  return pyx::Truth(h.attr("isValid"));
}

py::object _CoreLetter::AttachPayload(py::handle payld_) {
  if (!isValid()) return py::none();
  // Read before the replacement, because every path from here answers the earlier payload:
  // attaching A and then B to a new message gives none, then A. A refused payload gives the same
  // answer, so the result does not tell whether it was attached.
  py::object held = f_.Get(kPayload);
  if (payld_.is_none()) return held;
  const bool cargo = letterstate::As<_CoreCargo>(payld_) != nullptr;
  if (cargo && pyx::Truth(payld_.attr("isValidPayload"))) {
    f_.Set(kPayload, py::reinterpret_borrow<py::object>(payld_));
    return held;
  }
  const std::string text = _CoreWordingVault::FormatText(
      _ECoreWordingKey::eLogMsg_CoreLetter_TID_002,
      {pyx::Str(pyx::ImportAttr("qyrbelrte.api", "IPayload").attr("__name__")), letterstate::TypeName(payld_)});
  if (cargo) {
    journalface::_LogErrorEC(EC::UE_00134, text);
  } else {
    journalface::_LogBadUseEC(EC::FE_00462, text);
  }
  return held;
}

std::string _CoreLetter::_ToString() {
  py::object h = f_.Get(kHeader);
  if (h.is_none()) return std::string();
  py::object p = f_.Get(kPayload);
  // Without a payload the text shows 0 parameters.
  py::object count = p.is_none() ? py::int_(0) : py::object(p.attr("numParameters"));
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eCoreLetter_ToString_01,
                                       {pyx::Str(f_.Get(kUid)), pyx::Str(h.attr("ToString")(true)), pyx::Str(count)});
}

void _CoreLetter::_CleanUp() {
  py::object h = f_.Get(kHeader);
  // `AttachPayload` needs a valid header, so a message without one is not searched for a payload.
  // A second run finds the header empty and goes straight to the base. The payload object itself
  // is cleaned up, even if a caller still holds it.
  if (!h.is_none()) {
    hopkit::CleanUp(h);
    f_.Set(kHeader, py::none());
    py::object p = f_.Get(kPayload);
    if (!p.is_none()) {
      hopkit::CleanUp(p);
      f_.Set(kPayload, py::none());
    }
  }
  _ICoreLetter::_CleanUp();
}

py::object _CoreLetter::SerializeFwMsg(py::handle msgObj_) {
  if (!ValidLetter(msgObj_)) {
    report::Fatal(EC::VFE_00532);
    return py::none();
  }
  if (!IsUsualChannel(msgObj_.attr("header"_n))) report::Fatal(EC::VFE_00533);
  return _SerDes::SerializeObject(msgObj_);
}

py::object _CoreLetter::DeserializeFwMsg(py::handle bytes_) {
  // Subclasses of bytes pass, a bytearray does not; the test comes before any decoding.
  if (!PyBytes_Check(bytes_.ptr())) {
    report::Fatal(EC::VFE_00534);
    return py::none();
  }
  py::object msg = _SerDes::DeserializeData(bytes_);
  if (!ValidLetter(msg)) {
    report::Fatal(EC::VFE_00535);
    return py::none();
  }
  if (!IsUsualChannel(msg.attr("header"_n))) report::Fatal(EC::VFE_00536);
  return msg;
}

}  // namespace qyr
