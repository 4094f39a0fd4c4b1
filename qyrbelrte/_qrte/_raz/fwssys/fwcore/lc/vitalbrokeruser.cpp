/*
 * Holds a client's link to the lifecycle proxy, together with the operation mode that the client
 * saw last, both guarded by `m_`. Queries first copy the proxy pointer under the lock and then
 * call the proxy without it; with no proxy they answer false or none. `_PcSetVitalBroker` fills
 * the pair, `_HMPKMU` compares the proxy's present mode with the stored one and passes a change to
 * `_HMPKME`, and `_CleanUp` empties the pair.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

// Returns a counted copy, so the proxy stays alive for the caller even if another thread unsets it
// during the call that follows.
std::shared_ptr<_IVitalBroker> _VitalBrokerUser::_vitalBroker() const {
  std::lock_guard<std::mutex> g(m_);
  return px_;
}

py::object _VitalBrokerUser::_lastSeenMode() const {
  std::lock_guard<std::mutex> g(m_);
  return md_.get();
}

void _VitalBrokerUser::Store(std::shared_ptr<_IVitalBroker> p_, py::object mode_) {
  // Declared outside the locked block so that they are destroyed after the guard. Dropping a last
  // reference can run a destructor, and one that came back to this client would block on `m_`,
  // which is not recursive.
  std::shared_ptr<_IVitalBroker> oldProxy;
  py::object oldMode;
  {
    std::lock_guard<std::mutex> g(m_);
    oldProxy = std::exchange(px_, std::move(p_));
    oldMode = md_.exchange(std::move(mode_));
  }
  // The old references go after the leaf lock.
}

// The pointer is borrowed from the Python object and is valid only while that object lives. A null
// handle or an object of another type gives null.
_VitalBrokerUser* _VitalBrokerUser::FromPy(py::handle obj_) {
  if (!obj_ || !py::isinstance<_VitalBrokerUser>(obj_)) return nullptr;
  return obj_.cast<_VitalBrokerUser*>();
}

void _VitalBrokerUser::_PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_) {
  // None alone changes nothing; a proxy is removed only when the caller also asks for it with
  // `bForceUnset_`.
  if (!lcPxy_ || lcPxy_.is_none()) {
    if (bForceUnset_) Store(nullptr, py::object());
    return;
  }
  // The first proxy stays: a later call returns silently, even with a different proxy. Replacing
  // one takes a forced unset first.
  if (_PcIsVitalBrokerSet()) return;
  std::shared_ptr<_IVitalBroker> proxy;
  // Another client may be passed in place of a proxy, and its proxy is then shared. If that client
  // has none, the call ends in the fatal report below, as it does for an object of a foreign type.
  if (_VitalBrokerUser* other = FromPy(lcPxy_)) {
    proxy = other->_vitalBroker();
  } else if (py::isinstance<_IVitalBroker>(lcPxy_)) {
    proxy = HoldWithPython<_IVitalBroker>(lcPxy_);
  }
  if (!proxy) {
    report::Fatal(_EFwErrorCode::VFE_00381);
    return;
  }
  if (pyx::Truth(proxy->_PxyIsVitalBrokerModeShutdown())) {
    report::Fatal(_EFwErrorCode::VFE_00382);
    return;
  }
  // The mode is read before the proxy is moved away, and stored with it. The first `_HMPKMU`
  // therefore compares against the mode at the time of setting and does not report it as a change.
  py::object mode = proxy->_PxyGetVitalBrokerOperationMode();
  Store(std::move(proxy), std::move(mode));
}

bool _VitalBrokerUser::_PcHasLcAnyFailureState() {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(p->_PxyHasLcAnyFailureState());
}

bool _VitalBrokerUser::_PcIsVitalBrokerModeShutdown() {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(p->_PxyIsVitalBrokerModeShutdown());
}

bool _VitalBrokerUser::_PcIsVitalBrokerModeNormal() const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(p->_PxyIsVitalBrokerModeNormal());
}

// The proxy takes owning objects, so each borrowed handle gets a reference of its own and the
// caller's stays untouched.
bool _VitalBrokerUser::_PcHasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_) const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(p->_PxyHasLcCompAnyFailureState(py::reinterpret_borrow<py::object>(lcCID_),
                                                         py::reinterpret_borrow<py::object>(atask_)));
}

py::object _VitalBrokerUser::_PcGetCurProxyInfo() const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p ? p->_PxyGetCurProxyInfo() : py::none();
}

py::object _VitalBrokerUser::_PcGetJobRoster() const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p ? p->_PxyGetJobRoster() : py::none();
}

py::object _VitalBrokerUser::_PcGetTJobRoster() const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p ? p->_PxyGetTJobRoster() : py::none();
}

// Without a proxy the failure is dropped silently; the caller gets no sign of it.
void _VitalBrokerUser::_PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_) const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  if (p)
    p->_PxyNotifyLcFailure(py::reinterpret_borrow<py::object>(failedCompID_), py::reinterpret_borrow<py::object>(frcError_),
                           py::reinterpret_borrow<py::object>(atask_));
}

py::object _VitalBrokerUser::_PcGetVitalBroker() const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p ? py::cast(p) : py::none();
}

// Takes the query as a member pointer, so one body does the pointer copy, the null test and the
// truth conversion for any proxy query without arguments.
bool _VitalBrokerUser::Ask(py::object (_IVitalBroker::*q_)()) const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(((*p).*q_)());
}

py::object _VitalBrokerUser::_PcGetLcCompFrcView(py::handle lcCID_, py::handle atask_) const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p ? p->_PxyGetLcCompFrcView(py::reinterpret_borrow<py::object>(lcCID_),
                                     py::reinterpret_borrow<py::object>(atask_))
           : py::none();
}

// False can mean that there is no proxy or that the proxy answered false; the two can't be told
// apart here.
bool _VitalBrokerUser::_PcSetLcOperationalState(py::handle lcCID_, py::handle bStartStopFlag_,
                                                py::handle atask_) const {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  return p && pyx::Truth(p->_PxySetLcOperationalState(py::reinterpret_borrow<py::object>(lcCID_),
                                                      py::reinterpret_borrow<py::object>(bStartStopFlag_),
                                                      py::reinterpret_borrow<py::object>(atask_)));
}

py::object _VitalBrokerUser::_PcClientName() { return py::str(ClassNameOf(*this)); }

// A client that monitors the mode and keeps this answer is told to stop at the first change.
_EExecutionCmdID _VitalBrokerUser::_HMPKME(py::handle /*nm_*/) { return xcmd::Stop(); }

