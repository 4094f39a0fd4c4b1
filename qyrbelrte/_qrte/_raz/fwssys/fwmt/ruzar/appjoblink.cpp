// The connection's snapshot of the driving task, its construction and self check, the
// update from the driving task and the disconnect, the state queries, the naming, the
// clean-up and the class set-up.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"

#include <array>
#include <utility>
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

using namespace appjoblink_detail;

namespace {

bool IsMutex(py::handle o_) { return o_ && pyx::IsInstance<_Mutex>(o_, pyx::raising); }

std::optional<_EUTaskXState> XState(py::handle o_) { return pyx::EnumMemberOf<_EUTaskXState>(o_); }

// The classes this file makes or checks against, resolved once (importing their module first,
// as the look-up by name did).
py::handle LinkProfileBase() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus", "_AbsFwProfile"); });
}
py::handle LinkTimeSheetClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet"); });
}
// The provider's lifecycle proxy: the task manager's own static in C++ while the provider is
// its bound class and keeps it (a subclass, a stand-in or a replacement is called).
py::object ProviderBroker(py::handle prfc_) {
  static const pyx::Name kGet{"_GetVitalBroker"};
  // Asked at each task's start: whether the class keeps its own getter, decided again only
  // when the class changed.
  static appjobcfg::detail::Kept kept;
  PyTypeObject* own = pyx::BoundType<_JobRosterCore>();
  if (own && prfc_.ptr() == reinterpret_cast<PyObject*>(own) && appjobcfg::detail::ClassKeeps(own, kGet.get(), kept))
    return _JobRosterCore::_GetVitalBroker();
  return pyx::Attr(prfc_, kGet)();
}
// The connection's timing card: the runtime's own class built in C++ (no keyword matching)
// and held there as `held_` (none answered then), a class put in its place or a replaced
// constructor called as before (a C++ error turned into the host's as the binding would).
py::object NewLinkCard(py::handle xtCfg_, std::shared_ptr<_JobTimeSheet>& held_) {
  py::handle cls = LinkTimeSheetClass();
  if (!pyx::IsOwnClass<_JobTimeSheet>(cls)) return cls(py::arg("xtPrfExt_") = xtCfg_);
  _JobTimeSheet::Args a;
  a.xtPrfExt_ = py::reinterpret_borrow<py::object>(xtCfg_);
  return jobhops::AsBound([&] {
    held_ = _JobTimeSheet::Create(a);
    return py::object(py::none());
  });
}
// The mirror's updates: in C++ while the mirror's class keeps the runtime's members (a
// subclass's override is called).
const pyx::Hop<_RUzarMirror>& MirrorStateHop() {
  static const pyx::Hop<_RUzarMirror> hop("_MrUpdateJobCondition");
  return hop;
}
// The runtime's mirror whose state update is its C++ one (no Python runs in it), else null.
_RUzarMirror* NativeStateMirror(py::handle m_) {
  const pyx::Hop<_RUzarMirror>& hop = MirrorStateHop();
  _RUzarMirror* m = hop.Native(m_);
  return m && !pyx::OnInstance(m_, hop.name().get()) ? m : nullptr;
}
void MirrorUpdateState(py::handle m_, py::handle xst_, bool detach_) {
  const pyx::Hop<_RUzarMirror>& hop = MirrorStateHop();
  if (_RUzarMirror* m = NativeStateMirror(m_)) {
    m->_MrUpdateJobCondition(xst_, detach_);
  } else if (detach_) {
    pyx::Attr(m_, hop.name())(xst_, py::arg("bDetach_") = true);
  } else {
    pyx::Attr(m_, hop.name())(xst_);
  }
}
void MirrorUpdateTaskID(py::handle m_, py::handle badge_) {
  static const pyx::Hop<_RUzarMirror> hop("_MrUpdateTaskID");
  py::object uid = EmblemValue(badge_, "dtaskUID"), name = EmblemValue(badge_, "dtaskName");
  if (_RUzarMirror* m = hop.Native(m_); m && !pyx::OnInstance(m_, hop.name().get())) {
    m->_MrUpdateTaskID(uid, name);
  } else {
    pyx::Attr(m_, hop.name())(uid, name);
  }
}

py::handle LinkTaskErrorClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmt.api.appfaultcore", "_XTaskErrorImpl"); });
}

}  // namespace

// ---- the snapshot -------------------------------------------------------------------------

_UTConnData::_UTConnData(py::handle ma_) {
  if (!IsMutex(ma_)) {
    CleanUp();
    report::Fatal(EC::VFE_00007);
    return;
  }
  f_.Set(kMa, py::reinterpret_borrow<py::object>(ma_));
}

py::object _UTConnData::MutexObject() const { return mac_ ? pyx::CastNew(mac_) : Get(kMa); }

void _UTConnData::Hold(std::optional<_LockKitHold>& h_) const {
  if (mac_) {
    h_.emplace(std::shared_ptr<_LockKitBase>(mac_));
  } else {
    h_.emplace(Get(kMa));
  }
}

py::object _UTConnData::dtaskPyThread() const {
  if (isInvalid()) return py::none();
  std::optional<_LockKitHold> hold;
  Hold(hold);
  return Get(kDht);
}

py::object _UTConnData::_dtaskState() const {
  if (isInvalid()) return py::none();
  std::optional<_LockKitHold> hold;
  Hold(hold);
  return Get(kSt);
}

