// The lifecycle monitor. So far: the object as the task manager keeps it (it takes a
// monitor that is valid and not the dummy one) and the coordinated-shutdown query that the
// task manager asks; an owner-protected object that is valid until its owner cleans it up.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _LcMonitorImpl : public _ProtAbsSlotsObject {
 public:
  // `rst_` the run-state record and `xhist_` the execution-phase history are not read yet.
  explicit _LcMonitorImpl(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}

  bool isValid() const { return !_isCleanedUp(); }
  bool _isDummyMonitor() const { return false; }
  bool _isCsdsEnabled() const { return false; }

  std::string _ToString() override { return "_LcMonitorImpl"; }
  void _CleanUpByOwnerRequest() override {}
};

}  // namespace qyr
