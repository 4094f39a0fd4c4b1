/*
 * Binds the main service base as a Python class open to subclassing: creation makes an empty C++
 * object, then the init step runs the real construction on it.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corelooproot.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"

PYBIND11_MODULE(corelooproot, m) {
  using R = _CoreLoopRoot;
  // basecoreduty has to load first: pybind11 refuses a class whose C++ base is not yet registered.
  pyx::ImportRuntime({"fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.base.clocktools", "fwssys.fwcore.base.gracespan",
                      "fwssys.fwcore.ipc.tsk.jobtimesheet", "fwssys.fwcore.ipc.fws.basecoreduty"});

  py::class_<R, _AbsFwService, PyAbsRunnableT<R>, std::shared_ptr<R>> cls(m, "_CoreLoopRoot");
  // pybind11 picks the second factory for Python subclasses, so that C++ calls can reach their
  // overrides.
  cls.def(py::init([] { return new R(); }, [] { return new PyAbsRunnableT<R>(); }));
  pyx::DefInit(cls, [](O self) { self.cast<R&>().ConstructRoot(self); });
  // Spelt as Python mangles `__mcamn` inside the class; the list is built once, at import.
  cls.attr("_CoreLoopRoot__mcamn") = R::MandatoryNames();
  cls.def("_StartFWCs", &R::_StartFWCs)
      .def("_CoreLoopRoot__AddFws", [](R& r, O id, O f) { return r.AddFws(id, f); }, py::arg("fwSID_"),
           py::arg("fwc_"))
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
  pyx::DefReadOnly(cls, "_isAwaitingCustomSetup", &R::_isAwaitingCustomSetup, "_isCustomSetupDone",
                   &R::_isCustomSetupDone, "_isCustomSetupFailed", &R::_isCustomSetupFailed, "_md", &R::DataMutex,
                   "__dc", &R::ServiceMap, "__bA", &R::AwaitingFlag);
  pyx::DefStatic(cls, "_GetMCApiMNL", [] { return R::_GetMCApiMNL(); });
}