void _UTConnData::_SetData(py::handle tskBadge_, py::handle fwtPrf_, py::handle dhThrd_, py::handle sndOperator_) {
  if (isInvalid()) return;
  if (!f_.IsNone(kTid)) {
    report::Fatal(EC::VFE_00947);
    return;
  }
  // The classes as their modules hold them now, kept while the modules' names stay unchanged.
  static const jobhops::ModuleMember badgeCls("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobemblem", "_JobEmblem"),
      threadCls("threading", "Thread");
  if (!pyx::IsInstance(tskBadge_, badgeCls.Get()) || !EmblemTruth(tskBadge_, "isValid")) {
    report::Fatal(EC::VFE_00007);
    return;
  }
  if (!pyx::IsInstance(dhThrd_, threadCls.Get())) {
    report::Fatal(EC::VFE_00008);
    return;
  }
  // The profile's queries in C++ while its class keeps them (an override is asked).
  static pyx::KeepsCpp<4> profKeeps({"isValid", "isFrozen", "isDrivingXTaskTaskProfile", "_isDrivingXTaskTaskProfile"});
  const bool isProfile = pyx::IsInstance(fwtPrf_, LinkProfileBase());
  const _AbsFwProfile* prof = isProfile ? profKeeps.Typed<_AbsFwProfile>(fwtPrf_) : nullptr;
  if (!isProfile || !(prof ? prof->isValid() : pyx::Attr(fwtPrf_, "isValid"_n, pyx::truth)) ||
      !(prof ? prof->isFrozen() : pyx::Attr(fwtPrf_, "isFrozen"_n, pyx::truth))) {
    report::Fatal(EC::VFE_00009);
    return;
  }
  if (!(prof ? prof->isDrivingXTaskTaskProfile() : pyx::Attr(fwtPrf_, "isDrivingXTaskTaskProfile"_n, pyx::truth))) {
    report::Fatal(EC::VFE_00010);
    return;
  }
  if (sndOperator_.is_none()) {
    report::Fatal(EC::VFE_00946);
    return;
  }
  auto own = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  std::optional<_LockKitHold> hold;
  Hold(hold);
  bM_.store(EmblemTruth(tskBadge_, "isXTaskTask") ? 1 : 0, std::memory_order_release);
  f_.Set(kTn, EmblemValue(tskBadge_, "dtaskName"));
  f_.Set(kTp, own(fwtPrf_));
  f_.Set(kDht, own(dhThrd_));
  f_.Set(kSndOp, own(sndOperator_));
  // Last: a reader that finds the id finds the rest.
  f_.Set(kTid, EmblemValue(tskBadge_, "dtaskUID"));
}

bool _UTConnData::_UpdateXState(py::handle tskState_) { return StoreState(tskState_, nullptr); }

bool _UTConnData::UpdateXStateAs(py::handle tskState_, std::optional<_JobCondition::_EState> cur_,
                                 const _LockKitBase* held_, py::object* stored_, bool ownHolder_) {
  return StoreState(tskState_, &cur_, held_, stored_, ownHolder_);
}

bool _UTConnData::StoreState(py::handle tskState_, const std::optional<_JobCondition::_EState>* cur_,
                             const _LockKitBase* held_, py::object* stored_, bool ownHolder_) {
  if (isInvalid()) return false;
  if (f_.IsNone(kTid)) {
    report::Fatal(EC::VFE_00012);
    return false;
  }
  if (!tskState_ || (!ownHolder_ && !pyx::IsInstance<_JobCondition>(tskState_, pyx::raising))) {
    report::Fatal(EC::VFE_00013);
    return false;
  }
  // Taken unless the caller holds it already.
  std::optional<_LockKitHold> hold;
  if (!held_) {
    Hold(hold);
  } else if (mac_) {
    if (mac_.get() != held_) Hold(hold);
  } else {
    py::object ma = Get(kMa);
    const _Mutex* own = pyx::As<_Mutex>(ma, pyx::exactly);
    if ((own ? own : pyx::As<_Mutex>(ma)) != held_) hold.emplace(ma);
  }
  f_.Set(kSt, py::reinterpret_borrow<py::object>(tskState_));
  py::object xst = !cur_ ? TS2UTS() : isInvalid() ? py::object(py::none()) : XStateOf(*cur_);
  if (stored_) *stored_ = xst;
  f_.Set(kXst, std::move(xst));
  linkepoch::BumpLink();
  return true;
}

py::object _UTConnData::XStateOf(std::optional<_JobCondition::_EState> cur_) {
  const _EUTaskXState v = cur_ ? utxstate::FromJobState(*cur_) : _EUTaskXState::eUTInitialized;
  // Five times a task: the few members kept by value for the class as registered (a class
  // registered anew is looked up again).
  static const pyx::detail::EnumEntry* keptFor = nullptr;
  static PyObject* keptCls = nullptr;
  static std::array<PyObject*, 9> kept{};
  const auto i = static_cast<size_t>(pyx::Value(v));
  const pyx::detail::EnumEntry* e = pyx::detail::FindEnumOf<_EUTaskXState>();
  if (e && e == keptFor && e->cls == keptCls && i < kept.size() && kept[i])
    return py::reinterpret_borrow<py::object>(kept[i]);
  py::object o = pyx::EnumObject(v);
  if (!e || i >= kept.size()) return o;
  if (e != keptFor || e->cls != keptCls) {
    std::array<PyObject*, 9> old = kept;
    kept.fill(nullptr);
    keptFor = e;
    keptCls = e->cls;
    for (PyObject* m : old) Py_XDECREF(m);
  }
  kept[i] = o.inc_ref().ptr();
  return o;
}

