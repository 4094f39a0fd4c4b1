// Dispatcher service: the framework service (runnable kind eFwDsprRbl, service id
// eCoreRelay) that carries messages from the task that sends them to the dispatch agents
// (receiving runnables) whose registered dispatch filters match. One per process, reached
// through `_GetInstance` (the class attributes `__sgltn` and `__tskPrf`).
//
//  * registrations: `_RegisterAgentDispatchFilter` / `_DeregisterAgentDispatchFilter` on the
//    task registry `__tr`, under the registry lock `__ma`;
//  * dispatch (`_DispatchMessage`, on the sender's thread): the message is serialised once,
//    its targets are looked up under the registry's own lock, and under the data lock `__md`
//    it is pushed
//    without waiting into each receiver's external queue; what a receiver cannot take now,
//    or a receiver that still has messages waiting (`__p`), goes into one back-log entry
//    (`_DispBackJournalItem`) of the internal queue `__iq`;
//  * run cycle (`_RunExecutable`, every 20 ms on the service's own task): the back log is
//    retried under `__md`. A receiver that operates keeps its messages waiting until it
//    takes them, however often its full queue refuses (`__iam` counts the refusals in a
//    row and warns once at 9); only a receiver that ends, or a full back log (200
//    entries, which the dispatch then refuses), loses a message, always with a warning;
//  * `_DeserializeMsg`: a message rebuilt from its dump and its payload's part.
//
// Messages to one receiver keep their order: a receiver listed in `__p` gets no direct
// push, and once a retry to it fails in a run cycle its later entries of that cycle stay
// waiting without a push.
//
// Locks: `__ma` (then the registry's own mutex) and `__md` (then the internal queue's and
// the receivers' queue locks, a receiver's run-state record, the logging locks) are the
// runtime's recursive mutexes; an operation holds one of them at a time, except the
// clean-up, which takes `__md` inside `__ma` to close the service. A dispatch and the run
// cycle take the registry's own lock alone for its look-up and purge. Every operation keeps
// its own references to the mutexes, the registry and the queue for its duration (a
// dispatch the service's own, kept for its life); one that resumes after the clean-up finds
// the service closed (or its mutex or registry cleaned up) and refuses without touching what
// the clean-up released. Needs the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/keptrunning.hpp"

namespace qyr::letterview {
class Image;
class Letter;
}

namespace qyr {

class _CoreFifo;
class _DispatchRegistry;

// Failed deliveries counted per dispatch agent task id against a limit (`_CoreRelay.
// _DeliveryRetryMap`). The map is a dict of the host (kept in insertion order), taken over
// from the creator and emptied at clean-up. No lock: its owner's lock serialises it.
class _DeliveryRetryMap : public _AbsSlotsObject {
 public:
  enum Field : size_t { kMr, kMap, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__mr", "__map"};

  explicit _DeliveryRetryMap(py::handle maxRetry_, py::handle map_ = py::none());

  bool _IsThresholdReached(py::handle agentTID_) const;
  // Counts one failure; warns once (eLogMsg_CoreRelay_TID_012) when the count reaches the
  // limit. Answers whether the count is at or over the limit.
  bool _UpdateMap(py::handle agentTID_, bool bWarn_ = true);
  // Forgets the agents not listed, counts one more for the others; the list of those at or
  // over the limit, in map order, or none.
  py::object _UpdateMapByList(py::handle lstTasks_);
  void _RemoveTask(py::handle agentTID_);
  // No receiver has a count (every delivery's `_RemoveTask` would find nothing to drop).
  bool IsEmpty() const;

  py::object Get(Field i_) const { return f_.Get(i_); }
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  // The map behind a Python object, or null.
  static _DeliveryRetryMap* FromPy(py::handle obj_);

 private:
  // The agent's count, or an empty object when it has none.
  py::object Count(py::handle agentTID_) const;
  // count >= limit; false once the limit is gone (cleaned up).
  bool AtLimit(py::handle count_) const;

  pyx::RefFields<kFieldCount> f_;
};

// One back-log entry (`_CoreRelay._DispBackJournalItem`): a message still to be delivered,
// as its dumps, with the dispatch targets still to be served and a retry map of its own
// whose limit is `_MAX_RETRY_COUNT` (3). Used by one thread at a time under the
// dispatcher's data lock.
class _DispBackJournalItem : public _AbsSlotsObject {
 public:
  enum Field : size_t { kRm, kM, kAt, kBC, kBX, kUid, kDm, kDp, kCb, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__rm", "__m",   "__at", "__bC",
                                                           "__bX", "__uid", "__dm", "__dp", "__cb"};
  static constexpr int64_t kMaxRetryCount = 3;

