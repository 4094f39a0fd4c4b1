// The task manager object: construction, registration, gates, proxy and monitor, the
// class-level injection, the tables, detaching and deferred clean-ups.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory_resource>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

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

// Takes the deferred clean-ups, each with whether it was found ended when it was deferred;
// both lists keep their room for the next deferrals (one or two a task). The references
// only move (a deferred one is never empty).
void TakeAll(std::vector<pyx::AnyThreadRef>& v_, std::pmr::vector<std::pair<py::object, bool>>& out_) {
  std::lock_guard<std::mutex> g(gListM);
  std::vector<PyObject*>& ended = EndedPendingRefs();
  out_.reserve(out_.size() + v_.size());
  for (pyx::AnyThreadRef& r : v_) {
    const bool over = std::find(ended.begin(), ended.end(), r.ptr()) != ended.end();
    out_.emplace_back(r.exchange(py::object()), over);
  }
  v_.clear();
  ended.clear();
}

// Room on the stack for the short lists of a clean-up (mostly of one task each), so that
// they take nothing from the heap; a longer list goes on to it.
struct Scratch {
  alignas(std::max_align_t) std::byte room[512]{};
  std::pmr::monotonic_buffer_resource mr{room, sizeof room, std::pmr::new_delete_resource()};
};

bool IsMessagePeer(py::handle id_) {
  return pyx::IsInstance(id_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms", "_EMessagePeer"));
}

// The key of a task's row in the thread table.
py::object ThreadKey(py::handle task_, py::handle badge_, py::object uid_ = py::object()) {
  py::object uid = uid_ ? std::move(uid_) : Given(badge_) ? EmblemValue(badge_, "threadUID") : py::object(py::none());
  if (Given(uid)) return uid;
  py::object h = Attr(task_, "dHThrd", pyx::orNone);
  return Given(h) ? _JobKit::GetPyThreadUID(h) : py::object(py::none());
}

// The key of a task in the index by address.
py::object AddrKey(py::handle task_) { return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(task_.ptr())); }
py::object AddrKey(uintptr_t task_) {
  return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(reinterpret_cast<void*>(task_)));
}

// The message peer id that names the row of a task with this badge: the framework's main
// service and the timer manager (their own tasks, not application tasks), else none.
py::object PeerOf(py::handle badge_) {
  if (!Given(badge_) || EmblemTruth(badge_, "isDrivingXTask")) return py::none();
  if (EmblemTruth(badge_, "isCoreHead")) return py::int_(static_cast<int64_t>(_EMessagePeer::ePCoreHead));
  if (IsServiceOf(badge_, _EFwsID::eFwsTmrMgr)) return py::int_(static_cast<int64_t>(_EMessagePeer::ePTmrMgr));
  return py::none();
}

