/*
 * Holds the single rows counter behind a function-local static.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/rowsepoch.hpp"

namespace qyr::rowsepoch {

std::atomic<uint64_t>& RowsEpoch() {
  static std::atomic<uint64_t> epoch{0};
  return epoch;
}

}  // namespace qyr::rowsepoch