_EExecutionCmdID _VitalBrokerUser::_HMPKMU() {
  std::shared_ptr<_IVitalBroker> p = _vitalBroker();
  if (!p || !_PcIsMonitoringLcModeChange()) return xcmd::Continue();
  // Shutdown is asked for separately and takes precedence over whatever operation mode the proxy
  // reports.
  py::object mode = pyx::Truth(p->_PxyIsVitalBrokerModeShutdown())
                        ? pyx::EnumObject(_ELcOperationModeID::eLcShutdown)
                        : p->_PxyGetVitalBrokerOperationMode();
  {
    py::object last = _lastSeenMode();
    // The comparison can run Python code and can raise, so it works on a copy, outside `m_`.
    int eq = PyObject_RichCompareBool(mode.ptr(), last.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1) return xcmd::Continue();
  }
  // Receives the replaced mode so that it is released after the lock.
  py::object old;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!px_) return xcmd::Continue();  // unset meanwhile
    old = md_.exchange(mode);
  }
  // The new mode is already stored, so each change is passed on once: with normal stored and
  // pre-shutdown reported, this call runs the handler and the next one finds equal modes and
  // continues. The lock is free here, so the handler may query this client.
  return _HMPKME(mode);
}

// Leaves the same state as a forced unset.
void _VitalBrokerUser::_CleanUp() { Store(nullptr, py::object()); }

}  // namespace qyr
