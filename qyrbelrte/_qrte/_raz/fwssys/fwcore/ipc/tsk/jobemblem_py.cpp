#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

#include <string>

PYBIND11_MODULE(jobemblem, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  using E = _JobEmblem;
  using PyE = PyAbsSlotsObjectT<E>;
  auto make = [](auto* tag, py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                 py::object bEnclHThrd_) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return std::make_shared<T>(taskName_, taskID_, threadUID_, threadNID_, pyx::Truth(bEnclHThrd_));
  };
  py::class_<E, _AbsSlotsObject, PyE, std::shared_ptr<E>> cls(m, "_JobEmblem");
  cls.def(py::init([make](py::object a, py::object b, py::object c, py::object d,
                          py::object e) { return make(static_cast<E*>(nullptr), a, b, c, d, e); },
                   [make](py::object a, py::object b, py::object c, py::object d, py::object e) {
                     return make(static_cast<PyE*>(nullptr), a, b, c, d, e);
                   }),
          py::kw_only(), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
          py::arg("threadUID_") = py::none(), py::arg("threadNID_") = py::none(), py::arg("bEnclHThrd_") = false)
      .def_property_readonly("dtaskUID", &E::dtaskUID)
      .def_property_readonly("dtaskName", &E::dtaskName)
      .def_property_readonly("threadUID", &E::threadUID)
      .def_property_readonly("threadNID", &E::threadNID)
      .def_property_readonly("isEnclosingPyThread", &E::isEnclosingPyThread)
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