// The tables are the manager's own plain dicts: read and emptied through the host's dict
// functions, by method for anything else.
py::object TableGet(py::handle d_, py::handle key_) {
  if (!PyDict_CheckExact(d_.ptr())) return d_.attr("get"_n)(key_);
  PyObject* v = PyDict_GetItemWithError(d_.ptr(), key_.ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
}

bool TableHas(py::handle d_, py::handle key_) {
  if (!PyDict_CheckExact(d_.ptr())) return d_.contains(key_);
  const int has = PyDict_Contains(d_.ptr(), key_.ptr());
  if (has < 0) throw py::error_already_set();
  return has == 1;
}

void TableSet(py::handle d_, py::handle key_, py::handle value_) {
  if (PyDict_CheckExact(d_.ptr()) ? PyDict_SetItem(d_.ptr(), key_.ptr(), value_.ptr()) != 0
                                  : PyObject_SetItem(d_.ptr(), key_.ptr(), value_.ptr()) != 0)
    throw py::error_already_set();
}

// Files `value_` under `key_` where the key is not filed yet: whether it was filed now. A
// plain dict is asked once (the look-up that finds the key free also files it).
bool TableAdd(py::handle d_, py::handle key_, py::handle value_) {
  if (!PyDict_CheckExact(d_.ptr())) {
    if (TableHas(d_, key_)) return false;
    TableSet(d_, key_, value_);
    return true;
  }
  const Py_ssize_t before = PyDict_GET_SIZE(d_.ptr());
  if (!PyDict_SetDefault(d_.ptr(), key_.ptr(), value_.ptr())) throw py::error_already_set();
  return PyDict_GET_SIZE(d_.ptr()) != before;
}

void TableDel(py::handle d_, py::handle key_) {
  if (!PyDict_CheckExact(d_.ptr())) {
    d_.attr("__delitem__"_n)(key_);
  } else if (PyDict_DelItem(d_.ptr(), key_.ptr()) != 0) {
    throw py::error_already_set();
  }
}

// The peer ids under which `tp_` files `entry_` (a plain dict read in place, the few
// peers of any other mapping by their list).
std::vector<py::object> PeersOf(py::handle tp_, py::handle entry_) {
  std::vector<py::object> out;
  if (PyDict_CheckExact(tp_.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(tp_.ptr(), &pos, &k, &v))
      if (v == entry_.ptr()) out.push_back(py::reinterpret_borrow<py::object>(k));
    return out;
  }
  for (py::handle peer : py::list(py::reinterpret_borrow<py::object>(tp_)))
    if (TableGet(tp_, peer).is(entry_)) out.push_back(py::reinterpret_borrow<py::object>(peer));
  return out;
}

// Deletes `key_` from `d_` when it is filed there with `entry_`.
void DropKey(py::handle d_, py::handle key_, py::handle entry_) {
  if (!Given(d_) || !Given(key_)) return;
  if (!PyDict_CheckExact(d_.ptr())) {
    if (TableGet(d_, key_).is(entry_)) TableDel(d_, key_);
    return;
  }
  // An empty table (the lost connections' one, mostly) holds nothing to compare.
  if (PyDict_GET_SIZE(d_.ptr()) == 0) return;
  // Only compared: the entry read in place.
  PyObject* v = PyDict_GetItemWithError(d_.ptr(), key_.ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  if (v == entry_.ptr() && PyDict_DelItem(d_.ptr(), key_.ptr()) != 0) throw py::error_already_set();
}

// As `DropKey`, for a key the row is filed under (present but for a table changed from
// outside): found and deleted in one look-up.
PyObject* gDropEntry = nullptr;  // read under the GIL by the predicate below
int IsDropEntry(PyObject* v_) { return v_ == gDropEntry; }
void DropFiledKey(py::handle d_, py::handle key_, py::handle entry_) {
  if (!Given(d_) || !Given(key_) || !PyDict_CheckExact(d_.ptr())) return DropKey(d_, key_, entry_);
  const Py_ssize_t before = PyDict_GET_SIZE(d_.ptr());
  if (before == 0) return;
  // Kept around the call: a key's comparison may run code that drops rows itself.
  PyObject* const outer = gDropEntry;
  gDropEntry = entry_.ptr();
  const int r = _PyDict_DelItemIf(d_.ptr(), key_.ptr(), IsDropEntry);
  gDropEntry = outer;
  if (r < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
    PyErr_Clear();
  } else if (PyDict_GET_SIZE(d_.ptr()) == before) {
    DropKey(d_, key_, entry_);  // kept: another row's key, or asked again as compared
  }
}

// The connection of an application task's row when it gives disconnect notices: the
// runtime's own connection whose class keeps its `_isUTConnected`, reached through a task
// whose class keeps its `_utConn`; else null (the row's connection is asked at every
// request).
_IUTaskConn* NotifyingLink(py::handle task_, py::handle conn_) {
  // A class whose module is not loaded yet is none of these: the row asks at every request.
  PyTypeObject* const job = pyx::BoundType<_AbsCoreJob>();
  if (!job || !Given(conn_) || pyx::Overrides(task_, job, PYX_INTERNED("_utConn"))) return nullptr;
  _IUTaskConn* link = pyx::As<_IUTaskConn>(conn_);
  PyTypeObject* const own = link ? link->NotifyingClass() : nullptr;
  if (!own) return nullptr;
  return pyx::Overrides(conn_, own, PYX_INTERNED("_isUTConnected")) ? nullptr : link;
}

// The thread-end watch of a thread that has a row of its own: an object in the thread's
// state dictionary, which the host clears when the thread ends, holding the address of the
// task of the thread's latest row. Its release only gives an end notice; the manager asks
// the row's thread itself whether it has ended.
constexpr const char* kWatchKey = "qyrbelrte.jobrostercore.rowwatch";

void ReleaseWatch(PyObject* capsule_) {
  auto* addr = static_cast<uintptr_t*>(PyCapsule_GetPointer(capsule_, kWatchKey));
  if (!addr) {
    PyErr_Clear();
    return;
  }
  jobroster::NoteTaskEnd(reinterpret_cast<const void*>(*addr), true);
  delete addr;
}

}  // namespace

namespace jobrostercore_detail {

void HandProxyIfUnset(py::handle task_, py::handle proxy_) {
  if (!_VitalBrokerUser::FromPy(task_)) return;
  // Any bound class may define the setter (its C++ override is what the call reaches).
  static const pyx::Hop<_VitalBrokerUser> isSet("_PcIsVitalBrokerSet"), set("_PcSetVitalBroker", pyx::HopKind::kVirtual);
  const _VitalBrokerUser* u = isSet.Native(task_);
  if (u ? u->_PcIsVitalBrokerSet() : pyx::Truth(pyx::Attr(task_, isSet.name())())) return;
  if (_VitalBrokerUser* s = set.Native(task_)) {
    s->_PcSetVitalBroker(proxy_, false);
  } else {
    pyx::Attr(task_, set.name())(proxy_);
  }
}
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
std::vector<PyObject*>& EndedPendingRefs() {
  static auto* v = new std::vector<PyObject*>();
  return *v;
}
}  // namespace jobrostercore_detail

// ---- construction and clean-up ----------------------------------------------------------

_JobRosterCore::~_JobRosterCore() = default;

py::object _JobRosterCore::Self() const { return PySelfOf(static_cast<const _TaskManager&>(*this)); }

void _JobRosterCore::Construct(py::handle self_) {
  if (!_TaskManager::_GetTheTMgrImpl().is_none()) {
    Fatal(EC::VFE_00265);
    hopkit::CleanUp(self_);
    return;
  }
  {
    // Made before the leaf lock: the semaphore's take is booked with the lock guard, which
    // may ask a task manager for the calling task.
    std::shared_ptr<_BinarySemaphore> s = _BinarySemaphore::Create(true);
    auto ma = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTMgrApi));
    auto md = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTMgrTable));
    std::lock_guard<std::mutex> g(lm_);
    s_ = std::move(s);
    bF_ = false;
    ma_ = std::move(ma);
    md_ = std::move(md);
  }
  for (size_t i : {kTn, kTt, kTu, kTa, kTp, kTc, kTq}) f_.Set(i, py::dict());
  BumpRows();
  if (EncloseCurThread_(true, true).is_none()) {
    journalface::_XLogFatalEC(EC::FE_00925, _CoreWordingVault::GetText(K::eLogMsg_JobRoster_TID_001));
    hopkit::CleanUp(self_);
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
      for (py::handle entry : py::reinterpret_borrow<py::dict>(tt).attr("values"_n)()) hopkit::CleanUp(entry);
    }
    for (size_t i : {kTn, kTu, kTt, kTa, kTp, kTc, kTq}) {
      py::object d = f_.Get(i);
      if (Given(d)) d.attr("clear"_n)();
    }
    f_.Set(kM, py::none());
    for (size_t i : {kTn, kTt, kTu, kTa, kTp, kTc, kTq}) f_.Set(i, py::none());
    BumpRows();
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
  if (forked_.load(std::memory_order_acquire)) RenewAfterFork();
  std::lock_guard<std::mutex> g(lm_);
  return ma_;
}