py::object _UTConnData::TS2UTS() const {
  if (isInvalid()) return py::none();
  py::object st = Get(kSt);
  std::optional<_JobCondition::_EState> cur;
  if (_JobCondition* jc = pyx::As<_JobCondition>(st)) {
    cur = jc->_GetStateID();
  } else if (!st.is_none()) {
    cur = st.cast<_JobCondition&>()._GetStateID();
  }
  return XStateOf(cur);
}

void _UTConnData::_CleanUp() {
  if (isInvalid()) return;
  py::object tp = Get(kTp);
  if (!tp.is_none()) hopkit::CleanUp(tp);
  // The references go after the leaf lock, in the order of the fields' clearing.
  std::array<py::object, kFieldCount> old = f_.TakeAll();
  std::shared_ptr<_Mutex> oldMa = std::move(mac_);
  bM_.store(-1, std::memory_order_release);
  linkepoch::BumpLink();
  for (size_t i : {kMa, kSt, kTn, kTp, kDht, kTid, kXst, kSndOp}) old[i] = py::object();
}

// ---- construction ---------------------------------------------------------------------

_AppJobLink::_AppJobLink(py::handle utm_, py::handle xtCfg_) {
  if (!utm_ || !pyx::IsInstance<_RUzarMirror>(utm_, pyx::raising)) {
    CleanUp();
    report::Fatal(EC::VFE_00014);
    return;
  }
  if (!xtCfg_ || !pyx::IsInstance<_JobSettingsAddon>(xtCfg_, pyx::raising) || !appjobcfg::Flag(xtCfg_, appjobcfg::Q::kValid)) {
    CleanUp();
    report::Fatal(EC::VFE_00017);
    return;
  }
  std::shared_ptr<_JobTimeSheet> held;
  py::object card = NewLinkCard(xtCfg_, held);
  // A held card is asked in C++ while its class keeps the check (a replacement is called on
  // its object, which the connection then holds as another class's card).
  static hopkit::ClassKeeps<_JobTimeSheet> keepsValid("isValid");
  if (held && !keepsValid()) card = pyx::CastNew(std::exchange(held, nullptr));
  static const pyx::Hop<_JobTimeSheet> cardValid("isValid");
  if (held ? !held->isValid() : !hopkit::Truth(cardValid, card, [](_JobTimeSheet& c) { return c.isValid(); })) {
    if (held) {
      hopkit::CleanUpHeld(held);
    } else {
      hopkit::CleanUp(card);
    }
    CleanUp();
    return;
  }
  static const pyx::Hop<_JobSettingsCore> freeze("_Freeze");
  if (_JobSettingsCore* x = hopkit::ForCall(freeze, xtCfg_)) {
    x->_Freeze();
  } else {
    pyx::Attr(xtCfg_, freeze.name())();
  }
  ma_ = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eAppLinkApi));
  md_ = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eAppLinkData));
  if (held) {
    xcc_ = std::move(held);
  } else {
    f_.Set(kXc, card);
  }
  f_.Set(kXp, py::reinterpret_borrow<py::object>(xtCfg_));
  f_.Set(kUtm, py::reinterpret_borrow<py::object>(utm_));
  linkepoch::BumpLink();
}

std::optional<int64_t> _AppJobLink::_xrn() const {
  int64_t v = xrn_.load();
  return v == kNoXrn ? std::nullopt : std::optional<int64_t>(v);
}

py::object _AppJobLink::Self() {
  return py::cast(std::static_pointer_cast<_AppJobLink>(
      std::static_pointer_cast<_VitalBrokerUser>(std::static_pointer_cast<_AbsSlotsObject>(shared_from_this()))));
}

std::shared_ptr<_UTConnData> _AppJobLink::Data() const {
  if (xdc_) return xdc_;
  py::object xd = Get(kXd);
  return xd.is_none() ? nullptr : xd.cast<std::shared_ptr<_UTConnData>>();
}

py::object _AppJobLink::_xCard() const { return xcc_ ? pyx::CastNew(xcc_) : Get(kXc); }

py::object _AppJobLink::DataObject() const { return xdc_ ? pyx::CastNew(xdc_) : Get(kXd); }

namespace {
// Whether the snapshot has a live Python object (which shows its fields to the collector).
// Takes no reference that could end the object: one that is being ended is no longer found.
bool SnapshotShown(const _UTConnData* d_) {
  static const py::detail::type_info* const ti = py::detail::get_type_info(typeid(_UTConnData));
  if (!ti) return false;
  PyObject* o = pyx::detail::ShownAs(d_, ti);
  if (!o) return false;
  Py_DECREF(o);
  return true;
}
}  // namespace

int _AppJobLink::_GcVisit(visitproc visit, void* arg) const {
  if (int r = f_.Visit(visit, arg)) return r;
  // The snapshot held in C++ alone refers to the driving task (its send operator), which
  // refers back to this connection: its fields are shown here while it has no object of its
  // own that shows them.
  if (xdc_ && !SnapshotShown(xdc_.get())) return xdc_->_GcVisit(visit, arg);
  return 0;
}

