#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

PYBIND11_MODULE(appjoblink, m) {
  using namespace qyr;
  using L = _AppJobLink;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobacts");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet");

  py::class_<L, _VitalBrokerUser, _IUTaskConn, std::shared_ptr<L>>(m, "_AppJobLink")
      .def(py::init([](O u, O x) { return std::make_shared<L>(u, x); }), py::arg("utm_"), py::arg("xtCfg_"))
      .def_property_readonly("_isUTConnected", &L::_isUTConnected)
      .def_property_readonly("_taskConfig", &L::_taskConfig)
      .def_property_readonly("_utAgent", &L::_utAgent)
      .def_property_readonly("_xrNumber", &L::_xrNumber)
      .def("_IncEuRNumber", &L::_IncEuRNumber)
      .def_property_readonly("_taskUID", &L::_taskUID)
      .def_property_readonly("_utXStateToString", &L::_utXStateToString)
      .def_property_readonly("_xCard", &L::_xCard)
      .def("_UpdateUTD", [](L& l, O t) { return l._UpdateUTD(t); }, py::arg("atask_"))
      .def("_StartRUzar", &L::_StartRUzar)
      .def("_StopRUzar", [](L& l, O c, O d) { return l._StopRUzar(pyx::Truth(c), pyx::Truth(d)); },
           py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = true)
      .def("_DisconnectRUzar", [](L& l, O d) { l._DisconnectRUzar(pyx::Truth(d)); },
           py::arg("bDetachApiRequest_") = false)
      .def("CleanUp", [](L& l) { l.CleanUp(); })
      .def_static("_ClsDepInjection", [](O c, O k, O p) { return L::_ClsDepInjection(c, k, p); }, py::arg("dinjCmd_"),
                  py::arg("ak_"), py::arg("prfc_"))
      .def_property_readonly_static("_AppJobLink__prfc", [](O) { return L::_prfc(); });
}
