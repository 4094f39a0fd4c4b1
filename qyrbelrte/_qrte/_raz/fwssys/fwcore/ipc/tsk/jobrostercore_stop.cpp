// The task manager's stop, join and self check of framework tasks, the stop-all and the
// reaction to a lifecycle failure.
#include <algorithm>
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {

// The task ids of a table, from the highest down.
std::vector<py::object> IdsDescending(py::handle tt_) {
  std::vector<py::object> ids;
  // The temporary list copies the keys of the table and the vector takes its own references, so
  // callers can go on using the ids after rows have left the table.
  for (py::handle k : py::list(py::reinterpret_borrow<py::object>(tt_))) ids.push_back(py::reinterpret_borrow<py::object>(k));
  // Python's own greater-than on the ids decides the order: 3, 11 and 7 come out as 11, 7, 3. An
  // exception raised by a comparison goes on to the caller.
  std::sort(ids.begin(), ids.end(),
            [](const py::object& a, const py::object& b) { return pyx::Truth(a.attr("__gt__"_n)(b)); });
  return ids;
}

// Builds the id text for the warnings of the lifecycle reaction. The separator is added once the
// text is non-empty, so it stands between ids and not at either end; no tasks give an empty text.
std::string IdsText(const std::vector<py::object>& tasks_) {
  std::string out;
  for (const py::object& t : tasks_) {
    if (!out.empty()) out += _CommonDefines::_CHAR_SIGN_SPACE;
    out += pyx::Str(Attr(Attr(t, "jobEmblem", pyx::orNone), "dtaskUID", pyx::orNone));
  }
  return out;
}

}  // namespace

// ---- stop by id -------------------------------------------------------------------------

py::object _JobRosterCore::StopTaskByID_(py::handle taskID_, bool bCancel_, bool bRemoveTask_,
                                         py::handle tskOpPCheck_, py::handle curTask_, bool bLA_) {
  // The return value carries the outcome: the id for a stop that was requested or may be ignored,
  // none for a refusal, an unknown id or a lock not obtained. An id that is no Python int ends
  // here, before any lock is touched.
  if (!_GeneralTools::_IsInstance(taskID_, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type)),
                                  true))
    return py::none();
  // With bLA_ the call settles first and then takes Ma() itself. The stop-all passes false because
  // it already holds Ma(), the lifecycle failure because it calls with Md() held. The hold then
  // gets a null lock, which is why owns() is asked only together with bLA_.
  if (bLA_) Settle();
  _LockKitHold ma(bLA_ ? Ma() : nullptr);
  if (bLA_ && !ma.owns()) return py::none();
  py::object task = TaskOf(GetTableEntry_(taskID_, py::none(), false));
  // A task whose row has left with its end still waits for its clean-up: its precheck
  // settles the stop, as the join finds it too.
  if (!Given(task)) task = PendingTask(taskID_);
  if (!Given(task)) return py::none();
  py::object id = py::reinterpret_borrow<py::object>(taskID_);
  // An auto-enclosed task gets neither a precheck nor a stop request: unless it is already done or
  // failed, it is set to done here and the stop counts as successful.
  if (jobhops::TaskFlag(task, jobhops::TaskQ::kAutoEnclosed)) {
    if (!pyx::Attr(task, "isDone", pyx::truthIfGiven) && !pyx::Attr(task, "isFailed", pyx::truthIfGiven))
      task.attr("_CheckSetJobCondition"_n)(StateObj(S::eDone), false);
    if (bRemoveTask_) CleanUpTaskInstance_(task);
    return id;
  }
  // Tells CleanUpOwn on each path out whether the precheck was made by this call. One handed in
  // stays the caller's to clean up.
  const bool own = !Given(tskOpPCheck_);
  py::object pc = GetTaskOpPreCheck_(task, bCancel_ ? _EJobActsID::eCancel : _EJobActsID::eStop, tskOpPCheck_);
  if (pyx::Attr(pc, "isNotApplicable", pyx::truthIfGiven) || pyx::Attr(pc, "isIgnorable", pyx::truthIfGiven)) {
    // Both answers end the request without StopTask, but ignorable is a success that returns the
    // id, with the clean-up if asked for, while not applicable returns none. The flag has to be
    // read before pc is cleaned up.
    const bool skip = pyx::Attr(pc, "isIgnorable", pyx::truthIfGiven);
    CleanUpOwn(pc, own);
    if (!skip) return py::none();
    if (bRemoveTask_) CleanUpTaskInstance_(task);
    return id;
  }
  // The task's stop only records the request; nothing here waits for the task to end.
  std::shared_ptr<_LockKitBase> s = S();
  py::object ok;
  try {
    // Where S() holds no lock, the task is passed None as semStop_.
    ok = task.attr("StopTask"_n)(py::arg("bCancel_") = bCancel_,
                               py::arg("semStop_") = s ? py::cast(s) : py::object(py::none()),
                               py::arg("tskOpPCheck_") = pc, py::arg("curTask_") = curTask_);
  } catch (...) {
    CleanUpOwn(pc, own);
    throw;
  }
  CleanUpOwn(pc, own);
  // A false answer is reported as a user error and returns none, and the task is not cleaned up
  // even if removal was asked for.
  if (!pyx::Truth(ok)) {
    UserError(EC::VUE_00028);
    return py::none();
  }
  if (bRemoveTask_) CleanUpTaskInstance_(task);
  return id;
}

