#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregateroot.hpp"

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

PYBIND11_MODULE(coregateroot, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside");
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object cls = pyx::MakeClass("_CoreGateRoot", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  m.attr("__name__").cast<std::string>(), ns);
  using O = py::object;
  pyx::DefStatic(cls, "FwApiIsFwAvailable", &coregateroot::FwApiIsFwAvailable);
  namespace r = coregateroot;
  pyx::DefStatic(cls, "FwApiStopQyrFW", &r::FwApiStopQyrFW);
  pyx::DefStatic(cls, "FwApiJoinQyrFW", &r::FwApiJoinQyrFW);
  pyx::DefStatic(cls, "FwApiJoinTasks", [](O t, O tmo) { return r::FwApiJoinTasks(t, tmo); },
                 py::arg("tasks_") = py::none(), py::arg("timeout_") = py::none());
  pyx::DefStatic(cls, "FwApiJoinProcesses", [](O p, O tmo) { return r::FwApiJoinProcesses(p, tmo); },
                 py::arg("procs_") = py::none(), py::arg("timeout_") = py::none());
  pyx::DefStatic(cls, "FwApiTerminateProcesses", [](O p) { return r::FwApiTerminateProcesses(p); },
                 py::arg("procs_") = py::none());
  pyx::DefStatic(cls, "FwApiStartQyrFW", [](O o) { return coregateroot::FwApiStartQyrFW(o); },
                 py::arg("startOptions_") = py::none());
  pyx::DefStatic(cls, "FwApiIsLcErrorFree", &coregateroot::FwApiIsLcErrorFree);
  pyx::DefStatic(cls, "FwApiGetLcFailure", &coregateroot::FwApiGetLcFailure);
  pyx::DefStatic(cls, "FwApiIsXTaskRunning", [](O id) { return coregateroot::FwApiIsXTaskRunning(id); },
                 py::arg("xtUID_"));
  m.attr("_CoreGateRoot") = cls;
}
