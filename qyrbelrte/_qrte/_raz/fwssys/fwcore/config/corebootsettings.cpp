/*
 * Joins a start-up policy and the parsed start options into one object and answers the logging
 * questions from them. The constructor stores both only after each has reported itself valid, and
 * the stored policy then serves as the validity mark that the queries test first. A query goes
 * straight to C++ when the object's class allows it and by attribute name otherwise, so nothing is
 * cached and a changed option shows at the next call.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/launchflagscore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
// The policy's and the start options' members: in C++ while their classes keep them, by
// name for any other object (a Python class, a stand-in).
bool PolicyValidIfAny(py::handle rule_) {
  static const pyx::Hop<_CoreBootRule> hop("isValid");
  return hopkit::TruthIfAny(hop, rule_, [](_CoreBootRule& r) { return r.isValid(); });
}
enum class OptQ { kValid, kTimestampOff, kHighlightingOff, kCallstackOff };
bool OptionsTruthIfAny(py::handle opts_, OptQ which_) {
  // Indexed by the numeric value of `OptQ`, so the order here must match the order of the
  // enumerators.
  static const pyx::Hop<_LaunchFlagsCore> hops[] = {
      pyx::Hop<_LaunchFlagsCore>("_isValid"), pyx::Hop<_LaunchFlagsCore>("_isLogTimestampDisabled"),
      pyx::Hop<_LaunchFlagsCore>("_isLogHighlightingDisabled"), pyx::Hop<_LaunchFlagsCore>("_isLogCallstackDisabled")};
  return hopkit::TruthIfAny(hops[static_cast<size_t>(which_)], opts_, [which_](_LaunchFlagsCore& o) {
    if (which_ == OptQ::kValid) return o._isValid();
    py::object v;
    try {  // a parsed namespace without the switch counts as off, as a failed look-up does
      v = which_ == OptQ::kTimestampOff     ? o._isLogTimestampDisabled()
          : which_ == OptQ::kHighlightingOff ? o._isLogHighlightingDisabled()
                                             : o._isLogCallstackDisabled();
    } catch (py::error_already_set&) {
      return false;
    }
    return pyx::Truth(v);
  });
}
}  // namespace

_CoreBootSettings::_CoreBootSettings(std::optional<int64_t> ppass_, py::handle coreBootRule_, py::handle fwSOpt_)
    : _ProtAbsSlotsObject(ppass_) {
  // The options are not asked when the policy is already invalid. Nothing has been stored at this
  // point, so the object stays invalid.
  if (!PolicyValidIfAny(coreBootRule_) || !OptionsTruthIfAny(fwSOpt_, OptQ::kValid)) {
    CleanUpByOwnerRequest(ppass_);
    return;
  }
  sup_.exchange(py::reinterpret_borrow<py::object>(coreBootRule_));
  sopt_.exchange(py::reinterpret_borrow<py::object>(fwSOpt_));
}

bool _CoreBootSettings::_isReleaseModeEnabled() const {
  static const pyx::Hop<_CoreBootRule> hop("_isReleaseModeEnabled");
  return _isValid() && hopkit::TruthIfAny(hop, sup_.get(), [](_CoreBootRule& r) { return r._isReleaseModeEnabled(); });
}

bool _CoreBootSettings::_isSilentFwLogLevel() const {
  static const pyx::Hop<_LaunchFlagsCore> hop("_IsSilentFwLogLevel");
  if (!_isValid()) return false;
  py::object opts = sopt_.get();
  // Unlike the log switches, this member is a method: the path by name fetches the attribute and
  // then calls it.
  if (_LaunchFlagsCore* o = hop.Native(opts)) return o->_IsSilentFwLogLevel();
  return pyx::Truth(pyx::Attr(opts, hop.name())());
}

bool _CoreBootSettings::_isLogTimestampEnabled() const {
  // The options hold "disabled" switches, so the answer is turned round. A switch missing from the
  // parsed namespace reads as false and therefore leaves the timestamp enabled, while an invalid
  // configuration gives false.
  return _isValid() && !OptionsTruthIfAny(sopt_.get(), OptQ::kTimestampOff);
}
bool _CoreBootSettings::_isLogHighlightingEnabled() const {
  return _isValid() && !OptionsTruthIfAny(sopt_.get(), OptQ::kHighlightingOff);
}
bool _CoreBootSettings::_isLogCallstackEnabled() const {
  return _isValid() && !OptionsTruthIfAny(sopt_.get(), OptQ::kCallstackOff);
}

// The level a start option's text names (as `_ELogLevel.Decode` answers), or none.
py::object _CoreBootSettings::DecodedLevel(bool user_) const {
  // Every way out without a level gives none: an invalid object, a value that is not text, text
  // that cannot be encoded as UTF-8, and text that names no level.
  if (!_isValid()) return py::none();
  static const pyx::Hop<_LaunchFlagsCore> fw("_fwLogLevel"), user("_userLogLevel");
  const pyx::Hop<_LaunchFlagsCore>& hop = user_ ? user : fw;
  py::object opts = sopt_.get();
  py::object text;
  if (_LaunchFlagsCore* o = hop.Native(opts)) text = user_ ? o->_userLogLevel() : o->_fwLogLevel();
  else text = pyx::Attr(opts, hop.name());
  if (!PyUnicode_Check(text.ptr())) return py::none();
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (!utf8) {  // lone surrogates name no level
    // The failed conversion leaves a Python error set; it must be cleared before returning a
    // normal value, or it would surface in a later unrelated call.
    PyErr_Clear();
    return py::none();
  }
  std::optional<_ELogLevel> level = journalterms::DecodeLogLevel(std::string_view(utf8, static_cast<size_t>(n)));
  if (!level) return py::none();
  // Has to run before the conversion below, which needs the Python enum class to exist.
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms");  // the class of the answer
  return pyx::EnumObject(*level);
}

py::object _CoreBootSettings::_userLogLevel() const { return DecodedLevel(true); }
py::object _CoreBootSettings::_fwLogLevel() const { return DecodedLevel(false); }

std::optional<std::string> _CoreBootSettings::_ToStringOpt() const {
  if (!_isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _CoreBootSettings::_CleanUpByOwnerRequest() {
  if (!_isValid()) return;
  // Both members are emptied before the two locals let go at the end of the function, so code run
  // by a release already meets an invalid object.
  py::object sup = sup_.exchange(py::object());
  py::object sopt = sopt_.exchange(py::object());
}

}  // namespace qyr
