#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrtea/_rfwa/coreenvsetup.hpp"

namespace qyr {

namespace {
std::atomic<int64_t> gNumKBI{0};
std::atomic<bool> gMsgWarned{false};

// Never destroyed: threads may still read it while the process ends.
pyx::AnyThreadRef& RunStateSlot() {
  static auto* slot = new pyx::AnyThreadRef();
  return *slot;
}
}  // namespace

int64_t _CoreCommons::_BookKBI(std::string_view wngMsg_, bool bIgnoreWng_) {
  if (!bIgnoreWng_) plainjournalface::_LogUrgentWarning(wngMsg_, true);
  return gNumKBI.fetch_add(1) + 1;
}

int64_t _CoreCommons::NumKBI() { return gNumKBI.load(); }

py::object _CoreCommons::_HMDivCE() { return RunStateSlot().get(); }

void _CoreCommons::_HMDivCG(py::object rs_) {
  py::object old = RunStateSlot().exchange(rs_.is_none() ? py::object() : std::move(rs_));
}

void _CoreCommons::_DepInjection(_EDepInjCmd dinjCmd_) {
  if (dinjCmd_ == _EDepInjCmd::eDeInject) gMsgWarned.store(false);
}

namespace corecommons {

bool _IsSubsysMsgDisabled() { return _CoreEnvSetup::_GetInstance()->_isSubSystemMessagingDisabled(); }

bool _WarnOnDisabledSubsysMsg(bool bForce_) {
  if (!_IsSubsysMsgDisabled()) return false;
  if (!gMsgWarned.exchange(true) || bForce_) {
    journalface::_XLogErrorEC(_EFwErrorCode::UE_00241,
                              _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_FwSubsysShare_TID_003));
  }
  return true;
}

}  // namespace corecommons

}  // namespace qyr
