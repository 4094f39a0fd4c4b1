#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/taskviewport.hpp"

namespace qyr::taskviewport {

namespace {
// Constant-initialised: its fillers may run in any order among the static objects.
constinit Table gTaskViewPort{};
}  // namespace

Table& Get() noexcept { return gTaskViewPort; }

}  // namespace qyr::taskviewport
