#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr::plainjournalface {

// Least form until the print path exists: record the report.
void _LogOEC(bool bFatal_, _EFwErrorCode errCode_) {
  JournalTap::Add(JournalReport{"plainjournalface", bFatal_ ? "_LogOEC(fatal)" : "_LogOEC(user)",
                                static_cast<int32_t>(errCode_), std::string()});
}

}  // namespace qyr::plainjournalface
