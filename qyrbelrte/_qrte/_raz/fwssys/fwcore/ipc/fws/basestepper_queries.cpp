// Queries, accessors, task phase and API context, text form and log prefix of a runnable.
// Each query reads a field once and answers from that reading, so a query that runs while
// the binding or the clean-up changes the field answers for the old or the new value.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

namespace qyr {

using namespace basestepper;

bool _AbsRunnable::SelfQuery(const char* name_) const { return pyx::Attr(Self(), name_, pyx::truth); }

// ---- state and capability -----------------------------------------------------------------

bool _AbsRunnable::TaskPredicate(const char* name_) const {
  py::object ft = ft_.get();
  return !ft.is_none() && jobhops::State(ft, name_);
}

namespace {
// The reading a `KnownStateScope` keeps on its thread.
struct KnownState {
  const _AbsRunnable* owner = nullptr;
  PyObject* task = nullptr;  // the task whose holder was read (kept by the runnable's field)
  uint64_t epoch = 0;        // the change count read before the state
  int32_t state = -1;        // negative: none read yet
  // The predicates (a bit per position) that the task's class, in the state its version
  // tag `tag` names, was found to keep as the runtime's own.
  unsigned int tag = 0;
  uint32_t own = 0;
  // The state command's continue answer (`ExecState`), found with the runtime's own
  // queries from the reading above at change count `cmdEpoch`, of task `cmdTask` in the
  // class state `cmdTag` names, with no cease record on `cmdJob`. Empty at each scope's
  // start and end.
  PyObject* cmdTask = nullptr;
  _AbsCoreJob* cmdJob = nullptr;
  uint64_t cmdEpoch = 0;
  unsigned int cmdTag = 0;
  // The runnable's class, found keeping its queries in the state `cmdSelfTag` names.
  PyTypeObject* cmdSelfType = nullptr;
  unsigned int cmdSelfTag = 0;
};
static_assert(std::size(taskstate::kPredicates) <= 32);
thread_local pyx::ThreadHeap<KnownState> tKnown;
}  // namespace

basestepper::KnownStateScope::KnownStateScope(const _AbsRunnable& r_)
    : saved_{tKnown->owner, tKnown->task, tKnown->epoch, tKnown->state, tKnown->tag, tKnown->own} {
  *tKnown = KnownState{&r_, nullptr, 0, -1, 0, 0};
}

basestepper::KnownStateScope::~KnownStateScope() {
  *tKnown = KnownState{saved_.owner, saved_.task, saved_.epoch, saved_.state, saved_.tag, saved_.own};
}

int32_t _AbsRunnable::KnownStateOf(py::handle ft_, _AbsCoreJob& j_) const {
  KnownState& k = *tKnown;
  // The reading kept while no change was counted, else one read kept for the next.
  const bool kept = k.owner == this;
  const uint64_t epoch = kept ? jobstate::Epoch() : 0;
  if (kept) {
    if (k.state >= 0 && k.task == ft_.ptr() && k.epoch == epoch) return k.state;
    k.state = -1;
  }
  if (j_._isInvalid()) return kNoState;
  py::object st = j_._tskState();
  if (st.is_none()) return kNoState;
  _JobCondition* jc = pyx::As<_JobCondition>(st);
  if (!jc) return kAskHolder;
  const std::optional<taskstate::S> s = jc->_GetStateID();
  if (!s) return kNoState;
  const int32_t n = static_cast<int32_t>(*s);
  if (!kept) return n;
  // An enclosing task's read may be corrected once its host thread has ended: kept only
  // where the runtime's query (no Python definition) says it encloses none.
  static const pyx::Hop<_AbsCoreJob> enclosing("isEnclosingPyThread", pyx::HopKind::kVirtual);
  _AbsCoreJob* e = enclosing.Native(ft_);
  if (!e || e->isEnclosingPyThread()) return n;
  k.task = ft_.ptr();
  k.epoch = epoch;
  k.state = n;
  return n;
}

bool _AbsRunnable::TaskPredicateAt(std::size_t at_) const {
  py::handle ft(ft_.ptr() ? ft_.ptr() : Py_None);
  if (ft.is_none()) return false;
  KnownState& k = *tKnown;
  if (k.owner == this) {
    // Asked some ten times per message: the kept reading answers while the class is in the
    // state in which this predicate was found the runtime's own (a change of it, or of a
    // base, gives it a new tag) and no change has been counted.
    const uint32_t bit = 1u << at_;
    PyTypeObject* t = Py_TYPE(ft.ptr());
    if ((k.own & bit) && k.state >= 0 && k.task == ft.ptr() && k.tag == pyx::refdetail::VersionTag(t) &&
        k.epoch == jobstate::Epoch())
      return taskstate::kPredicates[at_].second(static_cast<taskstate::S>(k.state));
    return TaskPredicateAsked(ft, at_);
  }
  return KeptPredicateAt(ft, at_);
}

[[gnu::noinline]] bool _AbsRunnable::TaskPredicateAsked(py::handle ft_, std::size_t at_) const {
  KnownState& k = *tKnown;
  // The predicate as the runtime's task defines it, of the runtime's own holder.
  if (_AbsCoreJob* j = jobhops::StateHop(at_).Native(ft_)) {
    if (const unsigned int tag = pyx::refdetail::VersionTag(Py_TYPE(ft_.ptr())); tag != k.tag) {
      k.tag = tag;
      k.own = 0;
    }
    if (k.tag != 0) k.own |= 1u << at_;
    const int32_t s = KnownStateOf(ft_, *j);
    if (s != kAskHolder) return s != kNoState && taskstate::kPredicates[at_].second(static_cast<taskstate::S>(s));
  }
  return jobhops::StateAt(ft_, at_);
}

bool _AbsRunnable::KeptPredicateAt(py::handle ft_, std::size_t at_) const {
  KeptState& k = kept_;
  const uint32_t bit = 1u << at_;
  PyTypeObject* t = Py_TYPE(ft_.ptr());
  const unsigned int tag = pyx::refdetail::VersionTag(t);
  const auto answer = [at_](int32_t s_) { return taskstate::kPredicates[at_].second(static_cast<taskstate::S>(s_)); };
  // Kept while the class is in the state in which this predicate was found the runtime's
  // own, no change has been counted and the task holds the holder read (a holder put in
  // its place through its setter counts no change).
  if (tag != 0 && (k.own & bit) && k.state >= 0 && k.task == ft_.ptr() && k.tag == tag &&
      k.epoch == jobstate::Epoch() && !k.job->_isInvalid() && k.job->_tskState().ptr() == k.holder)
    return answer(k.state);
  _AbsCoreJob* j = jobhops::StateHop(at_).Native(ft_);
  if (!j) return jobhops::StateAt(ft_, at_);
  if (tag != k.tag || k.task != ft_.ptr()) k = KeptState{ft_.ptr(), nullptr, nullptr, 0, -1, tag, 0};
  if (tag != 0) k.own |= bit;
  k.state = -1;
  // Read before the state: a change after it is counted past this reading.
  const uint64_t epoch = jobstate::Epoch();
  if (j->_isInvalid()) return false;
  py::object st = j->_tskState();
  if (st.is_none()) return false;
  _JobCondition* jc = pyx::As<_JobCondition>(st, pyx::exactly);
  if (!jc) return jobhops::StateAt(ft_, at_);
  const std::optional<taskstate::S> s = jc->_GetStateID();
  if (!s) return false;
  const int32_t n = static_cast<int32_t>(*s);
  // As in the scope: an enclosing task's read may be corrected once its host thread ended.
  static const pyx::Hop<_AbsCoreJob> enclosing("isEnclosingPyThread", pyx::HopKind::kVirtual);
  _AbsCoreJob* e = enclosing.Native(ft_);
  if (e && !e->isEnclosingPyThread()) {
    k.job = j;
    k.holder = st.ptr();
    k.epoch = epoch;
    k.state = n;
  }
  return answer(n);
}

bool _AbsRunnable::KeptPredicatesAt(uint32_t mask_, uint32_t& answers_) const {
  py::handle ft(ft_.ptr());
  if (!ft || ft.is_none()) return false;
  const unsigned int tag = pyx::refdetail::VersionTag(Py_TYPE(ft.ptr()));
  if (tag == 0) return false;
  int32_t s = -1;
  // The same conditions under which each predicate alone answers from its kept reading.
  if (const KnownState& k = *tKnown; k.owner == this) {
    if ((k.own & mask_) == mask_ && k.state >= 0 && k.task == ft.ptr() && k.tag == tag && k.epoch == jobstate::Epoch())
      s = k.state;
  } else if (const KeptState& c = kept_; (c.own & mask_) == mask_ && c.state >= 0 && c.task == ft.ptr() &&
                                         c.tag == tag && c.epoch == jobstate::Epoch() && !c.job->_isInvalid() &&
                                         c.job->_tskState().ptr() == c.holder) {
    s = c.state;
  }
  if (s < 0) return false;
  uint32_t a = 0;
  for (uint32_t m = mask_; m; m &= m - 1) {
    const std::size_t at = static_cast<std::size_t>(__builtin_ctz(m));
    if (taskstate::kPredicates[at].second(static_cast<taskstate::S>(s))) a |= 1u << at;
  }
  answers_ = a;
  return true;
}

bool _AbsRunnable::IsProviding(_ERblApiFuncTag tag_) const {
  std::shared_ptr<_ARblApiGuide> g = ag_;
  return g && g->IsProviding(tag_);
}

bool _AbsRunnable::_isAttachedToFW() const { return !_isInvalid() && !DTaskProfile().is_none(); }

py::object _AbsRunnable::_taskConfig() const {
  py::object utc = utc_.get();
  return utc.is_none() ? utc : Attr(utc, "_taskConfig");
}

py::object _AbsRunnable::jobEmblem() {
  py::object ft = ft_.get();
  return ft.is_none() ? ft : jobhops::Badge(ft);
}

py::object _AbsRunnable::taskError() {
  py::object ft = ft_.get();
  if (ft.is_none()) return ft;
  static pyx::Hop<_AbsCoreJob> hop("taskError");
  if (_AbsCoreJob* j = KeptHop(ft, hop, KeptHopAt::kTaskError)) return j->taskError();
  return pyx::Attr(ft, hop.name());
}

bool _AbsRunnable::_isInLcCeaseMode() const {
  // Asked several times per message: the runtime's own task without a cease record (the
  // usual case) answers as its state `eNone` does, without making the member.
  py::object ft = ft_.get();
  if (ft.is_none()) return false;
  static const pyx::Hop<_AbsCoreJob> hop("ceaseTLBState");
  if (const _AbsCoreJob* j = KeptHop(ft, hop, KeptHopAt::kCeaseState); j && j->_lcCeaseTLB().is_none()) return false;
  return IsCeaseMode(jobhops::CeaseState(ft));
}

_AbsCoreJob* _AbsRunnable::KeptHop(py::handle ft_, const pyx::Hop<_AbsCoreJob>& hop_, KeptHopAt at_) const {
  KeptState& k = kept_;
  const unsigned int tag = pyx::refdetail::VersionTag(Py_TYPE(ft_.ptr()));
  _AbsCoreJob*& kept = k.hops[static_cast<size_t>(at_)];
  if (kept && k.task == ft_.ptr() && tag != 0 && k.tag == tag) return kept;
  _AbsCoreJob* j = hop_.Native(ft_);
  if (j && tag != 0) {
    if (k.task != ft_.ptr() || k.tag != tag) k = KeptState{ft_.ptr(), nullptr, nullptr, 0, -1, tag, 0};
    kept = j;
  }
  return j;
}

bool _AbsRunnable::IsCeaseMode(py::handle st_) {
  // A member of the runtime's own enumeration answers by identity; anything else by its
  // property.
  static pyx::OnceObject none, cls;
  py::handle n = none.Get([] { return pyx::EnumObject(_ELcCeaseTLBState::eNone); });
  if (st_.ptr() == n.ptr()) return false;
  if (Py_TYPE(st_.ptr()) == reinterpret_cast<PyTypeObject*>(
                              cls.Get([] { return pyx::EnumClass<_ELcCeaseTLBState>(); }).ptr()))
    return true;
  static const pyx::Name kIsNone{"_isNone"};
  return !pyx::Attr(st_, kIsNone, pyx::truth);
}

_EExecutionCmdID _AbsRunnable::ExecState(bool* native_) const {
  if (native_) *native_ = false;
  // Asked three times per message: inside the scope the last continue answer stands while
  // no change was counted (each state write, a cease record's creation, the lifecycle's
  // changes), the runnable's and the task's classes are in the states they were found in,
  // the task is the same and it has no cease record (a record set through Python counts no
  // change: looked at each time).
  static const pyx::Hop<_AbsCoreJob> cease("ceaseTLBState");
  KnownState& k = *tKnown;
  py::handle ft(ft_.ptr());
  const bool scoped = k.owner == this && ft && !ft.is_none();
  if (scoped && k.cmdJob) {
    PyObject* s = runSelf_.load(std::memory_order_relaxed);
    PyTypeObject* t = Py_TYPE(ft.ptr());
    if (s && Py_TYPE(s) == k.cmdSelfType && k.cmdSelfTag != 0 &&
        pyx::refdetail::VersionTag(k.cmdSelfType) == k.cmdSelfTag && k.cmdTask == ft.ptr() && k.cmdTag != 0 &&
        pyx::refdetail::VersionTag(t) == k.cmdTag && k.cmdEpoch == jobstate::Epoch() && !_isInvalid()) {
      // The task's C++ part as the cease test finds it now (a task put in place is found anew).
      _AbsCoreJob* j = KeptHop(ft, cease, KeptHopAt::kCeaseState);
      if (j && j == k.cmdJob && j->_lcCeaseTLB().is_none()) {
        if (native_) *native_ = true;
        return xcmd::Continue();
      }
    }
    k.cmdJob = nullptr;
  }
  return ExecStateAsked(native_, ft, scoped);
}

[[gnu::noinline]] _EExecutionCmdID _AbsRunnable::ExecStateAsked(bool* native_, py::handle ft_, bool scoped_) const {
  static const pyx::Hop<_AbsCoreJob> cease("ceaseTLBState");
  KnownState& k = *tKnown;
  const py::handle ft = ft_;
  const bool scoped = scoped_;
  py::object self = Self();
  // The queries `xcmd::MapExecState2ExecCmdID` reads (the public ones read the private ones),
  // all the runtime's own or not: decided once per class of runnable.
  static pyx::KeepsCpp<11> own({"_isInvalid", "_isInLcCeaseMode", "_lcCeaseTLB", "isRunning", "_isRunning",
                                "isAborting", "_isAborting", "isFailed", "_isFailed", "isCanceling", "_isCanceling"},
                               &pyx::BoundType<_AbsRunnable>);
  if (self.is_none() || !own(Py_TYPE(self.ptr()))) return xcmd::MapExecState2ExecCmdID(self);
  PyTypeObject* selfType = Py_TYPE(self.ptr());
  const unsigned int selfTag = pyx::refdetail::VersionTag(selfType);  // the state own() found
  if (native_) *native_ = true;
  if (_isInvalid()) return xcmd::Abort();
  const uint64_t epoch = scoped ? jobstate::Epoch() : 0;
  const unsigned int tag = scoped ? pyx::refdetail::VersionTag(Py_TYPE(ft.ptr())) : 0;
  if (_isInLcCeaseMode()) {
    py::object tlb = _AbsRunnable::_lcCeaseTLB();
    static const pyx::Name kEnding{"_isEndingCease"};
    if (tlb.is_none()) return xcmd::Stop();
    return pyx::Attr(tlb, kEnding, pyx::truth) ? xcmd::Abort() : xcmd::Stop();
  }
  if (_isRunning()) {
    // Kept only where both answers came from what the count covers: the running test from
    // the scope's reading of this count, the cease test from the runtime's own task; and
    // only for the runnable's own object of its run loop (its class found keeping the
    // queries at the tag kept).
    static const std::size_t kRunning = taskstate::PredicateAt("isRunning");
    if (scoped && tag != 0 && selfTag != 0 && self.ptr() == runSelf_.load(std::memory_order_relaxed) &&
        k.tag == tag && (k.own & (1u << kRunning)) && k.state >= 0 && k.task == ft.ptr() && k.epoch == epoch &&
        jobstate::Epoch() == epoch) {
      _AbsCoreJob* j = KeptHop(ft, cease, KeptHopAt::kCeaseState);
      if (j && j->_lcCeaseTLB().is_none()) {
        k.cmdTask = ft.ptr();
        k.cmdJob = j;
        k.cmdEpoch = epoch;
        k.cmdTag = tag;
        k.cmdSelfType = selfType;
        k.cmdSelfTag = selfTag;
      }
    }
    return xcmd::Continue();
  }
  if (_isAborting() || _isFailed()) return xcmd::Abort();
  if (_isCanceling()) return xcmd::Cancel();
  return xcmd::Stop();
}

bool _AbsRunnable::_isOperating() const {
  bool counted;
  return IsOperatingCounted(counted);
}

bool _AbsRunnable::IsOperatingCounted(bool& counted_) const {
  counted_ = false;
  if (_isInvalid()) return false;
  py::object ft = ft_.get();
  if (ft.is_none()) return true;  // no cease state and no task state to read
  using taskstate::PredicateAt;
  static const std::size_t kEnded = PredicateAt("isTerminated"), kEnding = PredicateAt("isTerminating");
  static const pyx::Hop<_AbsCoreJob> cease("ceaseTLBState");
  // Asked for every dispatch target: the runtime's task read in C++ (its cease state, then
  // both predicates of one read of its state), which counts every change of these (its
  // state holder each write, the cease record's creation); anything else as before, and
  // not counted.
  _AbsCoreJob* j = jobhops::StateHop(kEnded).Native(ft);
  if (!j || jobhops::StateHop(kEnding).Native(ft) != j || cease.Native(ft) != j) {
    if (_isInLcCeaseMode()) return false;
    return !jobhops::StateInAny(ft, {kEnded, kEnding});
  }
  if (IsCeaseMode(j->ceaseTLBState())) return false;
  py::object st = j->_tskState();
  counted_ = !st.is_none() && pyx::As<_JobCondition>(st) != nullptr;
  return !j->StateInAny({kEnded, kEnding});
}

bool _AbsRunnable::DispTaskBadgeOwn(py::handle task_) const {
  static const pyx::Hop<_AbsCoreJob> badgeHop("jobEmblem");
  static const pyx::Hop<_JobEmblem> idHop("dtaskUID");
  _AbsCoreJob* j = badgeHop.Native(task_);
  if (!j) return false;
  py::object badge = j->jobEmblem();
  return badge.is_none() || idHop.Native(badge) != nullptr;
}

bool _AbsRunnable::_isFwAgent() const {
  std::optional<_ERblType> t = t_;
  return t && rbltype::IsFwRunnable(*t);
}

bool _AbsRunnable::_isXTaskAgent() const {
  std::optional<_ERblType> t = t_;
  return t && rbltype::IsXTaskRunnable(*t);
}

// ---- private queries of the run loop ------------------------------------------------------

py::object _AbsRunnable::DTaskProfile() const {
  py::object tp = tp_.get();
  if (!tp.is_none()) return tp;
  py::object ft = ft_.get();
  return ft.is_none() ? ft : py::getattr(ft, "_dtaskProfile", py::none());
}

py::object _AbsRunnable::TaskID() const {
  py::object emb = const_cast<_AbsRunnable*>(this)->jobEmblem();
  return emb.is_none() ? emb : jobhops::BadgeTaskID(emb);
}

py::object _AbsRunnable::LcCeaseState() const {
  py::object ft = ft_.get();
  return ft.is_none() ? pyx::EnumObject(_ELcCeaseTLBState::eNone) : jobhops::CeaseState(ft);
}

void _AbsRunnable::UpdateRunnableName() {
  py::object name = _dtaskName();
  if (name.is_none() && ft_.empty()) {
    py::object tp = tp_.get();
    if (!tp.is_none() && pyx::Attr(tp, "isValid", pyx::truth)) name = Attr(tp, "dtaskName");
  }
  std::string rn = name.is_none() ? ClassNameOf(*this) : basestepper::Text(_ECoreWordingKey::eMisc_TNPrefix_Runnable) + pyx::Str(name);
  rn_.exchange(py::str(rn));
}

// ---- accessors ------------------------------------------------------------------------------

py::object _AbsRunnable::_rblType() const {
  std::optional<_ERblType> t = t_;
  return t ? pyx::EnumObject(*t) : py::none();
}

py::object _AbsRunnable::_utAgent() const {
  // Read for every message delivered: the runtime's own connection in C++.
  static const pyx::Hop<_IUTaskConn> agent("_utAgent", pyx::HopKind::kVirtual);
  py::object utc = utc_.get();
  if (utc.is_none()) return utc;
  if (_IUTaskConn* l = agent.Native(utc)) return l->_utAgent();
  return pyx::Attr(utc, agent.name());
}

py::object _AbsRunnable::_dtaskName() {
  py::object emb = jobEmblem();
  return emb.is_none() ? emb : Attr(emb, "dtaskName");
}

py::object _AbsRunnable::_xrNumber() const {
  py::object ft = ft_.get();
  return ft.is_none() ? py::int_(0) : Attr(ft, "xrNumber");
}

py::object _AbsRunnable::_lcDynamicTLB() const {
  py::object ft = ft_.get();
  return ft.is_none() ? ft : Attr(ft, "lcDynamicTLB");
}

py::object _AbsRunnable::_lcCeaseTLB() const {
  py::object ft = ft_.get();
  return ft.is_none() ? ft : Attr(ft, "lcCeaseTLB");
}

py::object _AbsRunnable::_GetTaskXPhase() const {
  py::object ft = ft_.get();
  if (ft.is_none()) return pyx::EnumObject(_ETaskXPhaseID::eNA);
  static pyx::Hop<_AbsCoreJob> hop("taskXPhase");
  if (_AbsCoreJob* j = hop.Native(ft)) return j->taskXPhase();
  return pyx::Attr(ft, hop.name());
}

py::object _AbsRunnable::_GetTaskApiContext() const {
  py::object ft = ft_.get();
  if (ft.is_none()) return pyx::EnumObject(_ETaskApiContextID::eDontCare);
  static pyx::Hop<_AbsCoreJob> hop("taskApiContext");
  if (_AbsCoreJob* j = hop.Native(ft)) return j->taskApiContext();
  return pyx::Attr(ft, hop.name());
}

bool _AbsRunnable::InApiContext(py::handle ctx_) const {
  py::handle ft(ft_.ptr() ? ft_.ptr() : Py_None);
  // Asked before every wait for messages: the current slot holding it is the answer, read
  // without the data mutex that both slots of the context need; anything else (a current
  // don't-care stands for the one before it) is read in full.
  // Both hops' answers kept with the task and its class state.
  static const pyx::Hop<_AbsCoreJob> prop("taskApiContext"), get("_GetTaskApiContext", pyx::HopKind::kVirtual);
  if (ft.is_none()) return _GetTaskApiContext().is(ctx_);
  if (_AbsCoreJob* j = KeptHop(ft, prop, KeptHopAt::kApiContext);
      j && KeptHop(ft, get, KeptHopAt::kApiContextGet) == j && !j->_isInvalid() && j->HoldsApiContext(ctx_))
    return true;
  return _GetTaskApiContext().is(ctx_);
}

void _AbsRunnable::_RblSetTaskXPhase(py::handle xphaseID_) {
  py::object ft = ft_.get();
  if (ft.is_none()) return;
  static pyx::Hop<_AbsCoreJob> hop("_SetTaskXPhase");
  if (_AbsCoreJob* j = KeptHop(ft, hop, KeptHopAt::kSetPhase))
    return j->_SetTaskXPhase(py::reinterpret_borrow<py::object>(xphaseID_));
  pyx::Attr(ft, hop.name())(xphaseID_);
}

void _AbsRunnable::_RblSetTaskAContext(py::handle eACtxID_) {
  py::object ft = ft_.get();
  if (ft.is_none()) return;
  static pyx::Hop<_AbsCoreJob> hop("_SetTaskApiContext");
  if (_AbsCoreJob* j = hop.Native(ft)) return j->_SetTaskApiContext(py::reinterpret_borrow<py::object>(eACtxID_));
  pyx::Attr(ft, hop.name())(eACtxID_);
}

namespace {
const pyx::Hop<_AbsCoreJob>& IncRunHop() {
  static const pyx::Hop<_AbsCoreJob> hop("_IncEuRNumber", pyx::HopKind::kVirtual);
  return hop;
}
}  // namespace

_AbsCoreJob* _AbsRunnable::RunCounter(py::object& keep_) const {
  keep_ = ft_.get();
  return keep_.is_none() ? nullptr : KeptHop(keep_, IncRunHop(), KeptHopAt::kRunCounter);
}

void _AbsRunnable::_IncEuRNumber() { IncRunNumber(nullptr); }

void _AbsRunnable::IncRunNumber(_AbsCoreJob* counter_) {
  const pyx::Hop<_AbsCoreJob>& hop = IncRunHop();
  if (counter_) {
    counter_->CountRun();
  } else {
    py::object ft = ft_.get();
    if (ft.is_none()) return;
    if (_AbsCoreJob* j = hop.Native(ft)) {
      j->CountRun();
    } else {
      pyx::Attr(ft, hop.name())();
    }
  }
  py::object utc = utc_.get();
  if (utc.is_none()) return;
  static pyx::Hop<_IUTaskConn> link("_IncEuRNumber", pyx::HopKind::kVirtual);
  if (_IUTaskConn* l = link.Native(utc)) {
    l->_IncEuRNumber();
  } else {
    pyx::Attr(utc, hop.name())();
  }
}

py::object _AbsRunnable::_runnableName() {
  if (_isInvalid()) return py::str(ClassNameOf(*this));
  if (rn_.empty()) UpdateRunnableName();
  return rn_.get();
}

bool _AbsRunnable::_hpKA() const {
  std::shared_ptr<_ARblApiGuide> g = ag_;
  if (!g) return false;
  py::object x = g->_xcmdReturn();
  return !x.is_none() && xcmd::IsAbort(xcmd::ConvertFrom(x));
}

bool _AbsRunnable::_isStartable() const {
  py::object ft = ft_.get();
  if (ft.is_none()) return !tp_.empty();
  return pyx::Attr(ft, "isValid", pyx::truth) && !pyx::Attr(ft, "isStarted", pyx::truth);
}

// ---- text form ------------------------------------------------------------------------------

py::object _AbsRunnable::ToStringPy(bool bCompact_) {
  py::str cls(ClassNameOf(*this));
  if (_isInvalid()) return cls;
  py::object emb = jobEmblem();
  py::object prof = emb.is_none() ? DTaskProfile() : py::none();
  if (emb.is_none() && prof.is_none()) return cls;
  py::object name = emb.is_none() ? Attr(prof, "dtaskName") : emb.attr("ToString"_n)(py::arg("bCompact_") = bCompact_);
  if (name.is_none()) return cls;
  return py::str(basestepper::Text(_ECoreWordingKey::eMisc_TNPrefix_Runnable) + pyx::Str(name));
}

std::string _AbsRunnable::_ToString() { return ToStringPy(true).cast<std::string>(); }

std::string _AbsRunnable::_logPrefixCtr() {
  return basestepper::Text(_ECoreWordingKey::eMisc_LogPrefix_Runnable) +
         FormatPy(_ECoreWordingKey::eMisc_Shared_FmtStr_010, {_runnableName()}) +
         FormatPy(_ECoreWordingKey::eMisc_LogPrefix_ExecCounter, {_xrNumber()});
}

py::object _AbsRunnable::SortKey(py::handle bl_) { return bl_.attr("_sortKey"_n); }

}  // namespace qyr