void _AppJobLink::_GcClear() {
  f_.Clear();
  std::shared_ptr<_Mutex> ma = std::move(ma_), md = std::move(md_);
  std::shared_ptr<_UTConnData> d = std::move(xdc_);
  std::shared_ptr<_JobTimeSheet> xc = std::move(xcc_);
  linkepoch::BumpLink();
}

// ---- predicates ---------------------------------------------------------------------------

std::optional<py::object> _AppJobLink::MirrorUnlocked(bool& valid_) const {
  // Why this is the locked read's answer: the mirror field changes once, from the mirror
  // to none (a disconnect under the data mutex, or the clean-up), never back, so the value
  // loaded is the one a locked read just before or just after that store gave. With the
  // runtime's own mirror (or none) the disconnect's mirror update and that store run in C++
  // without giving up the host lock, so no reader sees the one without the other. The
  // mutex is tested after the load: it never becomes valid again, so a value loaded from a
  // mutex found valid was loaded while a take could still succeed. A mirror whose update
  // may run Python in between (another class, a replaced update) is read under the mutex.
  valid_ = false;
  const _Mutex* mx = md_.get();
  if (!mx) return py::object(py::none());
  py::object m = Get(kUtm);
  if (!m.is_none() && !MirrorKeptNative(m.ptr())) {
    // Taken before the look-ups: a change they make is then seen at the next read.
    const MirrorKept now = MirrorAsNow(m.ptr());
    if (!NativeStateMirror(m)) {
      mirrorKept_ = MirrorKept{};
      return std::nullopt;
    }
    mirrorKept_ = now;
  }
  valid_ = mx->_isValid();
  return valid_ ? m : py::object(py::none());
}

_AppJobLink::MirrorKept _AppJobLink::MirrorAsNow(PyObject* m_) {
  MirrorKept k;
  PyTypeObject* t = Py_TYPE(m_);
  const unsigned int tag = pyx::refdetail::VersionTag(t);
  if (tag == 0) return k;
  // Where the host keeps instance attributes outside a dictionary, this makes the
  // dictionary, which then takes every later change (and counts it in its version).
  PyObject** at = _PyObject_GetDictPtr(m_);
  const bool dictless = t->tp_dictoffset == 0 && !PyType_HasFeature(t, Py_TPFLAGS_MANAGED_DICT);
  if (!at && !dictless) return k;
  PyObject* d = at ? *at : nullptr;
  if (d && !PyDict_Check(d)) return k;
  k.obj = m_;
  k.type = t;
  k.tag = tag;
  k.dictAt = at;
  k.dict = d;
  k.dictVersion = d ? pyx::memo::DictVersion(d) : 0;
  return k;
}

bool _AppJobLink::MirrorKeptNative(PyObject* m_) const {
  const MirrorKept& k = mirrorKept_;
  if (k.tag == 0 || m_ != k.obj || Py_TYPE(m_) != k.type || pyx::refdetail::VersionTag(k.type) != k.tag) return false;
  PyObject* d = k.dictAt ? *k.dictAt : nullptr;
  return d == k.dict && (!d || pyx::memo::DictVersion(d) == k.dictVersion);
}

const _UTConnData* _AppJobLink::SnapshotUnlocked(std::shared_ptr<_UTConnData>& keep_) const {
  // Why this is the locked read's answer: each field of the snapshot is stored whole, under
  // the mutex and in C++ without giving up the host lock, so a field read here holds what a
  // locked read just before or just after a pending update gave (a reader does not wait
  // for an update that another thread holds the mutex for, which it may have come before).
  // The mutex's validity is read after the snapshot's, as `MirrorUnlocked` reads it.
  const _Mutex* mx = md_.get();
  if (!mx) return nullptr;
  if (xdc_) {
    keep_ = xdc_;
  } else {
    py::object xd = Get(kXd);
    if (xd.is_none() || !pyx::As<_UTConnData>(xd, pyx::exactly)) return nullptr;
    keep_ = xd.cast<std::shared_ptr<_UTConnData>>();
  }
  const _UTConnData* d = keep_.get();
  return d && !d->isInvalid() && mx->_isValid() ? d : nullptr;
}

py::object _AppJobLink::Mirror() {
  bool valid;
  if (std::optional<py::object> m = MirrorUnlocked(valid)) return std::move(*m);
  if (isInvalid()) return py::none();
  DataScope scope(*this);
  return scope.owns() ? Get(kUtm) : py::none();
}

bool _AppJobLink::isUtConnected() { return !Mirror().is_none(); }

bool _AppJobLink::isUtDisconnected() {
  bool valid;
  if (std::optional<py::object> m = MirrorUnlocked(valid)) return valid && m->is_none();
  if (isInvalid()) return false;
  DataScope scope(*this);
  return scope.owns() && f_.IsNone(kUtm);
}

bool _AppJobLink::isFwUnavailable() { return !coregatelinkside::_APIsCoreGateLinked(); }

bool _AppJobLink::isVitalBrokerUnavailable() {
  AdoptProviderBroker();
  return ModeShutdownNow();
}

