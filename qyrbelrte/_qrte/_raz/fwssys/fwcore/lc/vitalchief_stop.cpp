// The stop and join side of the lifecycle manager, in the least form the start request
// needs: the internal stop books itself and asks the guard to end its loop; the join books
// itself, waits for the guard thread, walks the scope down and cleans the manager up.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"

namespace qyr {

using namespace vitalchief_detail;

void _LcManager::__StopFW(bool bInternalRequest_) {
  if (!ErrorFree() && !bInternalRequest_) return;
  py::object sdh = f_.Get(kSdh);
  if (!sdh.is_none()) sdh.cast<_LcSDHelper&>()._SetStopRequest(bInternalRequest_);
  py::object gi = f_.Get(kGi);
  if (!gi.is_none()) gi.attr("_GStop")(py::none());
}

void _LcManager::__JoinFW(bool bInternalRequest_) {
  py::object sdh = f_.Get(kSdh);
  if (!sdh.is_none()) {
    _LcSDHelper& h = sdh.cast<_LcSDHelper&>();
    h._SetJoinRequest(bInternalRequest_);
    if (!h._isStopRequestSubmitted()) __StopFW(bInternalRequest_);
  }
  py::object gi = f_.Get(kGi);
  if (!gi.is_none()) gi.attr("_GJoin")();
  WalkDownAndCleanUp();
}

}  // namespace qyr