std::shared_ptr<_LockKitBase> _JobRosterCore::Md() const {
  if (forked_.load(std::memory_order_acquire)) RenewAfterFork();
  std::lock_guard<std::mutex> g(lm_);
  return md_;
}

std::shared_ptr<_LockKitBase> _JobRosterCore::S() const {
  if (forked_.load(std::memory_order_acquire)) RenewAfterFork();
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

bool _JobRosterCore::isApiNotAvailable_() const { return isInvalidOrFailed_() || !ModeNormalNow(); }

py::object _JobRosterCore::_isTMgrAvailable() { return py::bool_(!isApiNotAvailable_()); }

py::object _JobRosterCore::_PcClientName() { return py::str(_CoreWordingVault::GetText(K::eELcCompID_TMgr)); }

// ---- class operations -------------------------------------------------------------------

bool _JobRosterCore::_ClsDepInjection(py::handle dinjCmd_) {
  // By value, as the command's own predicate answers: the integer 3 de-injects as well,
  // anything else constructs.
  if (pyx::Equal(dinjCmd_, pyx::EnumObject(_EDepInjCmd::eDeInject))) {
    py::object slot = _TaskManager::_GetTheTMgrImpl();
    if (!slot.is_none()) {
      py::object cu = py::getattr(slot, "CleanUp"_n, py::none());
      if (!cu.is_none()) cu();
    }
    return _TaskManager::_GetTheTMgrImpl().is_none();
  }
  py::object jr = py::type::of<_JobRosterCore>()();
  if (!jr.cast<_JobRosterCore&>()._bF().has_value() || _TaskManager::_GetTheTMgrImpl().is_none()) {
    hopkit::CleanUp(jr);
    return false;
  }
  return true;
}

py::object _JobRosterCore::_GetVitalBroker() {
  // Asked by each new connection: the cast without its look-ups by type.
  py::object slot = _TaskManager::_GetTheTMgrImpl();
  _JobRosterCore* jr = pyx::As<_JobRosterCore>(slot);
  if (!jr) return py::none();
  return jr->isInvalid_() ? py::object(py::none()) : jr->_PcGetVitalBroker();
}

py::list _JobRosterCore::SkippedToStopList() { return ListOf(SkippedRefs()); }
py::list _JobRosterCore::PendingCleanupList() { return ListOf(PendingRefs()); }

// ---- monitor and proxy ------------------------------------------------------------------

py::object _JobRosterCore::_SetLcMonitorImpl(py::object vitalWatchCore_) {
  if (isInvalid_() || !watchcoreport::IsMonitor(vitalWatchCore_)) return py::none();
  if (pyx::Attr(vitalWatchCore_, "isValid", pyx::truthIfGiven) && !pyx::Attr(vitalWatchCore_, "_isDummyMonitor", pyx::truthIfGiven)) f_.Set(kM, vitalWatchCore_);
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
  for (py::handle entry : py::list(py::reinterpret_borrow<py::dict>(tt).attr("values"_n)())) {
    HandProxyIfUnset(TaskOf(entry), self);
  }
  return py::bool_(true);
}

// ---- tables -----------------------------------------------------------------------------

py::object _JobRosterCore::TaskOf(py::handle entry_) {
  if (!Given(entry_)) return py::none();
  // Read on every message (the sender and receiver look-ups): the own row in C++.
  if (const _TaskEntry* e = pyx::As<_TaskEntry>(entry_, pyx::exactly)) return e->teTaskInst();
  static const pyx::Hop<_TaskEntry> hop("teTaskInst");
  return hopkit::Value(hop, entry_, [](_TaskEntry& e) { return e.teTaskInst(); });
}

bool _JobRosterCore::FileRow(py::handle entry_, py::handle task_) {
  auto& entry = entry_.cast<_TaskEntry&>();
  py::object tid = entry.FiledKey(_TaskEntry::kKeyTid), key = entry.FiledKey(_TaskEntry::kKeyThread);
  _LockKitHold hold(Md());
  py::object tt = f_.Get(kTt), tu = f_.Get(kTu), tn = f_.Get(kTn), ta = f_.Get(kTa);
  if (!hold.owns() || !Given(tt) || !Given(tid) || !Given(key)) return false;
  if (PyDict_CheckExact(tt.ptr()) && PyDict_CheckExact(tu.ptr())) {
    // The id filed as its look-up finds it free, taken out again where the thread key is
    // filed already (the table as it was: the id was not there before).
    if (!TableAdd(tt, tid, entry_)) return false;
    if (!TableAdd(tu, key, entry_)) {
      if (PyDict_DelItem(tt.ptr(), tid.ptr()) != 0) throw py::error_already_set();
      return false;
    }
  } else {
    if (TableHas(tt, tid) || TableHas(tu, key)) return false;
    TableSet(tt, tid, entry_);
    TableSet(tu, key, entry_);
  }
  BumpRows();
  py::object name = entry.FiledKey(_TaskEntry::kKeyName);
  if (Given(name)) TableAdd(tn, name, entry_);
  py::object addr = AddrKey(task_);
  TableSet(ta, addr, entry_);
  entry.FileAddr(std::move(addr));
  // The badge's driving flag, where its class answers it in C++: the row's kind, and for an
  // application task's row no peer (the first thing the peer's look-up asks).
  py::object badge = entry.teJobEmblem();
  const std::optional<bool> driving = Given(badge) ? BadgeFlagOf(badge, "isDrivingXTask") : std::nullopt;
  if (driving ? *driving : entry.teIsXTaskEntry()) FileByConn(entry_, task_, tid);
  if (driving && *driving) return true;
  py::object peer = PeerOf(entry.teJobEmblem());
  py::object tp = f_.Get(kTp);
  if (Given(peer)) TableAdd(tp, peer, entry_);
  return true;
}

void _JobRosterCore::FileByConn(py::handle entry_, py::handle task_, py::handle tid_) {
  py::object conn = jobhops::UtConn(task_);
  py::object tc = f_.Get(kTc), tq = f_.Get(kTq);
  if (_IUTaskConn* link = NotifyingLink(task_, conn)) {
    // The whole connection's address, as its disconnect notice gives it (the interface is
    // not its first base).
    py::object key = AddrKey(reinterpret_cast<uintptr_t>(dynamic_cast<const void*>(link)));
    if (TableAdd(tc, key, entry_)) {
      entry_.cast<_TaskEntry&>().FileConn(key);
      // Asked after filing: a disconnect from now on gives a notice that finds the row; one
      // before it gave a notice that found none, so such a row is asked at every request.
      static const pyx::Hop<_IUTaskConn> connected("_isUTConnected", pyx::HopKind::kVirtual);
      if (hopkit::Truth(connected, conn, [](_IUTaskConn& l) { return l._isUTConnected(); })) return;
    }
  }
  TableSet(tq, tid_, entry_);
}

bool _JobRosterCore::AddToTable_(py::handle taskInst_) {
  auto made = std::make_shared<_TaskEntry>(taskInst_);
  py::object entryObj = pyx::CastNew(made);
  _TaskEntry& entry = *made;
  py::object task = entry.teTaskInst();
  py::object badge = entry.teJobEmblem();
  py::object host = Given(task) ? jobhops::HostThread(task) : py::object(py::none());
  // The runtime's own badge gives the row's three keys in one step.
  static pyx::KeepsCpp<3> keys({"dtaskUID", "threadUID", "dtaskName"});
  if (const _JobEmblem* b = keys.Typed<_JobEmblem>(badge)) {
    py::object key = ThreadKey(task, badge, b->threadUID());
    entry.File(b->dtaskUID(), key, b->dtaskName(), host);
  } else {
    py::object key = ThreadKey(task, badge);
    entry.File(Given(badge) ? EmblemValue(badge, "dtaskUID") : py::object(py::none()), key, entry.teTaskName(), host);
  }
  bool added = Given(task) && FileRow(entryObj, task);
  if (!added && Given(task) && IsHostThread(host)) {
    // The thread's row may be one of an ended task whose notice was not taken yet.
    py::object old = TaskOf(GetTableEntry_(py::none(), host, false));
    if (Given(old) && !old.is(task) && HasEnded(old)) {
      RemoveFromTable_(old);
      CleanUpOrDefer(old);
      added = FileRow(entryObj, task);
    }
  }
  if (!added) {
    hopkit::CleanUp(entryObj);
    if (!isInvalid_()) Fatal(EC::VFE_00276);
    return false;
  }
  if (_JobKit::IsCurPyThread(host)) WatchThreadEnd(task);
  // A task filed while the proxy is in normal mode takes it over from the manager (the
  // runtime's own proxy answers that from its mode bits, as the API gate reads them).
  if (ModeNormalNow()) {
    // This manager's object is the registered one where that is this manager (no look-up).
    py::object tm = _TJobRoster();
    HandProxyIfUnset(taskInst_, Given(tm) && pyx::As<_JobRosterCore>(tm) == this ? tm : Self());
  }
  return true;
}

void _JobRosterCore::WatchThreadEnd(py::handle task_) {
  PyObject* d = PyThreadState_GetDict();
  if (!d) return;
  PyObject* cap = PyDict_GetItemString(d, kWatchKey);  // borrowed
  if (cap && PyCapsule_IsValid(cap, kWatchKey)) {
    *static_cast<uintptr_t*>(PyCapsule_GetPointer(cap, kWatchKey)) = reinterpret_cast<uintptr_t>(task_.ptr());
    return;
  }
  auto* addr = new uintptr_t(reinterpret_cast<uintptr_t>(task_.ptr()));
  py::object watch = py::reinterpret_steal<py::object>(PyCapsule_New(addr, kWatchKey, ReleaseWatch));
  if (!watch) {
    delete addr;
    throw py::error_already_set();
  }
  if (PyDict_SetItemString(d, kWatchKey, watch.ptr()) != 0) throw py::error_already_set();
}

std::vector<py::object> _JobRosterCore::RemoveRows(const std::vector<py::object>& tasks_) {
  std::vector<py::object> removed;
  if (tasks_.empty()) return removed;
  Scratch scratch;
  std::pmr::vector<py::object> out(&scratch.mr);
  RemoveRowsOf(tasks_.data(), tasks_.size(), &out);
  removed.assign(std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  return removed;
}

size_t _JobRosterCore::RemoveRowsOf(const py::object* tasks_, size_t n_, std::pmr::vector<py::object>* removed_) {
  if (n_ == 0) return 0;
  Scratch scratch;
  std::pmr::vector<py::object> entries(&scratch.mr);
  {
    _LockKitHold hold(Md());
    py::object ta = f_.Get(kTa);
    if (!hold.owns() || !Given(ta)) return 0;
    py::object tt = f_.Get(kTt), tu = f_.Get(kTu), tn = f_.Get(kTn), tp = f_.Get(kTp);
    py::object tc = f_.Get(kTc), tq = f_.Get(kTq);
    bool peerLeft = false;
    for (size_t i = 0; i < n_; ++i) {
      const py::object& t = tasks_[i];
      py::object addr = AddrKey(t);
      py::object entry = TableGet(ta, addr);
      if (!Given(entry)) continue;
      auto& e = entry.cast<_TaskEntry&>();
      py::object tid = e.FiledKey(_TaskEntry::kKeyTid);
      DropFiledKey(tt, tid, entry);
      DropKey(tq, tid, entry);
      DropFiledKey(tc, e.FiledKey(_TaskEntry::kKeyConn), entry);
      DropFiledKey(tu, e.FiledKey(_TaskEntry::kKeyThread), entry);
      DropFiledKey(tn, e.FiledKey(_TaskEntry::kKeyName), entry);
      py::object filed = e.FiledKey(_TaskEntry::kKeyAddr);
      TableDel(ta, Given(filed) ? filed : addr);
      BumpRows();
      if (Given(tp) && py::len(tp) != 0) {
        for (py::handle peer : PeersOf(tp, entry)) {
          TableDel(tp, peer);
          peerLeft = true;
        }
      }
      if (removed_) removed_->push_back(t);
      entries.push_back(std::move(entry));
    }
    // A peer's row that left makes room for the next row of that peer, as filed.
    if (peerLeft) {
      for (py::handle entry : py::reinterpret_borrow<py::dict>(tt).attr("values"_n)()) {
        py::object peer = PeerOf(EntryBadge(entry));
        if (Given(peer) && !tp.contains(peer)) tp[peer] = entry;
      }
    }
  }
  // Deleting a row cleans the row up, never its task.
  for (py::object& e : entries) hopkit::CleanUp(e);
  return entries.size();
}

bool _JobRosterCore::RemoveFromTable_(py::handle taskInst_) {
  const py::object task = py::reinterpret_borrow<py::object>(taskInst_);
  return RemoveRowsOf(&task, 1, nullptr) != 0;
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
    if (PyDict_CheckExact(table.ptr())) {
      PyObject* e = PyDict_GetItemWithError(table.ptr(), key.ptr());
      if (!e && PyErr_Occurred()) throw py::error_already_set();
      entry = e ? py::reinterpret_borrow<py::object>(e) : py::object(py::none());
    } else {
      entry = table.attr("get"_n)(key);
    }
  }
  if (byID && entry.is_none() && bDoWarn_) UserError(EC::VUE_00027);
  return entry;
}

py::object _JobRosterCore::PeerEntry(py::handle peer_) {
  py::int_ p(pyx::IndexAsInt64(peer_));
  _LockKitHold hold(Md());
  py::object tp = f_.Get(kTp);
  if (!hold.owns() || !Given(tp)) return py::none();
  return tp.attr("get"_n)(p);
}

// ---- deferred clean-ups -----------------------------------------------------------------

void _JobRosterCore::CleanUpNow(py::handle taskInst_, bool bValid_) {
  if (!bValid_ && !jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kValid)) return;
  // A runnable-driven task's runnable (a framework service's, say) goes with its task; a
  // framework thread's unit is the application's.
  py::object rbl = pyx::IsInstance<_CoreWorker>(taskInst_, pyx::raising) ? py::object(py::none()) : Attr(taskInst_, "dxUnit", pyx::orNone);
  hopkit::CleanUp(taskInst_);
  if (Given(rbl)) hopkit::CleanUp(rbl);
}

