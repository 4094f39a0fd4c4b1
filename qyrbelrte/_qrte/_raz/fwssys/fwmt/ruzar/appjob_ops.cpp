// The user task's queries and operations: forwarded to the connection while the mirror
// reports it connected, answered from the mirror afterwards; the own-thread operations
// (error, queue trigger) and the class-level send.
#include <cstring>
#include <iterator>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/keptrunning.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

using namespace appjob_detail;

// ---- connection and queries ---------------------------------------------------------------

// The mirror is read on every query of the task (and several times per message sent): the
// runtime's own mirror in C++, another by its properties.
bool _AppJob::isConnected() const {
  py::object m = Get(kUtm);
  if (m.is_none()) return false;
  if (const _RUzarMirror* r = pyx::As<_RUzarMirror>(m, pyx::exactly)) return r->mrIsConnected();
  return pyx::Attr(m, "mrIsConnected", pyx::truth);
}

py::object _AppJob::utConn() const { return LinkNow().conn; }

namespace {
// The connection's state predicate `name_`, in C++ while the connection's class keeps the
// runtime's; none otherwise (asked by name then).
std::optional<bool> LinkState(py::handle c_, const char* name_) {
  using H = pyx::Hop<_AppJobLink>;
  struct P {
    const char* name = nullptr;
    bool (*pred)(_EUTaskXState) = nullptr;
  };
  static const P preds[] = {{"_isStarted", utxstate::IsStarted},   {"_isPendingRun", utxstate::IsPendingRun},
                            {"_isRunning", utxstate::IsRunning},   {"_isDone", utxstate::IsDone},
                            {"_isCanceled", utxstate::IsCanceled}, {"_isFailed", utxstate::IsFailed},
                            {"_isStopping", utxstate::IsStopping}, {"_isCanceling", utxstate::IsCanceling},
                            {"_isAborting", utxstate::IsAborting}};
  static const H hops[] = {H("_isStarted"), H("_isPendingRun"), H("_isRunning"),   H("_isDone"),    H("_isCanceled"),
                           H("_isFailed"),  H("_isStopping"),   H("_isCanceling"), H("_isAborting")};
  for (size_t i = 0; i < std::size(preds); ++i) {
    if (std::strcmp(preds[i].name, name_) != 0) continue;
    if (_AppJobLink* l = hops[i].Native(c_)) return l->StatePredicate(preds[i].pred);
    return pyx::Attr(c_, hops[i].name(), pyx::truth);
  }
  return std::nullopt;
}
}  // namespace

_AppJob::Link _AppJob::LinkNow(bool askOther_) const {
  Link l{Get(kUtm), py::none()};
  if (l.mirror.is_none()) {
    l.kept = true;
    return l;
  }
  if (const _RUzarMirror* r = pyx::As<_RUzarMirror>(l.mirror, pyx::exactly)) {
    l.kept = true;
    if (r->mrIsConnected()) l.conn = r->Get(_RUzarMirror::kC);
  } else if (askOther_ && pyx::Attr(l.mirror, "mrIsConnected", pyx::truth)) {
    l.conn = l.mirror.attr("mrUTConn"_n);
  }
  return l;
}

bool _AppJob::StateVia(const Link& l_, const char* connName_, const char* mirrorName_) const {
  if (l_.mirror.is_none()) return false;
  if (!l_.conn.is_none()) {
    if (std::optional<bool> s = LinkState(l_.conn, connName_)) return *s;
    return pyx::Attr(l_.conn, connName_, pyx::truth);
  }
  return mirrorName_ != nullptr && pyx::Attr(l_.mirror, mirrorName_, pyx::truth);
}

bool _AppJob::_isTerminated() const {
  return State("_isDone", "mrIsDone") || State("_isFailed", "mrIsFailed") || State("_isCanceled", "mrIsCanceled");
}

bool _AppJob::_isTerminating() const {
  return State("_isStopping", "mrIsStopping") || State("_isCanceling", "mrIsCanceling") ||
         State("_isAborting", "mrIsAborting");
}

py::object _AppJob::TaskConfigVia(const Link& l_) const {
  if (l_.mirror.is_none()) return py::none();
  const py::object& c = l_.conn;
  if (c.is_none()) return l_.mirror.attr("mrRUzarProfile"_n);
  // Read at every send: the runtime's own connection in C++, any other by a name made once.
  static const pyx::Hop<_AppJobLink> hop{"_taskConfig"};
  if (_AppJobLink* l = hop.Native(c)) return l->_taskConfig();
  return pyx::Attr(c, hop.name());
}

