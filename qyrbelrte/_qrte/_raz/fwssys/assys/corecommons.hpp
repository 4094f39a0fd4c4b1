// Shared subsystem state: which optional subsystems (messaging, multi-processing, timers)
// and which messaging features are on, the one-time warnings about disabled subsystems,
// the keyboard-interrupt count, the main task's slot and the lifecycle run-state object.
//
// Other modules use the free functions of `corecommons` below; only the lifecycle, the
// message manager, the user task and the IPC deputy use `_CoreCommons` itself.
// Everything here needs the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _CoreEnvSetup;

// The optional features of the messaging and timer subsystems (Python: `_SSC._ESSCF`).
#define QYR_ESSCF_MEMBERS(X)       \
  X(eNone, 0)                      \
  X(eSubsysTmrMgr, 2)              \
  X(eIntQueueSupport, 4)           \
  X(eSelfExtMessaging, 8)          \
  X(eAutoCreateCluster, 16)        \
  X(eAnonymousAddressing, 32)      \
  X(eCustomPayloadSerDes, 64)      \
  X(eNegativeDispatchFilters, 128) \
  X(eMandatorySenderExtQueue, 256)
QYR_ENUM(_ESSCF, uint32_t, QYR_ESSCF_MEMBERS);

// The subsystem switches: the runtime configuration policy in force (read anew at each
// query, so a policy record made after a clean-up is seen) and the fixed feature mask.
struct _SSC {
  // The fixed feature mask: automatic cluster creation only.
  static constexpr uint32_t kSubsystemConfigBM = static_cast<uint32_t>(_ESSCF::eAutoCreateCluster);
  static constexpr bool IsFlagSet(_ESSCF f_) { return (kSubsystemConfigBM & static_cast<uint32_t>(f_)) != 0; }

  static bool _IsSubsysXMsgEnabled();
  static bool _IsSubsysXmpEnabled();
  static bool _IsSubsysXmpXcpTrackingDisabled();
  static constexpr bool _IsSubsysTmrConfigured() { return IsFlagSet(_ESSCF::eSubsysTmrMgr); }
  static bool _IsInternalQueueSupportEnabled();
  static bool _IsSelfExternalMessagingEnabled();
  static bool _IsAnonymousAddressingEnabled();
  static constexpr bool _IsAutoCreateClusterEnabled() { return IsFlagSet(_ESSCF::eAutoCreateCluster); }
  static bool _IsNegativeDispatchFiltersEnabled();
  static bool _IsCustomPayloadSerDesEnabled();
  static bool _IsSenderExternalQueueSupportMandatory();

  // The flag test of `_ESSCF` for Python values: `eBitFlags_` is one flag or a list of
  // flags (a tuple is one item); each must be of exactly the mask's type and share a bit
  // with it. A mask that is no flag value answers false. (Python: `__IsSubsysFlagSet`.)
  static bool IsSubsysFlagSetPy(py::handle eSubsysMask_, py::handle eBitFlags_);
};

// The shared runtime state, class-level only. One recursive lock, made once for the life
// of the process, guards the main task's slot, the keyboard-interrupt count and the
// warned list; the run-state slot is a plain reference exchange.
class _CoreCommons {
 public:
  // The lifecycle run-state object: a plain run-state object until the lifecycle manager
  // hands its record over.
  static py::object _HMDivCE();
  static void _HMDivCG(py::object rs_);

  // The main task's XTask instance, or none; an instance that reports itself detached
  // from the framework is dropped from the slot. What `isAttachedToFW` raises passes on.
  static py::object _GetMainXTask();
  static void _SetMainXTask(py::object mainXT_);

  // True when the subsystem is disabled (anything that is no subsystem id counts as
  // disabled); never warns.
  static bool _IsSubsysDisabled(_ESubSysID eSSysID_);
  static bool _IsSubsysDisabled(py::handle eSSysID_);
  // The same, with the subsystem's warning logged on its first call (and on every call
  // with bForce_); `annexID_` names what the caller was about to do.
  static bool _WarnOnDisabledSubsys(_ESubSysID eSSysID_, bool bForce_ = false,
                                    std::optional<_ECoreWordingKey> annexID_ = std::nullopt);
  static bool _WarnOnDisabledSubsys(py::handle eSSysID_, bool bForce_, py::handle annexID_);

