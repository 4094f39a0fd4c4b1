#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"

#include <chrono>
#include <type_traits>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

namespace fc = forkcondition;

// The connection class, loaded with its module at the first construction.
py::handle LinkClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forklink", "_ForkLink"); });
}

// The agent's connection is the runtime's `_ForkLink`: its members are reached in C++ unless
// the connection's class replaces them; any other object is asked by name.
template <class R, class Cpp>
R EnvoyLinkRead(const pyx::Hop<_ForkLink>& hop_, py::handle conn_, Cpp cpp_) {
  if (_ForkLink* l = hop_.Native(conn_)) return cpp_(*l);
  if constexpr (std::is_same_v<R, bool>) return pyx::Attr(conn_, hop_.name(), pyx::truth);
  else return pyx::Attr(conn_, hop_.name());
}

py::object EnvoyLinkName(py::handle conn_) {
  static const pyx::Hop<_ForkLink> hop("_processName");
  return EnvoyLinkRead<py::object>(hop, conn_, [](_ForkLink& l) { return l._processName(); });
}
py::object EnvoyLinkAlias(py::handle conn_) {
  static const pyx::Hop<_ForkLink> hop("_processAliasName");
  return EnvoyLinkRead<py::object>(hop, conn_, [](_ForkLink& l) { return l._processAliasName(); });
}
py::object EnvoyLinkUID(py::handle conn_) {
  static const pyx::Hop<_ForkLink> hop("_xprocessUID");
  return EnvoyLinkRead<py::object>(hop, conn_, [](_ForkLink& l) { return l._xprocessUID(); });
}
py::object EnvoyLinkPID(py::handle conn_) {
  static const pyx::Hop<_ForkLink> hop("_processPID");
  return EnvoyLinkRead<py::object>(hop, conn_, [](_ForkLink& l) { return l._processPID(); });
}

// The truth of an end state: the predicate on a state member, else the named property.
bool EnvoyStateIs(py::handle st_, bool (*pred_)(_EPState), const pyx::Name& name_) {
  if (std::optional<_EPState> s = pyx::EnumMemberOf<_EPState>(st_)) return pred_(*s);
  return pyx::Attr(st_, name_, pyx::truth);
}

std::optional<_EPState> EnvoyStateOf(py::handle st_) {
  if (st_.is_none()) return std::nullopt;
  return pyx::EnumMemberOf<_EPState>(st_);
}

// Resets a flag on every way out.
struct FlagReset {
  std::atomic<bool>& f;
  ~FlagReset() { f.store(false); }
};

}  // namespace

// ---- construction ----------------------------------------------------------------------------

void _XProcessAgent::Construct(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_,
                               py::handle maxSDSize_) {
  if (corecommons::_WarnOnDisabledSubsysMP(false, _ECoreWordingKey::eMisc_Shared_Disabled_Subsys_MP)) return;
  if (!corecommons::_IsRteCfgFrozen()) {
    report::UrgentWarning(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_XProcessAgent_001), true);
    return;
  }
  py::handle link = LinkClass();
  if (!_ForkLink::_IsAvailable()) return;
  // The connection registers the agent with the child-process manager while it is built.
  constructing_.store(true);
  FlagReset reset{constructing_};
  py::object conn = link(self_, target_, py::arg("aliasn_") = aliasn_, py::arg("pname_") = pname_,
                         py::arg("maxSDSize_") = maxSDSize_);
  static const pyx::Hop<_ForkLink> valid("isValid"), cleanUp("CleanUp");
  if (!EnvoyLinkRead<bool>(valid, conn, [](_ForkLink& l) { return l.isValid(); })) {
    constructing_.store(false);
    if (_ForkLink* l = cleanUp.Native(conn)) l->CleanUp();
    else pyx::Attr(conn, cleanUp.name())();
    CleanUp();
    return;
  }
  // The runtime's host-like recursive lock, so that the lock order covers it.
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitbasis");
  py::object lock = py::cast(std::make_shared<_LkRLockCore>(_LockRank(ELockRank::eForkAgent)));
  f_.Set(kL, lock);
  {
    pyx::HostLockScope hold(lock);
    f_.Set(kPn, EnvoyLinkName(conn));
    f_.Set(kPan, EnvoyLinkAlias(conn));
    // The connection first: a valid agent that was not detached holds its connection.
    f_.Set(kXpc, conn);
    f_.Set(kUid, EnvoyLinkUID(conn));
    constructing_.store(false);
  }
  if (detachPending_.exchange(false)) _DetachFromFW();
}

// ---- attach state and state queries ----------------------------------------------------------

py::object _XProcessAgent::UpdateTermState() {
  py::object conn = f_.Get(kXpc);
  if (conn.is_none()) return f_.Get(kTst);
  static const pyx::Hop<_ForkLink> hop("_GetPState");
  _ForkLink* l = hop.Native(conn);
  py::object state = l ? l->_GetPState(conn) : pyx::Attr(conn, hop.name())();
  std::optional<_EPState> s = EnvoyStateOf(state);
  if (s && fc::IsPTerminated(*s)) f_.SetIfNone(kTst, state);
  return state;
}

