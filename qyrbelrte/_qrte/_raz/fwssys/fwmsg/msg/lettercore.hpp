// The application-level message: a header facade (`_XMsgHeaderImpl`), a unique id as its
// creator gave it, and at most one payload of the front end's payload interface. It never
// cleans its payload up; its clean-up cleans the header facade up and, for a payload that
// needs marshalling and is a front-end payload class (`IXPayload`), takes the container
// back from it and empties it.
//
// No lock: the message's holder serialises its use. Nothing is reported: a refused
// construction shows as `isValid` false, a refused payload as one that did not change.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

namespace qyr {

class _LetterCore : public _ICoreLetter {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kHeader, kUid, kPayload, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__h", "__u", "__p"};

  // `header_` must be a valid header facade and `payld_` none or a valid `IPayload`, else
  // the message is invalid and cleaned up; neither is taken over then.
  _LetterCore(py::handle uid_, py::handle header_, py::handle payld_ = py::none());
  // An empty message that a restore fills (unpickling).
  struct RestoreTag {};
  explicit _LetterCore(RestoreTag) {}

  // The header facade is held and valid (asked again each time).
  bool isValid() const;
  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  // Attaches a valid `IPayload` and answers the payload held before; none, or a payload
  // refused, change nothing and answer the payload held. None while invalid.
  py::object AttachPayload(py::handle payld_);

  std::string _ToString() override;
  void _CleanUp() override;

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

 private:
  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr
