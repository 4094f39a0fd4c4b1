#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/kbiport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

// ---------------------------------------------------------------------------------------
// _SSC
// ---------------------------------------------------------------------------------------

bool _SSC::_IsSubsysXMsgEnabled() { return !_CoreEnvSetup::IsSetNow(_ERtePolicy::eXMsgDisabled); }
bool _SSC::_IsSubsysXmpEnabled() { return !_CoreEnvSetup::IsSetNow(_ERtePolicy::eXMPDisabled); }
bool _SSC::_IsSubsysXmpXcpTrackingDisabled() {
  return _CoreEnvSetup::_GetInstance()->_isExceptionTrackingOfChildProcessesDisabled();
}
bool _SSC::_IsInternalQueueSupportEnabled() {
  return _IsSubsysXMsgEnabled() && IsFlagSet(_ESSCF::eIntQueueSupport);
}
bool _SSC::_IsSelfExternalMessagingEnabled() {
  return _IsSubsysXMsgEnabled() && IsFlagSet(_ESSCF::eSelfExtMessaging);
}
bool _SSC::_IsAnonymousAddressingEnabled() {
  return _IsSubsysXMsgEnabled() && IsFlagSet(_ESSCF::eAnonymousAddressing);
}
bool _SSC::_IsNegativeDispatchFiltersEnabled() {
  return _IsAnonymousAddressingEnabled() && IsFlagSet(_ESSCF::eNegativeDispatchFilters);
}
bool _SSC::_IsCustomPayloadSerDesEnabled() {
  return _IsSubsysXMsgEnabled() && IsFlagSet(_ESSCF::eCustomPayloadSerDes);
}
bool _SSC::_IsSenderExternalQueueSupportMandatory() {
  return _IsSubsysXMsgEnabled() && IsFlagSet(_ESSCF::eMandatorySenderExtQueue);
}

bool _SSC::IsSubsysFlagSetPy(py::handle eSubsysMask_, py::handle eBitFlags_) {
  if (!pyx::IsIntFlagMember(eSubsysMask_)) return false;
  auto test = [&](py::handle item) {
    if (Py_TYPE(item.ptr()) != Py_TYPE(eSubsysMask_.ptr())) return false;
    py::object both = py::reinterpret_steal<py::object>(PyNumber_And(eSubsysMask_.ptr(), item.ptr()));
    if (!both) throw py::error_already_set();
    return pyx::Truth(pyx::Attr(both, "value"_n));
  };
  if (!PyList_Check(eBitFlags_.ptr())) return test(eBitFlags_);
  // A copy: an item's operator may not change the walk.
  py::list items = py::reinterpret_borrow<py::list>(eBitFlags_)[py::slice(0, PY_SSIZE_T_MAX, 1)];
  for (py::handle item : items)
    if (!test(item)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// _CoreCommons
// ---------------------------------------------------------------------------------------

namespace {

constexpr const char* kRunStateModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstandingface";

struct Shared {
  _RecursiveLockNoGil lck;                   // __theLck, for the life of the process
  std::optional<std::vector<int32_t>> wng;   // __lstWng
  int64_t numKBI = 0;                        // __numKBI
  pyx::AnyThreadRef mxt;                     // __theMXT
  pyx::AnyThreadRef rteSt;                   // __rteSt (no lock; the GIL orders the exchanges)
  bool rteStSet = false;                     // false until the plain object or a hand-over
};

// Never destroyed: threads may still ask it while the process ends.
Shared& CommonsShared() {
  static auto* s = new Shared();
  return *s;
}

struct Row {
  _EFwErrorCode code{};
  _ECoreWordingKey text{};
};

Row RowOf(_ESubSysID s) {
  if (subsys::IsTmr(s)) return {_EFwErrorCode::UE_00239, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_001};
  if (subsys::IsMP(s)) return {_EFwErrorCode::UE_00240, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_002};
  return {_EFwErrorCode::UE_00241, _ECoreWordingKey::eLogMsg_FwSubsysShare_TID_003};
}

bool IsEnabled(_ESubSysID s) {
  if (subsys::IsTmr(s)) return _SSC::_IsSubsysTmrConfigured();
  if (subsys::IsMP(s)) return _SSC::_IsSubsysXmpEnabled();
  return _SSC::_IsSubsysXMsgEnabled();
}

// The text without its last character (a whole UTF-8 sequence).
void DropLastChar(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.resize(i);
}

}  // namespace

py::object _CoreCommons::_HMDivCE() {
  Shared& s = CommonsShared();
  if (!s.rteStSet) {
    // Made at the first need, so C++ callers get it even before the module is loaded.
    py::object plain = pyx::ImportAttr(kRunStateModule, "_HCSLZ")();
    if (!s.rteStSet) {
      s.rteSt.exchange(std::move(plain));
      s.rteStSet = true;
    }
  }
  return s.rteSt.get();
}

void _CoreCommons::_HMDivCG(py::object rs_) {
  Shared& s = CommonsShared();
  py::object old = s.rteSt.exchange(rs_.is_none() ? py::object() : std::move(rs_));
  s.rteStSet = true;
}

py::object _CoreCommons::_GetMainXTask() {
  Shared& s = CommonsShared();
  py::object dropped;  // let go after the lock
  std::unique_lock<_RecursiveLockNoGil> g(s.lck);
  py::object mxt = s.mxt.get();
  if (mxt.is_none()) return mxt;
  // The application's main task facade: asked by name.
  if (pyx::Attr(mxt, "isAttachedToFW"_n, pyx::truth)) return mxt;
  // Taken out only if no other thread replaced it meanwhile (the lock is re-entrant, and
  // the attribute read may have called back into this class).
  if (s.mxt.ptr() == mxt.ptr()) dropped = s.mxt.exchange(py::object());
  g.unlock();
  return py::none();
}

void _CoreCommons::_SetMainXTask(py::object mainXT_) {
  Shared& s = CommonsShared();
  py::object old;
  {
    std::lock_guard<_RecursiveLockNoGil> g(s.lck);
    old = s.mxt.exchange(mainXT_.is_none() ? py::object() : std::move(mainXT_));
  }
}

bool _CoreCommons::CheckOnDisabledSubsys(std::optional<_ESubSysID> eSSysID_, bool bWarn_, bool bForce_,
                                         std::optional<_ECoreWordingKey> annexID_) {
  if (!eSSysID_) return true;
  const _ESubSysID sid = *eSSysID_;
  if (!subsys::IsPublicSubsystem(sid)) return false;
  if (IsEnabled(sid)) return false;
  if (!bWarn_) return true;

  Shared& s = CommonsShared();
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  bool due = bForce_;
  if (!s.wng) s.wng.emplace();
  if (std::find(s.wng->begin(), s.wng->end(), pyx::Value(sid)) == s.wng->end()) {
    s.wng->push_back(pyx::Value(sid));
    due = true;
  }
  if (due) {
    const Row row = RowOf(sid);
    std::string msg = _CoreWordingVault::GetText(row.text);
    if (annexID_) {
      DropLastChar(msg);
      msg += _CommonDefines::_CHAR_SIGN_COLON;
      msg += _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_012,
                                           {_CoreWordingVault::GetText(*annexID_)});
    }
    journalface::_XLogErrorEC(row.code, msg);
  }
  return true;
}

bool _CoreCommons::_IsSubsysDisabled(_ESubSysID eSSysID_) { return CheckOnDisabledSubsys(eSSysID_, false); }

bool _CoreCommons::_IsSubsysDisabled(py::handle eSSysID_) {
  return CheckOnDisabledSubsys(pyx::EnumMemberOf<_ESubSysID>(eSSysID_), false);
}

bool _CoreCommons::_WarnOnDisabledSubsys(_ESubSysID eSSysID_, bool bForce_, std::optional<_ECoreWordingKey> annexID_) {
  return CheckOnDisabledSubsys(eSSysID_, true, bForce_, annexID_);
}

bool _CoreCommons::_WarnOnDisabledSubsys(py::handle eSSysID_, bool bForce_, py::handle annexID_) {
  return CheckOnDisabledSubsys(pyx::EnumMemberOf<_ESubSysID>(eSSysID_), true, bForce_,
                               pyx::EnumMemberOf<_ECoreWordingKey>(annexID_));
}

int64_t _CoreCommons::_BookKBI(std::string_view wngMsg_, bool bIgnoreWng_) {
  Shared& s = CommonsShared();
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  if (!bIgnoreWng_) report::UrgentWarning(wngMsg_, true);
  return ++s.numKBI;
}

namespace {
// The error intake books its Ctrl+C here (kbiport).
const bool gKbiPortFilled = [] {
  kbiport::Fill([](std::string_view wngMsg_) { return _CoreCommons::_BookKBI(wngMsg_); });
  return true;
}();
}  // namespace

void _CoreCommons::_DepInjection(_EDepInjCmd dinjCmd_) {
  Shared& s = CommonsShared();
  py::object old;
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  if (depinj::IsDeInject(dinjCmd_)) {
    s.wng.reset();
    old = s.mxt.exchange(py::object());
  } else {
    s.numKBI = 0;
  }
}

py::object _CoreCommons::WarnedList() {
  Shared& s = CommonsShared();
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  if (!s.wng) return py::none();
  py::list out;
  for (int32_t v : *s.wng) out.append(v);
  return out;
}

int64_t _CoreCommons::NumKBI() {
  Shared& s = CommonsShared();
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  return s.numKBI;
}

py::object _CoreCommons::MainXTaskSlot() {
  Shared& s = CommonsShared();
  std::lock_guard<_RecursiveLockNoGil> g(s.lck);
  return s.mxt.get();
}

// ---------------------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------------------

namespace corecommons {

py::object _HMDivCF() { return _CoreCommons::_HMDivCE(); }

std::shared_ptr<_HCSLZ> RunState() {
  py::detail::make_caster<std::shared_ptr<_HCSLZ>> c;
  py::object rs = _CoreCommons::_HMDivCE();
  if (rs.is_none() || !c.load(rs, false)) return nullptr;
  return py::detail::cast_op<std::shared_ptr<_HCSLZ>>(c);
}
bool _IsRteCfgFrozen() { return _CoreEnvSetup::_GetInstance()->_isRteCfgFrozen(); }
bool _IsLogRDConsoleSinkEnabled() { return !_CoreEnvSetup::_GetInstance()->_isLogRDConsoleSinkDisabled(); }
bool _IsLogRDActiveServiceRequired() { return _CoreEnvSetup::_GetInstance()->_isLogRDActiveServiceRequired(); }
std::shared_ptr<_CoreEnvSetup> _GetRteConfig() { return _CoreEnvSetup::_GetInstance(); }

}  // namespace corecommons

}  // namespace qyr
