// Dispatcher service (least form): the runnable of type eFwDsprRbl through which tasks
// send messages and register their dispatch filters. This form keeps the agents' filters
// in its task registry and checks requests as the dispatcher does; it delivers and
// rebuilds no messages yet.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"

namespace qyr {

class _CoreRelay : public _AbsRunnable {
 public:
  _CoreRelay() = default;

  // The registry is made once the runnable is constructed (Python `__init__`).
  void ConstructRelay(py::handle self_);

  bool _isSelfManagingInternalQueue() const override { return true; }
  py::object TaskRegistry() const { return tr_.get(); }

  // Always false: this form delivers no messages.
  bool _DispatchMessage(py::handle msg_);
  bool _RegisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_);
  bool _DeregisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_);

  void _CleanUp() override;

 private:
  bool Accepting() const;
  pyx::AnyThreadRef tr_;
};

}  // namespace qyr
