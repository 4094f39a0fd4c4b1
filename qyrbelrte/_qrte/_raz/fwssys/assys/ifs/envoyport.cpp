/*
 * Holds the hook table, whose entries stay null until Fill.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/envoyport.hpp"

namespace qyr::envoyport {

namespace detail {
Hooks gHooks;
}

void Fill(const Hooks& hooks_) { detail::gHooks = hooks_; }

}  // namespace qyr::envoyport
