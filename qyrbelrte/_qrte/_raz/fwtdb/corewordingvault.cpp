#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {
// Least form until the enciphered store exists: the plain texts, indexed by value.
const char* const kTexts[] = {
#include "corewordings_plain.inc"
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == kNumWordingKeys);
}  // namespace

std::string _CoreWordingVault::GetText(_ECoreWordingKey k) {
  int v = static_cast<int>(k);
  if (v < 0 || v >= kNumWordingKeys) return "<text " + std::to_string(v) + ">";
  return kTexts[v];
}

std::string _CoreWordingVault::FormatText(_ECoreWordingKey k, const std::vector<std::string>& args) {
  return pyx::FormatPos(GetText(k), args);
}

}  // namespace qyr