  // Books one keyboard interrupt, logging `wngMsg_` as an urgent warning unless
  // bIgnoreWng_; answers the count so far, this one included. A warning that raises is
  // not counted.
  static int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false);

  // eDeInject forgets the warned subsystems and the main task; any other command
  // restarts the count. Both under the lock.
  static void _DepInjection(_EDepInjCmd dinjCmd_);

  // The decision behind both queries (Python: `__CheckOnDisabledSubsys`); an empty
  // subsystem id stands for a value that is no subsystem id.
  static bool CheckOnDisabledSubsys(std::optional<_ESubSysID> eSSysID_, bool bWarn_ = true, bool bForce_ = false,
                                    std::optional<_ECoreWordingKey> annexID_ = std::nullopt);

  // Views of the state for Python (`__lstWng` as a new list or none, `__numKBI`,
  // `__theMXT` without the detach check).
  static py::object WarnedList();
  static int64_t NumKBI();
  static py::object MainXTaskSlot();
};

// What other modules call.
namespace corecommons {
py::object _HMDivCF();
// The run-state object for C++ callers (`RunState()->_HMLZAC()`), or null when the slot
// holds none or an object that is no run-state object.
std::shared_ptr<_HCSLZ> RunState();
bool _IsRteCfgFrozen();
bool _IsLogRDConsoleSinkEnabled();
bool _IsLogRDActiveServiceRequired();
std::shared_ptr<_CoreEnvSetup> _GetRteConfig();
inline bool _IsSubsysDisabled(_ESubSysID eSSysID_) { return _CoreCommons::_IsSubsysDisabled(eSSysID_); }
inline bool _WarnOnDisabledSubsys(_ESubSysID eSSysID_, bool bForce_ = false,
                                  std::optional<_ECoreWordingKey> annexID_ = std::nullopt) {
  return _CoreCommons::_WarnOnDisabledSubsys(eSSysID_, bForce_, annexID_);
}
inline bool _IsSubsysTmrDisabled() { return _IsSubsysDisabled(_ESubSysID::eTmr); }
inline bool _WarnOnDisabledSubsysTmr(bool bForce_ = false, std::optional<_ECoreWordingKey> annexID_ = std::nullopt) {
  return _WarnOnDisabledSubsys(_ESubSysID::eTmr, bForce_, annexID_);
}
inline bool _IsSubsysMPDisabled() { return _IsSubsysDisabled(_ESubSysID::eMP); }
inline bool _WarnOnDisabledSubsysMP(bool bForce_ = false, std::optional<_ECoreWordingKey> annexID_ = std::nullopt) {
  return _WarnOnDisabledSubsys(_ESubSysID::eMP, bForce_, annexID_);
}
inline bool _IsSubsysMPXcpTrackingDisabled() { return _SSC::_IsSubsysXmpXcpTrackingDisabled(); }
inline bool _IsSubsysMsgDisabled() { return _IsSubsysDisabled(_ESubSysID::eMsg); }
inline bool _WarnOnDisabledSubsysMsg(bool bForce_ = false, std::optional<_ECoreWordingKey> annexID_ = std::nullopt) {
  return _WarnOnDisabledSubsys(_ESubSysID::eMsg, bForce_, annexID_);
}
inline int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false) {
  return _CoreCommons::_BookKBI(wngMsg_, bIgnoreWng_);
}
inline bool _IsInternalQueueSupportEnabled() { return _SSC::_IsInternalQueueSupportEnabled(); }
inline bool _IsSenderExternalQueueSupportMandatory() { return _SSC::_IsSenderExternalQueueSupportMandatory(); }
inline bool _IsCustomPayloadSerDesEnabled() { return _SSC::_IsCustomPayloadSerDesEnabled(); }
inline bool _IsAutoCreateClusterEnabled() { return _SSC::_IsAutoCreateClusterEnabled(); }
inline bool _IsAnonymousAddressingEnabled() { return _SSC::_IsAnonymousAddressingEnabled(); }
inline bool _IsSelfExternalMessagingEnabled() { return _SSC::_IsSelfExternalMessagingEnabled(); }
inline bool _IsNegativeDispatchFiltersEnabled() { return _SSC::_IsNegativeDispatchFiltersEnabled(); }
}  // namespace corecommons

}  // namespace qyr
