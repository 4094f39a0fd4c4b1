// The task manager's requests on application tasks (start, stop, join), the calling
// task's bookmarks, the profile of an application task and the handling of exceptions
// caught in a request.
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/pacerport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworkerplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

using namespace jobrostercore_detail;

namespace {

constexpr const char* kWeaveFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";

using LinkHop = pyx::Hop<_IUTaskConn>;

// The connection interface as the module holds it now (asked a few times a task).
const jobhops::ModuleMember kConnCls(kWeaveFace, "_IUTaskConn");

bool IsConn(py::handle o_) { return Given(o_) && pyx::IsInstance(o_, kConnCls.Get()); }

// The frame of the three requests: a connection of the wrong kind (`bad_`) and, where a
// code is given, a disconnected one are refused with a report.
bool ConnRefused(py::handle utConn_, EC bad_, std::optional<EC> off_) {
  // True means refused, and the caller returns without using the connection. The type is checked
  // first because only a connection can be asked whether it is connected. Without a code in off_ a
  // disconnected one is still refused, but silently.
  if (!IsConn(utConn_)) {
    Fatal(bad_);
    return true;
  }
  static const LinkHop connected("_isUTConnected", pyx::HopKind::kVirtual);
  if (hopkit::Truth(connected, utConn_, [](_IUTaskConn& l) { return l._isUTConnected(); })) return false;
  if (off_) Fatal(*off_);
  return true;
}

// Front-end task exceptions and the runtime's own pass through a request unchanged.
bool PassesThrough(py::handle xcp_) {
  return qyrfault::IsRuntimeXcp(xcp_) || pyx::IsInstance(xcp_, pyx::ImportAttr("qyrbelrte.api", "ITaskException"));
}

}  // namespace

// ---- bookmarks and caught exceptions ----------------------------------------------------

py::object _JobRosterCore::BookmarkCurTask_(_EFwApiBookmarkID eFwApiBookmarkID_, py::handle curTask_) {
  // Marks the given task, or the current one if none is given, and returns it. The requests keep
  // that result and pass it back with eNA at their end, so the mark is set and reset on the same
  // task. Without a current task nothing is marked and none is returned.
  py::object task = Given(curTask_) ? py::reinterpret_borrow<py::object>(curTask_) : _GetCurTask(py::bool_(true));
  if (!Given(task)) return py::none();
  jobhops::SetBookmark(task, pyx::EnumObject(eFwApiBookmarkID_));
  return task;
}

// Answers true whatever it is given, so in WrapCaught the decision rests on PassesThrough alone.
bool _JobRosterCore::CheckForReraiseQyrFault_(py::handle, bool) { return true; }

namespace {
PyObject* gTakenBreak = nullptr;  // owned; main thread, GIL
}  // namespace

// Keeps the latest KeyboardInterrupt caught on the main thread. Py_XSETREF drops the reference to
// an earlier one, so the slot owns at most one object; other exceptions and other threads leave it
// as it is.
void rosterbreak::Note(const py::error_already_set& e_) {
  if (!e_.matches(PyExc_KeyboardInterrupt) || !_PyOS_IsMainThread()) return;
  Py_XSETREF(gTakenBreak, Py_NewRef(e_.value().ptr()));
}

// Empties the slot and hands its reference to the caller, so a noted break is delivered once. With
// nothing noted the result is a null py::object, not Python's None, and has to be tested as such.
py::object rosterbreak::Take() {
  PyObject* x = std::exchange(gTakenBreak, nullptr);
  return x ? py::reinterpret_steal<py::object>(x) : py::object();
}

// Must be called from inside a catch block: the bare throw passes on the exception being handled,
// and with none being handled it would call std::terminate. An exception that passes through is
// neither noted nor wrapped; any other comes back as a value, so the request can deal with it
// after its catch block.
py::object _JobRosterCore::WrapCaught(py::error_already_set& e_) {
  py::object xcp = e_.value();
  if (PassesThrough(xcp) && CheckForReraiseQyrFault_(xcp)) throw;
  rosterbreak::Note(e_);
  return qyrfault::WrapHostException(xcp, py::str(TracebackOf(e_)));
}

