/*
 * Reads a live task into a plain Look record, words that record as one line of text, and opens and
 * closes the tally that a task's run keeps. LookAt collects the fields and Describe words them
 * against the current tick time, while DescribeID first finds its task by looking at the rows of
 * AppTasks in turn. Task objects are read inside pyx::Quietly blocks that write into variables
 * declared outside them, so a look may be only partly filled and the wording has to cope with
 * empty fields. OpenRun must come before CloseRun on the same optional, and CloseRun does nothing
 * while that optional is empty.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"

#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterfront.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobphasekinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::jobglance {

namespace {

using P = _ETaskXPhaseID;
using S = _JobCondition::_EState;

// Scans the name and member rows in order, so the first row wins if two share a value. A leading
// 'e' is dropped: eXTaskRun becomes "XTaskRun".
template <class Members, class E>
std::string CompactName(int v_) {
  for (const auto& [name, member] : Members::kRows)
    if (static_cast<int>(member) == v_) return name[0] == 'e' ? std::string(name + 1) : std::string(name);
  return {};
}

std::optional<int64_t> IntOf(py::handle v_) { return v_ ? jobids::IntValue(v_) : std::nullopt; }

// An enumeration member's value, or none.
std::optional<int> MemberValue(py::handle m_) {
  if (!m_ || m_.is_none()) return std::nullopt;
  // An int, which includes an IntEnum member, is taken as it is; another object is asked for its
  // "value". An int 5 and an enum member whose value is 5 both give 5.
  const std::optional<int64_t> v = IntOf(PyLong_Check(m_.ptr()) ? py::object(py::reinterpret_borrow<py::object>(m_))
                                                               : pyx::Attr(m_, "value"_n, pyx::orNone));
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// One decimal is kept: 12340000000 ns gives "12.3 s", and 40 ms gives "0.0 s". Even the widest
// int64 value needs only 15 characters, so the buffer cannot cut the text.
std::string Seconds(int64_t ns_) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.1f s", static_cast<double>(ns_) / 1e9);
  return buf;
}

// The task's configuration through its connection (none where it has none).
py::object ConfigOf(py::handle conn_) {
  if (!conn_ || conn_.is_none()) return py::none();
  static const pyx::Hop<_IUTaskConn> taskConfig("_taskConfig", pyx::HopKind::kVirtual);
  return hopkit::Value(taskConfig, conn_, [](_IUTaskConn& c) { return c._taskConfig(); });
}

// Takes None but not a null handle, for which is_none() is false.
std::string AliasOfConfig(py::handle cfg_) {
  if (cfg_.is_none()) return {};
  py::object a = appjobcfg::Value(cfg_, appjobcfg::V::kAlias);
  return a.is_none() ? std::string() : pyx::Str(a);
}

}  // namespace

// Both phase families map to the same words. The results are string literals, so a Look can keep
// the bare pointer without owning it.
const char* CallbackOf(int phase_) {
  switch (static_cast<P>(phase_)) {
    case P::eRblSetup:
    case P::eXTaskSetup: return "setup";
    case P::eRblRun:
    case P::eXTaskRun: return "run";
    case P::eRblTeardown:
    case P::eXTaskTeardown: return "teardown";
    case P::eRblProcExtMsg:
    case P::eRblProcExtQueue:
    case P::eXTaskProcExtMsg: return "onMessage";
    default: break;
  }
  return nullptr;
}

std::string StateName(int state_) { return CompactName<_JobCondition::_EState_Members, S>(state_); }
std::string PhaseName(int phase_) { return CompactName<_ETaskXPhaseID_Members, P>(phase_); }

Look LookAt(py::handle task_) {
  Look l;
  pyx::Quietly([&] {
    // For an object that is not a _AbsCoreJob, j is null and each read below goes by attribute
    // name instead.
    _AbsCoreJob* j = pyx::As<_AbsCoreJob>(task_);
    py::object tid = j ? j->BadgeValue("dtaskUID") : pyx::Attr(task_, "dtaskUID"_n, pyx::orNone);
    if (std::optional<int64_t> v = IntOf(tid)) l.tid = *v;
    py::object name = j ? j->BadgeValue("dtaskName") : pyx::Attr(task_, "dtaskName"_n, pyx::orNone);
    if (!name.is_none()) l.name = pyx::Str(name);
    l.state = MemberValue(j ? j->dJobConditionID() : pyx::Attr(task_, "dJobConditionID"_n, pyx::orNone));
    if (l.state) l.stateName = StateName(*l.state);
    l.phase = MemberValue(j ? j->taskXPhase() : pyx::Attr(task_, "taskXPhase"_n, pyx::orNone));
    if (l.phase) {
      l.phaseName = PhaseName(*l.phase);
      l.callback = CallbackOf(*l.phase);
    }
    // The phase's start: when the task's lifecycle record last took a phase (a state change
    // meanwhile, a stop request among them, leaves it).
    std::shared_ptr<_LcDynamicTLB> held = j ? j->DynHeld() : nullptr;
    const _LcDynamicTLB* d = held.get();
    py::object dyn;
    if (!d) {
      // The reference sits in dyn, declared outside this branch, so that the record stays alive
      // until its ticks are read below; held does the same for the C++ path.
      dyn = j ? j->lcDynamicTLB() : pyx::Attr(task_, "lcDynamicTLB"_n, pyx::orNone);
      d = pyx::As<_LcDynamicTLB>(dyn);
    }
    // A dummy record leaves sinceNS at 0, which Describe takes as not known.
    if (d && !d->_isDummyTLB()) l.sinceNS = d->PhaseTicks();
    // Needs l.tid from above. The tally's alias comes first; the connection's configuration is
    // asked only when the tally has none and the task is a C++ one.
    if (std::optional<std::string> a = jobtally::AliasOf(l.tid)) {
      l.alias = *a;
    } else if (j) {
      l.alias = AliasOfConfig(ConfigOf(j->_utConn()));
    }
  });
  return l;
}

std::string Describe(const Look& look_, int64_t nowNS_) {
  std::string t = "task " + std::to_string(look_.tid);
  if (!look_.alias.empty()) t += " \"" + look_.alias + "\"";
  std::string what = look_.stateName.empty() ? std::string("state unknown") : look_.stateName;
  // Both times must come from the same tick clock. A start of 2000000000 and a now of 5500000000
  // give "3.5 s"; an unknown start, or one not before now, leaves the span empty and the "for"
  // part out.
  const std::string span = look_.sinceNS > 0 && nowNS_ > look_.sinceNS ? Seconds(nowNS_ - look_.sinceNS) : "";
  if (look_.callback) {
    what += std::string(", in its ") + look_.callback + " callback";
    if (!span.empty()) what += " for " + span;
  } else if (look_.phase && static_cast<P>(*look_.phase) == P::eFwHandling) {
    // Between callbacks: a task driven by its messages waits for the next one.
    const std::optional<uint8_t> kind = jobtally::KindOf(look_.tid);
    // Blocking is tested before cyclic, so a task with both flags is said to wait for a message. A
    // task without a tally falls through to the last wording.
    what += kind && (*kind & jobtally::kBlocking) ? ", waiting for a message"
            : kind && (*kind & jobtally::kCyclic)  ? ", between its cycles"
                                                   : ", in no callback";
    if (!span.empty()) what += " for " + span;
  } else if (!look_.phaseName.empty()) {
    what += ", phase " + look_.phaseName;
  }
  return t + " (" + what + ")";
}

std::string Describe(py::handle task_) { return Describe(LookAt(task_), pyx::clock::TicksNS()); }

std::string DescribeID(int64_t tid_) {
  for (const auto& [task, agent] : AppTasks()) {
    Look l = LookAt(task);
    if (l.tid == tid_) return Describe(l, pyx::clock::TicksNS());
  }
  std::string t = "task " + std::to_string(tid_);
  // The tally can still name a task that the table no longer lists.
  if (std::optional<std::string> a = jobtally::AliasOf(tid_)) t += " \"" + *a + "\"";
  return t;
}

std::string DescribeAppTask(py::handle xtask_) {
  std::optional<int64_t> tid;
  pyx::Quietly([&] { tid = IntOf(pyx::Attr(xtask_, "taskUID"_n, pyx::orNone)); });
  return tid ? DescribeID(*tid) : std::string("a task whose id is not known");
}

void OpenRun(std::optional<jobtally::Run>& run_, py::handle tid_, py::handle conn_,
             std::shared_ptr<const jobtally::QueueMarks> queue_) {
  if (!conn_ || conn_.is_none()) return;
  std::optional<int64_t> tid;
  std::string alias;
  uint8_t kind = 0;
  pyx::Quietly([&] {
    tid = IntOf(tid_);
    py::object cfg = ConfigOf(conn_);
    // Leaves only the lambda: with the id already read, the run is still opened below, with an
    // empty alias and kind 0.
    if (cfg.is_none()) return;
    using Q = appjobcfg::Q;
    alias = AliasOfConfig(cfg);
    if (appjobcfg::Flag(cfg, Q::kSyncTask)) kind |= jobtally::kSync;
    if (appjobcfg::Flag(cfg, Q::kMainTask)) kind |= jobtally::kMain;
    if (appjobcfg::Flag(cfg, Q::kExtQueue)) kind |= jobtally::kMessages;
    if (appjobcfg::Flag(cfg, Q::kExtBlocking)) kind |= jobtally::kBlocking;
    if (appjobcfg::Flag(cfg, Q::kRunPhase)) {
      // A run phase alone does not make a task cyclic: a period of 100 sets the flag, while 0 or
      // no value leaves it clear.
      const std::optional<int64_t> period = IntOf(appjobcfg::Value(cfg, appjobcfg::V::kRunFreqMS));
      if (period && *period > 0) kind |= jobtally::kCyclic;
    }
  });
  // emplace destroys a Run that the optional already holds before it builds the new one. Without
  // an id, run_ is left as it was.
  if (tid) run_.emplace(*tid, std::move(alias), kind, std::move(queue_));
}

void CloseRun(std::optional<jobtally::Run>& run_, _AbsCoreJob& job_) {
  if (!run_) return;
  std::optional<int> state;
  // If the state cannot be read it stays empty, and the run is ended all the same. The optional
  // keeps its Run afterwards.
  pyx::Quietly([&] { state = MemberValue(job_.dJobConditionID()); });
  run_->Ended(state);
}

std::vector<std::pair<py::object, py::object>> AppTasks() {
  py::object tm = _TJobRoster();
  _JobRosterCore* core = pyx::As<_JobRosterCore>(tm);
  if (!core) return {};
  // The rows own references, so the tasks stay alive while a caller walks the list.
  return core->XTaskRows();
}

}  // namespace qyr::jobglance
