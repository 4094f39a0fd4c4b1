#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"

#include <iterator>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corewardsettings.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The classes the deputy injects, resolved at their first use: their injection entries are
// asked by name at each call (tests replace them with recorders).
enum class WardTarget {
  kDeputy, kCommonsModule, kFwService, kClusterMap, kLockKitBase, kLockKitGuard, kJobKit, kTimeSheet, kBag,
  kStartup, kRoster, kTokenMgr, kForkLink, kGateLink, kCommons, kLcFailure, kConfigIPC, kCount
};

py::handle WardClass(WardTarget t_) {
  static constexpr const char* kRaz = "qyrbelrte._qrte._raz.fwssys.";
  static constexpr std::pair<const char*, const char*> kWhere[] = {
      {"fwcore.ipc.wardchannel", "_SSDeputyIPC"},     {"assys.corecommons", nullptr},
      {"fwcore.ipc.fws.basecoreduty", "_AbsFwService"}, {"fwmsg.disp.relaydirectory", "_MsgClusterMap"},
      {"fwcore.ipc.ipcp.lockkitbasis", "_LockKitBase"}, {"fwcore.ipc.ipcp.lockkitwatch", "_LockKitGuard"},
      {"fwcore.ipc.tsk.jobkit", "_JobKit"},             {"fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet"},
      {"fwcore.ipc.tsk.jobkit", "_AutoEnclosedThreadsBag"}, {"fwcore.ipc.tsk.jobkit", "_StartupThread"},
      {"fwcore.ipc.tsk.jobrostercore", "_JobRosterCore"}, {"fwmp.pxs.forkjobroster", "_FwPxsTokenMgr"},
      {"fwmp.pxs.forklink", "_ForkLink"},
      {"fwctrl.coregatelinkside", "_CoreGateLinkAP"},   {"assys.corecommons", "_CoreCommons"},
      {"fwcore.lc.runvitality", "_LcFailure"},          {"fwcore.config.corewardsettings", "_SSConfigIPC"}};
  static_assert(std::size(kWhere) == static_cast<size_t>(WardTarget::kCount));
  static pyx::OnceObject cache[static_cast<size_t>(WardTarget::kCount)];
  const auto i = static_cast<size_t>(t_);
  return cache[i].Get([i] {
    const std::string module = std::string(kRaz) + kWhere[i].first;
    return kWhere[i].second ? pyx::ImportAttr(module.c_str(), kWhere[i].second) : py::reinterpret_borrow<py::object>(pyx::Import(module.c_str()));
  });
}

// A policy function of the shared state, read from its module at each use (tests replace them).
bool WardPolicy(const pyx::Name& fn_) { return pyx::Truth(pyx::CallAttr(WardClass(WardTarget::kCommonsModule), fn_)); }

py::object Cmd(_EDepInjCmd c_) { return pyx::EnumObject(c_); }
py::object DepInj(WardTarget t_) { return pyx::Attr(WardClass(t_), "_DepInjection"_n); }
py::object WardFwsID(_EFwsID id_) { return pyx::EnumObject(id_); }

using EEntity = _EIpcConfigEntityID;

// The deputy's three scope lists as its first construction puts them on the class; the walk
// reads the class's lists as they stand.
constexpr EEntity kPreEntities[] = {EEntity::eFwApi__ConnAccessLock, EEntity::eFwApiImplShare__AccessLock,
                                    EEntity::eLcFailure__LcResultSilentMode};
constexpr EEntity kSemiEntities[] = {EEntity::eLockKitGuard__Singleton, EEntity::eTaskManager__Singleton,
                                     EEntity::eTaskID__Defines, EEntity::eExecutionProfile__LcMonitorRunCycle,
                                     EEntity::eAutoEnclosedThreadsBag, EEntity::eStartupThread__Singleton,
                                     EEntity::eAbsFwService__DefineFwsTable, EEntity::eXTaskConn__PRFC};
