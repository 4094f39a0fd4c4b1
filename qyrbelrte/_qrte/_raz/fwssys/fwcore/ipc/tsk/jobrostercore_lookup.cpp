// The task manager's look-ups: enclosing of calling threads, the calling thread's task,
// tasks by id and name, the lists and the proxy information of the lifecycle side.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {
// A new framework thread enclosing the calling host thread, or none.
py::object NewEnclosingWorker(py::handle hthrd_, bool bAEnclosed_) {
  py::object none = py::none();
  return _CoreWorker::_CreateThread(none, none, none, hthrd_, py::bool_(bAEnclosed_), py::bool_(false), none, none,
                                    none, none);
}
}  // namespace

// ---- enclosing --------------------------------------------------------------------------

py::object _JobRosterCore::EncloseCurThread_(bool bAEnclosed_, bool bSkipCheck_) {
  _LockKitHold ma(Ma());
  if (!ma.owns()) return py::none();
  py::object hthrd = _JobKit::GetCurPyThread();
  py::object entry = GetTableEntry_(py::none(), hthrd, false);
  if (Given(entry)) return TaskOf(entry);
  if (!bSkipCheck_ && !PrecheckExecutableRequest_(py::none(), py::none(), hthrd)) return py::none();
  py::object worker = NewEnclosingWorker(hthrd, bAEnclosed_);
  if (!Given(worker)) return py::none();
  if (!AddToTable_(worker)) {
    hopkit::CleanUp(worker);
    return py::none();
  }
  return worker;
}

void _JobRosterCore::NotifyTMgrFailure(_EFwErrorCode code_, const std::string& msg_) {
  journalface::_LogFatalEC(code_, msg_);
  py::object comp = pyx::EnumObject(_ELcCompID::eTMgr);
  if (!_PcIsVitalBrokerSet() || _PcHasLcCompAnyFailureState(comp)) return;
  py::object frc = journalface::_CreateLogFatalEC(true, code_, msg_, false);
  _PcNotifyLcFailure(comp, frc);
}

namespace {
// The calling thread's last look-up of its own row: the manager, the table epoch it was
// made at and the row found (or none). Dropped from any thread (the thread's end).
struct OwnRow {
  const void* tm = nullptr;
  uint64_t epoch = 0;
  pyx::AnyThreadRef entry;
};
thread_local OwnRow tOwnRow;

// Null while the class's module is not loaded (no row is one then).
PyTypeObject* RowClass() { return pyx::BoundType<_TaskEntry>(); }
}  // namespace