void _AppJobLink::AdoptProviderBroker() {
  if (!_PcIsVitalBrokerSet()) {
    // The provider is class state, read from the class at each use.
    py::object prfc = LinkClass().attr("_AppJobLink__prfc"_n);
    py::object proxy = prfc.is_none() ? prfc : ProviderBroker(prfc);
    static const pyx::Hop<_IVitalBroker> normal("_PxyIsVitalBrokerModeNormal", pyx::HopKind::kVirtual);
    if (!proxy.is_none()) {
      std::optional<bool> now = ModeBitNow(proxy, false);
      _IVitalBroker* b = now ? nullptr : hopkit::ForCall(normal, proxy);
      if (now ? *now : pyx::Truth(b ? b->_PxyIsVitalBrokerModeNormal() : py::object(pyx::Attr(proxy, normal.name())())))
        _PcSetVitalBroker(proxy);
    }
  }
}

// ---- identity and naming ------------------------------------------------------------------

py::object _AppJobLink::ruzarUID() {
  if (isInvalid()) return py::none();
  py::object m = Mirror();
  if (!m.is_none()) return m.attr("mrRUzarUID"_n);
  std::shared_ptr<_UTConnData> d = Data();
  return d ? d->dtaskUID() : py::none();
}

py::object _AppJobLink::ruzarName() {
  py::str empty(_CommonDefines::_STR_EMPTY);
  if (isInvalid()) return empty;
  py::object m = Mirror();
  if (!m.is_none()) return m.attr("mrRUzarName"_n);
  std::shared_ptr<_UTConnData> d = Data();
  return d ? d->dtaskName() : empty;
}

namespace {
// "[name] " for a name of one character or more.
std::string Bracketed(py::handle name_) {
  if (name_.is_none()) return std::string();
  std::string n = pyx::Str(name_);
  return n.empty() ? n : "[" + n + "] ";
}
}  // namespace

std::string _AppJobLink::logPrefix() { return Text(K::eAppJobLink_LogPrefix) + Bracketed(ruzarName()); }

std::string _AppJobLink::logPrefixStateUpdate() {
  return Text(K::eAppJobLink_LogPrefix) + Text(K::eAppJobLink_LogPrefix_StateUpdate) + Bracketed(ruzarName());
}

std::string _AppJobLink::GetFormattedUTLabel() {
  if (isInvalid()) return std::string(_CommonDefines::_STR_EMPTY);
  // A task whose mirror is gone never counts as the main task.
  py::object xp = Get(kXp);
  const bool main = isUtConnected() && !xp.is_none() && appjobcfg::Flag(xp, appjobcfg::Q::kMainTask);
  std::string head = main ? Text(K::eMisc_Shared_FmtStr_007, {Text(K::eMisc_Main)}) : std::string();
  py::object name = ruzarName();
  return head + Text(K::eMisc_Shared_FmtStr_001, {Text(K::eMisc_Task), name.is_none() ? std::string() : pyx::Str(name)});
}

std::string _AppJobLink::_ToString() {
  if (isInvalid()) return ClassNameOf(*this);
  std::string text = logPrefix();
  py::object agent = _utAgent();
  if (!agent.is_none()) text += Text(K::eMisc_Shared_FmtStr_008, {pyx::Str(agent)});
  return text;
}

// ---- properties and self check --------------------------------------------------------------

bool _AppJobLink::_isUTConnected() { return isUtConnected(); }

// Read for every message: the runtime's own mirror's field in C++, another mirror by name.
namespace {
py::object MirrorField(py::handle m_, _RUzarMirror::Field f_, const pyx::Name& name_) {
  if (m_.is_none()) return py::reinterpret_borrow<py::object>(m_);
  if (const _RUzarMirror* r = pyx::As<_RUzarMirror>(m_, pyx::exactly)) return r->Get(f_);
  return pyx::Attr(m_, name_);
}
const pyx::Name kMirrorUID{"mrRUzarUID"}, kMirrorAgent{"mrUTAgent"};
}  // namespace

py::object _AppJobLink::_taskUID() { return MirrorField(Mirror(), _RUzarMirror::kUid, kMirrorUID); }

py::object _AppJobLink::_utAgent() { return MirrorField(Mirror(), _RUzarMirror::kA, kMirrorAgent); }

void _AppJobLink::_IncEuRNumber() {
  int64_t v = xrn_.load();
  while (v != kNoXrn && !xrn_.compare_exchange_weak(v, v + 1)) {
  }
}

int64_t _AppJobLink::_xrNumber() const { return _xrn().value_or(-1); }

_ETaskSelfCheckResultID _AppJobLink::_PcSelfCheck() {
  using S = _ETaskSelfCheckResultID;
  if (isInvalid()) return S::eScrStop;
  // The mirror that holds the stored result; a mirror given up stores nothing.
  py::object m = Mirror();
  if (m.is_none()) return S::eScrStop;
  auto stored = [&m] { return pyx::EnumMemberOf<S>(m.attr("_mrSelfCheckResult"_n)).value_or(S::eScrNA); };
  auto store = [&m](S r) {
    m.attr("_mrSelfCheckResult"_n) = pyx::EnumObject(r);
    return r;
  };
  if (selfcheck::IsScrNOK(stored())) return stored();
  S base = _VitalBrokerUser::_PcSelfCheck();
  if (selfcheck::IsScrNOK(base)) return store(base);
  if (isUtDisconnected() || isFwUnavailable() || _PcIsJobRosterFailed()) return store(S::eScrStop);
  py::object tm = _PcGetJobRoster();
  py::object uid = ruzarUID();
  if (tm.is_none() || !pyx::Truth(tm.attr("IsCurTask"_n)(uid))) return stored();
  return store(tm.attr("SelfCheckTask"_n)(uid).cast<S>());
}

