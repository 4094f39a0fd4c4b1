// Answers kept between calls: the one place that reads the host's change marks, the key
// made of them and of the runtime's own counts, and the holder that answers from a key.
//
//  * TypeTag, DictVersion: a class's version tag (0 while it has none valid) and a
//    dictionary's version. The host renews the first at every change of a class or of a
//    base (`PyType_Modified`) and the second at every change of a dictionary. Only this file
//    reads the fields behind them, so a later host changes one file.
//  * RunEpoch: a process-wide count moved at the start of every framework run and at its
//    stop and its join. Every key holds it: nothing one run kept answers in the next.
//  * MemoKey: the parts an answer was read under (objects by identity, tags, versions,
//    counts), the run epoch first. A key with a part that cannot be told (a class without a
//    valid tag) never matches: such an answer is asked every time. `BasicMemoKey<P, H>` is
//    the longer form (P parts, H of them objects the memo holds while it keeps the key, so
//    that their identity cannot pass to another object); a memo takes its key type as its
//    last template argument.
//  * Memo<T>: one kept answer and its key. `Get(key, slow)` answers the kept value while the
//    key matches, else asks `slow` and keeps its answer; `Find` and `Keep` for callers that
//    decide what is kept, `Find(key, stands, fresh)` where a kept part must still be alive.
//  * MemoRing<T, N>: the same for the last N keys (callers taking turns), a new key taking
//    the place of the same key or else of the oldest.
//  * ClassMemo<T>: answers about classes, one entry per class (and a second part: a name),
//    each checked at its hit against the run and the class's tag as a Memo's key is; an
//    entry goes with its class (a weak reference to the class erases it).
//  * Verify mode (`QYR_MEMO_VERIFY=1` in the environment before the core library loads; the
//    test run sets it): every hit asks the slow way too and compares; a difference writes a
//    line naming the cache to the standard error and aborts the process.
//  * Mutants (tests only): a named count or check left out on purpose, so that the tests
//    show verify mode catches it. Only the test-only module `_pyxprobe` leaves one out (it
//    reads `QYR_MEMO_MUTANT=<name>[,<name>]` when it loads); the released library reads no
//    switch of its own.
//
// Everything here but the counts needs the GIL (the kept values are touched under it).
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr::pyx {

namespace memo {

inline unsigned int TypeTag(PyTypeObject* t_) {
  return PyType_HasFeature(t_, Py_TPFLAGS_VALID_VERSION_TAG) ? t_->tp_version_tag : 0u;
}
inline unsigned int TypeTagOf(PyObject* o_) { return TypeTag(Py_TYPE(o_)); }

// The version of a dictionary now: a new one at every change of it.
inline uint64_t DictVersion(PyObject* d_) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  return reinterpret_cast<PyDictObject*>(d_)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// An object's own dictionary as a mark that moves with every change of it: 1 where its class
// gives it none, 2 where it has none yet, else the dictionary's version (the host gives no
// other dictionary that version). The read makes the dictionary of an instance whose values
// the host keeps without one.
inline uint64_t InstanceMark(PyObject* o_) {
  PyTypeObject* t = Py_TYPE(o_);
  if (t->tp_dictoffset == 0 && !(t->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return 1;
  PyObject** dp = _PyObject_GetDictPtr(o_);
  if (!dp || !*dp) return 2;
  return DictVersion(*dp);
}

// Defined in the core library (one count for every module). Read without lock or GIL.
extern std::atomic<uint64_t> gRunEpoch;
inline uint64_t RunEpoch() { return gRunEpoch.load(std::memory_order_acquire); }
// A framework run started, stopped or joined: every kept answer is asked again.
inline void NoteRunBoundary() {
  gRunEpoch.fetch_add(1, std::memory_order_acq_rel);
  NoteRouteChange();
}

// Verify mode, read from the environment as the core library loads (a flag read per hit).
extern const bool gVerifying;
inline bool Verifying() { return gVerifying; }
// Whether a test leaves the count or check `name_` out: asked through a port that only the
// test-only module fills in when it loads; empty, nothing is left out.
using LeavesOutFn = bool (*)(const char* name_);
extern std::atomic<LeavesOutFn> gLeavesOut;
inline bool LeftOutByTest(const char* name_) {
  const LeavesOutFn f = gLeavesOut.load(std::memory_order_relaxed);
  return f && f(name_);
}
// A kept answer that differs from the one asked afresh: names `cache_` and aborts.
[[noreturn]] void Differs(const char* cache_);
// The questions asked afresh, out of the kept answer's line.
template <class A, class F>
[[gnu::noinline, gnu::cold]] void CheckAfresh(const char* cache_, const A& kept_, F& fresh_) {
  if (!(fresh_() == kept_)) Differs(cache_);
}
// In verify mode, `kept_` compared with `fresh_()` (called only then).
template <class A, class F>
inline void Check(const char* cache_, const A& kept_, F&& fresh_) {
  if (Verifying()) CheckAfresh(cache_, kept_, fresh_);
}

}  // namespace memo

// `P` parts at most; `H` of them objects held by identity (`Held`). `MemoKey` is the common
// form; a longer one (`BasicMemoKey<P, H>`) starts from it.
template <int P, int H = 0>
class BasicMemoKey {
  static_assert(P > 0 && P <= 32 && H >= 0 && H <= P, "a key of 1 to 32 parts");
  template <int, int>
  friend class BasicMemoKey;

 public:
  static constexpr int kMaxParts = P;
  static constexpr int kMaxHeld = H;
  // An empty key: matches nothing.
  BasicMemoKey() = default;
  // The parts of a shorter key, for more to follow.
  template <int Q, int G>
  explicit BasicMemoKey(const BasicMemoKey<Q, G>& o_) : n_(o_.n_), bad_(o_.bad_), nHeld_(o_.nHeld_), held_(o_.held_) {
    static_assert(Q <= P && G <= H, "a key grows, never shrinks");
    for (int i = 0; i < o_.n_; ++i) parts_[i] = o_.parts_[i];
  }
  // A key of the run now, parts added by the builders below.
  static BasicMemoKey Now() {
    BasicMemoKey k;
    k.parts_[0] = memo::RunEpoch();
    k.n_ = 1;
    return k;
  }
  BasicMemoKey& Of(const void* p_) { return Part(reinterpret_cast<uintptr_t>(p_)); }
  // An object by identity that the memo keeping the key holds (strongly) while it keeps it,
  // so that its address names no other object meanwhile (an id, a number given).
  BasicMemoKey& Held(PyObject* o_) {
    static_assert(H > 0, "a key with room for held parts");
    if (nHeld_ >= H || n_ >= P) {
      bad_ = true;
      return *this;
    }
    ++nHeld_;
    held_ |= uint32_t{1} << n_;
    return Of(o_);
  }
  // A class's tag; a class without a valid one makes the key one that never matches.
  BasicMemoKey& Type(PyTypeObject* t_) {
    const unsigned int tag = memo::TypeTag(t_);
    if (tag == 0) bad_ = true;
    return Part((uint64_t{tag} << 32) ^ reinterpret_cast<uintptr_t>(t_));
  }
  BasicMemoKey& Dict(PyObject* d_) { return Part(memo::DictVersion(d_)); }
  BasicMemoKey& Count(uint64_t c_) { return Part(c_); }
  bool usable() const { return n_ > 0 && !bad_; }
  bool operator==(const BasicMemoKey& o_) const {
    if (!usable() || !o_.usable() || n_ != o_.n_ || held_ != o_.held_) return false;
    for (int i = 0; i < n_; ++i)
      if (parts_[i] != o_.parts_[i]) return false;
    return true;
  }
  bool operator!=(const BasicMemoKey& o_) const { return !(*this == o_); }
  // The objects of the held parts, in their order (for the memo that keeps the key).
  template <class F>
  void EachHeld(F&& f_) const {
    for (int i = 0; i < n_; ++i)
      if (held_ & (uint32_t{1} << i)) f_(reinterpret_cast<PyObject*>(static_cast<uintptr_t>(parts_[i])));
  }

 private:
  BasicMemoKey& Part(uint64_t v_) {
    if (n_ < P) {
      parts_[n_++] = v_;
    } else {
      bad_ = true;
    }
    return *this;
  }
  uint64_t parts_[P] = {};
  uint8_t n_ = 0;
  bool bad_ = false;
  // The held parts counted as they come (the bits' count is a library call on this build).
  uint8_t nHeld_ = 0;
  uint32_t held_ = 0;
};
using MemoKey = BasicMemoKey<7>;

// The key of a fact about one class (a member found as the binding made it, a look-up's
// answer): its tag, under the run (a class outlives runs; the fact is asked once per run).
inline MemoKey ClassKey(PyTypeObject* t_) { return MemoKey::Now().Type(t_); }

// The short key of a hot read of a fixed shape: the run epoch, `N` classes with their tags and
// `C` counts (a dictionary's version among them), each in a field of its own (no part list to fill and walk). A key is usable once
// every class and count has been given and each class has a valid tag. `Memo<T, TagKey<N, C>>`
// takes it as it takes a `MemoKey`.
template <int N, int C = 0>
class TagKey {
  static_assert(N >= 0 && C >= 0 && N + C > 0 && N <= 4 && C <= 4, "1 to 4 classes and counts");

 public:
  static constexpr int kMaxHeld = 0;
  // An empty key: matches nothing (no run epoch is 0).
  TagKey() = default;
  static TagKey Now() {
    TagKey k;
    k.run_ = memo::RunEpoch();
    return k;
  }
  TagKey& Type(PyTypeObject* t_) {
    if (nt_ >= N) {
      bad_ = true;
      return *this;
    }
    types_[nt_] = t_;
    tags_[nt_] = t_ ? memo::TypeTag(t_) : 0u;
    if (tags_[nt_] == 0) bad_ = true;
    ++nt_;
    return *this;
  }
  TagKey& Count(uint64_t c_) {
    if (nc_ >= C) {
      bad_ = true;
      return *this;
    }
    counts_[nc_++] = c_;
    return *this;
  }
  // A dictionary's version, as a count.
  TagKey& Dict(PyObject* d_) { return Count(memo::DictVersion(d_)); }
  bool usable() const { return run_ != 0 && !bad_ && nt_ == N && nc_ == C; }
  // Whether this key, kept as usable, is what `ClassTagKey(t_)` would make now: compared in
  // place, no key built (a usable key's tag and run are never 0, so they match no bad key).
  bool IsNowOf(PyTypeObject* t_) const {
    static_assert(N == 1 && C == 0, "the key of one class");
    return types_[0] == t_ && run_ == memo::RunEpoch() && tags_[0] == memo::TypeTag(t_);
  }
  bool operator==(const TagKey& o_) const {
    if (!usable() || !o_.usable() || run_ != o_.run_) return false;
    for (int i = 0; i < N; ++i)
      if (types_[i] != o_.types_[i] || tags_[i] != o_.tags_[i]) return false;
    for (int i = 0; i < C; ++i)
      if (counts_[i] != o_.counts_[i]) return false;
    return true;
  }
  bool operator!=(const TagKey& o_) const { return !(*this == o_); }
  template <class F>
  void EachHeld(F&&) const {}

 private:
  uint64_t run_ = 0;
  PyTypeObject* types_[N > 0 ? N : 1] = {};
  unsigned int tags_[N > 0 ? N : 1] = {};
  uint64_t counts_[C > 0 ? C : 1] = {};
  uint8_t nt_ = 0, nc_ = 0;
  bool bad_ = false;
};

// The short key of a fact about one class: the run and the class's tag (as `ClassKey`).
inline TagKey<1> ClassTagKey(PyTypeObject* t_) { return TagKey<1>::Now().Type(t_); }

namespace memo::detail {
// The held parts' objects of the key a memo keeps, held while it keeps it.
template <int H>
class Holds {
 public:
  template <class K>
  void Take(const K& k_) {
    int j = 0;
    k_.EachHeld([&](PyObject* o_) {
      if (refs_[j].ptr() != o_) refs_[j] = AnyThreadRef(py::reinterpret_borrow<py::object>(o_));
      ++j;
    });
    for (; j < H; ++j) refs_[j].reset();
  }
  void Clear() {
    for (AnyThreadRef& r : refs_) r.reset();
  }

 private:
  AnyThreadRef refs_[H];
};
template <>
class Holds<0> {
 public:
  template <class K>
  void Take(const K&) {}
  void Clear() {}
};
}  // namespace memo::detail

// An object a memo keeps, held strongly (its address names no other object while kept) and
// compared by identity in verify mode. A memo of these lives for the process (made by `new`).
struct HeldObject {
  py::object obj;
  bool operator==(const HeldObject& o_) const { return obj.ptr() == o_.obj.ptr(); }
  // The object asked afresh against a borrowed one that a memo keeps.
  bool operator==(PyObject* o_) const { return obj.ptr() == o_; }
};

// The same for a memo that may go on any thread (a task's own, a thread's): the reference is
// let go as `AnyThreadRef` lets it go. Copied under the GIL (a memo's keep).
class HeldRef {
 public:
  HeldRef() = default;
  explicit HeldRef(py::handle o_) : ref_(Take(o_.ptr())) {}
  HeldRef(const HeldRef& o_) : ref_(Take(o_.ptr())) {}
  HeldRef(HeldRef&&) = default;
  HeldRef& operator=(const HeldRef& o_) {
    if (this != &o_) ref_ = Take(o_.ptr());
    return *this;
  }
  HeldRef& operator=(HeldRef&&) = default;
  PyObject* ptr() const { return ref_.ptr(); }
  bool operator==(const HeldRef& o_) const { return ptr() == o_.ptr(); }

 private:
  static AnyThreadRef Take(PyObject* o_) {
    return o_ ? AnyThreadRef(py::reinterpret_borrow<py::object>(o_)) : AnyThreadRef();
  }
  AnyThreadRef ref_;
};

// One kept answer (a plain value: a flag, a count, a borrowed pointer the key's parts keep
// alive) under its key. `name_` names the cache in verify mode's report.
template <class T, class K = MemoKey>
class Memo {
 public:
  // `mutant_` names the test-only mutant that takes the kept answer whatever its key.
  explicit constexpr Memo(const char* name_, const char* mutant_ = nullptr) : name_(name_), mutant_(mutant_) {}
  template <class Slow>
  T Get(const K& k_, Slow&& slow_) {
    if (Matches(k_)) {
      memo::Check(name_, value_, slow_);
      return value_;
    }
    T v = slow_();
    Keep(k_, v);
    return v;
  }
  // `Get(ClassTagKey(t_), slow_)` for a memo of one class's fact, with the hit compared in
  // place: the casts and hooks ask it dozens of times a message.
  template <class Slow>
  T GetOfClass(PyTypeObject* t_, Slow&& slow_) {
    if (kept_ && key_.IsNowOf(t_)) {
      memo::Check(name_, value_, slow_);
      return value_;
    }
    return GetOfClassAfresh(t_, slow_);
  }
  // The kept value under `k_`, else null; in verify mode compared with `fresh_()` on a hit.
  template <class Fresh>
  const T* Find(const K& k_, Fresh&& fresh_) const {
    if (!Matches(k_)) return nullptr;
    memo::Check(name_, value_, fresh_);
    return &value_;
  }
  // The same, a hit only where `stands_(kept)` holds too: a part of the answer the key cannot
  // name is still alive (a lock still valid). Compared with `fresh_()` only then.
  template <class Stands, class Fresh>
  const T* Find(const K& k_, Stands&& stands_, Fresh&& fresh_) const {
    if (!Matches(k_) || !std::forward<Stands>(stands_)(value_)) return nullptr;
    memo::Check(name_, value_, fresh_);
    return &value_;
  }
  void Keep(const K& k_, T v_) {
    kept_ = k_.usable();
    if (!kept_) return holds_.Clear();
    key_ = k_;
    holds_.Take(k_);
    value_ = std::move(v_);
  }
  void Drop() {
    kept_ = false;
    holds_.Clear();
  }
  // Dropped, and the kept value let go too (a value that holds an object).
  void Release() {
    Drop();
    value_ = T{};
  }
  const char* name() const { return name_; }

 private:
  // Out of line: the hit above stays a few loads and compares where it is inlined.
  template <class Slow>
  [[gnu::noinline]] T GetOfClassAfresh(PyTypeObject* t_, Slow& slow_) {
    return Get(ClassTagKey(t_), slow_);
  }
  bool Matches(const K& k_) const {
    return kept_ && (key_ == k_ || (mutant_ && memo::LeftOutByTest(mutant_)));
  }
  const char* name_ = nullptr;
  const char* mutant_ = nullptr;
  K key_{};
  memo::detail::Holds<K::kMaxHeld> holds_;
  T value_{};
  bool kept_ = false;
};

// The last `N` answers under their keys, for callers that take turns; the same interface as
// `Memo`. A key kept again replaces its own entry, a new one the oldest.
template <class T, size_t N, class K = MemoKey>
class MemoRing {
  static_assert(N > 0, "a ring keeps at least one answer");

 public:
  explicit constexpr MemoRing(const char* name_, const char* mutant_ = nullptr) : name_(name_), mutant_(mutant_) {}
  template <class Slow>
  T Get(const K& k_, Slow&& slow_) {
    if (const T* v = Find(k_, slow_)) return *v;
    T v = slow_();
    Keep(k_, v);
    return v;
  }
  template <class Fresh>
  const T* Find(const K& k_, Fresh&& fresh_) const {
    return Find(k_, [](const T&) { return true; }, std::forward<Fresh>(fresh_));
  }
  // A hit only where `stands_(kept)` holds too (see `Memo::Find`).
  template <class Stands, class Fresh>
  const T* Find(const K& k_, Stands&& stands_, Fresh&& fresh_) const {
    for (const Slot& s : slots_)
      if (s.kept && (s.key == k_ || (mutant_ && memo::LeftOutByTest(mutant_))) && stands_(s.value)) {
        memo::Check(name_, s.value, fresh_);
        return &s.value;
      }
    return nullptr;
  }
  // The first kept answer that `stands_` takes, whatever its key: a test-only mutant of a
  // key check, so that the tests show verify mode catches it.
  template <class Stands, class Fresh>
  const T* FindUnkeyed(Stands&& stands_, Fresh&& fresh_) const {
    for (const Slot& s : slots_)
      if (s.kept && stands_(s.value)) {
        memo::Check(name_, s.value, fresh_);
        return &s.value;
      }
    return nullptr;
  }
  void Keep(const K& k_, T v_) {
    if (!k_.usable()) return;
    Slot* at = nullptr;
    for (Slot& s : slots_)
      if (s.kept && s.key == k_) at = &s;
    if (!at) {
      at = &slots_[next_];
      next_ = (next_ + 1) % N;
    }
    at->key = k_;
    at->holds.Take(k_);
    at->value = std::move(v_);
    at->kept = true;
  }
  void Drop() {
    for (Slot& s : slots_) {
      s.kept = false;
      s.holds.Clear();
    }
  }
  const char* name() const { return name_; }

 private:
  struct Slot {
    K key{};
    memo::detail::Holds<K::kMaxHeld> holds;
    T value{};
    bool kept = false;
  };
  const char* name_ = nullptr;
  const char* mutant_ = nullptr;
  Slot slots_[N];
  size_t next_ = 0;
};

namespace memo::detail {
// Calls `erase_(map_, t_, part_)` when the class `t_` goes (a weak reference to it with a
// callback, held until then). False (no error left) where the class takes none.
bool EraseWithClass(PyTypeObject* t_, void (*erase_)(void*, PyTypeObject*, const void*), void* map_,
                    const void* part_);
}  // namespace memo::detail

// Answers about classes, one per class and second part (a name; null where a memo keeps one
// answer per class): a map, for callers that meet many classes. An entry stands while the run
// and the class's tag are those it was kept under (a class without a valid tag is asked every
// time); it is erased when its class goes, by a weak reference to the class (as the binding
// keeps its own answers about a class), so no entry outlives its class and a class made
// later at the same address finds none. Verify mode compares every hit with `fresh_()`. The
// entries live in storage kept for the process: a class that goes after the memo's own end
// (at exit) still erases its entry safely. Under the GIL.
template <class T>
class ClassMemo {
 public:
  // `mutant_` names the test-only mutant that takes an entry whatever its run and tag.
  explicit constexpr ClassMemo(const char* name_, const char* mutant_ = nullptr) : name_(name_), mutant_(mutant_) {}
  template <class Fresh>
  const T* Find(PyTypeObject* t_, const void* part_, Fresh&& fresh_) const {
    Store* s = store_;
    if (!s) return nullptr;
    const Slot k{t_, part_};
    // The last entries found, by three bits of the slot's hash: the map's look-up only on a miss.
    Front& f = s->front[FrontAt(k)];
    const Entry* e = f.entry;
    if (!e || !(f.slot == k)) {
      const auto it = s->map.find(k);
      if (it == s->map.end()) return nullptr;
      e = &it->second;
      f = Front{k, &it->second};
    }
    if (!Stands(*e, t_) && !(mutant_ && memo::LeftOutByTest(mutant_))) return nullptr;
    memo::Check(name_, e->value, fresh_);
    return &e->value;
  }
  // Keeps `v_` for `t_` under its tag now (or `tag_`, read before the answer was asked).
  void Keep(PyTypeObject* t_, const void* part_, T v_) { Keep(t_, part_, std::move(v_), memo::TypeTag(t_)); }
  void Keep(PyTypeObject* t_, const void* part_, T v_, unsigned int tag_) {
    if (tag_ == 0 || tag_ != memo::TypeTag(t_)) return;
    if (!store_) store_ = new Store();  // for the process: see above
    const Slot k{t_, part_};
    auto it = store_->map.find(k);
    if (it == store_->map.end()) {
      if (!memo::detail::EraseWithClass(t_, &EraseSlot, store_, part_)) return;
      it = store_->map.emplace(k, Entry{}).first;
    }
    it->second = Entry{memo::RunEpoch(), tag_, std::move(v_)};
  }
  const char* name() const { return name_; }
  // The entries kept (their classes not gone).
  size_t size() const { return store_ ? store_->map.size() : 0; }

 private:
  struct Slot {
    PyTypeObject* type = nullptr;
    const void* part = nullptr;
    bool operator==(const Slot& o_) const { return type == o_.type && part == o_.part; }
  };
  struct SlotHash {
    size_t operator()(const Slot& s_) const {
      return static_cast<size_t>((reinterpret_cast<uintptr_t>(s_.type) ^ (reinterpret_cast<uintptr_t>(s_.part) << 1)) *
                                 0x9E3779B97F4A7C15ull >> 16);
    }
  };
  struct Entry {
    uint64_t run = 0;
    unsigned int tag = 0;
    T value{};
  };
  struct Front {
    Slot slot{nullptr, nullptr};
    const Entry* entry = nullptr;
  };
  static constexpr size_t kFront = 8;
  struct Store {
    std::unordered_map<Slot, Entry, SlotHash> map;  // the nodes stay where they are until erased
    Front front[kFront];
  };
  static size_t FrontAt(const Slot& k_) {
    const uint64_t h = reinterpret_cast<uintptr_t>(k_.type) ^ (reinterpret_cast<uintptr_t>(k_.part) << 1);
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 61);  // kFront = 8
  }
  static bool Stands(const Entry& e_, PyTypeObject* t_) {
    const unsigned int tag = memo::TypeTag(t_);
    return tag != 0 && e_.tag == tag && e_.run == memo::RunEpoch();
  }
  static void EraseSlot(void* store_, PyTypeObject* t_, const void* part_) {
    auto* s = static_cast<Store*>(store_);
    const Slot k{t_, part_};
    for (Front& f : s->front)
      if (f.slot == k) f = Front{};
    s->map.erase(k);
  }
  const char* name_ = nullptr;
  const char* mutant_ = nullptr;
  Store* store_ = nullptr;
};

}  // namespace qyr::pyx
