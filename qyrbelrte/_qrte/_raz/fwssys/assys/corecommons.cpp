#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {
std::atomic<int64_t> gNumKBI{0};
}

int64_t _CoreCommons::_BookKBI(std::string_view wngMsg_, bool bIgnoreWng_) {
  if (!bIgnoreWng_) plainjournalface::_LogUrgentWarning(wngMsg_, true);
  return gNumKBI.fetch_add(1) + 1;
}

int64_t _CoreCommons::NumKBI() { return gNumKBI.load(); }

}  // namespace qyr