py::object _AppJob::_currentError() const {
  py::object c = isValid() ? utConn() : py::object(py::none());
  return c.is_none() ? c : py::object(c.attr("_currentError"_n));
}

int64_t _AppJob::_curRunPhaseIterationNo() const {
  py::object c = isValid() ? utConn() : py::object(py::none());
  return c.is_none() ? -1 : c.attr("_xrNumber"_n).cast<int64_t>();
}

py::object _AppJob::MirrorValueOf(py::handle mirror_, const char* name_) {
  py::object m = py::reinterpret_borrow<py::object>(mirror_);
  if (m.is_none()) return m;
  if (const _RUzarMirror* r = pyx::As<_RUzarMirror>(m, pyx::exactly)) {
    const std::string_view n(name_);
    if (n == "mrRUzarUID") return r->Get(_RUzarMirror::kUid);
    if (n == "mrRUzarProfile") return r->Get(_RUzarMirror::kXp);
  }
  return pyx::Attr(m, name_);
}

bool _AppJob::_isSyncTask() const {
  py::object prof = MirrorValue("mrRUzarProfile");
  return !prof.is_none() && appjobcfg::Flag(prof, appjobcfg::Q::kSyncTask);
}

bool _AppJob::_isErrorFree() const { return isValid() && _currentError().is_none(); }

bool _AppJob::_isFatalErrorFree() const {
  if (!isValid()) return false;
  py::object err = _currentError();
  return err.is_none() || !pyx::Attr(err, "isFatalError", pyx::truth);
}

// ---- life-cycle operations ------------------------------------------------------------------

// The connection's start, stop and join: in C++ on the runtime's own connection whose
// class keeps the member, by attribute otherwise (a stand-in, an override).
namespace {
using LinkHop = pyx::Hop<_AppJobLink>;
template <class F, class G>
py::object OnLink(py::handle c_, const LinkHop& hop_, F&& native_, G&& byName_) {
  if (_AppJobLink* l = jobhops::NativeOf(hop_, c_)) return jobhops::AsBound([&] { return native_(*l); });
  return byName_(pyx::Attr(c_, hop_.name()));
}
}  // namespace

py::object _AppJob::_Start(py::args args_, py::kwargs kwargs_) {
  py::object c = isValid() ? utConn() : py::object(py::none());
  if (c.is_none()) return py::bool_(false);
  static const LinkHop hop("_StartRUzar");
  // The connection found as `c`'s C++ object is handed on with `c` as its Python object.
  return OnLink(c, hop, [&](_AppJobLink& l) { return l._StartRUzar(args_, kwargs_, c); },
                [&](py::object m) { return py::object(m(*args_, **kwargs_)); });
}

py::object _AppJob::_Stop(py::handle bCancel_, py::handle bCleanupDriver_) {
  if (!isConnected()) return py::bool_(true);
  py::object c = utConn();
  if (c.is_none()) return py::bool_(false);
  static const LinkHop hop("_StopRUzar");
  return OnLink(c, hop, [&](_AppJobLink& l) { return l._StopRUzar(pyx::Truth(bCancel_), pyx::Truth(bCleanupDriver_)); },
                [&](py::object m) {
                  return py::object(m(py::arg("bCancel_") = bCancel_, py::arg("bCleanupDriver_") = bCleanupDriver_));
                });
}

py::object _AppJob::_Join(py::handle timeout_) {
  if (!isConnected()) return py::bool_(true);
  py::object c = utConn();
  if (c.is_none()) return py::bool_(false);
  static const LinkHop hop("_JoinRUzar");
  return OnLink(c, hop, [&](_AppJobLink& l) { return l._JoinRUzar(timeout_); },
                [&](py::object m) { return py::object(m(py::arg("timeout_") = timeout_)); });
}

bool _AppJob::_SelfCheck() {
  using S = _ETaskSelfCheckResultID;
  if (!isValid()) return false;
  py::object m = Get(kUtm);
  auto healthy = [&m] {
    return !selfcheck::IsScrNOK(pyx::EnumMemberOf<S>(m.attr("_mrSelfCheckResult"_n)).value_or(S::eScrNA));
  };
  if (!isConnected() || !State("_isStarted", "mrIsStarted")) return healthy();
  if (!healthy()) return false;
  py::object c = utConn();
  if (c.is_none()) return healthy();
  m.attr("_mrSelfCheckResult"_n) = c.attr("_PcSelfCheck"_n)();
  return healthy();
}

