#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coregateroot, m) {
  py::module_ kinds = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  m.attr("_SystemInfo") = kinds.attr("_SystemInfo");
  m.attr("_FwVersion") = kinds.attr("_FwVersion");
  m.attr("_CoreEnvSetup") = py::module_::import("qyrbelrte._qrtea._rfwa.coreenvsetup").attr("_CoreEnvSetup");
  m.attr("_CoreGateLinkAP") =
      pyx::RuntimeModule("fwssys.fwctrl.coregatelinkside").attr("_CoreGateLinkAP");
  // The lifecycle manager's module imports the connector side in turn: read at first use.
  pyx::DefLazyNames(m, {{"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalchief", {"_LcManager"}}});

  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass("_CoreGateRoot", py::make_tuple(py::module_::import("builtins").attr("object")),
                         m.attr("__name__").cast<std::string>(), ns);
  // A forwarder: the class operation `op` of the module attribute `target`, with the
  // arguments as given (the version queries with bSkipPrefix_=True).
  auto bound = [mod = O(m)](const char* name) -> py::object { return mod.attr(name); };
  auto plain = [&](const char* name, const char* target, const char* op) {
    pyx::DefStatic(cls, name, [bound, target, op]() { return O(bound(target).attr(op)()); });
  };
  plain("FwApiIsLcErrorFree", "_CoreGateLinkAP", "_APIsLcErrorFree");
  pyx::DefStatic(cls, "FwApiIsFwAvailable", &coregateroot::FwApiIsFwAvailable);
  pyx::DefStatic(cls, "FwApiIsXTaskRunning",
                 [bound](O id) { return O(bound("_CoreGateLinkAP").attr("_APIsXTaskRunning")(id)); },
                 py::arg("xtUID_"));
  plain("FwApiIsFTPythonVersion", "_SystemInfo", "_IsPyVersionSupportedOfficialFTPython");
  plain("FwApiGetLcFailure", "_CoreGateLinkAP", "_APGetLcFailure");
  for (const auto& [name, op] : {std::pair{"FwApiGetQyrbelFeVer", "_GetFeVersionInfo"},
                                 std::pair{"FwApiGetQyrbelRteVer", "_GetRteVersionInfo"}}) {
    pyx::DefStatic(cls, name, [bound, op = op]() {
      return O(bound("_FwVersion").attr(op)(py::arg("bSkipPrefix_") = true));
    });
  }
  plain("FwApiGetPythonVer", "_SystemInfo", "_GetPythonVer");
  plain("FwApiGetPlatform", "_SystemInfo", "_GetPlatform");
  plain("FwApiAvailableCpuCoresCount", "_SystemInfo", "_GetCpuCoresCount");
  pyx::DefStatic(cls, "FwApiStartQyrFW", [](O o) { return coregateroot::FwApiStartQyrFW(o); },
                 py::arg("startOptions_") = py::none());
  plain("FwApiStopQyrFW", "_CoreGateLinkAP", "_APStopFW");
  plain("FwApiJoinQyrFW", "_CoreGateLinkAP", "_APJoinFW");
  for (const auto& [name, op, first] : {std::tuple{"FwApiJoinTasks", "_APJoinTasks", "tasks_"},
                                        std::tuple{"FwApiJoinProcesses", "_APJoinProcesses", "procs_"}}) {
    pyx::DefStatic(cls, name, [bound, op = op](O items, O timeout) {
      return O(bound("_CoreGateLinkAP").attr(op)(items, py::arg("timeout_") = timeout));
    }, py::arg(first) = py::none(), py::arg("timeout_") = py::none());
  }
  pyx::DefStatic(cls, "FwApiTerminateProcesses",
                 [bound](O procs) { return O(bound("_CoreGateLinkAP").attr("_APTerminateProcesses")(procs)); },
                 py::arg("procs_") = py::none());
  m.attr("_CoreGateRoot") = cls;
}
