/*
 * Holds the table that the header's inline queries call through; its entries start null, so `Fill`
 * must run before the first query.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"

namespace qyr::appjobview {

namespace detail {
Views gViews;
}

void Fill(const Views& views_) { detail::gViews = views_; }

}  // namespace qyr::appjobview
