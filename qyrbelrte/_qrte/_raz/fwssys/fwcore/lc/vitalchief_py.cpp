#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;
using Mgr = _LcManager;

void BindRecords(py::class_<Mgr, _CoreGateLink, _TILcManager, std::shared_ptr<Mgr>>& mgr) {
  using R = Mgr::_VitalChiefSetupRunner;
  py::class_<R, _AbsSlotsObject, std::shared_ptr<R>> runner(mgr, "_VitalChiefSetupRunner");
  runner.def(py::init([](O p, O o, O x) { return std::make_shared<R>(p, o, x); }), py::arg("ppass_"),
             py::arg("startOptions_"), py::arg("mainXT_") = py::none());
  const char* names[] = {"_p", "_m", "_a", "_bS"};
  for (R::Field i : {R::kP, R::kM, R::kA, R::kBS})
    runner.def_property(names[i], [i](const R& r) { return r.Get(i); }, [i](R& r, O v) { r.Set(i, v); });
  runner.def_property_readonly("isVitalChiefSetupRunnerSucceeded", &R::isVitalChiefSetupRunnerSucceeded)
      .def("_CleanUp", [](R& r) { r.R::_CleanUp(); });

  using A = Mgr::_FwApiReturnRecord;
  py::class_<A, std::shared_ptr<A>> rec(mgr, "_FwApiReturnRecord");
  rec.def(py::init([](O m, O s) { return std::make_shared<A>(m, s); }), py::arg("mainXT_"), py::arg("syncSem_"));
  pyx::DefReadOnly(rec, "mainXTask", &A::mainXTask, "syncSem", &A::syncSem, "__m", &A::mainXTask, "__s", &A::syncSem);

  using H = Mgr::_LcSDHelper;
  py::class_<H, _AbsSlotsObject, std::shared_ptr<H>> sdh(mgr, "_LcSDHelper");
  sdh.def(py::init([] { return std::make_shared<H>(); }))
      .def("_SetStopRequest", [](H& h, O b) { h._SetStopRequest(pyx::Truth(b)); }, py::arg("bInternal_") = false)
      .def("_SetJoinRequest", [](H& h, O b) { h._SetJoinRequest(pyx::Truth(b)); }, py::arg("bInternal_") = false)
      .def("_CleanUp", [](H& h) { h.H::_CleanUp(); });
  pyx::DefReadOnly(sdh, "_isStopRequestSubmitted", &H::_isStopRequestSubmitted, "_isInternalStopRequestSubmitted",
                   &H::_isInternalStopRequestSubmitted, "_isJoinRequestSubmitted", &H::_isJoinRequestSubmitted,
                   "__isValid", &H::isValid, "__bAS", &H::BAS, "__bFIPC", &H::BFIPC, "__iJR", &H::IJR, "__iSR",
                   &H::ISR);
}
}  // namespace

