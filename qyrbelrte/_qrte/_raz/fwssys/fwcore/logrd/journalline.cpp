#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalline.hpp"

namespace qyr {

const char* ColorSequence(_EColorCode c) {
  switch (c) {
    case _EColorCode::END: return "\x1b[0m";
    case _EColorCode::GREEN: return "\x1b[32m";
    case _EColorCode::BLUE: return "\x1b[34m";
    case _EColorCode::RED: return "\x1b[31m";
    case _EColorCode::YELLOW: return "\x1b[33m";
    case _EColorCode::NONE: break;
  }
  return nullptr;
}

}  // namespace qyr
