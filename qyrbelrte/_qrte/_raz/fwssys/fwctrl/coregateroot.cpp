#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

namespace qyr::coregateroot {

py::object FwApiStopQyrFW() { return coregatelinkside::_APStopFW(); }
py::object FwApiJoinQyrFW() { return coregatelinkside::_APJoinFW(); }
py::object FwApiJoinTasks(py::handle tasks_, py::handle timeout_) { return coregatelinkside::_APJoinTasks(tasks_, timeout_); }
py::object FwApiJoinProcesses(py::handle procs_, py::handle timeout_) {
  return coregatelinkside::_APJoinProcesses(procs_, timeout_);
}
py::object FwApiTerminateProcesses(py::handle procs_) { return coregatelinkside::_APTerminateProcesses(procs_); }

bool FwApiIsFwAvailable() { return coregatelinkside::_APIsCoreGateLinked(); }

}  // namespace qyr::coregateroot
