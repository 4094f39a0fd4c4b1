#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"

namespace qyr {

void _VitalBrokerUser::_CleanUp() {
  m_.reset();
  p_.reset();
}

void _VitalBrokerUser::_PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_) {
  if (!lcPxy_ || lcPxy_.is_none()) {
    if (bForceUnset_) _VitalBrokerUser::_CleanUp();  // not a subclass's whole clean-up
    return;
  }
  if (_PcIsVitalBrokerSet()) return;  // a second proxy never replaces the first
  py::object pxy = py::reinterpret_borrow<py::object>(lcPxy_);
  if (py::isinstance<_VitalBrokerUser>(pxy)) {
    auto& client = pxy.cast<_VitalBrokerUser&>();
    if (client._PcIsVitalBrokerSet()) pxy = client._PcGetVitalBroker();
  }
  if (!vitalterms::IsVitalBroker(pxy)) return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00381);
  if (pyx::Truth(pxy.attr("_PxyIsVitalBrokerModeShutdown")()))
    return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00382);
  m_.exchange(pxy.attr("_PxyGetVitalBrokerOperationMode")());
  p_.exchange(pxy);
}

bool _VitalBrokerUser::Ask(const char* op_) const {
  py::object pxy = p_.get();
  return !pxy.is_none() && pyx::Truth(pxy.attr(op_)());
}

py::object _VitalBrokerUser::Get(const char* op_) const {
  py::object pxy = p_.get();
  return pxy.is_none() ? pxy : pxy.attr(op_)();
}

bool _VitalBrokerUser::_PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_) const {
  py::object pxy = p_.get();
  if (pxy.is_none()) return false;
  return pyx::Truth(pxy.attr("_PxyHasLcCompAnyFailureState")(lcCID_, py::arg("atask_") = atask_));
}

void _VitalBrokerUser::_PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_) const {
  py::object pxy = p_.get();
  if (!pxy.is_none()) pxy.attr("_PxyNotifyLcFailure")(failedCompID_, frcError_, py::arg("atask_") = atask_);
}

}  // namespace qyr