void _JobRosterCore::Defer(py::handle taskInst_, bool bEnded_) {
  std::lock_guard<std::mutex> g(gListM);
  std::vector<PyObject*>& ended = EndedPendingRefs();
  const bool marked = std::find(ended.begin(), ended.end(), taskInst_.ptr()) != ended.end();
  if (bEnded_ && !marked) ended.push_back(taskInst_.ptr());
  for (const auto& r : PendingRefs()) {
    if (r.ptr() == taskInst_.ptr()) return;
  }
  PendingRefs().emplace_back(py::reinterpret_borrow<py::object>(taskInst_));
}

void _JobRosterCore::CleanUpOrDefer(py::handle taskInst_) {
  if (!jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kValid)) return;
  // A task that still runs (ceasing, driving an application task, or in the middle of its
  // start) is cleaned up once it has ended.
  const bool busy = IsStarting(taskInst_) || jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kCeasing) ||
                    EmblemTruth(Attr(taskInst_, "jobEmblem", pyx::orNone), "isDrivingXTask");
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

std::vector<py::object> _JobRosterCore::TakeDisconnectedRows() {
  std::vector<uintptr_t> notes = jobroster::TakeDisconnects();
  std::vector<std::pair<int64_t, py::object>> found;
  // Nothing to look at: no row whose connection is asked, and no notice or no row a notice
  // could name (the row of an ended task is mostly gone by now).
  {
    auto empty = [](const py::object& d_) { return Given(d_) && PyDict_CheckExact(d_.ptr()) && PyDict_GET_SIZE(d_.ptr()) == 0; };
    if (empty(f_.Get(kTq)) && (notes.empty() || empty(f_.Get(kTc)))) return {};
  }
  {
    _LockKitHold hold(Md());
    py::object tc = f_.Get(kTc), tq = f_.Get(kTq);
    if (!hold.owns() || !Given(tc) || !Given(tq)) return {};
    auto consider = [&found](py::handle entry_) {
      py::object task = TaskOf(entry_);
      if (!Given(task) || jobhops::TaskFlag(task, jobhops::TaskQ::kAutoEnclosed)) return;
      py::object conn = Attr(task, "_utConn", pyx::orNone);
      if (!Given(conn) || pyx::Attr(conn, "_isUTConnected", pyx::truthIfGiven)) return;
      py::object tid = entry_.cast<_TaskEntry&>().FiledKey(_TaskEntry::kKeyTid);
      found.emplace_back(IsInt(tid) ? pyx::IndexAsInt64(tid) : 0, std::move(task));
    };
    if (PyDict_CheckExact(tq.ptr())) {
      // The rows first: the connections asked may run Python code.
      std::vector<py::object> rows;
      Py_ssize_t pos = 0;
      PyObject *k, *v;
      while (PyDict_Next(tq.ptr(), &pos, &k, &v)) rows.push_back(py::reinterpret_borrow<py::object>(v));
      for (const py::object& entry : rows) consider(entry);
    } else {
      for (py::handle entry : py::reinterpret_borrow<py::dict>(tq).attr("values"_n)()) consider(entry);
    }
    for (uintptr_t c : notes) {
      py::object entry = TableGet(tc, AddrKey(c));
      if (Given(entry)) consider(entry);
    }
  }
  if (found.empty()) return {};
  // In the order the rows were filed (task ids grow with each task).
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<py::object> gone;
  for (auto& [tid, task] : found) gone.push_back(std::move(task));
  return RemoveRows(gone);
}

