#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"

#include <cstdio>
#include <unordered_map>

namespace qyr {

namespace {
// The table and the declared member count must agree.
constexpr int kDefEntries = 0
#define QYR_EC(name, value) +1
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.def"
#undef QYR_EC
    ;
static_assert(kDefEntries == kNumErrorCodes);

const std::unordered_map<int32_t, const char*>& NameTable() {
  static const auto* t = new std::unordered_map<int32_t, const char*>{
#define QYR_EC(name, value) {value, #name},
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.def"
#undef QYR_EC
  };
  return *t;
}
}  // namespace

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
