#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/wardjournal.hpp"

#include <tuple>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corewardsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace {

constexpr const char* kLog = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.";

// The classes the deputy injects, resolved once; their `_DepInjection` is read at each call
// (a test may replace it on the class).
enum class DepTarget { kLogConfig, kQyrFault, kJournalItem, kJournalHub, kVLogging, kLogUniqueID };
py::object JournalDepInj(DepTarget which_) {
  static constexpr std::pair<const char*, const char*> kClasses[] = {
      {"journalterms", "_LogConfig"},     {nullptr, "_QyrFault"},         {"journalitem", "_JournalItem"},
      {"journalhub", "_JournalHub"},      {"plainjournalface", "_VLoggingImpl"}, {"journalterms", "_LogUniqueID"}};
  static pyx::OnceObject classes[std::size(kClasses)];
  const auto i = static_cast<size_t>(which_);
  py::handle cls = classes[i].Get([i] {
    const auto& [module, name] = kClasses[i];
    return module ? pyx::ImportAttr((std::string(kLog) + module).c_str(), name)
                  : pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", name);
  });
  return pyx::Attr(cls, "_DepInjection"_n);
}

// The logging configuration's members: in C++ while its class keeps them, by name for a
// Python class that answers its own.
enum class LogCfg { kFaultRelease, kHighlighting, kFwLevel, kUserLevel, kFwFormat, kUserFormat, kRule, kSettings };
py::object LogCfgValue(py::handle cfg_, LogCfg which_) {
  static const pyx::Hop<_SSConfigLogging> hops[] = {
      pyx::Hop<_SSConfigLogging>("isQyrFaultReleaseModeEnabled"), pyx::Hop<_SSConfigLogging>("isLogHighlightingEnabled"),
      pyx::Hop<_SSConfigLogging>("fwLogLevel"),         pyx::Hop<_SSConfigLogging>("userLogLevel"),
      pyx::Hop<_SSConfigLogging>("fwLogHeaderFormat"),  pyx::Hop<_SSConfigLogging>("userLogHeaderFormat"),
      pyx::Hop<_SSConfigLogging>("coreBootRule"),       pyx::Hop<_SSConfigLogging>("coreBootSettings")};
  const pyx::Hop<_SSConfigLogging>& hop = hops[static_cast<size_t>(which_)];
  if (_SSConfigLogging* c = hop.Native(cfg_)) {
    switch (which_) {
      case LogCfg::kFaultRelease: return c->isQyrFaultReleaseModeEnabled();
      case LogCfg::kHighlighting: return c->isLogHighlightingEnabled();
      case LogCfg::kFwLevel: return c->fwLogLevel();
      case LogCfg::kUserLevel: return c->userLogLevel();
      case LogCfg::kFwFormat: return py::cast(c->fwLogHeaderFormat());
      case LogCfg::kUserFormat: return py::cast(c->userLogHeaderFormat());
      case LogCfg::kRule: return c->coreBootRule();
      case LogCfg::kSettings: break;
    }
    return c->coreBootSettings();
  }
  return pyx::Attr(cfg_, hop.name());
}

// The start-up policy's release mode and the start-up settings' silent level, by the same rule.
py::object RuleRelease(py::handle rule_) {
  static const pyx::Hop<_CoreBootRule> hop("_isReleaseModeEnabled");
  if (_CoreBootRule* r = hop.Native(rule_)) return py::bool_(r->_isReleaseModeEnabled());
  return pyx::Attr(rule_, hop.name());
}
py::object SettingsSilent(py::handle settings_) {
  static const pyx::Hop<_CoreBootSettings> hop("_isSilentFwLogLevel");
  if (_CoreBootSettings* c = hop.Native(settings_)) return py::bool_(c->_isSilentFwLogLevel());
  return pyx::Attr(settings_, hop.name());
}

// The header switches as the log entries take them, by keyword.
py::dict HeaderKeywords(py::handle fmt_) {
  static constexpr std::tuple<const char*, const char*, _EHeaderSwitch> kSwitches[] = {
      {"includeUniqueID_", "isUniqueIDEnabled", _EHeaderSwitch::UniqueID},
      {"includeTimestamp_", "isTimestampEnabled", _EHeaderSwitch::Timestamp},
      {"includeTaskName_", "isTaskNameEnabled", _EHeaderSwitch::TaskName},
      {"includeTaskID_", "isTaskIDEnabled", _EHeaderSwitch::TaskID},
      {"includeFuncName_", "isFuncNameEnabled", _EHeaderSwitch::FuncName},
      {"includeFileName_", "isFileNameEnabled", _EHeaderSwitch::FileName},
      {"includeLineNo_", "isLineNoEnabled", _EHeaderSwitch::LineNo},
      {"includeCallstack_", "isCallstackEnabled", _EHeaderSwitch::Callstack},
      {"includeRaisedByInfo_", "isRaisedByInfoEnabled", _EHeaderSwitch::RaisedByInfo},
      {"includeEuNum_", "isExecUnitNumEnabled", _EHeaderSwitch::ExecUnitNum},
      {"includeErrImp_", "isErrorImpactEnabled", _EHeaderSwitch::ErrorImpact},
      {"includeExecPhase_", "isTaskExecutionPhaseEnabled", _EHeaderSwitch::TaskExecutionPhase},
  };
  // The runtime's own format (exactly its class: it has no subclass of its own) in C++.
  const _LogHeaderFormat* own = pyx::As<_LogHeaderFormat>(fmt_, pyx::exactly);
  py::dict kw;
  for (const auto& [key, attr, sw] : kSwitches) kw[key] = own ? own->Switch(sw) : pyx::Attr(fmt_, attr);
  return kw;
}

