#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterenums.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace qyr {

namespace {

// The agent targets a look-up found, by agent: a broadcast to many receivers compares a
// target only with those of the same agent (the only ones `Equals` can take it for), not
// with every one found before it. Few targets are compared in turn.
class FoundAgents {
 public:
  bool Holds(const std::vector<py::object>& out_, const _DispatchTarget& t_) const {
    if (out_.size() < kFew)
      return std::any_of(out_.begin(), out_.end(), [&](const py::object& o) { return Of(o)->Equals(t_); });
    if (byAgent_.empty())
      for (size_t i = 0; i < out_.size(); ++i) byAgent_.emplace(Of(out_[i])->Get(_DispatchTarget::kAgent).ptr(), i);
    const auto [b, e] = byAgent_.equal_range(t_.Get(_DispatchTarget::kAgent).ptr());
    return std::any_of(b, e, [&](const auto& kv) { return Of(out_[kv.second])->Equals(t_); });
  }
  // After `Holds` (which makes the index once there are enough).
  void Add(const PyObject* agent_, size_t at_) {
    if (!byAgent_.empty()) byAgent_.emplace(agent_, at_);
  }

 private:
  static constexpr size_t kFew = 8;
  static const _DispatchTarget* Of(const py::object& o_) { return _DispatchTarget::FromPy(o_); }
  mutable std::unordered_multimap<const PyObject*, size_t> byAgent_;
};

}  // namespace

// Every operation takes a copy of the mutex first: a clean-up on another thread drops the
// registry's own reference, never the lock under a holder, and an operation that waited
// for the mutex meanwhile finds the registry invalid and answers as such.

_DispatchRegistry::_DispatchRegistry(bool bTaskRegistry_)
    : md_(std::make_shared<_Mutex>()), life_(md_), kind_(bTaskRegistry_ ? 1 : 0) {}

std::shared_ptr<_Mutex> _DispatchRegistry::Mutex() const {
  std::lock_guard<std::mutex> g(fm_);
  return md_;
}

std::vector<_DispatchRegistry::Card> _DispatchRegistry::Snapshot() const {
  std::vector<Card> cards;
  cards.reserve(t_.size());
  for (const Entry& e : t_) cards.push_back(e.card);
  return cards;
}

int64_t _DispatchRegistry::_regSize() const {
  std::shared_ptr<_Mutex> md = Mutex();
  if (!md) return 0;
  _LockKitHold hold(md);
  if (Mutex() != md) return 0;
  return static_cast<int64_t>(t_.size());
}

_DispatchRegistry::Request _DispatchRegistry::Prepare(py::handle relaySieve_, py::handle dispAgent_,
                                                     py::handle callback_) const {
  Request q{Mutex(), nullptr, 0};
  if (!q.md) return q;
  auto card = std::make_shared<_DispatchRegCard>(relaySieve_, dispAgent_, callback_);
  // A valid card whose target is already invalid has no hash value: refused alike.
  std::optional<int64_t> key = card->isValid() ? card->HashValue() : std::nullopt;
  if (!key) {
    card->CleanUp();
    return q;
  }
  q.card = std::move(card);
  q.key = *key;
  return q;
}

_DispatchRegistry::Card _DispatchRegistry::Find(int64_t key_, const _DispatchRegCard& card_) const {
  // The comparisons may run Python, which may come back here on this thread: walk a copy.
  std::vector<int64_t> keys;
  keys.reserve(t_.size());
  for (const Entry& e : t_) keys.push_back(e.key);
  std::vector<Card> cards = Snapshot();
  for (size_t i = 0; i < cards.size(); ++i) {
    if (keys[i] == key_ && cards[i]->Equals(card_)) return cards[i];
  }
  return nullptr;
}

void _DispatchRegistry::Remove(const Card& card_) {
  t_.erase(std::remove_if(t_.begin(), t_.end(), [&](const Entry& e) { return e.card == card_; }), t_.end());
  Changed();
}

namespace {

// A plain 64-bit integer of `v_` (an int or a member of an integer enumeration).
std::optional<int64_t> IntKey(py::handle v_) {
  if (!v_ || !PyLong_Check(v_.ptr())) return std::nullopt;
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (overflow) return std::nullopt;
  return n;
}

}  // namespace

