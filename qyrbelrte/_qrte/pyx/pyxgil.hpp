// The check that code relying on the GIL holds it: the answers kept between calls, the
// fields read and written only under it. PYX_ASSERT_GIL() at such a place costs one
// predictable branch on a flag while the check is off. It is on in debug builds and in
// every process started with QYR_GIL_CHECK set to anything but "0" (the test run sets it
// before the runtime loads); a thread that reaches such a place without the GIL writes one
// line naming the place and ends the process, as a failed assertion does.
#pragma once

#include <cstddef>

namespace qyr::pyx {

// True when the calling thread holds the GIL (false before the interpreter exists).
bool HoldsGil();

namespace detail {
// Whether the check switched by the environment variable `name_` is on: set to anything
// but "0", or unset in a debug build.
bool CheckSwitchOn(const char* name_);
// Read once when the core library loads (QYR_GIL_CHECK, or a debug build).
extern bool gGilCheckOn;
// Whether the calling thread holds the GIL, as the host tells it also while it finalizes
// (where HoldsGil answers false) and once its thread states are gone (true: nothing to check).
bool GilHeldHere();
[[noreturn]] void GilMissing(const char* file_, int line_, const char* func_) noexcept;
// Writes the line of a check that ends the process (this one's, the held check's, verify
// mode's, a lock wait's) to the standard error, and to the second descriptor where one is
// set. Plain writes, nothing of the host asked; never fails.
void WriteFatalLine(const char* text_, size_t n_) noexcept;
}  // namespace detail

// A second descriptor for those lines (-1: none, the default): the test run's terminal,
// where the standard error is captured and would go with the process. Answers the former.
int SetFatalLineFd(int fd_);

// Whether the check is on in this process.
inline bool GilCheckOn() { return detail::gGilCheckOn; }

}  // namespace qyr::pyx

#define PYX_ASSERT_GIL()                                                                            \
  do {                                                                                              \
    if (__builtin_expect(::qyr::pyx::detail::gGilCheckOn, 0) && !::qyr::pyx::detail::GilHeldHere()) \
      ::qyr::pyx::detail::GilMissing(__FILE__, __LINE__, __func__);                                 \
  } while (false)
