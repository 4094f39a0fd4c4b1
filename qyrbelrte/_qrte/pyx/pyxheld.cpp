// The check that guarded fields are written with their lock held (pyxheld.hpp).
#include "qyrbelrte/_qrte/pyx/pyxheld.hpp"

#include "qyrbelrte/_qrte/pyx/pyxgil.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qyr::pyx::detail {

const bool gHeldCheckOn = CheckSwitchOn("QYR_HELD_CHECK");

void HeldMissing(const char* file_, int line_, const char* func_, const char* lock_) noexcept {
  // Plain writes: the state the lock guards is being changed without it.
  char line[512];
  const int n = std::snprintf(line, sizeof line, "FTL: the lock %s is not held at %s:%d (%s), thread %ld\n", lock_,
                              file_, line_, func_, static_cast<long>(::gettid()));
  if (n > 0) WriteFatalLine(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  std::abort();
}

}  // namespace qyr::pyx::detail
