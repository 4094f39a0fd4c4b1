// The framework's main task (bases `_CoreJob` and the interface `coreheadface._ICoreHead`): a
// runnable-driven framework task whose runnable is the main service `_CoreLoop`, built from
// the lifecycle monitor with the main task's rights. At most one main task is registered
// at a time; a refused or failed construction books its lifecycle set-up failure and
// leaves the object unregistered. The lifecycle proxy owns the main task: it starts it,
// waits through it for the custom set-up, relays shutdown actions to it, stops it and
// cleans it up. No lock of its own; every member needs the GIL, every wait releases it.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejob.hpp"

namespace qyr {

class _CoreHead : public _CoreJob {
 public:
  _CoreHead() = default;

  // The construction proper, once the object exists.
  void ConstructHead(py::handle self_, py::handle lcMon_);

  // True when the task was started and runs (after the start hand-off when `semStart_` is
  // given).
  bool _StartCoreHead(py::handle semStart_);
  bool _StopCoreHead(py::handle semStop_);
  // Waits while the main service awaits its custom set-up and the task runs, looking again
  // at the end of the set-up or a task state change and at least every run-phase period of
  // the main service; true when the set-up is done.
  bool _FinalizeCustomSetup();
  py::object _ProcShutdownAction(py::handle sdAction_, py::handle failedCompID_, py::handle frcError_,
                                 py::handle atask_);

  py::object _profile() const { return f_.Get(kMp); }
  py::object _mainService() const { return f_.Get(kMr); }
  // The registered main task, or none (Python: `_CoreHead__sgltn`).
  static py::object _Registered();

  void _CleanUp() override;

 private:
  static constexpr size_t kMp = 0, kMr = 1;
  // Books and reports a refused construction.
  static void Refuse(_EFwErrorCode lcsf_, _EFwErrorCode report_);

  pyx::RefFields<2> f_;  // __mp, __mr
};

}  // namespace qyr
