// Stand-in of the dispatch-agent interface, which lies outside the runtime. A receiver of
// messages is an instance of it. The dispatch registry tests exactly that and reads the
// agent's queries by attribute (`_isOperating`, `_isFwAgent`, `_isXTaskAgent`,
// `_agentTaskID`, `_agentName`), which answer neutral values here (not operating, no task,
// no name); the receivers (the runnables) bind their own, and `_PushMessage`.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _IDispAgent {
 public:
  _IDispAgent() = default;
  virtual ~_IDispAgent();
};

}  // namespace qyr
