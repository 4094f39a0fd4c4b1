// The framework message: a framework header, a unique number and at most one payload (a
// `_CoreCargo`). Only `CreateMessage` makes new ones (the constructor wants the class's
// private creation token); `SerializeFwMsg` / `DeserializeFwMsg` turn one into bytes and
// back, the bytes never leaving the process. The class also owns the one process-wide
// message-number counter (`_GetNextUniqueNr`): application-level messages take its
// values, framework messages their negation.
//
// A message has no lock: its holder serialises its use. The counter is safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"

namespace qyr {

class _AtomicInteger;

class _CoreLetter : public _LetterParts {
 public:
  // Without the creation token: VFE_00530, an invalid message that is not cleaned up. A
  // header that its checks refuse leaves the message invalid and cleaned up, without
  // drawing a number. Needs the GIL; what the header's collaborators raise passes.
  _CoreLetter(py::handle msgCreator_, py::handle senderID_, py::handle receiverID_, py::handle labelID_,
              py::handle clusterID_, py::handle channelID_, py::handle typeID_);
  // An empty message that a restore fills (unpickling).
  explicit _CoreLetter(RestoreTag) {}

  // The creation token, made once by the binding module.
  static letterstate::LoadTimeObject token;

  // A new inter-task message of the intra-process type; none while messaging is disabled
  // or when the header refuses the ids.
  static py::object CreateMessage(py::handle senderID_, py::handle receiverID_, py::handle labelID_,
                                  py::handle clusterID_);
  // The next message number: 1, 2, 3 ... across the process, negated for a framework
  // message. Never restarts.
  static int64_t _GetNextUniqueNr(bool bFwMsg_ = false);
  // The same number of an application-level message, as an integer object.
  static py::object NextUniqueNr();
  // The counter, null before the first number.
  static std::shared_ptr<_AtomicInteger> Counter();
  // Bytes of a valid framework message (VFE_00532 otherwise, none); an odd channel is
  // reported (VFE_00533) and serialised all the same.
  static py::object SerializeFwMsg(py::handle msgObj_);
  // The message rebuilt from bytes: no checks, no number drawn. VFE_00534 for what is no
  // byte string, VFE_00535 for what is no valid framework message (none), VFE_00536 for an
  // odd channel (the message all the same).
  static py::object DeserializeFwMsg(py::handle bytes_);

  bool isValid() const;
  // Attaches a valid `_CoreCargo` (FE_00462 for anything else, UE_00134 for an invalid
  // one) and answers the payload held before; none reads it, and changes nothing.
  py::object AttachPayload(py::handle payld_);

  std::string _ToString() override;
  // Cleans up the header and the payload; the number stays.
  void _CleanUp() override;
};

}  // namespace qyr
