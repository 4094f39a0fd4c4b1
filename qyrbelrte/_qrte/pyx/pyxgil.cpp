// The GIL: whether it is held, and the check of the code that relies on it.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace qyr::pyx {

// ---- GIL -------------------------------------------------------------------------------

bool HoldsGil() { return Py_IsInitialized() && PyGILState_Check() == 1; }

namespace detail {
namespace {
bool GilCheckFromEnvironment() {
#ifndef NDEBUG
  const bool byDefault = true;
#else
  const bool byDefault = false;
#endif
  const char* e = std::getenv("QYR_GIL_CHECK");
  if (!e || !*e) return byDefault;
  return std::strcmp(e, "0") != 0;
}
}  // namespace

bool gGilCheckOn = GilCheckFromEnvironment();

bool GilHeldHere() { return PyGILState_Check() == 1; }

void GilMissing(const char* file_, int line_, const char* func_) noexcept {
  // Plain writes: the process is in a state where nothing of the host may be asked.
  char line[512];
  const int n = std::snprintf(line, sizeof line, "FTL: the GIL is not held at %s:%d (%s), thread %ld\n", file_, line_,
                              func_, static_cast<long>(::gettid()));
  if (n > 0) (void)!::write(2, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  std::abort();
}
}  // namespace detail

}  // namespace qyr::pyx