std::string _AppJob::_ToString(py::handle self_, bool bCompact_) {
  if (!isConnected()) {
    const std::string marker = Text(K::eMisc_Detached);
    if (!isValid()) return Text(K::eMisc_Shared_FmtStr_013, {_GeneralTools::_TypeName(self_), marker});
    return Text(K::eMisc_Shared_FmtStr_014,
                {pyx::Str(MirrorValue("mrRUzarName")), marker, pyx::Str(MirrorValue("_mrRUzarXStateAsStr"))});
  }
  std::string text = pyx::Str(MirrorValue("mrRUzarName"));
  py::object uid = MirrorValue("mrRUzarUID");
  py::object state = MirrorValue("_mrRUzarXStateAsStr");
  if (!uid.is_none() || !state.is_none()) {
    std::string mid = uid.is_none() ? std::string(_CommonDefines::_CHAR_SIGN_DASH) : pyx::Str(uid);
    if (!state.is_none()) mid += Text(K::eMisc_Shared_FmtStr_018, {pyx::Str(state)});
    text += Text(K::eMisc_Shared_FmtStr_010, {mid});
  }
  if (!bCompact_) {
    py::object cfg = _taskConfig();
    text += Text(K::eMisc_Shared_FmtStr_031, {cfg.is_none() ? pyx::Str(cfg) : pyx::Str(cfg.attr("ToString"_n)())});
  }
  return text;
}

void _AppJob::_DetachFromFW() {
  if (!isValid()) return;
  py::object cfg = _taskConfig();
  // The main task's slot is cleared first; the main-task mark stays.
  if (!cfg.is_none() && appjobcfg::Flag(cfg, appjobcfg::Q::kMainTask)) _CoreCommons::_SetMainXTask(py::none());
  py::object c = utConn();
  if (!c.is_none()) c.attr("_DisconnectRUzar"_n)(py::arg("bDetachApiRequest_") = true);
}

py::object _AppJob::_GetTaskOwnedData(py::handle bDeser_) {
  py::object m = Get(kUtm);
  return m.is_none() ? m : py::object(m.attr("_MrGetUData"_n)(py::arg("bDeser_") = bDeser_));
}

void _AppJob::_SetTaskOwnedData(py::handle tskData_, py::handle bSer_) {
  py::object m = Get(kUtm);
  if (!m.is_none()) m.attr("_MrSetUData"_n)(tskData_, py::arg("bSer_") = bSer_);
}

// ---- own-thread operations -------------------------------------------------------------------

namespace {

// The own-thread test: the application task of the calling thread (none: no such task) and
// whether it is another one than `uid_`.
struct Caller {
  py::object task;
  bool foreign = false;
};

Caller CallerOf(py::handle uid_) {
  Caller c{coregatelinkside::_APGetCurXTask()};
  if (!c.task.is_none()) c.foreign = py::object(c.task.attr("taskUID"_n)).not_equal(py::reinterpret_borrow<py::object>(uid_));
  return c;
}

}  // namespace

py::object _AppJob::_ClearCurrentError() {
  if (!isValid()) return py::bool_(false);
  if (!isConnected()) return py::bool_(true);
  py::object c = utConn();
  if (c.is_none()) return py::bool_(false);
  py::object uid = MirrorValue("mrRUzarUID");
  Caller caller = CallerOf(uid);
  if (caller.task.is_none()) return py::bool_(true);
  if (caller.foreign) {
    journalface::_LogErrorEC(EC::UE_00004, Text(K::eLogMsg_AppJob_TID_014, {pyx::Str(uid)}));
    return py::bool_(false);
  }
  return c.attr("_ClearCurrentError"_n)();
}

void _AppJob::_SetTaskError(py::handle bFatal_, py::handle errMsg_, py::handle errCode_) {
  if (!isConnected()) return;
  py::object c = utConn();
  if (c.is_none()) return;
  py::object uid = MirrorValue("mrRUzarUID");
  Caller caller = CallerOf(uid);
  if (caller.task.is_none()) return;
  if (caller.foreign) {
    K text = pyx::Truth(bFatal_) ? K::eLogMsg_AppJob_TID_026 : K::eLogMsg_AppJob_TID_025;
    journalface::_LogErrorEC(EC::UE_00005, Text(text, {pyx::Str(uid)}));
    return;
  }
  c.attr("_SetTaskError"_n)(bFatal_, errMsg_, errCode_);
}