constexpr EEntity kFullEntities[] = {EEntity::eAbsFwService__CleanFwsTable, EEntity::eMessageClusterMap__CleanMap,
                                     EEntity::eXProcConn__PMI};

// Whether the class's scope list `name_` holds the entity (none: no list, holds nothing).
bool WardListed(const pyx::Name& name_, EEntity e_) {
  PyObject* l = PyObject_GetAttr(WardClass(WardTarget::kDeputy).ptr(), name_.get());
  if (!l) {
    PyErr_Clear();
    return false;
  }
  py::object list = py::reinterpret_steal<py::object>(l);
  return !list.is_none() && list.contains(pyx::EnumObject(e_));
}
const pyx::Name kWardPre{"_SSDeputyIPC__lstPre"}, kWardSemi{"_SSDeputyIPC__lstSemi"}, kWardFull{"_SSDeputyIPC__lstFull"};

template <size_t N>
py::list WardEntityList(const EEntity (&list_)[N]) {
  py::list l;
  for (EEntity e : list_) l.append(pyx::EnumObject(e));
  return l;
}

struct Walk {
  py::object tgt, cmd, cfg;
  bool inject = false, deInject = false, finalize = false;
};

// Whether the target scope is the given one: a scope member in C++, anything else by name.
bool WardScopeIs(const Walk& w_, bool (*pred_)(_ELcScope), const pyx::Name& name_) {
  if (std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(w_.tgt)) return pred_(*s);
  return pyx::Attr(w_.tgt, name_, pyx::truth);
}
bool WardPreIPC(const Walk& w_) { return WardScopeIs(w_, &lcscope::IsPreIPC, "isPreIPC"_n); }
bool WardSemiIPC(const Walk& w_) { return WardScopeIs(w_, &lcscope::IsSemiIPC, "isSemiIPC"_n); }
bool WardFullIPC(const Walk& w_) { return WardScopeIs(w_, &lcscope::IsFullIPC, "isFullIPC"_n); }

// Whether the entity `e_` takes part in the walk `w_` (membership by the scope lists).
bool Selected(const Walk& w_, EEntity e_) {
  if (WardListed(kWardPre, e_)) {
    if (!WardPreIPC(w_)) return false;
    if (w_.deInject) return e_ == EEntity::eFwApiImplShare__AccessLock;
    return w_.inject;
  }
  if (WardListed(kWardSemi, e_)) {
    if (w_.finalize) return WardSemiIPC(w_) && e_ == EEntity::eXTaskConn__PRFC;
    if (w_.inject) return WardSemiIPC(w_);
    if (w_.deInject) return WardPreIPC(w_);
    return true;
  }
  if (WardListed(kWardFull, e_)) {
    if (e_ == EEntity::eXProcConn__PMI && WardPolicy("_IsSubsysMPDisabled"_n)) return false;
    if (w_.finalize) return WardFullIPC(w_) && e_ == EEntity::eXProcConn__PMI;
    if (w_.inject) return WardFullIPC(w_) && e_ != EEntity::eXProcConn__PMI;
    if (w_.deInject) return WardSemiIPC(w_);
    return true;
  }
  return true;
}

py::object ServiceIDs() {
  py::list ids;
  ids.append(WardFwsID(_EFwsID::eCoreLoop));
  if (WardPolicy("_IsLogRDActiveServiceRequired"_n)) ids.append(WardFwsID(_EFwsID::eCoreJournalRelay));
  if (!WardPolicy("_IsSubsysMsgDisabled"_n)) ids.append(WardFwsID(_EFwsID::eCoreRelay));
  if (!WardPolicy("_IsSubsysMPDisabled"_n)) ids.append(WardFwsID(_EFwsID::eCoreForkRoster));
  if (!WardPolicy("_IsSubsysTmrDisabled"_n)) ids.append(WardFwsID(_EFwsID::eFwsTmrMgr));
  return ids;
}

