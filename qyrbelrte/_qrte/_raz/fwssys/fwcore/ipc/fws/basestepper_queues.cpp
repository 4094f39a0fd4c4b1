// Queue processing of a runnable: the framework-managed external queue (standalone and
// combined with the run callback), the internal queue (framework-managed and custom), and
// queue processing requested by the task itself. Every entry taken out of a queue is
// cleaned up by the step that took it, delivered or not.
#include <algorithm>
#include <climits>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace basestepper;

namespace {

using T = _ERblApiFuncTag;
using Step = _ERblExecStepID;
using Ctx = _ETaskApiContextID;

// The most periods in a row that a task waiting for messages goes without testing its
// state when nothing arrived and no task's state changed meanwhile. A change of its state
// (a stop request among them) or of what every task looks at ends the wait, so this is a
// bound only: an idle task wakes about once a minute at the default period.
constexpr int kQuietPeriods = 600;

// Takes up to `n_` entries without waiting, in queue order: the runtime's own queue in one
// access (the pops in a row, a None ending the take as it ended them), any other by its pops.
void TakeUpTo(py::handle queue_, int64_t n_, std::vector<py::object>& into_) {
  if (n_ <= 0) return;
  if (_CoreFifo* fifo = _CoreFifo::Exactly(queue_)) {
    if (n_ == 1) {
      if (py::object e = fifo->PopNowait(); !e.is_none()) into_.push_back(std::move(e));
      return;
    }
    std::vector<py::object> taken = fifo->PopSomeNowait(static_cast<size_t>(n_));
    for (py::object& e : taken) into_.push_back(std::move(e));
    return;
  }
  static const pyx::Name kPop{"PopNowait"};
  for (int64_t i = 0; i < n_; ++i) {
    py::object e = pyx::Attr(queue_, kPop)();
    if (e.is_none()) break;
    into_.push_back(std::move(e));
  }
}

// Messages taken out of the external queue of `rbl_`: room for a sender that waits for it,
// and the dispatcher's back log retried at once while it holds messages.
void RoomMade(const _AbsRunnable* rbl_) {
  relayroom::Made(rbl_);
  relayroom::KickCycle();
}

int64_t QueueSize(py::handle queue_) {
  if (queue_.is_none()) return 0;
  if (const _CoreFifo* fifo = _CoreFifo::Exactly(queue_)) return fifo->qsize();
  static const pyx::Name kSize{"qsize"};
  return pyx::IndexAsInt64(pyx::Attr(queue_, kSize));
}

// Whether a batch of the runtime's own entries with ids of machine size is in key order
// already (the usual case: one sender's messages come in the order made); the keys read in
// C++ as `_sortKey` gives them, without a Python number made per entry. Any other batch
// goes the full way.
bool InKeyOrder(const std::vector<py::object>& batch_) {
  int64_t last = INT64_MIN;
  for (const py::object& e : batch_) {
    const _ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(e, pyx::exactly);
    if (!own) return false;
    py::object uid = own->_msgUID();
    if (!PyLong_CheckExact(uid.ptr())) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(uid.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (overflow || v == LLONG_MIN) return false;
    const int64_t key = v < 0 ? -v : v;
    if (key < last) return false;
    last = key;
  }
  return true;
}

// Creation order: ascending absolute unique id, equal keys in the order taken. An entry
// without a key sorts first; it is skipped at delivery anyway.
void SortByKey(std::vector<py::object>& batch_) {
  // One runtime entry alone is in order (its key is read in C++ and asks nothing); any
  // other entry is asked for its key as in a longer batch.
  if (batch_.empty() || (batch_.size() == 1 && pyx::As<_ARBackJournalItem>(batch_[0], pyx::exactly))) return;
  if (InKeyOrder(batch_)) return;
  std::vector<std::pair<int64_t, py::object>> keyed;
  keyed.reserve(batch_.size());
  static const pyx::Name kSortKey{"_sortKey"};
  for (py::object& e : batch_) {
    const _ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(e, pyx::exactly);
    py::object k = own ? own->_sortKey() : pyx::Attr(e, kSortKey);
    int64_t key = -1;
    if (!k.is_none()) {
      try {
        key = pyx::IndexAsInt64(k);
      } catch (py::error_already_set&) {
        key = -1;
      }
    }
    keyed.emplace_back(key, std::move(e));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  batch_.clear();
  for (auto& [k, e] : keyed) batch_.push_back(std::move(e));
}

// A queue element's clean-up: the runtime's own entry in C++, anything else (a message sent
// to the own internal queue, another class) by its own.
void CleanUpOne(py::handle e_) {
  static const pyx::Name kCleanUp{"CleanUp"};
  if (_ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(e_, pyx::exactly)) {
    own->CleanUp();
  } else {
    pyx::Attr(e_, kCleanUp)();
  }
}

void CleanUpAll(std::vector<py::object>& batch_) {
  // A batch of one runtime entry (most of them): its record looked up once for the clean-up
  // and the return to the stock; nothing but the batch refers to it meanwhile.
  if (batch_.size() == 1) {
    if (_ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(batch_[0], pyx::exactly)) {
      own->CleanUpForRecycle(batch_[0]);
      _ARBackJournalItem::Recycle(std::move(batch_[0]), own);
      batch_.clear();
      return;
    }
  }
  for (py::object& e : batch_) {
    if (_ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(e, pyx::exactly)) own->CleanUpForRecycle(e);
    else CleanUpOne(e);
  }
  for (py::object& e : batch_) _ARBackJournalItem::Recycle(std::move(e));
  batch_.clear();
}

// The executor's parameters: the runtime's own executor in C++, any other by name.
void SetExecutorParams(py::handle executor_, py::handle arg_, py::handle cb_) {
  static const pyx::Name kParams{"_SetExecutorParams"};
  if (_RunnableApiExecutor* x = pyx::As<_RunnableApiExecutor>(executor_, pyx::exactly)) {
    x->_SetExecutorParams(arg_, cb_);
  } else {
    pyx::Attr(executor_, kParams)(py::arg("param1_") = arg_, py::arg("param2_") = cb_);
  }
}

const pyx::Hop<_JobTimeSheet>& PeriodHop() {
  static const pyx::Hop<_JobTimeSheet> hop("runPhaseFreqMS");
  return hop;
}

// The run-phase period of the task's card (`_JobTimeSheet`): in C++ while its class keeps it.
py::object RunPhasePeriod(py::handle card_) {
  return hopkit::Value(PeriodHop(), card_, [](const _JobTimeSheet& c) -> py::object {
    const std::optional<int64_t> v = c.runPhaseFreqMS();
    return v ? py::object(py::int_(*v)) : py::object(py::none());
  });
}

// The same as the runtime queue's wait reads it, in milliseconds: no number made for the
// runtime's own card (read before every wait for messages).
int64_t RunPhasePeriodMS(py::handle card_) {
  if (!pyx::IsNone(card_)) {
    if (const _JobTimeSheet* c = PeriodHop().Native(card_)) {
      const std::optional<int64_t> v = c->runPhaseFreqMS();
      return v && *v > 0 ? *v : _CoreFifo::kDefaultPollMS;
    }
  }
  return _CoreFifo::PeriodMS(RunPhasePeriod(card_));
}

// The message of an internal-queue element: a queue entry carries it, a message sent to
// the own internal queue is its own element.
std::pair<py::object, py::object> MessageAndCallback(py::handle elem_) {
  if (_ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(elem_, pyx::exactly)) return {own->_message(), own->_callback()};
  if (py::isinstance<_ARBackJournalItem>(elem_)) return {pyx::Attr(elem_, "_message"_n), pyx::Attr(elem_, "_callback"_n)};
  return {py::reinterpret_borrow<py::object>(elem_), py::none()};
}

// Runs `body_` with the task's API context set to `ctx_`, and sets the context it had back
// on every way out.
template <class F>
auto InContext(_AbsRunnable& r_, Ctx ctx_, F&& body_) {
  py::object saved = r_._GetTaskApiContext();
  r_._RblSetTaskAContext(pyx::EnumObject(ctx_));
  try {
    auto res = body_();
    r_._RblSetTaskAContext(saved);
    return res;
  } catch (py::error_already_set&) {
    r_._RblSetTaskAContext(saved);
    throw;
  }
}

}  // namespace

// ---- external queue ---------------------------------------------------------------------

namespace {
// A member of an entry that is not exactly the runtime's, read by name out of the delivery's line.
[[gnu::noinline, gnu::cold]] py::object AttrApart(py::handle o_, const pyx::Name& name_) { return pyx::Attr(o_, name_); }
}  // namespace

_EExecutionCmdID _AbsRunnable::Deliver(py::handle entry_, py::handle executor_, _EExecutionCmdID result_) {
  // The runtime's own entry, executor and message in C++; anything else by attribute.
  _ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(entry_, pyx::exactly);
  static const pyx::Name kMessage{"_message"}, kCallback{"_callback"};
  py::object msg = own ? own->_message() : AttrApart(entry_, kMessage);
  if (msg.is_none()) return result_;
  jobtally::Delivered();
  const bool api = letterview::Letter(msg).isQyrMsg();
  py::object arg = api ? facadeport::Get().message(msg) : msg;
  std::optional<_EExecutionCmdID> direct;
  if (!executor_.is_none()) {
    py::object cb = own ? own->_callback() : AttrApart(entry_, kCallback);
    // The runnable's own step called directly where nothing else is the executor's to call.
    if (cb.is_none())
      if (_RunnableApiExecutor* x = pyx::As<_RunnableApiExecutor>(executor_, pyx::exactly))
        direct = x->ExecuteOwnStep(*this, arg);
    if (!direct) SetExecutorParams(executor_, arg, cb);
  }
  result_ = direct ? EvalAnswer(*direct, true, std::nullopt, false)
                   : EvalXR(executor_, py::handle(), false, std::nullopt, false);
  if (letterview::Letter(msg).isQyrMsg()) {
    if (api) facadeport::Get().detachLastMessage(std::move(arg));
    else facadeport::Get().detachMessage(arg);
  }
  return result_;
}

_EExecutionCmdID _AbsRunnable::DeliverBatch(std::vector<py::object>& batch_, bool bCountRuns_,
                                            std::optional<_EExecutionCmdID> first_, uint64_t firstEpoch_) {
  try {
    SortByKey(batch_);
    // The plan read once for both of its steps that a batch asks for.
    const std::shared_ptr<_RunnableExecutionPlan> plan = xp_;
    const bool customInt = plan && plan->IsIncluding(Step::eCustomManagedInternalQueue_By_AutoManagedExternalQueue);
    const bool autoInt = plan && plan->IsIncluding(Step::eAutoManagedInternalQueue_By_AutoManagedExternalQueue);
    _EExecutionCmdID result = xcmd::Continue();
    py::object x = Executor(T::eRFTProcessExternalMsg);
    for (size_t i = 0; i < batch_.size(); ++i) {
      py::object& e = batch_[i];
      // The run counted here reaches the task's record with the phase of its callback.
      py::object counter;
      _AbsCoreJob* const j = bCountRuns_ ? RunCounter(counter) : nullptr;
      RunRecordDeferral deferral(j);
      if (bCountRuns_) IncRunNumber(j);
      ClearCurUserError();
      if (customInt) {
        result = ExecuteCustomManagedIntQueue();
      } else if (autoInt) {
        result = ExecuteAutoManagedIntQueue();
      } else if (first_ && jobstate::Epoch() == firstEpoch_) {
        result = *first_;
      } else {
        result = ExecState();
      }
      first_.reset();
      if (!xcmd::IsContinue(result)) {
        deferral.End();
        undelivered_ += static_cast<int64_t>(batch_.size() - i);
        break;
      }
      result = Deliver(e, x, result);
      deferral.End();
    }
    CleanUpAll(batch_);
    return result;
  } catch (py::error_already_set&) {
    CleanUpAll(batch_);
    throw;
  }
}

_EExecutionCmdID _AbsRunnable::BlockingBatch(std::vector<py::object>& batch) {
  // Inside the context of the whole run of batches (ExecuteAutoManagedExtQueue): set again
  // only where a callback left another one.
  static const py::handle procExt = pyx::EnumObject(Ctx::eProcExtQueue).release();
  if (!InApiContext(procExt)) _RblSetTaskAContext(procExt);
  // Entries the batch holds when an error leaves before their delivery are let go here,
  // as when the batch was this step's own.
  struct Release {
    std::vector<py::object>& b;
    ~Release() { b.clear(); }
  } release{batch};
  {
    py::object xq = xq_.get();
    py::object card = xc_.get();
    _CoreFifo* fifo = _CoreFifo::Exactly(xq);
    const int64_t periodMS = fifo ? RunPhasePeriodMS(card) : 0;
    py::object period = fifo ? py::object() : RunPhasePeriod(card);
    bool native = false;
    uint64_t epoch = 0;
    int64_t queued = -1;  // what the runtime queue's pop saw left
    _EExecutionCmdID state;
    for (;;) {
      // Read before the state test: a change between the test and the wait ends the wait.
      epoch = jobstate::Epoch();
      state = ExecState(&native);
      if (!xcmd::IsContinue(state)) {
        undelivered_ += static_cast<int64_t>(batch.size());
        CleanUpAll(batch);
        return state;
      }
      if (!batch.empty()) break;
      // Waits for the next message, at most the period (then the state is tested again).
      // While nothing arrives and no task's state changes, further periods follow without
      // a test (at most kQuietPeriods in a row): an idle task costs no CPU.
      py::object e = fifo ? fifo->PopBlockingQueueWhileQuietMS(periodMS, kQuietPeriods, ft_.ptr(), epoch, &queued)
                          : pyx::Attr(xq, "PopBlockingQueue"_n)(py::arg("sleepTimeMS_") = period);
      if (!e.is_none()) batch.push_back(std::move(e));
    }
    TakeUpTo(xq, fifo ? (queued >= 0 ? queued : fifo->QueuedNow()) : QueueSize(xq), batch);
    RoomMade(this);
    // The test just made stands for the first message, as the runtime's own queries made it:
    // only the runtime queue's pops ran since and no state change was counted up to the
    // delivery's test, so a change from elsewhere meanwhile is as if it came just after it.
    std::optional<_EExecutionCmdID> first;
    if (native && fifo) first = state;
    return DeliverBatch(batch, true, first, epoch);
  }
}

_EExecutionCmdID _AbsRunnable::PolledBatch() {
  return InContext(*this, Ctx::eProcExtQueue, [&] {
    py::object xq = xq_.get();
    std::vector<py::object> batch;
    TakeUpTo(xq, QueueSize(xq), batch);
    if (batch.empty()) return xcmd::Continue();
    RoomMade(this);
    return DeliverBatch(batch, false);
  });
}

_EExecutionCmdID _AbsRunnable::ExecuteAutoManagedExtQueue(bool bCombinedManaged_) {
  if (bCombinedManaged_) return PolledBatch();
  py::object xq = xq_.get();
  const _CoreFifo* fifo = _CoreFifo::Exactly(xq);
  if (xq.is_none() || !(fifo ? fifo->isBlockingOnQueueSize() : pyx::Attr(xq, "isBlockingOnQueueSize"_n, pyx::truth))) {
    report::Fatal(_EFwErrorCode::VFE_00940);
    return xcmd::Abort();
  }
  // One context for the run of batches, set back on every way out, not once per batch;
  // the task's state read once per counted change for the run (on the task's own thread).
  KnownStateScope known(*this);
  return InContext(*this, Ctx::eProcExtQueue, [&] {
    std::vector<py::object> batch;
    for (;;) {
      const _EExecutionCmdID r = BlockingBatch(batch);
      if (!xcmd::IsContinue(r)) return r;
    }
  });
}

// ---- internal queue ---------------------------------------------------------------------

_EExecutionCmdID _AbsRunnable::ExecuteCustomManagedIntQueue() {
  return InContext(*this, Ctx::eProcIntQueue, [&] {
    return EvalXR(Executor(T::eRFTProcessInternalQueue), py::handle(), false, std::nullopt, false);
  });
}

_EExecutionCmdID _AbsRunnable::ExecuteAutoManagedIntQueue() {
  return InContext(*this, Ctx::eProcIntQueue, [&] {
    py::object iq = iq_.get();
    std::vector<py::object> batch;
    TakeUpTo(iq, QueueSize(iq), batch);
    if (batch.empty()) return xcmd::Continue();
    _EExecutionCmdID cmd = xcmd::MapExecState2ExecCmdID(Self());
    py::object x = Executor(T::eRFTProcessInternalMsg);
    size_t done = 0;
    try {
      for (; done < batch.size() && xcmd::IsContinue(cmd); ++done) {
        ClearCurUserError();
        auto [msg, cb] = MessageAndCallback(batch[done]);
        if (msg.is_none()) {
          CleanUpOne(batch[done]);
          continue;
        }
        const bool api = letterview::Letter(msg).isQyrMsg();
        py::object arg = api ? facadeport::Get().message(msg) : msg;
        if (!x.is_none()) SetExecutorParams(x, arg, cb);
        cmd = EvalXR(x, py::handle(), false, std::nullopt, false);
        if (letterview::Letter(msg).isQyrMsg()) facadeport::Get().detachMessage(arg);
        CleanUpOne(batch[done]);
      }
    } catch (py::error_already_set&) {
      ++done;  // the element whose processing raised has been taken over by then
      for (size_t i = done; i < batch.size(); ++i) CleanUpOne(batch[i]);
      throw;
    }
    // Elements left when the pass ended early are released, not leaked.
    for (size_t i = done; i < batch.size(); ++i) CleanUpOne(batch[i]);
    return cmd;
  });
}

// ---- queue processing on request --------------------------------------------------------

int64_t _AbsRunnable::_TriggerQueueProc(bool bExtQueue_) {
  if (corecommons::_WarnOnDisabledSubsysMsg()) return -1;
  if (_isInvalid() || _isInLcCeaseMode()) return -1;
  if (!bExtQueue_ && !SelfQuery("_isProvidingInternalQueue")) return -1;
  if (!SelfQuery("_isProvidingExternalQueue")) return -1;
  py::object ctx = _GetTaskApiContext();
  auto warn = [&](_ECoreWordingKey k_) {
    py::str kind(basestepper::Text(bExtQueue_ ? _ECoreWordingKey::eMisc_QueueType_External : _ECoreWordingKey::eMisc_QueueType_Internal));
    journalface::_LogWarning(FormatPy(k_, {TaskID(), kind}));
  };
  if (!_isRunning()) {
    const bool inTeardown = _isStopping() && pyx::Attr(ctx, "isTeardown", pyx::truth);
    if (inTeardown) warn(_ECoreWordingKey::eLogMsg_AbsRunnable_TID_006);
    return inTeardown ? 0 : -1;
  }
  if (pyx::Attr(ctx, "isDontCare", pyx::truth)) {
    warn(_ECoreWordingKey::eLogMsg_AbsRunnable_TID_003);
    return 0;
  }
  if (pyx::Attr(ctx, "isProcessingQueue", pyx::truth)) {
    warn(_ECoreWordingKey::eLogMsg_AbsRunnable_TID_004);
    return 0;
  }
  // A queue whose messages no callback of the runnable takes one by one cannot be served
  // here: refused rather than turned into an abort of the task.
  if (!bExtQueue_) {
    if (Executor(T::eRFTProcessInternalMsg).is_none()) return -1;
    py::object iq = iq_.get();
    const int64_t before = QueueSize(iq);
    ExecuteAutoManagedIntQueue();
    return std::max<int64_t>(before - QueueSize(iq), 0);
  }
  py::object x = Executor(T::eRFTProcessExternalMsg);
  if (x.is_none()) return -1;
  py::object phase = _GetTaskXPhase();
  int64_t delivered = 0;
  bool took = false;
  std::vector<py::object> batch;
  try {
    InContext(*this, Ctx::eProcExtQueue, [&] {
      py::object xq = xq_.get();
      TakeUpTo(xq, QueueSize(xq), batch);
      took = !batch.empty();
      if (took) RoomMade(this);
      SortByKey(batch);
      for (py::object& e : batch) {
        if (!xcmd::IsContinue(xcmd::MapExecState2ExecCmdID(Self()))) {
          undelivered_ += static_cast<int64_t>(&batch.back() - &e) + 1;
          break;
        }
        _ARBackJournalItem* own = pyx::As<_ARBackJournalItem>(e, pyx::exactly);
        if ((own ? own->_message() : pyx::Attr(e, "_message"_n)).is_none()) continue;
        Deliver(e, x, xcmd::Continue());
        ++delivered;
      }
      CleanUpAll(batch);
      return delivered;
    });
  } catch (py::error_already_set&) {
    CleanUpAll(batch);
    _RblSetTaskXPhase(phase);
    throw;
  }
  // The phase of the callback that asked, after the context (as a batch leaves them).
  if (took) _RblSetTaskXPhase(phase);
  return delivered;
}

}  // namespace qyr
