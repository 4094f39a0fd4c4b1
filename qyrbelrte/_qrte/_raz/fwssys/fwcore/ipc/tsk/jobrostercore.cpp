// The task manager object: construction, registration, gates, proxy and monitor, the
// class-level injection, the tables, detaching and deferred clean-ups.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {

std::mutex gListM;  // leaf: only moves references
pyx::ForkLock<std::mutex> gListMFork(gListM, pyx::EForkLock::eFree);

py::list ListOf(std::vector<pyx::AnyThreadRef>& v_) {
  std::lock_guard<std::mutex> g(gListM);
  py::list out;
  for (const auto& r : v_) out.append(r.get());
  return out;
}

std::vector<py::object> TakeAll(std::vector<pyx::AnyThreadRef>& v_) {
  std::vector<py::object> out;
  std::vector<pyx::AnyThreadRef> taken;
  {
    std::lock_guard<std::mutex> g(gListM);
    taken.swap(v_);
  }
  for (auto& r : taken) out.push_back(r.take());
  return out;
}

py::object MonitorClass() {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.lcmn.vitalwatchcore", "_LcMonitorImpl");
}

bool IsMessagePeer(py::handle id_) {
  return pyx::IsInstance(id_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms", "_EMessagePeer"));
}

// The key of a task's row in the thread table.
py::object ThreadKey(py::handle task_, py::handle badge_) {
  py::object uid = AttrOrNone(badge_, "threadUID");
  if (Given(uid)) return uid;
  py::object h = AttrOrNone(task_, "dHThrd");
  return Given(h) ? _JobKit::GetPyThreadUID(h) : py::object(py::none());
}

}  // namespace

namespace jobrostercore_detail {
std::mutex& ListMutex() { return gListM; }
// The class-level lists, for the life of the process.
std::vector<pyx::AnyThreadRef>& SkippedRefs() {
  static auto* v = new std::vector<pyx::AnyThreadRef>();
  return *v;
}
std::vector<pyx::AnyThreadRef>& PendingRefs() {
  static auto* v = new std::vector<pyx::AnyThreadRef>();
  return *v;
}
}  // namespace jobrostercore_detail

// ---- the API hold ---------------------------------------------------------------------------

_JobRosterCore::ApiHold::ApiHold(std::shared_ptr<_LockKitBase> ma_, bool take_) : ma_(std::move(ma_)) {
  if (this->ma_) held_ = take_ ? this->ma_->Take() : true;
}

void _JobRosterCore::ApiHold::Give() {
  if (!held_) return;
  held_ = false;
  ma_->Give();
}

// ---- construction and clean-up ----------------------------------------------------------

_JobRosterCore::~_JobRosterCore() = default;

py::object _JobRosterCore::Self() const { return PySelfOf(static_cast<const _TaskManager&>(*this)); }

void _JobRosterCore::Construct(py::handle self_) {
  if (!_TaskManager::_GetTheTMgrImpl().is_none()) {
    Fatal(EC::VFE_00265);
    self_.attr("CleanUp")();
    return;
  }
  {
    std::lock_guard<std::mutex> g(lm_);
    s_ = _BinarySemaphore::Create(true);
    bF_ = false;
    ma_ = std::make_shared<_Mutex>();
    md_ = std::make_shared<_Mutex>();
  }
  f_.Set(kTn, py::dict());
  f_.Set(kTt, py::dict());
  f_.Set(kTu, py::dict());
  if (EncloseCurThread_(true, true).is_none()) {
    journalface::_XLogFatalEC(EC::FE_00925, _CoreWordingVault::GetText(K::eLogMsg_JobRoster_TID_001));
    self_.attr("CleanUp")();
    return;
  }
  _TaskManager::_SetTheTMgrImpl(py::reinterpret_borrow<py::object>(self_));
}

void _JobRosterCore::_CleanUp() {
  // The object has two object bases (the face's and the proxy client's): one clean-up.
  _TaskManager::_MarkCleanedUp();
  _VitalBrokerUser::_MarkCleanedUp();
  if (isInvalid_()) return;
  // Only this manager is taken out of the slot (a refused twin never touches it).
  py::object slot = _TaskManager::_GetTheTMgrImpl();
  if (!slot.is_none() && slot.is(Self())) _TaskManager::_SetTheTMgrImpl(py::none());
  StopAllTasks_(false, SkippedToStopList(), false);
  HMPCU_();
  std::shared_ptr<_Mutex> ma, md;
  std::shared_ptr<_BinarySemaphore> s;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt);
    if (Given(tt)) {
      for (py::handle entry : py::reinterpret_borrow<py::dict>(tt).attr("values")()) entry.attr("CleanUp")();
    }
    for (size_t i : {kTn, kTu, kTt}) {
      py::object d = f_.Get(i);
      if (Given(d)) d.attr("clear")();
    }
    f_.Set(kM, py::none());
    for (size_t i : {kTn, kTt, kTu}) f_.Set(i, py::none());
    std::lock_guard<std::mutex> g(lm_);
    ma = std::move(ma_);
    md = std::move(md_);
    s = std::move(s_);
    bF_.reset();
  }
  if (s) s->CleanUp();
  if (md) md->CleanUp();
  if (ma) ma->CleanUp();
  _VitalBrokerUser::_CleanUp();
}