// ---- update from the driving task -------------------------------------------------------------

namespace {
// The driving task's members that an update reads: in C++ when the task's class keeps them.
// The two that every update reads are checked at each update, the four that only the first
// update reads only there (each member is read from an override where it has one).
struct DrivingTask {
  py::handle self;
  _AbsCoreJob* job = nullptr;
  explicit DrivingTask(py::handle t_) : self(t_) {
    static pyx::KeepsCpp<2> keeps({"isValid", "_tskState"});
    job = keeps.Typed<_AbsCoreJob>(t_);
  }
  bool Valid() const { return job ? job->isValid() : pyx::Attr(self, "isValid"_n, pyx::truth); }
  py::object StateHolder() const { return job ? job->_tskState() : py::object(self.attr("_tskState"_n)); }
};
// The members only the first update reads.
struct DrivingTaskData {
  py::handle self;
  _AbsCoreJob* job = nullptr;
  explicit DrivingTaskData(py::handle t_) : self(t_) {
    static pyx::KeepsCpp<4> keeps({"jobEmblem", "daprofile", "dHThrd", "sendOperator"});
    job = keeps.Typed<_AbsCoreJob>(t_);
  }
  py::object Badge() const { return job ? job->jobEmblem() : py::object(self.attr("jobEmblem"_n)); }
  py::object Profile() const { return job ? job->daprofile() : py::object(self.attr("daprofile"_n)); }
  py::object HostThread() const { return job ? job->dHThrd() : py::object(self.attr("dHThrd"_n)); }
  py::object SendOperator() const { return job ? job->sendOperator() : py::object(self.attr("sendOperator"_n)); }
};
}  // namespace

namespace {
// The snapshot class the connection's class holds: kept (held) under the class's tag, where
// the look-up found the attribute as the class holds it.
py::object DataClass() {
  static auto* kept = new pyx::Memo<pyx::HeldObject>("the connection's snapshot class (DataClass)", "kept-data-class");
  static const pyx::Name kData{"_AppJobLink__UTConnData"};
  auto* t = reinterpret_cast<PyTypeObject*>(LinkClass().ptr());
  auto ask = [] { return pyx::HeldObject{pyx::Attr(LinkClass(), kData)}; };
  const pyx::MemoKey key = pyx::ClassKey(t);
  if (const pyx::HeldObject* h = kept->Find(key, ask)) return h->obj;
  pyx::HeldObject cls = ask();
  if (_PyType_Lookup(t, kData.get()) == cls.obj.ptr()) kept->Keep(key, cls);
  return std::move(cls.obj);
}
}  // namespace

bool _AppJobLink::_UpdateUTD(py::handle atask_) { return UpdateUTDFrom(atask_, nullptr); }

bool _AppJobLink::UpdateUTDAs(py::handle atask_, py::handle holder_, _JobCondition::_EState state_) {
  const KnownState known{holder_, state_};
  return UpdateUTDFrom(atask_, &known);
}

bool _AppJobLink::UpdateUTDFrom(py::handle atask_, const KnownState* known_) {
  // Called under the driving task's state mutex: the framework's availability is read without
  // the lifecycle manager's API lock, which comes before the task manager's and the tasks'
  // locks (a query holding it may wait for a task manager lookup that waits for this task).
  if (isInvalid() || !coregatelinkside::IsCoreGateLinkedNoWait()) return false;
  const DrivingTask task(atask_);
  if (!task.Valid()) {
    report::Fatal(EC::VFE_00945);
    return false;
  }
  // The data mutex is this one or none (none for good once the connection is cleaned up).
  std::shared_ptr<_Mutex> md = md_;
  DataScope scope(*this);
  if (!scope.owns()) return false;
  const _LockKitBase* held = md.get();
  // The snapshot by its C++ part, kept alive by the reference held here (five updates a task).
  std::shared_ptr<_UTConnData> snap = xdc_;
  py::object xd;
  if (!snap) {
    xd = Get(kXd);
    if (xd.is_none()) {
      // The nested class as the connection's class holds it now; the runtime's own built in
      // C++ and held there (no Python object made for it).
      py::object dataCls = DataClass();
      if (pyx::IsOwnClass<_UTConnData>(dataCls)) {
        snap = std::shared_ptr<_UTConnData>(new _UTConnData(md));
        xdc_ = snap;
        linkepoch::BumpLink();
      } else {
        xd = dataCls(DataMutexObject());
        f_.Set(kXd, xd);
        linkepoch::BumpLink();
      }
    }
  }
  _UTConnData* d = snap ? snap.get() : pyx::As<_UTConnData>(xd);
  if (!d) d = &xd.cast<_UTConnData&>();  // what is no snapshot fails as its cast fails
  if (!d->HasTaskID()) {
    const DrivingTaskData data(atask_);
    d->_SetData(data.Badge(), data.Profile(), data.HostThread(), data.SendOperator());
    if (d->dtaskUID().is_none()) {
      d->CleanUp();
      std::shared_ptr<_UTConnData> gone = std::move(xdc_);
      f_.Set(kXd, py::none());
      linkepoch::BumpLink();
      return false;
    }
    xrn_.store(-1);
    py::object m = Get(kUtm);
    if (!m.is_none()) {
      MirrorUpdateTaskID(m, data.Badge());
    }
  }
  py::object holder = task.StateHolder();
  std::optional<_JobCondition::_EState> cur;
  const bool asWritten = known_ && task.job && holder.ptr() == known_->holder.ptr();
  if (asWritten) {
    // The holder the hook wrote, read under the mutex it still holds: the state it wrote.
    cur = known_->state;
  } else if (_JobCondition* jc = pyx::As<_JobCondition>(holder)) {
    cur = jc->_GetStateID();
  } else if (holder && pyx::IsInstance<_JobCondition>(holder, pyx::raising)) {
    cur = holder.cast<_JobCondition&>()._GetStateID();
  }
  // The execution state before this update, read only where a failure asks for it.
  const bool failed = cur && taskstate::IsFailed(*cur);
  py::object before = failed ? d->ruzarXState() : py::object();
  // The state stored is the one read here, which the rest of the update decides by.
  // The execution state as stored (the data mutex held: nobody else writes it meanwhile).
  py::object xst;
  if (!d->UpdateXStateAs(holder, cur, held, &xst, asWritten)) {
    report::Fatal(EC::VFE_00033);
    return false;
  }
  py::object mirror = Get(kUtm);
  if (mirror.is_none()) {
    if (!cur || (!taskstate::IsTerminated(*cur) && !taskstate::IsTerminating(*cur))) report::Fatal(EC::VFE_00034);
    return false;
  }
  const bool ended = failed || (cur && taskstate::IsTerminated(*cur));
  const auto failedBefore = [&before] {
    std::optional<_EUTaskXState> prev = XState(before);
    return prev && (utxstate::IsFailed(*prev) || utxstate::IsAborting(*prev));
  };
  if (failed && !failedBefore())
    journalface::_LogWarning(Text(K::eLogMsg_AppJobLink_TID_024, {Capitalized(GetFormattedUTLabel())}));
  if (ended) {
    DisconnectUTMirror(xst);
  } else {
    MirrorUpdateState(mirror, xst, false);
  }
  return true;
}

