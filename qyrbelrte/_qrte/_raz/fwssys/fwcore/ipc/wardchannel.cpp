#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The members of the enumeration `cls_`, in order: the host's iteration over an enumeration
// runs interpreted code, here on the guard thread, which the host may end at exit.

constexpr const char* kRaz = "qyrbelrte._qrte._raz.fwssys.";

py::object Cls(const char* module_, const char* name_) { return pyx::ImportAttr((std::string(kRaz) + module_).c_str(), name_); }
py::object DeputyClass() { return Cls("fwcore.ipc.wardchannel", "_SSDeputyIPC"); }
py::object Commons(const char* fn_) { return Cls("assys.corecommons", fn_)(); }

py::object Cmd(_EDepInjCmd c_) { return pyx::EnumObject(c_); }
py::object DepInj(const char* module_, const char* cls_) { return Cls(module_, cls_).attr("_DepInjection"); }

enum EEntity : int32_t {
  kCleanFwsTable = 100,
  kCleanMap = 101,
  kDefineFwsTable = 102,
  kLockKitGuard = 103,
  kTaskIDs = 104,
  kMonitorRunCycle = 105,
  kEnclosedBag = 106,
  kStartupThread = 107,
  kTaskManager = 108,
  kXTaskConn = 109,
  kXProcConn = 110,
  kApiConnLock = 111,
  kApiShareLock = 112,
  kSilentMode = 113,
};

struct Walk {
  py::object tgt, cmd, cfg;
  bool inject, deInject, finalize;
};

// Whether the entity `item_` takes part in the walk `w_` (membership by the class lists).
bool Selected(const Walk& w_, py::handle item_) {
  py::object cls = DeputyClass();
  const auto in = [&](const char* list_) {
    py::object l = py::getattr(cls, list_, py::none());
    return !l.is_none() && l.contains(item_);
  };
  const int32_t id = static_cast<int32_t>(pyx::IndexAsInt64(item_));
  if (in("_SSDeputyIPC__lstPre")) {
    if (!pyx::AttrTruth(w_.tgt, "isPreIPC")) return false;
    if (w_.deInject) return id == kApiShareLock;
    return w_.inject;
  }
  if (in("_SSDeputyIPC__lstSemi")) {
    if (w_.finalize) return pyx::AttrTruth(w_.tgt, "isSemiIPC") && id == kXTaskConn;
    if (w_.inject) return pyx::AttrTruth(w_.tgt, "isSemiIPC");
    if (w_.deInject) return pyx::AttrTruth(w_.tgt, "isPreIPC");
    return true;
  }
  if (in("_SSDeputyIPC__lstFull")) {
    if (id == kXProcConn && pyx::Truth(Commons("_IsSubsysMPDisabled"))) return false;
    if (w_.finalize) return pyx::AttrTruth(w_.tgt, "isFullIPC") && id == kXProcConn;
    if (w_.inject) return pyx::AttrTruth(w_.tgt, "isFullIPC") && id != kXProcConn;
    if (w_.deInject) return pyx::AttrTruth(w_.tgt, "isSemiIPC");
    return true;
  }
  return true;
}

py::object ServiceIDs() {
  py::object fws = Cls("fwcore.ipc.tsk.jobkit", "_EFwsID");
  py::list ids;
  ids.append(fws.attr("eCoreLoop"));
  if (pyx::Truth(Commons("_IsLogRDActiveServiceRequired"))) ids.append(fws.attr("eCoreJournalRelay"));
  if (!pyx::Truth(Commons("_IsSubsysMsgDisabled"))) ids.append(fws.attr("eCoreRelay"));
  if (!pyx::Truth(Commons("_IsSubsysMPDisabled"))) ids.append(fws.attr("eCoreForkRoster"));
  if (!pyx::Truth(Commons("_IsSubsysTmrDisabled"))) ids.append(fws.attr("eFwsTmrMgr"));
  return ids;
}