void _DispatchRegistry::Reindex() const {
  // The filters' own queries may run Python that comes back here: built aside first.
  std::unordered_map<int64_t, std::vector<size_t>> by;
  std::vector<size_t> any;
  const std::vector<Card> cards = Snapshot();
  for (size_t i = 0; i < cards.size(); ++i) {
    const _DispatchFilter* f = cards[i]->Filter();
    std::optional<int64_t> key;
    if (f && f->isValid() && !f->isDontCareReceiver()) key = IntKey(f->Get(_DispatchFilter::kReceiver));
    if (key) {
      by[*key].push_back(i);
    } else {
      any.push_back(i);
    }
  }
  byReceiver_ = std::move(by);
  anyReceiver_ = std::move(any);
  indexed_ = true;
}

void _DispatchRegistry::Candidates(py::handle msgHdr_, const letterview::Header& h, relaydir::OwnHeaderReads* reads_,
                                   CardList& out_) const {
  // A broadcast and a message to any receiver may match every card; one to a receiver id
  // only the cards of that id and those that take any receiver (a card filed under another
  // id compares its receiver unequal).
  std::optional<int64_t> rcv;
  if (reads_) {
    // The view's framework header answers as its facade does while it is valid.
    const _CoreLetterHeader& in = reads_->Header();
    if (in.isValid() && !reads_->Broadcast() && !reads_->DontCare(letterview::HF::kReceiver))
      rcv = IntKey(in.FieldValue(letterview::HF::kReceiver));
  } else if ((h.own() || pyx::IsInstance(msgHdr_, relaydir::LetterHeaderClass())) && !h.isBroadcast() &&
             !h.isDontCareReceiver()) {
    rcv = IntKey(h.Id(letterview::HF::kReceiver));
  }
  if (!rcv) {
    out_.reserve(t_.size());
    for (const Entry& e : t_) out_.push_back(e.card);
    return;
  }
  if (!indexed_) Reindex();
  static const std::vector<size_t> kNone;
  auto it = byReceiver_.find(*rcv);
  const std::vector<size_t>& mine = it == byReceiver_.end() ? kNone : it->second;
  out_.reserve(mine.size() + anyReceiver_.size());
  size_t a = 0, b = 0;
  while (a < mine.size() || b < anyReceiver_.size()) {
    const bool takeMine = b == anyReceiver_.size() || (a < mine.size() && mine[a] < anyReceiver_[b]);
    const size_t pos = takeMine ? mine[a++] : anyReceiver_[b++];
    if (pos < t_.size()) out_.push_back(t_[pos].card);
  }
}

bool _DispatchRegistry::_InsertDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  const Request q = Prepare(relaySieve_, dispAgent_, callback_);
  if (!q.card) return false;
  _LockKitHold hold(q.md);
  if (Mutex() != q.md) {
    q.card->Discard();  // the filter stays the caller's
    return false;
  }
  if (Find(q.key, *q.card)) {
    q.card->CleanUp();  // with the filter given
    return true;
  }
  t_.push_back(Entry{q.key, q.card});
  Changed();
  if (msgids::FeatureSwitch("_IsAutoCreateClusterEnabled")) {
    const _DispatchFilter* f = q.card->Filter();
    _MsgClusterMap::UpdateCluster(f->Get(_DispatchFilter::kCluster), f->Get(_DispatchFilter::kLabel), false, true);
  }
  return true;
}

bool _DispatchRegistry::_EraseDispatchFilter(py::handle relaySieve_, py::handle dispAgent_, py::handle callback_) {
  const Request q = Prepare(relaySieve_, dispAgent_, callback_);
  if (!q.card) return false;
  _LockKitHold hold(q.md);
  Card stored = Mutex() == q.md ? Find(q.key, *q.card) : nullptr;
  if (!stored) {
    q.card->Discard();
    return false;
  }
  Remove(stored);
  stored->CleanUp();
  q.card->CleanUp();
  return true;
}

py::object _DispatchRegistry::_GetAllDispatchTargets(py::handle msgHdr_) const {
  std::vector<py::object> found;
  if (!DispatchTargets(msgHdr_, found) || found.empty()) return py::none();
  py::list out(found.size());
  for (size_t i = 0; i < found.size(); ++i) PyList_SET_ITEM(out.ptr(), i, found[i].release().ptr());
  return out;
}

