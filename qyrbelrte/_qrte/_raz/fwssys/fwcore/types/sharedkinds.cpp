#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"

namespace qyr {

const char* const _CommonDefines::_DASH_LINE_LONG =
    "--------------------------------------------------------------------------------";
const char* const _CommonDefines::_DASH_LINE_SHORT = "-----";

}  // namespace qyr
