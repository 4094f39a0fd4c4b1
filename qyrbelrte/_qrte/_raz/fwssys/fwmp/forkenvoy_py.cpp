/*
 * Exposes the child-process agent to Python as the module `forkenvoy`. Making an agent takes two
 * steps: the factory builds an empty C++ object, then the initialiser runs `Construct` on it with
 * the Python object itself and the target, names and size limit. State queries and exit data
 * become read-only attributes, while start, join and terminate are methods that pass their Python
 * arguments straight to the agent. The order of the blocks matters: the runtime modules are
 * imported before the class is declared, and the override marks and documentation work on names
 * bound earlier.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"


PYBIND11_MODULE(forkenvoy, m) {
  using A = _XProcessAgent;
  using AAlias = PyAbsSlotsObjectT<A>;
  // Comes before the class below is declared, because pybind11 refuses a class whose C++ base
  // classes no imported module has registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.assys.corecommons",
                      "fwssys.fwcore.logging.plainjournalface", "fwtdb.corewordingvault", "fwssys.fwmp.forkcondition",
                      "fwssys.fwmp.pxs.forkterms", "fwssys.assys.ifs.forkweaveface"});

  py::class_<A, _AbsSlotsObject, _IForkEnvoy, AAlias, std::shared_ptr<A>> cls(m, "_XProcessAgent");
  // pybind11 calls the first factory for the class itself and the second for a Python subclass.
  // The alias object is what lets C++ virtual calls reach methods overridden in Python.
  cls.def(py::init([] { return new A(); }, [] { return new AAlias(); }));
  // The connection is made once the agent's Python object exists: it is handed the agent.
  pyx::DefInit(
      cls, [](O self, O target_, O aliasn_, O pname_, O maxSDSize_) {
        self.cast<A&>().Construct(self, target_, aliasn_, pname_, maxSDSize_);
      },
      py::arg("target_"), py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(),
      py::arg("maxSDSize_") = py::none());
  // Makes a getter for one field, which captures the field's index by value because the getter
  // outlives this function. It reads through `FieldValue`, which does not take the agent's lock
  // `__l`.
  auto field = [](A::Field f) { return [f](const A& a) { return a.FieldValue(f); }; };
  pyx::DefReadOnly(cls, "_isAttachedToFW", &A::_isAttachedToFW, "_isStarted", &A::_isStarted, "_isTerminated",
                   &A::_isTerminated, "_xprocessPID", field(A::kPid), "_xprocessName", field(A::kPn),
                   "_xprocessAliasName", field(A::kPan), "__isInvalid", &A::isInvalid);
  pyx::DefReadOnly(cls, "_isRunning", &A::_isRunning, "_isDone", &A::_isDone, "_isFailed", &A::_isFailed,
                   "_isTerminatedByCmd", &A::_isTerminatedByCmd, "_xprocessExitCode", &A::_xprocessExitCode,
                   "_xprocessExitCodeAsStr", &A::_xprocessExitCodeAsStr, "_xprocessSuppliedData",
                   &A::_xprocessSuppliedData, "_xprocessException", &A::_xprocessException);
  // Exposes each raw field under its class-private name. The index serves both as the `Field`
  // value and as the position in `kFieldNames`, so enum and name table must keep the same order:
  // index 3 is `kPid` and "__pid". Adding 2 skips the leading underscores, so "pid" is what
  // `PrivateName` receives.
  for (size_t i = 0; i < A::kFieldCount; ++i) {
    cls.def_property_readonly(pyx::PrivateName(cls, A::kFieldNames[i] + 2).c_str(),
                              field(static_cast<A::Field>(i)));
  }
  // The name is spelled as Python mangles `__UpdateTermState` inside the class. The binding takes
  // no lock, so a caller from Python must already hold `__l`, as in C++.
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
  // Reads each method back from the class and replaces it with its marked version, so this has to
  // follow the definitions above.
  for (const char* name : {"_OnPTerminated", "_DetachFromFW"}) {
    py::setattr(cls, name, override(pyx::detail::OwnAttr(cls, name)));
  }
  pyx::Document(
      cls,
      "A child process's agent (made by the gate's eCreatePA: target_, aliasn_, pname_, maxSDSize_): runs\n"
      "target_ in a new process and hands back its result or its failure. Time-outs: an int is\n"
      "milliseconds, a float seconds. An agent that is not valid answers False or None.",
      {
          {"_Start", "Starts the child process, which calls the target with these arguments. Answers True when it\n"
                     "started."},
          {"_Join", "Waits until the child has ended, at most maxWTime_ (int ms, float s; None or 0: no limit).\n"
                    "Answers True when it has ended."},
          {"_Terminate", "Ends the child process. Answers True when it was asked to end."},
          {"_CleanUp", "Gives up the connection to the child; what the agent recorded stays readable."},
          {"_ToString", "Answers a text naming the child, its process id and its state."},
          {"_OnPTerminated", "Records the child's end (called by the runtime): its state, exit code and result."},
          {"_DetachFromFW", "Detaches the agent from the framework (called at its shutdown)."},
          {"_isAttachedToFW", "Whether the agent is attached to the framework."},
          {"_isStarted", "Whether the child process has been started."},
          {"_isTerminated", "Whether the child process has ended (also before it was started)."},
          {"_isRunning", "Whether the child process runs."},
          {"_isDone", "Whether the child process has ended normally."},
          {"_isFailed", "Whether the child process has failed (its target raised, or its result could not be\n"
                        "handed back)."},
          {"_isTerminatedByCmd", "Whether the child process was ended by _Terminate."},
          {"_xprocessPID", "The child's process id once started, else None."},
          {"_xprocessName", "The child process's name once started, else None."},
          {"_xprocessAliasName", "The agent's alias name (aliasn_, or a generated one)."},
          {"_xprocessExitCode", "The child's exit code once it has ended, else None."},
          {"_xprocessExitCodeAsStr", "The child's exit code as a text naming its reason, else None."},
          {"_xprocessSuppliedData", "What the target returned (pickled across), or None."},
          {"_xprocessException", "The child's failure (IPTException: message, code, reason), or None."},
      });
}
