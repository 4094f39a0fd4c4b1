#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"

namespace qyr {

namespace {
bool IsValidFilter(py::handle f) {
  return py::isinstance<_DispatchFilter>(f) && f.cast<const _DispatchFilter&>().isValid();
}
}  // namespace

void _CoreRelay::ConstructRelay(py::handle self_) {
  Construct(self_, pyx::EnumObject(_ERblType::eFwDsprRbl), py::none(), py::none(), py::none(), py::none(), false);
  if (_isInvalid()) return;
  tr_.exchange(pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaydirectory", "_DispatchRegistry")(
      py::arg("bTaskRegistry_") = true));
}

bool _CoreRelay::Accepting() const { return !_isInvalid() && !_isInLcCeaseMode() && _isRunning(); }

bool _CoreRelay::_DispatchMessage(py::handle) {
  // Matching receivers and delivering to them is not part of this form: whatever passes the
  // dispatcher's own checks, nothing is delivered.
  return false;
}

bool _CoreRelay::_RegisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  py::object tr = tr_.get();
  if (tr.is_none() || !Accepting() || !IsValidFilter(relaySieve_)) return false;
  return pyx::Truth(tr.attr("_InsertDispatchFilter")(relaySieve_, dispAgent_, py::arg("callback_") = callback_));
}

bool _CoreRelay::_DeregisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  py::object tr = tr_.get();
  if (tr.is_none() || !Accepting() || !IsValidFilter(relaySieve_)) return false;
  return pyx::Truth(tr.attr("_EraseDispatchFilter")(relaySieve_, dispAgent_, py::arg("callback_") = callback_));
}

void _CoreRelay::_CleanUp() {
  py::object tr = tr_.exchange(py::object());
  if (tr && !tr.is_none()) tr.attr("CleanUp")();
  _AbsRunnable::_CleanUp();
}

}  // namespace qyr
