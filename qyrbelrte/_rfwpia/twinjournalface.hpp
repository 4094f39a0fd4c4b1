// Stand-in of the reduced logging interface (outside the runtime): reports that carry
// an error code, recorded through the journal tap.
#pragma once

#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

namespace qyr::twinjournalface {
void _LogOEC(bool bFatal_, _EFwErrorCode errCode);
void _LogErrorEC(_EFwErrorCode errCode, std::string_view msg);
void _LogWarning(std::string_view msg);
}  // namespace qyr::twinjournalface