std::optional<bool> _JobRosterCore::_bF() const {
  std::lock_guard<std::mutex> g(lm_);
  return bF_;
}

std::shared_ptr<_LockKitBase> _JobRosterCore::Ma() const {
  std::lock_guard<std::mutex> g(lm_);
  return ma_;
}

std::shared_ptr<_LockKitBase> _JobRosterCore::Md() const {
  std::lock_guard<std::mutex> g(lm_);
  return md_;
}

std::shared_ptr<_LockKitBase> _JobRosterCore::S() const {
  std::lock_guard<std::mutex> g(lm_);
  return s_;
}

py::object _JobRosterCore::MutexObj(bool api_) const {
  std::shared_ptr<_LockKitBase> m = api_ ? Ma() : Md();
  return m ? py::cast(m) : py::object(py::none());
}

py::object _JobRosterCore::SemObj() const {
  std::shared_ptr<_LockKitBase> s = S();
  return s ? py::cast(s) : py::object(py::none());
}

// ---- gates, name, availability ----------------------------------------------------------

bool _JobRosterCore::isInvalidOrFailed_() const { return isInvalid_() || _bF().value_or(false); }

bool _JobRosterCore::isApiNotAvailable_() const { return isInvalidOrFailed_() || !_PcIsVitalBrokerModeNormal(); }

py::object _JobRosterCore::_isTMgrAvailable() { return py::bool_(!isApiNotAvailable_()); }

py::object _JobRosterCore::_PcClientName() { return py::str(_CoreWordingVault::GetText(K::eELcCompID_TMgr)); }

// ---- class operations -------------------------------------------------------------------

bool _JobRosterCore::_ClsDepInjection(py::handle dinjCmd_) {
  // By value, as the command's own predicate answers: the integer 3 de-injects as well,
  // anything else constructs.
  if (pyx::Equal(dinjCmd_, pyx::EnumObject(_EDepInjCmd::eDeInject))) {
    py::object slot = _TaskManager::_GetTheTMgrImpl();
    if (!slot.is_none()) {
      py::object cu = py::getattr(slot, "CleanUp", py::none());
      if (!cu.is_none()) cu();
    }
    return _TaskManager::_GetTheTMgrImpl().is_none();
  }
  py::object jr = py::type::of<_JobRosterCore>()();
  if (!jr.cast<_JobRosterCore&>()._bF().has_value() || _TaskManager::_GetTheTMgrImpl().is_none()) {
    jr.attr("CleanUp")();
    return false;
  }
  return true;
}

py::object _JobRosterCore::_GetVitalBroker() {
  py::object slot = _TaskManager::_GetTheTMgrImpl();
  if (slot.is_none() || !py::isinstance<_JobRosterCore>(slot)) return py::none();
  auto& jr = slot.cast<_JobRosterCore&>();
  return jr.isInvalid_() ? py::object(py::none()) : jr._PcGetVitalBroker();
}

py::list _JobRosterCore::SkippedToStopList() { return ListOf(SkippedRefs()); }
py::list _JobRosterCore::PendingCleanupList() { return ListOf(PendingRefs()); }

// ---- monitor and proxy ------------------------------------------------------------------

py::object _JobRosterCore::_SetLcMonitorImpl(py::object vitalWatchCore_) {
  if (isInvalid_() || !pyx::IsInstance(vitalWatchCore_, MonitorClass())) return py::none();
  if (Flag(vitalWatchCore_, "isValid") && !Flag(vitalWatchCore_, "_isDummyMonitor")) f_.Set(kM, vitalWatchCore_);
  return py::none();
}

py::object _JobRosterCore::_InjectVitalBroker(py::object vitalBroker_) {
  if (isInvalid_()) return py::bool_(false);
  _PcSetVitalBroker(vitalBroker_, true);
  if (!_PcIsVitalBrokerSet()) return py::bool_(true);
  py::object self = Self();
  _LockKitHold hold(Md());
  py::object tt = f_.Get(kTt);
  if (!hold.owns() || !Given(tt)) return py::bool_(true);
  for (py::handle entry : py::list(py::reinterpret_borrow<py::dict>(tt).attr("values")())) {
    py::object task = TaskOf(entry);
    if (_VitalBrokerUser::FromPy(task) && !pyx::Truth(task.attr("_PcIsVitalBrokerSet")()))
      task.attr("_PcSetVitalBroker")(self);
  }
  return py::bool_(true);
}