// Turns the id or none of StopTaskByID_ into a bool. Errors derived from Python's Exception become
// False; KeyboardInterrupt and SystemExit do not derive from it and go on to the caller.
py::object _JobRosterCore::_StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_,
                                     py::object tskOpPCheck_) {
  if (isApiNotAvailable_()) return py::bool_(false);
  try {
    return py::bool_(Given(StopTaskByID_(taskID_, pyx::Truth(bCancel_), pyx::Truth(bRemoveTask_), tskOpPCheck_,
                                         py::none(), true)));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return py::bool_(false);
  }
}

// ---- join and self check ----------------------------------------------------------------

py::object _JobRosterCore::JoinTask4(py::object taskID_, py::object timeout_, py::object tskOpPCheck_,
                                     py::object curTask_) {
  if (isApiNotAvailable_()) return py::bool_(false);
  const bool own = !Given(tskOpPCheck_);
  Settle();
  // Declared outside the locked block, so that these references keep the task and its precheck
  // alive during the wait, even if the row is removed meanwhile.
  py::object task, pc;
  {
    _LockKitHold ma(Ma());
    if (!ma.owns()) return py::bool_(false);
    task = TaskOf(GetTableEntry_(taskID_, py::none(), false));
    // A task stopped with its row taken out still runs to its end: it is joined all the same.
    if (!Given(task) && IsInt(taskID_)) task = PendingTask(taskID_);
    // A task that is unknown or no longer valid counts as joined, since there is nothing left to
    // wait for. An unavailable manager or a lock not obtained gives False instead.
    if (!Given(task) || !jobhops::TaskFlag(task, jobhops::TaskQ::kValid)) return py::bool_(true);
    pc = GetTaskOpPreCheck_(task, _EJobActsID::eJoin, tskOpPCheck_);
    if (pyx::Attr(pc, "isNotApplicable", pyx::truthIfGiven) || pyx::Attr(pc, "isIgnorable", pyx::truthIfGiven)) {
      const bool res = pyx::Attr(pc, "isIgnorable", pyx::truthIfGiven);
      CleanUpOwn(pc, own);
      return py::bool_(res);
    }
  }
  // The join waits without any lock of the manager.
  py::object res;
  try {
    res = jobhops::JoinTask(task, timeout_, pc, curTask_);
  } catch (...) {
    CleanUpOwn(pc, own);
    throw;
  }
  CleanUpOwn(pc, own);
  return res;
}

