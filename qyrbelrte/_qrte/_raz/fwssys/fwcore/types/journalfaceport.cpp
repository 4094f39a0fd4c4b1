#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalfaceport.hpp"

namespace qyr::journalfaceport {

namespace {
// Constant-initialised: its filler may run in any order among the static objects.
constinit Table gFacePort{};
}  // namespace

Table& Get() noexcept { return gFacePort; }

}  // namespace qyr::journalfaceport
