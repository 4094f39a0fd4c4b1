#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;

void ImportDependencies() {
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers",
                          "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalwatchboard",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser",
                          "qyrbelrte._qrte._raz.fwssys.fwerrh.faultcatcher",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relayenvoyface",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms",
                          "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface",
                          "qyrbelrte._qrte._raz.fwssys.assys.corecommons"}) {
    py::module_::import(mod);
  }
}

// ---- execution-unit face ----------------------------------------------------------------------

void BindXUnit(py::module_& m) {
  py::class_<_AbsFwXUnit, _IXUnit, std::shared_ptr<_AbsFwXUnit>> cls(m, "_AbsFwXUnit");
  cls.def(py::init<>());
  // Each public member answers its underscore counterpart, read anew on every access.
  for (const char* name : {"isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed", "isStopping",
                           "isCanceling", "isAborting", "isTerminated", "taskUID", "taskName", "taskConfig",
                           "isAttachedToFW"}) {
    const std::string inner = std::string("_") + name;
    cls.def_property_readonly(name, [inner](H self) { return O(self.attr(inner.c_str())); });
  }
  cls.def_property_readonly("isDetachedFromFW", [](H self) { return !pyx::Truth(self.attr("_isAttachedToFW")); })
      .def_property_readonly("isTerminating",
                             [](H self) { return pyx::Truth(self.attr("_isStopping")) || pyx::Truth(self.attr("_isAborting")); })
      .def("Start", [](H self, py::args a, py::kwargs k) { return O(self.attr("_Start")(*a, **k)); })
      .def("Stop", [](H self) { return O(self.attr("_Stop")(py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = true)); })
      .def("Cancel", [](H self) { return O(self.attr("_Stop")(py::arg("bCancel_") = true, py::arg("bCleanupDriver_") = true)); })
      .def("Join", [](H self, O t) { return O(self.attr("_Join")(py::arg("timeout_") = t)); }, py::arg("timeout_") = py::none())
      .def("SelfCheck", [](H self) { return O(self.attr("_SelfCheck")()); });
}

// ---- nested classes ---------------------------------------------------------------------------