// Looks for a task that has left the table but still waits for its clean-up. The references are
// copied under the list mutex and examined after its release, because reading and comparing the
// ids can run Python code, which must not meet this non-recursive mutex again. Tasks no longer
// valid are passed over.
py::object _JobRosterCore::PendingTask(py::handle taskID_) {
  std::vector<py::object> pending;
  {
    std::lock_guard<std::mutex> g(ListMutex());
    for (const auto& r : PendingRefs()) pending.push_back(r.get());
  }
  for (py::object& t : pending) {
    if (jobhops::TaskFlag(t, jobhops::TaskQ::kValid) && py::object(t.attr("dtaskUID"_n)).equal(taskID_)) return t;
  }
  return py::none();
}

py::object _JobRosterCore::_SelfCheckTask(py::object taskID_) {
  // Stop is the fallback answer: an id without a task is told to stop rather than to carry on.
  // Otherwise the task's own check decides.
  py::object stop = pyx::EnumObject(_ETaskSelfCheckResultID::eScrStop);
  if (isInvalidOrFailed_() || !_PcIsVitalBrokerSet()) return stop;
  py::object task = TaskOf(GetTableEntry_(taskID_, py::none(), false));
  return Given(task) ? py::object(task.attr("_SelfCheckTask"_n)()) : stop;
}

// ---- stop-all ---------------------------------------------------------------------------

py::list _JobRosterCore::StopAllTasks_(bool bCleanupStoppedTasks_, py::handle lstSkipTaskIDs_, bool bSkipStartupThrd_,
                                       bool bSkipAutoEnclosed_) {
  // Collects the tasks themselves, not their ids, and only those whose stop StopTaskByID_
  // accepted. A lock not obtained or a missing table gives an empty list.
  py::list stopped;
  _LockKitHold ma(Ma());
  if (!ma.owns()) return stopped;
  std::vector<py::object> ids;
  {
    _LockKitHold hold(Md());
    py::object tt = f_.Get(kTt);
    if (!hold.owns() || !Given(tt)) return stopped;
    ids = IdsDescending(tt);
  }
  // Stopped with the table mutex given: a stop may clean its task up.
  for (const py::object& id : ids) {
    // Each id is looked up afresh, since the stop of an earlier task may have taken this row out;
    // such an id is passed over.
    py::object entry = GetTableEntry_(id, py::none(), false);
    py::object task = TaskOf(entry);
    if (!Given(task)) continue;
    if (Given(lstSkipTaskIDs_) && Holds(lstSkipTaskIDs_, id)) {
      if (pyx::Truth(entry.attr("teIsXTaskEntry"_n))) RecordSkipped(id);
      continue;
    }
    if (bSkipStartupThrd_ && _JobKit::IsStartupThread(jobhops::HostThread(task))) continue;
    if (bSkipAutoEnclosed_ && jobhops::TaskFlag(task, jobhops::TaskQ::kAutoEnclosed)) continue;
    if (Given(StopTaskByID_(id, false, bCleanupStoppedTasks_, py::none(), py::none(), false))) stopped.append(task);
  }
  return stopped;
}

// Keeps an id once. The search and the append share one hold of the list mutex, so two threads
// cannot both add the same id.
void _JobRosterCore::RecordSkipped(py::handle id_) {
  std::lock_guard<std::mutex> g(ListMutex());
  for (const auto& r : SkippedRefs()) {
    if (r.get().equal(id_)) return;
  }
  SkippedRefs().emplace_back(py::reinterpret_borrow<py::object>(id_));
}

py::object _JobRosterCore::_StopAllTasks(py::object bCleanupStoppedTasks_, py::object lstSkipTaskIDs_) {
  // The two true arguments below leave the startup thread and auto-enclosed tasks running.
  // Settle() comes first, before StopAllTasks_ takes Ma().
  if (isInvalid_()) return py::list();
  Settle();
  return StopAllTasks_(pyx::Truth(bCleanupStoppedTasks_), lstSkipTaskIDs_, true, true);
}