bool _DispatchRegistry::KeyOf(relaydir::OwnHeaderReads& r_, LookupKey& k_) {
  using HF = letterview::HF;
  const _CoreLetterHeader& in = r_.Header();
  if (!in.isValid() || r_.Broadcast()) return false;
  // As the build took them in, else read in one hold. A plain number is never a don't-care
  // id: the receiver is one task.
  _CoreLetterHeader::PlainIds p = in.plainIds();
  if (!p.known) {
    const std::array<py::object, _CoreLetterHeader::kFieldCount> f = in.Fields();
    const py::handle ids[4] = {f[HF::kSender], f[HF::kReceiver], f[HF::kCluster], f[HF::kLabel]};
    p = _CoreLetterHeader::PlainIdsOf(ids);
    if (!p.known) return false;
  }
  k_.members = p.members;
  k_.ids = p.ids;
  k_.front = r_.FrontClass();
  return true;
}

bool _DispatchRegistry::PlainRule(const _DispatchFilter& f_, relaydir::OwnHeaderReads& r_) {
  // What the rule for the runtime's own header compares (`_DispatchRegCard::OwnHeaderRule`):
  // plain numbers on both sides give the same answer for the same ids, and nothing else
  // runs; a rule that asks the cluster map is followed every time.
  using Fld = _DispatchFilter::Field;
  using HF = letterview::HF;
  if (!f_.isValid()) return false;
  PyObject* front = r_.FrontClass();
  const bool hClr = r_.DontCare(HF::kCluster), hLbl = r_.DontCare(HF::kLabel);
  const bool fClr = f_.IsDontCareField(Fld::kCluster, front), fLbl = f_.IsDontCareField(Fld::kLabel, front);
  if ((!fClr && !hLbl) || (!hClr && !fLbl)) return false;
  auto plain = [&](Fld fld_) { return PyLong_CheckExact(f_.Get(fld_).ptr()) != 0; };
  if (!f_.IsDontCareField(Fld::kSender, front) && !plain(Fld::kSender)) return false;
  if (!fClr && !hClr && !plain(Fld::kCluster)) return false;
  if (!fLbl && !hLbl && !plain(Fld::kLabel)) return false;
  return f_.IsDontCareField(Fld::kReceiver, front) || plain(Fld::kReceiver);
}

bool _DispatchRegistry::DispatchTargets(py::handle msgHdr_, std::vector<py::object>& out_) const {
  return DispatchTargets(letterview::Header(msgHdr_), out_);
}