// ---- tables -----------------------------------------------------------------------------

py::object _JobRosterCore::TaskOf(py::handle entry_) {
  return Given(entry_) ? py::object(entry_.attr("teTaskInst")) : py::object(py::none());
}

bool _JobRosterCore::AddToTable_(py::handle taskInst_) {
  py::object entry = py::cast(std::make_shared<_TaskEntry>(taskInst_));
  py::object badge = entry.attr("teJobEmblem");
  py::object tid = AttrOrNone(badge, "dtaskUID");
  py::object key = ThreadKey(taskInst_, badge);
  bool added = false;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt), tu = f_.Get(kTu), tn = f_.Get(kTn);
    if (hold.owns() && Given(tt) && Given(tid) && Given(key) && !tt.contains(tid) && !tu.contains(key)) {
      tt[tid] = entry;
      tu[key] = entry;
      py::object name = entry.attr("teTaskName");
      if (Given(name) && !tn.contains(name)) tn[name] = entry;
      added = true;
    }
  }
  if (!added) {
    entry.attr("CleanUp")();
    if (!isInvalid_()) Fatal(EC::VFE_00276);
    return false;
  }
  // A task filed while the proxy is in normal mode takes it over from the manager.
  if (_PcIsVitalBrokerModeNormal() && _VitalBrokerUser::FromPy(taskInst_) &&
      !pyx::Truth(taskInst_.attr("_PcIsVitalBrokerSet")()))
    taskInst_.attr("_PcSetVitalBroker")(Self());
  return true;
}

std::vector<py::object> _JobRosterCore::RemoveRows(const std::vector<py::object>& tasks_) {
  std::vector<py::object> removed, entries;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt);
    if (!hold.owns() || !Given(tt)) return removed;
    for (size_t i : {kTt, kTu, kTn}) {
      py::dict d = f_.Get(i);
      for (py::handle key : py::list(d)) {
        py::object entry = d[key];
        for (const py::object& t : tasks_) {
          if (!TaskOf(entry).is(t)) continue;
          d.attr("__delitem__")(key);
          if (i == kTt) {
            removed.push_back(t);
            entries.push_back(entry);
          }
          break;
        }
      }
    }
  }
  // Deleting a row cleans the row up, never its task.
  for (py::object& e : entries) e.attr("CleanUp")();
  return removed;
}

bool _JobRosterCore::RemoveFromTable_(py::handle taskInst_) {
  return !RemoveRows({py::reinterpret_borrow<py::object>(taskInst_)}).empty();
}

py::object _JobRosterCore::GetTableEntry_(py::handle taskID_, py::handle hthrd_, bool bDoWarn_) {
  if (Given(taskID_) && _SSC::_IsSubsysXMsgEnabled() && IsMessagePeer(taskID_)) return PeerEntry(taskID_);
  const bool byID = IsInt(taskID_);
  if (!byID && !IsHostThread(hthrd_)) {
    Fatal(EC::VFE_00285);
    return py::none();
  }
  py::object entry = py::none();
  {
    _LockKitHold hold(Md());
    py::object table = f_.Get(byID ? kTt : kTu);
    if (!hold.owns() || !Given(table)) return py::none();
    py::object key = byID ? py::reinterpret_borrow<py::object>(taskID_) : _JobKit::GetPyThreadUID(hthrd_);
    entry = table.attr("get")(key);
  }
  if (byID && entry.is_none() && bDoWarn_) UserOEC(EC::VUE_00027);
  return entry;
}

py::object _JobRosterCore::PeerEntry(py::handle peer_) {
  const int64_t p = pyx::IndexAsInt64(peer_);
  _LockKitHold hold(Md());
  py::object tt = f_.Get(kTt);
  if (!hold.owns() || !Given(tt)) return py::none();
  for (py::handle entry : py::reinterpret_borrow<py::dict>(tt).attr("values")()) {
    py::object badge = entry.attr("teJobEmblem");
    if (!Given(badge) || Flag(badge, "isDrivingXTask")) continue;
    if (p == static_cast<int64_t>(_EMessagePeer::ePCoreHead) && Flag(badge, "isCoreHead"))
      return py::reinterpret_borrow<py::object>(entry);
    if (p == static_cast<int64_t>(_EMessagePeer::ePTmrMgr) && IsServiceOf(badge, _EFwsID::eFwsTmrMgr))
      return py::reinterpret_borrow<py::object>(entry);
  }
  return py::none();
}

// ---- deferred clean-ups -----------------------------------------------------------------

