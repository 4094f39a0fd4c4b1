/*
 * Turns each logging call into one report for the journal tap.
 */
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"

namespace qyr::twinjournalface {

void _LogOEC(bool bFatal_, _EFwErrorCode errCode) {
  // Fatal and user errors differ only in the recorded name; the text stays empty.
  JournalTap::Add(JournalReport{"twinjournalface", bFatal_ ? "_LogOEC(fatal)" : "_LogOEC(user)",
                                static_cast<int32_t>(errCode), std::string()});
}

void _LogErrorEC(_EFwErrorCode errCode, std::string_view msg) {
  JournalTap::Add(JournalReport{"twinjournalface", "_LogErrorEC", static_cast<int32_t>(errCode), std::string(msg)});
}

void _LogWarning(std::string_view msg) {
  // A warning has no error code, so 0 fills that field.
  JournalTap::Add(JournalReport{"twinjournalface", "_LogWarning", 0, std::string(msg)});
}

}  // namespace qyr::twinjournalface
