// Abstract interfaces of messages: the message and its header. Their queries answer none
// until a message class binds its own; callers read them by attribute, so a Python
// subclass's properties answer alike.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _ICoreLetter {
 public:
  _ICoreLetter() = default;
  virtual ~_ICoreLetter();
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
