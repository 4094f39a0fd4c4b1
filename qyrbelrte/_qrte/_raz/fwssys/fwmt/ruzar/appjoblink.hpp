// User task connection: the link between an application task (through its mirror) and the
// framework task that drives it. This form holds the link, the configuration, the run
// number copy and the disconnection, as far as a runnable uses them.
#pragma once

#include <mutex>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

namespace qyr {

class _AppJobLink : public _VitalBrokerUser, public _IUTaskConn {
 public:
  // `utm_` the user task's mirror (its `mrUTAgent` is the agent), `xtCfg_` the task's
  // configuration extension; the run number copy starts at 0.
  _AppJobLink(py::handle utm_, py::handle xtCfg_);

  bool _isUTConnected() const;
  // None while disconnected (or cleaned up).
  py::object _taskConfig() const;
  py::object _utAgent() const;
  std::optional<int64_t> _xrNumber() const;
  // Adds one to the run number copy; nothing while it holds none.
  void _IncEuRNumber();
  // Ends the link to the mirror, under the connection's mutex.
  void _DisconnectRUzar(bool bDetachApiRequest_ = false);

  std::string _ToString() override { return "_AppJobLink"; }
  void _CleanUp() override;

 private:
  std::shared_ptr<_Mutex> ma_;
  pyx::AnyThreadRef utm_, xp_;
  std::optional<int64_t> xrn_;
  mutable std::mutex m_;  // leaf: the run number copy
};

}  // namespace qyr
