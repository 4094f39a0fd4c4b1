#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"

PYBIND11_MODULE(coregatelinkside, m) {
  using namespace qyr;
  using A = _CoreGateLinkAP;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality");
  const std::string module = m.attr("__name__").cast<std::string>();
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object cls = pyx::MakeClass("_CoreGateLinkAP", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  module, ns);
  cls.attr("_CoreGateLinkAP__theCAL") = py::none();
  cls.attr("_CoreGateLinkAP__theFwCN") = py::none();
  pyx::DefStatic(cls, "_APIsCoreGateLinked", &A::_APIsCoreGateLinked);
  pyx::DefStatic(cls, "_CoreGateLinkAP__IsFwApiDisconnected", &A::IsFwApiDisconnected);
  pyx::DefStatic(cls, "_APIsLcErrorFree", &A::_APIsLcErrorFree);
  pyx::DefStatic(cls, "_APGetCurXTask", &A::_APGetCurXTask);
  pyx::DefStatic(cls, "_APGetXTask", [](py::object id) { return A::_APGetXTask(id); }, py::arg("xtUID_") = 0);
  pyx::DefStatic(cls, "_APSetCoreGateLink", [](py::object cn, py::object lck) { A::_APSetCoreGateLink(cn, lck); },
                 py::arg("fwConnecctor_"), py::arg("connAccessLck_"));
  pyx::DefStatic(cls, "_DepInjection", [](py::object cmd) { A::_DepInjection(cmd); }, py::arg("dinjCmd_"));
  m.attr("_CoreGateLinkAP") = cls;
}
