#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobpacer.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(appjobpacer, m) {
  using namespace qyr;
  using P = _AppJobPacer;
  using T = _ERblApiFuncTag;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basestepper");

  py::class_<P, _AbsRunnable, PyAbsRunnableT<P>, std::shared_ptr<P>> cls(m, "_AppJobPacer");
  cls.def(py::init([] { return new P(); }, [] { return new PyAbsRunnableT<P>(); }));
  pyx::DefInit(cls, [](O self, O utConn_) { self.cast<P&>().ConstructPacer(self, utConn_); }, py::arg("utConn_"));
  // The executables the run loop finds by name.
  cls.def("_SetUpExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTSetUpExecutable); })
      .def("_RunExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTRunExecutable); })
      .def("_TearDownExecutable", [](P& p) { return p.ExecuteApiFunc_(T::eRFTTearDownExecutable); })
      .def("_ProcessExternalMsg", [](P& p, O msg, O cb) { return p.ExecuteApiFunc_(T::eRFTProcessExternalMsg, msg, cb); },
           py::arg("msg_"), py::arg("callback_") = py::none())
      .def("_ProcessInternalMsg", [](P& p, O msg, O cb) { return p.ExecuteApiFunc_(T::eRFTProcessInternalMsg, msg, cb); },
           py::arg("msg_"), py::arg("callback_") = py::none())
      .def_static("_GetMCApiMNL", [] { return py::list(); })
      .def_property_readonly("_AppJobPacer__isInvalid", [](const P& p) { return p.isInvalid_(); })
      .def("_CleanUp", PYX_OWN(P, _CleanUp));
}
