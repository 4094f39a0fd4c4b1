// Start-up policy. So far only what the start options need: validity and release mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// Owner-protected; valid once the runtime package's root directory is known, until its
// owner ends it.
class _CoreBootRule : public _ProtAbsSlotsObject {
 public:
  explicit _CoreBootRule(std::optional<int64_t> ppass_);

  bool isValid() const { return rd_.has_value(); }
  // Release mode is on in every valid policy.
  bool _isReleaseModeEnabled() const { return isValid(); }
  // None while invalid, else the empty text.
  std::optional<std::string> _ToStringOpt() const;

  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override { rd_.reset(); }

 private:
  std::optional<std::string> rd_;  // root directory
};

}  // namespace qyr
