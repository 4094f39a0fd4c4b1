#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"

PYBIND11_MODULE(forklink, m) {
  using namespace qyr;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  const std::string mod = m.attr("__name__").cast<std::string>();
  py::dict ns;
  ns["__slots__"] = py::tuple();
  ns["_ForkLink__pmi"] = py::none();
  O cls = pyx::MakeClass("_ForkLink", py::make_tuple(py::module_::import("builtins").attr("object")), mod, ns);
  py::handle c = cls;
  pyx::DefStatic(cls, "_ClsDepInjection", [c](O cmd, O ak, O pmi) { return forklink::_ClsDepInjection(c, cmd, ak, pmi); },
                 py::arg("dinjCmd_"), py::arg("ak_"), py::arg("pmi_"));
  pyx::DefStatic(cls, "_DepInjection", [c](O cmd, O ak, O pmi) { return forklink::_ClsDepInjection(c, cmd, ak, pmi); },
                 py::arg("dinjCmd_"), py::arg("ak_"), py::arg("pmi_") = py::none());
  pyx::DefStatic(cls, "_IsAvailable", [c]() { return forklink::_IsAvailable(c); });
  m.attr("_ForkLink") = cls;
}