void _JobRosterCore::Settle(std::pmr::vector<std::pair<py::object, bool>>* ended_) {
  std::vector<jobroster::EndNotice> notes = jobroster::TakeTaskEnds();
  if (notes.empty() || isInvalid_()) return;
  // The first notice's key (mostly the only one) is made once for both looks at the table.
  const py::object firstKey = AddrKey(notes.front().task);
  auto keyOf = [&](size_t i_) { return i_ == 0 ? firstKey : AddrKey(notes[i_].task); };
  // Mostly a notice names a task whose row is gone already (its thread's end told after
  // the row left): one look-up in the address table tells so without the table mutex.
  if (py::object ta = f_.Get(kTa); Given(ta) && PyDict_CheckExact(ta.ptr())) {
    bool any = false;
    for (size_t i = 0; i < notes.size(); ++i) {
      PyObject* v = PyDict_GetItemWithError(ta.ptr(), keyOf(i).ptr());
      if (!v && PyErr_Occurred()) throw py::error_already_set();
      if (v) {
        any = true;
        break;
      }
    }
    if (!any) return;
  }
  Scratch scratch;
  std::pmr::vector<std::pair<jobroster::EndNotice, py::object>> rows(&scratch.mr);
  {
    _LockKitHold hold(Md());
    py::object ta = f_.Get(kTa);
    if (!hold.owns() || !Given(ta)) return;
    for (size_t i = 0; i < notes.size(); ++i) {
      py::object entry = TableGet(ta, keyOf(i));
      if (Given(entry)) rows.emplace_back(notes[i], TaskOf(entry));
    }
  }
  // The tasks are asked with `__md` given: their state reads take their own mutexes. A
  // notice only says where to look; the task's own state and thread decide.
  std::pmr::vector<py::object> ended(&scratch.mr), dropped(&scratch.mr);
  std::pmr::vector<PyObject*> finished(&scratch.mr);  // of `ended`, those that HasEnded found so
  for (auto& [n, task] : rows) {
    if (!Given(task) || !jobhops::TaskFlag(task, jobhops::TaskQ::kValid)) {
      if (Given(task)) dropped.push_back(task);
      continue;
    }
    bool over, again;
    if (jobhops::TaskFlag(task, jobhops::TaskQ::kAutoEnclosed)) {
      // A thread of the application: its row lives as long as the thread, whatever a stop
      // made of its task meanwhile.
      over = !jobhops::TaskFlag(task, jobhops::TaskQ::kAlive);
      again = !over && n.threadEnded;
    } else {
      over = HasEnded(task);
      if (over) finished.push_back(task.ptr());
      again = !over && (n.threadEnded || jobhops::TaskFlag(task, jobhops::TaskQ::kTerminated));
    }
    if (over) {
      ended.push_back(task);
    } else if (again) {
      // Its thread still runs its last steps: asked again at a later request.
      jobroster::NoteTaskEnd(reinterpret_cast<const void*>(n.task), n.threadEnded);
    }
  }
  RemoveRowsOf(dropped.data(), dropped.size(), nullptr);
  std::pmr::vector<py::object> gone(&scratch.mr);
  RemoveRowsOf(ended.data(), ended.size(), &gone);
  for (py::object& t : gone) {
    const bool fin = std::find(finished.begin(), finished.end(), t.ptr()) != finished.end();
    if (ended_) {
      ended_->emplace_back(std::move(t), fin);
    } else {
      Defer(t, fin);
    }
  }
}

