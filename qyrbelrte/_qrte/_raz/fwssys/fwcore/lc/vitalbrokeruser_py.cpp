/*
 * Builds the Python module `vitalbrokeruser`, which exposes the proxy client as a class that
 * Python can subclass. Queries without arguments are bound from tables of name and proxy method,
 * and go through `Ask` with the answer to give when no proxy is set. Forwards with arguments are
 * bound one by one. The three task hooks are static and go to `jobvitalhooks`, so they need a task
 * but no client instance.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobvitalhooks.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

PYBIND11_MODULE(vitalbrokeruser, m) {
  using namespace qyr;
  using U = _VitalBrokerUser;
  using B = _IVitalBroker;
  using namespace shortnames;
  // Runs before the class is bound, because its base `_AbsSlotsObject` has to be registered with
  // pybind11 by then.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.logging.plainjournalface",
                      "fwssys.fwcore.lc.vitalterms", "fwssys.fwcore.ipc.tsk.jobkit"});

  using PyU = PyVitalBrokerUserT<U>;
  // Naming `PyU` here makes it the alias class, the one through which C++ calls can reach methods
  // overridden in Python. The shared holder matches the `shared_ptr` ownership used on the C++
  // side.
  py::class_<U, _AbsSlotsObject, PyU, std::shared_ptr<U>> cls(m, "_VitalBrokerUser");
  // pybind11 picks the first factory for the exact class and the second for a Python subclass, so
  // plain clients don't pay for the override lookup. Both return a new object that the holder
  // takes over. `bForceUnset_` is accepted as any object and judged by its truth value.
  cls.def(py::init([] { return new U(); }, [] { return new PyU(); }))
      // This class's own clean-up, as subclasses reach it through their base chain.
      .def("_CleanUp", PYX_OWN(U, _CleanUp))
      // Virtual: a C++ client's own answer; a Python override's super() reaches the base's.
      .def("_PcIsMonitoringLcModeChange", [](U& s) { return s._PcIsMonitoringLcModeChange(); })
      .def("_PcClientName", [](U& s) { return s._PcClientName(); })
      // The client's own check (a task class's override is reached from it through super()).
      .def("_PcSelfCheck", PYX_OWN(U, _PcSelfCheck))
      .def("_PcSetVitalBroker", [](U& self, O p, O f) { self._PcSetVitalBroker(p, pyx::Truth(f)); },
           py::arg("lcPxy_"), py::arg("bForceUnset_") = false)
      .def("_HMPKME", [](U& s, O nm) { return s._HMPKME(nm); }, py::arg("nm_"));

  // The forwards answer as the proxy answers; without a proxy, false or none.
  for (const auto& [name, q] : {std::pair{"_PcIsLcOperable", &B::_PxyIsLcOperable},
                                std::pair{"_PcIsLcCoreOperable", &B::_PxyIsLcCoreOperable},
                                std::pair{"_PcIsVitalBrokerModeNormal", &B::_PxyIsVitalBrokerModeNormal},
                                std::pair{"_PcIsVitalBrokerModeShutdown", &B::_PxyIsVitalBrokerModeShutdown},
                                std::pair{"_PcIsMainXTaskStarted", &B::_PxyIsMainXTaskStarted},
                                std::pair{"_PcIsMainXTaskStopped", &B::_PxyIsMainXTaskStopped},
                                std::pair{"_PcIsMainXTaskFailed", &B::_PxyIsMainXTaskFailed},
                                std::pair{"_PcIsJobRosterFailed", &B::_PxyIsJobRosterFailed},
                                std::pair{"_PcHasLcAnyFailureState", &B::_PxyHasLcAnyFailureState}}) {
    // The member pointer is copied into the lambda because the loop's bindings end with each turn.
    // This `Ask` takes the fallback as its second argument and hands back a Python object, unlike
    // the one-argument form, which reduces the answer to a C++ bool.
    cls.def(name, [q = q](const U& s) { return s.Ask(q, py::bool_(false)); });
  }
  cls.def("_PcIsLcMonShutdownEnabled", [](const U& s) { return s.AskLcMonShutdownEnabled(); })
      .def("_PcIsJobRosterAvailable", [](const U& s) { return s.AskJobRosterAvailable(); });
  // The rows of such a table must all have one pair type, so only proxy methods with the same
  // signature fit; a query that takes arguments needs a binding of its own.
  for (const auto& [name, q] : {std::pair{"_PcGetCurProxyInfo", &B::_PxyGetCurProxyInfo},
                                std::pair{"_PcGetJobRoster", &B::_PxyGetJobRoster},
                                std::pair{"_PcGetTJobRoster", &B::_PxyGetTJobRoster}}) {
    // These queries yield objects, so the fallback is none and callers must test for it before
    // using the result.
    cls.def(name, [q = q](const U& s) { return s.Ask(q, py::none()); });
  }
  // For the failure queries and the notification `atask_` may be left out and is then passed on as
  // None; `_PcSetLcOperationalState` requires it. The hooks take the task as `self_`, an ordinary
  // argument of a static method. Their defaults differ: `bSetOnly_` is false, but
  // `bCaughtByApiXtor_` is true, so a caller in the other situation has to pass false explicitly.
  cls.def("_PcGetVitalCausePane", [](const U& s) { return s._PcGetVitalCausePane(); })
      .def("_PcHasLcCompAnyFailureState", [](const U& s, O c, O t) { return s.HasLcCompAnyFailureState(c, t); },
           py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("_PcGetLcCompFrcView", [](const U& s, O c, O t) { return s._PcGetLcCompFrcView(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PcNotifyLcFailure", [](const U& s, O c, O e, O t) { s._PcNotifyLcFailure(c, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_") = py::none())
      .def("_PcSetLcOperationalState", [](const U& s, O c, O f, O t) { return s.SetLcOperationalState(c, f, t); },
           py::arg("lcCID_"), py::arg("bStartStopFlag_"), py::arg("atask_"))
      .def_static("_HMPKUSTZ", [](O s, O n, O b) { return jobvitalhooks::_HMPKUSTZ(s, n, pyx::Truth(b)); }, py::arg("self_"),
                  py::arg("newState_"), py::arg("bSetOnly_") = false)
      .def_static("_HMPKUSLF", [](O s) { return jobvitalhooks::_HMPKUSLF(s); }, py::arg("self_"))
      .def_static("_HMPKBA", [](O s, O x, O b) { return jobvitalhooks::_HMPKBA(s, x, pyx::Truth(b)); }, py::arg("self_"),
                  py::arg("xcp_"), py::arg("bCaughtByApiXtor_") = true)
      .def("_PcIsVitalBrokerSet", &U::_PcIsVitalBrokerSet)
      .def("_PcGetVitalBroker", &U::_PcGetVitalBroker)
      .def("_HMPKMU", &U::_HMPKMU);
  // Read-only access to the private state. `__p` and `__m` each take the client's lock separately,
  // so two reads around a set or unset by another thread can show a proxy and a mode that do not
  // belong together.
  pyx::DefReadOnly(cls,
                   "__isProxySet", &U::_PcIsVitalBrokerSet,
                   "__p", &U::_PcGetVitalBroker,
                   "__m", &U::_lastSeenMode);
}
