/*
 * Expands the shared code list into a constant table, handed out as a span, and derives from it a
 * lookup by full value (framework offset included) that gives a code's name or tells whether a
 * number is a member.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"

#include <cstdio>
#include <iterator>
#include <unordered_map>

namespace qyr {

namespace {
constexpr ErrorCodeEntry kCodeTable[] = {
#define QYR_EC(name, value) {#name, value},
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.def"
#undef QYR_EC
};
static_assert(std::size(kCodeTable) == kNumErrorCodes);

// Built on first use and never freed, so it also serves callers that run during static
// destruction.
const std::unordered_map<int32_t, const char*>& NameTable() {
  static const auto* t = [] {
    auto* m = new std::unordered_map<int32_t, const char*>(kNumErrorCodes);
    for (const ErrorCodeEntry& e : kCodeTable) m->emplace(e.value, e.name);
    return m;
  }();
  return *t;
}
}  // namespace

std::span<const ErrorCodeEntry> ErrorCodeTable() { return kCodeTable; }

std::string toStr(_EFwErrorCode c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(static_cast<int32_t>(c)));
  return buf;
}

const char* ErrorCodeName(_EFwErrorCode c) {
  auto it = NameTable().find(static_cast<int32_t>(c));
  return it == NameTable().end() ? "" : it->second;
}

bool IsErrorCode(int32_t value) { return NameTable().count(value) != 0; }

}  // namespace qyr
