#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(forkweaveface, m) {
  using pyx::Opt;
  using pyx::Req;
  // The state in which a child ended, as `_OnPTerminated` hands it over.
  m.attr("_EPState") = pyx::RuntimeModule("fwssys.fwmp.forkcondition").attr("_EPState");

  py::class_<_IForkEnvoy, std::shared_ptr<_IForkEnvoy>> envoy(m, "_IForkEnvoy");
  envoy.def(py::init<>());
  pyx::DefFaceProps(envoy, {"_isAttachedToFW", "_isStarted", "_isTerminated", "_xprocessPID", "_xprocessName",
                            "_xprocessAliasName"});
  pyx::DefFaceOp(envoy, "_OnPTerminated", {Req("tst_"), Req("xc_"), Req("sd_")});
  pyx::DefFaceOp(envoy, "_DetachFromFW", {});

  // Its constructor runs the next one in the object's order of classes (for an
  // implementation that lists it last, the root's).
  py::class_<_IXProcConn, std::shared_ptr<_IXProcConn>> conn(m, "_IXProcConn");
  conn.def(py::init<>());
  pyx::DefChainedInit(conn);
  pyx::DefFaceProps(conn, {"_xprocessAgent"});
  pyx::DefFaceOp(conn, "_ConfirmPUID", {});
  pyx::DefFaceOp(conn, "_CleanUp", {});

  py::class_<_ICoreForkRoster, std::shared_ptr<_ICoreForkRoster>> roster(m, "_ICoreForkRoster");
  roster.def(py::init<>());
  pyx::DefFaceOp(roster, "_AddProcess", {Req("xprocConn_"), Req("puid_")});
  pyx::DefFaceOp(roster, "_GetXProcesses", {Opt("lstPIDs_")});
}
