// Shared subsystem state (least form): the count of keyboard interrupts that reached a
// runtime operation, whether the messaging subsystem is switched off (with its one-time
// warning) and which of its features the fixed feature mask holds, and the slot of the
// lifecycle run-state object.
#pragma once

#include <cstdint>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _CoreCommons {
 public:
  // Counts one keyboard interrupt and, unless bIgnoreWng_, logs wngMsg_ as an urgent
  // warning; answers the count so far. Needs the GIL.
  static int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false);
  // The count of keyboard interrupts booked so far.
  static int64_t NumKBI();

  // The lifecycle run-state object handed over by the lifecycle manager; none before.
  static py::object _HMDivCE();
  static void _HMDivCG(py::object rs_);

  // eDeInject forgets that the disabled subsystems were warned about.
  static void _DepInjection(_EDepInjCmd dinjCmd_);
};

namespace corecommons {
inline int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false) {
  return _CoreCommons::_BookKBI(wngMsg_, bIgnoreWng_);
}
inline py::object _HMDivCF() { return _CoreCommons::_HMDivCE(); }
// True when the runtime configuration policy switches messaging off; never warns.
bool _IsSubsysMsgDisabled();
// The same, warning the first time it finds messaging off (and every time with bForce_).
bool _WarnOnDisabledSubsysMsg(bool bForce_ = false);
// The fixed feature mask holds automatic cluster creation only: no internal queues, and
// no sender needs an external queue.
inline bool _IsInternalQueueSupportEnabled() { return false; }
inline bool _IsSenderExternalQueueSupportMandatory() { return false; }
}  // namespace corecommons

}  // namespace qyr
