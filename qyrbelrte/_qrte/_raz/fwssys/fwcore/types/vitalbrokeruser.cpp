#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobstatecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {
// The proxy's member `name_` as its class keeps it bound in C++ (the runtime's proxy, the
// interface, a Python subclass that does not replace it): the interface's C++ members then
// answer as the member does.
using BrokerHop = pyx::Hop<_IVitalBroker>;
constexpr pyx::HopKind kBound = pyx::HopKind::kVirtual;

// A query the client asks the proxy by name (a few times per task): the proxy's own member
// in C++ while its class keeps it and the instance holds none of its own; otherwise the
// look-up by name, which reaches a replacement in Python.
py::object AskOwnByName(const _VitalBrokerUser& user_, const char* name_, const BrokerHop& hop_,
                        py::object (_IVitalBroker::*q_)()) {
  py::object p = user_._PcGetVitalBroker();
  if (p.is_none()) return py::bool_(false);
  if (_IVitalBroker* b = hop_.Native(p); b && !pyx::OnInstance(p, hop_.name().get())) return (b->*q_)();
  return user_.AskByName(name_, py::bool_(false));
}

// The mode that the shutdown query and the mode getter of `proxy_` answer together, read
// from the runtime's own proxy while its class keeps both queries (and the instance holds
// neither); empty where the two are to be asked.
std::optional<_ELcOperationModeID> SettledModeOf(py::handle proxy_) {
  static const BrokerHop shutdownHop("_PxyIsVitalBrokerModeShutdown", kBound),
      modeHop("_PxyGetVitalBrokerOperationMode", kBound);
  const _IVitalBroker* vb = shutdownHop.Native(proxy_);
  if (!vb || !modeHop.Native(proxy_) || pyx::OnInstance(proxy_, shutdownHop.name().get()) ||
      pyx::OnInstance(proxy_, modeHop.name().get()))
    return std::nullopt;
  return vb->SettledModeNow();
}
}  // namespace

py::object _VitalBrokerUser::AskLcMonShutdownEnabled() const {
  static constexpr const char* kName = "_PxyIsLcMonShutdownEnabled";
  static const BrokerHop hop(kName, kBound);
  return AskOwnByName(*this, kName, hop, &_IVitalBroker::_PxyIsLcMonShutdownEnabled);
}

py::object _VitalBrokerUser::AskJobRosterAvailable() const {
  static constexpr const char* kName = "_PxyIsJobRosterAvailable";
  static const BrokerHop hop(kName, kBound), getTm("_PxyGetJobRoster", kBound);
  // Asked by every start: with the availability and the manager getter the proxy's own,
  // its unavailability read as the shutdown check above reads it.
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return py::bool_(false);
  if (const _IVitalBroker* b = hop.Native(p); b && getTm.Native(p) && !pyx::OnInstance(p, hop.name().get()) &&
                                              !pyx::OnInstance(p, getTm.name().get())) {
    if (ModeBitNow(p, true)) {
      if (py::object now = b->JobRosterAvailableNow()) return now;
    }
  }
  return AskOwnByName(*this, kName, hop, &_IVitalBroker::_PxyIsJobRosterAvailable);
}

std::optional<bool> _VitalBrokerUser::ModeBitNow(py::handle proxy_, bool bShutdown_) {
  static const BrokerHop normal("_PxyIsVitalBrokerModeNormal", kBound),
      shutdown("_PxyIsVitalBrokerModeShutdown", kBound);
  const BrokerHop& hop = bShutdown_ ? shutdown : normal;
  const _IVitalBroker* b = hop.Native(proxy_);
  if (!b || pyx::OnInstance(proxy_, hop.name().get())) return std::nullopt;
  const ModeSeen bits = b->ModeBitsNow();
  return bShutdown_ ? bits.shutdown : bits.normal;
}

_VitalBrokerUser::ModeSeen _VitalBrokerUser::ModeSeenNow() const {
  static const BrokerHop normal("_PxyIsVitalBrokerModeNormal", kBound),
      shutdown("_PxyIsVitalBrokerModeShutdown", kBound);
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return {false, false};
  const _IVitalBroker* b = normal.Native(p);
  if (b && shutdown.Native(p) && !pyx::OnInstance(p, normal.name().get()) &&
      !pyx::OnInstance(p, shutdown.name().get()))
    return b->ModeBitsNow();
  const bool down = _PcIsVitalBrokerModeShutdown();
  return {down, down ? false : _PcIsVitalBrokerModeNormal()};
}

