// Reads of application messages and their headers on the hot paths of messaging (the
// dispatch, the registry's match, the send checks, the delivery). The runtime's own classes
// (exactly `_LetterCore`, `_XMsgHeaderImpl`) are read in C++; any other message or header
// (a Python subclass, a stand-in, a framework message) by attribute, as before. The
// answers are the same either way. Need the GIL.
#pragma once

#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.hpp"

namespace qyr::letterview {

using HF = _CoreLetterHeader::Field;

class Header {
 public:
  explicit Header(py::handle h_);
  // The view of the runtime's own facade `x_` (valid), whose object `h_` is.
  Header(py::handle h_, const _XMsgHeaderImpl* x_);
  py::handle obj() const { return h_; }
  // The runtime's own facade, or null.
  const _XMsgHeaderImpl* own() const { return x_; }
  // The framework header inside the runtime's own facade while that is valid, or null.
  const _CoreLetterHeader* inner() const { return inner_; }
  bool isValid() const;
  bool isFwHeader() const;
  // typeID, channelID, clusterID, labelID, senderID, receiverID as the header answers them.
  py::object Id(HF f_) const;
  bool isInternal() const;
  bool isBroadcast() const;
  bool isGlobalBroadcast() const;
  bool isXTaskBroadcast() const;
  bool isFwBroadcast() const;
  bool isDontCareCluster() const;
  bool isDontCareLabel() const;
  bool isDontCareReceiver() const;

 private:
  py::handle h_;
  const _XMsgHeaderImpl* x_ = nullptr;
  const _CoreLetterHeader* inner_ = nullptr;
  // Keeps `inner_` alive while the view is used: its Python object, or the record itself
  // while the facade has not shown it to Python.
  py::object innerRef_;
  std::shared_ptr<const _CoreLetterHeader> innerKept_;
};

// The type and channel tests of the send checks (`typeID.isTIntraProcess`,
// `channelID.isChInterTask or channelID.isChIntraTask`): by identity for the runtime's own
// members, by the value's own properties otherwise.
bool IsIntraProcessType(py::handle typeID_);
bool IsTaskChannel(py::handle channelID_);

class Letter {
 public:
  explicit Letter(py::handle m_);
  py::handle obj() const { return m_; }
  const _LetterCore* own() const { return l_; }
  bool isValid() const;
  py::object header() const;
  py::object uniqueID() const;
  py::object payload() const;
  bool isQyrMsg() const;
  bool isFwMsg() const;
  bool isInternalMsg() const;

 private:
  py::handle m_;
  const _LetterCore* l_ = nullptr;
};

// A payload's state as its pickle carries it, taken in C++ for a payload of plain values
// (`gateletters::PlainPayloadOf`): a copy of its container, its switch, and whether it is the
// gate's facade over the runtime payload (else the runtime payload alone).
struct PlainPayload {
  py::object cont, sw;
  bool facade = false;
  explicit operator bool() const { return static_cast<bool>(cont); }
};

// What a copy of an application message needs, taken from a message whose parts are all of
// values that a copy may share (numbers, enumeration members, none, booleans): the
// message's state as its pickle carries it, with a payload of plain values (any other
// travels apart or in the dump). A
// copy rebuilt from it equals a round trip of the message through the runtime's
// serialiser, without the round trip; its dump is made only when one is asked for.
class Image {
 public:
  // The image of `msg_` (exactly `_LetterCore` over the runtime's own headers, valid, with
  // no payload held), else null.
  static std::shared_ptr<const Image> Of(py::handle msg_);
  // The same, with the view of the message's header the caller made (read when it is of the
  // message's header facade); with `pld_`, the state of the payload the caller took off the
  // message: each copy gets a payload made from it, as the message's unpickling makes one.
  static std::shared_ptr<const Image> Of(py::handle msg_, const Header& view_, const PlainPayload* pld_ = nullptr);
  // The image of a message of the unique id `uid_` over a framework header of the fields
  // `fields_` (shareable values, as an image of such a message holds them), with the payload
  // state `pld_` when given: a kept route's message, made without the message.
  static std::shared_ptr<const Image> OfParts(py::object uid_,
                                              std::array<py::object, _CoreLetterHeader::kFieldCount> fields_,
                                              const PlainPayload* pld_);
  // The framework header's fields as the image holds them.
  std::array<py::object, _CoreLetterHeader::kFieldCount> HeaderFields() const;
  // A new message equal to the one imaged.
  py::object Rebuild() const;
  // The same message in the parts of `whole_`, a message that `KeepsWhole` kept (its header
  // record and facade refilled in place, nothing made or taken from a stock).
  py::object Refill(py::object whole_) const;
  // The imaged message's unique id, as its rebuild holds it.
  py::object UniqueID() const;
  // The byte string the runtime's serialiser makes of the message (made once, on demand);
  // none when the serialiser refused (it reported).
  py::object Dump() const;
  ~Image();

