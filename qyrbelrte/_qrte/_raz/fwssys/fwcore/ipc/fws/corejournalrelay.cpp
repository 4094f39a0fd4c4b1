#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corejournalrelay.hpp"

namespace qyr {

namespace {
_FwsSingleton& Sgl() {
  static auto* s = new _FwsSingleton();  // lives as long as the process
  return *s;
}
}  // namespace

py::object _CoreJournalRelay::Singleton() { return Sgl().Instance(); }

py::object _CoreJournalRelay::_GetInstance(bool bCreate_) {
  return Sgl().GetInstance(py::type::of<_CoreJournalRelay>(), bCreate_, _EFwErrorCode::VFE_00985);
}

void _CoreJournalRelay::ConstructRelay(py::handle self_) {
  py::kwargs kw;
  kw["runPhaseFreqMS_"] = 50;
  kw["cceaseFreqMS_"] = 20;
  ConstructServiceOf(self_, _ERblType::eFwLogRDRbl, kw);
}

py::object _CoreJournalRelay::_RunExecutable() {
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) {
    if (ssm->hpDrsAB()) return py::bool_(false);
    ssm->_HMDrsBA();
  }
  return py::bool_(pyx::Truth(PySelfOf(*this).attr("isRunning")));
}

void _CoreJournalRelay::_CleanUp() {
  Sgl().Release(*this);
  _AbsFwService::_CleanUp();
}

}  // namespace qyr
