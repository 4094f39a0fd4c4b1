#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"

namespace qyr::watchcoreport {

namespace {
// Constant-initialised: its filler may run in any order among the static objects.
constinit Table gWatchCorePort{};
}  // namespace

Table& Get() noexcept { return gWatchCorePort; }

}  // namespace qyr::watchcoreport