void _JobRosterCore::HandleQyrBaseXcp_(py::handle xcp_, py::handle bCausedByTMgr_, py::handle curTask_) {
  // Once the manager has failed, a further exception is not reported again.
  if (_PcIsJobRosterFailed()) return;
  if (!pyx::IsInstance(xcp_, qyrfault::_QyrBaseException())) {
    Fatal(EC::VFE_00281);
    return;
  }
  // The interrupt is looked for in the enclosed exception, because xcp_ itself is the runtime's
  // wrapper and has just been checked to be one.
  py::object cause = Attr(xcp_, "_enclosedXcp", pyx::orNone);
  if (Given(cause) && pyx::IsInstance(cause, py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)))
    _CoreCommons::_BookKBI(_CoreWordingVault::GetText(K::eLogMsg_JobRoster_TID_021), true);
  // bF_ is set only if it already holds a value; an empty optional stays empty. The lock covers
  // just this block and is free again when NotifyTMgrFailure runs. The three requests below pass
  // none here.
  if (pyx::Truth(bCausedByTMgr_)) {
    std::lock_guard<std::mutex> g(lm_);
    if (bF_.has_value()) bF_ = true;
  }
  // The bookmark tells the reader of the message which request was under way; a dash takes its
  // place when there is none.
  py::object bm = Attr(curTask_, "fwApiBookmarkID", pyx::orNone);
  std::string msg = Text(K::eLogMsg_JobRoster_TID_003, {py::str(Attr(curTask_, "dtaskName", pyx::orNone)),
                                                    Given(bm) ? py::object(bm.attr("name"_n)) : py::object(py::str("-")),
                                                    qyrfault::TextForm(xcp_)});
  NotifyTMgrFailure(EC::FE_00016, msg);
}

// ---- profile of an application task -----------------------------------------------------

py::object _JobRosterCore::CreateXTaskProfile_(py::handle utConn_, py::handle enclHThrd_, py::handle profileAttrs_) {
  // The task configuration picks the kind of profile. Either queue flag leads to a job profile
  // around a new pacer; neither flag, or no configuration, leads to a worker profile around the
  // connection itself. A refusal or an invalid profile returns none.
  static const LinkHop agent("_utAgent", pyx::HopKind::kVirtual), taskConfig("_taskConfig", pyx::HopKind::kVirtual);
  if (!IsConn(utConn_) || !Given(hopkit::Value(agent, utConn_, [](_IUTaskConn& l) { return l._utAgent(); }))) {
    Fatal(EC::VFE_00278);
    return py::none();
  }
  // An application task's rights: the default ones with the right of driving it.
  // Its value or-ed in C++: the member for it is the one the flag class's `|` answers.
  static const pyx::Name kRights{_AbsFwProfile::_ATTR_KEY_TASK_RIGHTS};
  const py::object rights = pyx::EnumObject(static_cast<_ETaskRightFlag>(
      pyx::Value(_ETaskRightFlag::eAppJob) | pyx::Value(_ETaskRightFlag::eXTaskTask)));
  // The attributes as a dictionary: a given one's copy at once, the rights alone only where
  // a constructor takes them so (the runtime's thread profile takes the rights themselves).
  py::object attrs;
  if (Given(profileAttrs_)) {
    // The copy keeps the caller's dictionary unchanged. A rights entry it already has is
    // overwritten in the copy.
    attrs = py::dict(py::reinterpret_borrow<py::object>(profileAttrs_));
    attrs[kRights.get()] = rights;
  }
  // Builds the dictionary at its first use and keeps it in attrs. The test is for a null handle,
  // which attrs still is when no attributes were given; the native worker branch below relies on
  // that to tell the two cases apart.
  auto attrsDict = [&]() -> py::object {
    if (!attrs) {
      py::dict d;
      d[kRights.get()] = rights;
      attrs = std::move(d);
    }
    return attrs;
  };
  py::object cfg = hopkit::Value(taskConfig, utConn_, [](_IUTaskConn& l) { return l._taskConfig(); });
  py::object prof;
  const appjobcfg::Direct settings(cfg);  // none: no queue
  if (!pyx::IsNone(cfg) && (settings.Flag(appjobcfg::Q::kIntQueue) || settings.Flag(appjobcfg::Q::kExtQueue))) {
    py::object rbl = pacerport::PacerClass()(utConn_);
    // A pacer without a type cannot be used. No profile has taken it over yet, so it has to be
    // cleaned up here.
    if (!Given(rbl.attr("_rblType"_n))) {
      Fatal(EC::VFE_00279);
      hopkit::CleanUp(rbl);
      return py::none();
    }
    // The runtime's own profile class is built in C++; a class put in its place or a
    // replaced constructor is called with the keywords as before.
    static const jobhops::ModuleMember jobProfCls("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobplan", "_CoreJobProfile");
    py::object cls = jobProfCls.Get();
    const py::object n = py::none();
    if (pyx::IsOwnClass<_CoreJobProfile>(cls)) {
      auto p = std::make_shared<_CoreJobProfile>();
      // The Python object has to exist before Construct runs, since Construct is handed it as its
      // first argument.
      prof = pyx::CastNew(p);
      p->Construct(prof, rbl, n, n, n, enclHThrd_, n, n, n, attrsDict());
    } else {
      prof = cls(py::arg("rbl_") = rbl, py::arg("enclHThrd_") = enclHThrd_, py::arg("tpAttrs_") = attrsDict());
    }
  } else {
    static const jobhops::ModuleMember workerProfCls("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.coreworkerplan",
                                                     "_CoreWorkerProfile");
    py::object cls = workerProfCls.Get();
    const py::object n = py::none();
    if (pyx::IsOwnClass<_CoreWorkerProfile>(cls)) {
      auto p = std::make_shared<_CoreWorkerProfile>();
      prof = pyx::CastNew(p);
      // The rights travel either inside the attributes or as the separate last argument. Calling
      // attrsDict() here would build a dictionary just for them.
      if (attrs)
        p->Construct(prof, utConn_, n, enclHThrd_, n, n, n, n, attrs);
      else
        p->Construct(prof, utConn_, n, enclHThrd_, n, n, n, n, n, rights);
    } else {
      prof = cls(py::arg("ruzarConn_") = utConn_, py::arg("enclHThrd_") = enclHThrd_, py::arg("tpAttrs_") = attrsDict());
    }
  }
  static const pyx::Hop<_AbsFwProfile> validHop("isValid");
  // Where Native yields no pointer, validity is read through the Python attribute instead.
  const _AbsFwProfile* made = validHop.Native(prof);
  if (!(made ? made->isValid() : pyx::Attr(prof, "isValid", pyx::truthIfGiven))) {
    // The runnable has to be fetched while the profile is still intact, and is cleaned up after
    // it. For a profile that is no task profile it stays none, so the caller's connection is not
    // cleaned up through it.
    py::object rbl = pyx::Attr(prof, "isTaskProfile", pyx::truthIfGiven) ? py::object(prof.attr("runnable"_n)) : py::object(py::none());
    hopkit::CleanUp(prof);
    if (Given(rbl)) hopkit::CleanUp(rbl);
    return py::none();
  }
  return prof;
}

