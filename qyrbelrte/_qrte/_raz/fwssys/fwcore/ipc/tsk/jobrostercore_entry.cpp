// The task table row and the helpers of the task manager's parts.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

namespace jobrostercore_detail {


bool Holds(py::handle container_, py::handle item_) {
  const int r = PySequence_Contains(container_.ptr(), item_.ptr());
  // A negative result means the host has already set an exception. Throwing it on keeps a failed
  // comparison from being read as "not contained".
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool IsHostThread(py::handle o_) {
  static pyx::OnceObject cls;
  // `Given` runs first, so a null or none handle answers false without importing `threading`. The
  // class is fetched through a static holder rather than looked up at each call.
  return Given(o_) && pyx::IsInstance(o_, cls.Get([]() -> py::object { return pyx::ImportModule("threading").attr("Thread"_n); }));
}

py::object StateObj(S s_) { return pyx::EnumObject(s_); }

py::object EntryBadge(py::handle entry_) {
  static const pyx::Hop<_TaskEntry> hop("teJobEmblem");
  return hopkit::Value(hop, entry_, [](_TaskEntry& e) { return e.teJobEmblem(); });
}
bool EntryAutoEnclosed(py::handle entry_) {
  static const pyx::Hop<_TaskEntry> hop("teIsAutoEnclosedEntry");
  return hopkit::Truth(hop, entry_, [](_TaskEntry& e) { return e.teIsAutoEnclosedEntry(); });
}
bool EntryOfXTask(py::handle entry_) {
  static const pyx::Hop<_TaskEntry> hop("teIsXTaskEntry");
  return hopkit::Truth(hop, entry_, [](_TaskEntry& e) { return e.teIsXTaskEntry(); });
}

bool IsFwTask(py::handle o_) { return Given(o_) && pyx::IsInstance<_AbsCoreJob>(o_, pyx::raising); }

// The order of the queries decides the answer. An invalid task counts as ended, and one without an
// end state does not. With an end state, a task that only encloses a thread has ended at once,
// since that thread may live on; any other must also be no longer alive. So terminated, not
// enclosing and still alive gives false.
bool HasEnded(py::handle task_) {
  // A class that keeps the four queries is asked in C++ with one look at the class (a row's
  // task is asked at every request that finds its end notice); any other query by query.
  static pyx::KeepsCpp<4> keeps({"isValid", "isTerminated", "isEnclosingPyThread", "isAlive"},
                                &pyx::BoundType<_AbsCoreJob>);
  if (_AbsCoreJob* j = keeps.Typed<_AbsCoreJob>(task_)) {
    if (!j->isValid()) return true;
    if (!j->StateInAny({taskstate::PredicateAt("isTerminated")})) return false;
    return j->BadgeFlag("isEnclosingPyThread") || !j->isAlive();
  }
  // These steps mirror the typed branch above; a change to one has to be made in the other, or the
  // answer would depend on the task's class.
  if (!jobhops::TaskFlag(task_, jobhops::TaskQ::kValid)) return true;
  if (!jobhops::TaskFlag(task_, jobhops::TaskQ::kTerminated)) return false;
  // A thread of its own may still run its last steps after the end state.
  return jobhops::TaskFlag(task_, jobhops::TaskQ::kEnclosing) || !jobhops::TaskFlag(task_, jobhops::TaskQ::kAlive);
}

bool IsServiceOf(py::handle badge_, _EFwsID fws_) {
  if (!Given(badge_) || !py::hasattr(badge_, "fwsID"_n)) return false;
  py::object id = badge_.attr("fwsID"_n);
  // The integer test comes before the conversion, so a badge whose `fwsID` is none or of another
  // kind gives false instead of an error.
  return IsInt(id) && pyx::IndexAsInt64(id) == static_cast<int64_t>(fws_);
}

std::string TracebackOf(const py::error_already_set& e_) {
  // traceback.format_exception of the caught exception, as the host prints it.
  py::object fmt = pyx::ImportAttr("traceback", "format_exception");
  py::object type = e_.type(), value = e_.value(), tb = e_.trace();
  // Each of the three parts may be a null object, which cannot be passed as a call argument, so
  // none takes its place.
  py::object lines = fmt(type ? type : py::none(), value ? value : py::none(), tb ? tb : py::none());
  // The pieces carry their own line ends, hence the empty separator.
  return py::str("").attr("join"_n)(lines).cast<std::string>();
}

void CleanUpOwn(py::handle pc_, bool own_) {
  // With `own_` false the precheck belongs to the caller and is left untouched for further use.
  if (own_ && Given(pc_)) hopkit::CleanUp(pc_);
}

}  // namespace jobrostercore_detail

using namespace jobrostercore_detail;

// ---- the row ----------------------------------------------------------------------------

_TaskEntry::_TaskEntry(py::handle taskInst_) {
  static pyx::OnceObject cls;
  py::handle absCoreJob = cls.Get([]() -> py::object {
    return pyx::ImportModule("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.basecorejob").attr("_AbsCoreJob"_n);
  });
  // When the check answers false the constructor still completes: the row exists but has no task
  // stored, so its maker cannot rely on an exception.
  if (!_GeneralTools::_IsInstance(taskInst_, absCoreJob, true)) {
    CleanUp();
    return;
  }
  ti_.Set(0, py::reinterpret_borrow<py::object>(taskInst_));
}

py::object _TaskEntry::teJobEmblem() const {
  py::object task = teTaskInst();
  // The runtime's own tasks answer in C++; others through their attribute.
  static pyx::KeepsCpp<1> keeps("jobEmblem");
  if (_AbsCoreJob* job = keeps.Typed<_AbsCoreJob>(task)) return job->jobEmblem();
  return Attr(task, "jobEmblem", pyx::orNone);
}

// The id is read through the badge, so a row whose task or badge is gone yields none rather than
// raising.
py::object _TaskEntry::teTaskID() const { return Attr(teJobEmblem(), "dtaskUID", pyx::orNone); }

py::object _TaskEntry::teTaskName() const {
  py::object badge = teJobEmblem();
  if (!Given(badge)) return py::none();
  // A null object means that the C++ reader gave no value, and the attribute is asked next. A name
  // that is none is not null, so it would be returned as it is.
  if (py::object v = BadgeValueOf(badge, "dtaskName")) return v;
  return badge.attr("dtaskName"_n);
}

bool _TaskEntry::teIsAutoEnclosedEntry() const { return pyx::Attr(teTaskInst(), "isAutoEnclosed", pyx::truthIfGiven); }

bool _TaskEntry::teIsJoinableEntry() const {
  py::object task = teTaskInst();
  // A task without a badge is refused before its host thread is looked at.
  if (!Given(task) || !Given(Attr(task, "jobEmblem", pyx::orNone))) return false;
  return _JobActsPreCheck::IsJoinableHostThread(jobhops::HostThread(task));
}

bool _TaskEntry::teIsXTaskEntry() const {
  py::object badge = teJobEmblem();
  if (!Given(badge)) return false;
  // The test is for the presence of an answer, not its value: an optional holding false returns
  // false here and does not fall through to the attribute.
  if (std::optional<bool> v = BadgeFlagOf(badge, "isDrivingXTask")) return *v;
  return pyx::Truth(badge.attr("isDrivingXTask"_n));
}

py::object _TaskEntry::teUTAgent() const {
  py::object task = teTaskInst();
  if (!EmblemTruth(Attr(task, "jobEmblem", pyx::orNone), "isDrivingXTask")) return py::none();
  // Each step hands none on, so a task without a connection, or a connection without an agent,
  // gives none.
  return Attr(Attr(task, "_utConn", pyx::orNone), "_utAgent", pyx::orNone);
}

py::object _TaskEntry::_ToStringPy(bool bPrintUID_, bool bPrintNID_) const {
  py::object task = teTaskInst();
  if (!Given(task)) return py::none();
  try {
    py::object badge = Attr(task, "jobEmblem", pyx::orNone);
    // A task cleaned up meanwhile has neither badge nor state left to show.
    if (!Given(badge)) return py::none();
    const bool nid = bPrintNID_ && _JobKit::IsNativeThreadIdSupported();
    py::object state = task.attr("dJobConditionID"_n);
    py::object stateName =
        Given(state) ? py::object(state.attr("compactName"_n).attr("lower"_n)()) : py::object(py::str("none"));
    // The order of the arguments is fixed by the wordings: task id, native thread id if shown,
    // thread id if shown, then name, enclosing, alive and state.
    std::vector<py::object> args{badge.attr("dtaskUID"_n)};
    if (nid) args.push_back(badge.attr("threadNID"_n));
    if (bPrintUID_) args.push_back(badge.attr("threadUID"_n));
    args.insert(args.end(), {badge.attr("dtaskName"_n), py::bool_(jobhops::TaskFlag(task, jobhops::TaskQ::kEnclosing)),
                             py::bool_(jobhops::TaskFlag(task, jobhops::TaskQ::kAlive)), stateName});
    // The wording must match the arguments gathered above. Both ids give seven arguments and
    // wording 012, the thread id alone six and 013, the native id alone six and 014, neither five
    // and 015.
    K id = bPrintUID_ ? (nid ? K::eLogMsg_JobRoster_TID_012 : K::eLogMsg_JobRoster_TID_013)
                      : (nid ? K::eLogMsg_JobRoster_TID_014 : K::eLogMsg_JobRoster_TID_015);
    return py::str(Text(id, args));
  } catch (const py::error_already_set&) {
    // The task may lose attributes while it is being read, so a Python error gives none, as a
    // missing task does. Other C++ exceptions still pass through.
    return py::none();
  }
}

void _TaskEntry::_CleanUp() {
  ti_.Set(0, py::none());
  // The filed keys go too: `StillFiled` refuses a row without a thread key.
  for (size_t i = 0; i < kKeyCount; ++i) keys_.Set(i, py::none());
}

void _TaskEntry::File(py::object tid_, py::object threadKey_, py::object name_, py::object host_) {
  keys_.Set(kKeyTid, std::move(tid_));
  // `StillFiled` looks the row up in the thread table by this key, so it has to equal the one the
  // row is filed under there.
  keys_.Set(kKeyThread, std::move(threadKey_));
  keys_.Set(kKeyName, std::move(name_));
  keys_.Set(kKeyHost, std::move(host_));
}

std::string _TaskEntry::_ToString() {
  py::object t = _ToStringPy();
  // None, the answer for a row with nothing to show, becomes an empty string, as it could not be
  // cast to text.
  return t.is_none() ? std::string() : t.cast<std::string>();
}

}  // namespace qyr
