// The logging deputy `_SSDeputyLogging`: carries a dependency-injection command out on the
// logging classes (configuration, exceptions' release mode, log entries' highlighting and
// header formats, log manager, plain logging, unique ids), taking every value from the
// logging subsystem's configuration. The classes are reached by attribute at each call.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"

namespace qyr {

class _SSDeputyLogging : public _VitalWardDelegate {
 public:
  explicit _SSDeputyLogging(std::optional<int64_t> ppass_) : _VitalWardDelegate(ppass_) {}
  // The base's checks with the logging id and pre-IPC.
  void Construct(py::handle ppass_);

  py::object _ProcDeputyCmd(py::object tgtScope_, py::object dinjCmd_, py::object subsysCfg_) override;
};

}  // namespace qyr