// The injections held back for modules not loaded yet (see the header), for the life of
// the process; read and written under the GIL.
struct HeldBack {
  bool taskConnLoaded = false, tokensLoaded = false;
  py::object taskConn;                     // the task connection's class, as its module's load hands it
  py::object prfc = py::none();            // the task connection's provider, to install
  std::optional<py::object> tokenTracking;  // the token guide to make (its tracking switch)
};
HeldBack& Held() {
  static auto* h = new HeldBack();
  return *h;
}

bool ForkLinkLoaded() { return py::detail::get_type_info(typeid(_ForkLink)) != nullptr; }

// The token manager's injection: as the manager's own, held back until its module loads
// (a guide held back counts as installed: a second injection answers false as the manager would).
py::object TokenInjection(const Walk& w_) {
  // The switch first: the loaded flag is read with no Python run between it and its use.
  py::object tracking = w_.deInject ? py::none() : pyx::CallAttr(WardClass(WardTarget::kCommonsModule), "_IsSubsysMPXcpTrackingDisabled"_n);
  HeldBack& h = Held();
  if (h.tokensLoaded) {
    py::object tokens = DepInj(WardTarget::kTokenMgr);
    if (w_.deInject) return tokens(Cmd(_EDepInjCmd::eDeInject));
    return tokens(w_.cmd, py::arg("bXcpTrackingDisabled_") = tracking);
  }
  if (w_.deInject) return py::bool_(true);
  if (h.tokenTracking) return py::bool_(false);
  h.tokenTracking = std::move(tracking);
  return py::bool_(true);
}

// The child-process connection: the token manager, then the process-manager reference.
py::object ProcConn(const Walk& w_) {
  const bool linkLoaded = ForkLinkLoaded();
  auto link = [&](py::handle cmd_, py::handle pmi_) -> py::object {
    if (!linkLoaded) return py::bool_(forklink::InjectSlot(cmd_, pmi_));
    // The connection classes derive their access keys themselves; the deputy asks them.
    py::object entry = DepInj(WardTarget::kForkLink);
    if (w_.deInject) return entry(cmd_, forklink::AccessKey(), py::none());
    return entry(cmd_, forklink::AccessKey(), py::arg("pmi_") = pmi_);
  };
  py::object res;
  if (w_.deInject) {
    res = TokenInjection(w_);
    if (pyx::Truth(res)) res = link(Cmd(_EDepInjCmd::eDeInject), py::none());
    return res;
  }
  py::object pmi = DepInj(WardTarget::kFwService)(Cmd(_EDepInjCmd::eDontCare), WardFwsID(_EFwsID::eCoreForkRoster), py::none());
  res = TokenInjection(w_);
  if (pyx::Truth(res)) res = link(w_.cmd, pmi);
  return res;
}

// The task connection's provider: the class's own entry once its module is loaded, else held.
py::object TaskConnInjection(const Walk& w_) {
  HeldBack& h = Held();
  py::object none = py::none();
  py::object prfc = w_.finalize || w_.deInject ? none : py::object(py::reinterpret_borrow<py::object>(WardClass(WardTarget::kRoster)));
  if (h.taskConnLoaded) return pyx::Attr(h.taskConn, "_DepInjection"_n)(w_.cmd, wardchannel::TaskConnAccessKey(h.taskConn), prfc);
  // As the class keeps it: an installed provider stays until it is removed.
  if (prfc.is_none() || h.prfc.is_none()) h.prfc = prfc;
  return py::bool_(true);
}

