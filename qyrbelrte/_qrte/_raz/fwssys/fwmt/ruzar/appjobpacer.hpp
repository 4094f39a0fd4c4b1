// The runnable of an application task that has a queue: it hands the steps of the run
// loop (set-up, run, tear-down, external messages) to the application's task object, the
// `_xtInst` of its connection's agent, with the start arguments to the first callback that
// takes them.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"

namespace qyr {

class _AppJobPacer : public _AbsRunnable {
 public:
  _AppJobPacer() = default;

  // The construction steps once the Python object exists: the connection's checks, the
  // phase and queue switches, the mask of callbacks not provided, then the base. A refusal
  // is reported and leaves the runnable cleaned up with `_rblType` none.
  void ConstructPacer(py::handle self_, py::handle utConn_);

  // The callback of a step: its answer unchanged, false while the task does not run, none
  // (reported) for a step that is switched off.
  py::object ExecuteApiFunc_(_ERblApiFuncTag apiFID_, py::handle msg_ = py::none(), py::handle callback_ = py::none());
  bool isInvalid_() const { return !mm_.has_value() || _rblType().is_none(); }
  void _CleanUp() override;

 private:
  // The switches from the agent's configuration; false after a report.
  bool SetSwitches(py::handle agent_);
  // The mask of the callbacks the runnable does not provide; none after a report.
  py::object ExclusionMask(py::handle agent_);

  std::optional<bool> mm_, bR_, bS_, bT_, bPIM_, bPXM_;
};

}  // namespace qyr
