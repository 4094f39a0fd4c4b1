#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

namespace {
std::atomic<int64_t> gMissingCleanup{0};
}

_AbsSlotsObject::_AbsSlotsObject() { flag_.store(CleanupFlag::Live, std::memory_order_release); }

_AbsSlotsObject::~_AbsSlotsObject() {
  // Never logs or raises from a destructor: it only counts.
  if (_cleanupFlag() == CleanupFlag::Live) gMissingCleanup.fetch_add(1, std::memory_order_relaxed);
}

bool _AbsSlotsObject::_MarkCleanedUp() {
  CleanupFlag expected = CleanupFlag::Live;
  return flag_.compare_exchange_strong(expected, CleanupFlag::CleanedUp, std::memory_order_acq_rel);
}

void _AbsSlotsObject::CleanUp() {
  if (!_MarkCleanedUp()) return;
  _CleanUp();
}

std::string _AbsSlotsObject::ToString() { return _ToString(); }

void _AbsSlotsObject::ResetCleanupFlag() {
  if (_cleanupFlag() != CleanupFlag::Unset) _SetCleanupFlag(CleanupFlag::Live);
}

int64_t _AbsSlotsObject::_TotalNumMissingManagedCleanup() { return gMissingCleanup.load(); }

}  // namespace qyr
