#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

PYBIND11_MODULE(appjoblink, m) {
  using namespace qyr;
  using L = _AppJobLink;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit");

  py::class_<L, _VitalBrokerUser, _IUTaskConn, std::shared_ptr<L>>(m, "_AppJobLink")
      .def(py::init([](O u, O x) { return std::make_shared<L>(u, x); }), py::arg("utm_"), py::arg("xtCfg_"))
      .def_property_readonly("_isUTConnected", &L::_isUTConnected)
      .def_property_readonly("_taskConfig", &L::_taskConfig)
      .def_property_readonly("_utAgent", &L::_utAgent)
      .def_property_readonly("_xrNumber", &L::_xrNumber)
      .def("_IncEuRNumber", &L::_IncEuRNumber)
      .def("_DisconnectRUzar", [](L& l, O d) { l._DisconnectRUzar(pyx::Truth(d)); },
           py::arg("bDetachApiRequest_") = false)
      .def("CleanUp", [](L& l) { l.CleanUp(); });
}
