// The API connector's interface: the hooks behind the framework's requests that the API
// entry serves once the runtime is up. Owner-protected: made with its owner's pass, a
// plain clean-up is ignored and only the owner's request with that pass cleans it up
// (through `_CleanUpByOwnerRequest`). The hooks are declared in Python (pyxface.hpp) and
// answer none until the lifecycle manager supplies them.
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _ICoreGateLink : public _ProtAbsSlotsObject {
 public:
  explicit _ICoreGateLink(std::optional<int64_t> ppass_);
  ~_ICoreGateLink() override;

  std::string _ToString() override;
};

}  // namespace qyr
