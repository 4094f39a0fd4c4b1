// Abstract interfaces of messages: the message and its header. Their queries answer none
// until a message class binds its own; callers read them by attribute, so a Python
// subclass's properties answer alike.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// The message interface, a slot object: base of the framework message and of the
// application-level message. Its members answer none until a message class supplies them
// (pyxface.hpp), except the four classification properties, whose bodies every message
// inherits. Its text form is empty (no missing hook) and its clean-up does nothing.
class _ICoreLetter : public _AbsSlotsObject {
 public:
  _ICoreLetter() = default;
  ~_ICoreLetter() override;
  std::string _ToString() override { return std::string(); }

  // The message kinds (`isQyrMsg`, `isFwMsg`, `isInternalMsg`, `isBroadcastMsg`): while the
  // message `self_` is not valid its `isValid` answer itself (false, or none from the
  // interface's default) and its header is not read, else the query `query_` of its
  // `header` as that answers it. Need the GIL.
  static py::object HeaderQuery(py::handle self_, const char* query_);
};

// The header interface, a slot object. Its text form is empty (no missing hook) and its
// clean-up does nothing.
class _ICoreLetterHeader : public _AbsSlotsObject {
 public:
  _ICoreLetterHeader() = default;
  ~_ICoreLetterHeader() override;
  std::string _ToString() override { return std::string(); }

  // The don't-care tests: the header `self_` is valid (by its `isValid`) and the field's
  // value (read by attribute: "clusterID", "labelID" or "receiverID") is the framework's
  // don't-care member of that field or the front end's `DontCare`. Need the GIL.
  static bool IsDontCareCluster(py::handle self_);
  static bool IsDontCareLabel(py::handle self_);
  static bool IsDontCareReceiver(py::handle self_);
};

}  // namespace qyr