bool _DispatchRegistry::DispatchTargets(const letterview::Header& h, std::vector<py::object>& out_) const {
  const py::handle msgHdr_ = h.obj();
  out_.clear();
  if (!open_.load(std::memory_order_acquire)) return false;
  // Held through the mutex kept for the registry's life; the clean-up marks the registry
  // closed under it before it lets go of it.
  _LockKitHold hold(relaydir::Unowned(life_.get()));
  if (!hold.owns() || !open_.load(std::memory_order_acquire)) return false;
  // The agent targets go straight into the answer; the callback targets (rare) aside, as
  // they come after the agents and take the place of their agents' plain targets.
  struct Found {
    py::object obj;
    const _DispatchTarget* target = nullptr;
  };
  std::vector<Found> callbacks;
  auto target = [](const py::object& o_) { return _DispatchTarget::FromPy(o_); };
  FoundAgents seen;
  std::optional<relaydir::OwnHeaderReads> reads;
  if (h.inner()) reads.emplace(*h.inner());
  relaydir::OwnHeaderReads* shared = reads ? &*reads : nullptr;
  // A look-up kept for the same ids while the table is unchanged: its candidates, and which
  // of them matched while their filters are the same and valid (each target tested anew).
  LookupKey key;
  const bool keyable = shared && h.isValid() && KeyOf(*shared, key);
  // Held here: a test below may run Python that looks up again and keeps another answer.
  std::shared_ptr<const KeptAnswer> kept;
  if (keyable)
    for (const KeptLookup& k : kept_)
      if (k.gen == gen_ && k.key == key) {
        kept = k.answer;
        break;
      }
  CardList fresh;
  if (!kept) Candidates(msgHdr_, h, shared, fresh);
  const CardList& cards = kept ? kept->cards : fresh;
  std::array<const _DispatchFilter*, kKeptCards> filters{};
  const bool replay = kept != nullptr;
  const uint32_t matched = replay ? kept->matched : 0;
  const uint64_t gen = gen_;
  bool keep = keyable && !replay && cards.size() <= kKeptCards;
  uint32_t found = 0;
  for (size_t i = 0; i < cards.size(); ++i) {
    const Card& card = cards[i];
    py::object obj = card->dispatchTarget();
    const _DispatchTarget* t = _DispatchTarget::FromPy(obj);
    if (!t || !t->isValid()) {
      sawInvalid_.store(true, std::memory_order_release);
      keep = false;
      continue;
    }
    bool m;
    const _DispatchFilter* f = replay || keep ? card->Filter() : nullptr;
    if (replay && f && i < kKeptCards && f == kept->filters[i] && f->isValid()) {
      m = (matched >> i) & 1u;
    } else {
      if (keep) {
        keep = f && PlainRule(*f, *shared);
        if (keep) filters[i] = f;
      }
      m = card->Matches(msgHdr_, h, shared);
    }
    if (m && i < kKeptCards) found |= 1u << i;
    if (!m) continue;
    // Valid as tested above: a callback target is one with a callable.
    if (!t->Get(_DispatchTarget::kCallback).is_none()) {
      if (std::none_of(callbacks.begin(), callbacks.end(), [&](const Found& f) { return f.target->Equals(*t); }))
        callbacks.push_back(Found{obj, t});
    } else if (!seen.Holds(out_, *t)) {
      seen.Add(t->Get(_DispatchTarget::kAgent).ptr(), out_.size());
      out_.push_back(std::move(obj));
    }
  }
  // Kept only when the table did not change meanwhile (a test may have run Python).
  if (keep && gen_ == gen) {
    auto answer = std::make_shared<KeptAnswer>();
    answer->cards = cards;
    answer->filters = filters;
    answer->matched = found;
    KeptLookup& k = kept_[keptNext_++ % kept_.size()];
    k.gen = gen;
    k.key = key;
    k.answer = std::move(answer);
  }
  if (callbacks.empty()) return true;
  // An agent's plain target gives way to its callback targets.
  out_.erase(std::remove_if(out_.begin(), out_.end(),
                            [&](const py::object& a) {
                              return std::any_of(callbacks.begin(), callbacks.end(), [&](const Found& c) {
                                return target(a)->_IsSameAgent(c.obj, true);
                              });
                            }),
             out_.end());
  for (const Found& c : callbacks) out_.push_back(c.obj);
  return true;
}

void _DispatchRegistry::_DropInvalidTargets() {
  std::shared_ptr<_Mutex> md = Mutex();
  if (!md) return;
  _LockKitHold hold(md);
  if (Mutex() != md) return;
  std::vector<Card> gone;
  for (const Card& card : Snapshot()) {
    const _DispatchTarget* t = card->Target();
    if (!t || !t->isValid()) gone.push_back(card);
  }
  for (const Card& card : gone) {
    Remove(card);
    card->CleanUp();
  }
}

py::object _DispatchRegistry::ToText() const {
  if (!isValid()) return py::none();
  return py::str(_CommonDefines::_STR_EMPTY);
}

std::string _DispatchRegistry::_ToString() { return std::string(); }

void _DispatchRegistry::_CleanUp() {
  std::shared_ptr<_Mutex> md = Mutex();
  if (!md) return;
  {
    _LockKitHold hold(md);
    std::vector<Entry> cards;
    cards.swap(t_);
    Changed();
    open_.store(false, std::memory_order_release);
    for (Entry& e : cards) e.card->CleanUp();
    // Invalid before the mutex is given: a waiter finds nothing left to work on.
    std::lock_guard<std::mutex> g(fm_);
    md_.reset();
  }
  md->CleanUp();
  kind_.store(-1, std::memory_order_release);
}

py::object _DispatchRegistry::KindField() const {
  const int8_t k = kind_.load(std::memory_order_acquire);
  return k < 0 ? py::object(py::none()) : py::object(py::bool_(k == 1));
}

py::object _DispatchRegistry::MutexField() const {
  std::shared_ptr<_Mutex> md = Mutex();
  return md ? py::cast(md) : py::none();
}

py::object _DispatchRegistry::CardsField() const {
  std::shared_ptr<_Mutex> md = Mutex();
  if (!md) return py::none();
  _LockKitHold hold(md);
  if (t_.empty()) return py::none();
  py::list out;
  for (const Card& c : Snapshot()) out.append(py::cast(c));
  return out;
}

}  // namespace qyr