void _AppJobLink::DisconnectUTMirror(py::handle xtDetachState_) {
  if (isInvalid() || f_.IsNone(kUtm) || !XState(xtDetachState_)) return;
  MirrorUpdateState(Get(kUtm), xtDetachState_, true);
  f_.Set(kUtm, py::none());
  // A test-only mutant leaves the count out, for the check of the kept answers to catch.
  if (!pyx::memo::LeftOutByTest("mirror-detach-count")) linkepoch::BumpLink();
  // The task manager takes the driving task's row out at its next request.
  jobroster::NoteDisconnect(this);
}

// ---- disconnect -----------------------------------------------------------------------------

void _AppJobLink::_DisconnectRUzar(bool bDetachApiRequest_) {
  if (isInvalid()) return;
  bool stop = false;
  {
    DataScope scope(*this);
    if (!scope.owns()) return;
    py::object m = Get(kUtm);
    if (m.is_none()) return;
    // Only the application's detach of a running task in normal mode stops it.
    if (!isCoreJobDisconnected() && _PcIsVitalBrokerModeNormal()) {
      stop = StatePredicate(utxstate::IsRunning) && bDetachApiRequest_ && _PcIsJobRosterAvailable();
    } else {
      DisconnectUTMirror(m.attr("_mrRUzarXState"_n));
      return;
    }
    if (!stop) {
      std::shared_ptr<_UTConnData> d = Data();
      if (d) DisconnectUTMirror(d->ruzarXState());
      return;
    }
  }
  // The pre-check reads the task's state under its state mutex and the stop sets it: both
  // run with the data mutex given back, since the task's own state changes take the state
  // mutex first and this mutex after it.
  std::optional<Verdict> v = Check(_EJobActsID::eStop);
  if (v && !v->notApplicable && !v->ignorable) {
    py::object tm = _PcGetJobRoster();
    if (!tm.is_none())
      tm.attr("StopRUzar"_n)(Self(), py::arg("bCancel_") = false, py::arg("bCleanupDriver_") = false);
  }
  DataScope scope(*this);
  if (!scope.owns() || f_.IsNone(kUtm)) return;
  std::shared_ptr<_UTConnData> d = Data();
  py::object last = d ? d->ruzarXState() : py::object(Get(kUtm).attr("_mrRUzarXState"_n));
  if (!last.is_none()) DisconnectUTMirror(last);
}

// ---- state queries --------------------------------------------------------------------------

bool _AppJobLink::StatePredicate(bool (*pred_)(_EUTaskXState)) {
  if (isCoreJobDisconnected()) return false;
  // Asked for the receiver of each send: read without the mutex where that is the same.
  std::shared_ptr<_UTConnData> keep;
  if (const _UTConnData* d = SnapshotUnlocked(keep)) {
    std::optional<_EUTaskXState> s = XState(d->ruzarXState());
    return s && pred_(*s);
  }
  DataScope scope(*this);
  if (!scope.owns()) return false;
  std::shared_ptr<_UTConnData> d = Data();
  std::optional<_EUTaskXState> s = d ? XState(d->ruzarXState()) : std::nullopt;
  return s && pred_(*s);
}

py::object _AppJobLink::_utXStateToString() {
  if (isInvalid()) return py::none();
  DataScope scope(*this);
  if (!scope.owns()) return py::none();
  std::shared_ptr<_UTConnData> d = Data();
  std::optional<_EUTaskXState> s = d ? XState(d->ruzarXState()) : std::nullopt;
  if (!s) return py::none();
  return py::str(utxstate::ToString(*s, f_.IsNone(kUtm)));
}

