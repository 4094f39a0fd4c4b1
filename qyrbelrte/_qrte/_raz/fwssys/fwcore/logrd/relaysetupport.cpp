#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relaysetupport.hpp"

namespace qyr::relaysetupport {

namespace {
// Constant-initialised: its filler may run in any order among the static objects.
constinit Table gRelaySetupPort{};
}  // namespace

Table& Get() noexcept { return gRelaySetupPort; }

}  // namespace qyr::relaysetupport
