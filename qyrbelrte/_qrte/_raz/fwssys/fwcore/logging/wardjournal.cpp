#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/wardjournal.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace {

// The members of the enumeration `cls_`, in order: the host's iteration over an enumeration
// runs interpreted code, here on the guard thread, which the host may end at exit.

constexpr const char* kLog = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.";

py::object JournalDepInj(const char* module_, const char* cls_) {
  return pyx::ImportAttr((std::string(kLog) + module_).c_str(), cls_).attr("_DepInjection");
}

// The header switches as the log entries take them, by keyword.
py::dict HeaderKeywords(py::handle fmt_) {
  static constexpr std::pair<const char*, const char*> kSwitches[] = {
      {"includeUniqueID_", "isUniqueIDEnabled"},       {"includeTimestamp_", "isTimestampEnabled"},
      {"includeTaskName_", "isTaskNameEnabled"},       {"includeTaskID_", "isTaskIDEnabled"},
      {"includeFuncName_", "isFuncNameEnabled"},       {"includeFileName_", "isFileNameEnabled"},
      {"includeLineNo_", "isLineNoEnabled"},           {"includeCallstack_", "isCallstackEnabled"},
      {"includeRaisedByInfo_", "isRaisedByInfoEnabled"}, {"includeEuNum_", "isExecUnitNumEnabled"},
      {"includeErrImp_", "isErrorImpactEnabled"},      {"includeExecPhase_", "isTaskExecutionPhaseEnabled"},
  };
  py::dict kw;
  for (const auto& [key, attr] : kSwitches) kw[key] = fmt_.attr(attr);
  return kw;
}

// The entity's call; false for an entity without one.
bool Apply(int32_t id_, py::handle cmd_, py::handle cfg_) {
  const py::object none = py::none();
  switch (id_) {
    case 200:
      JournalDepInj("journalterms", "_LogConfig")(cmd_);
      return true;
    case 201:
      pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", "_QyrFault")
          .attr("_DepInjection")(cmd_, cfg_.attr("isQyrFaultReleaseModeEnabled"));
      return true;
    case 202:
      JournalDepInj("journalitem", "_JournalItem")(cmd_, cfg_.attr("isLogHighlightingEnabled"));
      return true;
    case 203:
    case 204: {
      const bool user = id_ == 204;
      py::object fmt = cfg_.attr(user ? "userLogHeaderFormat" : "fwLogHeaderFormat");
      JournalDepInj("journalitem", "_JournalItem")(cmd_, none, py::bool_(user), **HeaderKeywords(fmt));
      return true;
    }
    case 205:
      JournalDepInj("journalhub", "_JournalHub")(cmd_);
      return true;
    case 206:
      pyx::ImportAttr((std::string(kLog) + "plainjournalface").c_str(), "_VLoggingImpl")
          .attr("_DepInjection")(cmd_, cfg_.attr("coreBootSettings").attr("_isSilentFwLogLevel"));
      return true;
    case 207:
      JournalDepInj("journalterms", "_LogUniqueID")(cmd_);
      return true;
    case 208: {
      py::object rel = cfg_.attr("coreBootRule").attr("_isReleaseModeEnabled");
      py::object fwLevel = cfg_.attr("fwLogLevel"), userLevel = cfg_.attr("userLogLevel");
      JournalDepInj("journalterms", "_LogConfig")(cmd_, py::arg("bRelMode_") = rel, py::arg("eLogLevel_") = fwLevel,
                                           py::arg("eUserLogLevel_") = userLevel,
                                           py::arg("bVSEMode_") = py::bool_(!pyx::Truth(rel)));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void _SSDeputyLogging::Construct(py::handle ppass_) {
  _VitalWardDelegate::Construct(ppass_, pyx::EnumObject(_ESubSysID::eLogging), pyx::EnumObject(_ELcScope::ePreIPC));
}

py::object _SSDeputyLogging::_ProcDeputyCmd(py::object /*tgtScope_*/, py::object dinjCmd_, py::object subsysCfg_) {
  if (!pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_)) {
    report::Fatal(_EFwErrorCode::VFE_00468);
    return py::bool_(false);
  }
  py::object cfgCls = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corewardsettings", "_SSConfigLogging");
  if (!pyx::IsInstance(subsysCfg_, cfgCls)) {
    report::Fatal(_EFwErrorCode::VFE_00469);
    return py::bool_(false);
  }
  if (pyx::Truth(dinjCmd_.attr("isFinalize"))) return py::bool_(true);
  const bool deInject = pyx::Truth(dinjCmd_.attr("isDeInject"));
  for (py::handle item : pyx::MembersOf(cfgCls.attr("_ELoggingConfigEntityID"))) {
    const int32_t id = static_cast<int32_t>(pyx::IndexAsInt64(item));
    if (deInject && id != 205) continue;
    if (Apply(id, dinjCmd_, subsysCfg_)) continue;
    const std::string msg = pyx::FormatPos(
        _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_SSDeputyLogging_TID_001), {std::to_string(id)});
    const bool rel = pyx::Truth(subsysCfg_.attr("coreBootRule").attr("_isReleaseModeEnabled"));
    pyx::ImportAttr((std::string(kLog) + "journalface").c_str(), "_LogImplErrorEC")(
        pyx::EnumObject(rel ? _EFwErrorCode::FE_00820 : _EFwErrorCode::FE_00821), msg);
    return py::bool_(false);
  }
  return py::bool_(true);
}

}  // namespace qyr