bool _VitalBrokerUser::ModeNormalNow() const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return false;
  if (std::optional<bool> now = ModeBitNow(p, false)) return *now;
  return _PcIsVitalBrokerModeNormal();
}

bool _VitalBrokerUser::ModeShutdownNow() const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return false;
  if (std::optional<bool> now = ModeBitNow(p, true)) return *now;
  return _PcIsVitalBrokerModeShutdown();
}

void _VitalBrokerUser::Store(py::object proxy_, py::object mode_) {
  same_.Drop();
  f_.Set(kMode, std::move(mode_));
  f_.Set(kProxy, std::move(proxy_));
}

_VitalBrokerUser* _VitalBrokerUser::FromPy(py::handle obj_) {
  // Asked for every task a start hands the proxy: the caster's look-ups by type once per class.
  return pyx::As<_VitalBrokerUser>(obj_);
}

void _VitalBrokerUser::_PcSetVitalBroker(py::handle lcPxy_, bool bForceUnset_) {
  if (!lcPxy_ || lcPxy_.is_none()) {
    if (bForceUnset_) Store(py::none(), py::none());
    return;
  }
  if (_PcIsVitalBrokerSet()) return;
  py::object proxy = py::reinterpret_borrow<py::object>(lcPxy_);
  if (_VitalBrokerUser* other = FromPy(lcPxy_); other && other->_PcIsVitalBrokerSet())
    proxy = other->_PcGetVitalBroker();
  // Handed to every task a start makes: the cast without its look-ups by type first.
  _IVitalBroker* own = pyx::As<_IVitalBroker>(proxy);
  if (!own && !pyx::IsInstance<_IVitalBroker>(proxy, pyx::raising)) {
    report::Fatal(_EFwErrorCode::VFE_00381);
    return;
  }
  if (std::optional<_ELcOperationModeID> now = SettledModeOf(proxy)) {
    if (*now == _ELcOperationModeID::eLcShutdown) {
      report::Fatal(_EFwErrorCode::VFE_00382);
      return;
    }
    Store(proxy, pyx::EnumObject(*now));
    return;
  }
  auto& broker = own ? *own : proxy.cast<_IVitalBroker&>();
  if (pyx::Truth(broker._PxyIsVitalBrokerModeShutdown())) {
    report::Fatal(_EFwErrorCode::VFE_00382);
    return;
  }
  Store(proxy, broker._PxyGetVitalBrokerOperationMode());
}

py::object _VitalBrokerUser::Ask(py::object (_IVitalBroker::*q_)(), py::object neutral_) const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return neutral_;
  // Asked after every callback: the cast without its look-ups by type.
  if (_IVitalBroker* b = pyx::As<_IVitalBroker>(p)) return (b->*q_)();
  return (p.cast<_IVitalBroker&>().*q_)();
}

py::object _VitalBrokerUser::AskByName(const char* name_, py::object neutral_) const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return neutral_;
  py::object op = pyx::Attr(p, name_, pyx::orValue(py::none()));
  return op.is_none() ? op : op();
}

py::object _VitalBrokerUser::HasLcCompAnyFailureState(py::handle lcCID_, py::handle atask_) const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return py::bool_(false);
  return p.cast<_IVitalBroker&>()._PxyHasLcCompAnyFailureState(py::reinterpret_borrow<py::object>(lcCID_), py::reinterpret_borrow<py::object>(atask_));
}

py::object _VitalBrokerUser::SetLcOperationalState(py::handle lcCID_, py::handle bStartStopFlag_,
                                                   py::handle atask_) const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return py::bool_(false);
  return p.cast<_IVitalBroker&>()._PxySetLcOperationalState(py::reinterpret_borrow<py::object>(lcCID_), py::reinterpret_borrow<py::object>(bStartStopFlag_), py::reinterpret_borrow<py::object>(atask_));
}

