#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

_CoreBootRule::_CoreBootRule(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {
  if (!_myPPass()) return;  // refused by the base
  rd_ = _CoreWordingVault::_GetQyrbelRootAbsPath().first;
}

std::optional<std::string> _CoreBootRule::_ToStringOpt() const {
  if (!isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

}  // namespace qyr