py::object _AppJobLink::_currentError() {
  auto current = [this]() -> py::object {
    if (isInvalid() || isUtDisconnected() || isFwUnavailable() || isVitalBrokerUnavailable() ||
        !_PcIsJobRosterAvailable())
      return py::none();
    // Without a task id the task manager would answer the calling thread's own record,
    // which may be another task's.
    py::object uid = ruzarUID();
    if (uid.is_none()) return uid;
    py::object tm = _PcGetJobRoster();
    if (tm.is_none()) return tm;
    py::object rec = tm.attr("GetTaskError"_n)(uid);
    if (rec.is_none()) {
      report::Fatal(EC::VFE_00036);
      return rec;
    }
    py::object badge = rec.attr("jobEmblem"_n);
    if (badge.is_none() || !pyx::Attr(badge, "isDrivingXTask"_n, pyx::truth)) return py::none();
    py::object entry = rec.attr("_currentErrorEntry"_n);
    if (entry.is_none()) return entry;
    const bool fatal = pyx::Attr(entry, "isFatalError"_n, pyx::truth) || pyx::Attr(entry, "hasNoImpactByFrcLinkage"_n, pyx::truth);
    py::object code = pyx::Attr(entry, "isAnonymousError"_n, pyx::truth) ? py::object(py::none()) : py::object(entry.attr("errorCode"_n));
    py::object value = LinkTaskErrorClass()(
        entry.attr("uniqueID"_n), py::bool_(fatal), entry.attr("shortMessage"_n), py::arg("errCode_") = code);
    return facadeport::Get().taskError(value);
  };
  return current();
}

// ---- pre-check ------------------------------------------------------------------------------

py::object _AppJobLink::PreCheckTaskOperation(_EJobActsID taskOpID_) {
  std::shared_ptr<_UTConnData> d = Data();
  if (!d) return py::none();
  py::object st = d->_dtaskState();
  py::object thrd = d->dtaskPyThread();
  if (st.is_none()) return py::none();
  py::object xp = Get(kXp);
  const bool sync = !xp.is_none() && appjobcfg::Flag(xp, appjobcfg::Q::kSyncTask);
  return py::cast(_JobActsPreCheck::Create(pyx::EnumObject(taskOpID_), st, thrd, py::bool_(sync), true));
}

std::optional<_AppJobLink::Verdict> _AppJobLink::Check(_EJobActsID op_) {
  py::object pc = PreCheckTaskOperation(op_);
  if (pc.is_none()) return std::nullopt;
  auto& p = pc.cast<_JobActsPreCheck&>();
  Verdict v{p.isNotApplicable(), p.isIgnorable(), p.isSynchronous()};
  p.CleanUp();
  return v;
}

// ---- clean-up and class set-up ----------------------------------------------------------------

void _AppJobLink::_CleanUp() {
  if (isInvalid()) return;
  // A mirror let go already (the framework thread's clean-up disconnects first) leaves the
  // disconnect nothing to do but take and give the data mutex.
  if (!f_.IsNone(kUtm)) _DisconnectRUzar();
  // The configuration's references back to the task instance and the mirror (which hold it
  // in turn) are not owned from here on; what they held goes last.
  std::array<py::object, 2> loosened;
  if (_JobSettingsAddon* xp = pyx::As<_JobSettingsAddon>(Get(kXp))) loosened = xp->LoosenBackRefs();
  _VitalBrokerUser::_CleanUp();
  py::object xd = Get(kXd);
  if (!xd.is_none()) hopkit::CleanUp(xd);
  hopkit::CleanUpHeld(xdc_);
  hopkit::CleanUpHeld(md_);
  hopkit::CleanUpHeld(ma_);
  py::object xc = Get(kXc);
  if (!xc.is_none()) hopkit::CleanUp(xc);
  hopkit::CleanUpHeld(xcc_);
  std::shared_ptr<_Mutex> oldMa = std::move(ma_), oldMd = std::move(md_);
  std::shared_ptr<_JobTimeSheet> oldXc = std::move(xcc_);
  std::array<py::object, kFieldCount> old;
  for (Field i : {kXd, kXp, kXc, kUtm}) old[i] = f_.Exchange(i, py::none());
  std::shared_ptr<_UTConnData> oldXd = std::move(xdc_);
  linkepoch::BumpLink();
  xrn_.store(kNoXrn);
  jobroster::NoteDisconnect(this);
}

py::object _AppJobLink::AccessKey() { return wardchannel::TaskConnAccessKey(LinkClass()); }

bool _AppJobLink::_SetPRFC(py::handle ak_, py::handle prfc_) {
  if (!AccessKey().equal(py::reinterpret_borrow<py::object>(ak_))) {
    report::Fatal(EC::VFE_00035);
    return false;
  }
  py::handle cls = LinkClass();
  constexpr const char* kPrfc = "_AppJobLink__prfc";
  // An installed provider stays until it is removed.
  if (!prfc_.is_none()) {
    if (pyx::Attr(cls, kPrfc).is_none()) pyx::SetAttr(cls, kPrfc, prfc_);
  } else if (!pyx::Attr(cls, kPrfc).is_none()) {
    pyx::SetAttr(cls, kPrfc, py::none());
  }
  return true;
}

}  // namespace qyr
