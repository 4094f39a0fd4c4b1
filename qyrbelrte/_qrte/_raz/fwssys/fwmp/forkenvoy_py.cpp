#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"


PYBIND11_MODULE(forkenvoy, m) {
  using A = _XProcessAgent;
  using AAlias = PyAbsSlotsObjectT<A>;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.assys.corecommons",
                      "fwssys.fwcore.logging.plainjournalface", "fwtdb.corewordingvault", "fwssys.fwmp.forkcondition",
                      "fwssys.fwmp.pxs.forkterms", "fwssys.assys.ifs.forkweaveface"});

  py::class_<A, _AbsSlotsObject, _IForkEnvoy, AAlias, std::shared_ptr<A>> cls(m, "_XProcessAgent");
  cls.def(py::init([] { return new A(); }, [] { return new AAlias(); }));
  // The connection is made once the agent's Python object exists: it is handed the agent.
  pyx::DefInit(
      cls, [](O self, O target_, O aliasn_, O pname_, O maxSDSize_) {
        self.cast<A&>().Construct(self, target_, aliasn_, pname_, maxSDSize_);
      },
      py::arg("target_"), py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(),
      py::arg("maxSDSize_") = py::none());
  auto field = [](A::Field f) { return [f](const A& a) { return a.FieldValue(f); }; };
  pyx::DefReadOnly(cls, "_isAttachedToFW", &A::_isAttachedToFW, "_isStarted", &A::_isStarted, "_isTerminated",
                   &A::_isTerminated, "_xprocessPID", field(A::kPid), "_xprocessName", field(A::kPn),
                   "_xprocessAliasName", field(A::kPan), "__isInvalid", &A::isInvalid);
  pyx::DefReadOnly(cls, "_isRunning", &A::_isRunning, "_isDone", &A::_isDone, "_isFailed", &A::_isFailed,
                   "_isTerminatedByCmd", &A::_isTerminatedByCmd, "_xprocessExitCode", &A::_xprocessExitCode,
                   "_xprocessExitCodeAsStr", &A::_xprocessExitCodeAsStr, "_xprocessSuppliedData",
                   &A::_xprocessSuppliedData, "_xprocessException", &A::_xprocessException);
  for (size_t i = 0; i < A::kFieldCount; ++i) {
    cls.def_property_readonly(pyx::PrivateName(cls, A::kFieldNames[i] + 2).c_str(),
                              field(static_cast<A::Field>(i)));
  }
  cls.def("_XProcessAgent__UpdateTermState", &A::UpdateTermState)
      .def("_OnPTerminated", [](A& a, O t, O x, O s) { a._OnPTerminated(t, x, s); }, py::arg("tst_"), py::arg("xc_"),
           py::arg("sd_"))
      .def("_DetachFromFW", &A::_DetachFromFW)
      .def("_Start", [](A& a, py::args args_, py::kwargs kwargs_) { return a._Start(args_, kwargs_); })
      .def("_Join", [](A& a, O t) { return a._Join(t); }, py::arg("maxWTime_") = py::none())
      .def("_Terminate", &A::_Terminate)
      .def("_CleanUp", PYX_OWN(A, _CleanUp))
      .def("_ToString", PYX_OWN(A, _ToString));
  // Marked as the agent's own versions of the interface's operations.
  O override = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("override"_n);
  for (const char* name : {"_OnPTerminated", "_DetachFromFW"}) {
    py::setattr(cls, name, override(pyx::detail::OwnAttr(cls, name)));
  }
}