// The child-process connection: the token manager, then the process-manager reference.
py::object ProcConn(const Walk& w_) {
  py::object link = Cls("fwmp.pxs.forklink", "_ForkLink");
  // The connection classes derive their access keys themselves; the deputy asks them.
  const int64_t key = forklink::AccessKey();
  py::object tokens = DepInj("fwmp.pxs.forkjobroster", "_FwPxsTokenMgr");
  py::object res;
  if (w_.deInject) {
    res = tokens(Cmd(_EDepInjCmd::eDeInject));
    if (pyx::Truth(res)) res = link.attr("_DepInjection")(Cmd(_EDepInjCmd::eDeInject), key, py::none());
    return res;
  }
  py::object pmi = DepInj("fwcore.ipc.fws.basecoreduty", "_AbsFwService")(
      Cmd(_EDepInjCmd::eDontCare), Cls("fwcore.ipc.tsk.jobkit", "_EFwsID").attr("eCoreForkRoster"), py::none());
  res = tokens(w_.cmd, py::arg("bXcpTrackingDisabled_") = Commons("_IsSubsysMPXcpTrackingDisabled"));
  if (pyx::Truth(res)) res = link.attr("_DepInjection")(w_.cmd, key, py::arg("pmi_") = pmi);
  return res;
}

// Runs the entity's action; answers the outcome that replaces the walk's result, or none
// when the result stays. False in `known_` for an entity without action.
std::optional<py::object> RunAction(const Walk& w_, int32_t id_, bool& known_) {
  known_ = true;
  const py::object none = py::none();
  switch (id_) {
    case kCleanFwsTable:
      if (w_.deInject) DepInj("fwcore.ipc.fws.basecoreduty", "_AbsFwService")(Cmd(_EDepInjCmd::eDeInject), none, none);
      return std::nullopt;
    case kCleanMap:
      if (w_.deInject) DepInj("fwmsg.disp.relaydirectory", "_MsgClusterMap")(Cmd(_EDepInjCmd::eDeInject));
      return std::nullopt;
    case kDefineFwsTable:
      if (w_.inject) {
        py::object svc = DepInj("fwcore.ipc.fws.basecoreduty", "_AbsFwService");
        svc(Cmd(_EDepInjCmd::eDeInject), none, none);
        svc(w_.cmd, none, ServiceIDs());
      }
      return std::nullopt;
    case kLockKitGuard: {
      py::object on = w_.cfg.attr("isLockKitGuardEnabled");
      if (w_.inject) DepInj("fwcore.ipc.ipcp.lockkitbasis", "_LockKitBase")(Cmd(_EDepInjCmd::eInject), on);
      if (!pyx::Truth(on)) return std::nullopt;
      return DepInj("fwcore.ipc.ipcp.lockkitwatch", "_LockKitGuard")(w_.cmd);
    }
    case kTaskIDs:
      DepInj("fwcore.ipc.tsk.jobkit", "_JobKit")(w_.cmd);
      return std::nullopt;
    case kMonitorRunCycle:
      if (w_.deInject) DepInj("fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet")(Cmd(_EDepInjCmd::eDeInject));
      else DepInj("fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet")(w_.cmd, w_.cfg.attr("lcMonCyclicRunPauseTimespanMS"));
      return std::nullopt;
    case kEnclosedBag:
      DepInj("fwcore.ipc.tsk.jobkit", "_AutoEnclosedThreadsBag")(w_.cmd);
      return std::nullopt;
    case kStartupThread:
      if (w_.deInject) DepInj("fwcore.ipc.tsk.jobkit", "_StartupThread")(Cmd(_EDepInjCmd::eDeInject));
      else DepInj("fwcore.ipc.tsk.jobkit", "_StartupThread")(w_.cmd, py::arg("bFreezeUpdate_") = true);
      return std::nullopt;
    case kTaskManager:
      return DepInj("fwcore.ipc.tsk.jobrostercore", "_JobRosterCore")(w_.cmd);
    case kXTaskConn: {
      py::object link = Cls("fwmt.ruzar.appjoblink", "_AppJobLink");
      py::object prfc = w_.finalize || w_.deInject ? none : Cls("fwcore.ipc.tsk.jobrostercore", "_JobRosterCore");
      return link.attr("_DepInjection")(w_.cmd, _AppJobLink::AccessKey(), prfc);
    }
    case kXProcConn:
      return ProcConn(w_);
    case kApiConnLock:
      DepInj("fwctrl.coregatelinkside", "_CoreGateLinkAP")(w_.cmd);
      return std::nullopt;
    case kApiShareLock:
      DepInj("assys.corecommons", "_CoreCommons")(w_.cmd);
      return std::nullopt;
    case kSilentMode:
      DepInj("fwcore.lc.runvitality", "_LcFailure")(w_.cmd, w_.cfg.attr("coreBootSettings").attr("_isSilentFwLogLevel"));
      return std::nullopt;
    default:
      known_ = false;
      return std::nullopt;
  }
}

}  // namespace