void BindNested(py::class_<_AbsRunnable, _IDispAgent, _FaultCatcher, _AbsFwXUnit, PyAbsRunnableT<>, std::shared_ptr<_AbsRunnable>>& rbl) {
  using P = _RunnableExecutionPlan;
  using S = _ERblExecStepID;
  py::class_<P, _AbsSlotsObject, std::shared_ptr<P>> plan(rbl, "_RunnableExecutionPlan", pyx::CollectorVisible<P>());
  plan.def(py::init([](O d) { return std::make_shared<P>(d); }), py::arg("dictSteps_"));
  const std::pair<const char*, S> steps[] = {
      {"_isIncludingSetUpExecutable", S::eSetUpExecutable},
      {"_isIncludingTeardownExecutable", S::eTeardownExecutable},
      {"_isIncludingRunExecutable", S::eRunExecutable},
      {"_isIncludingCustomManagedExternalQueue", S::eCustomManagedExternalQueue},
      {"_isIncludingAutoManagedExternalQueue", S::eAutoManagedExternalQueue},
      {"_isIncludingAutoManagedExternalQueue_By_RunExecutable", S::eAutoManagedExternalQueue_By_RunExecutable},
      {"_isIncludingCustomManagedInternalQueue_By_RunExecutable", S::eCustomManagedInternalQueue_By_RunExecutable},
      {"_isIncludingCustomManagedInternalQueue_By_AutoManagedExternalQueue",
       S::eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
      {"_isIncludingAutoManagedInternalQueue_By_RunExecutable", S::eAutoManagedInternalQueue_By_RunExecutable},
      {"_isIncludingAutoManagedInternalQueue_By_AutoManagedExternalQueue",
       S::eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
  };
  for (const auto& [name, step] : steps) {
    plan.def_property_readonly(name, [s = step](const P& p) { return p.IsIncluding(pyx::EnumObject(s)); });
  }
  plan.def("_RunnableExecutionPlan__IsIncludingExecStep", [](const P& p, O s) { return p.IsIncluding(s); },
           py::arg("eExecStepID_"))
      .def_property_readonly("_RunnableExecutionPlan__ds", &P::steps)
      .def("_ToString", &P::Text)
      .def("_CleanUp", PYX_OWN(P, _CleanUp));

  using T = _RunnableExecutorTable;
  py::class_<T, _AbsSlotsObject, std::shared_ptr<T>>(rbl, "_RunnableExecutorTable", pyx::CollectorVisible<T>())
      .def(py::init([](O d) { return std::make_shared<T>(d); }), py::arg("dictExecutors_"))
      .def("_GetApiExecutor", [](const T& t, O f) { return t._GetApiExecutor(f); }, py::arg("fid_"))
      .def_property_readonly("_RunnableExecutorTable__dx", &T::executors)
      .def("_ToString", [](T&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(T, _CleanUp));

  using E = _ARBackJournalItem;
  py::class_<E, _AbsSlotsObject, std::shared_ptr<E>> entry(rbl, "_ARBackJournalItem");
  entry.def(py::init([](O x, O u, O dm, O dp, O bc, O cd, O cb) { return std::make_shared<E>(x, u, dm, dp, bc, cd, cb); }),
            py::arg("bXMsg_"), py::arg("msgUID_"), py::arg("msgDump_"), py::arg("pldDump_") = py::none(),
            py::arg("bCustomPL_") = py::none(), py::arg("customDesCB_") = py::none(), py::arg("callback_") = py::none())
      .def_property_readonly("_message", &E::_message)
      .def_property_readonly("_msgUID", &E::_msgUID)
      .def_property_readonly("_sortKey", &E::_sortKey)
      .def_property_readonly("_callback", &E::_callback)
      .def("_ToString", [](E&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(E, _CleanUp));
  const std::pair<const char*, E::Field> fields[] = {
      {"_ARBackJournalItem__m", E::kM},     {"_ARBackJournalItem__cb", E::kCb}, {"_ARBackJournalItem__bC", E::kBC},
      {"_ARBackJournalItem__bX", E::kBX},   {"_ARBackJournalItem__uid", E::kUid}, {"_ARBackJournalItem__dm", E::kDm},
      {"_ARBackJournalItem__dp", E::kDp},   {"_ARBackJournalItem__cdcb", E::kCdcb}};
  for (const auto& [name, f] : fields) {
    if (f == E::kDm) {
      entry.def_property_readonly(name, [](const E& e) { return e.MsgDump(); });
    } else {
      entry.def_property_readonly(name, [f = f](const E& e) { return e.Get(f); });
    }
  }
  entry.attr("_FwDispInst") = py::none();
}

// ---- runnable ---------------------------------------------------------------------------------

using Rbl = _AbsRunnable;
using RCls = py::class_<Rbl, _IDispAgent, _FaultCatcher, _AbsFwXUnit, PyAbsRunnableT<>, std::shared_ptr<Rbl>>;

void BindQueries(RCls& cls) {
  using T = _ERblApiFuncTag;
  const std::pair<const char*, bool (Rbl::*)() const> flags[] = {
      {"_isInvalid", &Rbl::_isInvalid},
      {"_isAttachedToFW", &Rbl::_isAttachedToFW},
      {"_isStarted", &Rbl::_isStarted},
      {"_isPendingRun", &Rbl::_isPendingRun},
      {"_isRunning", &Rbl::_isRunning},
      {"_isDone", &Rbl::_isDone},
      {"_isCanceled", &Rbl::_isCanceled},
      {"_isFailed", &Rbl::_isFailed},
      {"_isTerminated", &Rbl::_isTerminated},
      {"_isTerminating", &Rbl::_isTerminating},
      {"_isStopping", &Rbl::_isStopping},
      {"_isCanceling", &Rbl::_isCanceling},
      {"_isAborting", &Rbl::_isAborting},
      {"_isPendingStopRequest", &Rbl::_isPendingStopRequest},
      {"_isPendingCancelRequest", &Rbl::_isPendingCancelRequest},
      {"_isAlive", &Rbl::_isAlive},
      {"_isOperating", &Rbl::_isOperating},
      {"_isFwAgent", &Rbl::_isFwAgent},
      {"_isXTaskAgent", &Rbl::_isXTaskAgent},
      {"_isInLcCeaseMode", &Rbl::_isInLcCeaseMode},
      {"_isSelfManagingInternalQueue", &Rbl::_isSelfManagingInternalQueue},
      {"_hpKA", &Rbl::_hpKA},
      {"_isStartable", &Rbl::_isStartable},
  };
  for (const auto& [name, fn] : flags) cls.def_property_readonly(name, [fn = fn](const Rbl& r) { return (r.*fn)(); });
  cls.def_property_readonly("_isSelfManagingExternalQueue", [](const Rbl&) { return false; });

  const std::pair<const char*, T> provided[] = {
      {"_isProvidingRunExecutable", T::eRFTRunExecutable},
      {"_isProvidingSetUpRunnable", T::eRFTSetUpExecutable},
      {"_isProvidingTearDownRunnable", T::eRFTTearDownExecutable},
      {"_isProvidingOnTimeoutExpired", T::eRFTOnTimeoutExpired},
      {"_isProvidingOnRunProgressNotification", T::eRFTOnRunProgressNotification},
      {"_isProvidingProcFwcErrorHandlerCallback", T::eRFTProcFwcErrorHandlerCallback},
      {"_isProvidingRunCeaseIteration", T::eRFTRunCeaseIteration},
      {"_isProvidingPrepareCeasing", T::eRFTPrepareCeasing},
      {"_isProvidingProcessInternalQueue", T::eRFTProcessInternalQueue},
      {"_isProvidingProcessInternalMsg", T::eRFTProcessInternalMsg},
      {"_isProvidingProcessExternalQueue", T::eRFTProcessExternalQueue},
      {"_isProvidingProcessExternalMsg", T::eRFTProcessExternalMsg},
  };
  for (const auto& [name, tag] : provided) {
    cls.def_property_readonly(name, [t = tag](const Rbl& r) { return r.IsProviding(t); });
  }
  // Read on the runnable itself, so that a subclass's own answer counts.
  const std::pair<const char*, std::vector<const char*>> derived[] = {
      {"_isProvidingCustomManagedInternalQueue", {"_isProvidingProcessInternalQueue"}},
      {"_isProvidingAutoManagedInternalQueue", {"_isProvidingProcessInternalMsg"}},
      {"_isProvidingCustomManagedExternalQueue", {"_isProvidingProcessExternalQueue"}},
      {"_isProvidingAutoManagedExternalQueue", {"_isProvidingProcessExternalMsg"}},
      {"_isProvidingInternalQueue", {"_isProvidingProcessInternalQueue", "_isProvidingProcessInternalMsg"}},
      {"_isProvidingExternalQueue", {"_isProvidingProcessExternalQueue", "_isProvidingProcessExternalMsg"}},
  };
  for (const auto& [name, sources] : derived) {
    cls.def_property_readonly(name, [s = sources](H self) {
      self.cast<const Rbl&>();
      for (const char* q : s) {
        if (pyx::Truth(self.attr(q))) return true;
      }
      return false;
    });
  }

  const std::pair<const char*, O (Rbl::*)() const> values[] = {
      {"_taskUID", &Rbl::_taskUID},         {"_taskConfig", &Rbl::_taskConfig},   {"_agentTaskID", &Rbl::_taskUID},
      {"_rblType", &Rbl::_rblType},         {"_dTask", &Rbl::_dTask},             {"_xcard", &Rbl::_xcard},
      {"_utConn", &Rbl::_utConn},           {"_utAgent", &Rbl::_utAgent},         {"_iqueue", &Rbl::_iqueue},
      {"_xqueue", &Rbl::_xqueue},           {"_xrNumber", &Rbl::_xrNumber},       {"xrNumber", &Rbl::_xrNumber},
      {"_lcDynamicTLB", &Rbl::_lcDynamicTLB},
      {"_AbsRunnable__dtaskProfile", &Rbl::DTaskProfile}, {"_AbsRunnable__taskID", &Rbl::TaskID},
      {"_AbsRunnable__lcCeaseState", &Rbl::LcCeaseState},
  };
  for (const auto& [name, fn] : values) cls.def_property_readonly(name, [fn = fn](const Rbl& r) { return (r.*fn)(); });
  cls.def_property_readonly("_lcCeaseTLB", PYX_OWN(Rbl, _lcCeaseTLB));
  const std::pair<const char*, O (Rbl::*)()> named[] = {
      {"_taskName", &Rbl::_taskName}, {"_agentName", &Rbl::_taskName},  {"_runnableName", &Rbl::_runnableName},
      {"_dtaskName", &Rbl::_dtaskName}, {"jobEmblem", &Rbl::jobEmblem},   {"taskError", &Rbl::taskError},
  };
  for (const auto& [name, fn] : named) cls.def_property_readonly(name, [fn = fn](Rbl& r) { return (r.*fn)(); });
  // The objects the runnable owns, under their private names.
  pyx::DefReadOnly(cls,
                   "__ag", [](const Rbl& r) { return r.ApiGuide(); },
                   "__xp", [](const Rbl& r) { return r.ExecutionPlan(); },
                   "__xtors", [](const Rbl& r) { return r.ExecutorTable(); },
                   "__cbr", [](const Rbl& r) { return r.CallbackRegistry(); });
  // The fields the run loop and the services read, as they are held.
  const std::pair<const char*, O (Rbl::*)() const> fields[] = {
      {"_AbsRunnable__xq", &Rbl::_xqueue}, {"_AbsRunnable__iq", &Rbl::_iqueue},    {"_AbsRunnable__t", &Rbl::_rblType},
      {"_AbsRunnable__utc", &Rbl::_utConn}, {"_AbsRunnable__rn", &Rbl::NameField}, {"_AbsRunnable__tp", &Rbl::ProfileField},
      {"_AbsRunnable__xc", &Rbl::_xcard},  {"_AbsRunnable__ft", &Rbl::_dTask},
  };
  for (const auto& [name, fn] : fields) cls.def_property_readonly(name, [fn = fn](const Rbl& r) { return (r.*fn)(); });
  cls.def_property_readonly("_AbsRunnable__md", [](const Rbl& r) { return r._GetDataMutex(); });
  // Slots of the attribute set that never hold anything.
  for (const char* name : {"_AbsRunnable__a", "_AbsRunnable__s"}) {
    cls.def_property_readonly(name, [](const Rbl&) { return py::none(); });
  }

  cls.def("__eq__", [](H self, H other_) { self.cast<const Rbl&>(); return !other_.is_none() && self.is(other_); },
          py::arg("other_"))
      .def("__ne__", [](H self, H other_) { self.cast<const Rbl&>(); return other_.is_none() || !self.is(other_); },
           py::arg("other_"))
      // Identity: runnables are kept in sets and maps (dispatch registrations).
      .def("__hash__", [](H self) { self.cast<const Rbl&>(); return _Py_HashPointer(self.ptr()); })
      .def("_PcClientName", PYX_OWN(Rbl, _PcClientName));
}

void BindServices(RCls& cls) {
  cls.def("_GetDataMutex", &Rbl::_GetDataMutex)
      .def("_GetTaskXPhase", &Rbl::_GetTaskXPhase)
      .def("_GetTaskApiContext", &Rbl::_GetTaskApiContext)
      .def("_RblSetTaskXPhase", [](Rbl& r, O x) { r._RblSetTaskXPhase(x); }, py::arg("xphaseID_"))
      .def("_RblSetTaskAContext", [](Rbl& r, O c) { r._RblSetTaskAContext(c); }, py::arg("eACtxID_"))
      .def("_IncEuRNumber", &Rbl::_IncEuRNumber)
      .def("_AbsRunnable__UpdateRunnableName", &Rbl::UpdateRunnableName)
      // task state, cease records, feasibility
      .def("_SetJobCondition", [](Rbl& r, O s) { return r._SetJobCondition(s); }, py::arg("newState_"))
      .def("_CreateCeaseTLB", [](Rbl& r, O e) { return r._CreateCeaseTLB(pyx::Truth(e)); }, py::arg("bEnding_") = false)
      .def("_UpdateCeaseTLB", [](Rbl& r, O e) { r.Rbl::_UpdateCeaseTLB(pyx::Truth(e)); }, py::arg("bEnding_"))
      .def("_GetProcessingFeasibility", [](Rbl& r, O e) { return r.Rbl::_GetProcessingFeasibility(e); },
           py::arg("errLog_") = py::none())
      // binding, clean-up
      .def("_RblSetTaskProfile", [](Rbl& r, O p) { r._RblSetTaskProfile(p); }, py::arg("fwtPrf_"))
      .def("_RblSetTask", [](Rbl& r, O t) { r._RblSetTask(t); }, py::arg("corejob_"))
      .def("_RblSetStopSyncSem", [](Rbl&, O) {}, py::arg("semStop_"))
      .def("_CleanUp", PYX_OWN(Rbl, _CleanUp))
      // lifecycle-proxy hooks
      .def("_PcIsMonitoringLcModeChange", PYX_OWN(Rbl, _PcIsMonitoringLcModeChange))
      .def("_HMPKME", [](Rbl& r, O nm) { return r.Rbl::_HMPKME(nm); }, py::arg("nm_"))
      .def("_PcSelfCheck", PYX_OWN(Rbl, _PcSelfCheck))
      .def("_PcSetVitalBroker", [](Rbl& r, O p, O f) { r.Rbl::_PcSetVitalBroker(p, pyx::Truth(f)); }, py::arg("lcPxy_"),
           py::arg("bForceUnset_") = false)
      // error handler
      .def("_ProcErrorHandlerCallback", [](Rbl& r, O id, O cur, O lst) { return r.ProcErrorHandlerCallback(id, cur, lst); },
           py::arg("cbID_"), py::arg("curFE_") = py::none(), py::arg("lstFFE_") = py::none())
      .def("_OnTENotification", [](Rbl& r, O e) { return r._OnTENotification(e); }, py::arg("errLog_"))
      .def("_CheckNotifyLcFailure", &Rbl::_CheckNotifyLcFailure)
      .def("_HandleXcp", [](Rbl& r, O x, O b) { return r._HandleXcp(x, pyx::Truth(b)); }, py::arg("xcp_"),
           py::arg("bCaughtByApiXtor_") = true)
      .def("OnTimeoutExpired", [](Rbl&, O, py::args) { return xcmd::Stop(); }, py::arg("timer_"))
      // control forwarding
      .def("_Start", [](Rbl& r, py::args, py::kwargs) { return r._Start(); })
      .def("_Stop", [](Rbl& r, O c, O d) { r._Stop(pyx::Truth(c), pyx::Truth(d)); }, py::arg("bCancel_") = false,
           py::arg("bCleanupDriver_") = true)
      .def("_Join", [](Rbl& r, O t) { r._Join(t); }, py::arg("timeout_") = py::none())
      .def("_SelfCheck", &Rbl::_SelfCheck)
      // messaging
      .def("_PushMessage",
           [](Rbl& r, O m, O d, O p, O c, O des, O cb) { return r._PushMessage(m, d, p, c, des, cb); }, py::arg("msg_"),
           py::arg("msgDump_"), py::arg("pldDump_") = py::none(), py::arg("bCustomPL_") = py::none(),
           py::arg("customDesCB_") = py::none(), py::arg("callback_") = py::none())
      .def("_SendMessage", [](Rbl& r, O m) { return r._SendMessage(m); }, py::arg("msg_"))
      .def("_AbsRunnable__ForwardDispatchFilterRequest",
           [](Rbl& r, O f, O cb, O add) { return r.ForwardDispatchFilterRequest(f, cb, pyx::Truth(add)); },
           py::arg("relaySieve_"), py::arg("callback_") = py::none(), py::arg("bAdd_") = true)
      // text form
      .def("_ToString", [](Rbl& r, O c) { return r.ToStringPy(pyx::Truth(c)); }, py::arg("bCompact_") = true)
      .def("ToString", [](H self, py::args a, py::kwargs k) {
        self.cast<const Rbl&>();
        O t = self.attr("_ToString")(*a, **k);
        return PyUnicode_Check(t.ptr()) ? t : O(py::str(""));
      })
      .def_property_readonly("_logPrefixCtr", &Rbl::_logPrefixCtr);

  pyx::DefStatic(cls, "_AbsRunnable__SortKey", [](O bl) { return Rbl::SortKey(bl); }, py::arg("_bl"));
  pyx::DefStatic(cls, "_GetMCApiMNL", []() { return py::none(); });
  pyx::DefClassMethod(cls, "GetMCApiMNL", [](H cls_) { return O(cls_.attr("_GetMCApiMNL")()); });
  cls.attr("_AbsRunnable__FwDispRbl") = py::none();
}

void BindRunLoop(RCls& cls) {
  using S = _JobCondition::_EState;
  cls.def("_Run", [](H self, O sem) { self.cast<Rbl&>()._Run(sem, self); }, py::arg("semStart_"))
      .def("_TriggerQueueProc", [](Rbl& r, O ext) { return r._TriggerQueueProc(pyx::Truth(ext)); }, py::arg("bExtQueue_"))
      .def("_ExecuteTeardown", PYX_OWN(Rbl, _ExecuteTeardown))
      .def(
          "_AbsRunnable__EvalXR",
          [](Rbl& r, O x, O v, O before, O abortState, O skip) {
            std::optional<bool> b;
            if (!before.is_none()) b = pyx::Truth(before);
            return r.EvalXR(x, v, b, pyx::EnumMemberOf<S>(abortState), pyx::Truth(skip));
          },
          py::arg("executor_") = py::none(), py::arg("xres_") = py::none(), py::arg("bCheckBefore_") = py::none(),
          py::arg("abortState_") = py::none(), py::arg("bSkipErrProc_") = false)
      .def("_AbsRunnable__ClearCurUserError", &Rbl::ClearCurUserError)
      .def("_AbsRunnable__ExecuteTeardown", &Rbl::ExecuteTeardown)
      .def("_AbsRunnable__NotifyRunProgress", [](Rbl& r, _ERunProgressID id) { return r.NotifyRunProgress(id); },
           py::arg("eRunProgressID_"))
      .def("_AbsRunnable__ExecuteAutoManagedExtQueue", [](Rbl& r, O c) { return r.ExecuteAutoManagedExtQueue(pyx::Truth(c)); },
           py::arg("bCombinedManaged_") = false)
      .def("_AbsRunnable__ExecuteAutoManagedIntQueue", &Rbl::ExecuteAutoManagedIntQueue)
      .def("_AbsRunnable__ExecuteCustomManagedIntQueue", &Rbl::ExecuteCustomManagedIntQueue)
      .def_property_readonly("_AbsRunnable__logPrefix", &Rbl::LogPrefix);
  // The steps of the driver that need no start semaphore.
  cls.def("_AbsRunnable__HelperA", &Rbl::HelperA)
      .def("_AbsRunnable__HelperB", &Rbl::HelperB)
      .def("_AbsRunnable__HelperD", &Rbl::HelperD)
      .def("_AbsRunnable__HelperE", &Rbl::HelperE)
      .def("_AbsRunnable__HelperF", &Rbl::HelperF);
  // The cease steps of the driver.
  const std::pair<const char*, void (Rbl::*)()> cease[] = {{"_AbsRunnable__HelperG", &Rbl::HelperG},
                                                         {"_AbsRunnable__HelperH", &Rbl::HelperH},
                                                         {"_AbsRunnable__HelperI", &Rbl::HelperI},
                                                         {"_AbsRunnable__HelperJ", &Rbl::HelperJ},
                                                         {"_AbsRunnable__HelperK", &Rbl::HelperK}};
  for (const auto& [name, fn] : cease) cls.def(name, [fn = fn](Rbl& r) { (r.*fn)(); });
}

void BindRunnable(py::module_& m) {
  RCls cls(m, "_AbsRunnable", pyx::CollectorVisible<Rbl>());
  BindNested(cls);
  cls.def(py::init([] { return new Rbl(); }, [] { return new PyAbsRunnableT<>(); }));
  // The constructor builds the C++ object first, then constructs it with the Python object
  // in hand: the callbacks are found on it by name. A second run does nothing.
  pyx::DefInit(
      cls,
      [](O self, O t, O c, O xm, O a, O card, O skip) {
        self.cast<Rbl&>().Construct(self, t, c, xm, a, card, pyx::Truth(skip));
      },
      py::arg("rblType_") = py::none(),
      py::arg("ruzarConn_") = py::none(), py::arg("rblXM_") = py::none(), py::arg("runLogAlert_") = py::none(),
      py::arg("txCard_") = py::none(), py::arg("doSkipSetup_") = false);
  BindQueries(cls);
  BindServices(cls);
  BindRunLoop(cls);
}

// ---- executor -------------------------------------------------------------------------------

void BindExecutor(py::module_& m) {
  using X = _RunnableApiExecutor;
  py::class_<X, _AbsSlotsObject, std::shared_ptr<X>> cls(m, "_RunnableApiExecutor", pyx::CollectorVisible<X>());
  cls.def(py::init([](O b, O g, O f, O h) { return std::make_shared<X>(b, g, f, h); }), py::arg("bUtRbl_"),
          py::arg("apiGuide_"), py::arg("fid_"), py::arg("xcpHdlr_"))
      .def("_SetExecutorParams", [](X& x, O p1, O p2, O a, O k) { x._SetExecutorParams(p1, p2, a, k); },
           py::arg("param1_") = py::none(), py::arg("param2_") = py::none(), py::arg("args_") = py::none(),
           py::arg("kwargs_") = py::none())
      .def("_Execute", &X::_Execute)
      .def("_ToString", &X::Text)
      .def("_CleanUp", PYX_OWN(X, _CleanUp))
      .def_property_readonly("_RunnableApiExecutor__logPrefix", &X::LogPrefix)
      .def("_RunnableApiExecutor__HandleXcp", [](X& x, O e) { return x.HandleXcp(e); }, py::arg("xcp_"))
      .def("_RunnableApiExecutor__procXRAbort", &X::ProcXRAbort)
      .def_property_readonly("_RunnableApiExecutor__bTD", &X::bTD)
      .def_property_readonly("_RunnableApiExecutor__xph", &X::xph);
  const std::pair<const char*, X::Field> fields[] = {
      {"_RunnableApiExecutor__r", X::kR},   {"_RunnableApiExecutor__er", X::kEr}, {"_RunnableApiExecutor__ag", X::kAg},
      {"_RunnableApiExecutor__af", X::kAf}, {"_RunnableApiExecutor__fid", X::kFid}, {"_RunnableApiExecutor__xh", X::kXh},
      {"_RunnableApiExecutor__p1", X::kP1}, {"_RunnableApiExecutor__p2", X::kP2}, {"_RunnableApiExecutor__aa", X::kAa},
      {"_RunnableApiExecutor__ak", X::kAk}};
  for (const auto& [name, f] : fields) cls.def_property_readonly(name, [f = f](const X& x) { return x.Get(f); });
}

// The names of other modules that this module binds at load, as its own code refers to
// them. None of these modules imports this one, so binding them here makes no cycle.
void BindForeignNames(py::module_& m) {
  const std::pair<const char*, std::vector<const char*>> names[] = {
      {"qyrbelrte.api", {"EExecutionCmdID", "ITaskException", "IXPayload"}},
      {"qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relayenvoyface", {"_IDispAgent"}},
      {"qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", {"_IUTaskConn", "_IUTAgent", "_IXUnit", "_ITaskConfig"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms", {"_EErrorImpact"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.base.coreinvocable", {"_CoreInvocable"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan", {"_Timeout"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools", {"_TimeAlert"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.base.generaltools", {"_GeneralTools"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit", {"_Mutex", "_BinarySemaphore"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.basecorejob", {"_AbsCoreJob"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
       {"_ERblType", "_ETaskSelfCheckResultID", "_JobKit", "_ETaskApiContextID", "_ETaskXPhaseID",
        "_EProcessingFeasibilityID", "_ARblApiGuide", "_ERunProgressID", "_ERblApiFuncTag", "_ERblExecStepID"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition", {"_JobCondition"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", {"_JobTimeSheet"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", {"_ELcOperationModeID"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser", {"_VitalBrokerUser"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalwatchboard", {"_LcDynamicTLB", "_LcCeaseTLB", "_ELcCeaseTLBState"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", {"_CommonDefines", "override", "_EExecutionCmdID"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus", {"_AbsFwProfile", "_AbsSlotsObject"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers", {"_EFwErrorCode"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.faultcatcher", {"_EFaultCatcherCBID", "_FaultCatcher"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal", {"_FaultJournal", "_FatalLog"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", {"_IsXTXcp", "_QyrXcpRootBase", "_QyrBaseException"}},
      {"qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletterface", {"_ICoreLetter"}},
      {"qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaysieve", {"_DispatchFilter"}},
      {"qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaydirectory", {"_DispatchRegistry"}},
      {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", {"_ECoreWordingKey", "_CoreWordingVault"}},
      {"qyrbelrte._qrteg._rfwg.gatecore", {"_HMCM"}},
  };
  for (const auto& [mod, attrs] : names) {
    py::module_ src = py::module_::import(mod);
    for (const char* a : attrs) pyx::ShareAttr(m, src, a);
  }
  // The signature class is made at its first use, read from its module then.
  const std::string modName = m.attr("__name__").cast<std::string>();
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    if (name_ == "_CallableSignature")
      return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.base.shapeverifier", "_CallableSignature");
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
  });
  // Modules bound as a whole, under their own names.
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster"}) {
    std::string dotted(mod);
    m.attr(dotted.substr(dotted.rfind('.') + 1).c_str()) = py::module_::import(mod);
  }
}

}  // namespace

PYBIND11_MODULE(basestepper, m) {
  ImportDependencies();
  BindXUnit(m);
  BindRunnable(m);
  BindExecutor(m);
  BindForeignNames(m);
}
