#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corewardsettings.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {

using namespace qyr;
constexpr const char* kCorewardsettingsModule = "qyrbelrte._qrte._raz.fwssys.fwcore.config.corewardsettings";

template <class E>
py::object MakeEntityEnum(py::handle fwIntEnum, const char* name, const char* owner,
                          const std::vector<std::string>& names, int first) {
  py::object cls = pyx::MakeEnumSequence(fwIntEnum, name, kCorewardsettingsModule, names, first, /*unique=*/true,
                                         std::string(owner) + "." + name);
  pyx::RegisterEnum<E>(cls);
  return cls;
}

// The object's own class name, as its text form shows it.
std::string ClassNameOf(py::handle self) { return py::str(py::type::handle_of(self).attr("__name__")); }

template <class T, class Cls>
void BindToString(Cls& cls) {
  cls.def("_ToString", [](py::handle self) { return self.cast<T&>().ToStringOf(ClassNameOf(self)); });
}

// A configuration made from Python holds only the owner's pass until its Python object
// exists; `__init__` then runs its checks, so that a Python subclass's hooks (the clean-up
// hook that a failed check runs included) are the ones called. A second run does nothing.
template <class T>
std::shared_ptr<T> MakeDeferred(py::handle ppass_) {
  return std::make_shared<T>(_OwnerPass::FromPy(ppass_), _FwSSysConfigBase::Deferred{});
}

template <class>
using Obj = py::object;  // one Python argument per name

template <class T, class Cls, class Construct, class... Args>
void DefDeferredInit(Cls& cls, Construct construct, Args... names) {
  using A = PyAbsSlotsObjectT<T>;
  auto part = [](py::object ppass_, Obj<Args>...) { return MakeDeferred<T>(ppass_); };
  auto alias = [](py::object ppass_, Obj<Args>...) {
    return std::shared_ptr<T>(MakeDeferred<A>(ppass_));
  };
  cls.def(py::init(part, alias), py::arg("ppass_"), py::arg(names)...);
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls,
      [construct](py::object self, py::object ppass_, Obj<Args>... rest) {
        construct(self.cast<T&>(), _OwnerPass::FromPy(ppass_), rest...);
      },
      py::arg("ppass_"), py::arg(names)...);
}

// The constructor of a concrete configuration: (ppass_, suPolicy_, startupCfg_).
template <class T, class Cls>
void DefConfigInit(Cls& cls) {
  DefDeferredInit<T>(
      cls,
      [](T& t, std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_) {
        t._Construct(ppass_, suPolicy_, startupCfg_);
      },
      "suPolicy_", "startupCfg_");
}

struct SwitchDef {
  _EHeaderSwitch s{};
  const char* accessor = nullptr;
  const char* keyword = nullptr;
};
const SwitchDef kSwitches[] = {
    {_EHeaderSwitch::UniqueID, "isUniqueIDEnabled", "uniqueID_"},
    {_EHeaderSwitch::Timestamp, "isTimestampEnabled", "timestamp_"},
    {_EHeaderSwitch::TaskName, "isTaskNameEnabled", "taskName_"},
    {_EHeaderSwitch::TaskID, "isTaskIDEnabled", "taskID_"},
    {_EHeaderSwitch::FuncName, "isFuncNameEnabled", "funcName_"},
    {_EHeaderSwitch::FileName, "isFileNameEnabled", "fileName_"},
    {_EHeaderSwitch::LineNo, "isLineNoEnabled", "lineNo_"},
    {_EHeaderSwitch::Callstack, "isCallstackEnabled", "callstack_"},
    {_EHeaderSwitch::RaisedByInfo, "isRaisedByInfoEnabled", "rbyinfo_"},
    {_EHeaderSwitch::ExecUnitNum, "isExecUnitNumEnabled", "xrn_"},
    {_EHeaderSwitch::ErrorImpact, "isErrorImpactEnabled", "errImp_"},
    {_EHeaderSwitch::TaskExecutionPhase, "isTaskExecutionPhaseEnabled", "xphaseID_"},
};

}  // namespace

