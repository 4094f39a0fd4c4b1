#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"

namespace qyr::plainjournalport {

namespace {
// Constant-initialised: the fillers may run in any order among the static objects.
constinit Table gPlainPort{};
}  // namespace

Table& Get() noexcept { return gPlainPort; }

}  // namespace qyr::plainjournalport