bool _JobRosterCore::StillFiled(py::handle entry_) const {
  const _TaskEntry* e = Given(entry_) ? pyx::As<_TaskEntry>(entry_, pyx::exactly) : nullptr;
  py::object tu = f_.Get(kTu);
  if (!e || !Given(tu) || !PyDict_CheckExact(tu.ptr())) return false;
  py::object key = e->FiledKey(_TaskEntry::kKeyThread);
  if (!Given(key)) return false;
  PyObject* v = PyDict_GetItemWithError(tu.ptr(), key.ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v == entry_.ptr();
}

py::object _JobRosterCore::OwnRowEntry() {
  // The thread's row, as looked up last while the tables have not changed since (rows of
  // other threads included); otherwise looked up under the table mutex alone.
  // A row found stays the answer while the thread table still files it under its thread
  // key (one row per key), whatever other rows came and went meanwhile.
  const uint64_t epoch = RowsEpoch().load(std::memory_order_acquire);
  if (tOwnRow.tm == this && !tOwnRow.entry.empty() && !forked_.load()) {
    py::object kept = tOwnRow.entry.get();
    // Verify mode asks whether the thread table still files the row under the thread's key
    // (under the GIL, as a changed count asks it; a table of another kind is not asked).
    auto filed = [&] {
      py::object tu = f_.Get(kTu);
      if (!Given(tu) || !PyDict_CheckExact(tu.ptr())) return true;
      py::object key = _JobKit::GetPyThreadUID(_JobKit::GetCurPyThread());
      PyObject* v = PyDict_GetItemWithError(tu.ptr(), key.ptr());
      if (!v) PyErr_Clear();
      return (v ? v : Py_None) == kept.ptr();  // none kept for a thread without a row
    };
    if (tOwnRow.epoch == epoch || pyx::memo::LeftOutByTest("kept-own-row")) {
      pyx::memo::Check("the calling thread's own row (tOwnRow)", true, filed);
      return kept;
    }
    if (StillFiled(kept)) {
      tOwnRow.epoch = epoch;
      return kept;
    }
  }
  py::object entry = GetTableEntry_(py::none(), _JobKit::GetCurPyThread(), true);
  tOwnRow.tm = this;
  tOwnRow.epoch = epoch;
  tOwnRow.entry = pyx::AnyThreadRef(entry);
  return entry;
}

std::pair<py::object, py::object> _JobRosterCore::GetCurJobEmblem_(bool bAutoEncl_) {
  const auto none = std::make_pair(py::object(py::none()), py::object(py::none()));
  py::object entry = OwnRowEntry();
  // The enclosing takes the API mutex with the table mutex given, then the thread is
  // looked up again.
  if (!Given(entry) && bAutoEncl_ &&
      !_AutoEnclosedThreadsBag::_IsProcessingCurPyThread(_JobKit::GetCurPyThread())) {
    py::object hthrd = _JobKit::GetCurPyThread();
    _AutoEnclosedThreadsBag::_AddPyThread(hthrd);
    py::object task;
    try {
      task = EncloseCurThread_(true, false);
    } catch (...) {
      _AutoEnclosedThreadsBag::_RemovePyThread(hthrd);
      throw;
    }
    _AutoEnclosedThreadsBag::_RemovePyThread(hthrd);
    if (!Given(task)) {
      Fatal(EC::VFE_00283);
      NotifyTMgrFailure(EC::FE_00030, Text(K::eLogMsg_JobRoster_TID_002, {hthrd.attr("name"_n)}));
      return none;
    }
    entry = GetTableEntry_(py::none(), hthrd, true);
  }
  const _TaskEntry* own = Given(entry) ? pyx::As<_TaskEntry>(entry, pyx::exactly) : nullptr;
  py::object badge = own ? own->teJobEmblem() : Attr(entry, "teJobEmblem", pyx::orNone);
  if (!Given(badge)) return none;
  py::object task = TaskOf(entry);
  ShutdownRule(task);
  return {badge, task};
}

bool _JobRosterCore::ShutdownRule(py::handle task_) {
  // Asked at every look-up of the calling task: the task's own class in C++.
  static pyx::Hop<_AbsCoreJob> enclosing("isEnclosingPyThread");
  if (_AbsCoreJob* j = enclosing.Native(task_); j ? !j->BadgeFlag("isEnclosingPyThread") : !jobhops::TaskFlag(task_, jobhops::TaskQ::kEnclosing))
    return false;
  if (jobhops::TaskFlag(task_, jobhops::TaskQ::kAutoEnclosed)) return false;
  py::object mon = f_.Get(kM);
  if (!pyx::Attr(mon, "isValid", pyx::truthIfGiven) || !pyx::Attr(mon, "_isCsdsEnabled", pyx::truthIfGiven)) return false;
  // The task's own record in C++ while its class keeps the reader; else by name.
  static const pyx::Hop<_AbsCoreJob> dynamic("lcDynamicTLB");
  static hopkit::ClassKeeps<_LcDynamicTLB> keepsDummy("_isDummyTLB");
  const _AbsCoreJob* dj = dynamic.Native(task_);
  if (std::shared_ptr<_LcDynamicTLB> held = dj ? dj->DynHeld() : nullptr; held && keepsDummy()) {
    if (held->_isDummyTLB()) return false;
  } else {
    py::object dyn = Attr(task_, "lcDynamicTLB", pyx::orNone);
    if (!Given(dyn) || pyx::Attr(dyn, "_isDummyTLB", pyx::truthIfGiven)) return false;
  }
  if (jobhops::TaskFlag(task_, jobhops::TaskQ::kCeasing) || !pyx::Attr(task_, "isRunning", pyx::truthIfGiven)) return false;
  // A synchronous task asking for itself learns of the coordinated shutdown by its state.
  task_.attr("_CheckSetJobCondition"_n)(StateObj(S::ePendingStopRequest), false);
  if (!pyx::Attr(task_, "isPendingStopRequest", pyx::truthIfGiven)) Fatal(EC::VFE_00284);
  return true;
}

// ---- look-ups ---------------------------------------------------------------------------

py::object _JobRosterCore::_IsCurTask(py::object taskID_) {
  if (!IsInt(taskID_) || isInvalidOrFailed_()) return py::bool_(false);
  py::object badge = GetCurJobEmblem_(false).first;
  return py::bool_(Given(badge) && py::object(badge.attr("dtaskUID"_n)).equal(taskID_));
}

py::object _JobRosterCore::_GetCurJobEmblem() {
  if (isApiNotAvailable_()) return py::none();
  return GetCurJobEmblem_(false).first;
}

py::object _JobRosterCore::_GetTask(py::object taskID_, py::object bDoWarn_) {
  if (isApiNotAvailable_() || !IsInt(taskID_)) return py::none();
  Settle();
  return TaskOf(GetTableEntry_(taskID_, py::none(), pyx::Truth(bDoWarn_)));
}

py::object _JobRosterCore::_GetJobEmblem(py::object taskID_, py::object bDoWarn_) {
  if (isApiNotAvailable_() || !IsInt(taskID_)) return py::none();
  Settle();
  // Asked for every message's receiver: the runtime's own row read in C++.
  py::object entry = GetTableEntry_(taskID_, py::none(), pyx::Truth(bDoWarn_));
  if (const _TaskEntry* own = Given(entry) ? pyx::As<_TaskEntry>(entry, pyx::exactly) : nullptr) return own->teJobEmblem();
  return Attr(entry, "teJobEmblem", pyx::orNone);
}

py::object _JobRosterCore::_GetTaskID(py::object taskName_) {
  // A name that can be no key of the name table is a caller's error, whatever the state.
  if (PyObject_Hash(taskName_.ptr()) == -1) throw py::error_already_set();
  if (isApiNotAvailable_()) return py::none();
  Settle();
  py::object entry = py::none();
  {
    _LockKitHold hold(Md());
    py::object tn = f_.Get(kTn);
    if (!hold.owns() || !Given(tn)) return py::none();
    entry = tn.attr("get"_n)(taskName_);
  }
  return Attr(entry, "teTaskID", pyx::orNone);
}

py::object _JobRosterCore::_GetTaskError(py::object taskID_) {
  if (isApiNotAvailable_()) return py::none();
  py::object task = Given(taskID_) ? _GetTask(taskID_, py::bool_(false)) : GetCurJobEmblem_(false).second;
  return Attr(task, "taskError", pyx::orNone);
}

py::object _JobRosterCore::_GetCurTask(py::object bAutoEncl_) {
  if (isInvalid_()) return py::none();
  return GetCurJobEmblem_(pyx::Truth(bAutoEncl_)).second;
}

py::object _JobRosterCore::_GetTaskErrorByTID(py::object taskID_) {
  if (isInvalid_() || !IsInt(taskID_)) return py::none();
  return Attr(TaskOf(GetTableEntry_(taskID_, py::none(), true)), "taskError", pyx::orNone);
}

// ---- the lifecycle side -----------------------------------------------------------------

std::vector<std::pair<py::object, py::object>> _JobRosterCore::XTaskRows() {
  std::vector<py::object> entries;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt);
    if (!hold.owns() || !PyDict_Check(tt.ptr())) return {};
    entries.reserve(static_cast<size_t>(PyDict_GET_SIZE(tt.ptr())));
    PyObject *key = nullptr, *value = nullptr;
    for (Py_ssize_t pos = 0; PyDict_Next(tt.ptr(), &pos, &key, &value);)
      entries.push_back(py::reinterpret_borrow<py::object>(value));
  }
  std::vector<std::pair<py::object, py::object>> rows;
  for (const py::object& e : entries) {
    if (!EntryOfXTask(e)) continue;
    py::object task = TaskOf(e);
    if (!Given(task)) continue;
    rows.emplace_back(std::move(task), Attr(e, "teUTAgent", pyx::orNone));
  }
  return rows;
}

