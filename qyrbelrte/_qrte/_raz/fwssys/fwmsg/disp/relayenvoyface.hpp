// Stand-in of the dispatch-agent interface, which lies outside the runtime. A receiver of
// messages is an instance of it. The dispatch registry tests exactly that and reads the
// agent's queries by attribute (`_isOperating`, `_isFwAgent`, `_isXTaskAgent`,
// `_agentTaskID`, `_agentName`), which answer neutral values here (not operating, no task,
// no name); the receivers (the runnables) bind their own, and `_PushMessage`.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _IDispAgent {
 public:
  _IDispAgent() = default;
  virtual ~_IDispAgent();

  // What the dispatch registry reads of a receiver in C++ where its class keeps the bound
  // query (a `pyx::Hop<_IDispAgent>` of kind kVirtual): the runnables answer their own; the
  // interface answers what its properties answer (not operating, no task, no task id).
  // `_isOperating`, `_isFwAgent`, `_isXTaskAgent`, `_agentTaskID`:
  virtual bool DispOperating() const { return false; }
  virtual bool DispIsFw() const { return false; }
  virtual bool DispIsXTask() const { return false; }
  virtual py::object DispTaskID() const { return py::none(); }
  // `DispOperating`, and whether a change of its answer is counted by `jobstate::Epoch`.
  virtual bool DispOperatingCounted(bool& counted_) const {
    counted_ = false;
    return DispOperating();
  }
  // The owning task (none without one) and whether the receiver is invalid.
  virtual py::object DispTask() const { return py::none(); }
  virtual bool DispInvalid() const { return true; }
  // Whether the task `task_`'s badge and the badge's id are the runtime's own reads (so a
  // task id read through them may be kept while the badges' count holds).
  virtual bool DispTaskBadgeOwn(py::handle /*task_*/) const { return false; }
  // "<name> (id <id>)" of the receiver's task as its end named it, else as it is named
  // now (empty when it has no name or id).
  virtual std::string DispEndedAs() const { return std::string(); }
};

}  // namespace qyr