py::object _AppJob::_TriggerQueueProcessing(py::handle bExtQueue_) {
  py::int_ refused(-1);
  if (corecommons::_WarnOnDisabledSubsysMsg(false, K::eMisc_Shared_Disabled_Subsys_Msg)) return refused;
  if (!isConnected()) return refused;
  py::object c = utConn();
  if (c.is_none()) return refused;
  py::object uid = MirrorValue("mrRUzarUID");
  py::object cfg = c.attr("_taskConfig"_n);
  const bool ext = pyx::Truth(bExtQueue_);
  const std::string internal = Text(K::eMisc_QueueType_Internal);
  const std::string external = Text(K::eMisc_QueueType_External);
  const std::string id = pyx::Str(uid);
  if (!ext && !appjobcfg::Flag(cfg, appjobcfg::Q::kIntQueue)) {
    journalface::_LogErrorEC(EC::UE_00006, Text(K::eLogMsg_AppJob_TID_005, {internal, id, internal}));
    return refused;
  }
  if (ext && !appjobcfg::Flag(cfg, appjobcfg::Q::kExtQueue)) {
    journalface::_LogErrorEC(EC::UE_00007, Text(K::eLogMsg_AppJob_TID_005, {external, id, external}));
    return refused;
  }
  if (ext && appjobcfg::Flag(cfg, appjobcfg::Q::kExtBlocking)) {
    journalface::_LogErrorEC(EC::UE_00008, Text(K::eLogMsg_AppJob_TID_023, {external, id, external}));
    return refused;
  }
  Caller caller = CallerOf(uid);
  if (caller.task.is_none()) return refused;
  if (caller.foreign) {
    journalface::_LogErrorEC(EC::UE_00009, Text(K::eLogMsg_AppJob_TID_024, {ext ? external : internal, id,
                                                                              pyx::Str(caller.task.attr("taskUID"_n))}));
    return refused;
  }
  return c.attr("_TriggerQueueProcessing"_n)(bExtQueue_);
}

namespace {

// The sending task's framework task, kept per thread as a send's header keeps its badges:
// only from exactly the runtime's task manager, while no row is filed or taken out, no task
// state, mode or run state changes and in the same process, weakly. Its state and
// connection are asked at every send.
struct KeptSender {
  msgids::WeakAnswer task;
  long long id = 0;
  friend bool operator==(const py::object& fresh_, const KeptSender& kept_) { return fresh_ == kept_.task; }
};
using KeptSenders = pyx::MemoRing<KeptSender, 2>;

py::object SenderTask(py::handle tm_, py::handle uid_, KeptSenders& kept_) {
  static pyx::Hop<_TaskManager> getTask("GetTask");
  _TaskManager* t = getTask.Native(tm_);
  if (!t) return pyx::Attr(tm_, getTask.name())(uid_, py::arg("bDoWarn_") = false);
  const long long id = msgids::KeyableID(uid_);
  std::optional<pyx::MemoKey> key;
  if (id != 0 && pyx::As<_JobRosterCore>(tm_, pyx::exactly))
    key = msgids::MemoKeyNow(tm_).Count(static_cast<uint64_t>(id));
  auto asked = [&] { return t->GetTask(py::reinterpret_borrow<py::object>(uid_), py::bool_(false)); };
  if (key) {
    py::object task;
    auto stands = [&](const KeptSender& s_) {
      task = s_.id == id ? s_.task.Target() : py::object();
      return bool(task);
    };
    // A test-only mutant: the kept sender answered whatever its key says.
    const bool unkeyed = pyx::memo::LeftOutByTest("kept-sender-key");
    if (unkeyed ? kept_.FindUnkeyed(stands, asked) : kept_.Find(*key, stands, asked)) return task;
  }
  py::object task = asked();
  if (key && !task.is_none()) {
    KeptSender s{{msgids::WeakRefTo(task)}, id};
    if (!s.task.ref.empty()) kept_.Keep(*key, std::move(s));
  }
  return task;
}

// The sending task's `isRunning` as it was read (`KeptRunning::KeyNow`, and the task itself
// in the key), for the very task and state holder it was read with, both held weakly: a
// thread's end keeps neither. A task that encloses no host thread only.
struct RunningSeen {
  pyx::AnyThreadRef task, holder;
  _AbsCoreJob* job = nullptr;
  bool answer = false;
  friend bool operator==(bool fresh_, const RunningSeen& kept_) { return fresh_ == kept_.answer; }
};
using KeptSenderRunning = pyx::Memo<RunningSeen>;

// This thread's kept senders and running answer, reached once per send (each reach of a
// thread's own variable is a call).
struct SendersKept {
  KeptSenders senders{"the sending task by id (_AppJob::_SendXMsg)"};
  KeptSenderRunning running{"the sending task's running test (_AppJob::_SendXMsg)"};
};
thread_local pyx::ThreadHeap<SendersKept> tSendersKept;

bool SenderRunning(py::handle task_, KeptSenderRunning& kept_) {
  constexpr std::size_t kAt = taskstate::PredicateAt("isRunning");
  PyTypeObject* t = Py_TYPE(task_.ptr());
  // Read before anything is asked: a change meanwhile is a miss.
  const pyx::MemoKey key = KeptRunning::KeyNow(t).Of(task_.ptr());
  auto asked = [&](RunningSeen* keep_) {
    _AbsCoreJob* j = jobhops::StateHop(kAt).Native(task_);
    if (!j) return jobhops::StateAt(task_, kAt);
    py::object st = j->_isInvalid() ? py::object(py::none()) : j->_tskState();
    _JobCondition* jc = st.is_none() ? nullptr : pyx::As<_JobCondition>(st, pyx::exactly);
    if (!jc) return jobhops::StateAt(task_, kAt);
    const std::optional<taskstate::S> s = jc->_GetStateID();
    const bool a = s && taskstate::kPredicates[kAt].second(*s);
    static const pyx::Hop<_AbsCoreJob> enclosing("isEnclosingPyThread", pyx::HopKind::kVirtual);
    _AbsCoreJob* e = keep_ && s && key.usable() ? enclosing.Native(task_) : nullptr;
    if (e && !e->isEnclosingPyThread()) {
      pyx::AnyThreadRef w = msgids::WeakRefTo(task_), wh = msgids::WeakRefTo(st);
      if (!w.empty() && !wh.empty()) *keep_ = RunningSeen{std::move(w), std::move(wh), j, a};
    }
    return a;
  };
  auto stands = [&](const RunningSeen& r_) {
    return msgids::WeakTarget(r_.task).ptr() == task_.ptr() && !r_.job->_isInvalid() &&
           msgids::WeakTarget(r_.holder).ptr() == r_.job->_tskState().ptr();
  };
  if (const RunningSeen* r = kept_.Find(key, stands, [&] { return asked(nullptr); })) return r->answer;
  RunningSeen seen;
  const bool a = asked(&seen);
  if (seen.job) kept_.Keep(key, std::move(seen));
  return a;
}

}  // namespace

