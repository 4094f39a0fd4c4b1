#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

PYBIND11_MODULE(sharedkindsplus, m) {
  using namespace qyr;
  py::class_<_AbsSlotsObject, PyAbsSlotsObjectT<>, std::shared_ptr<_AbsSlotsObject>>(m, "_AbsSlotsObject")
      .def(py::init<>())
      .def("CleanUp", &_AbsSlotsObject::CleanUp)
      .def("ToString", &_AbsSlotsObject::ToString)
      .def("ResetCleanupFlag", &_AbsSlotsObject::ResetCleanupFlag)
      .def("_CleanUp", &_AbsSlotsObject::_CleanUp)
      .def("_ToString", &_AbsSlotsObject::_ToString)
      .def("__str__", &_AbsSlotsObject::ToString);
}