py::object _JobRosterCore::_GetXTasks(py::object bRunningOnly_, py::object bJoinableOnly_, py::object bUID_,
                                      py::object lstUIDs_) {
  py::list res;
  py::object refused = py::none();
  if (isInvalid_()) return py::make_tuple(res, refused);
  const bool running = pyx::Truth(bRunningOnly_), joinable = pyx::Truth(bJoinableOnly_), uid = pyx::Truth(bUID_);
  const bool wanted = Given(lstUIDs_);
  Settle();
  _LockKitHold hold(Md());
  py::object tt = f_.Get(kTt);
  if (!hold.owns() || !Given(tt) || py::len(tt) == 0) return py::make_tuple(res, refused);
  py::list found;
  for (py::handle tid : py::list(tt)) {
    py::object entry = tt[tid];
    const bool asked = wanted && Holds(lstUIDs_, tid);
    if (asked) found.append(tid);
    if (!Given(EntryBadge(entry)) || !EntryOfXTask(entry)) continue;
    py::object task = TaskOf(entry);
    if (running ? !pyx::Attr(task, "isRunning", pyx::truthIfGiven) : (!pyx::Attr(task, "isStarted", pyx::truthIfGiven) || jobhops::TaskFlag(task, jobhops::TaskQ::kTerminated))) continue;
    if (wanted && !asked) continue;
    if (joinable && !pyx::Truth(entry.attr("teIsJoinableEntry"_n))) {
      if (refused.is_none()) refused = py::list();
      refused.attr("append"_n)(tid);
      continue;
    }
    py::object item = py::reinterpret_borrow<py::object>(tid);
    if (!uid) item = Attr(entry.attr("teUTAgent"_n), "_xtInst", pyx::orNone);
    if (Given(item)) res.append(item);
  }
  if (joinable && wanted && py::len(found) != py::len(lstUIDs_)) {
    std::vector<std::string> missing;
    for (py::handle id : lstUIDs_) {
      if (!Holds(found, id)) missing.push_back(pyx::Str(id));
    }
    std::string joined;
    for (size_t i = 0; i < missing.size(); ++i) joined += (i ? _CommonDefines::_CHAR_SIGN_SPACE : "") + missing[i];
    journalface::_LogWarning(Text(K::eLogMsg_JobRoster_TID_016, {py::str(joined)}));
  }
  return py::make_tuple(res, refused);
}

py::object _JobRosterCore::_GetProxyInfoReplacementData() {
  if (isInvalid_()) return py::make_tuple(py::none(), py::none());
  // Asked for every log line: the calling thread's own row as its last look-up kept it.
  {
    _LockKitHold hold(Md());
    if (!hold.owns() || !Given(f_.Get(kTu))) return py::make_tuple(py::none(), py::none());
  }
  py::object entry = OwnRowEntry();
  if (!Given(entry)) return py::make_tuple(_JobKit::GetCurPyThread().attr("name"_n), py::bool_(false));
  if (const _TaskEntry* e = pyx::As<_TaskEntry>(entry, pyx::exactlyOf(RowClass())))
    return py::make_tuple(e->teTaskName(), py::bool_(e->teIsXTaskEntry()));
  return py::make_tuple(entry.attr("teTaskName"_n), entry.attr("teIsXTaskEntry"_n));
}

py::object _JobRosterCore::_HMDivCH() {
  std::shared_ptr<_HCSLZ> rs = corecommons::RunState();
  return py::bool_(rs && rs->_HMLZAC());
}

}  // namespace qyr
