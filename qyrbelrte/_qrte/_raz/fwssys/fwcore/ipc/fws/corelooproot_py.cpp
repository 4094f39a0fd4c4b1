#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corelooproot.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"

PYBIND11_MODULE(corelooproot, m) {
  using namespace qyr;
  using R = _CoreLoopRoot;
  using O = py::object;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basecoreduty"})
    py::module_::import(mod);

  py::class_<R, _AbsFwService, PyAbsRunnableT<R>, std::shared_ptr<R>> cls(m, "_CoreLoopRoot");
  cls.def(py::init([] { return new R(); }, [] { return new PyAbsRunnableT<R>(); }));
  O rawInit = cls.attr("__init__");
  cls.attr("__init__") = py::cpp_function(
      [rawInit](O self) {
        auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
        if (inst->get_value_and_holder().holder_constructed()) return;
        rawInit(self);
        self.cast<R&>().ConstructRoot(self);
      },
      py::name("_CoreLoopRoot__init"), py::is_method(cls));
  cls.attr("_CoreLoopRoot__mcamn") = R::MandatoryNames();
  cls.def("_StartFWCs", &R::_StartFWCs)
      .def_property_readonly("_isAwaitingCustomSetup", &R::_isAwaitingCustomSetup)
      .def_property_readonly("_isCustomSetupDone", &R::_isCustomSetupDone)
      .def_property_readonly("_isCustomSetupFailed", &R::_isCustomSetupFailed)
      .def_property_readonly("_md", &R::DataMutex)
      .def_property_readonly("_CoreLoopRoot__dc", &R::ServiceMap)
      .def_property_readonly("_CoreLoopRoot__bA", &R::AwaitingFlag)
      .def("_CoreLoopRoot__AddFws", [](R& r, O id, O f) { return r.AddFws(id, f); }, py::arg("fwSID_"),
           py::arg("fwc_"))
      .def("_CleanUp", [](R& r) { r.R::_CleanUp(); });
  pyx::DefStatic(cls, "_GetMCApiMNL", [] { return R::_GetMCApiMNL(); });
}
