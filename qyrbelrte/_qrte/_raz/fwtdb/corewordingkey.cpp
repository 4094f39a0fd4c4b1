/*
 * Turns a text identifier's number into its name through a table built from the same list as the
 * enumeration, which keeps both in step.
 */
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr {

namespace {
constexpr const char* kKeyNames[] = {
#define QYR_TK(name) #name,
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.def"
#undef QYR_TK
};
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == kNumWordingKeys);
}  // namespace

const char* WordingKeyName(_ECoreWordingKey k) {
  int v = static_cast<int>(k);
  // The last valid index is 791; both 792 and -1 give the empty string.
  return (v >= 0 && v < kNumWordingKeys) ? kKeyNames[v] : "";
}

}  // namespace qyr
