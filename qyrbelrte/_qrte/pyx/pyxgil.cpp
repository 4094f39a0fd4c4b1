// The GIL: whether it is held, and the check of the code that relies on it; the lines of
// the checks that end the process.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qyr::pyx {

// ---- GIL -------------------------------------------------------------------------------

bool HoldsGil() { return Py_IsInitialized() && PyGILState_Check() == 1; }

namespace detail {
bool CheckSwitchOn(const char* name_) {
#ifndef NDEBUG
  const bool byDefault = true;
#else
  const bool byDefault = false;
#endif
  const char* e = std::getenv(name_);
  if (!e || !*e) return byDefault;
  return std::strcmp(e, "0") != 0;
}

bool gGilCheckOn = CheckSwitchOn("QYR_GIL_CHECK");

bool GilHeldHere() { return PyGILState_Check() == 1; }

void GilMissing(const char* file_, int line_, const char* func_) noexcept {
  // Plain writes: the process is in a state where nothing of the host may be asked.
  char line[512];
  const int n = std::snprintf(line, sizeof line, "FTL: the GIL is not held at %s:%d (%s), thread %ld\n", file_, line_,
                              func_, static_cast<long>(::gettid()));
  if (n > 0) WriteFatalLine(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  std::abort();
}

namespace {
std::atomic<int> gFatalLineFd{-1};

void WriteAll(int fd_, const char* text_, size_t n_) {
  while (n_ > 0) {
    const ssize_t w = ::write(fd_, text_, n_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text_ += w;
    n_ -= static_cast<size_t>(w);
  }
}
}  // namespace

void WriteFatalLine(const char* text_, size_t n_) noexcept {
  WriteAll(2, text_, n_);
  // The second descriptor, unless it is the standard error's file as well.
  const int fd = gFatalLineFd.load(std::memory_order_relaxed);
  struct stat a {}, b {};
  if (fd >= 0 && fd != 2 &&
      !(::fstat(fd, &a) == 0 && ::fstat(2, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino))
    WriteAll(fd, text_, n_);
}
}  // namespace detail

int SetFatalLineFd(int fd_) { return detail::gFatalLineFd.exchange(fd_, std::memory_order_relaxed); }

}  // namespace qyr::pyx
