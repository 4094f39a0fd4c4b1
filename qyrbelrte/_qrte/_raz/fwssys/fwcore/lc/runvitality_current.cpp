// The current lifecycle state held by the failure record.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

namespace qyr {

namespace {
enum : size_t { kTheVitality, kTheLcFRC };  // __theVitality, __theLcFRC
pyx::RefFields<2> gCurrent;
}  // namespace

void _LcFailure::_SetCurrentVitality(py::object curVitality_, py::object lcFRC_, int64_t /*numFRC_*/) {
  gCurrent.Set(kTheLcFRC, std::move(lcFRC_));
  gCurrent.Set(kTheVitality, std::move(curVitality_));
}

py::object _LcFailure::_GetCurrentVitality() { return gCurrent.Get(kTheVitality); }

py::object _LcFailure::_GetCurrentLcFRC() { return gCurrent.Get(kTheLcFRC); }

}  // namespace qyr
