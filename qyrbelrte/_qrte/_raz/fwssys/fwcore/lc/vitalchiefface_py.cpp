/*
 * Exposes the guard's callback interface to Python, building the C++ class itself for a direct
 * instance and the trampoline for a Python subclass, whose overrides then receive the guard's
 * calls.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchiefface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalchiefface, m) {
  using T = _TILcManager;
  using PyT = PyTILcManagerT<T>;
  // Must run before the class is bound: pybind11 refuses a class whose base type is not yet
  // registered.
  pyx::ImportRuntime({"fwssys.fwcore.lc.runvitality"});

  // Each method body names `T::` to bypass virtual dispatch, so a subclass's super() call gets the
  // neutral answer without passing through the trampoline's override lookup again.
  py::class_<T, _RunVitalityDriver, PyT, std::shared_ptr<T>>(m, "_TILcManager")
      .def(py::init([](O p) { return new T(_OwnerPass::FromPy(p)); },
                    [](O p) { return new PyT(_OwnerPass::FromPy(p)); }),
           py::arg("ppass_"))
      // The interface's own answers (a subclass reaches them through super()).
      .def("_HMBS", [](T& s, O p, O o, O x) { return s.T::_HMBS(p, o, x); }, py::arg("ppass_"),
           py::arg("startOptions_"), py::arg("mainXT_") = py::none())
      .def("_TIFOnLcFailure", [](T& s, O c, O e, O t, O b) { return s.T::_TIFOnLcFailure(c, e, t, pyx::Truth(b)); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_"), py::arg("bPrvRequestReply_"))
      .def("_TIFOnLcShutdownRequest", [](T& s, O r) { return s.T::_TIFOnLcShutdownRequest(r); },
           py::arg("sdRequest_"))
      .def("_TIFFinalizeStopFW", [](T& s, O b) { return s.T::_TIFFinalizeStopFW(pyx::Truth(b)); },
           py::arg("bCleanUpVitalChief_"))
      .def("_TIFOnGuardCycle", [](T& s) { s.T::_TIFOnGuardCycle(); })
      .def("_ToString", [](T& s) { return s.T::_ToString(); });
}