  // Takes `lstDispTgt_` and `retryMap_` over as they are (no copies, no checks).
  _DispBackJournalItem(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle lstDispTgt_,
                       py::handle retryMap_, py::handle pldDump_ = py::none(), py::handle bCustomPL_ = py::none(),
                       py::handle customDesCB_ = py::none());

  // The message's dump of an entry made with its image alone is made at its first read.
  py::object Get(Field i_) const {
    if (i_ == kDm && dumpLater_) MakeDump();
    if (i_ == kRm && mapLater_) MakeMap();
    return f_.Get(i_);
  }
  // The message rebuilt from the dumps on the first read that succeeds, then that object.
  py::object _message();
  bool _isMaxRetryCountReached() const;
  // The retry count (`_retryCount`, `__rc`); none once cleaned up.
  std::optional<int64_t> retryCount() const {
    const int64_t v = rc_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<int64_t>(v);
  }
  // Counts this cycle per receiver of `lstDispTgt_` (the targets to retry), takes those
  // whose agent reached the limit out of that list and answers them (or none); the list
  // left becomes the entry's targets (none when empty).
  py::object _UpdateDispTargetList(py::handle lstDispTgt_);
  bool _UpdateRetryCounter(py::handle lstDispTgt_);
  // The run cycle's update: the targets become `lstDispTgt_` (the old list emptied in
  // place), none given up: a receiver that operates keeps its messages waiting.
  void KeepTargets(py::list lstDispTgt_);

  std::string _ToString() override { return std::string(); }
  // Releases message, dumps, targets and retry map; a payload that travelled unserialised
  // (shared by every receiver) is taken off the rebuilt message first, not cleaned up.
  void _CleanUp() override;

  static _DispBackJournalItem* FromPy(py::handle obj_);

  // The image of the message where it travels as one (its dump is the image's): the
  // message is rebuilt from it, and a receiver that keeps the runtime's push is handed it.
  void SetImage(std::shared_ptr<const letterview::Image> img) { img_ = std::move(img); }
  // The image stands for the dump too: the dump (the serialiser's bytes) is made only when
  // something reads it (an entry of exactly this class made without a dump).
  void SetImageDumpLater(std::shared_ptr<const letterview::Image> img) {
    img_ = std::move(img);
    dumpLater_ = img_ != nullptr;
  }
  const std::shared_ptr<const letterview::Image>& Image() const { return img_; }

  // The Python object of a new entry of exactly this class, filled as the constructor
  // fills it; `own_` is set to its C++ side. With the runtime's own records (`limit_`, the
  // retry map's limit) it is one kept by Recycle when there is one. Needs the GIL.
  static py::object Make(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle lstDispTgt_,
                         py::handle retryMap_, py::handle pldDump_, py::handle bCustomPL_, py::handle customDesCB_,
                         std::optional<int64_t> limit_, _DispBackJournalItem*& own_);
  // Drops `entry_`; an entry of exactly this class that its clean-up emptied and that
  // nothing else refers to (no reference, weak one or attribute of its own) is kept for
  // Make instead of being destroyed. Needs the GIL.
  static void Recycle(py::object entry_);

 private:
  void Fill(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle lstDispTgt_, py::handle pldDump_,
            py::handle bCustomPL_, py::handle customDesCB_);
  void MakeDump() const;
  void MakeMap() const;

  mutable pyx::RefFields<kFieldCount> f_;
  std::atomic<int64_t> rc_{-1};  // -1 once cleaned up
  std::shared_ptr<const letterview::Image> img_;
  mutable bool dumpLater_ = false;
  // The retry map of the runtime's own class is made when something reads it (the run
  // cycle of an entry of this class does not): till then `kRm` holds its counts and this
  // its limit.
  mutable std::optional<int64_t> mapLater_;
};

class _CoreRelay : public _AbsFwService {
 public:
  enum Field : size_t { kMa, kMd, kTr, kIq, kP, kIam, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__ma", "__md", "__tr", "__iq", "__p", "__iam"};
  static constexpr int64_t kIrrespThreshold = 9;

  _CoreRelay();

  // The construction proper (Python `__init__`): refused with VFE_00061 while a singleton
  // exists; otherwise the service base, then the fields.
  void ConstructRelay(py::handle self_);

  // The singleton; with bCreate_ it is created (with its task profile) when there is none.
  static py::object _GetInstance(bool bCreate_ = false);
  static py::object _DeserializeMsg(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_,
                                    py::handle pldDump_ = py::none(), py::handle bCustomPL_ = py::none(),
                                    py::handle customDesCB_ = py::none());