PYBIND11_MODULE(vitalchief, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwctrl.coregatelink",
                      "fwssys.fwcore.lc.vitalchiefface", "fwssys.fwcore.lc.runvitality",
                      "fwssys.fwcore.lc.vitalterms"});

  py::class_<Mgr, _CoreGateLink, _TILcManager, std::shared_ptr<Mgr>> cls(m, "_LcManager");
  BindRecords(cls);
  cls.attr("_LcManager__sgltn") = py::none();
  // Fetched once, when the class is made.
  cls.attr("_LcManager__MSG_PREFIX") = _CoreWordingVault::GetText(_ECoreWordingKey::eLcManager_MsgPrefix);

  cls.def(py::init([](O p, O, O, O) { return std::make_shared<Mgr>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"),
          py::arg("suPolicy_"), py::arg("startOptions_"), py::arg("mainXT_") = py::none());
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O, O su, O opts, O) { self.cast<Mgr&>().Construct(self, su, opts); }, py::arg("ppass_"),
      py::arg("suPolicy_"), py::arg("startOptions_"), py::arg("mainXT_") = py::none());

  pyx::DefStatic(cls, "_CreateStartupPolicy", [](O p) { return Mgr::_CreateStartupPolicy(p); }, py::arg("ppass_"));
  pyx::DefStatic(cls, "_CreateVitalChief", [](O p, O o) { return Mgr::_CreateVitalChief(p, o); },
                 py::arg("startupPolicy_"), py::arg("startOptions_"));
  pyx::DefStatic(cls, "_LcManager__HMDivDD", &Mgr::__HMDivDD);
  pyx::DefStatic(cls, "_LcManager__GetMainXTask", &Mgr::__GetMainXTask);
  pyx::DefStatic(cls, "_LcManager__GetLogRDService", [](O b) { return Mgr::__GetLogRDService(pyx::Truth(b)); },
                 py::arg("bEnablePM_") = false);

  cls.def("_HMBS", [](Mgr& s, O p, O o, O x) { return s._HMBS(p, o, x); }, py::arg("ppass_"), py::arg("startOptions_"),
          py::arg("mainXT_") = py::none())
      .def("_IsLcErrorFree", &Mgr::_IsLcErrorFree)
      .def("_GetLcFailure", &Mgr::_GetLcFailure)
      .def("_IsXTaskRunning", [](Mgr& s, O id) { return s._IsXTaskRunning(id); }, py::arg("xtUID_"))
      .def("_GetXTask", [](Mgr& s, O id) { return s._GetXTask(id); }, py::arg("xtUID_") = 0)
      .def("_GetCurXTask", [](Mgr& s, O b) { return s._GetCurXTask(pyx::Truth(b)); }, py::arg("bRcTask_") = false)
      .def("_GetCurRcTask", &Mgr::_GetCurRcTask)
      .def("_LcManager__SetUp", [](Mgr& s, O p, O o, O x) { return s.__SetUp(p, o, x); }, py::arg("ppass_"),
           py::arg("startOptions_"), py::arg("mainXT_") = py::none())
      .def("_LcManager__UpdateScope",
           [](Mgr& s, O src, O dst, O r, O f) { return s.__UpdateScope(src, dst, pyx::Truth(r), pyx::Truth(f)); },
           py::arg("srcScope_"), py::arg("dstScope_"), py::arg("bForceReinject_") = false, py::arg("bFinalize_") = false)
      .def("_StopFW", &Mgr::_StopFW)
      .def("_LcManager__StopFW", [](Mgr& s, O b) { return s.__StopFW(pyx::Truth(b)); }, py::arg("bInternalRequest_") = false)
      .def("_JoinFW", &Mgr::_JoinFW)
      .def("_LcManager__JoinFW", [](Mgr& s, O b) { return s.__JoinFW(pyx::Truth(b)); }, py::arg("bInternalRequest_") = false)
      .def("_JoinTasks", [](Mgr& s, O t, O tmo) { return s.__JoinXUnits(true, t, tmo); }, py::arg("tasks_") = py::none(),
           py::arg("timeout_") = py::none())
      .def("_JoinProcesses", [](Mgr& s, O p, O tmo) { return s.__JoinXUnits(false, p, tmo); },
           py::arg("procs_") = py::none(), py::arg("timeout_") = py::none())
      .def("_LcManager__JoinXUnits", [](Mgr& s, O b, O x, O tmo) { return s.__JoinXUnits(pyx::Truth(b), x, tmo); },
           py::arg("bTasks_"), py::arg("xunits_") = py::none(), py::arg("timeout_") = py::none())
      .def("_TerminateProcesses", [](Mgr& s, O p) { return s._TerminateProcesses(p); }, py::arg("procs_") = py::none())
      .def("_TIFOnLcFailure", [](Mgr& s, O c, O e, O t, O b) { return s._TIFOnLcFailure(c, e, t, pyx::Truth(b)); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_"), py::arg("bPrvRequestReply_"))
      .def("_TIFOnLcShutdownRequest", [](Mgr& s, O r) { return s._TIFOnLcShutdownRequest(r); }, py::arg("sdRequest_"))
      .def("_TIFFinalizeStopFW", [](Mgr& s, O b) { return s._TIFFinalizeStopFW(pyx::Truth(b)); },
           py::arg("bCleanUpVitalChief_"))
      .def("_TIFOnGuardCycle", [](Mgr& s) { s._TIFOnGuardCycle(); })
      .def("_LcManager__HMDivDA", [](Mgr& s, O r, O c, O t) { s.__HMDivDA(r, c, t); }, py::arg("sdRequest_") = py::none(),
           py::arg("failedCompID_") = py::none(), py::arg("atask_") = py::none())
      .def("_LcManager__SetLcOpState",
           [](Mgr& s, O c, O b, O t) { return s.__SetLcOpState(c, pyx::Truth(b), t); }, py::arg("lcCID_"),
           py::arg("bStartStopFlag_"), py::arg("atask_") = py::none())
      .def("_ToString", [](Mgr& s) { return pyx::TextOrNone(s._ToStringOpt()); })
      .def("ToString", [](Mgr& s) { return pyx::TextOrNone(s._ToStringOpt()); })
      .def("__str__", [](Mgr& s) { return s._ToStringOpt().value_or(std::string()); })
      .def("CleanUpByOwnerRequest", [](Mgr& s, O p) { s.CleanUpWithPass(_OwnerPass::FromPy(p)); }, py::arg("ppass_"))
      .def_property_readonly("_myPPass", &Mgr::PassObj);
  const auto field = [](Mgr::Field i) { return [i](const Mgr& s) { return s.Field_(i); }; };
  pyx::DefReadOnly(cls, "__hpDivBD", &Mgr::__hpDivBD, "__hpDivBC", &Mgr::__hpDivBC, "__hpDivBE", &Mgr::__hpDivBE,
                   "__vitality", &Mgr::__vitality, "__curLcScope", &Mgr::__curLcScope);
  for (size_t i = 0; i < Mgr::kFieldCount; ++i)
    pyx::DefReadOnly(cls, Mgr::kFieldNames[i], field(static_cast<Mgr::Field>(i)));
}
