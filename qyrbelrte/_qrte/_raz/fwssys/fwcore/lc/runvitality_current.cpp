// The current lifecycle state held by the failure record.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

#include <mutex>

namespace qyr {

namespace {
std::mutex gCurrentLock;  // leaf: moves references only
pyx::ForkLock<std::mutex> gCurrentLockFork(gCurrentLock, pyx::EForkLock::eFree);
pyx::AnyThreadRef gTheVitality;  // __theVitality
pyx::AnyThreadRef gTheLcFRC;     // __theLcFRC
}  // namespace

void _LcFailure::_SetCurrentVitality(py::object curVitality_, py::object lcFRC_, int64_t /*numFRC_*/) {
  py::object oldFRC, oldVitality;  // dropped after the lock is given back
  std::lock_guard<std::mutex> g(gCurrentLock);
  oldFRC = gTheLcFRC.exchange(std::move(lcFRC_));
  oldVitality = gTheVitality.exchange(std::move(curVitality_));
}

py::object _LcFailure::_GetCurrentVitality() {
  std::lock_guard<std::mutex> g(gCurrentLock);
  return gTheVitality.get();
}

py::object _LcFailure::_GetCurrentLcFRC() {
  std::lock_guard<std::mutex> g(gCurrentLock);
  return gTheLcFRC.get();
}

}  // namespace qyr
