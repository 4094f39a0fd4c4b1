// Start-up configuration: the start-up policy together with the parsed start options of
// one start of the framework, and the logging switches read through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// Owner-protected. Keeps the policy and the start options (without owning them) only when
// both are valid; otherwise it ends itself at once. Each query asks them anew. The types
// are not checked: only the policy's `isValid` and the options' `_isValid` and queries are
// read. Needs the GIL.
class _CoreBootSettings : public _ProtAbsSlotsObject {
 public:
  _CoreBootSettings(std::optional<int64_t> ppass_, py::handle coreBootRule_, py::handle fwSOpt_);

  bool _isValid() const { return !sup_.empty(); }
  bool _isReleaseModeEnabled() const;
  bool _isSilentFwLogLevel() const;
  bool _isLogTimestampEnabled() const;
  bool _isLogHighlightingEnabled() const;
  bool _isLogCallstackEnabled() const;
  // Members of `_ELogLevel`, or none.
  py::object _userLogLevel() const;
  py::object _fwLogLevel() const;
  py::object coreBootRule() const { return sup_.get(); }
  py::object launchFlags() const { return sopt_.get(); }

  // None while invalid, else the empty text.
  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

 private:
  // The level that the start options' user or framework level text names; none while invalid.
  py::object DecodedLevel(bool user_) const;

  pyx::AnyThreadRef sup_;   // __sup
  pyx::AnyThreadRef sopt_;  // __sopt
};

}  // namespace qyr
