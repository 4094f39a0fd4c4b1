#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

// Least form until the enciphered store exists: the names that the runtime looks up as
// hooks are exact, every other identifier answers its own name.
std::string _CoreWordingVault::GetText(_ECoreWordingKey k) {
  switch (k) {
    case _ECoreWordingKey::ePreDefinedMethod_CleanedUp: return "_bCleanedUp";
    case _ECoreWordingKey::ePreDefinedMethod_CleanUp: return "_CleanUp";
    case _ECoreWordingKey::ePreDefinedMethod_ToString: return "_ToString";
    case _ECoreWordingKey::ePreDefinedMethod_CleanUpByOwnerRequest: return "_CleanUpByOwnerRequest";
    default: return WordingKeyName(k);
  }
}

std::string _CoreWordingVault::FormatText(_ECoreWordingKey k, const std::vector<std::string>& args) {
  return pyx::FormatPos(GetText(k), args);
}

}  // namespace qyr
