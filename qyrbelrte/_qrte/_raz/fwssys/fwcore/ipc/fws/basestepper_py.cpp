#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"

PYBIND11_MODULE(basestepper, m) {
  using namespace qyr;
  using R = _AbsRunnable;
  using PyR = PyAbsSlotsObjectT<R>;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");

  // Python subclasses describe runnables: the callbacks their classes define are the
  // callbacks the runnable provides.
  py::class_<R, _AbsSlotsObject, PyR, std::shared_ptr<R>> cls(m, "_AbsRunnable");
  cls.def(py::init([](py::object t, py::object c, py::object xm, py::object a, py::object card, py::object skip) {
                     return new R(t, c, xm, a, card, pyx::Truth(skip));
                   },
                   [](py::object t, py::object c, py::object xm, py::object a, py::object card, py::object skip) {
                     return new PyR(t, c, xm, a, card, pyx::Truth(skip));
                   }),
          py::arg("rblType_") = py::none(), py::arg("ruzarConn_") = py::none(), py::arg("rblXM_") = py::none(),
          py::arg("runLogAlert_") = py::none(), py::arg("txCard_") = py::none(), py::arg("doSkipSetup_") = false)
      .def_property_readonly("_rblType", &R::_rblType)
      .def_property_readonly("_isInvalid", &R::_isInvalid)
      .def_property_readonly("_utConn", &R::_utConn)
      .def_property_readonly("_utAgent", &R::_utAgent)
      .def_property_readonly("_iqueue", &R::_iqueue)
      .def_property_readonly("_xqueue", &R::_xqueue)
      .def_property_readonly("_isProvidingInternalQueue", [](py::handle self) { return R::IsProvidingInternalQueue(self); })
      .def_property_readonly("_isProvidingExternalQueue", [](py::handle self) { return R::IsProvidingExternalQueue(self); })
      .def_property_readonly("_isProvidingAutoManagedExternalQueue",
                             [](py::handle self) { return R::IsProvidingAutoManagedExternalQueue(self); })
      .def_property_readonly("_isProvidingRunExecutable", [](py::handle self) { return R::IsProvidingRunExecutable(self); })
      .def("_RblSetTaskProfile", [](py::handle self, py::object fwtPrf_) { R::_RblSetTaskProfile(self, fwtPrf_); },
           py::arg("fwtPrf_"));
}