// The configuration's values: the runtime's own in C++, another object by name.
py::object LockKitGuardOn(py::handle cfg_) {
  static const pyx::Hop<_SSConfigIPC> hop("isLockKitGuardEnabled");
  if (const _SSConfigIPC* c = hop.Native(cfg_)) {
    const std::optional<bool> v = c->isLockKitGuardEnabled();
    return v ? py::object(py::bool_(*v)) : py::object(py::none());
  }
  return pyx::Attr(cfg_, hop.name());
}
py::object MonitorPause(py::handle cfg_) {
  static const pyx::Hop<_SSConfigIPC> hop("lcMonCyclicRunPauseTimespanMS");
  if (const _SSConfigIPC* c = hop.Native(cfg_)) {
    const std::optional<int64_t> v = c->lcMonCyclicRunPauseTimespanMS();
    return v ? py::object(py::int_(*v)) : py::object(py::none());
  }
  return pyx::Attr(cfg_, hop.name());
}
py::object SilentLogLevel(py::handle cfg_) {
  static const pyx::Hop<_SSConfigIPC> settings("coreBootSettings");
  static const pyx::Hop<_CoreBootSettings> silent("_isSilentFwLogLevel");
  const _SSConfigIPC* c = settings.Native(cfg_);
  py::object boot = c ? c->coreBootSettings() : pyx::Attr(cfg_, settings.name());
  if (const _CoreBootSettings* b = silent.Native(boot)) return py::bool_(b->_isSilentFwLogLevel());
  return pyx::Attr(boot, silent.name());
}

// Runs the entity's action; answers the outcome that replaces the walk's result, or none
// when the result stays. False in `known_` for an entity without action.
std::optional<py::object> RunAction(const Walk& w_, EEntity id_, bool& known_) {
  known_ = true;
  const py::object none = py::none();
  switch (id_) {
    case EEntity::eAbsFwService__CleanFwsTable:
      if (w_.deInject) DepInj(WardTarget::kFwService)(Cmd(_EDepInjCmd::eDeInject), none, none);
      return std::nullopt;
    case EEntity::eMessageClusterMap__CleanMap:
      if (w_.deInject) DepInj(WardTarget::kClusterMap)(Cmd(_EDepInjCmd::eDeInject));
      return std::nullopt;
    case EEntity::eAbsFwService__DefineFwsTable:
      if (w_.inject) {
        py::object svc = DepInj(WardTarget::kFwService);
        svc(Cmd(_EDepInjCmd::eDeInject), none, none);
        svc(w_.cmd, none, ServiceIDs());
      }
      return std::nullopt;
    case EEntity::eLockKitGuard__Singleton: {
      py::object on = LockKitGuardOn(w_.cfg);
      if (w_.inject) DepInj(WardTarget::kLockKitBase)(Cmd(_EDepInjCmd::eInject), on);
      if (!pyx::Truth(on)) return std::nullopt;
      return DepInj(WardTarget::kLockKitGuard)(w_.cmd);
    }
    case EEntity::eTaskID__Defines:
      DepInj(WardTarget::kJobKit)(w_.cmd);
      return std::nullopt;
    case EEntity::eExecutionProfile__LcMonitorRunCycle:
      if (w_.deInject) DepInj(WardTarget::kTimeSheet)(Cmd(_EDepInjCmd::eDeInject));
      else DepInj(WardTarget::kTimeSheet)(w_.cmd, MonitorPause(w_.cfg));
      return std::nullopt;
    case EEntity::eAutoEnclosedThreadsBag:
      DepInj(WardTarget::kBag)(w_.cmd);
      return std::nullopt;
    case EEntity::eStartupThread__Singleton:
      if (w_.deInject) DepInj(WardTarget::kStartup)(Cmd(_EDepInjCmd::eDeInject));
      else DepInj(WardTarget::kStartup)(w_.cmd, py::arg("bFreezeUpdate_") = true);
      return std::nullopt;
    case EEntity::eTaskManager__Singleton:
      return DepInj(WardTarget::kRoster)(w_.cmd);
    case EEntity::eXTaskConn__PRFC:
      return TaskConnInjection(w_);
    case EEntity::eXProcConn__PMI:
      return ProcConn(w_);
    case EEntity::eFwApi__ConnAccessLock:
      DepInj(WardTarget::kGateLink)(w_.cmd);
      return std::nullopt;
    case EEntity::eFwApiImplShare__AccessLock:
      DepInj(WardTarget::kCommons)(w_.cmd);
      return std::nullopt;
    case EEntity::eLcFailure__LcResultSilentMode:
      DepInj(WardTarget::kLcFailure)(w_.cmd, SilentLogLevel(w_.cfg));
      return std::nullopt;
    default:
      known_ = false;
      return std::nullopt;
  }
}

}  // namespace

