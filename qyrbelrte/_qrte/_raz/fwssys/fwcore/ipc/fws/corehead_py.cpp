/*
 * Binds the C++ core head as the Python extension module `corehead`, with construction in two
 * steps and the interface class appended to the bases at the end.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corehead.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corehead, m) {
  using H = _CoreHead;
  // pybind11 refuses a class whose base is not registered yet, so the imports must come before
  // `class_` names `_CoreJob`.
  pyx::ImportRuntime({"fwssys.fwcore.ipc.tsk.corejob", "fwssys.fwcore.ipc.tsk.corejobplan",
                      "fwssys.fwcore.ipc.fws.coreloop", "fwssys.fwcore.lc.lcmn.vitalwatchcore",
                      "fwssys.fwcore.lc.vitalbrokerterms"});
  py::object iface = pyx::RuntimeModule("fwssys.fwcore.ipc.fws.coreheadface").attr("_ICoreHead");

  py::class_<H, _CoreJob, std::shared_ptr<H>> cls(m, "_CoreHead");
  // Makes a bare object only; `ConstructHead` needs the Python object itself next to the monitor,
  // so it follows in the initialiser below.
  cls.def(py::init([] { return new H(); }));
  pyx::DefInit(cls, [](O self, O lcMon_) { self.cast<H&>().ConstructHead(self, lcMon_); }, py::arg("lcMon_"));
  // The `_CoreHead__` names further down are Python's mangled form: `self.__mp` written inside a
  // Python class `_CoreHead` finds `_profile`.
  cls.def("_StartCoreHead", [](H& h, O s) { return h._StartCoreHead(s); }, py::arg("semStart_"))
      .def("_StopCoreHead", [](H& h, O s) { return h._StopCoreHead(s); }, py::arg("semStop_") = py::none())
      .def("_FinalizeCustomSetup", &H::_FinalizeCustomSetup)
      .def("_ProcShutdownAction", [](H& h, O a, O f, O e, O t) { return h._ProcShutdownAction(a, f, e, t); },
           py::arg("sdAction_"), py::arg("failedCompID_") = py::none(), py::arg("frcError_") = py::none(),
           py::arg("atask_") = py::none())
      .def("_CleanUp", PYX_OWN(H, _CleanUp))
      .def_property_readonly("_CoreHead__mp", &H::_profile)
      .def_property_readonly("_CoreHead__mr", &H::_mainService)
      .def_property_readonly_static("_CoreHead__sgltn", [](O) { return H::_Registered(); });
  // pybind11 takes bound bases only; the interface (no members, no layout) joins them last.
  cls.attr("__bases__") = py::make_tuple(cls.attr("__bases__")[py::int_(0)], iface);
}
