// Abstract interfaces of messages: the message and its header. So far the queries that
// senders and receivers read; each answers none until a message class binds its own, and
// callers read them by attribute.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _ICoreLetter {
 public:
  _ICoreLetter() = default;
  virtual ~_ICoreLetter();
};

class _ICoreLetterHeader {
 public:
  _ICoreLetterHeader() = default;
  virtual ~_ICoreLetterHeader();
};

}  // namespace qyr
