#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/coregatelinkface.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(coregatelinkface, m) {
  using pyx::Opt;
  using pyx::Req;
  py::module_ skp = pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus");
  py::module_ api = py::module_::import("qyrbelrte.api");
  m.attr("ILcFailure") = api.attr("ILcFailure");
  m.attr("IRCTask") = api.attr("IRCTask");
  m.attr("IRCCommTask") = api.attr("IRCCommTask");
  m.attr("_IXTask") = pyx::RuntimeModule("fwssys.assys.ifs.jobweaveface").attr("_IXTask");
  m.attr("_ProtAbsSlotsObject") = skp.attr("_ProtAbsSlotsObject");

  using G = _ICoreGateLink;
  using PyG = PyAbsSlotsObjectT<G>;
  py::class_<G, _ProtAbsSlotsObject, PyG, std::shared_ptr<G>> cls(m, "_ICoreGateLink");
  // The owner's pass goes on to the owner-protected base, which bans a plain clean-up.
  cls.def(py::init([](py::object p) { return new G(_OwnerPass::FromPy(p)); },
                   [](py::object p) { return new PyG(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"));
  pyx::DefFaceOp(cls, "_IsLcErrorFree", {});
  pyx::DefFaceOp(cls, "_IsXTaskRunning", {Req("xtUID_")});
  pyx::DefFaceOp(cls, "_GetLcFailure", {});
  pyx::DefFaceOp(cls, "_GetXTask", {Opt("xtUID_", py::int_(0))});
  pyx::DefFaceOp(cls, "_GetCurXTask", {Opt("bRcTask_", py::bool_(false))});
  pyx::DefFaceOp(cls, "_GetCurRcTask", {});
  pyx::DefFaceOp(cls, "_StopFW", {});
  pyx::DefFaceOp(cls, "_JoinFW", {});
  pyx::DefFaceOp(cls, "_JoinTasks", {Opt("tasks_"), Opt("timeout_")});
  pyx::DefFaceOp(cls, "_JoinProcesses", {Opt("procs_"), Opt("timeout_")});
  pyx::DefFaceOp(cls, "_TerminateProcesses", {Opt("procs_")});
  // The clean-up hook that the owner's request runs; empty, it ends the chain of the
  // implementations' versions.
  cls.def("_CleanUpByOwnerRequest", [](G&) {});
}