// ---- start ------------------------------------------------------------------------------

py::object _JobRosterCore::_StartRUzar(py::object utConn_, py::object tskOpPCheck_) {
  // A connection that already has a task id starts that task through StartTask3. One without an id
  // gets a new profile, and from it a new task or thread. Either way the caller receives a plain
  // bool.
  if (isApiNotAvailable_()) return py::bool_(false);
  if (ConnRefused(utConn_, EC::VFE_00266, EC::VFE_00267)) return py::bool_(false);
  bool res = false;
  py::object curTask = py::none(), wrapped = py::none();
  try {
    curTask = BookmarkCurTask_(_EFwApiBookmarkID::eXTaskApiRequestStart);
    static const LinkHop taskUID("_taskUID", pyx::HopKind::kVirtual), taskConfig("_taskConfig", pyx::HopKind::kVirtual);
    py::object tid = hopkit::Value(taskUID, utConn_, [](_IUTaskConn& l) { return l._taskUID(); });
    py::object cfg = hopkit::Value(taskConfig, utConn_, [](_IUTaskConn& l) { return l._taskConfig(); });
    const bool sync = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kSyncTask);
    // The calling thread matters to the precheck only for a synchronous task that has no id yet.
    // The same thread then becomes the enclosing thread of the new profile below.
    py::object check = !Given(tid) && sync ? _JobKit::GetCurPyThread() : py::object(py::none());
    // A refused request keeps the calling task's bookmark.
    if (!PrecheckExecutableRequest_(tid, py::none(), check)) return py::bool_(false);
    if (Given(tid)) {
      res = pyx::Truth(StartTask3(tid, tskOpPCheck_, true));
    } else {
      py::object encl = sync ? _JobKit::GetCurPyThread() : py::object(py::none());
      py::object prof = CreateXTaskProfile_(utConn_, encl);
      py::object started = py::none();
      if (Given(prof)) {
        static const pyx::Hop<_AbsFwProfile> taskProfile("isTaskProfile");
        // This follows the choice made in CreateXTaskProfile_: a task profile is started as a
        // task, any other profile as a thread.
        started = hopkit::Truth(taskProfile, prof, [](_AbsFwProfile& p) { return p.isTaskProfile(); })
                      ? CreateStartProfiledTask_(prof, py::bool_(true), tskOpPCheck_)
                      : CreateStartThread_(prof, py::none(), py::none(), py::none(), py::bool_(true), py::none(),
                                           py::none(), py::none(), py::none(), tskOpPCheck_);
        res = Given(started);
      }
      // Only a run state that answers true to _HMLZAC() keeps the log quiet; with no run state the
      // entries are written. The first message is for a start that produced nothing, the second
      // for an object that was created but is already failed, where the result stays true.
      std::shared_ptr<_HCSLZ> rs = corecommons::RunState();
      if (!(rs && rs->_HMLZAC())) {
        py::str empty(_CommonDefines::_STR_EMPTY);
        if (!res) {
          journalface::_LogErrorEC(EC::UE_00274, Text(K::eLogMsg_JobRoster_TID_018, {empty}));
        } else if (static const pyx::Hop<_AbsCoreJob> failed("isFailed");
                   hopkit::Truth(failed, started, [](_AbsCoreJob& j) { return j.StateInAny({taskstate::PredicateAt("isFailed")}); })) {
          journalface::_LogErrorEC(EC::UE_00275, Text(K::eLogMsg_JobRoster_TID_019, {empty}));
        }
      }
    }
  } catch (py::error_already_set& e) {
    wrapped = WrapCaught(e);
  }
  // The order matters: the failure message reads the bookmark of the calling task, so the fault
  // has to be handled before the mark is set back to eNA.
  if (Given(wrapped)) HandleQyrBaseXcp_(wrapped, py::none(), curTask);
  if (Given(curTask)) BookmarkCurTask_(_EFwApiBookmarkID::eNA, curTask);
  return py::bool_(res);
}

