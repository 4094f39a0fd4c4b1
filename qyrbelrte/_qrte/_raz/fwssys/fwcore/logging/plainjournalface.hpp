// Plain logging front: the lowest logging layer (numbered-error log functions, the one
// print path, the vanilla logging state and the first fatal error).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

namespace qyr::plainjournalface {
// Reports an error that carries only its code: fatal when bFatal_, else a user error.
void _LogOEC(bool bFatal_, _EFwErrorCode errCode_);
}  // namespace qyr::plainjournalface
