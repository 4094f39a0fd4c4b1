// Abstract interfaces of messages: the message and its header. So far the queries that
// senders and receivers read; each answers none until a message class binds its own, and
// callers read them by attribute.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The message: its members answer none until a message class supplies them (pyxface.hpp),
// except the four classification properties, whose bodies every message inherits. The
// default text form is the empty text.
class _ICoreLetter : public _AbsSlotsObject {
 public:
  _ICoreLetter() = default;
  ~_ICoreLetter() override;

  std::string _ToString() override { return std::string(); }
};

class _ICoreLetterHeader {
 public:
  _ICoreLetterHeader() = default;
  virtual ~_ICoreLetterHeader();
};

}  // namespace qyr
