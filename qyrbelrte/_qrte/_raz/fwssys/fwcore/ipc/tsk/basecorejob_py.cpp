#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"

PYBIND11_MODULE(basecorejob, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  using J = _AbsCoreJob;
  py::class_<J, _AbsSlotsObject, PyAbsCoreJobT<>, std::shared_ptr<J>>(m, "_AbsCoreJob")
      .def(py::init<>())
      .def_property_readonly("dHThrd", &J::dHThrd)
      .def_property_readonly("dxUnit", &J::dxUnit)
      .def_property_readonly("isEnclosingPyThread", &J::isEnclosingPyThread)
      .def_property_readonly("jobEmblem", &J::jobEmblem)
      .def_property_readonly("_tstMtx", &J::_tstMtx);
}
