/*
 * Passes a failure code and its optional text through one replaceable function pointer; while it
 * is null, the call does nothing.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/setupfailport.hpp"

#include <utility>

namespace qyr::setupfailport {

namespace {
Book gBook = nullptr;
}

void Fill(Book book_) { gBook = book_; }

void BookSetupFailure(_EFwErrorCode code_, std::optional<std::string> msg_) {
  if (gBook) gBook(code_, std::move(msg_));
}

}  // namespace qyr::setupfailport
