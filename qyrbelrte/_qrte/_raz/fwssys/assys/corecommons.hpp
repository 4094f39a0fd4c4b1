// Shared subsystem state (least form): the count of keyboard interrupts that reached a
// runtime operation.
#pragma once

#include <cstdint>
#include <string_view>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _CoreCommons {
 public:
  // Counts one keyboard interrupt and, unless bIgnoreWng_, logs wngMsg_ as an urgent
  // warning; answers the count so far. Needs the GIL.
  static int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false);
  // The count of keyboard interrupts booked so far.
  static int64_t NumKBI();
};

namespace corecommons {
inline int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false) {
  return _CoreCommons::_BookKBI(wngMsg_, bIgnoreWng_);
}
}  // namespace corecommons

}  // namespace qyr
