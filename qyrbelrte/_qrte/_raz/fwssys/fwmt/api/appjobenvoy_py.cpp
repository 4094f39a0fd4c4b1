#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(appjobenvoy, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.assys.ifs.jobweaveface"});
  m.attr("_JobKit") = pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobkit").attr("_JobKit");
  // The user task and the message manager load modules that reach this one: read at first use.
  qyr::pyx::DefLazyNames(m, {{"qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob", {"_AppJob"}},
                             {"qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore", {"_LetterPostCore"}}});
  m.attr("_AppJobEnvoy") = qyr::appjobenvoy::MakeAppJobEnvoyClass(mod);
}
