#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

namespace qyr::coregateroot {

bool FwApiIsFwAvailable() { return coregatelinkside::_APIsCoreGateLinked(); }

}  // namespace qyr::coregateroot
