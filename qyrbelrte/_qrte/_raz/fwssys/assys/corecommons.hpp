// Shared subsystem state (least form): the count of keyboard interrupts that reached a
// runtime operation, the lifecycle run-state object handed over by the lifecycle manager,
// and whether the optional subsystems are switched off (with the one-time warning).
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

  // The lifecycle run-state object: a default record until the lifecycle manager hands
  // its own over. Need the GIL.
  static py::object _HMDivCE();
  static void _HMDivCG(py::object rs_);

  // Whether a subsystem is switched off (anything but a subsystem id counts as off);
  // the warning variant logs the subsystem's warning once (again with bForce_).
  static bool _IsSubsysDisabled(py::handle eSSysID_);
  static bool _WarnOnDisabledSubsys(py::handle eSSysID_, bool bForce_ = false, py::handle annexID_ = py::none());
};

namespace corecommons {
inline int64_t _BookKBI(std::string_view wngMsg_, bool bIgnoreWng_ = false) {
  return _CoreCommons::_BookKBI(wngMsg_, bIgnoreWng_);
}
inline py::object _HMDivCF() { return _CoreCommons::_HMDivCE(); }
bool _IsSubsysTmrDisabled();
bool _IsSubsysMsgDisabled();
bool _WarnOnDisabledSubsysMsg(bool bForce_ = false, py::handle annexID_ = py::none());
// Senders need no external queue under the fixed feature mask.
bool _IsSenderExternalQueueSupportMandatory();
}  // namespace corecommons

}  // namespace qyr
