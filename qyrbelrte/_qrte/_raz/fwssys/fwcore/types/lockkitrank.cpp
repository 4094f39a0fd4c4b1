#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/lockkitrank.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

namespace qyr {

namespace {

// The crossings that ARCHITECTURE.md documents as exceptions: a take of `taken` while `held`
// is held, allowed while the thread makes the step `id` (lockrank::Crossing).
struct Allowed {
  ELockCrossing id{};
  ELockRank held{}, taken{};
  const char* why = nullptr;
};
constexpr Allowed kAllowed[] = {
    {ELockCrossing::eFirstAttach, ELockRank::eAppLinkData, ELockRank::eTaskState,
     "the driving task's constructor attaches the application task's connection, which reads the new task's "
     "state under its data mutex: no other thread knows that task yet"},
    // A child process started before the framework: its connection registers with the
    // child-process manager under its agent's lock and its own mutex. The manager never waits
    // for an agent's lock under its table lock unless that agent is in the table, and this one
    // is not yet.
    {ELockCrossing::eStartRegistration, ELockRank::eForkLink, ELockRank::eForkApi, "registration at a start"},
    {ELockCrossing::eStartRegistration, ELockRank::eForkLink, ELockRank::eForkTable, "registration at a start"},
    {ELockCrossing::eStartRegistration, ELockRank::eForkAgent, ELockRank::eForkApi, "registration at a start"},
    {ELockCrossing::eStartRegistration, ELockRank::eForkAgent, ELockRank::eForkTable, "registration at a start"},
};

thread_local uint32_t tCrossings = 0;  // the steps the thread makes now, one bit each

bool IsAllowed(ELockRank held_, ELockRank taken_) {
  if (tCrossings == 0) return false;
  for (const Allowed& a : kAllowed)
    if ((tCrossings & (1u << static_cast<unsigned>(a.id))) && a.held == held_ && a.taken == taken_) return true;
  return false;
}

// ---- the switch ---------------------------------------------------------------------------

std::atomic<uint32_t> gEpoch{1};
std::atomic<int64_t> gTag{-1};

enum class ESink { eNone, eStderr, eFile };
ESink gSink = ESink::eNone;  // set once at load
std::string gSinkPath;
std::string gEdgesPath;  // the order met, for whoever places a new lock (empty: not kept)

// ---- a thread's record --------------------------------------------------------------------

struct Held {
  const void* lock = nullptr;
  _LockRank rank;
  int64_t depth = 0;
};
constexpr int kMaxHeld = 32;

// Plain data only. Made at the thread's first check: most threads never check (the check is
// off), and the record is too large for the thread block of a library loaded later.
struct ThreadRecord {
  Held held[kMaxHeld];
  int n = 0;
  uint32_t epoch = 0;
  bool runner = false;  // the thread that runs the tests
  bool owned = false;
  int64_t owner = -1;
};
thread_local pyx::ThreadHeap<ThreadRecord> tRecord;

ThreadRecord& Sync() {
  ThreadRecord& r = *tRecord;
  const uint32_t e = gEpoch.load(std::memory_order_relaxed);
  if (r.epoch != e) {
    r.epoch = e;
    r.n = 0;
  }
  if (!r.runner && !r.owned) {
    r.owned = true;
    r.owner = gTag.load(std::memory_order_relaxed);
  }
  return r;
}

int64_t ThreadTag() {
  const ThreadRecord& r = *tRecord;
  return r.runner ? gTag.load(std::memory_order_relaxed) : r.owner;
}

// ---- the violations -------------------------------------------------------------------------

struct Entry {
  lockrank::Violation v;
  ELockRank heldLevel{}, takenLevel{};
  std::string heldWhere, takenWhere;
};
constexpr size_t kMaxEntries = 1000;

struct Store {
  std::mutex m;  // leaf: held only to look up and add, never while calling anything
  std::vector<Entry> entries;
  std::unordered_set<std::string> edges;