py::object _AppJob::_SendXMsg(py::handle tx_, py::handle xmsg_, py::handle knownUID_, bool built_) {
  if (!tx_ || tx_.is_none()) return py::bool_(false);
  // A message the send built just now is the runtime's own and valid: not tested again.
  if (!built_) {
    const letterview::Letter msg(xmsg_);
    if (!msg.own() &&
        !pyx::IsInstance(xmsg_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore", "_LetterCore")))
      return py::bool_(false);
    if (!msg.isValid()) return py::bool_(false);
  }
  if (!knownUID_ && appjobview::IsDetached(tx_)) return py::none();
  py::object tm = _JobRoster();
  if (tm.is_none()) return tm;
  // A sender without a framework task is a dropped send, not one to warn about.
  SendersKept& kept = *tSendersKept;
  py::object task =
      SenderTask(tm, knownUID_ ? py::reinterpret_borrow<py::object>(knownUID_) : appjobview::TaskUID(tx_), kept.senders);
  if (task.is_none() || !SenderRunning(task, kept.running)) return py::none();
  py::object conn = jobhops::UtConn(task);
  if (conn.is_none()) return conn;
  static pyx::Hop<_AppJobLink> send("_SendXMsg");
  _AppJobLink* link = send.Native(conn);
  if (link && relayroute::Armed()) {
    static const pyx::Hop<_TaskManager> getTask("GetTask");
    if (getTask.Native(tm)) {
      relayroute::Note(relayroute::kAppJob, conn);
      relayroute::NoteClass(tm);
      relayroute::NoteClass(task);
    }
  }
  py::object res = link ? link->_SendXMsg(xmsg_, built_) : pyx::Attr(conn, send.name())(xmsg_);
  if (pyx::Truth(res)) return res;
  // A send refused while the framework has failed or stops is a dropped one, not a failed one.
  if (!pyx::Truth(coregatelinkside::_APIsLcErrorFree())) return py::none();
  return FwStopping() ? py::object(py::none()) : res;
}

}  // namespace qyr