void wardchannel::OnTaskConnLoaded(py::handle linkCls_) {
  HeldBack& h = Held();
  h.taskConnLoaded = true;
  h.taskConn = py::reinterpret_borrow<py::object>(linkCls_);
  py::object prfc = std::exchange(h.prfc, py::none());
  if (!prfc.is_none()) pyx::SetAttr(linkCls_, "_AppJobLink__prfc", prfc);
}

py::object wardchannel::TaskConnAccessKey(py::handle linkCls_) { return py::int_(py::hash(linkCls_)); }

void wardchannel::OnTokenMgrLoaded(py::handle module_) {
  HeldBack& h = Held();
  h.tokensLoaded = true;
  std::optional<py::object> tracking = std::exchange(h.tokenTracking, std::nullopt);
  if (!tracking) return;
  // The module stays importable whatever the guide's making meets.
  try {
    // The guide pickles a header of the module's class, which pickle finds through the
    // host's module table: the module is entered there now, as its load does right after.
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_SetItem(modules, pyx::Attr(module_, "__name__"_n).ptr(), module_.ptr()) < 0) throw py::error_already_set();
    forkjobroster::_DepInjection(Cmd(_EDepInjCmd::eInject), *tracking);
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  }
}

namespace {
// The token manager's module hands itself here at the end of its load.
[[maybe_unused]] const bool kTokenHookFilled = (forkjobroster::FillLoadedHook(&wardchannel::OnTokenMgrLoaded), true);
}  // namespace

void _SSDeputyIPC::Construct(py::handle self_, py::handle ppass_) {
  _VitalWardDelegate::Construct(ppass_, pyx::EnumObject(_ESubSysID::eIPC), pyx::EnumObject(_ELcScope::eFullIPC));
  (void)self_;
  // The class's scope lists, made by the first construction of the process.
  py::handle cls = WardClass(WardTarget::kDeputy);
  if (!pyx::Attr(cls, "_SSDeputyIPC__lstPre", pyx::orValue(Py_None)).is_none()) return;
  pyx::SetAttr(cls, "_SSDeputyIPC__lstPre", WardEntityList(kPreEntities));
  pyx::SetAttr(cls, "_SSDeputyIPC__lstSemi", WardEntityList(kSemiEntities));
  pyx::SetAttr(cls, "_SSDeputyIPC__lstFull", WardEntityList(kFullEntities));
}

py::object _SSDeputyIPC::_ProcDeputyCmd(py::object tgtScope_, py::object dinjCmd_, py::object subsysCfg_) {
  const std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
  if (!cmd) {
    report::Fatal(_EFwErrorCode::VFE_00057);
    return py::bool_(false);
  }
  if (!pyx::IsInstance(subsysCfg_, WardClass(WardTarget::kConfigIPC))) {
    report::Fatal(_EFwErrorCode::VFE_00058);
    return py::bool_(false);
  }
  if (depinj::IsReInject(*cmd)) return py::bool_(true);
  const Walk w{tgtScope_, dinjCmd_, subsysCfg_, depinj::IsInject(*cmd), depinj::IsDeInject(*cmd), depinj::IsFinalize(*cmd)};
  py::object res = py::bool_(true);
  // The entities in definition order.
  for (int32_t v = static_cast<int32_t>(EEntity::eAbsFwService__CleanFwsTable);
       v <= static_cast<int32_t>(EEntity::eLcFailure__LcResultSilentMode); ++v) {
    const auto item = static_cast<EEntity>(v);
    if (!pyx::Truth(res)) {
      report::Fatal(_EFwErrorCode::VFE_00954);
      break;
    }
    if (!Selected(w, item)) continue;
    bool known = false;
    std::optional<py::object> out = RunAction(w, item, known);
    if (!known) {
      report::Fatal(_EFwErrorCode::VFE_00060);
      return py::bool_(false);
    }
    if (out) res = *out;
  }
  return res;
}

}  // namespace qyr
