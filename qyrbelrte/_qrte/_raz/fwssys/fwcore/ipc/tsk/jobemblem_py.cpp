#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"

#include <pybind11/stl.h>

#include <string>

PYBIND11_MODULE(jobemblem, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");
  using E = _JobEmblem;
  using PyE = PyAbsSlotsObjectT<E>;
  using O = py::object;
  // The keyword arguments as the framework tasks pass them. The rights come as `trMask_`
  // (or `taskRights_`), automatic enclosing as `bAEnclHThrd_` (or `bAutoEncl_`); the task
  // kind is a `_ETaskType` member or none, the rights an integer or flag value or none.
  struct Args {
    O name, id, uid, nid, encl, rights, enclS, autoEncl, rc;
    std::optional<_ETaskType> type;
    std::optional<_EFwsID> fwsID;
    O xq, iq;
  };
  auto build = [](auto* tag, const Args& a) {
    using T = std::remove_pointer_t<decltype(tag)>;
    E::Kind k;
    k.taskType = a.type;
    k.taskRights = a.rights.is_none() ? 0 : static_cast<uint64_t>(pyx::IndexAsInt64(a.rights));
    k.bEnclHThrd = pyx::Truth(a.encl);
    k.bEnclSThrd = pyx::Truth(a.enclS);
    k.bAutoEncl = pyx::Truth(a.autoEncl);
    k.bRcTask = pyx::Truth(a.rc);
    k.fwsID = a.fwsID;
    k.bXQ = pyx::Truth(a.xq);
    k.bIQ = pyx::Truth(a.iq);
    return std::make_shared<T>(a.name, a.id, a.uid, a.nid, k, a.rights);
  };
  auto args = [](O name, O id, O uid, O nid, O encl, std::optional<_ETaskType> type, O trMask, O taskRights, O enclS,
                 O aEncl, O autoEncl, O rc, std::optional<_EFwsID> fwsID, O xq, O iq) {
    return Args{name, id, uid, nid, encl, trMask.is_none() ? taskRights : trMask, enclS,
                pyx::Truth(aEncl) ? aEncl : autoEncl, rc, type, fwsID, xq, iq};
  };
  py::class_<E, _AbsSlotsObject, PyE, std::shared_ptr<E>> cls(m, "_JobEmblem");
  using Fws = std::optional<_EFwsID>;
  cls.def(py::init([build, args](O a, O b, O c, O d, O e, std::optional<_ETaskType> t, O r1, O r2, O s, O ae1, O ae2,
                                 O rc, Fws f, O xq, O iq) {
                     return build(static_cast<E*>(nullptr), args(a, b, c, d, e, t, r1, r2, s, ae1, ae2, rc, f, xq, iq));
                   },
                   [build, args](O a, O b, O c, O d, O e, std::optional<_ETaskType> t, O r1, O r2, O s, O ae1, O ae2,
                                 O rc, Fws f, O xq, O iq) {
                     return build(static_cast<PyE*>(nullptr), args(a, b, c, d, e, t, r1, r2, s, ae1, ae2, rc, f, xq, iq));
                   }),
          py::kw_only(), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
          py::arg("threadUID_") = py::none(), py::arg("threadNID_") = py::none(), py::arg("bEnclHThrd_") = false,
          py::arg("taskType_") = py::none(), py::arg("trMask_") = py::none(), py::arg("taskRights_") = py::none(),
          py::arg("bEnclSThrd_") = false, py::arg("bAEnclHThrd_") = false, py::arg("bAutoEncl_") = false,
          py::arg("bRcTask_") = false, py::arg("fwsID_") = py::none(), py::arg("bXQ_") = false,
          py::arg("bIQ_") = false)
      .def_property_readonly("dtaskUID", &E::dtaskUID)
      .def_property_readonly("dtaskName", &E::dtaskName)
      .def_property_readonly("threadUID", &E::threadUID)
      .def_property_readonly("threadNID", &E::threadNID)
      .def_property_readonly("isEnclosingPyThread", &E::isEnclosingPyThread)
      .def_property_readonly("isEnclosingStartupThread", &E::isEnclosingStartupThread)
      .def_property_readonly("isAutoEnclosed", &E::isAutoEnclosed)
      .def_property_readonly("isRcTask", &E::isRcTask)
      .def_property_readonly("isCoreHead", &E::isCoreHead)
      .def_property_readonly("isCoreWorker", &E::isCoreWorker)
      .def_property_readonly("isCCoreWorker", &E::isCCoreWorker)
      .def_property_readonly("isXTaskThread", &E::isXTaskThread)
      .def_property_readonly("isMainXTaskThread", &E::isMainXTaskThread)
      .def_property_readonly("isDrivingXTask", &E::isDrivingXTask)
      .def_property_readonly("hasForeignErrorListnerTaskRight", &E::hasForeignErrorListnerTaskRight)
      .def_property_readonly("taskType", &E::taskType)
      .def_property_readonly("taskRightsMask", &E::taskRightsMask)
      .def_property_readonly("fwsID", &E::fwsID)
      .def_property_readonly("isExternalQueueEnabled", &E::isExternalQueueEnabled)
      .def_property_readonly("isInternalQueueEnabled", &E::isInternalQueueEnabled)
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