// ---- stop -------------------------------------------------------------------------------

py::object _JobRosterCore::_StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_,
                                      py::object tskOpPCheck_) {
  if (isApiNotAvailable_()) return py::bool_(false);
  if (ConnRefused(utConn_, EC::VFE_00271, EC::VFE_00272)) return py::bool_(false);
  // tid and stopped live outside the try block because the result at the end is worked out from
  // both.
  py::object curTask = py::none(), tid = py::none(), stopped = py::none(), wrapped = py::none();
  try {
    curTask = BookmarkCurTask_(_EFwApiBookmarkID::eXTaskApiRequestStop);
    const bool teardown = appjobcfg::FlagIfGiven(utConn_.attr("_taskConfig"_n), appjobcfg::Q::kTeardownPhase);
    tid = utConn_.attr("_taskUID"_n);
    if (Given(tid)) {
      // A task with a tear-down keeps its row until its own end.
      const bool remove = pyx::Truth(bCleanupDriver_) && !teardown;
      // The last argument lets StopTaskByID_ settle and take Ma() itself. The calling task goes
      // along as well and is handed on to the task's StopTask.
      stopped = StopTaskByID_(tid, pyx::Truth(bCancel_), remove, tskOpPCheck_, curTask, true);
    }
  } catch (py::error_already_set& e) {
    wrapped = WrapCaught(e);
  }
  if (Given(wrapped)) HandleQyrBaseXcp_(wrapped, py::none(), curTask);
  if (Given(curTask)) BookmarkCurTask_(_EFwApiBookmarkID::eNA, curTask);
  // A request that failed is no success, whether or not it had read the task id.
  if (Given(wrapped)) return py::bool_(false);
  // Without an id there is nothing to stop, which counts as success. For id 5 the answer is True
  // if StopTaskByID_ gave back 5, and False if it gave none.
  return py::bool_(!Given(tid) || Given(stopped));
}

// ---- join -------------------------------------------------------------------------------

py::object _JobRosterCore::_JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_) {
  if (isApiNotAvailable_()) return py::bool_(false);
  // With no code for it, a disconnected connection makes the join return False without a report,
  // unlike start and stop.
  if (ConnRefused(utConn_, EC::VFE_00273, std::nullopt)) return py::bool_(false);
  bool res = false;
  py::object curTask = py::none(), wrapped = py::none();
  try {
    curTask = BookmarkCurTask_(_EFwApiBookmarkID::eXTaskApiRequestJoin);
    static const LinkHop taskUID("_taskUID", pyx::HopKind::kVirtual);
    py::object tid = hopkit::Value(taskUID, utConn_, [](_IUTaskConn& l) { return l._taskUID(); });
    // A connection without an id has nothing to wait for and joins at once. JoinTask4 also answers
    // True for an id it no longer finds, so a join that comes after the task's end succeeds.
    res = !Given(tid) || pyx::Truth(JoinTask4(tid, timeout_, tskOpPCheck_, curTask));
  } catch (py::error_already_set& e) {
    wrapped = WrapCaught(e);
    res = false;
  }
  // As in the other requests, the fault is handled while the join's bookmark is still set, and the
  // mark is cleared afterwards.
  if (Given(wrapped)) HandleQyrBaseXcp_(wrapped, py::none(), curTask);
  if (Given(curTask)) BookmarkCurTask_(_EFwApiBookmarkID::eNA, curTask);
  return py::bool_(res);
}

}  // namespace qyr