 private:
  struct Made {
    explicit Made() = default;
  };
  static std::shared_ptr<const Image> Of(py::handle msg_, const Header* given_, const PlainPayload* pld_);
  // An image of these parts: a kept one that nothing else holds refilled, else a new one.
  static std::shared_ptr<const Image> Fill(py::object uid_, std::array<py::object, _CoreLetterHeader::kFieldCount> fields_,
                                           const PlainPayload* pld_);
  // The payload of a copy (none without one).
  py::object Payload() const;

 public:
  // Only `Of` makes one (the object and its count in one allocation).
  explicit Image(Made) {}

 private:
  // The images `Of` keeps for refilling.
  static constexpr size_t kImagesKept = 4;
  // The letter's unique id (its header the facade, its payload none, not cleaned up); the
  // framework header's fields (the facade holds only it; neither is cleaned up).
  PyObject* uid_ = nullptr;
  PyObject* header_[_CoreLetterHeader::kFieldCount] = {};
  mutable PyObject* dump_ = nullptr;
  // The payload's state (`PlainPayload`): a dictionary of plain values and the switch, or null.
  PyObject* pldCont_ = nullptr;
  PyObject* pldSwitch_ = nullptr;
  bool pldFacade_ = false;
};

// Freed parts of exactly the runtime's own classes (a message, a header facade) kept for the
// next rebuild instead of a Python object made and freed per message: only one that its
// clean-up emptied and that nothing else can reach (the caller's reference the only one, no
// weak reference, no attribute of its own, no C++ holder besides its object). Anything else
// is dropped as before. Needs the GIL.
void Recycle(py::object&& part_);
// Whether `msg_` may be kept whole for the next rebuild instead of being cleaned up: exactly
// the runtime's message over its own facade and a header record never shown to Python, none
// of them cleaned up, without payload, reached by nothing but the caller's `refs_` references
// (the facade and the record by the message alone), and every clean-up it stands for the
// runtime's own. Nothing can tell such a message from one cleaned up and taken again. Needs
// the GIL.
bool KeepsWhole(py::handle msg_, Py_ssize_t refs_);
// The same for a message that may hold a payload: where it passes but for that, its payload
// is let go first as the message's own clean-up lets it go (`_LetterCore::ReleasePayload`),
// which that clean-up does before anything else; then `KeepsWhole`.
bool KeepsWholeOnceItsPayloadGoes(py::handle msg_, Py_ssize_t refs_);
// `KeepsWhole`'s test, with a payload held allowed where `withPayload_`.
bool Keepable(py::handle msg_, Py_ssize_t refs_, bool withPayload_);
// The end of a message its sender handed over: one that `KeepsWhole` finds reached by
// nothing but `msg_` is kept whole for a later send's build (a few, the oldest let go when
// full); anything else is cleaned up and its parts go to the stock as before. `senderID_`:
// the sender's id object the send's checks gave the header, kept with it (by identity alone,
// for `TakeSent`). Needs the GIL.
void LetGoSent(py::object&& msg_, py::handle senderID_);
// A message `LetGoSent` kept (live, over its own facade and a record never shown to Python,
// without payload), the last one kept with `senderID_` as its sender first; else empty. The
// caller builds it again (`_XMsgHeaderImpl::Build`, `_LetterCore::Build`) or lets it go with
// its clean-up (`LetGo`). Needs the GIL.
py::object TakeSent(py::handle senderID_);
// A message's clean-up (its own or a replaced one), then its parts to the stock.
void LetGo(py::object&& msg_);
// A facade of exactly the runtime's class built as its constructor builds it (from the stock
// where it holds one). Needs the GIL.
py::object NewHeader(py::handle clusterID_, py::handle labelID_, py::handle receiverID_, py::handle senderID_,
                     bool bInternal_);
// A message of exactly the runtime's class built as its constructor builds it (from the
// stock where it holds one). Needs the GIL.
py::object NewLetter(py::handle uid_, py::handle header_, py::handle payld_);

}  // namespace qyr::letterview
