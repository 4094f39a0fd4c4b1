#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

// The connection class, or none while its module or class does not exist.
py::object LinkClass() {
  try {
    return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forklink", "_ForkLink");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
    return py::none();
  }
}

// The agent's lock, held for a scope.
class HostLockScope {
 public:
  explicit HostLockScope(py::object lock) : lock_(std::move(lock)) { lock_.attr("acquire")(); }
  ~HostLockScope() {
    pyx::Quietly([&] { lock_.attr("release")(); });
  }
  HostLockScope(const HostLockScope&) = delete;
  HostLockScope& operator=(const HostLockScope&) = delete;

 private:
  py::object lock_;
};

}  // namespace

_XProcessAgent::_XProcessAgent() {
  if (corecommons::_WarnOnDisabledSubsysMP(false, _ECoreWordingKey::eMisc_Shared_Disabled_Subsys_MP)) return;
  if (!corecommons::_IsRteCfgFrozen()) {
    plainjournalface::_LogUrgentWarning(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_XProcessAgent_001), true);
    return;
  }
  py::object link = LinkClass();
  linkable_ = !link.is_none() && pyx::Truth(link.attr("_IsAvailable")());
}

void _XProcessAgent::Attach(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_,
                            py::handle maxSDSize_) {
  if (!linkable_) return;
  linkable_ = false;
  py::object conn = LinkClass()(self_, target_, py::arg("aliasn_") = aliasn_, py::arg("pname_") = pname_,
                                py::arg("maxSDSize_") = maxSDSize_);
  if (!pyx::Truth(conn.attr("isValid"))) {
    conn.attr("CleanUp")();
    CleanUp();
    return;
  }
  f_.Set(kL, pyx::Import("threading").attr("RLock")());
  f_.Set(kPn, conn.attr("_processName"));
  f_.Set(kPan, conn.attr("_processAliasName"));
  f_.Set(kUid, conn.attr("_xprocessUID"));
  f_.Set(kXpc, conn);
}

py::object _XProcessAgent::UpdateTermState() {
  py::object conn = f_.Get(kXpc);
  if (conn.is_none()) return f_.Get(kTst);
  py::object state = conn.attr("_GetPState")();
  if (!state.is_none() && pyx::Truth(state.attr("isPTerminated")) && f_.IsNone(kTst)) f_.Set(kTst, state);
  return state;
}

bool _XProcessAgent::StateQuery(bool started_) {
  if (isInvalid()) return false;
  HostLockScope hold(f_.Get(kL));
  if (!f_.IsNone(kTst)) return true;
  py::object state = UpdateTermState();
  if (state.is_none()) return !started_;
  return pyx::Truth(state.attr(started_ ? "isPStarted" : "isPTerminated"));
}

bool _XProcessAgent::_isAttachedToFW() {
  if (isInvalid()) return false;
  HostLockScope hold(f_.Get(kL));
  return !f_.IsNone(kXpc);
}

bool _XProcessAgent::_isStarted() { return StateQuery(true); }
bool _XProcessAgent::_isTerminated() { return StateQuery(false); }

void _XProcessAgent::_DetachFromFW() {
  if (isInvalid()) return;
  HostLockScope hold(f_.Get(kL));
  py::object conn = f_.Take(kXpc);
  if (conn.is_none()) return;
  py::object state = conn.attr("_DetachFromFW")();
  if (f_.IsNone(kTst) && !state.is_none() && pyx::Truth(state.attr("isPTerminated"))) f_.Set(kTst, state);
  if (f_.IsNone(kPxc)) f_.Set(kPxc, py::int_(static_cast<int32_t>(_EPxsTXErrorID::eDetachedFromFW)));
}

void _XProcessAgent::_CleanUp() {
  if (isInvalid()) return;
  // The agent owns its connection.
  py::object conn = f_.Take(kXpc);
  if (!conn.is_none()) conn.attr("CleanUp")();
}

}  // namespace qyr
