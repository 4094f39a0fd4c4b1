#include "qyrbelrte/_qrte/_raz/fwssys/assys/badgecount.hpp"

namespace qyr {

std::atomic<uint64_t>& badgecount::Count() {
  static std::atomic<uint64_t> n{0};
  return n;
}

}  // namespace qyr
