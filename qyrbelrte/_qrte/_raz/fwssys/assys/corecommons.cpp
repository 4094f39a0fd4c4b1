#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "qyrbelrte/_qrtea/_rfwa/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {
std::atomic<int64_t> gNumKBI{0};
}

int64_t _CoreCommons::_BookKBI(std::string_view wngMsg_, bool bIgnoreWng_) {
  if (!bIgnoreWng_) plainjournalface::_LogUrgentWarning(wngMsg_, true);
  return gNumKBI.fetch_add(1) + 1;
}

int64_t _CoreCommons::NumKBI() { return gNumKBI.load(); }

namespace {

pyx::AnyThreadRef& RunState() {
  static pyx::AnyThreadRef* rs = new pyx::AnyThreadRef();  // lives as long as the process
  return *rs;
}

std::mutex gWarnLock;             // leaf: the list of warned subsystems
std::vector<int32_t> gWarned;

struct DisabledRow {
  _EFwErrorCode code;
  _ECoreWordingKey text;
};

// Whether a public subsystem is switched on; the warning that goes with it.
bool IsEnabled(_ESubSysID id_) {
  if (id_ == _ESubSysID::eTmr) return false;  // the fixed feature mask configures no timers
  std::shared_ptr<_CoreEnvSetup> cfg = _CoreEnvSetup::_GetInstance();
  if (id_ == _ESubSysID::eMP) return !cfg->_isSubSystemMultiProcessingDisabled();
  return !cfg->_isSubSystemMessagingDisabled();
}

DisabledRow RowOf(_ESubSysID id_) {
  if (id_ == _ESubSysID::eTmr) return {_EFwErrorCode::UE_00239, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_001};
  if (id_ == _ESubSysID::eMP) return {_EFwErrorCode::UE_00240, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_002};
  return {_EFwErrorCode::UE_00241, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_003};
}

bool IsPublic(_ESubSysID id_) {
  return id_ == _ESubSysID::eTmr || id_ == _ESubSysID::eMsg || id_ == _ESubSysID::eMP;
}

bool CheckOnDisabledSubsys(py::handle eSSysID_, bool bWarn_, bool bForce_, py::handle annexID_) {
  if (!pyx::IsInstance(eSSysID_, pyx::EnumClass<_ESubSysID>())) return true;
  auto id = static_cast<_ESubSysID>(pyx::EnumValueClamped(eSSysID_));
  if (!IsPublic(id) || IsEnabled(id)) return false;
  if (!bWarn_) return true;
  bool due = bForce_;
  {
    std::lock_guard<std::mutex> g(gWarnLock);
    if (std::find(gWarned.begin(), gWarned.end(), static_cast<int32_t>(id)) == gWarned.end()) {
      gWarned.push_back(static_cast<int32_t>(id));
      due = true;
    }
  }
  if (!due) return true;
  DisabledRow row = RowOf(id);
  std::string msg = _CoreWordingVault::GetText(row.text);
  if (pyx::IsInstance(annexID_, pyx::EnumClass<_ECoreWordingKey>())) {
    if (!msg.empty()) msg.pop_back();
    msg += _CommonDefines::_CHAR_SIGN_COLON;
    msg += _CoreWordingVault::FormatText(
        _ECoreWordingKey::eMisc_Shared_FmtStr_012,
        {_CoreWordingVault::GetText(static_cast<_ECoreWordingKey>(pyx::EnumValueClamped(annexID_)))});
  }
  journalface::_XLogErrorEC(row.code, msg);
  return true;
}

}  // namespace

py::object _CoreCommons::_HMDivCE() {
  if (RunState().empty()) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstanding");
    py::object rec = py::cast(std::make_shared<_HCLZ>());
    if (RunState().empty()) RunState() = pyx::AnyThreadRef(std::move(rec));
  }
  return RunState().get();
}

void _CoreCommons::_HMDivCG(py::object rs_) { RunState() = pyx::AnyThreadRef(std::move(rs_)); }

bool _CoreCommons::_IsSubsysDisabled(py::handle eSSysID_) {
  return CheckOnDisabledSubsys(eSSysID_, false, false, py::none());
}

bool _CoreCommons::_WarnOnDisabledSubsys(py::handle eSSysID_, bool bForce_, py::handle annexID_) {
  return CheckOnDisabledSubsys(eSSysID_, true, bForce_, annexID_);
}

namespace corecommons {
bool _IsSubsysTmrDisabled() { return _CoreCommons::_IsSubsysDisabled(pyx::EnumObject(_ESubSysID::eTmr)); }
bool _IsSubsysMsgDisabled() { return _CoreCommons::_IsSubsysDisabled(pyx::EnumObject(_ESubSysID::eMsg)); }
bool _WarnOnDisabledSubsysMsg(bool bForce_, py::handle annexID_) {
  return _CoreCommons::_WarnOnDisabledSubsys(pyx::EnumObject(_ESubSysID::eMsg), bForce_, annexID_);
}
bool _IsSenderExternalQueueSupportMandatory() { return false; }
}  // namespace corecommons

}  // namespace qyr
