#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using Roster = _JobRosterCore;
using TEntry = _TaskEntry;
using namespace shortnames;

bool T(O v_) { return v_ && pyx::Truth(v_); }
}  // namespace

PYBIND11_MODULE(jobrostercore, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.fwcore.ipc.tsk.jobcondition",
                      "fwssys.fwcore.ipc.tsk.jobacts", "fwssys.fwcore.ipc.tsk.basecorejob",
                      "fwssys.fwcore.ipc.tsk.corejobplan", "fwssys.fwcore.ipc.tsk.coreworkerplan",
                      "fwssys.fwcore.ipc.tsk.coreworker", "fwssys.fwcore.ipc.tsk.corejob",
                      "fwssys.fwcore.ipc.tsk.jobroster", "fwssys.assys.ifs.jobrosterface",
                      "fwssys.assys.ifs.jobweaveface", "fwssys.fwcore.lc.vitalterms",
                      "fwssys.fwcore.lc.vitalbrokeruser", "fwssys.fwcore.lc.lcmn.vitalwatchcore",
                      "fwssys.fwerrh.qyrfault", "fwssys.fwmsg.msg.letterterms"});
  auto none = py::none();

  // ---- the row ----------------------------------------------------------------------------
  py::class_<TEntry, _AbsSlotsObject, std::shared_ptr<TEntry>> te(m, "_TaskEntry");
  te.def(py::init([](O taskInst_) { return std::make_shared<TEntry>(taskInst_); }), py::arg("taskInst_"))
      .def_property_readonly("teTaskID", &TEntry::teTaskID)
      .def_property_readonly("teTaskName", &TEntry::teTaskName)
      .def_property_readonly("teJobEmblem", &TEntry::teJobEmblem)
      .def_property_readonly("teTaskInst", &TEntry::teTaskInst)
      .def_property_readonly("teIsAutoEnclosedEntry", &TEntry::teIsAutoEnclosedEntry)
      .def_property_readonly("teIsJoinableEntry", &TEntry::teIsJoinableEntry)
      .def_property_readonly("teIsXTaskEntry", &TEntry::teIsXTaskEntry)
      .def_property_readonly("teUTAgent", &TEntry::teUTAgent)
      .def("_ToString", [](TEntry& self, O uid, O nid) { return self._ToStringPy(T(uid), T(nid)); },
           py::arg("bPrintUID_") = false, py::arg("bPrintNID_") = false)
      .def("_CleanUp", PYX_OWN(TEntry, _CleanUp))
      .def_property_readonly("_TaskEntry__ti", &TEntry::teTaskInst);

  // ---- the task manager -------------------------------------------------------------------
  py::class_<Roster, _TaskManager, _VitalBrokerUser, _ITMgrImpl, _ITTMgr, std::shared_ptr<Roster>> cls(m, "_JobRosterCore");
  cls.def(py::init([] { return std::make_shared<Roster>(); }));
  // The constructor: the C++ part first, then the construction steps with the object
  // complete (it registers itself). A second run on a built manager does nothing.
  pyx::DefInit(cls, [](O self) { self.cast<Roster&>().Construct(self); });

  // Object base and proxy client.
  cls.def("_ToString", [](Roster&) { return std::string(); })
      .def("_CleanUp", PYX_OWN(Roster, _CleanUp))
      .def("_PcClientName", [](Roster& self) { return self._PcClientName(); })
      .def_static("_ClsDepInjection", [](O cmd) { return Roster::_ClsDepInjection(cmd); }, py::arg("dinjCmd_"))
      .def_static("_GetVitalBroker", &Roster::_GetVitalBroker);

  // The implementation interface.
  cls.def_property_readonly("_isTMgrAvailable", [](Roster& self) { return self._isTMgrAvailable(); })
      .def("_IsCurTask", [](Roster& self, O id) { return self._IsCurTask(id); }, py::arg("taskID_"))
      .def("_CreateTask",
           [](Roster& self, O p, O r, O n, O e, O rm, O d, O a, O k, O t, O s, O c) {
             return self._CreateTask(p, r, n, e, rm, d, a, k, t, s, c);
           },
           py::arg("fwtPrf_") = none, py::arg("rbl_") = none, py::arg("taskName_") = none,
           py::arg("enclHThrd_") = none, py::arg("rmask_") = none, py::arg("delayedStartMS_") = none,
           py::arg("args_") = none, py::arg("kwargs_") = none, py::arg("tpAttrs_") = none, py::arg("bStart_") = false,
           py::arg("tskOpPCheck_") = none)
      .def("_CreateThread",
           [](Roster& self, O p, O u, O n, O e, O s, O t, O a, O k, O at, O c) {
             return self._CreateThread(p, u, n, e, s, t, a, k, at, c);
           },
           py::arg("fwthrdPrf_") = none, py::arg("utConn_") = none, py::arg("taskName_") = none,
           py::arg("enclHThrd_") = none, py::arg("bStart_") = none, py::arg("thrdTgtCIF_") = none,
           py::arg("args_") = none, py::arg("kwargs_") = none, py::arg("tpAttrs_") = none,
           py::arg("tskOpPCheck_") = none)
      .def("_GetCurJobEmblem", [](Roster& self) { return self._GetCurJobEmblem(); })
      .def("_GetTask", [](Roster& self, O id, O w) { return self._GetTask(id, w); }, py::arg("taskID_"),
           py::arg("bDoWarn_") = true)
      .def("_GetTaskID", [](Roster& self, O n) { return self._GetTaskID(n); }, py::arg("taskName_"))
      .def("_GetJobEmblem", [](Roster& self, O id, O w) { return self._GetJobEmblem(id, w); }, py::arg("taskID_"),
           py::arg("bDoWarn_") = true)
      .def("_GetTaskError", [](Roster& self, O id) { return self._GetTaskError(id); }, py::arg("taskID_") = none)
      .def("_StartTask", [](Roster& self, O id, O pc, O skip) { return self.StartTask3(id, pc, T(skip)); },
           py::arg("taskID_"), py::arg("tskOpPCheck_") = none, py::arg("bSkipPrecheck_") = false)
      .def("_StopTask", [](Roster& self, O id, O c, O r, O pc) { return self._StopTask(id, c, r, pc); },
           py::arg("taskID_"), py::arg("bCancel_") = false, py::arg("bRemoveTask_") = true,
           py::arg("tskOpPCheck_") = none)
      .def("_JoinTask", [](Roster& self, O id, O to, O pc, O cur) { return self.JoinTask4(id, to, pc, cur); },
           py::arg("taskID_"), py::arg("timeout_") = none, py::arg("tskOpPCheck_") = none, py::arg("curTask_") = none)
      .def("_SelfCheckTask", [](Roster& self, O id) { return self._SelfCheckTask(id); }, py::arg("taskID_"))
      .def("_StartRUzar", [](Roster& self, O c, O pc) { return self._StartRUzar(c, pc); }, py::arg("utConn_"),
           py::arg("tskOpPCheck_") = none)
      .def("_StopRUzar", [](Roster& self, O c, O cancel, O drv, O pc) { return self._StopRUzar(c, cancel, drv, pc); },
           py::arg("utConn_"), py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = true,
           py::arg("tskOpPCheck_") = none)
      .def("_JoinRUzar", [](Roster& self, O c, O to, O pc) { return self._JoinRUzar(c, to, pc); }, py::arg("utConn_"),
           py::arg("timeout_") = none, py::arg("tskOpPCheck_") = none);

  // The lifecycle side.
  cls.def("_HMDivCH", [](Roster& self) { return self._HMDivCH(); })
      .def("_GetCurTask", [](Roster& self, O a) { return self._GetCurTask(a); }, py::arg("bAutoEncl_") = false)
      .def("_GetXTasks", [](Roster& self, O r, O j, O u, O l) { return self._GetXTasks(r, j, u, l); },
           py::arg("bRunningOnly_") = true, py::arg("bJoinableOnly_") = true, py::arg("bUID_") = true,
           py::arg("lstUIDs_") = none)
      .def("_GetProxyInfoReplacementData", [](Roster& self) { return self._GetProxyInfoReplacementData(); })
      .def("_GetTaskErrorByTID", [](Roster& self, O id) { return self._GetTaskErrorByTID(id); }, py::arg("taskID_"))
      .def("_SetLcMonitorImpl", [](Roster& self, O mon) { return self._SetLcMonitorImpl(mon); }, py::arg("vitalWatchCore_"))
      .def("_InjectVitalBroker", [](Roster& self, O p) { return self._InjectVitalBroker(p); }, py::arg("vitalBroker_"))
      .def("_StopAllTasks", [](Roster& self, O c, O skip) { return self._StopAllTasks(c, skip); },
           py::arg("bCleanupStoppedTasks_") = true, py::arg("lstSkipTaskIDs_") = none)
      .def("_HMDivCB", [](Roster& self, O t) { return self._HMDivCB(t); }, py::arg("frcTask_") = none)
      .def("_AddTaskEntry", [](Roster& self, O t, O r) { return self._AddTaskEntry(t, r); }, py::arg("taskInst_"),
           py::arg("bRemoveAutoEnclTE_") = true)
      .def("_DetachTask", [](Roster& self, O t, O c) { return self._DetachTask(t, c); }, py::arg("taskInst_"),
           py::arg("cleanup_") = true);

  // Private members, under the names the class's own code reaches them by.
  pyx::DefReadOnly(cls,
                   "__m", [](Roster& self) { return self.FieldObj(Roster::kM); },
                   "__s", [](Roster& self) { return self.SemObj(); },
                   "__bF", [](Roster& self) { return self._bF(); },
                   "__md", [](Roster& self) { return self.MutexObj(false); },
                   "__ma", [](Roster& self) { return self.MutexObj(true); },
                   "__tn", [](Roster& self) { return self.FieldObj(Roster::kTn); },
                   "__tt", [](Roster& self) { return self.FieldObj(Roster::kTt); },
                   "__tu", [](Roster& self) { return self.FieldObj(Roster::kTu); },
                   "__isInvalid", [](Roster& self) { return self.isInvalid_(); },
                   "__isInvalidOrFailed", [](Roster& self) { return self.isInvalidOrFailed_(); },
                   "__isApiNotAvailable", [](Roster& self) { return self.isApiNotAvailable_(); });
  cls.def_property_readonly_static("_JobRosterCore__lstSkippedToStop", [](O) { return Roster::SkippedToStopList(); })
      .def_property_readonly_static("_JobRosterCore__lstPendingCleanup", [](O) { return Roster::PendingCleanupList(); })
      .def("_JobRosterCore__AddToTable", [](Roster& self, O t) { return self.AddToTable_(t); }, py::arg("taskInst_"))
      .def("_JobRosterCore__RemoveFromTable", [](Roster& self, O t) { return self.RemoveFromTable_(t); },
           py::arg("taskInst_"))
      .def("_JobRosterCore__GetTableEntry", [](Roster& self, O id, O th, O w) { return self.GetTableEntry_(id, th, T(w)); },
           py::arg("taskID_") = none, py::arg("hthrd_") = none, py::arg("bDoWarn_") = true)
      .def("_JobRosterCore__HMPCU", [](Roster& self) { self.HMPCU_(); })
      .def("_JobRosterCore__CleanUpTaskInstance", [](Roster& self, O t) { self.CleanUpTaskInstance_(t); },
           py::arg("taskInst_"))
      .def("_JobRosterCore__EncloseCurThread", [](Roster& self, O a, O s) { return self.EncloseCurThread_(T(a), T(s)); },
           py::arg("bAEnclosed_"), py::arg("bSkipCheck_"))
      .def("_JobRosterCore__GetCurJobEmblem",
           [](Roster& self, O a) {
             auto r = self.GetCurJobEmblem_(T(a));
             return py::make_tuple(r.first, r.second);
           },
           py::arg("bAutoEncl_") = false)
      .def("_JobRosterCore__PrecheckExecutableRequest",
           [](Roster& self, O id, O p, O th) { return self.PrecheckExecutableRequest_(id, p, th); },
           py::arg("tskID_") = none, py::arg("aprofile_") = none, py::arg("enclPyThrd_") = none)
      .def_static("_JobRosterCore__GetTaskOpPreCheck",
                  [](O t, _EJobActsID op, O pc) { return Roster::GetTaskOpPreCheck_(t, op, pc); }, py::arg("taskInst_"),
                  py::arg("taskOpID_"), py::arg("tskOpPCheck_") = none)
      .def_static("_JobRosterCore__CreateXTaskProfile",
                  [](O c, O e, O a) { return Roster::CreateXTaskProfile_(c, e, a); }, py::arg("utConn_"),
                  py::arg("enclHThrd_") = none, py::arg("profileAttrs_") = none)
      .def("_JobRosterCore__CreateStartProfiledTask",
           [](Roster& self, O p, O s, O pc) { return self.CreateStartProfiledTask_(p, s, pc); }, py::arg("fwtPrf_"),
           py::arg("bStart_"), py::arg("tskOpPCheck_") = none)
      .def("_JobRosterCore__CreateStartThread",
           [](Roster& self, O p, O u, O n, O e, O s, O t, O a, O k, O at, O pc) {
             return self.CreateStartThread_(p, u, n, e, s, t, a, k, at, pc);
           },
           py::arg("fwthrdPrf_") = none, py::arg("utConn_") = none, py::arg("taskName_") = none,
           py::arg("enclHThrd_") = none, py::arg("bStart_") = none, py::arg("thrdTgtCIF_") = none,
           py::arg("args_") = none, py::arg("kwargs_") = none, py::arg("tpAttrs_") = none,
           py::arg("tskOpPCheck_") = none)
      // The caller holds `__ma`; the engine gives it back.
      .def("_JobRosterCore__StartTaskInst",
           [](Roster& self, O t, O pc, O c) {
             _LockKitHold hold(self.Ma(), std::adopt_lock);
             return self.StartTaskInst_(t, pc, hold, T(c));
           },
           py::arg("taskInst_"), py::arg("tskOpPCheck_") = none, py::arg("cleanupOnFailure_") = false)
      .def("_JobRosterCore__StopTaskByID",
           [](Roster& self, O id, O c, O r, O pc, O cur, O la) {
             return self.StopTaskByID_(id, T(c), T(r), pc, cur, T(la));
           },
           py::arg("taskID_"), py::arg("bCancel_") = false, py::arg("bRemoveTask_") = true,
           py::arg("tskOpPCheck_") = none, py::arg("curTask_") = none, py::arg("bLA_") = true)
      .def("_JobRosterCore__StopAllTasks",
           [](Roster& self, O c, O skip, O s) { return self.StopAllTasks_(T(c), skip, T(s)); },
           py::arg("bCleanupStoppedTasks_"), py::arg("lstSkipTaskIDs_"), py::arg("bSkipStartupThrd_"))
      .def("_JobRosterCore__BookmarkCurTask",
           [](Roster& self, _EFwApiBookmarkID b, O cur) { return self.BookmarkCurTask_(b, cur); },
           py::arg("eFwApiBookmarkID_"), py::arg("curTask_") = none)
      .def("_JobRosterCore__CheckForReraiseQyrFault",
           [](Roster& self, O x, O f) { return self.CheckForReraiseQyrFault_(x, T(f)); }, py::arg("xcp_"),
           py::arg("bForceReraise_") = true)
      .def("_JobRosterCore__HandleQyrBaseXcp",
           [](Roster& self, O x, O c, O cur) { self.HandleQyrBaseXcp_(x, c, cur); }, py::arg("xcp_"),
           py::arg("bCausedByTMgr_") = none, py::arg("curTask_") = none)
      .def("_JobRosterCore__HMDivDC", [](Roster& self, O t) { self.HMDivDC_(t); }, py::arg("frcTask_") = none);
}
