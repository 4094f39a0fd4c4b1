#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;

}  // namespace

PYBIND11_MODULE(forklink, m) {
  using L = _ForkLink;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.fwcore.lc.vitalbrokeruser", "fwssys.fwmp.forkcondition",
                      "fwssys.fwmp.pxs.forkterms", "fwssys.assys.ifs.forkweaveface"});
  // The child's target class is bound with the records that travel with it, so that a
  // spawned child loads only what its run needs; it is this module's class all the same.
  m.attr("_XProcessTarget"_n) =
      pyx::RuntimeModule("fwssys.fwmp.pxs.forkinfoswap").attr("_XProcessTarget"_n);
  // The host process class, read at each construction (the start method in force applies
  // at its start); loaded at the first one, not with this module.
  const std::string mod = m.attr("__name__"_n).cast<std::string>();
  m.def("__getattr__", [mod](const std::string& name_) -> O {
    if (name_ == "_PyProcess") return pyx::ImportAttr("multiprocessing", "Process");
    throw py::attribute_error("module '" + mod + "' has no attribute '" + name_ + "'");
  });

  py::class_<L, _VitalBrokerUser, _IXProcConn, std::shared_ptr<L>> cls(m, "_ForkLink");
  cls.def(py::init([] { return std::make_shared<L>(); }));
  pyx::DefInit(
      cls, [](O self, O xpa_, O target_, O aliasn_, O pname_, O maxSDSize_) {
        self.cast<L&>().ConstructLink(self, xpa_, target_, aliasn_, pname_, maxSDSize_);
      }, py::arg("xpa_"), py::arg("target_"), py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(),
      py::arg("maxSDSize_") = py::none());
  cls.def_property_readonly("isValid", &L::isValid)
      .def_property_readonly("_ForkLink__isInvalid", pyx::Not(&L::isValid))
      .def_property_readonly("_xprocessAgent", &L::_xprocessAgent)
      .def_property_readonly("_xprocessUID", &L::_xprocessUID)
      .def_property_readonly("_processPID", &L::_processPID)
      .def_property_readonly("_processName", &L::_processName)
      .def_property_readonly("_processAliasName", &L::_processAliasName)
      .def_property_readonly("_ForkLink__ma", &L::Mutex)
      .def_property_readonly("_ForkLink__pmiInst", [](const L&) { return L::PmiInst(); })
      .def("_ConfirmPUID", &L::_ConfirmPUID)
      .def("_GetPState", [](O self) { return self.cast<L&>()._GetPState(self); })
      .def("_StartProcess",
           [](O self, py::args a, py::kwargs k) { return self.cast<L&>()._StartProcess(self, a, k); })
      .def("_TerminateProcess", [](O self) { return self.cast<L&>()._TerminateProcess(self); })
      .def("_DetachFromFW", [](O self) { return self.cast<L&>()._DetachFromFW(self); })
      .def("_JoinProcess", [](L& l, O t) { return l._JoinProcess(t); }, py::arg("timeout_") = py::none())
      .def("_ForkLink__GetPState", [](L& l, O b) { return l.DecodeState(pyx::Truth(b)); },
           py::arg("bTermByCmd_") = false)
      .def("_ForkLink__CloseHostProc", [](L& l, O w) { return l.CloseHostProc(pyx::Truth(w)); },
           py::arg("bWait_") = true)
      .def("_CleanUp", [](L& l, O s) { l.CleanUpLink(pyx::Truth(s)); }, py::arg("bSkipMtx_") = false)
      .def("_ToString", &L::ToStringLink);
  // The private fields read and write as the host's private names.
  for (size_t i = 0; i < L::kFieldCount; ++i) {
    const auto f = static_cast<L::Field>(i);
    cls.def_property(pyx::PrivateName(cls, L::kFieldNames[i] + 2).c_str(),
                     [f](const L& l) { return l.FieldValue(f); }, [f](L& l, O v) { l.SetField(f, v); });
  }
  O override = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("override"_n);
  py::setattr(cls, "_ConfirmPUID", override(pyx::detail::OwnAttr(cls, "_ConfirmPUID")));

  pyx::DefStatic(cls, "_ClsDepInjection", [](O c, O k, O p) { return L::_ClsDepInjection(c, k, p); },
                 py::arg("dinjCmd_"), py::arg("ak_"), py::arg("pmi_"));
  pyx::DefStatic(cls, "_IsAvailable", [] { return L::_IsAvailable(); });
  pyx::DefStatic(cls, "_ForkLink__IsUnAvailable", [] { return L::IsUnAvailable(); });
  pyx::DefStatic(cls, "_ForkLink__IsPMISet", [] { return L::IsPMISet(); });
  pyx::DefStatic(cls, "_ForkLink__FetchExitCode", [](O h) { return L::FetchExitCode(h); }, py::arg("hproc_"));
  // The class-level slot; set as a class attribute it is replaced (a test puts it back so).
  cls.def_property_static("_ForkLink__pmi", [](O) { return L::ManagerSlot(); },
                          [](O, O v) { L::SetManagerSlot(v); });
}
