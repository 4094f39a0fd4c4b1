#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"

namespace qyr {

_AppJobLink::_AppJobLink(py::handle utm_, py::handle xtCfg_)
    : ma_(std::make_shared<_Mutex>()), xrn_(0) {
  this->utm_.exchange(py::reinterpret_borrow<py::object>(utm_));
  xp_.exchange(py::reinterpret_borrow<py::object>(xtCfg_));
}

bool _AppJobLink::_isUTConnected() const { return !utm_.get().is_none(); }

py::object _AppJobLink::_taskConfig() const { return _isUTConnected() ? xp_.get() : py::none(); }

py::object _AppJobLink::_utAgent() const {
  py::object utm = utm_.get();
  return utm.is_none() ? utm : py::object(utm.attr("mrUTAgent"));
}

std::optional<int64_t> _AppJobLink::_xrNumber() const {
  std::lock_guard<std::mutex> g(m_);
  return xrn_;
}

void _AppJobLink::_IncEuRNumber() {
  std::lock_guard<std::mutex> g(m_);
  if (xrn_) ++*xrn_;
}

void _AppJobLink::_DisconnectRUzar(bool) {
  std::shared_ptr<_Mutex> ma = ma_;
  py::object old;
  {
    _LockKitHold hold(ma);
    old = utm_.exchange(py::object());
  }
}

void _AppJobLink::_CleanUp() {
  if (!ma_) return;
  _DisconnectRUzar();
  _VitalBrokerUser::_CleanUp();
  std::shared_ptr<_Mutex> ma = std::exchange(ma_, nullptr);
  ma->CleanUp();
  xp_.reset();
  std::lock_guard<std::mutex> g(m_);
  xrn_.reset();
}

}  // namespace qyr
