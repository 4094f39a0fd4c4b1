#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

#include <pybind11/stl.h>

namespace {
using namespace qyr;
using Wkr = _CoreWorker;
using PyW = PyAbsCoreJobT<Wkr>;
using XExec = _XTaskApiExecutor;
using namespace shortnames;

O Opt(O v_) { return v_ ? v_ : py::object(py::none()); }
}  // namespace

PYBIND11_MODULE(coreworker, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.logging.journalterms",
                      "fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.ipc.tsk.jobcondition", "fwssys.fwcore.ipc.tsk.jobacts",
                      "fwssys.fwcore.ipc.tsk.jobtimesheet", "fwssys.fwcore.ipc.tsk.jobemblem",
                      "fwssys.fwcore.ipc.tsk.corejobfault", "fwssys.fwcore.ipc.tsk.coreworkerplan",
                      "fwssys.fwcore.ipc.tsk.basecorejob", "fwssys.fwcore.lc.vitalterms",
                      "fwssys.fwcore.lc.vitalwatchboard", "fwssys.fwcore.base.coreinvocable",
                      "fwssys.fwcore.base.gracespan"});

  py::class_<Wkr, _AbsCoreJob, PyW, std::shared_ptr<Wkr>> cls(m, "_CoreWorker");
  cls.def(py::init([] { return std::make_shared<Wkr>(); }, [] { return std::make_shared<PyW>(); }));
  // The constructor: the C++ part first, then the construction steps with the object
  // complete (they hand it to the task state, the guide and the application side). A
  // second run on a built thread does nothing.
  auto none = py::none();
  pyx::DefInit(
      cls,
      [](O self, O fwthrdPrf_, O ruzarConn_, O taskName_, O enclHThrd_, O bAEnclHThrd_, O bASEnclHThrd_,
         O thrdTgtCIF_, O bCoreHead_, O args_, O kwargs_, O tpAttrs_, O txCard_) {
        self.cast<Wkr&>().Construct(self, fwthrdPrf_, ruzarConn_, taskName_, enclHThrd_, bAEnclHThrd_, bASEnclHThrd_,
                                  thrdTgtCIF_, pyx::Truth(bCoreHead_), args_, kwargs_, tpAttrs_, txCard_);
      },
      py::arg("fwthrdPrf_") = none, py::arg("ruzarConn_") = none,
      py::arg("taskName_") = none, py::arg("enclHThrd_") = none, py::arg("bAEnclHThrd_") = none,
      py::arg("bASEnclHThrd_") = none, py::arg("thrdTgtCIF_") = none, py::arg("bCoreHead_") = false,
      py::arg("args_") = none, py::arg("kwargs_") = none, py::arg("tpAttrs_") = none, py::arg("txCard_") = none);

  cls.def_static("_CreateThread", &Wkr::_CreateThread, py::arg("fwthrdPrf_") = none, py::arg("ruzarConn_") = none,
                 py::arg("taskName_") = none, py::arg("enclHThrd_") = none, py::arg("bAEnclHThrd_") = none,
                 py::arg("bASEnclHThrd_") = none, py::arg("thrdTgtCIF_") = none, py::arg("args_") = none,
                 py::arg("kwargs_") = none, py::arg("tpAttrs_") = none)
      .def_property_readonly("_logPrefixCtr", &Wkr::_logPrefixCtr)
      .def_property_readonly("_isInLcCeaseMode", &Wkr::_isInLcCeaseMode)
      .def("_PcSelfCheck", PYX_OWN(Wkr, _PcSelfCheck))
      .def("_StartTask", [](Wkr& self, O s, O p, O c) { return self.Wkr::_StartTask(s, p, c); },
           py::arg("semStart_") = none, py::arg("tskOpPCheck_") = none, py::arg("curTask_") = none)
      .def("_StopTask", [](Wkr& self, O b, O s, O p, O c) { return self.Wkr::_StopTask(b, s, p, c); },
           py::arg("bCancel_") = false, py::arg("semStop_") = none, py::arg("tskOpPCheck_") = none,
           py::arg("curTask_") = none)
      .def("_JoinTask", [](Wkr& self, O t, O p, O c) { return self.Wkr::_JoinTask(t, p, c); }, py::arg("timeout_") = none,
           py::arg("tskOpPCheck_") = none, py::arg("curTask_") = none)
      .def("_ProcErrorHandlerCallback",
           [](Wkr& self, O id, O cur, O lst) { return self.Wkr::_ProcErrorHandlerCallback(Wkr::CallbackIdOf(id), cur, lst); },
           py::arg("cbID_"), py::arg("curFE_") = none, py::arg("lstFFE_") = none)
      .def("_OnTENotification", [](Wkr& self, O e) { return self.Wkr::_OnTENotification(e); }, py::arg("errLog_"))
      .def("_CreateCeaseTLB", [](Wkr& self, O e) { return self.Wkr::_CreateCeaseTLB(pyx::Truth(e)); },
           py::arg("bEnding_") = false)
      .def("_SendMessage", [](Wkr& self, O msg) { return self.Wkr::_SendMessage(msg); }, py::arg("msg_"))
      .def("_CleanUp", PYX_OWN(Wkr, _CleanUp))
      .def_property_readonly_static("_CoreWorker__FwDispRbl", [](O) { return Wkr::_FwDispRbl(); });

  // The private members, under the names the class's own code reaches them by; the
  // fields as read-only views.
  pyx::DefReadOnly(cls,
                   "__s", [](Wkr& self) { return self.StartSemField(); },
                   "__ag", &Wkr::_ag,
                   "__bA", &Wkr::_bA,
                   "__ma", &Wkr::_ma,
                   "__md", PYX_OWN(Wkr, _tdMtx),
                   "__xc", PYX_OWN(Wkr, _xcard),
                   "__tp", &Wkr::dthreadProfile_,
                   "__utr", &Wkr::_utr,
                   "__xtors", &Wkr::_xtors);
  pyx::DefReadOnly(cls,
                   "__isCeaseCapable", &Wkr::isCeaseCapable_,
                   "__isInLcCeaseMode", &Wkr::isInLcCeaseMode_,
                   "__lcCeaseState", &Wkr::lcCeaseState_,
                   "__logPrefix", &Wkr::logPrefix_,
                   "__startStopSem", &Wkr::startStopSem_,
                   "__dthreadProfile", &Wkr::dthreadProfile_);
  cls.def("_CoreWorker__UpdateCeaseTLB", [](Wkr& self, O e) { self.UpdateCeaseTLB_(pyx::Truth(e)); },
           py::arg("bEnding_"))
      .def("_CoreWorker__SyncStart", &Wkr::SyncStart_)
      .def("_CoreWorker__ExecuteXTask", &Wkr::ExecuteXTask_)
      .def("_CoreWorker__ExecuteTeardownXTask", &Wkr::ExecuteTeardownXTask_)
      .def("_CoreWorker__EvalXR",
           [](Wkr& self, O ex, O xres, O before, O abortState, O skip) {
             return self.EvalXR_(ex, xres, before, abortState, pyx::Truth(skip));
           },
           py::arg("executor_") = none, py::arg("xres_") = none, py::arg("bCheckBefore_") = none,
           py::arg("abortState_") = none, py::arg("bSkipErrProc_") = false)
      .def("_CoreWorker__GetProcessingFeasibility", [](Wkr& self, O e) { return self.GetProcessingFeasibility_(e); },
           py::arg("errLog_") = none)
      .def("_CoreWorker__ClearCurUserError", &Wkr::ClearCurUserError_)
      .def("_CoreWorker__CleanUpOnCtorFailure",
           [](Wkr& self, O te, O cif, O badge, O utr, O prf, O ma, O md) {
             self.CleanUpOnCtorFailure_(te, cif, badge, utr, prf, ma, md);
           },
           py::arg("tskError_") = none, py::arg("terrCIF_") = none, py::arg("tskBadge_") = none,
           py::arg("utr_") = none, py::arg("fwthrdPrf_") = none, py::arg("ma_") = none, py::arg("md_") = none);

  using R = Wkr::_UTRefs;
  py::class_<R, _AbsSlotsObject, std::shared_ptr<R>> refs(cls, "_UTRefs");
  refs.def(py::init([](O c) { return std::make_shared<R>(c); }), py::arg("utConn_"))
      .def_property_readonly("_utAgent", &R::_utAgent)
      .def_property_readonly("_UTRefs__a", &R::_utAgent)
      .def("_ToString", PYX_OWN(R, _ToString))
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
  pyx::FastGetters(refs, &R::_utAgent);

  using T = Wkr::_XTaskExecutorTable;
  py::class_<T, _AbsSlotsObject, std::shared_ptr<T>>(cls, "_XTaskExecutorTable")
      .def(py::init([](O d) { return std::make_shared<T>(d); }), py::arg("dictExecutors_"))
      .def("_GetApiExecutor", [](const T& self, O fid) { return self._GetApiExecutor(fid); }, py::arg("fid_"))
      .def_property_readonly("_XTaskExecutorTable__dx", &T::executors)
      .def("_CleanUp", PYX_OWN(T, _CleanUp));

  py::class_<XExec, _AbsSlotsObject, std::shared_ptr<XExec>> xcls(m, "_XTaskApiExecutor");
  // The fields as they are held.
  const std::pair<const char*, XExec::Field> fields[] = {
      {"_XTaskApiExecutor__ag", XExec::kAg}, {"_XTaskApiExecutor__af", XExec::kAf},
      {"_XTaskApiExecutor__fid", XExec::kFid}, {"_XTaskApiExecutor__ht", XExec::kHt}, {"_XTaskApiExecutor__xph", XExec::kXph},
      {"_XTaskApiExecutor__xh", XExec::kXh}};
  for (const auto& [name, f] : fields) xcls.def_property_readonly(name, [f = f](const XExec& x) { return x.Get(f); });
  xcls.def_property_readonly("_XTaskApiExecutor__bTD", &XExec::tearDownCalled);
  xcls
      .def(py::init([](O g, O f, O h) { return std::make_shared<XExec>(g, f, h); }), py::arg("apiGuide_"),
           py::arg("fid_"), py::arg("xcpHdlr_"))
      .def("_Execute", [](XExec& self, O a) { return self._Execute(Opt(a)); }, py::arg("abortState_"))
      .def("_ToString", [](XExec& self) { return self._ToStringPy(); })
      .def("_CleanUp", PYX_OWN(XExec, _CleanUp))
      .def_property_readonly("_XTaskApiExecutor__isInvalid", &XExec::isInvalid_)
      .def_property_readonly("_XTaskApiExecutor__logPrefix", &XExec::logPrefix_)
      .def("_XTaskApiExecutor__HandleXcp", [](XExec& self, O x) { return self.HandleXcp_(x); }, py::arg("xcp_"))
      .def("_XTaskApiExecutor__procXRAbort", &XExec::procXRAbort_);
}
