// Stand-in of the reduced logging interface (outside the runtime): reports that carry
// an error code. Each is recorded through the journal tap and then routed as the full
// logging interface routes the runtime's reports (journalface.hpp): to the published log
// manager, else printed by the plain logging front. A report by code alone carries the
// generated message that names the code. Never raise.
#pragma once

#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

namespace qyr::twinjournalface {
void _LogOEC(bool bFatal_, _EFwErrorCode errCode);
void _LogErrorEC(_EFwErrorCode errCode, std::string_view msg);
void _LogWarning(std::string_view msg);
}  // namespace qyr::twinjournalface
