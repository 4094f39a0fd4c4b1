// Stand-in of the dispatch-agent interface, which lies outside the runtime. A receiver of
// messages is an instance of it; the dispatch registry tests exactly that, and the
// receivers (the runnables) bind the agent's queries and `_PushMessage` themselves.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _IDispAgent {
 public:
  _IDispAgent() = default;
  virtual ~_IDispAgent();
};

}  // namespace qyr
