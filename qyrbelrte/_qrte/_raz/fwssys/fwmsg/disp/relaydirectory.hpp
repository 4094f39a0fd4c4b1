// Dispatch registry: the process-wide map of message clusters and their labels, the
// dispatch target (a task's dispatch agent, alone or with a callable wrapper), the
// registration card (a dispatch filter with its target, and the rule that matches a
// message header against it) and the registry of cards that answers, for a header, the
// targets that are to receive the message.
//
// Agents and callable wrappers are held strongly and compared by identity; their queries
// and the header's are read in C++ where the class keeps them as the runtime defines them
// (`relaydir::Agent*`, `letterview::Header`) and by attribute otherwise, so Python
// subclasses and stand-ins answer alike.
//
// Locks. The cluster map has one lock of its own, the innermost of the messaging locks:
// each of its queries and each check-and-add of an update holds it (its callers hold a
// registry's mutex or the message manager's class lock, which do not exclude each other);
// under it run only the id checks, the clusters' own operations and their reports. A
// registry's `_Mutex` guards its table; the dispatcher service's mutex comes before it,
// and card matching, target queries, card clean-ups and cluster updates run under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr {

class _DispatchFilter;
namespace letterview {
class Header;
}

namespace relaydir {
class OwnHeaderReads;
// A hold's reference to a lock that its owner keeps alive for longer than the hold: the
// hold writes no shared count.
inline std::shared_ptr<_LockKitBase> Unowned(_LockKitBase* lock_) {
  return std::shared_ptr<_LockKitBase>(std::shared_ptr<_LockKitBase>(), lock_);
}
// A dispatch target's last operating answer for a runtime runnable: the task state count
// it was read at and the runnable's task then. It stands while neither has moved and the
// runnable is valid (every change of the answer is counted then). Used with the GIL.
struct KeptOperating {
  bool set = false;
  bool answer = false;
  uint64_t epoch = 0;
  const void* task = nullptr;
};
}  // namespace relaydir

// The cluster table, class-level only. A table that does not exist counts as one without
// entries. Ids are looked up by value (a member and the plain number of its value are the
// same cluster). Need the GIL.
struct _MsgClusterMap {
  static bool IsDefinedCluster(py::handle clrID_, bool bIgnoreUndefined_ = false);
  static bool IsClusterMember(py::handle clrID_, py::handle lblID_, bool bAllowAsListOfLabels_ = false,
                              bool bReportError_ = false);
  // The stored cluster itself, or none.
  static py::object GetCluster(py::handle clrID_);
  // A new list of the stored clusters that hold the label(s), in table order; none when no
  // cluster does.
  static py::object GetAllClusters(py::handle lblID_, bool bAllowAsListOfLabels_ = false);
  // Adds the label(s) to the cluster, creating it (and the table) as needed; answers the
  // cluster that holds them, or none after a refusal. A list of labels is copied: the
  // table never shares a caller's list.
  static py::object UpdateCluster(py::handle clrID_, py::handle lblID_, bool bAllowAsListOfLabels_ = false,
                                  bool bIgnoreDontCare_ = false);
  // At de-injection (messaging on): cleans every cluster up and drops the table.
  static void _DepInjection(_EDepInjCmd dinjCmd_);
  // A new dict of the table (cluster id -> cluster), or none.
  static py::object TableCopy();
  // The table's own lock (recursive, for the life of the process), for a caller whose
  // membership test and update must be one step: the message manager takes it under its
  // class lock around both.
  static _RecursiveLockNoGil& TableLock();
};

// A dispatch agent, alone or with a callable wrapper. Its validity is worked out at every
// query from the agent (`_isOperating`) and the wrapper (`isValid`).
class _DispatchTarget : public _AbsSlotsObject {
 public:
  enum Field : size_t { kAgent, kCallback, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__a", "__c"};

  // A refused agent or callable leaves the target cleaned up (all fields none) and
  // reports VFE_00528; the callable passed is never cleaned up then.
  _DispatchTarget(py::handle agent_, py::handle callback_ = py::none(), bool bAutoDestroy_ = false);

