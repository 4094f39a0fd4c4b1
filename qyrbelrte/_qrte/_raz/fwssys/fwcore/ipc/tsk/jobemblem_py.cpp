/*
 * Binds the task badge to Python with a keyword-only constructor, read-only properties, cloning, a
 * text form and an update of the thread ids. Loose Python arguments are settled here, before the
 * C++ class sees them: flags become bools by truth value, two spellings of one flag are merged,
 * and an omitted id is told apart from one passed as None. The property getters are first defined
 * through pybind11 and then handed once more to FastGetters, so a new member-function getter
 * belongs in both lists.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <string>

PYBIND11_MODULE(jobemblem, m) {
  // Stands ahead of the class declaration because pybind11 needs the base class registered by
  // then.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus"});
  using E = _JobEmblem;
  using PyE = PyAbsSlotsObjectT<E>;
  // Automatic enclosing comes as `bAEnclHThrd_` (or `bAutoEncl_`).
  auto make = [](auto* tag, py::object taskName_, py::object taskID_, py::object threadUID_, py::object threadNID_,
                 py::object bEnclHThrd_, py::object taskType_, py::object trMask_, py::object bEnclSThrd_,
                 py::object bAutoEncl_, py::object bAEnclHThrd_, py::object bRcTask_, py::object fwsID_,
                 py::object bXQ_, py::object bIQ_) {
    using TagT = std::remove_pointer_t<decltype(tag)>;
    // Either spelling switches automatic enclosing on: bAutoEncl_=False with bAEnclHThrd_=True
    // gives true, so an explicit False does not override the other. Flags go through Truth, so
    // objects other than bools are accepted as well.
    return std::make_shared<TagT>(taskName_, taskID_, threadUID_, threadNID_, pyx::Truth(bEnclHThrd_), taskType_,
                               trMask_, pyx::Truth(bEnclSThrd_), pyx::Truth(bAutoEncl_) || pyx::Truth(bAEnclHThrd_),
                               pyx::Truth(bRcTask_), fwsID_, pyx::Truth(bXQ_), pyx::Truth(bIQ_));
  };
  // The holder is std::shared_ptr, matching the make_shared in the factory above and the shared
  // pointer that _Clone casts to Python.
  py::class_<E, _AbsSlotsObject, PyE, std::shared_ptr<E>> cls(m, "_JobEmblem");
  // Of the two factories, pybind11 calls the first when _JobEmblem itself is constructed and the
  // second when a Python subclass is, which needs the PyE object so that overrides written in
  // Python are reached. The null pointers only carry the type to build and are never dereferenced.
  // Both lambdas need the same parameter list, in the order of the py::arg entries below, since
  // values are matched to them by position.
  cls.def(py::init([make](O a, O b, O c, O d, O e, O f, O g, O h, O i, O j, O k, O s, O x, O q) {
                     return make(static_cast<E*>(nullptr), a, b, c, d, e, f, g, h, i, j, k, s, x, q);
                   },
                   [make](O a, O b, O c, O d, O e, O f, O g, O h, O i, O j, O k, O s, O x, O q) {
                     return make(static_cast<PyE*>(nullptr), a, b, c, d, e, f, g, h, i, j, k, s, x, q);
                   }),
          py::kw_only(), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
          py::arg("threadUID_") = py::none(), py::arg("threadNID_") = py::none(), py::arg("bEnclHThrd_") = false,
          py::arg("taskType_") = py::none(), py::arg("trMask_") = py::none(), py::arg("bEnclSThrd_") = false,
          py::arg("bAutoEncl_") = false, py::arg("bAEnclHThrd_") = false, py::arg("bRcTask_") = false,
          py::arg("fwsID_") = py::none(), py::arg("bXQ_") = false, py::arg("bIQ_") = false)
      .def_property_readonly("fwsID", &E::fwsID)
      .def_property_readonly("isExternalQueueEnabled", &E::isExternalQueueEnabled)
      .def_property_readonly("isInternalQueueEnabled", &E::isInternalQueueEnabled)
      .def_property_readonly("isValid", &E::isValid)
      .def_property_readonly("isXTaskTask", &E::isXTaskTask)
      .def_property_readonly("isSupportingExternalQueue", &E::isSupportingExternalQueue)
      .def_property_readonly("isSupportingInternalQueue", &E::isSupportingInternalQueue)
      .def_property_readonly("taskType", &E::taskType)
      .def_property_readonly("taskRightsMask", &E::taskRightsMask)
      .def_property_readonly("isCoreHead", &E::isCoreHead)
      .def_property_readonly("isCoreWorker", &E::isCoreWorker)
      .def_property_readonly("isCoreJob", &E::isCoreJob)
      .def_property_readonly("isCCoreWorker", &E::isCCoreWorker)
      .def_property_readonly("isXTaskThread", &E::isXTaskThread)
      .def_property_readonly("isMainXTaskThread", &E::isMainXTaskThread)
      .def_property_readonly("isRcTask", &E::isRcTask)
      .def_property_readonly("isDrivingXTask", &E::isDrivingXTask)
      .def_property_readonly("isEnclosingStartupThread", &E::isEnclosingStartupThread)
      .def_property_readonly("isAutoEnclosed", &E::isAutoEnclosed)
      .def_property_readonly("hasForeignErrorListnerTaskRight", &E::hasForeignErrorListnerTaskRight)
      .def_property_readonly("hasDieXcpTargetTaskRight", &E::hasDieXcpTargetTaskRight)
      .def_property_readonly("hasErrorObserverTaskRight", &E::hasErrorObserverTaskRight)
      .def_property_readonly("hasDieExceptionDelegateTargetTaskRight", &E::hasDieExceptionDelegateTargetTaskRight)
      .def("_Clone", &E::_Clone)
      .def_property_readonly("dtaskUID", &E::dtaskUID)
      .def_property_readonly("dtaskName", &E::dtaskName)
      .def_property_readonly("threadUID", &E::threadUID)
      .def_property_readonly("threadNID", &E::threadNID)
      .def_property_readonly("isEnclosingPyThread", &E::isEnclosingPyThread)
      // ToString(a, b) of the object base passes both on here; the runnable asks for
      // ToString(bCompact_=...), where the full form carries the kind and thread ids.
      .def("_ToString",
           [](E& self, O bKind_, O bThreadIDs_, O bCompact_) {
             // A given bCompact_ overrides both other flags: True yields just name and id, as in
             // "name#id", and False adds the kind and the thread ids even if those flags were
             // passed as False. With None the two flags count as passed.
             if (!bCompact_.is_none()) bKind_ = bThreadIDs_ = py::bool_(!pyx::Truth(bCompact_));
             return self.Text(pyx::Truth(bKind_), pyx::Truth(bThreadIDs_));
           },
           py::arg("bKind_") = false, py::arg("bThreadIDs_") = false, py::arg("bCompact_") = py::none())
      // Keywords only; an id that is not passed stays as it is.
      .def("_UpdateRuntimeIDs", [](E& self, py::kwargs kw) {
        // Both start as null handles, not None, and a keyword that is absent leaves its handle
        // null, which the update skips. Passing threadUID_=None therefore stores None, while
        // leaving it out keeps the old id.
        py::object uid, nid;
        for (auto [k, v] : kw) {
          if (pyx::KeywordIs(k, "threadUID_")) {
            uid = py::reinterpret_borrow<py::object>(v);
          } else if (pyx::KeywordIs(k, "threadNID_")) {
            nid = py::reinterpret_borrow<py::object>(v);
          } else {
            // Thrown from inside the loop, before the update below, so a call with one unknown
            // keyword changes neither id, even when a valid one came first.
            throw py::type_error("_UpdateRuntimeIDs() got an unexpected keyword argument '" + pyx::KeywordText(k) + "'");
          }
        }
        self._UpdateRuntimeIDs(uid, nid);
      });
  // The getters of member functions take the runtime's call path.
  pyx::FastGetters(cls, &E::fwsID, &E::isExternalQueueEnabled, &E::isInternalQueueEnabled, &E::isValid,
                   &E::isXTaskTask, &E::isSupportingExternalQueue, &E::isSupportingInternalQueue,
                   &E::taskType, &E::taskRightsMask, &E::isCoreHead, &E::isCoreWorker, &E::isCoreJob,
                   &E::isCCoreWorker, &E::isXTaskThread, &E::isMainXTaskThread, &E::isRcTask,
                   &E::isDrivingXTask, &E::isEnclosingStartupThread, &E::isAutoEnclosed,
                   &E::hasForeignErrorListnerTaskRight, &E::hasDieXcpTargetTaskRight,
                   &E::hasErrorObserverTaskRight, &E::hasDieExceptionDelegateTargetTaskRight, &E::dtaskUID,
                   &E::dtaskName, &E::threadUID, &E::threadNID, &E::isEnclosingPyThread);
}