  // The record reaches a forked child whole.
  void _BeforeFork() { m.lock(); }
  void _AfterForkParent() { m.unlock(); }
  void _AfterForkChild() { pyx::GiveBackInChild(m); }
  pyx::ForkHook<Store> forkHook_{this};  // the last member
};
Store& TheStore() {
  static auto* s = new Store();  // never destroyed: threads may take locks during exit
  return *s;
}

// The calling thread's stack, as far as it runs in the runtime's libraries.
std::string Backtrace() {
  void* frames[48];
  const int n = ::backtrace(frames, 48);
  char** syms = ::backtrace_symbols(frames, n);
  if (!syms) return std::string();
  std::string out;
  int shown = 0;
  for (int i = 2; i < n && shown < 14; ++i) {
    const char* s = syms[i];
    if (!std::strstr(s, "qyrbel") && !std::strstr(s, ".cpython-")) continue;
    // "lib.so(_ZN...+0x1f) [0x...]": the mangled name between '(' and '+'.
    std::string name;
    const char* lp = std::strchr(s, '(');
    const char* plus = lp ? std::strchr(lp, '+') : nullptr;
    if (lp && plus && plus > lp + 1) {
      std::string mangled(lp + 1, plus);
      int st = 0;
      char* dm = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &st);
      name = st == 0 && dm ? dm : mangled;
      std::free(dm);
    } else {
      continue;  // a local symbol: nothing to show
    }
    if (name.rfind("qyr::lockrank::", 0) == 0) continue;  // the check itself
    if (name.size() > 200) name.replace(200, std::string::npos, "...");
    out += "\n    at ";
    out += name;
    ++shown;
  }
  std::free(syms);
  return out;
}

// The innermost Python frames of the calling thread, when it holds the GIL (no Python code
// runs; the error being raised, if any, is kept aside).
std::string PyStack() {
  if (!Py_IsInitialized() || !pyx::HoldsGil()) return std::string();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  std::string out;
  PyFrameObject* f = PyThreadState_GetFrame(PyThreadState_Get());
  for (int i = 0; f && i < 10; ++i) {
    PyCodeObject* co = PyFrame_GetCode(f);
    const char* file = PyUnicode_AsUTF8(co->co_filename);
    const char* fn = PyUnicode_AsUTF8(co->co_name);
    if (!file || !fn) PyErr_Clear();
    out += "\n    py ";
    out += fn ? fn : "?";
    out += " (";
    out += file ? file : "?";
    out += ":" + std::to_string(PyFrame_GetLineNumber(f)) + ")";
    Py_DECREF(co);
    PyFrameObject* back = PyFrame_GetBack(f);
    Py_DECREF(f);
    f = back;
  }
  Py_XDECREF(f);
  PyErr_Restore(type, value, tb);
  return out;
}

// One line for a file that several processes append to: the line breaks become " || ".
std::string Flat(const std::string& text_) {
  std::string flat;
  for (char c : text_) {
    if (c == '\n') flat += " || ";
    else flat += c;
  }
  return flat;
}

// Appends in one write, so that the lines of several processes never mix.
void AppendLine(const std::string& path_, const std::string& line_) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line_.data(), line_.size());
  ::close(fd);
}

void Emit(const std::string& text_, int64_t tag_) {
  if (gSink == ESink::eStderr) {
    std::string line = "lock order violation: " + text_ + "\n";
    (void)!::write(2, line.data(), line.size());
  } else if (gSink == ESink::eFile) {
    AppendLine(gSinkPath, std::to_string(::getpid()) + "\t" + std::to_string(tag_) + "\t" + Flat(text_) + "\n");
  }
}

// The first time a process meets a take of `taken_` while `held_` is held.
void NoteEdge(const _LockRank& held_, const _LockRank& taken_) {
  std::string key = held_.Describe() + " -> " + taken_.Describe();
  {
    std::lock_guard<std::mutex> g(TheStore().m);
    if (!TheStore().edges.insert(key).second) return;
  }
  AppendLine(gEdgesPath, std::to_string(::getpid()) + "\t" + Flat(key + Backtrace() + PyStack()) + "\n");
}

void Record(const _LockRank& held_, const _LockRank& taken_) {
  const int64_t tag = ThreadTag();
  const std::string heldWhere = held_.Describe(), takenWhere = taken_.Describe();
  Store& st = TheStore();
  {
    std::lock_guard<std::mutex> g(st.m);
    for (Entry& e : st.entries) {
      if (e.v.tag == tag && e.heldLevel == held_.level() && e.takenLevel == taken_.level() &&
          e.heldWhere == heldWhere && e.takenWhere == takenWhere) {
        ++e.v.count;
        return;
      }
    }
    if (st.entries.size() >= kMaxEntries) return;
  }
  // Described outside the store's lock: the stack walk may take the loader's locks.
  std::string text = "took " + takenWhere + " while holding " + heldWhere + " (thread " +
                     std::to_string(static_cast<long long>(::gettid())) + ")" + Backtrace() + PyStack();
  {
    std::lock_guard<std::mutex> g(TheStore().m);
    if (st.entries.size() >= kMaxEntries) return;
    st.entries.push_back(Entry{lockrank::Violation{tag, text, 1}, held_.level(), taken_.level(), heldWhere,
                               takenWhere});
  }
  Emit(text, tag);
}

// In a forked child the forking thread's record starts afresh: the locks it held are the
// parent's (no thread of the child waits for them), so they order nothing there.
void ForgetHoldsInChild() { gEpoch.fetch_add(1, std::memory_order_relaxed); }