void _JobRosterCore::HMPCU_(py::handle keep_) {
  // The tasks found ended here come straight after those deferred before, as deferring
  // them and taking every deferred one back would place them.
  Scratch scratch;
  std::pmr::vector<std::pair<py::object, bool>> fresh(&scratch.mr);
  Settle(&fresh);
  // A task found ended when it was deferred is not asked again: an end is final.
  std::pmr::vector<std::pair<py::object, bool>> todo(&scratch.mr);
  bool anyDeferred;
  {
    std::lock_guard<std::mutex> g(gListM);
    anyDeferred = !PendingRefs().empty();
  }
  // Nothing to take nor to clean up: `__md` is not asked for (one deferred meanwhile waits
  // for the next request, as one deferred just after the take would).
  if (!anyDeferred && fresh.empty()) return;
  {
    _LockKitHold hold(Md());
    if (!hold.owns()) {
      for (auto& [t, over] : fresh) Defer(t, over);
      return;
    }
    if (anyDeferred) TakeAll(PendingRefs(), todo);
  }
  for (auto& f : fresh) {
    auto same = std::find_if(todo.begin(), todo.end(), [&f](const auto& e_) { return e_.first.is(f.first); });
    if (same == todo.end()) {
      todo.push_back(std::move(f));
    } else {
      same->second = same->second || f.second;
    }
  }
  for (auto& [t, over] : todo) {
    if (!jobhops::TaskFlag(t, jobhops::TaskQ::kValid)) continue;
    if ((keep_ && t.is(keep_)) || (!over && !HasEnded(t))) {
      Defer(t, over);
    } else {
      CleanUpNow(t, true);
    }
  }
}

