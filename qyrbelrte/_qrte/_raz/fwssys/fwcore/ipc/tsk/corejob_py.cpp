/*
 * Publishes _CoreJob to Python as a subclass of _AbsCoreJob. A Python object is built in two
 * stages: the factories make an empty C++ object, then the initializer passes that object's own
 * handle and the arguments to Construct. Properties and hooks run this class's implementation
 * directly, because a virtual call would lead from a Python override's super() call straight back
 * into that override. Members with two leading underscores in Python are registered under their
 * mangled names, so that code in the Python class body finds them.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using J = _CoreJob;
using namespace shortnames;
}  // namespace

PYBIND11_MODULE(corejob, m) {
  // Runs ahead of the class registration: pybind11 raises an error when py::class_ names a base
  // class that has not been registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.fwcore.ipc.tsk.jobcondition",
                      "fwssys.fwcore.ipc.tsk.jobacts", "fwssys.fwcore.ipc.tsk.jobtimesheet",
                      "fwssys.fwcore.ipc.tsk.corejobplan", "fwssys.fwcore.ipc.tsk.basecorejob",
                      "fwssys.fwcore.lc.vitalterms", "fwssys.fwcore.base.gracespan"});

  // PyCoreJobT<> is the alias type that carries Python overrides back to C++ virtual calls. The
  // shared_ptr holder must agree with the base class's kind of holder; pybind11 refuses a mixture
  // when the module loads.
  py::class_<J, _AbsCoreJob, PyCoreJobT<>, std::shared_ptr<J>> cls(m, "_CoreJob");
  // pybind11 uses the first factory for a plain _CoreJob and the second for a Python subclass,
  // whose object has to be the trampoline type for its overrides to be called.
  cls.def(py::init([] { return new J(); }, [] { return new PyCoreJobT<>(); }));
  // The C++ object is made first; the construction proper needs its Python object.
  pyx::DefInit(
      cls,
      [](O self, O fwtPrf_, O rbl_, O taskName_, O rmask_, O delayedStartMS_, O enclHThrd_, O bASEnclHThrd_,
         O bCoreHead_, O args_, O kwargs_, O tpAttrs_) {
        // bCoreHead_ is reduced to a C++ bool by Python truth rules; the other arguments travel as
        // Python objects, and none stands for one that was not given.
        self.cast<J&>().Construct(self, fwtPrf_, rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_,
                                  pyx::Truth(bCoreHead_), args_, kwargs_, tpAttrs_);
      },
      py::arg("fwtPrf_") = py::none(), py::arg("rbl_") = py::none(),
      py::arg("taskName_") = py::none(), py::arg("rmask_") = py::none(), py::arg("delayedStartMS_") = py::none(),
      py::arg("enclHThrd_") = py::none(), py::arg("bASEnclHThrd_") = py::none(), py::arg("bCoreHead_") = false,
      py::arg("args_") = py::none(), py::arg("kwargs_") = py::none(), py::arg("tpAttrs_") = py::none());

  // The positional order differs from the constructor's: the fifth argument is enclHThrd_ here but
  // delayedStartMS_ there, and bCoreHead_ is not offered. pybind11 matches these names to the C++
  // parameters by position, so a change to the order in J::_CreateTask has to be repeated here.
  cls.def_static("_CreateTask", &J::_CreateTask, py::arg("fwtPrf_") = py::none(), py::arg("rbl_") = py::none(),
                 py::arg("taskName_") = py::none(), py::arg("rmask_") = py::none(), py::arg("enclHThrd_") = py::none(),
                 py::arg("bASEnclHThrd_") = py::none(), py::arg("delayedStartMS_") = py::none(),
                 py::arg("args_") = py::none(), py::arg("kwargs_") = py::none(), py::arg("tpAttrs_") = py::none());

  // The interface's properties, answered by this class (called past the trampoline, so
  // that a subclass reaches them through super()).
  cls.def_property_readonly("_isInvalid", PYX_OWN(J, _isInvalid))
      .def_property_readonly("_tdMtx", PYX_OWN(J, _tdMtx))
      .def_property_readonly("_dxUnit", PYX_OWN(J, _dxUnit))
      .def_property_readonly("_hpKA", &J::HpKA)
      .def_property_readonly("_xcard", PYX_OWN(J, _xcard))
      .def_property_readonly("_isAutoStartEnclHThrdEnabled", PYX_OWN(J, _isAutoStartEnclHThrdEnabled))
      .def_property_readonly("_daprofile", PYX_OWN(J, _daprofile))
      .def_property_readonly("sendOperator", PYX_OWN(J, sendOperator))
      .def_property_readonly("_xrNumber", PYX_OWN(J, _xrNumber))
      .def_property_readonly("_logPrefixCtr", &J::_logPrefixCtr)
      .def_property_readonly("_dtaskProfile", &J::_dtaskProfile);

  // Hooks.
  cls.def("_IncEuRNumber", PYX_OWN(J, _IncEuRNumber))
      .def("_PropagateVitalBroker", [](J& s, O v) { return s.J::_PropagateVitalBroker(v); },
           py::arg("vitalBroker_") = py::none())
      .def("_GetLcCompID", PYX_OWN(J, _GetLcCompID))
      .def("_StartTask", [](J& s, O a, O b, O c) { return s.J::_StartTask(a, b, c); },
           py::arg("semStart_") = py::none(), py::arg("tskOpPCheck_") = py::none(), py::arg("curTask_") = py::none())
      .def("_StopTask", [](J& s, O a, O b, O c, O d) { return s.J::_StopTask(a, b, c, d); },
           py::arg("bCancel_") = false, py::arg("semStop_") = py::none(), py::arg("tskOpPCheck_") = py::none(),
           py::arg("curTask_") = py::none())
      .def("_JoinTask", [](J& s, O a, O b, O c) { return s.J::_JoinTask(a, b, c); }, py::arg("timeout_") = py::none(),
           py::arg("tskOpPCheck_") = py::none(), py::arg("curTask_") = py::none())
      .def("_PcSelfCheck", PYX_OWN(J, _PcSelfCheck))
      .def("_CreateCeaseTLB", [](J& s, O b) { return s.J::_CreateCeaseTLB(pyx::Truth(b)); },
           py::arg("bEnding_") = false)
      .def("_CleanUp", PYX_OWN(J, _CleanUp));

  // Private members, under the names the class's own code would reach them by.
  cls.def("_CoreJob__SyncStart", [](J& s) { s.SyncStart(); })
      .def("_CoreJob__HelperA", &J::RunHostThreadBody)
      .def(
          "_CoreJob__CleanUpOnCtorFailure",
          [](J& s, O e, O c, O b, O p, O a, O d) { s.CleanUpOnCtorFailure(e, c, b, p, a, d); },
          py::arg("tskError_") = py::none(), py::arg("terrCIF_") = py::none(), py::arg("tskBadge_") = py::none(),
          py::arg("fwtPrf_") = py::none(), py::arg("ma_") = py::none(), py::arg("md_") = py::none());
  // Names and getters alternate, so an entry is added or removed as a pair. __md, __r and __tp
  // answer through the same methods as _tdMtx, _dxUnit and _dtaskProfile above.
  pyx::DefReadOnly(cls,
                   "__logPrefix", &J::LogPrefix,
                   "__resourceTimer", &J::ResourceTimer,
                   "__s", &J::PendingStartSem,
                   "__bA", &J::OwnsProfile,
                   "__ma", &J::ApiMutex,
                   "__md", PYX_OWN(J, _tdMtx),
                   "__tp", &J::_dtaskProfile,
                   "__r", PYX_OWN(J, _dxUnit));
}
