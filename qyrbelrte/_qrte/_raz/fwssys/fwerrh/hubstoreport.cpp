#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/hubstoreport.hpp"

namespace qyr::hubstoreport {

namespace {
// Constant-initialised: its filler may run in any order among the static objects.
constinit Table gHubStorePort{};
}  // namespace

Table& Get() noexcept { return gHubStorePort; }

}  // namespace qyr::hubstoreport