  // The validity rule: with an agent given, the construction checks of `agent_` and
  // `callback_`; without, the stored fields (the callable given is ignored).
  bool IsValidWith(py::handle agent_, py::handle callback_) const;
  bool isValid() const { return IsValidWith(py::none(), py::none()); }
  bool _isCallbackDispatch() const { return isValid() && !f_.IsNone(kCallback); }
  py::object Get(Field i_) const { return f_.Get(i_); }

  bool _IsSameAgent(py::handle other_, bool bSkipPreCheck_ = false) const;
  bool Equals(const _DispatchTarget& other_) const;
  bool Equals(py::handle other_) const;
  // The identity of the wrapper (of the agent for an agent target); empty when invalid.
  std::optional<int64_t> HashValue() const;

  // The agent's name, or none for an invalid target.
  py::object ToText() const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The agent task id of the stored agent `agent_` (read by the caller): kept while no badge
  // change was counted (`badgecount`) and the agent's task is the same object.
  py::object AgentTaskID(py::handle agent_) const;
  // Who the agent was once the target is cleaned up: "<name> (id <id>)" as the receiver's
  // end named it, else its task id as last read (empty when neither is known).
  std::string GoneAgent() const;
  // The agent's task id as last read (also once the target is cleaned up); none when never read.
  py::object KeptTaskID() const {
    py::object tid = tid_.get();
    return tid ? tid : py::none();
  }

  // The target behind a Python object, or null.
  static _DispatchTarget* FromPy(py::handle obj_);
  // The callable wrapper is cleaned up with the target (`__bA`); none while invalid.
  std::optional<bool> autoDestroy() const {
    const int8_t v = bA_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
  }

 private:
  pyx::RefFields<kFieldCount> f_;
  std::atomic<int8_t> bA_{-1};  // -1: none (refused or cleaned up)
  mutable relaydir::KeptOperating operating_;  // the stored agent's
  // The stored agent's task id as kept by AgentTaskID (under the GIL).
  mutable pyx::AnyThreadRef tid_;
  mutable bool tidSet_ = false;
  mutable uint64_t tidEpoch_ = 0;
  mutable const void* tidTask_ = nullptr;
  std::string goneAs_;  // the agent's DispEndedAs at the clean-up (under the GIL)
};

// A registration card: one filter (the very object given, owned from then on) and the
// target that the card makes for the agent and callback.
class _DispatchRegCard : public _AbsSlotsObject {
 public:
  enum Field : size_t { kFilter, kTarget, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__f", "__t"};
  // The class constants' names (private: the host's names of `__bANONY_ADDR_ENABLED`, ...).
  static constexpr const char* kAnonyAddrName = "_DispatchRegCard__bANONY_ADDR_ENABLED";
  static constexpr const char* kSelfBroadcastName = "_DispatchRegCard__bSELF_BROADCASTING_ENABLED";

  // A refusal (filter VFE_00524, agent VFE_00525, callable VFE_00526; a callable that
  // cannot be wrapped silently) leaves the card cleaned up and invalid.
  _DispatchRegCard(py::handle relaySieve_, py::handle agent_, py::handle callback_ = py::none());

  bool isValid() const { return !f_.IsNone(kFilter); }
  py::object dispatchFilter() const { return f_.Get(kFilter); }
  py::object dispatchTarget() const { return f_.Get(kTarget); }
  _DispatchFilter* Filter() const;
  _DispatchTarget* Target() const;

  // Whether a message with this header goes to the card's target. Never reports a bad
  // card or header (false); a broadcast that reaches a broadcast filter reports VFE_00527.
  bool IsMatchingMsg(py::handle msgHdr_) const;
  // The same with the header's view made by the caller (one for every card of a look-up),
  // and the reads of its framework header that the look-up's cards share (or null).
  bool Matches(py::handle msgHdr_, const letterview::Header& h_) const;
  bool Matches(py::handle msgHdr_, const letterview::Header& h_, relaydir::OwnHeaderReads* reads_) const;