void _JobRosterCore::CleanUpNow(py::handle taskInst_) {
  if (!Flag(taskInst_, "isValid")) return;
  // A runnable-driven task's runnable (a framework service's, say) goes with its task; a
  // framework thread's unit is the application's.
  py::object rbl = py::isinstance<_CoreWorker>(taskInst_) ? py::object(py::none()) : AttrOrNone(taskInst_, "dxUnit");
  taskInst_.attr("CleanUp")();
  if (Given(rbl)) rbl.attr("CleanUp")();
}

void _JobRosterCore::Defer(py::handle taskInst_) {
  std::lock_guard<std::mutex> g(gListM);
  PendingRefs().emplace_back(py::reinterpret_borrow<py::object>(taskInst_));
}

void _JobRosterCore::CleanUpOrDefer(py::handle taskInst_) {
  if (!Flag(taskInst_, "isValid")) return;
  // A task that still runs (ceasing, or driving an application task) is cleaned up once it
  // has ended.
  const bool busy = Flag(taskInst_, "isInLcCeaseMode") || Flag(AttrOrNone(taskInst_, "jobEmblem"), "isDrivingXTask");
  if (busy && !HasEnded(taskInst_)) {
    Defer(taskInst_);
  } else {
    CleanUpNow(taskInst_);
  }
}

void _JobRosterCore::CleanUpTaskInstance_(py::handle taskInst_) {
  RemoveFromTable_(taskInst_);
  CleanUpOrDefer(taskInst_);
}

std::vector<py::object> _JobRosterCore::TakeRows(bool bEnded_, bool bDisconnected_) {
  std::vector<py::object> gone;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt);
    if (!hold.owns() || !Given(tt)) return gone;
    for (py::handle entry : py::reinterpret_borrow<py::dict>(tt).attr("values")()) {
      py::object task = TaskOf(entry);
      if (!Given(task) || Flag(task, "isAutoEnclosed")) continue;
      // Only the rows of application tasks: a framework task's owner may still ask for it.
      if (!pyx::Truth(entry.attr("teIsXTaskEntry"))) continue;
      bool drop = bEnded_ && Flag(task, "isValid") && Flag(task, "isTerminated") && HasEnded(task);
      if (!drop && bDisconnected_) {
        py::object conn = AttrOrNone(task, "_utConn");
        drop = Given(conn) && !Flag(conn, "_isUTConnected");
      }
      if (drop) gone.push_back(task);
    }
  }
  return gone.empty() ? gone : RemoveRows(gone);
}

void _JobRosterCore::HMPCU_(py::handle keep_) {
  std::vector<py::object> todo;
  {
    _LockKitHold hold(Md());
    todo = TakeAll(PendingRefs());
  }
  for (py::object& t : TakeRows(true, false)) todo.push_back(std::move(t));
  for (py::object& t : todo) {
    if (!Flag(t, "isValid")) continue;
    if ((keep_ && t.is(keep_)) || !HasEnded(t)) {
      Defer(t);
    } else {
      CleanUpNow(t);
    }
  }
}

// ---- detach and entries of the lifecycle ------------------------------------------------

py::object _JobRosterCore::_DetachTask(py::object taskInst_, py::object cleanup_) {
  if (isInvalid_()) return py::none();
  if (!IsFwTask(taskInst_)) {
    Fatal(EC::VFE_00275);
    return py::none();
  }
  bool detached = false;
  {
    std::shared_ptr<_LockKitBase> md = Md();
    _LockKitHold hold(md);
    if (!hold.owns()) return py::none();
    py::object tu = f_.Get(kTu);
    py::object key = ThreadKey(taskInst_, AttrOrNone(taskInst_, "jobEmblem"));
    py::object entry = Given(tu) && Given(key) ? py::object(tu.attr("get")(key)) : py::object(py::none());
    detached = Given(entry) && pyx::Truth(cleanup_) && TaskOf(entry).is(taskInst_);
  }
  // The clean-up runs after the table mutex is given.
  if (detached) CleanUpTaskInstance_(taskInst_);
  return py::none();
}

py::object _JobRosterCore::_AddTaskEntry(py::object taskInst_, py::object bRemoveAutoEnclTE_) {
  if (isInvalid_()) return py::none();
  if (!IsFwTask(taskInst_)) {
    Fatal(EC::VFE_00274);
    return py::bool_(false);
  }
  ApiHold ma(Ma(), true);
  if (!ma.held()) return py::bool_(false);
  if (Flag(taskInst_, "isEnclosingPyThread") && pyx::Truth(bRemoveAutoEnclTE_)) {
    py::object entry = GetTableEntry_(py::none(), taskInst_.attr("dHThrd"), false);
    py::object old = TaskOf(entry);
    if (Given(old) && !old.is(taskInst_) && pyx::Truth(entry.attr("teIsAutoEnclosedEntry"))) CleanUpTaskInstance_(old);
  }
  return py::bool_(AddToTable_(taskInst_));
}

}  // namespace qyr
