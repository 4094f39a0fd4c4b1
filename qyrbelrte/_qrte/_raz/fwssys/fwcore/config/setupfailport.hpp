// A start option refused is a lifecycle set-up failure, booked in the lifecycle's failure
// record (`_LcFailure`, floors above the configuration). The lifecycle fills this when the
// core library loads; unfilled, nothing is booked (the refusal is still reported).
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"

namespace qyr::setupfailport {

using Book = void (*)(_EFwErrorCode code_, std::optional<std::string> msg_);

void Fill(Book book_);
// The failure booked unless one is booked already.
void BookSetupFailure(_EFwErrorCode code_, std::optional<std::string> msg_ = std::nullopt);

}  // namespace qyr::setupfailport