  bool Equals(const _DispatchRegCard& other_) const;
  bool Equals(py::handle other_) const;
  // The filter's hash plus the target's (64 bits, wrapping); empty when the card is
  // invalid or its target is.
  std::optional<int64_t> HashValue() const;

  py::object ToText() const;
  std::string _ToString() override;
  void _CleanUp() override;
  // Cleans the target up but leaves the filter to its owner, the caller: for a card that
  // only named a registration that is not there.
  void Discard();

  static _DispatchRegCard* FromPy(py::handle obj_);

 private:
  bool BroadcastRule(const letterview::Header& h_, bool bFwHeader_, const _DispatchFilter& f_) const;
  bool OwnHeaderRule(const letterview::Header& h_, const _DispatchFilter& f_, relaydir::OwnHeaderReads& reads_) const;

  pyx::RefFields<kFieldCount> f_;
};

// The registry of registration cards, in registration order. A registration is found by
// its card's hash and then the card's equality (filter and target), so that two
// registrations whose hashes happen to add up alike stay apart.
class _DispatchRegistry : public _AbsSlotsObject {
 public:
  explicit _DispatchRegistry(bool bTaskRegistry_ = false);

  bool isValid() const { return Mutex() != nullptr; }
  bool _isTaskRegistry() const { return kind_.load(std::memory_order_acquire) == 1 && isValid(); }
  bool _isCallbackRegistry() const { return kind_.load(std::memory_order_acquire) == 0 && isValid(); }
  int64_t _regSize() const;

  // True for a new registration and for a duplicate (whose card, with the filter given,
  // is cleaned up at once); false for an invalid registry or a refused card.
  bool _InsertDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_ = py::none());
  // True when the registration was removed (the filter given is cleaned up then); false
  // otherwise, leaving the filter given to the caller.
  bool _EraseDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_ = py::none());
  // The targets of the cards that match the header: agent targets, then callback targets,
  // each once; an agent's plain target is left out where one of its callback targets
  // matches. None when no target matches. The targets stay their cards': an erase on
  // another thread may clean one up after the list is made (its agent then reads none).
  py::object _GetAllDispatchTargets(py::handle msgHdr_) const;
  // The same targets in that order for a caller in C++ (empty when none matches); false
  // where the look-up answers none for another reason (the registry invalid meanwhile).
  bool DispatchTargets(py::handle msgHdr_, std::vector<py::object>& out_) const;
  // The same for the header's view the caller already made (of `view_.obj()`).
  bool DispatchTargets(const letterview::Header& view_, std::vector<py::object>& out_) const;
  // Removes and cleans up the cards whose target is no longer valid.
  void _DropInvalidTargets();
  // Whether a look-up met a card whose target is no longer valid since the last call.
  bool TakeSawInvalid() { return sawInvalid_.exchange(false, std::memory_order_acq_rel); }