void _SSDeputyIPC::Construct(py::handle self_, py::handle ppass_) {
  _VitalWardDelegate::Construct(ppass_, pyx::EnumObject(_ESubSysID::eIPC), pyx::EnumObject(_ELcScope::eFullIPC));
  py::object cls = DeputyClass();
  (void)self_;
  if (!py::getattr(cls, "_SSDeputyIPC__lstPre", py::none()).is_none()) return;
  py::object e = Cls("fwcore.config.corewardsettings", "_SSConfigIPC").attr("_EIpcConfigEntityID");
  const auto list = [&e](std::initializer_list<const char*> names_) {
    py::list l;
    for (const char* n : names_) l.append(e.attr(n));
    return l;
  };
  cls.attr("_SSDeputyIPC__lstPre") =
      list({"eFwApi__ConnAccessLock", "eFwApiImplShare__AccessLock", "eLcFailure__LcResultSilentMode"});
  cls.attr("_SSDeputyIPC__lstSemi") =
      list({"eLockKitGuard__Singleton", "eTaskManager__Singleton", "eTaskID__Defines",
            "eExecutionProfile__LcMonitorRunCycle", "eAutoEnclosedThreadsBag", "eStartupThread__Singleton",
            "eAbsFwService__DefineFwsTable", "eXTaskConn__PRFC"});
  cls.attr("_SSDeputyIPC__lstFull") =
      list({"eAbsFwService__CleanFwsTable", "eMessageClusterMap__CleanMap", "eXProcConn__PMI"});
}

py::object _SSDeputyIPC::_ProcDeputyCmd(py::object tgtScope_, py::object dinjCmd_, py::object subsysCfg_) {
  if (!pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_)) {
    report::Fatal(_EFwErrorCode::VFE_00057);
    return py::bool_(false);
  }
  py::object cfgCls = Cls("fwcore.config.corewardsettings", "_SSConfigIPC");
  if (!pyx::IsInstance(subsysCfg_, cfgCls)) {
    report::Fatal(_EFwErrorCode::VFE_00058);
    return py::bool_(false);
  }
  if (pyx::AttrTruth(dinjCmd_, "isReInject")) return py::bool_(true);
  const Walk w{tgtScope_, dinjCmd_, subsysCfg_, pyx::AttrTruth(dinjCmd_, "isInject"), pyx::AttrTruth(dinjCmd_, "isDeInject"),
               pyx::AttrTruth(dinjCmd_, "isFinalize")};
  py::object res = py::bool_(true);
  for (py::handle item : pyx::MembersOf(cfgCls.attr("_EIpcConfigEntityID"))) {
    if (!pyx::Truth(res)) {
      report::Fatal(_EFwErrorCode::VFE_00954);
      break;
    }
    if (!Selected(w, item)) continue;
    bool known = false;
    std::optional<py::object> out = RunAction(w, static_cast<int32_t>(pyx::IndexAsInt64(item)), known);
    if (!known) {
      report::Fatal(_EFwErrorCode::VFE_00060);
      return py::bool_(false);
    }
    if (out) res = *out;
  }
  return res;
}

}  // namespace qyr