// ---- lifecycle failure ------------------------------------------------------------------

py::object _JobRosterCore::_HMDivCB(py::object frcTask_) {
  HMDivDC_(frcTask_);
  return py::none();
}

// Works in two phases: it requests the stop of the other running tasks under Md(), then polls
// until they have ended and cleans them up. The failing task itself is neither stopped nor waited
// for; with none given, no task is left out on that ground.
void _JobRosterCore::HMDivDC_(py::handle frcTask_) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = 20;
  constexpr auto kLogEvery = std::chrono::milliseconds(1000);
  constexpr auto kGiveUpAfter = std::chrono::milliseconds(5000);
  if (isInvalid_()) return;
  try {
    std::vector<py::object> pending;
    {
      // The stops are requested under the table mutex; the wait below runs without it, so
      // that logging threads and ending tasks go on meanwhile.
      _LockKitHold hold(Md());
      py::object tt = f_.Get(kTt);
      if (!hold.owns() || !Given(tt)) return;
      if (jobhops::TaskFlag(frcTask_, jobhops::TaskQ::kValid) && !pyx::Attr(frcTask_, "isFailed", pyx::truthIfGiven))
        frcTask_.attr("_CheckSetJobCondition"_n)(StateObj(S::eFailed), true);
      for (const py::object& id : IdsDescending(tt)) {
        py::object entry = py::reinterpret_borrow<py::dict>(tt).attr("get"_n)(id);
        py::object task = TaskOf(entry);
        if (!Given(task) || (Given(frcTask_) && task.is(frcTask_))) continue;
        if (!pyx::Truth(entry.attr("teIsXTaskEntry"_n)) || !pyx::Attr(task, "isRunning", pyx::truthIfGiven)) continue;
        // The answer is not used: a task that has not ended is waited for whether or not the
        // request was accepted. Removal is off because the clean-up belongs to the loop below,
        // after the end of the task.
        StopTaskByID_(id, false, false, py::none(), py::none(), false);
        if (!HasEnded(task)) pending.push_back(task);
      }
    }
    // Both times count from here. With rounds of about 20 ms, the first progress warning comes
    // after about 1000 ms and further ones about a second apart; the first round later than 5000
    // ms gives up.
    const auto start = Clock::now();
    auto lastLog = start;
    // When it gives up, it says what each task it waited for is doing.
    waitnote::Note note("The framework's stop of its tasks", start + kGiveUpAfter);
    for (;;) {
      // The list is rebuilt in each round, so an ended task is cleaned up once and then dropped,
      // and the warnings name only the tasks still awaited.
      std::vector<py::object> still;
      for (py::object& t : pending) {
        if (HasEnded(t)) {
          CleanUpTaskInstance_(t);
        } else {
          still.push_back(std::move(t));
        }
      }
      pending.swap(still);
      if (pending.empty()) break;
      const auto now = Clock::now();
      if (now - start > kGiveUpAfter) {
        journalface::_LogWarning(Text(K::eLogMsg_JobRoster_TID_023, {py::str(IdsText(pending))}));
        note.RanOut([&] {
          std::vector<std::string> units;
          for (const py::object& t : pending) units.push_back(jobglance::Describe(t));
          return waitnote::EndOf(units);
        });
        break;
      }
      if (now - lastLog >= kLogEvery) {
        lastLog = now;
        journalface::_LogWarning(Text(K::eLogMsg_JobRoster_TID_020, {py::str(IdsText(pending))}));
      }
      _JobKit::SleepMS(kStep);
    }
  } catch (py::error_already_set& e) {
    // Python errors end here: a KeyboardInterrupt is booked and any other one is reported as
    // fatal, so _HMDivCB still returns none to its caller.
    if (e.matches(PyExc_KeyboardInterrupt)) {
      _CoreCommons::_BookKBI(_CoreWordingVault::GetText(K::eLogMsg_JobRoster_TID_021));
    } else {
      Fatal(EC::VFE_00994);
    }
  }
}

}  // namespace qyr