  py::object ToText() const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The fields as Python reads them: the kind flag, the mutex and the cards (a new list,
  // or none when there is none).
  py::object KindField() const;
  py::object MutexField() const;
  py::object CardsField() const;

 private:
  using Card = std::shared_ptr<_DispatchRegCard>;
  struct Entry {
    int64_t key = 0;
    Card card;
  };

  // The first half of an insert or erase, before the mutex is taken: the mutex, and a card
  // for the arguments with its hash value; no card (it was cleaned up) when the registry
  // is invalid or the card is, or it has no hash value.
  struct Request {
    std::shared_ptr<_Mutex> md;
    Card card;
    int64_t key = 0;
  };

  std::shared_ptr<_Mutex> Mutex() const;
  // The look-up's candidates, copied (their tests may run Python that changes the table);
  // a few in place, more on the heap.
  class CardList {
   public:
    void push_back(const Card& c_) {
      if (n_ < kInPlace) {
        inPlace_[n_++] = c_;
      } else {
        more_.push_back(c_);
      }
    }
    void reserve(size_t n_) {
      if (n_ > kInPlace) more_.reserve(n_ - kInPlace);
    }
    size_t size() const { return n_ + more_.size(); }
    const Card& operator[](size_t i_) const { return i_ < kInPlace ? inPlace_[i_] : more_[i_ - kInPlace]; }

   private:
    static constexpr size_t kInPlace = 4;
    std::array<Card, kInPlace> inPlace_;
    size_t n_ = 0;
    std::vector<Card> more_;
  };
  Request Prepare(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) const;
  // The stored card equal to `card_` under the same key, or null. Holds the mutex.
  Card Find(int64_t key_, const _DispatchRegCard& card_) const;
  // Takes `card_` out of the table, by identity. Holds the mutex.
  void Remove(const Card& card_);
  std::vector<Card> Snapshot() const;
  // The cards that may match a header, in table order: for a message to one receiver id
  // the cards filed under that id and those that take any receiver; every card else.
  // Holds the mutex.
  void Candidates(py::handle msgHdr_, const letterview::Header& h_, relaydir::OwnHeaderReads* reads_,
                  CardList& out_) const;
  // Files the cards by the receiver id of their filter (after a change of the table).
  void Reindex() const;
  // A change of the table: the index and the kept look-ups are out of date (their cards
  // let go, so that a card leaves with its registration). Holds the mutex.
  void Changed() {
    indexed_ = false;
    ++gen_;
    pyx::memo::NoteRouteChange();
    for (KeptLookup& k : kept_) k = KeptLookup();
  }

  // The answer of a look-up for a header of the runtime's own class to one receiver, whose
  // ids are plain numbers or the don't-care members: the candidates and which of them the
  // rule matched, kept while the table is unchanged, for a header of the same ids and the
  // same front end's class. Kept only where the rule compared plain numbers alone (no
  // cluster map, no Python comparison); each candidate's target and filter are still
  // tested at every look-up.
  struct LookupKey {
    PyObject* front = nullptr;
    std::array<PyObject*, 4> members{};  // a don't-care member, or null for a number
    std::array<long long, 4> ids{};
    bool operator==(const LookupKey& o_) const { return front == o_.front && members == o_.members && ids == o_.ids; }
  };
  static constexpr size_t kKeptCards = 16;
  // Shared, never changed once kept: a look-up that replays it holds it without copying
  // the cards, whatever a test meanwhile keeps or lets go of.
  struct KeptAnswer {
    CardList cards;
    std::array<const _DispatchFilter*, kKeptCards> filters{};
    uint32_t matched = 0;
  };
  struct KeptLookup {
    uint64_t gen = 0;  // 0: nothing kept
    LookupKey key;
    std::shared_ptr<const KeptAnswer> answer;
  };
  // The key of a look-up for the runtime's own header, when its answer may be kept.
  static bool KeyOf(relaydir::OwnHeaderReads& r_, LookupKey& k_);
  // Whether the rule of a card of filter `f_` compares plain numbers alone for the header.
  static bool PlainRule(const _DispatchFilter& f_, relaydir::OwnHeaderReads& r_);

  mutable std::mutex fm_;  // leaf: guards the pointer `md_` only
  std::shared_ptr<_Mutex> md_;
  // The same mutex for the registry's life, and whether the clean-up has begun (stored
  // under the mutex): the look-up holds it without a shared owner of its own, so that a
  // send writes no count that every sender writes.
  const std::shared_ptr<_Mutex> life_;
  std::atomic<bool> open_{true};
  std::atomic<int8_t> kind_;  // 1 task registry, 0 callback registry, -1 after clean-up
  std::vector<Entry> t_;      // guarded by `md_`
  // The receiver index, rebuilt at the first look-up after a change (guarded by `md_`):
  // table positions of the cards by their filter's receiver id, and of the cards whose
  // filter takes any receiver (or one that is no id).
  mutable bool indexed_ = false;
  uint64_t gen_ = 1;  // counts the changes of the table (guarded by `md_`)
  mutable std::array<KeptLookup, 4> kept_;  // guarded by `md_`
  mutable size_t keptNext_ = 0;
  mutable std::unordered_map<int64_t, std::vector<size_t>> byReceiver_;
  mutable std::vector<size_t> anyReceiver_;
  mutable std::atomic<bool> sawInvalid_{false};
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
};

}  // namespace qyr
