/*
 * Creates the access point as a Python class whose static methods call the C++ functions. The
 * connector and its lock live as attributes on that class, where the C++ side reads and replaces
 * them, so both languages see one state. Both start as none, which means disconnected until a
 * connector is published.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coregatelinkside, m) {
  namespace ap = coregatelinkside;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.lc.runvitality"});
  py::dict ns;
  // Empty slots give instances no attribute dictionary of their own; the state belongs to the
  // class.
  ns["__slots__"] = py::tuple();
  ns["_CoreGateLinkAP__theCAL"] = py::none();
  ns["_CoreGateLinkAP__theFwCN"] = py::none();
  O cls = pyx::MakeClass("_CoreGateLinkAP", py::make_tuple(py::module_::import("builtins").attr("object")),
                         m.attr("__name__").cast<std::string>(), ns);
  const O none = py::none();
  pyx::DefStatic(cls, "_APIsCoreGateLinked", &ap::_APIsCoreGateLinked);
  pyx::DefStatic(cls, "_CoreGateLinkAP__IsFwApiDisconnected", &ap::IsFwApiDisconnected);
  pyx::DefStatic(cls, "_APIsLcErrorFree", &ap::_APIsLcErrorFree);
  pyx::DefStatic(cls, "_APIsXTaskRunning", [](O id) { return ap::_APIsXTaskRunning(id); }, py::arg("xtUID_"));
  pyx::DefStatic(cls, "_APGetLcFailure", &ap::_APGetLcFailure);
  // Without an id the default 0 asks for the calling thread's task.
  pyx::DefStatic(cls, "_APGetXTask", [](O id) { return ap::_APGetXTask(id); }, py::arg("xtUID_") = 0);
  pyx::DefStatic(cls, "_APGetCurXTask", &ap::_APGetCurXTask);
  pyx::DefStatic(cls, "_APGetCurRcTask", &ap::_APGetCurRcTask);
  pyx::DefStatic(cls, "_APStopFW", &ap::_APStopFW);
  pyx::DefStatic(cls, "_APJoinFW", &ap::_APJoinFW);
  pyx::DefStatic(cls, "_APJoinTasks", [](O t, O to) { return ap::_APJoinTasks(t, to); }, py::arg("tasks_") = none,
                 py::arg("timeout_") = none);
  pyx::DefStatic(cls, "_APJoinProcesses", [](O p, O to) { return ap::_APJoinProcesses(p, to); },
                 py::arg("procs_") = none, py::arg("timeout_") = none);
  pyx::DefStatic(cls, "_APTerminateProcesses", [](O p) { return ap::_APTerminateProcesses(p); },
                 py::arg("procs_") = none);
  pyx::DefStatic(cls, "_APSetCoreGateLink", [](O c, O l) { ap::_APSetCoreGateLink(c, l); }, py::arg("fwConnecctor_"),
                 py::arg("connAccessLck_"));
  pyx::DefStatic(cls, "_DepInjection", [](O cmd) { ap::_DepInjection(cmd); }, py::arg("dinjCmd_"));
  // The C++ functions look the class up in the module under this name at each call, so they depend
  // on this assignment.
  m.attr("_CoreGateLinkAP") = cls;
}
