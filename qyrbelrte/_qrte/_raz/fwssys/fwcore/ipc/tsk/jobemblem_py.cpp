#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

#include <pybind11/stl.h>

#include <string>

PYBIND11_MODULE(jobemblem, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");
  using E = _JobEmblem;
  using PyE = PyAbsSlotsObjectT<E>;
  // The task kind (a `_ETaskType` member or none) and the rights mask (an integer or flag
  // value) decide the kind predicates; a value of another type is refused by the caster.
  auto kind = [](std::optional<_ETaskType> taskType_, py::object taskRights_, py::object bEnclHThrd_,
                 py::object bEnclSThrd_, py::object bAutoEncl_) {
    E::Kind k;
    k.taskType = taskType_;
    k.taskRights = taskRights_.is_none() ? 0 : static_cast<uint64_t>(pyx::IndexAsInt64(taskRights_));
    k.bEnclHThrd = pyx::Truth(bEnclHThrd_);
    k.bEnclSThrd = pyx::Truth(bEnclSThrd_);
    k.bAutoEncl = pyx::Truth(bAutoEncl_);
    return k;
  };
  py::class_<E, _AbsSlotsObject, PyE, std::shared_ptr<E>> cls(m, "_JobEmblem");
  cls.def(py::init([kind](py::object a, py::object b, py::object c, py::object d, py::object e,
                          std::optional<_ETaskType> t, py::object r, py::object s, py::object ae) {
                     return std::make_shared<E>(a, b, c, d, kind(t, r, e, s, ae));
                   },
                   [kind](py::object a, py::object b, py::object c, py::object d, py::object e,
                          std::optional<_ETaskType> t, py::object r, py::object s, py::object ae) {
                     return std::make_shared<PyE>(a, b, c, d, kind(t, r, e, s, ae));
                   }),
          py::kw_only(), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
          py::arg("threadUID_") = py::none(), py::arg("threadNID_") = py::none(), py::arg("bEnclHThrd_") = false,
          py::arg("taskType_") = py::none(), py::arg("taskRights_") = py::none(), py::arg("bEnclSThrd_") = false,
          py::arg("bAutoEncl_") = false)
      .def_property_readonly("dtaskUID", &E::dtaskUID)
      .def_property_readonly("dtaskName", &E::dtaskName)
      .def_property_readonly("threadUID", &E::threadUID)
      .def_property_readonly("threadNID", &E::threadNID)
      .def_property_readonly("isEnclosingPyThread", &E::isEnclosingPyThread)
      .def_property_readonly("isEnclosingStartupThread", &E::isEnclosingStartupThread)
      .def_property_readonly("isAutoEnclosed", &E::isAutoEnclosed)
      .def_property_readonly("isCoreHead", &E::isCoreHead)
      .def_property_readonly("isCoreWorker", &E::isCoreWorker)
      .def_property_readonly("isCCoreWorker", &E::isCCoreWorker)
      .def_property_readonly("isDrivingXTask", &E::isDrivingXTask)
      .def_property_readonly("hasForeignErrorListnerTaskRight", &E::hasForeignErrorListnerTaskRight)
      .def_property_readonly("taskType", &E::taskType)
      // ToString(a, b) of the object base passes both on here.
      .def("_ToString", [](E& self, py::object bKind_, py::object bThreadIDs_) {
             return self.Text(pyx::Truth(bKind_), pyx::Truth(bThreadIDs_));
           },
           py::arg("bKind_") = false, py::arg("bThreadIDs_") = false)
      // Keywords only; an id that is not passed stays as it is.
      .def("_UpdateRuntimeIDs", [](E& self, py::kwargs kw) {
        py::object uid, nid;
        for (auto [k, v] : kw) {
          std::string key = py::str(k);
          if (key == "threadUID_") {
            uid = py::reinterpret_borrow<py::object>(v);
          } else if (key == "threadNID_") {
            nid = py::reinterpret_borrow<py::object>(v);
          } else {
            throw py::type_error("_UpdateRuntimeIDs() got an unexpected keyword argument '" + key + "'");
          }
        }
        self._UpdateRuntimeIDs(uid, nid);
      });
}
