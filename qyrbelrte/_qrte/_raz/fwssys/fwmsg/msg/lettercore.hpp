// The application-level message: a header facade (`_XMsgHeaderImpl`), a unique id as its
// creator gave it, and at most one payload of the front end's payload interface. It never
// cleans its payload up; its clean-up cleans the header facade up and, for a payload that
// needs marshalling and is a front-end payload class (`IXPayload`), takes the container
// back from it and empties it.
//
// No lock: the message's holder serialises its use. Nothing is reported: a refused
// construction shows as `isValid` false, a refused payload as one that did not change.
#pragma once

#include <atomic>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"

namespace qyr {

class _XMsgHeaderImpl;

class _LetterCore : public _LetterParts {
 public:
  // `header_` must be a valid header facade and `payld_` none or a valid `IPayload`, else
  // the message is invalid and cleaned up; neither is taken over then.
  _LetterCore(py::handle uid_, py::handle header_, py::handle payld_ = py::none());
  // An empty message that a restore fills (unpickling).
  explicit _LetterCore(RestoreTag) {}
  // What the constructor does, on an empty message (a new one or one from the stock).
  void Build(py::handle uid_, py::handle header_, py::handle payld_);

  // The header facade is held and valid (asked again each time).
  bool isValid() const;
  // Attaches a valid `IPayload` and answers the payload held before; none, or a payload
  // refused, change nothing and answer the payload held. None while invalid.
  py::object AttachPayload(py::handle payld_);

  std::string _ToString() override;
  void _CleanUp() override;
  // The first step of the clean-up: the payload taken off, and one that needs marshalling and
  // is of the front end's payload class gives its container back, which is emptied.
  void ReleasePayload();
  // The header facade's record while the header field holds one of exactly the runtime's
  // class, else null (then the field decides).
  const _XMsgHeaderImpl* OwnHeader() const { return own_.load(std::memory_order_acquire); }
  // The restore of the parts, then the header facade's record kept as the constructor keeps it.
  void RestoreState(py::tuple state_);
  // The restore of a message that is not cleaned up and holds no payload (a copy made from
  // another's parts), in one hold.
  void Adopt(py::object header_, py::object uid_);
  // The same where the caller found the header's record already (`own_`: of exactly the
  // runtime's class, or null).
  void Adopt(py::object header_, const _XMsgHeaderImpl* own_, py::object uid_);
  // Cleaned up and holding nothing (what a restore starts from).
  bool Emptied() const;

 private:
  // The facade's record while the header field holds one of exactly the runtime's class
  // (the validity is read about ten times per message); cleared before the field lets go.
  std::atomic<const _XMsgHeaderImpl*> own_{nullptr};
};

}  // namespace qyr
