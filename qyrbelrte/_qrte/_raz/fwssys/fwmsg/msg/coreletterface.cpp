#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

namespace qyr {

_ICoreLetter::~_ICoreLetter() = default;
_ICoreLetterHeader::~_ICoreLetterHeader() = default;

}  // namespace qyr