bool _XProcessAgent::StateQuery(bool (*pred_)(_EPState), bool none_) {
  if (isInvalid()) return false;
  pyx::HostLockScope hold(f_.Get(kL));
  if (std::optional<_EPState> held = EnvoyStateOf(f_.Get(kTst))) return pred_(*held);
  std::optional<_EPState> s = EnvoyStateOf(UpdateTermState());
  return s ? pred_(*s) : none_;
}

bool _XProcessAgent::_isAttachedToFW() {
  if (constructing_.load()) return true;
  if (isInvalid()) return false;
  pyx::HostLockScope hold(f_.Get(kL));
  return !f_.IsNone(kXpc);
}

bool _XProcessAgent::_isStarted() { return !constructing_.load() && StateQuery(&fc::IsPStarted, false); }
bool _XProcessAgent::_isTerminated() { return !constructing_.load() && StateQuery(&fc::IsPTerminated, true); }
bool _XProcessAgent::_isRunning() { return StateQuery(&fc::IsPRunning, false); }
bool _XProcessAgent::_isDone() { return StateQuery(&fc::IsPDone, false); }
bool _XProcessAgent::_isFailed() { return StateQuery(&fc::IsPFailed, false); }
bool _XProcessAgent::_isTerminatedByCmd() { return StateQuery(&fc::IsPTerminatedByCmd, false); }

// ---- exit data -------------------------------------------------------------------------------

py::object _XProcessAgent::Locked(Field i_) {
  if (isInvalid()) return py::none();
  pyx::HostLockScope hold(f_.Get(kL));
  return f_.Get(i_);
}

py::object _XProcessAgent::_xprocessExitCode() { return Locked(kPxc); }
py::object _XProcessAgent::_xprocessSuppliedData() { return Locked(kPsd); }
py::object _XProcessAgent::_xprocessException() { return Locked(kPxcp); }

py::object _XProcessAgent::_xprocessExitCodeAsStr() {
  if (isInvalid()) return py::none();
  return py::str(forkterms::_FromInt2Str(Locked(kPxc)));
}

// ---- interface operations --------------------------------------------------------------------

void _XProcessAgent::_OnPTerminated(py::handle tst_, py::handle xc_, py::handle sd_) {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return;  // an invalid agent has no connection to report to it
  pyx::HostLockScope hold(lock);
  if (f_.IsNone(kXpc) && !EnvoyStateIs(tst_, &fc::IsPTerminatedByCmd, "isPTerminatedByCmd"_n)) return;
  f_.Set(kPxc, py::reinterpret_borrow<py::object>(xc_));
  f_.Set(kTst, py::reinterpret_borrow<py::object>(tst_));
  f_.Set(kXpc, py::none());
  if (pyx::IsInstance(sd_, pxs::FaultClass("_PxsException"))) {
    f_.Set(kPxcp, facadeport::Get().childFailure(sd_));
  } else {
    f_.Set(kPsd, py::reinterpret_borrow<py::object>(sd_));
  }
}

void _XProcessAgent::_DetachFromFW() {
  if (constructing_.load()) {
    detachPending_.store(true);
    if (constructing_.load()) return;  // the construction carries it out when it completes
    detachPending_.store(false);
  }
  if (isInvalid()) return;
  pyx::HostLockScope hold(f_.Get(kL));
  py::object conn = f_.Take(kXpc);
  if (conn.is_none()) return;
  static const pyx::Hop<_ForkLink> hop("_DetachFromFW");
  _ForkLink* l = hop.Native(conn);
  py::object state = l ? l->_DetachFromFW(conn) : pyx::Attr(conn, hop.name())();
  std::optional<_EPState> s = EnvoyStateOf(state);
  if (s && fc::IsPTerminated(*s)) f_.SetIfNone(kTst, state);
  f_.SetIfNone(kPxc, py::int_(static_cast<int32_t>(_EPxsTXErrorID::eDetachedFromFW)));
}

// ---- start, join, terminate --------------------------------------------------------------------

bool _XProcessAgent::_Start(py::args args_, py::kwargs kwargs_) {
  if (isInvalid()) return false;
  pyx::HostLockScope hold(f_.Get(kL));
  py::object conn = f_.Get(kXpc);
  if (conn.is_none()) return false;
  static const pyx::Hop<_ForkLink> hop("_StartProcess");
  _ForkLink* l = hop.Native(conn);
  const bool started = l ? l->_StartProcess(conn, args_, kwargs_)
                         : pyx::Truth(pyx::Attr(conn, hop.name())(*args_, **kwargs_));
  if (started) {
    f_.Set(kPn, EnvoyLinkName(conn));
    f_.Set(kPid, EnvoyLinkPID(conn));
    f_.Set(kUid, EnvoyLinkUID(conn));
    forkroll::Started(*this);
  }
  return started;
}

