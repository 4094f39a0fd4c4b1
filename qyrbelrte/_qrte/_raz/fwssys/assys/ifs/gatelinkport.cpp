/*
 * Holds the hook table; Fill replaces it as a whole.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/gatelinkport.hpp"

namespace qyr::gatelinkport {

namespace detail {
Hooks gHooks;
}

void Fill(const Hooks& hooks_) { detail::gHooks = hooks_; }

}  // namespace qyr::gatelinkport
