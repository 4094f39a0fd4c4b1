#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/coregatelinkface.hpp"

namespace qyr {

_ICoreGateLink::_ICoreGateLink(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}
_ICoreGateLink::~_ICoreGateLink() = default;

std::string _ICoreGateLink::_ToString() { return "_ICoreGateLink"; }

}  // namespace qyr