PYBIND11_MODULE(corewardsettings, m) {
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.config.corebootrule",
                      "fwssys.fwcore.config.corebootsettings"});

  // ---- base ------------------------------------------------------------------------------
  using B = _FwSSysConfigBase;
  py::class_<B, PyAbsSlotsObjectT<B>, _ProtAbsSlotsObject, std::shared_ptr<B>> base(m, "_FwSSysConfigBase");
  DefDeferredInit<B>(
      base,
      [](B& b, std::optional<int64_t> ppass_, py::handle eSSysID_, py::handle suPolicy_, py::handle startupCfg_) {
        b._Construct(ppass_, eSSysID_, suPolicy_, startupCfg_);
      },
      "eSSysID_", "suPolicy_", "startupCfg_");
  base.def_property_readonly("isValid", &B::isValid)
      .def_property_readonly("subsystemID", &B::subsystemID)
      .def_property_readonly("coreBootRule", &B::coreBootRule)
      .def_property_readonly("coreBootSettings", &B::coreBootSettings);
  BindToString<B>(base);

  // ---- log header format -----------------------------------------------------------------
  using H = _LogHeaderFormat;
  py::class_<H, _ProtAbsSlotsObject, std::shared_ptr<H>> hf(m, "_LogHeaderFormat");
  hf.def(py::init([](py::object ppass_, py::object bFW_, py::object bRelMode_) {
           return std::make_shared<H>(_OwnerPass::FromPy(ppass_), pyx::Truth(bFW_), pyx::Truth(bRelMode_));
         }),
         py::arg("ppass_"), py::arg("bFW_"), py::arg("bRelMode_"))
      .def_static("CreateLogHeaderFormat",
                  [](py::object ppass_, py::object bFW_, py::object bRelMode_) {
                    return H::CreateLogHeaderFormat(_OwnerPass::FromPy(ppass_), pyx::Truth(bFW_),
                                                    pyx::Truth(bRelMode_));
                  },
                  py::arg("ppass_"), py::arg("bFW_"), py::arg("bRelMode_"))
      .def("_Update",
           [](H& self, py::object uniqueID_, py::object timestamp_, py::object taskName_, py::object taskID_,
              py::object funcName_, py::object fileName_, py::object lineNo_, py::object callstack_,
              py::object rbyinfo_, py::object xrn_, py::object errImp_, py::object xphaseID_) {
             self._Update({uniqueID_, timestamp_, taskName_, taskID_, funcName_, fileName_, lineNo_, callstack_,
                           rbyinfo_, xrn_, errImp_, xphaseID_});
           },
           py::kw_only(), py::arg("uniqueID_") = py::none(), py::arg("timestamp_") = py::none(),
           py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(), py::arg("funcName_") = py::none(),
           py::arg("fileName_") = py::none(), py::arg("lineNo_") = py::none(), py::arg("callstack_") = py::none(),
           py::arg("rbyinfo_") = py::none(), py::arg("xrn_") = py::none(), py::arg("errImp_") = py::none(),
           py::arg("xphaseID_") = py::none())
      .def_property_readonly("_isValid", &H::_isValid)
      .def("_ToString", &H::_ToStringOpt);
  for (const SwitchDef& d : kSwitches) {
    _EHeaderSwitch s = d.s;
    hf.def_property_readonly(d.accessor, [s](const H& self) { return self.Switch(s); });
  }

  // ---- logging configuration -------------------------------------------------------------
  using LC = _SSConfigLogging;
  py::class_<LC, PyAbsSlotsObjectT<LC>, B, std::shared_ptr<LC>> lc(m, "_SSConfigLogging");
  lc.attr("_ELoggingConfigEntityID") = MakeEntityEnum<_ELoggingConfigEntityID>(
      sk.attr("_FwIntEnum"), "_ELoggingConfigEntityID", "_SSConfigLogging",
      {"eLogConfig__CI", "eQyrFault__ReleaseModeStatus", "eJournalItemHighlighting__Set",
       "eFwJournalItemHeaderFormat__Set", "eUserJournalItemHeaderFormat__Set", "eJournalFace__CleanUp",
       "eVLoggingImpl__CleanUp", "eLogUniqueID__Reset", "eLogConfig__Setup"},
      200);
  DefConfigInit<LC>(lc);
  lc.def_property_readonly("isQyrFaultReleaseModeEnabled", &LC::isQyrFaultReleaseModeEnabled)
      .def_property_readonly("isLogHighlightingEnabled", &LC::isLogHighlightingEnabled)
      .def_property_readonly("fwLogLevel", &LC::fwLogLevel)
      .def_property_readonly("userLogLevel", &LC::userLogLevel)
      .def_property_readonly("fwLogHeaderFormat", &LC::fwLogHeaderFormat)
      .def_property_readonly("userLogHeaderFormat", &LC::userLogHeaderFormat);
  BindToString<LC>(lc);

  // ---- supervisor configuration ----------------------------------------------------------
  using SC = _SSConfigSupervisor;
  py::class_<SC, B, std::shared_ptr<SC>> sc(m, "_SSConfigSupervisor");
  sc.def(py::init([](py::object ppass_, py::object suPolicy_, py::object startupCfg_) {
           return SC::_New(_OwnerPass::FromPy(ppass_), suPolicy_, startupCfg_);
         }),
         py::arg("ppass_"), py::arg("suPolicy_"), py::arg("startupCfg_"));
  sc.def_property_readonly("numSubsystems", &SC::numSubsystems)
      .def("GetSubSystemConfig", [](SC& self, py::object eSSysID_) { return self.GetSubSystemConfig(eSSysID_); },
           py::arg("eSSysID_"))
      .def_property_readonly("subsystemConfigLogging", &SC::subsystemConfigLogging)
      .def_property_readonly("subsystemConfigIPC", &SC::subsystemConfigIPC)
      .def_property_readonly("subsystemConfigSupervisor", &SC::subsystemConfigSupervisor)
      .def_property_readonly("_SSConfigSupervisor__ac", &SC::ConfigMap)
      .def_property_readonly_static("_SSConfigSupervisor__sgltn", [](py::object) { return SC::PublishedInstance(); });
  BindToString<SC>(sc);

  // ---- IPC configuration -----------------------------------------------------------------
  using IC = _SSConfigIPC;
  py::class_<IC, PyAbsSlotsObjectT<IC>, B, std::shared_ptr<IC>> ic(m, "_SSConfigIPC");
  ic.attr("_EIpcConfigEntityID") = MakeEntityEnum<_EIpcConfigEntityID>(
      sk.attr("_FwIntEnum"), "_EIpcConfigEntityID", "_SSConfigIPC",
      {"eAbsFwService__CleanFwsTable", "eMessageClusterMap__CleanMap", "eAbsFwService__DefineFwsTable",
       "eLockKitGuard__Singleton", "eTaskID__Defines", "eExecutionProfile__LcMonitorRunCycle",
       "eAutoEnclosedThreadsBag", "eStartupThread__Singleton", "eTaskManager__Singleton", "eXTaskConn__PRFC",
       "eXProcConn__PMI", "eFwApi__ConnAccessLock", "eFwApiImplShare__AccessLock", "eLcFailure__LcResultSilentMode"},
      100);
  DefConfigInit<IC>(ic);
  ic.def_property_readonly("isSilentFwLogLevel", &IC::isSilentFwLogLevel)
      .def_property_readonly("isLockKitGuardEnabled", &IC::isLockKitGuardEnabled)
      .def_property_readonly("lcMonCyclicRunPauseTimespanMS", &IC::lcMonCyclicRunPauseTimespanMS)
      .def_property_readonly("vitalSentryRunCycleLoopTimespanMS", &IC::vitalSentryRunCycleLoopTimespanMS)
      .def_property_readonly("coreGateLinkOnDisconnectTimespanMS", &IC::coreGateLinkOnDisconnectTimespanMS);
  BindToString<IC>(ic);
}
