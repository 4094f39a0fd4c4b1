/*
 * Builds dispatch targets and registration cards and decides whether a card takes a message. A
 * card checks its filter, agent and callback in that order, wraps a bare callable, then makes the
 * target, which checks the agent once more. Matching compares the header with the filter and ends
 * in the broadcast rule or the receiver test. A target works out its validity at each query, so
 * the agent's operating answer is kept in two places: a per-thread memo that lives for one
 * dispatch scope, and a slot in the target. Both are tied to the task state count and are ignored
 * once it has moved.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/badgecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <cstring>
#include <optional>

namespace qyr {

namespace relaydir {

py::handle DispAgentClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relayenvoyface", "_IDispAgent"); });
}

py::handle LetterHeaderClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg", "_ICoreLetterHeader"); });
}

namespace {

// The answers kept by the innermost open `OperatingPerDispatch` of a thread: the agents
// (strong references, dropped at the scope's end) and the count they were read at. Only
// trivially destructible members: nothing runs at the thread's exit.
struct OperatingMemo {
  // With eight agents kept, a further one is not stored and its next query simply asks the agent
  // again.
  static constexpr int kSize = 8;
  struct Entry {
    PyObject* agent = nullptr;
    bool answer = false;
  };
  // Number of open scopes on this thread. At zero Find answers nothing and Keep stores nothing, so
  // no agent is newly held outside a dispatch.
  int depth = 0;
  int n = 0;
  // One count stands for all entries: Keep drops the old ones before it stores an answer read at
  // another count.
  uint64_t epoch = 0;
  Entry e[kSize];

  // The kept answer for `agent_` (dropped when `take_`), if the count has not moved.
  std::optional<bool> Find(PyObject* agent_, bool take_) {
    if (depth == 0 || n == 0) return std::nullopt;
    // A moved count makes every entry stale at once, so all are dropped, not just the one asked
    // for.
    if (epoch != jobstate::Epoch()) {
      Drop();
      return std::nullopt;
    }
    for (int i = 0; i < n; ++i) {
      if (e[i].agent != agent_) continue;
      const bool a = e[i].answer;
      if (take_) {
        PyObject* gone = e[i].agent;
        // The last entry fills the hole, as order has no meaning here: with n = 3 and i = 0, entry
        // 2 moves to 0 and n becomes 2. The reference is released only afterwards, because the
        // release may run Python that comes back to this memo.
        e[i] = e[--n];
        Py_DECREF(gone);
      }
      return a;
    }
    return std::nullopt;
  }
  // Does not look for an existing entry of the agent: TargetAgentOperating comes here only after
  // Find gave none. `epoch_` must be the count read before the answer was worked out, not the
  // count at the time of this call.
  void Keep(PyObject* agent_, bool answer_, uint64_t epoch_) {
    if (depth == 0) return;
    if (n > 0 && epoch != epoch_) Drop();
    if (n == kSize) return;
    epoch = epoch_;
    Py_INCREF(agent_);
    e[n++] = Entry{agent_, answer_};
  }
  void Drop() {
    // Emptied first: a release that runs Python finds a consistent memo.
    PyObject* gone[kSize];
    const int k = n;
    for (int i = 0; i < k; ++i) gone[i] = e[i].agent;
    n = 0;
    for (int i = 0; i < k; ++i) Py_DECREF(gone[i]);
  }
};
thread_local pyx::ThreadHeap<OperatingMemo> tOperating;

// The thread's memo, its address looked up once per query (each use of the thread-local
// itself asks the loader again).
OperatingMemo& Memo() { return *tOperating; }

// Shared by both operating queries, so that they decide alike whether an agent is asked in C++ or
// by its Python attribute.
const pyx::Hop<_IDispAgent>& OperatingHop() {
  static const pyx::Hop<_IDispAgent> hop("_isOperating", pyx::HopKind::kVirtual);
  return hop;
}

}  // namespace

// Scopes nest: an inner one uses the entries of the outer one, and only the close of the outermost
// drops them.
OperatingPerDispatch::OperatingPerDispatch() { ++Memo().depth; }

OperatingPerDispatch::~OperatingPerDispatch() {
  OperatingMemo& memo = Memo();
  // The depth falls before the drop, so Python run by a released agent finds depth zero and cannot
  // put new entries into a closing scope.
  if (--memo.depth == 0 && !pyx::memo::LeftOutByTest("operating-past-dispatch")) memo.Drop();
}

int OperatingKeptNow() { return Memo().n; }

// Uses up the answer that a target test left in the same scope: the entry is taken out, so a
// second query asks the agent itself. After the take the memo's reference is gone, and `r` rests
// on the caller's hold of `agent_`.
bool AgentOperating(py::handle agent_) {
  const pyx::Hop<_IDispAgent>& hop = OperatingHop();
  if (const _IDispAgent* r = hop.Native(agent_)) {
    if (std::optional<bool> kept = Memo().Find(agent_.ptr(), true)) {
      pyx::memo::Check("a receiver's operating test in one dispatch (tOperating)", *kept, [r] { return r->DispOperating(); });
      return *kept;
    }
    return r->DispOperating();
  }
  return pyx::Attr(agent_, hop.name(), pyx::truth);
}

// Tries the thread's memo, then the target's own slot `kept_`, then the agent. `kept_` is null
// when an agent is tested that no target stores yet. Unlike AgentOperating it leaves the memo's
// entry in place, so several targets of one agent and the later delivery test can share it.
bool TargetAgentOperating(py::handle agent_, KeptOperating* kept_) {
  const pyx::Hop<_IDispAgent>& hop = OperatingHop();
  if (const _IDispAgent* r = hop.Native(agent_)) {
    OperatingMemo& memo = Memo();
    if (std::optional<bool> kept = memo.Find(agent_.ptr(), false)) return *kept;
    // The count read before the answer: a change meanwhile leaves it unused. Kept only
    // where every change of the answer is counted.
    const uint64_t epoch = jobstate::Epoch();
    // Held for the whole comparison, so the address compared belongs to a live object.
    // `kept_->task` is a bare address that is compared and not followed. An example for the count:
    // read as 41 and moved to 42 during the query, the answer is stored under 41, and the next
    // query reads 42 and asks again.
    const py::object task = r->DispTask();
    if (kept_ && kept_->set && kept_->epoch == epoch && kept_->task == task.ptr() && !r->DispInvalid()) {
      // Copies the target's answer into the memo, where AgentOperating can find it within this
      // dispatch.
      memo.Keep(agent_.ptr(), kept_->answer, epoch);
      return kept_->answer;
    }
    bool counted = false;
    const bool a = r->DispOperatingCounted(counted);
    if (counted) {
      memo.Keep(agent_.ptr(), a, epoch);
      if (kept_) *kept_ = KeptOperating{true, a, epoch, task.ptr()};
    } else if (kept_) {
      // An answer whose changes are not all counted must not stand, and an older one in the slot
      // must not come back, so the slot is emptied.
      kept_->set = false;
    }
    return a;
  }
  return pyx::Attr(agent_, hop.name(), pyx::truth);
}

bool AgentFlag(py::handle agent_, const char* name_) {
  static const pyx::Hop<_IDispAgent> fw("_isFwAgent", pyx::HopKind::kVirtual),
      xt("_isXTaskAgent", pyx::HopKind::kVirtual);
  // Only two queries are known here: any name other than `_isFwAgent` is answered as
  // `_isXTaskAgent`. BroadcastRule passes just these two.
  const bool isFw = std::strcmp(name_, "_isFwAgent") == 0;
  const pyx::Hop<_IDispAgent>& h = isFw ? fw : xt;
  if (const _IDispAgent* a = h.Native(agent_)) return isFw ? a->DispIsFw() : a->DispIsXTask();
  return pyx::Attr(agent_, h.name(), pyx::truth);
}

py::object AgentTaskID(py::handle agent_) {
  static pyx::Hop<_IDispAgent> hop("_agentTaskID", pyx::HopKind::kVirtual);
  if (const _IDispAgent* r = hop.Native(agent_)) return r->DispTaskID();
  return pyx::Attr(agent_, hop.name());
}

}  // namespace relaydir

namespace {

using namespace shortnames;
using relaydir::Borrow;

bool IsOperatingAgent(py::handle agent_) {
  // The class test comes first, so an object of another kind is not asked for an operating state.
  return pyx::IsInstance(agent_, relaydir::DispAgentClass()) && relaydir::TargetAgentOperating(agent_);
}

// A valid callable wrapper: an instance of `_CoreInvocable` whose constructor ran.
bool IsValidWrapper(py::handle cb_) {
  const _CoreInvocable* w = _CoreInvocable::FromPy(cb_);
  return w && w->isValid();
}

bool SameObject(py::handle a_, py::handle b_) { return a_.ptr() == b_.ptr(); }

}  // namespace

// ---- dispatch target ----------------------------------------------------------------------

_DispatchTarget::_DispatchTarget(py::handle agent_, py::handle callback_, bool bAutoDestroy_) {
  // A none agent makes the check fall back to the stored field, which is still empty, and so is
  // refused too. Nothing is stored yet at a refusal, hence the clean-up cannot reach the callable.
  // The card's constructor learns of the refusal from `_isCleanedUp()`.
  if (!IsValidWith(agent_, callback_)) {
    CleanUp();
    report::Fatal(EC::VFE_00528);
    return;
  }
  f_.Set(kAgent, Borrow(agent_));
  f_.Set(kCallback, callback_ ? Borrow(callback_) : py::none());
  // Set last, so that `autoDestroy` answers none until agent and wrapper are in place.
  bA_.store(bAutoDestroy_ ? 1 : 0, std::memory_order_release);
}

bool _DispatchTarget::IsValidWith(py::handle agent_, py::handle callback_) const {
  const bool givenAgent = agent_ && !agent_.is_none();
  // Strong references for the length of the test: the queries below may run Python that cleans
  // this target up and clears its fields.
  py::object agent = givenAgent ? Borrow(agent_) : Get(kAgent);
  py::object cb = givenAgent ? (callback_ ? Borrow(callback_) : py::none()) : Get(kCallback);
  if (agent.is_none()) return false;
  // Classes are checked only for arguments. Stored objects passed these checks at construction,
  // whereas operating state and wrapper validity can change and are tested each time.
  if (givenAgent) {
    if (!pyx::IsInstance(agent, relaydir::DispAgentClass())) return false;
    if (!cb.is_none() && !_CoreInvocable::IsWrapper(cb)) return false;
  }
  // A stored agent's answer may stand from the last test.
  if (!relaydir::TargetAgentOperating(agent, givenAgent ? nullptr : &operating_)) return false;
  return cb.is_none() || IsValidWrapper(cb);
}

py::object _DispatchTarget::AgentTaskID(py::handle agent_) const {
  // Asked per message and receiver. Kept only where every read is the runtime's own: the
  // runnable's task id, the task's badge and the badge's id (a badge replaced or cleaned
  // up counts as a change).
  static const pyx::Hop<_IDispAgent> hop("_agentTaskID", pyx::HopKind::kVirtual);
  const _IDispAgent* r = hop.Native(agent_);
  if (!r) return relaydir::AgentTaskID(agent_);
  // Read before the id, so that a badge change during the read leaves the kept id under an
  // outdated count and the next query reads anew.
  const uint64_t epoch = badgecount::Read();
  const py::object task = r->DispTask();
  if (tidSet_ && tidEpoch_ == epoch && tidTask_ == task.ptr()) return tid_.get();
  py::object tid = r->DispTaskID();
  const bool keep = task.is_none() || r->DispTaskBadgeOwn(task);
  // When the id may not be kept, only the flag is cleared. `tid_` still holds the last id stored,
  // which KeptTaskID and GoneAgent can go on telling.
  tidSet_ = keep;
  if (keep) {
    tidEpoch_ = epoch;
    tidTask_ = task.ptr();
    // The previous id is released at the end of this block, after count, task and id agree again.
    py::object old = tid_.exchange(tid);
  }
  return tid;
}

// Ignores the callbacks, so an agent's plain target and its callback targets count as the same
// agent. With the pre-check skipped, two cleaned-up targets also answer true, as both agent fields
// are none.
bool _DispatchTarget::_IsSameAgent(py::handle other_, bool bSkipPreCheck_) const {
  const _DispatchTarget* other = FromPy(other_);
  if (!other) return false;
  if (!bSkipPreCheck_ && (!isValid() || !other->isValid())) return false;
  return SameObject(Get(kAgent), other->Get(kAgent));
}

bool _DispatchTarget::Equals(const _DispatchTarget& other_) const {
  // An invalid target equals nothing, itself included. Code that must find such a target has to go
  // by identity.
  if (!isValid() || !other_.isValid()) return false;
  if (!SameObject(Get(kAgent), other_.Get(kAgent))) return false;
  return SameObject(Get(kCallback), other_.Get(kCallback));  // none on both sides, or one wrapper
}

bool _DispatchTarget::Equals(py::handle other_) const {
  const _DispatchTarget* other = FromPy(other_);
  return other && Equals(*other);
}

// Equal targets hash alike, but not the reverse: two agents that share one wrapper give the same
// value, and Equals tells them apart. The value is lost when the agent stops operating, so a key
// needed later must be stored while the target is valid.
std::optional<int64_t> _DispatchTarget::HashValue() const {
  if (!isValid()) return std::nullopt;
  py::object cb = Get(kCallback);
  py::object who = cb.is_none() ? Get(kAgent) : cb;
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(who.ptr()));
}

py::object _DispatchTarget::ToText() const {
  if (!isValid()) return py::none();
  return Get(kAgent).attr("_agentName");
}

std::string _DispatchTarget::_ToString() {
  py::object t = ToText();
  // The name comes from an attribute that may be none or no string at all; both give an empty text
  // here.
  return PyUnicode_Check(t.ptr()) ? t.cast<std::string>() : std::string();
}

std::string _DispatchTarget::GoneAgent() const {
  // The name taken at the clean-up wins; the kept task id serves agents that were not read in C++
  // or whose clean-up has not run.
  if (!goneAs_.empty()) return goneAs_;
  py::object tid = tid_.get();
  return tid && !tid.is_none() ? pyx::Str(tid) : std::string();
}

void _DispatchTarget::_CleanUp() {
  // Also covers a refused target, which has no agent, and a second clean-up.
  if (f_.IsNone(kAgent)) return;
  // What is told of a message that still waited for this agent names it after this.
  static const pyx::Hop<_IDispAgent> hop("_agentTaskID", pyx::HopKind::kVirtual);
  // Must be read before the fields are cleared, since the agent cannot be reached through the
  // target afterwards.
  if (const _IDispAgent* r = hop.Native(Get(kAgent))) goneAs_ = r->DispEndedAs();
  py::object cb = Get(kCallback);
  // Only a wrapper handed over with auto-destroy is cleaned up. One that the caller supplied
  // through a card stays usable for its other holders. `cb` keeps the wrapper alive throughout.
  if (bA_.load(std::memory_order_acquire) == 1 && !cb.is_none()) {
    if (_AORoot* w = _AOCommon::AsRoot(cb)) w->CleanUp();
  }
  f_.Clear();
  bA_.store(-1, std::memory_order_release);
}

_DispatchTarget* _DispatchTarget::FromPy(py::handle obj_) {
  // Of exactly the runtime's class (as the registry makes them): without the root's cast.
  if (_DispatchTarget* t = pyx::As<_DispatchTarget>(obj_, pyx::exactly)) return t;
  return dynamic_cast<_DispatchTarget*>(_AOCommon::AsRoot(obj_));
}

// ---- registration card --------------------------------------------------------------------

_DispatchRegCard::_DispatchRegCard(py::handle relaySieve_, py::handle agent_, py::handle callback_) {
  // Each refusal happens before a field is set, so the clean-up leaves the caller's filter alone.
  // Without a code the card is refused silently.
  auto refuse = [this](std::optional<EC> code_) {
    CleanUp();
    if (code_) report::Fatal(*code_);
  };
  // The order of the checks decides the report: with an invalid filter and a stopped agent, only
  // VFE_00524 is reported.
  const auto* filter = dynamic_cast<const _DispatchFilter*>(_AOCommon::AsRoot(relaySieve_));
  if (!filter || !filter->isValid()) {
    refuse(EC::VFE_00524);
    return;
  }
  if (!IsOperatingAgent(agent_)) {
    refuse(EC::VFE_00525);
    return;
  }
  py::object cb = py::none();
  // Records who owns the wrapper. It becomes the target's auto-destroy flag: a wrapper made here
  // goes with the target, one passed in by the caller does not.
  bool made = false;
  if (callback_ && !callback_.is_none()) {
    if (!_CoreInvocable::IsValidCallableSpec(callback_)) {
      refuse(EC::VFE_00526);
      return;
    }
    if (_CoreInvocable::IsWrapper(callback_)) {
      cb = Borrow(callback_);
    } else {
      std::shared_ptr<_CoreInvocable> w = _CoreInvocable::CreateInstance(callback_);
      if (!w) {
        refuse(std::nullopt);
        return;
      }
      cb = py::cast(w);
      made = true;
    }
  }
  // From here on the card owns the filter, and its clean-up takes the filter with it.
  f_.Set(kFilter, Borrow(relaySieve_));
  // The target tests the agent again, and the agent may have stopped since the check above. The
  // card then holds its filter and a cleaned-up target: isValid() is true, but HashValue is empty,
  // and that is what keeps such a card from being registered.
  auto target = std::make_shared<_DispatchTarget>(agent_, cb, made);
  // A target that refused a wrapper the card made leaves that wrapper to nobody.
  if (made && target->_isCleanedUp()) _AOCommon::AsRoot(cb)->CleanUp();
  f_.Set(kTarget, py::cast(target));
}

// The pointer is borrowed: it lasts as long as the card's field, or another holder, keeps the
// filter. Null after the card is cleared.
_DispatchFilter* _DispatchRegCard::Filter() const {
  py::object f = dispatchFilter();
  if (_DispatchFilter* own = pyx::As<_DispatchFilter>(f, pyx::exactly)) return own;
  return dynamic_cast<_DispatchFilter*>(_AOCommon::AsRoot(f));
}

_DispatchTarget* _DispatchRegCard::Target() const { return _DispatchTarget::FromPy(dispatchTarget()); }

bool _DispatchRegCard::IsMatchingMsg(py::handle msgHdr_) const { return Matches(msgHdr_, letterview::Header(msgHdr_)); }

bool _DispatchRegCard::Matches(py::handle msgHdr_, const letterview::Header& h) const {
  return Matches(msgHdr_, h, nullptr);
}

bool _DispatchRegCard::Matches(py::handle msgHdr_, const letterview::Header& h, relaydir::OwnHeaderReads* reads_) const {
  const _DispatchFilter* fp = Filter();
  if (!fp || !fp->isValid()) return false;
  const _DispatchFilter& f = *fp;
  // A header that is not the runtime's own must at least be an instance of the header class;
  // anything else is a plain mismatch without a report.
  if (!h.own() && !pyx::IsInstance(msgHdr_, relaydir::LetterHeaderClass())) return false;
  if (!h.isValid()) return false;
  using Fld = _DispatchFilter::Field;
  using HF = letterview::HF;
  if (h.inner()) {
    // Shared reads are used only if they were made for this very header. Otherwise fresh ones are
    // made, because answers kept for another header would decide the match wrongly.
    if (reads_ && &reads_->Header() == h.inner()) return OwnHeaderRule(h, f, *reads_);
    relaydir::OwnHeaderReads own(*h.inner());
    return OwnHeaderRule(h, f, own);
  }
  auto same = [&](Fld field_, HF hdrField_) { return pyx::Equal(f.Get(field_), h.Id(hdrField_)); };

  // Type and channel only for framework headers, and only the filter's don't care.
  const bool fw = h.isFwHeader();
  if (fw && !same(Fld::kType, HF::kType) && !f.isDontCareType()) return false;
  if (fw && !same(Fld::kChannel, HF::kChannel) && !f.isDontCareChanel()) return false;
  if (!same(Fld::kSender, HF::kSender) && !f.isDontCareSender()) return false;
  if (!same(Fld::kCluster, HF::kCluster) && !f.isDontCareCluster() && !h.isDontCareCluster()) return false;
  if (!same(Fld::kLabel, HF::kLabel) && !f.isDontCareLabel() && !h.isDontCareLabel()) return false;
  // A specific cluster on one side and a specific label on the other: the label must
  // belong to the cluster.
  if (!f.isDontCareCluster() && !h.isDontCareLabel() &&
      !_MsgClusterMap::IsClusterMember(f.Get(Fld::kCluster), h.Id(HF::kLabel)))
    return false;
  // The mirror of the test above. For example, a header with cluster A and any label, against a
  // filter with any cluster and label L, passes the field comparisons and matches only if L
  // belongs to A. The tests also run when both sides name the same cluster and label, so a label
  // missing from its cluster matches nothing.
  if (!h.isDontCareCluster() && !f.isDontCareLabel() &&
      !_MsgClusterMap::IsClusterMember(h.Id(HF::kCluster), f.Get(Fld::kLabel)))
    return false;
  // Decided before the receiver test: for a broadcast the filter's receiver is not compared, and
  // the target's agent decides instead.
  if (h.isBroadcast()) return BroadcastRule(h, fw, f);
  const bool anyReceiver = h.isDontCareReceiver();
  if (!same(Fld::kReceiver, HF::kReceiver) && !f.isDontCareReceiver() && !anyReceiver) return false;
  // A message to any receiver is taken only while the class constant allows it. The constant is
  // read from the Python class at each match, so a change there takes effect at once.
  if (anyReceiver) return pyx::Attr(py::type::of<_DispatchRegCard>(), kAnonyAddrName, pyx::truth);
  return true;
}

bool _DispatchRegCard::OwnHeaderRule(const letterview::Header& h_, const _DispatchFilter& f_,
                                     relaydir::OwnHeaderReads& reads_) const {
  // The rule above for the runtime's own header (never a framework header), its tests in a
  // cheaper order: each field's don't-care answers (kept by header and filter) before the
  // comparison they make needless, the front end's class and the header's answers read
  // once per look-up.
  using Fld = _DispatchFilter::Field;
  using HF = letterview::HF;
  const _CoreLetterHeader& in = *h_.inner();
  if (!in.isValid()) return false;
  PyObject* front = reads_.FrontClass();
  // A don't care on either side settles the cluster or label comparison. For the sender only the
  // filter's counts.
  const bool hClr = reads_.DontCare(HF::kCluster), hLbl = reads_.DontCare(HF::kLabel);
  const bool fClr = f_.IsDontCareField(Fld::kCluster, front), fLbl = f_.IsDontCareField(Fld::kLabel, front);
  // Not don't care: the facade answers the field itself.
  auto same = [&](Fld field_, HF hdrField_) { return pyx::Equal(f_.Get(field_), in.FieldValue(hdrField_)); };
  if (!f_.IsDontCareField(Fld::kSender, front) && !same(Fld::kSender, HF::kSender)) return false;
  if (!fClr && !hClr && !same(Fld::kCluster, HF::kCluster)) return false;
  if (!fLbl && !hLbl && !same(Fld::kLabel, HF::kLabel)) return false;
  // Membership is asked last among the field tests, as it goes through the cluster map and its
  // lock.
  if (!fClr && !hLbl && !_MsgClusterMap::IsClusterMember(f_.Get(Fld::kCluster), in.FieldValue(HF::kLabel)))
    return false;
  if (!hClr && !fLbl && !_MsgClusterMap::IsClusterMember(in.FieldValue(HF::kCluster), f_.Get(Fld::kLabel)))
    return false;
  // The false stands for a header that is not a framework one, so whatever broadcast it is, only
  // cross-task agents, by `_isXTaskAgent`, are eligible.
  if (reads_.Broadcast()) return BroadcastRule(h_, false, f_);
  const bool anyReceiver = reads_.DontCare(HF::kReceiver);
  if (!anyReceiver && !f_.IsDontCareField(Fld::kReceiver, front) && !same(Fld::kReceiver, HF::kReceiver)) return false;
  if (anyReceiver) return pyx::Attr(py::type::of<_DispatchRegCard>(), kAnonyAddrName, pyx::truth);
  return true;
}

// Eligibility by header: a global broadcast of the framework reaches every agent, a framework
// broadcast those with `_isFwAgent`, and any other broadcast those with `_isXTaskAgent`. A global
// broadcast without a framework header falls into the last group.
bool _DispatchRegCard::BroadcastRule(const letterview::Header& h, bool bFwHeader_, const _DispatchFilter& f_) const {
  if (f_.isBroadcastFilter()) {
    report::Fatal(EC::VFE_00527);
    return false;
  }
  const _DispatchTarget* t = Target();
  py::object agent = t ? t->Get(_DispatchTarget::kAgent) : py::none();
  if (agent.is_none()) return false;  // a target cleaned up meanwhile reaches nobody
  bool eligible;
  if (bFwHeader_ && h.isGlobalBroadcast()) {
    eligible = true;
  } else if (bFwHeader_ && h.isFwBroadcast()) {
    eligible = relaydir::AgentFlag(agent, "_isFwAgent");
  } else {
    eligible = relaydir::AgentFlag(agent, "_isXTaskAgent");
  }
  // The sending task's own agent.
  if (eligible && pyx::Equal(relaydir::AgentTaskID(agent), h.Id(letterview::HF::kSender)))
    return pyx::Attr(py::type::of<_DispatchRegCard>(), kSelfBroadcastName, pyx::truth);
  // False for an agent that was not eligible, true for an eligible one that is not the sender. The
  // self-broadcast constant can only hold back the sender's own agent; it does not make an
  // ineligible agent eligible.
  return eligible;
}

bool _DispatchRegCard::Equals(const _DispatchRegCard& other_) const {
  if (!isValid() || !other_.isValid()) return false;
  const _DispatchFilter* f = Filter();
  const _DispatchTarget* t = Target();
  const _DispatchTarget* ot = other_.Target();
  // Target equality needs both targets valid, so a card whose agent has stopped equals no other
  // card.
  return f && f->Equals(other_.dispatchFilter()) && t && ot && t->Equals(*ot);
}

bool _DispatchRegCard::Equals(py::handle other_) const {
  const _DispatchRegCard* other = FromPy(other_);
  return other && Equals(*other);
}

std::optional<int64_t> _DispatchRegCard::HashValue() const {
  if (!isValid()) return std::nullopt;
  const _DispatchFilter* f = Filter();
  const _DispatchTarget* t = Target();
  if (!f || !t) return std::nullopt;
  const std::optional<int64_t> fh = f->HashValue();
  const std::optional<int64_t> th = t->HashValue();
  if (!fh || !th) return std::nullopt;
  // Added as unsigned because signed overflow is undefined: the largest 64-bit value plus 1
  // becomes the smallest. Different pairs can give one sum, as 3 + 5 and 2 + 6 do, so a matching
  // key must still be confirmed with Equals.
  return static_cast<int64_t>(static_cast<uint64_t>(*fh) + static_cast<uint64_t>(*th));
}

py::object _DispatchRegCard::ToText() const {
  _DispatchFilter* f = Filter();
  if (!isValid() || !f) return py::none();
  return py::str(f->ToString());
}

std::string _DispatchRegCard::_ToString() {
  py::object t = ToText();
  return t.is_none() ? std::string() : t.cast<std::string>();
}

void _DispatchRegCard::_CleanUp() {
  if (!isValid()) return;
  for (Field i : {kFilter, kTarget}) {
    // `o` is a bare pointer that the field keeps alive, so the fields are cleared only after both
    // clean-ups. A target that is none or already cleaned up is harmless here.
    if (_AORoot* o = _AOCommon::AsRoot(f_.Get(i))) o->CleanUp();
  }
  f_.Clear();
}

void _DispatchRegCard::Discard() {
  if (_DispatchTarget* t = Target()) t->CleanUp();
  // Emptying the fields first is what spares the filter: the clean-up that follows finds an
  // invalid card and returns before it touches any field. In the other order the caller's filter
  // would be cleaned up too.
  f_.Clear();
  CleanUp();
}

_DispatchRegCard* _DispatchRegCard::FromPy(py::handle obj_) {
  return dynamic_cast<_DispatchRegCard*>(_AOCommon::AsRoot(obj_));
}

}  // namespace qyr
