/*
 * Publishes the user task to Python as the class `_AppJob`, a thin layer in which nearly every
 * member hands over to the C++ object. A query reads the mirror held by that object and, while it
 * reports a connection, the connection too, so an answer may differ from one read to the next.
 * Importing the module runs the body once: the modules it relies on first, then the class, then
 * the class attributes shared by all tasks.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

// The imports have to stay ahead of the class: pybind11 raises at import when a base such as
// `_IAppJob` is not registered yet.
PYBIND11_MODULE(appjob, m) {
  using A = _AppJob;
  // The modules whose types the binding uses, in their order.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.assys.ifs.jobweaveface", "fwssys.fwmt.ruzar.appjobterms",
                      "fwssys.fwmt.ruzar.appjoblink"});

  // The task refers to the application's task object, which owns it through its agent. Reference
  // counts alone cannot free that cycle until LoosenFacade or TakeFacade lets go, so the collector
  // has to see the class.
  py::class_<A, _IAppJob, std::shared_ptr<A>> cls(m, "_AppJob", pyx::CollectorVisible<A>());
  cls.def(py::init([] { return new A(); }));
  pyx::DefInit(
      cls, [](O self, O uta_, O xtCfg_) { self.cast<A&>().Construct(self, uta_, xtCfg_); }, py::arg("uta_"),
      py::arg("xtCfg_"));

  // The text form and the execution unit's queries, in their order.
  cls.def("__str__", [](O self) { return self.cast<A&>()._ToString(self, true); })
      .def_property_readonly("_isAttachedToFW", &A::isConnected);
  struct Pred {
    const char* name = nullptr;
    // Must not be null: with a connection, StateVia passes it on to a strcmp.
    const char* conn = nullptr;
    const char* mirror = nullptr;  // none: false without a connection
  };
  // Example: once the connection is gone, `_isDone` is answered by the mirror's `mrIsDone`, while
  // `_isRunning` has no mirror name and reads False. On an invalid task they all read False.
  for (const Pred& p : {Pred{"_isStarted", "_isStarted", "mrIsStarted"}, Pred{"_isPendingRun", "_isPendingRun", nullptr},
                        Pred{"_isRunning", "_isRunning", nullptr}, Pred{"_isDone", "_isDone", "mrIsDone"},
                        Pred{"_isCanceled", "_isCanceled", "mrIsCanceled"}, Pred{"_isFailed", "_isFailed", "mrIsFailed"},
                        Pred{"_isStopping", "_isStopping", "mrIsStopping"},
                        Pred{"_isCanceling", "_isCanceling", "mrIsCanceling"},
                        Pred{"_isAborting", "_isAborting", "mrIsAborting"}}) {
    // The row is captured by value because the list it comes from ends with the loop; its pointers
    // stay good since they point to string literals.
    cls.def_property_readonly(p.name, [p](const A& a) { return a.State(p.conn, p.mirror); });
  }
  // Without a connection `_Stop` and `_Join` answer True, but `_Start` answers False.
  cls.def_property_readonly("_isTerminated", &A::_isTerminated)
      .def_property_readonly("_isTerminating", &A::_isTerminating)
      .def_property_readonly("_taskUID", [](const A& a) { return a.MirrorValue("mrRUzarUID"); })
      .def_property_readonly("_taskName", [](const A& a) { return a.MirrorValue("mrRUzarName"); })
      .def_property_readonly("_taskConfig", &A::_taskConfig)
      .def("_Start", [](A& a, py::args args, py::kwargs kwargs) { return a._Start(args, kwargs); })
      .def("_Stop", [](A& a, O c, O d) { return a._Stop(c, d); }, py::arg("bCancel_") = false,
           py::arg("bCleanupDriver_") = true)
      .def("_Join", [](A& a, O t) { return a._Join(t); }, py::arg("timeout_") = py::none())
      .def("_SelfCheck", &A::_SelfCheck)
      .def("_ToString", [](O self, O c) { return self.cast<A&>()._ToString(self, pyx::Truth(c)); },
           py::arg("bCompact_") = true);
  // The application task's queries and operations, in their order.
  cls.def_property_readonly("_isSyncTask", &A::_isSyncTask)
      .def_property_readonly("_isErrorFree", &A::_isErrorFree)
      .def_property_readonly("_isFatalErrorFree", &A::_isFatalErrorFree)
      .def_property_readonly("_taskAliasName", [](const A& a) { return a.MirrorValue("mrAliasName"); })
      .def_property_readonly("_currentError", &A::_currentError)
      .def_property_readonly("_curRunPhaseIterationNo", &A::_curRunPhaseIterationNo)
      .def_property_readonly("_taskCompUID", [](const A& a) { return a.MirrorValue("_mrTaskCompUID"); })
      .def("_DetachFromFW", &A::_DetachFromFW)
      .def("_GetTaskOwnedData", [](A& a, O d) { return a._GetTaskOwnedData(d); }, py::arg("bDeser_") = true)
      .def("_SetTaskOwnedData", [](A& a, O t, O s) { a._SetTaskOwnedData(t, s); }, py::arg("tskData_"),
           py::arg("bSer_") = false)
      .def("_ClearCurrentError", &A::_ClearCurrentError)
      .def("_SetTaskError", [](A& a, O f, O msg, O c) { a._SetTaskError(f, msg, c); }, py::arg("bFatal_"),
           py::arg("errMsg_"), py::arg("errCode_") = py::none())
      .def("_TriggerQueueProcessing", [](A& a, O b) { return a._TriggerQueueProcessing(b); }, py::arg("bExtQueue_"))
      .def_static("_SendXMsg", [](O tx, O msg) { return A::_SendXMsg(tx, msg); }, py::arg("tx_"), py::arg("xmsg_"));
  // The private properties, the default-callback test and the fields.
  pyx::DefReadOnly(cls, "__isValid", &A::isValid, "__isInvalid", pyx::Not(&A::isValid), "__isConnected",
                   &A::isConnected, "__utConn", &A::utConn, "__utm", [](const A& a) { return a.Get(A::kUtm); },
                   "__xf", [](const A& a) { return a.Get(A::kXf); });
  // Spelled the way Python mangles `__IsDefaultCallback` inside the class `_AppJob`, since names
  // set from C++ as plain strings are not mangled.
  cls.def_static("_AppJob__IsDefaultCallback", [](O cb) { return A::IsDefaultCallback(cb); }, py::arg("callback_"));
  // The main-task mark, and the classes whose methods are the default callbacks.
  cls.attr("_AppJob__sgltnID"_n) = py::none();
  // The texts are read once, at import. For a callable with the qualified name `A.run`, the part
  // that counts is `A`.
  py::list bcn;
  bcn.append(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_AppJob_TID_030));
  bcn.append(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_AppJob_TID_031));
  cls.attr("_AppJob__lstBCN"_n) = bcn;
}
