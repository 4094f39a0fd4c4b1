#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"

PYBIND11_MODULE(vitalwatchcore, m) {
  using namespace qyr;
  using M = _LcMonitorImpl;
  using PyM = PyAbsSlotsObjectT<M>;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::class_<M, _ProtAbsSlotsObject, PyM, std::shared_ptr<M>>(m, "_LcMonitorImpl")
      .def(py::init([](py::object p, py::object, py::object) { return new M(_OwnerPass::FromPy(p)); },
                    [](py::object p, py::object, py::object) { return new PyM(_OwnerPass::FromPy(p)); }),
           py::arg("ppass_"), py::arg("rst_"), py::arg("xhist_"))
      .def_property_readonly("isValid", &M::isValid)
      .def_property_readonly("_isDummyMonitor", &M::_isDummyMonitor)
      .def_property_readonly("_isCsdsEnabled", &M::_isCsdsEnabled);
}
