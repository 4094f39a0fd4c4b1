// Main service (least form): the runnable of the framework's main task, of kind
// eCoreHeadRbl, built with the lifecycle monitor. This form defines no framework service
// besides itself, so its custom set-up is awaited from its construction until it reaches
// its ready-to-run point on the main task's thread with the lifecycle proxy in normal mode,
// and done from then on. Its run cycle goes on until the coordinated shutdown is enabled or
// the task no longer runs; it arms no coordinated shutdown, sweeps no monitor and keeps no
// foreign fatal errors. A shutdown action is answered by the main task's state; its cease
// preparation ends its own cease record. Members need the GIL.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"

namespace qyr {

class _CoreLoop : public _AbsRunnable {
 public:
  _CoreLoop() = default;

  // The construction proper, once the object exists. A monitor that is none, of another
  // kind or not valid is reported (VFE_00066) and leaves the service unbuilt.
  void ConstructLoop(py::handle self_, py::handle lcMon_);

  // The monitor while the service is built, else none.
  py::object _lcMonitorImpl() const { return mi_.Get(0); }
  bool _isAwaitingCustomSetup() const;
  bool _isCustomSetupDone() const;
  bool _isCustomSetupFailed() const;
  // Ends the awaiting of the custom set-up; true (there are no services to start).
  bool _StartFWCs();

  // Runnable callbacks.
  py::object _RunExecutable();
  py::object _OnRunProgressNotification(py::handle eRunProgressID_);
  bool _OnProcShutdownAction(py::handle sdAction_, py::handle failedCompID_);
  void _PrepareCeasing();
  py::object _ProcFwcErrorHandlerCallback(py::handle cbID_, py::handle curFE_, py::handle lstFFE_);

  void _CleanUp() override;

 private:
  // The awaiting flag, read under the data mutex; none while unset.
  std::optional<bool> Awaiting() const;

  pyx::RefFields<1> mi_;              // the monitor
  std::optional<bool> bA_;            // the awaiting flag, under the data mutex
  mutable std::mutex fm_;             // leaf: guards bA_
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eFree};
};

}  // namespace qyr
