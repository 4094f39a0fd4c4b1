// Log redirection service (least form): the framework service (kind eFwLogRDRbl, id
// eCoreJournalRelay) that the main service base creates when the file or the TCP sink is
// enabled, one instance per process with its task profile (`_GetInstance`). This form takes
// no records yet: its cycle (50 ms) only ticks its run-state counter once started and ends
// once it has expired or the task no longer runs. Members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

namespace qyr {

class _CoreJournalRelay : public _AbsFwService {
 public:
  _CoreJournalRelay() = default;

  void ConstructRelay(py::handle self_);
  static py::object _GetInstance(bool bCreate_);
  static py::object Singleton();

  py::object _RunExecutable();
  void _CleanUp() override;
};

}  // namespace qyr