// ---- asynchronous starts ----------------------------------------------------------------

bool _JobRosterCore::MarkStarting(py::handle task_) {
  _LockKitHold hold(Md());
  if (!hold.owns()) return false;
  std::lock_guard<std::mutex> g(lm_);
  const uintptr_t k = reinterpret_cast<uintptr_t>(task_.ptr());
  if (std::find(starting_.begin(), starting_.end(), k) != starting_.end()) return false;
  starting_.push_back(k);
  return true;
}

void _JobRosterCore::UnmarkStarting(py::handle task_) {
  std::lock_guard<std::mutex> g(lm_);
  auto it = std::find(starting_.begin(), starting_.end(), reinterpret_cast<uintptr_t>(task_.ptr()));
  if (it == starting_.end()) return;
  *it = starting_.back();
  starting_.pop_back();
}

bool _JobRosterCore::IsStarting(py::handle task_) const {
  std::lock_guard<std::mutex> g(lm_);
  return std::find(starting_.begin(), starting_.end(), reinterpret_cast<uintptr_t>(task_.ptr())) != starting_.end();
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
    py::object key = ThreadKey(taskInst_, Attr(taskInst_, "jobEmblem", pyx::orNone));
    py::object entry = Given(tu) && Given(key) ? py::object(tu.attr("get"_n)(key)) : py::object(py::none());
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
  Settle();
  _LockKitHold ma(Ma());
  if (!ma.owns()) return py::bool_(false);
  if (jobhops::TaskFlag(taskInst_, jobhops::TaskQ::kEnclosing) && pyx::Truth(bRemoveAutoEnclTE_)) {
    py::object entry = GetTableEntry_(py::none(), jobhops::HostThread(taskInst_), false);
    py::object old = TaskOf(entry);
    if (Given(old) && !old.is(taskInst_) && EntryAutoEnclosed(entry)) CleanUpTaskInstance_(old);
  }
  return py::bool_(AddToTable_(taskInst_));
}

}  // namespace qyr
