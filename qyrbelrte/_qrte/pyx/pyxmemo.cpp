// Verify mode of the kept answers and the port of the test mutants (pyxmemo.hpp).
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qyr::pyx::memo {

namespace {
bool EnvOn(const char* name_) {
  const char* v = std::getenv(name_);
  return v && *v && std::strcmp(v, "0") != 0;
}
}  // namespace

std::atomic<uint64_t> gRunEpoch{1};
std::atomic<uint64_t> gRouteEpoch{1};
const bool gVerifying = EnvOn("QYR_MEMO_VERIFY");

std::atomic<LeavesOutFn> gLeavesOut{nullptr};

void Differs(const char* cache_) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, "qyrbelrte: a kept answer differs from the one asked afresh: %s\n", cache_);
  if (n > 0)
    pyx::detail::WriteFatalLine(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  std::abort();
}

}  // namespace qyr::pyx::memo
