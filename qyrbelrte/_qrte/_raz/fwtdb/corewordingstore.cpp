/*
 * Hands out the identifier-to-text map, copied from an override when one is set and otherwise
 * built afresh from the compiled-in array.
 */
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingstore.hpp"

#include <mutex>

namespace qyr::corewordingstore {

namespace {
const char* const kStoredTexts[] = {
#include "corewordingstore_table.inc"
};
// The loader indexes the array by every value below kNumWordingKeys, so a shorter array would be
// read past its end.
static_assert(sizeof(kStoredTexts) / sizeof(kStoredTexts[0]) == kNumWordingKeys,
              "the text table must hold one stored text per text identifier");

std::mutex& OverrideLock() {  // leaf, also taken under the text database's lock
  static std::mutex m;
  static pyx::ForkLock<std::mutex> fork(m, pyx::EForkLock::eFree);
  return m;
}
std::optional<WordingTable>& Override() {
  static auto* o = new std::optional<WordingTable>();
  return *o;
}
}  // namespace

WordingTable _LoadWordingTable() {
  {
    std::lock_guard<std::mutex> g(OverrideLock());
    if (Override()) return *Override();
  }
  WordingTable t;
  // Values come in ascending order, so the end hint spares the map a search at each insertion.
  for (int v = 0; v < kNumWordingKeys; ++v) t.emplace_hint(t.end(), v, std::string(kStoredTexts[v]));
  return t;
}

void _SetWordingTableOverride(std::optional<WordingTable> table_) {
  std::lock_guard<std::mutex> g(OverrideLock());
  Override() = std::move(table_);
}

}  // namespace qyr::corewordingstore
