/*
 * Holds the single process-wide table that the header's inline calls read and that a fill replaces
 * whole.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/xtaskport.hpp"

namespace qyr::xtaskport {

namespace detail {
Members gMembers;
}

void Fill(const Members& members_) { detail::gMembers = members_; }

}  // namespace qyr::xtaskport
