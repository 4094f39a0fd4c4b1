#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"

PYBIND11_MODULE(relaydirectory, m) {
  using namespace qyr;
  using R = _DispatchRegistry;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relayenvoyface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaysieve");

  py::class_<R, _AbsSlotsObject, std::shared_ptr<R>>(m, "_DispatchRegistry")
      .def(py::init([](O t) { return std::make_shared<R>(pyx::Truth(t)); }), py::arg("bTaskRegistry_") = true)
      .def_property_readonly("isValid", &R::isValid)
      .def_property_readonly("isTaskRegistry", &R::isTaskRegistry)
      .def_property_readonly("numRegCards", &R::numRegCards)
      .def("_DropInvalidTargets", &R::_DropInvalidTargets)
      .def("_InsertDispatchFilter", [](R& r, O f, O a, O c) { return r._InsertDispatchFilter(f, a, c); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_EraseDispatchFilter", [](R& r, O f, O a, O c) { return r._EraseDispatchFilter(f, a, c); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none());
}
