#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
constexpr const char* kLevelsModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms";

}  // namespace

_CoreBootSettings::_CoreBootSettings(std::optional<int64_t> ppass_, py::handle coreBootRule_, py::handle fwSOpt_)
    : _ProtAbsSlotsObject(ppass_) {
  if (!pyx::AttrTruthIfAny(coreBootRule_, "isValid") || !pyx::AttrTruthIfAny(fwSOpt_, "_isValid")) {
    CleanUpByOwnerRequest(ppass_);
    return;
  }
  sup_.exchange(py::reinterpret_borrow<py::object>(coreBootRule_));
  sopt_.exchange(py::reinterpret_borrow<py::object>(fwSOpt_));
}

bool _CoreBootSettings::_isReleaseModeEnabled() const {
  return _isValid() && pyx::AttrTruthIfAny(sup_.get(), "_isReleaseModeEnabled");
}

bool _CoreBootSettings::_isSilentFwLogLevel() const {
  return _isValid() && pyx::Truth(sopt_.get().attr("_IsSilentFwLogLevel")());
}

bool _CoreBootSettings::NotOption(const char* attr_) const {
  return _isValid() && !pyx::AttrTruthIfAny(sopt_.get(), attr_);
}

bool _CoreBootSettings::_isLogTimestampEnabled() const { return NotOption("_isLogTimestampDisabled"); }
bool _CoreBootSettings::_isLogHighlightingEnabled() const { return NotOption("_isLogHighlightingDisabled"); }
bool _CoreBootSettings::_isLogCallstackEnabled() const { return NotOption("_isLogCallstackDisabled"); }

py::object _CoreBootSettings::DecodedLevel(const char* attr_) const {
  if (!_isValid()) return py::none();
  return pyx::ImportAttr(kLevelsModule, "_ELogLevel").attr("Decode")(sopt_.get().attr(attr_));
}

py::object _CoreBootSettings::_userLogLevel() const { return DecodedLevel("_userLogLevel"); }
py::object _CoreBootSettings::_fwLogLevel() const { return DecodedLevel("_fwLogLevel"); }

std::optional<std::string> _CoreBootSettings::_ToStringOpt() const {
  if (!_isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _CoreBootSettings::_CleanUpByOwnerRequest() {
  if (!_isValid()) return;
  py::object sup = sup_.exchange(py::object());
  py::object sopt = sopt_.exchange(py::object());
}

}  // namespace qyr