py::object _VitalBrokerUser::_PcGetLcCompFrcView(py::handle lcCID_, py::handle atask_) const {
  py::object p = _PcGetVitalBroker();
  if (p.is_none()) return py::none();
  return p.cast<_IVitalBroker&>()._PxyGetLcCompFrcView(py::reinterpret_borrow<py::object>(lcCID_), py::reinterpret_borrow<py::object>(atask_));
}

void _VitalBrokerUser::_PcNotifyLcFailure(py::handle failedCompID_, py::handle frcError_, py::handle atask_) const {
  py::object p = _PcGetVitalBroker();
  if (!p.is_none())
    p.cast<_IVitalBroker&>()._PxyNotifyLcFailure(py::reinterpret_borrow<py::object>(failedCompID_), py::reinterpret_borrow<py::object>(frcError_), py::reinterpret_borrow<py::object>(atask_));
}

py::object _VitalBrokerUser::_PcClientName() { return py::str(ClassNameOf(*this)); }

_ETaskSelfCheckResultID _VitalBrokerUser::_PcSelfCheck() {
  return _PcIsVitalBrokerSet() ? _ETaskSelfCheckResultID::eScrOK : _ETaskSelfCheckResultID::eScrStop;
}

_EExecutionCmdID _VitalBrokerUser::_HMPKME(py::handle /*nm_*/) { return xcmd::Stop(); }

_EExecutionCmdID _VitalBrokerUser::_HMPKMU() {
  py::object p = _PcGetVitalBroker();
  if (p.is_none() || !_PcIsMonitoringLcModeChange()) return xcmd::Continue();
  // Asked after every callback: an unchanged mode of the runtime's own proxy, seen as the
  // member itself (equal, as the comparison below finds it); any other case asks as below.
  py::object seen = _lastSeenMode();
  if (SameModeKept(p, seen.ptr())) return xcmd::Continue();
  const uint64_t epoch = jobstate::Epoch();
  if (std::optional<_ELcOperationModeID> now = SettledModeOf(p); now && pyx::EnumObject(*now).is(seen)) {
    KeepSameMode(p, seen.ptr(), epoch);
    return xcmd::Continue();
  }
  _IVitalBroker* own = pyx::As<_IVitalBroker>(p);
  auto& broker = own ? *own : p.cast<_IVitalBroker&>();
  py::object mode = pyx::Truth(broker._PxyIsVitalBrokerModeShutdown())
                        ? pyx::EnumObject(_ELcOperationModeID::eLcShutdown)
                        : broker._PxyGetVitalBrokerOperationMode();
  int eq = PyObject_RichCompareBool(mode.ptr(), _lastSeenMode().ptr(), Py_EQ);
  if (eq < 0) throw py::error_already_set();
  if (eq == 1) return xcmd::Continue();
  if (!_PcIsVitalBrokerSet()) return xcmd::Continue();  // dropped meanwhile: no mode without a proxy
  same_.Drop();
  f_.Set(kMode, mode);
  return _HMPKME(mode);
}

pyx::MemoKey _VitalBrokerUser::SameKey(py::handle proxy_, PyObject* mode_, uint64_t epoch_) {
  PyObject* d = pyx::OwnDict(proxy_);
  pyx::MemoKey k = pyx::MemoKey::Now().Of(proxy_.ptr()).Of(mode_).Type(Py_TYPE(proxy_.ptr())).Of(d);
  if (d) k.Dict(d);
  return k.Count(epoch_);
}

bool _VitalBrokerUser::SameModeKept(py::handle proxy_, PyObject* mode_) const {
  return same_.Find(SameKey(proxy_, mode_, jobstate::Epoch()), [&] {
    const std::optional<_ELcOperationModeID> now = SettledModeOf(proxy_);
    return now && pyx::EnumObject(*now).ptr() == mode_;
  }) != nullptr;
}

void _VitalBrokerUser::KeepSameMode(py::handle proxy_, PyObject* mode_, uint64_t epoch_) {
  same_.Keep(SameKey(proxy_, mode_, epoch_), true);
}

void _VitalBrokerUser::_CleanUp() { Store(py::none(), py::none()); }

}  // namespace qyr
