// Framework service base (least form): the runnable base of every framework service and
// the class-wide table of framework services by service id. A service registers itself
// under its id when it is constructed and unregisters when it is cleaned up; the rest of
// the runtime fetches a service's instance through `_GetFwsInstance`. Members need the GIL.
#pragma once

#include <memory>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace qyr {

class _AbsFwService : public _AbsRunnable {
 public:
  // rblType_: one of the service kinds; the service id is the member of the same value.
  explicit _AbsFwService(py::handle rblType_ = py::none());

  // The service id, none while the service is not set up.
  py::object _fwSID() const { return sid_.get(); }

  // The registration of the service whose Python object is `self_` (the last step of
  // its construction): false when its kind names no service.
  static bool _Register(py::handle self_);

  // The table: defined ids and the instances registered under them.
  struct _CFwsTable {
    // Defines the ids of the list (all service ids when none); nothing when a table exists.
    static void _InitTable(py::handle lstFwcIDs_ = py::none());
    static void _CleanUpTable();
    static bool _IsDefinedFws(py::handle fwSID_);
    static py::object _GetFwsInstance(py::handle fwSID_);
    // Registers (fwc_ a service) or unregisters (fwc_ none) under a defined id.
    static void _SetFwsInst(py::handle fwSID_, py::handle fwc_);
  };

  static py::object _GetFwsInstance(py::handle fwSID_) { return _CFwsTable::_GetFwsInstance(fwSID_); }

  void _CleanUp() override;
  std::string _ToString() override { return "_AbsFwService"; }

 private:
  pyx::AnyThreadRef sid_;
  pyx::AnyThreadRef kind_;  // the kind given at construction
};

}  // namespace qyr