// Read once at load.
const bool kLoaded = [] {
  ::pthread_atfork(nullptr, nullptr, &ForgetHoldsInChild);
  const char* e = std::getenv("QYR_LOCK_RANK");
  if (const char* edges = std::getenv("QYR_LOCK_RANK_EDGES"); edges && *edges) gEdgesPath = edges;
  if (!e || !*e || std::strcmp(e, "0") == 0) return true;
  if (std::strcmp(e, "1") == 0) {
    gSink = ESink::eStderr;
  } else {
    gSink = ESink::eFile;
    gSinkPath = e;
  }
  lockrank::detail::gOn.store(true, std::memory_order_relaxed);
  return true;
}();

}  // namespace

const char* LockRankName(ELockRank level_) {
  switch (level_) {
#define QYR_RANK_NAME(n) \
  case ELockRank::n: return #n;
    QYR_RANK_NAME(eUnranked)
    QYR_RANK_NAME(eLeaf)
    QYR_RANK_NAME(eLogApi)
    QYR_RANK_NAME(eLcMonitor)
    QYR_RANK_NAME(eLcProxyMode)
    QYR_RANK_NAME(eLcProxyApi)
    QYR_RANK_NAME(eQueueData)
    QYR_RANK_NAME(eQueueApi)
    QYR_RANK_NAME(eRelayData)
    QYR_RANK_NAME(eRelayApi)
    QYR_RANK_NAME(eForkLink)
    QYR_RANK_NAME(eForkAgent)
    QYR_RANK_NAME(eForkTable)
    QYR_RANK_NAME(eForkApi)
    QYR_RANK_NAME(eAppLinkData)
    QYR_RANK_NAME(eTaskState)
    QYR_RANK_NAME(eTaskData)
    QYR_RANK_NAME(eTaskApi)
    QYR_RANK_NAME(eTMgrTable)
    QYR_RANK_NAME(eTMgrApi)
    QYR_RANK_NAME(eAppLinkApi)
#undef QYR_RANK_NAME
  }
  return "?";
}

std::string _LockRank::Describe() const {
  const char* base = std::strrchr(file_, '/');
  return std::string(LockRankName(level_)) + " (" + (base ? base + 1 : file_) + ":" + std::to_string(line_) + ")";
}

namespace lockrank {
namespace detail {

std::atomic<bool> gOn{false};

uint32_t OpenCrossing(ELockCrossing c_) {
  const uint32_t prev = tCrossings;
  tCrossings |= 1u << static_cast<unsigned>(c_);
  return prev;
}

void CloseCrossing(uint32_t prev_) { tCrossings = prev_; }

void CheckTake(const void* lock_, const _LockRank& rank_) {
  const ThreadRecord& r = Sync();
  const Held* worst = nullptr;
  for (int i = r.n - 1; i >= 0; --i) {
    const Held& h = r.held[i];
    if (h.lock == lock_) return;  // a re-take of a lock the thread holds
    if (h.rank.level() < rank_.level() && !IsAllowed(h.rank.level(), rank_.level()) &&
        (!worst || h.rank.level() < worst->rank.level()))
      worst = &h;
  }
  if (worst) Record(worst->rank, rank_);
  if (!gEdgesPath.empty())
    for (int i = 0; i < r.n; ++i) NoteEdge(r.held[i].rank, rank_);
}

void NoteTaken(const void* lock_, const _LockRank& rank_, int64_t n_) {
  ThreadRecord& r = Sync();
  for (int i = r.n - 1; i >= 0; --i) {
    if (r.held[i].lock == lock_) {
      r.held[i].depth += n_;
      return;
    }
  }
  if (r.n < kMaxHeld) r.held[r.n++] = Held{lock_, rank_, n_};
}

void NoteGiven(const void* lock_, bool bAll_) {
  ThreadRecord& r = Sync();
  for (int i = r.n - 1; i >= 0; --i) {
    if (r.held[i].lock != lock_) continue;
    if (!bAll_ && --r.held[i].depth > 0) return;
    for (int j = i + 1; j < r.n; ++j) r.held[j - 1] = r.held[j];
    --r.n;
    return;
  }
}

}  // namespace detail

bool Switch(bool bOn_) {
  (void)kLoaded;
  const bool was = detail::gOn.exchange(bOn_, std::memory_order_relaxed);
  if (was != bOn_) gEpoch.fetch_add(1, std::memory_order_relaxed);
  return was;
}

void SetTest(int64_t tag_) {
  tRecord->runner = true;
  gTag.store(tag_, std::memory_order_relaxed);
}

std::vector<Violation> TakeViolations(std::optional<int64_t> tag_) {
  std::vector<Entry> taken;
  {
    std::lock_guard<std::mutex> g(TheStore().m);
    std::vector<Entry>& all = TheStore().entries;
    if (!tag_) {
      taken.swap(all);
    } else {
      std::vector<Entry> kept;
      for (Entry& e : all) (e.v.tag == *tag_ ? taken : kept).push_back(std::move(e));
      all.swap(kept);
    }
  }
  std::vector<Violation> out;
  out.reserve(taken.size());
  for (Entry& e : taken) out.push_back(std::move(e.v));
  return out;
}

}  // namespace lockrank
}  // namespace qyr
