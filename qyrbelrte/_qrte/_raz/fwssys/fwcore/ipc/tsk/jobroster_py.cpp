#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"

PYBIND11_MODULE(jobroster, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::class_<_TaskManager, _AbsSlotsObject, std::shared_ptr<_TaskManager>>(m, "_TaskManager")
      .def(py::init<>())
      .def_property_static(
          "_theTMgrImpl", [](py::object) { return _TaskManager::_GetTheTMgrImpl(); },
          [](py::object, py::object impl_) { _TaskManager::_SetTheTMgrImpl(impl_); });
  m.def("_TJobRoster", &_TJobRoster);
}