bool _XProcessAgent::_Join(py::handle maxWTime_) {
  if (isInvalid()) return false;
  const auto since = std::chrono::steady_clock::now();
  py::object conn;
  std::shared_ptr<forkends::ChildEnd> end;
  {
    pyx::HostLockScope hold(f_.Get(kL));
    end = end_;
    if (f_.IsNone(kTst)) {
      conn = f_.Get(kXpc);
      if (conn.is_none()) return false;
    } else if (!end) {
      return true;
    }
  }
  if (!end) {
    static const pyx::Hop<_ForkLink> hop("_JoinProcess");
    _ForkLink* l = hop.Native(conn);
    const bool joined =
        l ? l->_JoinProcess(maxWTime_) : pyx::Truth(pyx::Attr(conn, hop.name())(py::arg("timeout_") = maxWTime_));
    // The end may have been recorded on another thread while the join looked (the child-process
    // manager's cycle decodes ends too): a child that has ended is joined.
    pyx::HostLockScope hold(f_.Get(kL));
    if (!joined && f_.IsNone(kTst)) return false;
    end = end_;
    if (!end) return true;
  }
  // A child terminated by command that still ran then: joined once its process has ended.
  if (!forkends::Join(*end, maxWTime_, since)) return false;
  LetGoOfEnd(end);
  return true;
}

void _XProcessAgent::LetGoOfEnd(const std::shared_ptr<forkends::ChildEnd>& end_) {
  if (isInvalid()) return;
  pyx::HostLockScope hold(f_.Get(kL));
  if (this->end_ == end_) this->end_.reset();
}

void _XProcessAgent::KeepChildEnd(std::shared_ptr<forkends::ChildEnd> end_) {
  py::object lock = f_.Get(kL);
  if (lock.is_none()) return;
  pyx::HostLockScope hold(lock);
  this->end_ = std::move(end_);
}

std::shared_ptr<forkends::ChildEnd> _XProcessAgent::HeldEnd() {
  if (isInvalid()) return nullptr;
  pyx::HostLockScope hold(f_.Get(kL));
  return end_;
}

bool _XProcessAgent::EndPending() {
  std::shared_ptr<forkends::ChildEnd> end = HeldEnd();
  if (!end) return false;
  if (!end->Ended()) return true;
  LetGoOfEnd(end);
  return false;
}

bool _XProcessAgent::_Terminate() {
  if (isInvalid()) return false;
  pyx::HostLockScope hold(f_.Get(kL));
  py::object conn = f_.Take(kXpc);
  if (conn.is_none()) return false;
  static const pyx::Hop<_ForkLink> hop("_TerminateProcess");
  if (_ForkLink* l = hop.Native(conn)) return l->_TerminateProcess(conn);
  return pyx::Truth(pyx::Attr(conn, hop.name())());
}

// ---- clean-up and text -----------------------------------------------------------------------

void _XProcessAgent::_CleanUp() {
  if (isInvalid()) return;
  // The connection is given up, not cleaned up: what the agent recorded stays readable.
  f_.Set(kXpc, py::none());
}

std::string _XProcessAgent::_ToString() {
  const py::str dash(_CommonDefines::_CHAR_SIGN_DASH);
  auto orDash = [&](py::object v_) -> py::object { return v_.is_none() ? py::object(dash) : v_; };
  if (isInvalid()) {
    return pyx::Str(_CoreWordingVault::FormatTextPy(_ECoreWordingKey::eXProcessAgent_ToString_001,
                                                    {dash, dash, dash, dash, dash, dash}));
  }
  pyx::HostLockScope hold(f_.Get(kL));
  py::object xcText = f_.IsNone(kPxc) ? py::object(dash) : _xprocessExitCodeAsStr();
  py::object endText = dash;
  if (py::object tst = f_.Get(kTst); !tst.is_none()) {
    endText = _CoreWordingVault::FormatTextPy(
        _ECoreWordingKey::eXProcessAgent_ToString_002,
        {py::str(EnvoyStateIs(tst, &fc::IsPDone, "isPDone"_n) ? "True" : "False"), pyx::Attr(tst, "compactName"_n)});
  }
  py::object uid = f_.Get(kUid);
  if (PyLong_Check(uid.ptr()) && pyx::IndexAsInt64(uid) == 0) uid = py::none();
  else uid = orDash(uid);
  return pyx::Str(_CoreWordingVault::FormatTextPy(
      _ECoreWordingKey::eXProcessAgent_ToString_001,
      {uid, orDash(f_.Get(kPan)), orDash(f_.Get(kPn)), orDash(f_.Get(kPid)), xcText, endText}));
}

}  // namespace qyr