  bool _isSelfManagingInternalQueue() const override { return true; }
  // With an empty back log the cycles wait for its first entry or a task's state change,
  // at most kQuietPeriods periods (the registry's walk stays about once a second).
  bool QuietPause(int64_t periodMS_) override;
  static constexpr int kQuietPeriods = 50;
  int64_t _numRegisterations() const;
  bool _RegisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_);
  bool _DeregisterAgentDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_);
  bool _DispatchMessage(py::handle msg_);
  // The same for a runnable's send that has just found `msg_` a message of exactly the
  // runtime's class whose header is not internal, and messaging enabled: only its validity is
  // tested again.
  bool DispatchSent(const letterview::Letter& msg_);
  // A kept route may push past the dispatch now: the service serves, nothing waits in its
  // back log (so no message of any sender waits to go before), no receiver has a retry count
  // (so the dispatch's success would change no count), not closed. Under the GIL.
  bool TakesRouted() const;
  // A kept route's target asked afresh: valid, its agent `agent_` operating and keeping the
  // runtime's push; its agent's task id then, else none.
  static py::object RoutedTarget(py::handle target_, py::handle agent_);
  // A kept fan-out's targets asked afresh: the registry's answer for the header `header_`,
  // and each target's agent.
  bool RoutedTargets(py::handle header_, std::vector<py::object>& targets_, std::vector<py::object>& agents_) const;
  bool _RunExecutable();
  // The service's run has ended: what still waits in the back log is dropped, counted for
  // its receivers in a warning each.
  void RunEnded() override;

  // The text form (none for an invalid dispatcher): the runnable's, compact unless
  // bVerbose_, followed by the number of registrations.
  py::object ToText(bool bVerbose_);
  std::string _ToString() override;
  void _CleanUp() override;

  py::object Get(Field i_) const { return f_.Get(i_); }
  static py::handle PyClass();

 private:
  // The gate of the registrations and the count: valid, running, run-state counter off.
  bool Accepting() const;
  // The service runs and its run-state counter has not been switched on, of the service's
  // run-state record read once for a dispatch or a run cycle (it is set once, at the
  // construction).
  bool Serving(const _HCDRS* ssm_) const;
  // The service task's `isRunning` as `_isRunning` answers it, kept from one dispatch to
  // the next where every change of the answer is counted: the runtime's own predicate (of
  // the class's version tag at the read) and state holder, a task that encloses no host
  // thread, and no change counted since (`jobstate::Epoch`). Under the GIL.
  bool RunningNow() const;
  bool RunStateSwitchedOn() const;
  // A counter that reads "not started" answers so without the look-up of its lock (an
  // invalid counter answers the same): the usual answer, asked several times a dispatch.
  static bool SwitchedOn(const _HCDRS* ssm_) { return ssm_ && ssm_->value() != -1 && ssm_->hpDrsAA(); }
  bool Register(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_, bool bAdd_);
  // The two halves of a dispatch: the entry checks, everything else.
  // `bOwnChecked_`: the message's class and header, and that messaging is enabled, were
  // tested by the sending runnable.
  bool HelperA(const letterview::Letter& msg_, bool bOwnChecked_, const _HCDRS* ssm_);
  bool HelperB(const letterview::Letter& msg_, const _HCDRS* ssm_);
  bool Dispatch(const letterview::Letter& msg_, bool bOwnChecked_);
  // Releases the fields (once), closing the service for operations that come later.
  void CloseFields();
  // Empties the back log, each entry counted for its receivers (the caller holds `__md`).
  void DropBackLog();

  pyx::RefFields<kFieldCount> f_;
  // What the fields hold from the construction on, kept for the service's life, so that a
  // dispatch reads them without the fields' lock and without counting references to
  // objects every sender touches: the data lock (`__md`), the registry (`__tr`), the retry
  // map (`__iam`), the back log (`__iq`), the waiting receivers (`__p`), and the run-state
  // record the service base made (it keeps it for its life too). The close cleans them up
  // through the fields; a dispatch tests `closed_` under the data lock, or finds the
  // registry cleaned up.
  std::shared_ptr<_Mutex> dataLock_;
  std::shared_ptr<_DispatchRegistry> registry_;
  std::shared_ptr<_DeliveryRetryMap> retries_;
  std::shared_ptr<_CoreFifo> backLog_;
  pyx::AnyThreadRef waiting_;
  std::shared_ptr<_HCDRS> runState_;
  std::atomic<bool> closed_{false};
  // See `RunningNow`: the task read and its state holder held strongly (so that no other
  // object takes their place at their address). Under the GIL.
  mutable KeptRunning running_;
  // The run cycle's registry purge: the task state count it last walked the cards at, and
  // the cycles since (a walk at least every kPurgeEvery cycles whatever the count says).
  uint64_t purgedAt_ = ~uint64_t{0};
  int cyclesSincePurge_ = 0;
  static constexpr int kPurgeEvery = 50;
};

}  // namespace qyr
