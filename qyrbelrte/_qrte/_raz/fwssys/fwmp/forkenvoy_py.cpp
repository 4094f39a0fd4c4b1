#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(forkenvoy, m) {
  using namespace qyr;
  using A = _XProcessAgent;
  using AAlias = PyAbsSlotsObjectT<A>;
  using O = py::object;
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                          "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                          "qyrbelrte._qrte._raz.fwssys.fwmp.forkcondition",
                          "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkterms"})
    py::module_::import(dep);
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface");

  py::class_<A, _AbsSlotsObject, _IForkEnvoy, AAlias, std::shared_ptr<A>> cls(m, "_XProcessAgent");
  cls.def(py::init([] { return new A(); }, [] { return new AAlias(); }));
  // The connection is made once the agent's Python object exists: it is handed the agent.
  pyx::DefInit(
      cls, [](O self, O target_, O aliasn_, O pname_, O maxSDSize_) {
        self.cast<A&>().Attach(self, target_, aliasn_, pname_, maxSDSize_);
      },
      py::arg("target_"), py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(),
      py::arg("maxSDSize_") = py::none());
  auto field = [](A::Field f) { return [f](const A& a) { return a.FieldValue(f); }; };
  pyx::DefReadOnly(cls, "_isAttachedToFW", &A::_isAttachedToFW, "_isStarted", &A::_isStarted, "_isTerminated",
                   &A::_isTerminated, "_xprocessPID", field(A::kPid), "_xprocessName", field(A::kPn),
                   "_xprocessAliasName", field(A::kPan), "_xprocessExitCode", field(A::kPxc), "__isInvalid", &A::isInvalid);
  pyx::DefReadOnly(cls, "__pn", field(A::kPn), "__l", field(A::kL), "__pan", field(A::kPan), "__pid", field(A::kPid),
                   "__uid", field(A::kUid), "__pxc", field(A::kPxc), "__psd", field(A::kPsd), "__xpc", field(A::kXpc),
                   "__tst", field(A::kTst), "__pxcp", field(A::kPxcp));
  cls.def("_XProcessAgent__UpdateTermState", &A::UpdateTermState)
      .def("_DetachFromFW", &A::_DetachFromFW)
      .def("_CleanUp", PYX_OWN(A, _CleanUp))
      .def("_ToString", PYX_OWN(A, _ToString));
}
