/*
 * Builds, restores, validates and cleans up a message made of a header, an id and an optional
 * payload. Validity is asked of the header each time, through a cached pointer where there is one
 * and through the header field otherwise. That pointer owns nothing: it is set after the field
 * holds the header and cleared before the field lets go.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {


// None, or a payload of the front end's interface that says it is valid.
bool IsAcceptablePayload(py::handle payld_) {
  // The gate's own payload answers in C++.
  bool valid = false;
  int64_t count = 0;
  if (facadeport::Get().ownPayloadAnswers(payld_, valid, count)) return valid;
  // The instance test runs first, so the property is not read from a foreign object. Callers
  // handle none themselves before they come here.
  return pyx::IsInstance(payld_, pyx::ApiAttr("IPayload")) && pyx::Truth(payld_.attr("isValidPayload"));
}

}  // namespace

_LetterCore::_LetterCore(py::handle uid_, py::handle header_, py::handle payld_) { Build(uid_, header_, payld_); }

void _LetterCore::Build(py::handle uid_, py::handle header_, py::handle payld_) {
  // The runtime's own header answers in C++; a subclass by its property.
  const _XMsgHeaderImpl* own = pyx::As<_XMsgHeaderImpl>(header_, pyx::exactly);
  static const pyx::Name kIsValid{"isValid"};
  // An object that is no header at all gives null from As, and its property is then not asked.
  const bool header = own ? own->isValid() : letterstate::As<_XMsgHeaderImpl>(header_) && pyx::Attr(header_, kIsValid, pyx::truth);
  // A refusal is all or nothing: a valid header with a refused payload still leaves the fields
  // unset.
  if (!header || (!payld_.is_none() && !IsAcceptablePayload(payld_))) {
    CleanUp();
    return;
  }
  // The array below is filled by position, header first, although the id is the first parameter.
  // Reordering the enumeration without this check would silently swap the fields.
  static_assert(kHeader == 0 && kUid == 1 && kPayload == 2 && kFieldCount == 3);
  f_.SetFirst(std::array<py::object, kFieldCount>{py::reinterpret_borrow<py::object>(header_),
                                                  py::reinterpret_borrow<py::object>(uid_),
                                                  py::reinterpret_borrow<py::object>(payld_)});
  own_.store(own, std::memory_order_release);
}

void _LetterCore::RestoreState(py::tuple state_) {
  // Cleared first, because replacing the fields may free the old header. If the state has the
  // wrong shape and the restore throws, the pointer stays null and validity is read from the
  // field.
  own_.store(nullptr, std::memory_order_release);
  _LetterParts::RestoreState(std::move(state_));
  own_.store(pyx::As<_XMsgHeaderImpl>(f_.Get(kHeader), pyx::exactly), std::memory_order_release);
}

void _LetterCore::Adopt(py::object header_, py::object uid_) {
  // The pointer has to be found before header_ is moved from.
  const _XMsgHeaderImpl* own = pyx::As<_XMsgHeaderImpl>(header_, pyx::exactly);
  Adopt(std::move(header_), own, std::move(uid_));
}

void _LetterCore::Adopt(py::object header_, const _XMsgHeaderImpl* own_, py::object uid_) {
  // Two values cover the header and the id; the payload field is left as it is.
  f_.SetFirst(std::array<py::object, 2>{std::move(header_), std::move(uid_)});
  this->own_.store(own_, std::memory_order_release);
}

bool _LetterCore::Emptied() const {
  if (!_isCleanedUp() || own_.load(std::memory_order_acquire)) return false;
  for (const py::object& f : Fields())
    if (!f.is_none()) return false;
  return true;
}

bool _LetterCore::isValid() const {
  if (const _XMsgHeaderImpl* x = own_.load(std::memory_order_acquire)) return x->isValid();
  py::object h = f_.Get(kHeader);
  if (h.is_none()) return false;
  // Covers a header of the exact class while the cached pointer is null, such as after a failed
  // restore.
  if (const _XMsgHeaderImpl* x = pyx::As<_XMsgHeaderImpl>(h, pyx::exactly)) return x->isValid();
  return pyx::Truth(h.attr("isValid"));
}

py::object _LetterCore::AttachPayload(py::handle payld_) {
  if (!isValid()) return py::none();
  // Read before the field changes. With A held, attaching a valid B answers A; attaching a refused
  // C then answers B, and B stays.
  py::object held = f_.Get(kPayload);
  if (!payld_.is_none() && IsAcceptablePayload(payld_)) f_.Set(kPayload, py::reinterpret_borrow<py::object>(payld_));
  return held;
}

std::string _LetterCore::_ToString() {
  if (!isValid()) return std::string();
  py::object p = f_.Get(kPayload);
  py::object count = p.is_none() ? py::int_(0) : py::object(p.attr("numParameters"));
  return _CoreWordingVault::FormatText(
      _ECoreWordingKey::eQyrMsgImpl_ToString_01,
      {pyx::Str(f_.Get(kUid)), pyx::Str(f_.Get(kHeader).attr("ToString")(true)), pyx::Str(count)});
}

void _LetterCore::ReleasePayload() {
  // Taken off before any outside call, so a second call finds none and returns.
  py::object p = f_.Take(kPayload);
  if (p.is_none()) return;
  bool taken = false;
  py::object cont = facadeport::Get().takeBackContainer(p, taken);
  // The dictionary is emptied in place, so everyone else holding it sees it empty too.
  if (taken && PyDict_Check(cont.ptr())) PyDict_Clear(cont.ptr());
}

void _LetterCore::_CleanUp() {
  own_.store(nullptr, std::memory_order_release);
  py::object h = f_.Get(kHeader);
  if (!h.is_none()) {
    ReleasePayload();
    CleanUpPart<_XMsgHeaderImpl>(h);
    // Emptied in one hold (an empty field reads as none), so the destructor has nothing
    // left to drop; the facade is let go first (into the stock where nothing else holds
    // it), then the id.
    std::array<py::object, kFieldCount> old = f_.TakeAll();
    // This extra reference is dropped first, or the header would never count as otherwise unheld
    // when it is recycled.
    h = py::object();
    letterview::Recycle(std::move(old[kHeader]));
  }
  // Runs whether or not a header was held.
  _ICoreLetter::_CleanUp();
}

}  // namespace qyr
