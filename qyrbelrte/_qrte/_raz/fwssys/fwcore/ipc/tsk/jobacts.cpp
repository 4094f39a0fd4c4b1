/*
 * Turns an operation, a task state and two facts about the host thread into a call type through
 * the pure table Decide. A pre-check object (Create, then Update) and the object-free Verdict both
 * consult that table: they test the argument classes, read the state, ask _JobKit about the host
 * thread and only then decide. KeptStart passes a finished verdict to a later Take on the same
 * thread through a thread-local chain, so its instances must nest like scopes.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

using ActID = _EJobActsID;
using CT = _EJobActsCTID;
using S = _JobCondition::_EState;

constexpr const char* kJobActs = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobacts";
constexpr const char* kJobKit = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";

// The host thread class as the module holds it now (kept by its namespace's version tag).
const jobhops::ModuleMember kHostThreadCls(kJobKit, "_PyThread");

bool IsHostThread(py::handle obj_) { return pyx::IsInstance(obj_, kHostThreadCls.Get()); }

}  // namespace

namespace jobacts {

const char* Name(ActID i) {
  static constexpr const char* kNames[] = {"eStart", "eRestart", "eStop", "eCancel", "eJoin"};
  return kNames[static_cast<int>(i)];
}

const char* Name(CT c) {
  static constexpr const char* kNames[] = {"eNA", "eIgnore", "eSyncOP", "eASyncOP"};
  // The values begin at eNA = -1, hence the shift by one: eNA reads entry 0 and eASyncOP, which is
  // 2, reads entry 3. The names must keep the enum's order.
  return kNames[static_cast<int>(c) + 1];
}

// Each return narrows what the later tests have to cover, so their order matters. A stop on a
// running task gives eSyncOP, while the same stop on one that is terminating but not running gives
// eIgnore.
CT Decide(ActID op_, S state_, bool bOwnThread_, bool bJoinable_) {
  const CT startType = bOwnThread_ ? CT::eSyncOP : CT::eASyncOP;
  const bool stop = IsStop(op_) || IsCancel(op_);
  if (!taskstate::IsStarted(state_)) {
    if (IsStart(op_) || IsRestart(op_)) return startType;
    // Before the start there is nothing to stop, cancel or wait for, so these requests are dropped
    // without counting as errors.
    return CT::eIgnore;
  }
  if (!taskstate::IsTerminating(state_) && !taskstate::IsRunning(state_)) {
    // Start pending or ended: only a restart applies.
    if (IsStart(op_)) return CT::eNA;
    if (IsRestart(op_)) return startType;
    return CT::eIgnore;
  }
  // Running or terminating.
  if (IsStart(op_) || IsRestart(op_)) return CT::eNA;
  if (stop) return taskstate::IsRunning(state_) ? CT::eSyncOP : CT::eIgnore;
  // Only a join gets this far, the other four operations having returned above. On its own thread
  // it is ignored, since a thread that waited for its own end would never get there.
  if (!bJoinable_) return CT::eNA;
  return bOwnThread_ ? CT::eIgnore : CT::eSyncOP;
}

}  // namespace jobacts

std::shared_ptr<_JobActsPreCheck> _JobActsPreCheck::Create(py::handle taskOpID_, py::handle tskState_,
                                                           py::handle dhThrd_, py::handle bEnclHThrd_,
                                                           bool bReportErr_) {
  auto p = std::make_shared<_JobActsPreCheck>();
  // The tests stop at the first failure, so with several wrong arguments only the first is
  // reported.
  if (!_GeneralTools::_IsInstance(taskOpID_, pyx::EnumClassIn<ActID>(kJobActs), true) ||
      !_GeneralTools::_IsInstance(tskState_, pyx::TypeOf<_JobCondition>(), true) ||
      !_GeneralTools::_IsInstance(dhThrd_, kHostThreadCls.Get(), true)) {
    p->CleanUp();
    return p;
  }
  p->bE_ = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(bEnclHThrd_));
  p->id_ = static_cast<ActID>(pyx::EnumValueClamped(taskOpID_));
  p->dht_ = pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(dhThrd_));
  // Shares ownership of the C++ state holder, which therefore outlives the Python argument if need
  // be.
  p->tst_ = py::reinterpret_borrow<py::object>(tskState_).cast<std::shared_ptr<_JobCondition>>();
  // Set ahead of Update, which returns without storing when tst_ is null; the stored value then
  // agrees with the eNA it answers.
  p->idct_ = CT::eNA;
  p->Update(py::none(), bReportErr_);
  return p;
}

std::optional<CT> _JobActsPreCheck::Verdict(ActID op_, py::handle tskState_, py::handle dhThrd_, bool bReportErr_) {
  // The operation is the runtime's own member: Create's test of it always passes.
  if (!_GeneralTools::_IsInstance(tskState_, pyx::TypeOf<_JobCondition>(), true) ||
      !_GeneralTools::_IsInstance(dhThrd_, kHostThreadCls.Get(), true))
    return std::nullopt;
  // Held for the reads (they may give the GIL up).
  const py::object stateObj = py::reinterpret_borrow<py::object>(tskState_), host = py::reinterpret_borrow<py::object>(dhThrd_);
  // As Create's cast: an object that only claims the class raises.
  std::shared_ptr<_JobCondition> held;
  // tst is a bare pointer that lives on stateObj or, after the fallback cast, on held; both must
  // stay in scope until the last read through it.
  _JobCondition* tst = pyx::As<_JobCondition>(stateObj);
  if (!tst) {
    held = stateObj.cast<std::shared_ptr<_JobCondition>>();
    tst = held.get();
  }
  if (!tst) return CT::eNA;
  std::optional<S> state = tst->isValid() ? tst->_GetStateID() : std::nullopt;
  // An invalid holder gives eNA without a report, whereas an eNA from the table is reported on
  // request. Update draws the same line.
  if (!state) return CT::eNA;
  const bool own = _JobKit::IsCurPyThread(host);
  // Only a join's decision reads whether the thread can be joined (asked once a start).
  const bool joinable =
      own || op_ != ActID::eJoin || (!_JobKit::IsStartupThread(host) && !_JobKit::IsMainPyThread(host));
  const CT ct = jobacts::Decide(op_, *state, own, joinable);
  if (ct == CT::eNA && bReportErr_) report::UserError(_EFwErrorCode::VUE_00012);
  return ct;
}

bool _JobActsPreCheck::OwnUseKept() {
  // isSynchronous is not among the names tested, so a request that starts to ask it in C++ must
  // have it added here.
  static pyx::KeepsCpp<4> keeps({"isNotApplicable", "isIgnorable", "isASynchronous", "CleanUp"});
  PyTypeObject* own = pyx::BoundType<_JobActsPreCheck>();
  return own && keeps(own);
}

bool _JobActsPreCheck::IsJoinableHostThread(py::handle hostThrd_) {
  if (!IsHostThread(hostThrd_)) return false;
  // Not the bJoinable_ that Decide gets: there the calling thread counts as joinable and the main
  // thread is tested for, here neither holds.
  return !_JobKit::IsCurPyThread(hostThrd_) && !_JobKit::IsStartupThread(hostThrd_);
}

// eNA is a stored value, not a missing one: with idct_ empty even isNotApplicable answers false.
bool _JobActsPreCheck::Is(bool (*pred)(CT)) const { return idct_ && pred(*idct_); }

CT _JobActsPreCheck::Update(py::handle taskOpID_, bool bReportErr_) {
  // A local share keeps the holder alive should a clean-up reset tst_ during the reads below.
  std::shared_ptr<_JobCondition> tst = tst_;
  if (!tst) return CT::eNA;
  if (taskOpID_ && !taskOpID_.is_none()) {
    // An operation of the wrong class answers eNA but leaves id_ and idct_ alone, so the queries
    // go on telling the previous decision.
    if (!_GeneralTools::_IsInstance(taskOpID_, pyx::EnumClassIn<ActID>(kJobActs), true)) return CT::eNA;
    id_ = static_cast<ActID>(pyx::EnumValueClamped(taskOpID_));
  }
  if (!id_) {
    idct_ = CT::eNA;
    return CT::eNA;
  }
  // Operation and host are copied before the state is read, so one decision rests on one set of
  // values even if the fields are reset midway.
  const ActID op = *id_;
  py::object host = dht_.get();
  std::optional<S> state = tst->isValid() ? tst->_GetStateID() : std::nullopt;
  CT ct = CT::eNA;
  if (state) {
    const bool own = _JobKit::IsCurPyThread(host);
    const bool joinable = own || (!_JobKit::IsStartupThread(host) && !_JobKit::IsMainPyThread(host));
    ct = jobacts::Decide(op, *state, own, joinable);
    if (ct == CT::eNA && bReportErr_) report::UserError(_EFwErrorCode::VUE_00012);
  }
  // A clean-up that ran meanwhile (the reads may give the GIL up) is not undone.
  if (tst_) idct_ = ct;
  return ct;
}

std::optional<std::string> _JobActsPreCheck::ToStringOpt() const {
  if (!id_) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_001,
                                       {jobacts::Name(*id_), idct_ ? jobacts::Name(*idct_) : "None"});
}

void _JobActsPreCheck::_CleanUp() {
  bE_.reset();
  id_.reset();
  dht_.reset();
  // Update takes an empty tst_ as the sign of a clean-up and then stores no verdict, so this reset
  // must stay with that of idct_.
  tst_.reset();
  idct_.reset();
}

// ---- a start's kept verdict -------------------------------------------------------------

namespace jobacts {
namespace {
// Under the interpreter lock; one per thread, so that starts on other threads never meet it.
thread_local KeptStart* tKept = nullptr;
}  // namespace

// Addresses are kept without taking references, so the caller must keep task, state and host alive
// as long as this object. The types are recorded too because a Python object can change its class
// and keep its address.
KeptStart::KeptStart(const void* task_, uint64_t epoch_, py::handle state_, py::handle host_, CT verdict_)
    : outer_(tKept),
      task_(task_),
      epoch_(epoch_),
      state_(state_.ptr()),
      host_(host_.ptr()),
      hostCls_(kHostThreadCls.Get().ptr()),
      stateType_(Py_TYPE(state_.ptr())),
      hostType_(Py_TYPE(host_.ptr())),
      verdict_(verdict_) {
  tKept = this;
}

// Restores the enclosing entry, which is right only if instances end in reverse order on the
// thread that made them.
KeptStart::~KeptStart() { tKept = outer_; }

std::optional<CT> KeptStart::Take(const void* task_, py::handle state_, py::handle host_) {
  KeptStart* k = tKept;
  // Only the innermost entry is looked at, and an ask for another task leaves it untaken.
  if (!k || k->taken_ || k->task_ != task_) return std::nullopt;
  // Marked before the comparisons, so a failed ask uses the entry up: decided at epoch 7 and asked
  // at 8, it answers none, and so does every later ask.
  k->taken_ = true;
  if (k->state_ != state_.ptr() || k->host_ != host_.ptr() || k->stateType_ != Py_TYPE(state_.ptr()) ||
      k->hostType_ != Py_TYPE(host_.ptr()) || k->epoch_ != jobstate::Epoch() || k->hostCls_ != kHostThreadCls.Get().ptr())
    return std::nullopt;
  return k->verdict_;
}
}  // namespace jobacts

}  // namespace qyr