// The entity's call; false for an entity without one.
bool Apply(_ELoggingConfigEntityID id_, py::handle cmd_, py::handle cfg_) {
  using E = _ELoggingConfigEntityID;
  const py::object none = py::none();
  switch (id_) {
    case E::eLogConfig__CI:
      JournalDepInj(DepTarget::kLogConfig)(cmd_);
      return true;
    case E::eQyrFault__ReleaseModeStatus:
      JournalDepInj(DepTarget::kQyrFault)(cmd_, LogCfgValue(cfg_, LogCfg::kFaultRelease));
      return true;
    case E::eJournalItemHighlighting__Set:
      JournalDepInj(DepTarget::kJournalItem)(cmd_, LogCfgValue(cfg_, LogCfg::kHighlighting));
      return true;
    case E::eFwJournalItemHeaderFormat__Set:
    case E::eUserJournalItemHeaderFormat__Set: {
      const bool user = id_ == E::eUserJournalItemHeaderFormat__Set;
      py::object fmt = LogCfgValue(cfg_, user ? LogCfg::kUserFormat : LogCfg::kFwFormat);
      JournalDepInj(DepTarget::kJournalItem)(cmd_, none, py::bool_(user), **HeaderKeywords(fmt));
      return true;
    }
    case E::eJournalFace__CleanUp:
      JournalDepInj(DepTarget::kJournalHub)(cmd_);
      return true;
    case E::eVLoggingImpl__CleanUp:
      JournalDepInj(DepTarget::kVLogging)(cmd_, SettingsSilent(LogCfgValue(cfg_, LogCfg::kSettings)));
      return true;
    case E::eLogUniqueID__Reset:
      JournalDepInj(DepTarget::kLogUniqueID)(cmd_);
      return true;
    case E::eLogConfig__Setup: {
      py::object rel = RuleRelease(LogCfgValue(cfg_, LogCfg::kRule));
      py::object fwLevel = LogCfgValue(cfg_, LogCfg::kFwLevel), userLevel = LogCfgValue(cfg_, LogCfg::kUserLevel);
      JournalDepInj(DepTarget::kLogConfig)(cmd_, py::arg("bRelMode_") = rel, py::arg("eLogLevel_") = fwLevel,
                                           py::arg("eUserLogLevel_") = userLevel,
                                           py::arg("bVSEMode_") = py::bool_(!pyx::Truth(rel)));
      return true;
    }
  }
  return false;
}

}  // namespace

void _SSDeputyLogging::Construct(py::handle ppass_) {
  _VitalWardDelegate::Construct(ppass_, pyx::EnumObject(_ESubSysID::eLogging), pyx::EnumObject(_ELcScope::ePreIPC));
}

py::object _SSDeputyLogging::_ProcDeputyCmd(py::object /*tgtScope_*/, py::object dinjCmd_, py::object subsysCfg_) {
  const std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
  if (!cmd) {
    report::Fatal(_EFwErrorCode::VFE_00468);
    return py::bool_(false);
  }
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.config.corewardsettings");  // the class below
  if (!py::isinstance<_SSConfigLogging>(subsysCfg_)) {
    report::Fatal(_EFwErrorCode::VFE_00469);
    return py::bool_(false);
  }
  if (depinj::IsFinalize(*cmd)) return py::bool_(true);
  const bool deInject = depinj::IsDeInject(*cmd);
  // The entities in their order (the values of `_SSConfigLogging._ELoggingConfigEntityID`).
  using E = _ELoggingConfigEntityID;
  for (int32_t id = static_cast<int32_t>(E::eLogConfig__CI); id <= static_cast<int32_t>(E::eLogConfig__Setup); ++id) {
    if (deInject && static_cast<E>(id) != E::eJournalFace__CleanUp) continue;
    if (Apply(static_cast<E>(id), dinjCmd_, subsysCfg_)) continue;
    const std::string msg = pyx::FormatPos(
        _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_SSDeputyLogging_TID_001), {std::to_string(id)});
    const bool rel = pyx::Truth(RuleRelease(LogCfgValue(subsysCfg_, LogCfg::kRule)));
    pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface", "_LogImplErrorEC")(
        pyx::EnumObject(rel ? _EFwErrorCode::FE_00820 : _EFwErrorCode::FE_00821), msg);
    return py::bool_(false);
  }
  return py::bool_(true);
}

}  // namespace qyr
