#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/clocktools.hpp"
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

bool FwApiStartQyrFW(py::handle startOptions_) {
  py::object rte = pyx::ImportAttr("qyrbelrte._qrtea._rfwa.coreenvsetup", "_CoreEnvSetup").attr("_GetInstance")(true);
  if (rte.is_none() || !pyx::Truth(rte.attr("_isValid"))) return false;
  py::object mgrCls = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalchief", "_LcManager");
  if (pyx::Truth(mgrCls.attr("_LcManager__HMDivDD")()) || coregatelinkside::_APIsCoreGateLinked()) return false;
  py::object opts;
  if (startOptions_.is_none()) {
    opts = py::list();
  } else if (PyUnicode_Check(startOptions_.ptr())) {
    opts = py::reinterpret_borrow<py::str>(startOptions_).attr("split")();
  } else {
    opts = py::reinterpret_borrow<py::object>(startOptions_);
  }
  py::object pass = py::int_(_ClockTools::GetHash(py::make_tuple(py::str("_CoreGateRoot"))));
  py::object policy = mgrCls.attr("_CreateStartupPolicy")(pass);
  if (policy.is_none()) return false;
  py::object rec = mgrCls.attr("_CreateVitalChief")(policy, opts);
  if (rec.is_none()) return false;
  py::object sem = rec.attr("syncSem");
  if (!sem.is_none()) sem.attr("acquire")();
  return true;
}

py::object FwApiIsLcErrorFree() { return coregatelinkside::_APIsLcErrorFree(); }
py::object FwApiGetLcFailure() { return coregatelinkside::_APGetLcFailure(); }
py::object FwApiIsXTaskRunning(py::handle xtUID_) { return coregatelinkside::_APIsXTaskRunning(xtUID_); }

}  // namespace qyr::coregateroot
