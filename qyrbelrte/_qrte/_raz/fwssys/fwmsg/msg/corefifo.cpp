#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

// Everything the clean-up drops. The configuration is fixed once built; the elements and
// the state are read and changed only while `md` is held.
struct _CoreFifo::Store {
  std::shared_ptr<_Mutex> ma = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eQueueApi));
  std::shared_ptr<_Mutex> md = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eQueueData));
  std::shared_ptr<_BinarySemaphore> s;
  EQOption mp = EQOption::eNone;
  int64_t cap = 0;
  bool fifo = true;
  pyx::AnyThreadRef m, bF;
  std::deque<pyx::AnyThreadRef> q;
  // The size of `q`, stored with each change of it under the data lock: the one reader asks
  // it without the lock before a wait (a push it misses sets the arrival event after it).
  std::atomic<size_t> n{0};
  // Depth, high-water mark and oldest message for the live view, written with `n`.
  jobtally::QueueMarks marks;
  EQState ms = EQState::eIdle;
  // Set by every push, consumed by the waiter: the consumer sleeps until an element comes.
  pyx::Event arrived;
};

namespace {

// A task's wait for its queue (a message-only task's pop, a cyclic task's pause) first
// watches it this long without sleeping: the reply of a task that answers at once comes
// sooner than a sleeping thread wakes.
constexpr std::chrono::microseconds kReplySpin{100};

constexpr const char* kCorefifoModule = "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.corefifo";

bool IsInt(py::handle v, long long n) {
  const int r = PyObject_RichCompareBool(v.ptr(), py::int_(n).ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A size as 64 bits; one beyond that range is as good as no limit reached.
int64_t SizeOf(py::handle v) {
  PyObject* i = PyNumber_Index(v.ptr());
  if (!i) throw py::error_already_set();
  py::object index = py::reinterpret_steal<py::object>(i);
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow ? std::numeric_limits<int64_t>::max() : n;
}

// The blocking-queue pop's sleep: a number above 0, else the default.
int64_t PollPeriodMS(py::handle v) {
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) PyErr_Clear();
    if (overflow > 0) return std::numeric_limits<int64_t>::max();
    if (n > 0) return n;
  } else if (PyFloat_Check(v.ptr())) {
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    if (d > 0) return d >= 9.0e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(std::ceil(d));
  }
  return _CoreFifo::kDefaultPollMS;
}

}  // namespace

letterstate::LoadTimeObject _CoreFifo::invalidEntry{kCorefifoModule};

// ---- construction ---------------------------------------------------------------------------

_CoreFifo::_CoreFifo(py::handle optFlags_, py::handle maxSize_, py::handle bFIFO_) {
  using Opt = EQOption;
  // Options: the flags given, added to an empty mask.
  py::object mask = pyx::EnumObject(Opt::eNone);
  if (!optFlags_.is_none()) {
    mask = _EBitMask::AddEnumBitFlag(mask, optFlags_);
    if (mask.is_none()) {
      CleanUp();
      return;
    }
  }
  int32_t opt = mask.cast<int32_t>();
  // Without option no size means no limit; with one, the smallest finite size, and
  // blocking wins over raising.
  py::object size = py::reinterpret_borrow<py::object>(maxSize_);
  if (opt == 0) {
    if (size.is_none()) size = py::int_(0);
  } else {
    if (size.is_none()) size = py::int_(kFiniteQueueMinSize);
    if (opt & static_cast<int32_t>(Opt::eBlockOnQueueSize)) opt = static_cast<int32_t>(Opt::eBlockOnQueueSize);
  }
  if (!_GeneralTools::_IsInstance(size, reinterpret_cast<PyObject*>(&PyLong_Type), true) ||
      !_GeneralTools::_CheckMinRange(size, py::int_(0), true)) {
    CleanUp();
    return;
  }
  auto refuse = [this](_EFwErrorCode code_, _ECoreWordingKey text_) {
    journalface::_LogBadUseEC(code_, _CoreWordingVault::GetText(text_));
    CleanUp();
  };
  if (IsInt(size, 1)) {
    refuse(_EFwErrorCode::FE_00454, _ECoreWordingKey::eLogMsg_CoreFifo_TID_005);
    return;
  }
  if (opt != 0 && IsInt(size, 0)) {
    refuse(_EFwErrorCode::FE_00455, _ECoreWordingKey::eLogMsg_CoreFifo_TID_006);
    return;
  }

  auto s = std::make_shared<Store>();
  s->fifo = pyx::Truth(bFIFO_);
  s->bF.exchange(py::reinterpret_borrow<py::object>(bFIFO_));
  s->cap = SizeOf(size);
  s->m.exchange(size);
  s->mp = static_cast<Opt>(opt);
  // Created taken; nothing waits on it. Its take and its give at the clean-up go to the
  // primitive alone: the queue belongs to no task, so the lock ownership guard books none.
  s->s = _BinarySemaphore::Create(false);
  s->s->_TakeNowait();
  st_ = std::move(s);
}

_CoreFifo::~_CoreFifo() = default;

std::shared_ptr<_CoreFifo> _CoreFifo::Create(EQOption opt_, py::handle maxSize_, py::handle bFIFO_) {
  auto q = std::make_shared<_CoreFifo>(pyx::EnumObject(opt_), maxSize_, bFIFO_);
  if (!q->isLive()) return nullptr;
  return q;
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstance(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eNone, maxSize_, bFIFO_);
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstanceBlockingOnSize(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eBlockOnQueueSize, maxSize_, bFIFO_);
}

std::shared_ptr<_CoreFifo> _CoreFifo::CreateInstanceExceptionOnSize(py::handle maxSize_, py::handle bFIFO_) {
  return Create(EQOption::eExceptionOnQueueSize, maxSize_, bFIFO_);
}

namespace {

// A hold's reference to one of the store's locks while the caller holds the store: no
// shared count is written per take.
std::shared_ptr<_LockKitBase> Borrowed(const std::shared_ptr<_Mutex>& lock_) {
  return std::shared_ptr<_LockKitBase>(std::shared_ptr<_LockKitBase>(), lock_.get());
}

}  // namespace

_CoreFifo* _CoreFifo::Exactly(py::handle obj_) {
  // Null while the class's module is not loaded: then nothing is one.
  PyTypeObject* const own = pyx::BoundType<_CoreFifo>();
  if (!obj_ || !own || Py_TYPE(obj_.ptr()) != own) return nullptr;
  // The class known exactly: its value without the cast through the root where it can.
  if (_CoreFifo* q = pyx::As<_CoreFifo>(obj_, pyx::exactly)) return q;
  return letterstate::As<_CoreFifo>(obj_);
}

// ---- queries --------------------------------------------------------------------------------

std::shared_ptr<_CoreFifo::Store> _CoreFifo::Live() const {
  std::lock_guard<std::mutex> g(sm_);
  return st_;
}

py::object _CoreFifo::isFIFO() const {
  auto s = Live();
  return s ? s->bF.get() : py::none();
}

py::object _CoreFifo::capacity() const {
  auto s = Live();
  return s ? s->m.get() : py::none();
}

bool _CoreFifo::hasInfiniteSize() const {
  auto s = Live();
  return s && s->cap == 0;
}

bool _CoreFifo::hasFiniteSize() const {
  auto s = Live();
  return s && s->cap != 0;
}

bool _CoreFifo::HasOption(EQOption opt_) const {
  auto s = Live();
  return s && s->mp == opt_;
}

int64_t _CoreFifo::qsize() const {
  auto s = Live();
  if (!s) return 0;
  _LockKitHold data(s->md);
  return data.owns() ? static_cast<int64_t>(s->q.size()) : 0;
}

int64_t _CoreFifo::QueuedNow() const {
  auto s = Live();
  return s ? static_cast<int64_t>(s->n.load()) : 0;
}

bool _CoreFifo::HasRoomNow() const {
  auto s = Live();
  return s && (s->cap == 0 || static_cast<int64_t>(s->n.load()) < s->cap);
}

std::shared_ptr<const jobtally::QueueMarks> _CoreFifo::Marks() const {
  std::shared_ptr<Store> s = Live();
  if (!s) return nullptr;
  return std::shared_ptr<const jobtally::QueueMarks>(s, &s->marks);
}

bool _CoreFifo::isFull() const {
  auto s = Live();
  if (!s || s->cap == 0) return false;
  _LockKitHold data(s->md);
  return data.owns() && static_cast<int64_t>(s->q.size()) >= s->cap;
}

py::object _CoreFifo::FieldValue(const char* name_) const {
  auto s = Live();
  if (!s) return py::none();
  const std::string_view n(name_);
  if (n == "__ma") return py::cast(s->ma);
  if (n == "__md") return py::cast(s->md);
  if (n == "__s") return py::cast(s->s);
  if (n == "__mp") return pyx::EnumObject(s->mp);
  if (n == "__m") return s->m.get();
  if (n == "__bF") return s->bF.get();
  _LockKitHold data(s->md);
  if (!data.owns()) return py::none();
  if (n == "__ms") return pyx::EnumObject(s->ms);
  py::list items;
  for (const pyx::AnyThreadRef& e : s->q) items.append(e.get());
  return pyx::ImportModule("collections").attr("deque")(items);
}

// ---- engines --------------------------------------------------------------------------------

namespace {
const pyx::Hop<_HCSLZ>& BegunHop() {
  static const pyx::Hop<_HCSLZ> begun{"_HMLZAC", pyx::HopKind::kVirtual};
  return begun;
}

// The run state asked where its answer is not used: only a record of another class (whose
// question may be a Python override) is asked; the runtime's own answers without effect.
void AskShutdownBegunUnused() {
  py::object rs = corecommons::_HMDivCF();
  if (rs.is_none() || BegunHop().Native(rs)) return;
  pyx::Attr(rs, BegunHop().name())();
}
}  // namespace

bool _CoreFifo::ShutdownBegun() {
  // Asked on every push and pop: the runtime's own run-state record in C++.
  py::object rs = corecommons::_HMDivCF();
  if (rs.is_none()) return false;
  const pyx::Hop<_HCSLZ>& begun = BegunHop();
  if (const _HCSLZ* r = begun.Native(rs)) return r->_HMLZAC();
  return pyx::Truth(pyx::Attr(rs, begun.name())());
}

bool _CoreFifo::TimeoutRefused(bool bBlock_, py::handle timeout_, _EFwErrorCode code_, _ECoreWordingKey text_) {
  if (!bBlock_ || timeout_.is_none() || _Timeout::IsFiniteTimeout(timeout_)) return false;
  journalface::_LogErrorEC(code_, _CoreWordingVault::FormatText(text_, {pyx::Str(timeout_)}));
  return true;
}

bool _CoreFifo::Enter(Store& s_, bool bBlock_, py::handle timeout_) {
  const bool in = !bBlock_            ? s_.ma->TakeNowait()
                  : timeout_.is_none() ? s_.ma->Take()
                                       : s_.ma->TakeWait(timeout_);
  if (!in) return false;
  _LockKitHold access(Borrowed(s_.ma), std::adopt_lock);
  // A take that fails meets a queue whose clean-up has ended: refused as on such a queue.
  return s_.md->Take();
}

bool _CoreFifo::_Push(py::handle elem_, bool bBlock_, py::handle timeout_) {
  if (ShutdownBegun()) return false;
  if (TimeoutRefused(bBlock_, timeout_, _EFwErrorCode::UE_00132, _ECoreWordingKey::eLogMsg_CoreFifo_TID_001))
    return false;
  std::shared_ptr<Store> s = Live();
  if (!s || !Enter(*s, bBlock_, timeout_)) return false;
  _LockKitHold data(Borrowed(s->md), std::adopt_lock);
  if (s->ms == EQState::eDtor) return false;
  if (s->cap != 0 && static_cast<int64_t>(s->q.size()) >= s->cap) {
    if (s->mp != EQOption::eExceptionOnQueueSize) return false;
    data.Give();
    throw py::value_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreFifo_TID_003, {ToString()}));
  }
  pyx::AnyThreadRef e(py::reinterpret_borrow<py::object>(elem_));
  if (s->fifo) {
    s->q.push_back(std::move(e));
  } else {
    s->q.push_front(std::move(e));
  }
  s->n.store(s->q.size());
  s->marks.Grew(s->q.size());
  // Signalled under the data lock, as a pop that empties the queue clears it: the signal is
  // up exactly while an element waits (or a state change or the clean-up wants the reader).
  s->arrived.Set();
  data.Give();
  return true;
}

size_t _CoreFifo::PushSomeNowait(const std::vector<py::object>& elems_) {
  if (elems_.empty() || ShutdownBegun()) return 0;
  std::shared_ptr<Store> s = Live();
  if (!s || !Enter(*s, false, py::none())) return 0;
  _LockKitHold data(Borrowed(s->md), std::adopt_lock);
  if (s->ms == EQState::eDtor) return 0;
  size_t k = 0;
  for (const py::object& elem : elems_) {
    if (s->cap != 0 && static_cast<int64_t>(s->q.size()) >= s->cap) break;
    pyx::AnyThreadRef e(elem);
    if (s->fifo) {
      s->q.push_back(std::move(e));
    } else {
      s->q.push_front(std::move(e));
    }
    ++k;
  }
  if (k == 0) return 0;
  s->n.store(s->q.size());
  s->marks.Grew(s->q.size());
  s->arrived.Set();
  data.Give();
  return k;
}

py::object _CoreFifo::_Pop(bool bBlock_, py::handle timeout_) {
  if (ShutdownBegun()) return py::none();
  if (TimeoutRefused(bBlock_, timeout_, _EFwErrorCode::UE_00133, _ECoreWordingKey::eLogMsg_CoreFifo_TID_002))
    return py::none();
  std::shared_ptr<Store> s = Live();
  return s ? PopFrom(*s, bBlock_, timeout_) : py::none();
}

py::object _CoreFifo::PopFrom(Store& store_, bool bBlock_, py::handle timeout_) {
  Store* s = &store_;
  if (!Enter(*s, bBlock_, timeout_)) return py::none();
  _LockKitHold data(s->md, std::adopt_lock);
  // The state test comes first: the sentinel of a queue under destruction never leaves.
  if (s->ms == EQState::eDtor) return py::none();
  if (s->q.empty()) {
    // No element behind the signal of an arrival already taken: the reader's next wait
    // sleeps instead of waking at once to find nothing.
    s->arrived.Clear();
    if (s->mp != EQOption::eExceptionOnQueueSize) return py::none();
    data.Give();
    throw py::value_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreFifo_TID_004, {ToString()}));
  }
  // First in, first out; a queue that is not takes its newest element first.
  pyx::AnyThreadRef e = std::move(s->q.front());
  s->q.pop_front();
  s->n.store(s->q.size());
  s->marks.Shrank(s->q.size());
  // The last element taken: the arrivals signalled are taken with it (both under the data
  // lock, so the next push signals again).
  if (s->q.empty()) s->arrived.Clear();
  data.Give();
  return e.take();
}

std::vector<py::object> _CoreFifo::PopSomeNowait(size_t max_) {
  std::vector<py::object> out;
  if (max_ == 0 || ShutdownBegun()) return out;
  std::shared_ptr<Store> s = Live();
  if (!s || !Enter(*s, false, py::none())) return out;
  _LockKitHold data(s->md, std::adopt_lock);
  if (s->ms == EQState::eDtor) return out;
  if (s->q.empty()) {
    s->arrived.Clear();
    if (s->mp != EQOption::eExceptionOnQueueSize) return out;
    data.Give();
    throw py::value_error(_CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreFifo_TID_004, {ToString()}));
  }
  const size_t k = std::min(max_, s->q.size());
  out.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    py::object e = s->q.front().take();
    s->q.pop_front();
    if (e.is_none()) break;
    out.push_back(std::move(e));
  }
  s->n.store(s->q.size());
  s->marks.Shrank(s->q.size());
  if (s->q.empty()) s->arrived.Clear();
  data.Give();
  return out;
}

std::vector<py::object> _CoreFifo::TakeAll() {
  std::vector<py::object> out;
  std::shared_ptr<Store> s = Live();
  // Waits its turn: a push or pop under way is short.
  if (!s || !Enter(*s, true, py::none())) return out;
  _LockKitHold data(s->md, std::adopt_lock);
  if (s->ms == EQState::eDtor) return out;
  out.reserve(s->q.size());
  for (auto& e : s->q) out.push_back(e.take());
  s->q.clear();
  s->n.store(0);
  s->arrived.Clear();
  data.Give();
  return out;
}

bool _CoreFifo::PushWait(py::handle elem_, py::handle timeout_) {
  return _Timeout::IsFiniteTimeout(timeout_) && _Push(elem_, true, timeout_);
}

py::object _CoreFifo::PopWait(py::handle timeout_) {
  if (!_Timeout::IsFiniteTimeout(timeout_)) return py::none();
  return _Pop(true, timeout_);
}

py::object _CoreFifo::PopBlockingQueue(py::handle sleepTimeMS_) {
  return PopBlockingQueueMS(PollPeriodMS(sleepTimeMS_));
}

py::object _CoreFifo::PopBlockingQueueMS(int64_t periodMS_) {
  if (!isBlockingOnQueueSize()) {
    report::Fatal(_EFwErrorCode::VFE_00529);
    return py::none();
  }
  if (py::object e = _Pop(false); !e.is_none()) return e;
  if (periodMS_ <= 0) periodMS_ = kDefaultPollMS;
  // Far beyond any real period: a wait without a bound (the host's longest time-out).
  const auto span = periodMS_ >= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count()
                        ? std::chrono::nanoseconds::max()
                        : std::chrono::nanoseconds(std::chrono::milliseconds(periodMS_));
  if (!WaitForArrival(span)) return py::none();
  return _Pop(false);
}

int64_t _CoreFifo::PeriodMS(py::handle sleepTimeMS_) { return PollPeriodMS(sleepTimeMS_); }

py::object _CoreFifo::PopBlockingQueueWhileQuiet(py::handle sleepTimeMS_, int maxPeriods_, const void* task_,
                                                 std::optional<uint64_t> epochSeen_, int64_t* queued_) {
  return PopBlockingQueueWhileQuietMS(PollPeriodMS(sleepTimeMS_), maxPeriods_, task_, epochSeen_, queued_);
}

py::object _CoreFifo::PopBlockingQueueWhileQuietMS(int64_t periodMS_, int maxPeriods_, const void* task_,
                                                   std::optional<uint64_t> epochSeen_, int64_t* queued_) {
  const int64_t periodMS = periodMS_ > 0 ? periodMS_ : kDefaultPollMS;
  if (PyGILState_GetThisThreadState() == nullptr || _PyOS_IsMainThread() || periodMS >= 24LL * 3600 * 1000)
    return PopBlockingQueueMS(periodMS);
  // The store read once for the option test and both pops (a queue cleaned up has none,
  // and so no option).
  std::shared_ptr<Store> s = Live();
  if (!s || s->mp != EQOption::eBlockOnQueueSize) {
    report::Fatal(_EFwErrorCode::VFE_00529);
    return py::none();
  }
  // A pop without waiting of that store, the run state asked first.
  auto pop = [this, &s, queued_] {
    if (ShutdownBegun()) return py::object(py::none());
    py::object e = PopFrom(*s, false, py::none());
    // The store already held: no second look-up of it for the count.
    if (queued_ && !e.is_none()) *queued_ = static_cast<int64_t>(s->n.load());
    return e;
  };
  // An empty queue (as its reader last saw or a push made it) is not entered: a push after
  // this look sets the arrival event, which ends the wait before it begins. The run state
  // is asked all the same, as a pop asks it first.
  if (s->n.load() != 0) {
    if (py::object e = pop(); !e.is_none()) return e;
  } else {
    AskShutdownBegunUnused();
  }
  // One wait for the periods in a row, ended by an arrival or by the next change of the
  // reader's task's state or of what every task looks at (which set the arrival event too):
  // an idle task wakes only at the end of its periods.
  // A change after the caller's state test (and before the registration) ends it at once,
  // with nothing popped. The wait gives the GIL up (no signal to deliver: not the main thread).
  const jobstate::Woke woke = jobstate::AwaitEventOrChange(
      s->arrived, epochSeen_.value_or(jobstate::Epoch()), std::chrono::milliseconds(periodMS) * std::max(1, maxPeriods_),
      task_, jobstate::Also::kNothing, kReplySpin);
  return woke == jobstate::Woke::kSet ? pop() : py::none();
}

bool _CoreFifo::WaitForArrival(std::chrono::nanoseconds span_, bool wakeOnShutdownStep_) {
  std::shared_ptr<Store> s = Live();
  if (!s) return false;
  if (!wakeOnShutdownStep_) return s->arrived.Wait(span_, /*consume=*/true, kReplySpin);
  jobstate::WakeOnShutdownChange wake(s->arrived);
  return s->arrived.Wait(span_, /*consume=*/true, kReplySpin);
}

bool _CoreFifo::WaitForArrivalOrShutdownStep(std::chrono::nanoseconds span_, uint64_t shutdownSeen_) {
  std::shared_ptr<Store> s = Live();
  return s && jobstate::AwaitEventOrShutdownStep(s->arrived, shutdownSeen_, span_, kReplySpin) != jobstate::Woke::kTimedOut;
}

bool _CoreFifo::WaitForArrivalOrChange(std::chrono::nanoseconds span_, uint64_t epochSeen_, const void* task_,
                                       bool bRegistered_) {
  std::shared_ptr<Store> s = Live();
  return s && jobstate::AwaitEventOrChange(s->arrived, epochSeen_, span_, task_,
                                           bRegistered_ ? jobstate::Also::kRegistered : jobstate::Also::kNothing) !=
                  jobstate::Woke::kTimedOut;
}

bool _CoreFifo::WaitForArrivalOrOwnChange(std::chrono::nanoseconds span_, uint64_t epochSeen_, const void* task_) {
  std::shared_ptr<Store> s = Live();
  return s && jobstate::AwaitEventOrChange(s->arrived, epochSeen_, span_, task_, jobstate::Also::kNothing, kReplySpin) !=
                  jobstate::Woke::kTimedOut;
}

// ---- clean-up -------------------------------------------------------------------------------

void _CoreFifo::_CleanUp() {
  std::shared_ptr<Store> s = Live();
  if (!s) return;  // never built, or cleaned up already

  // Under the data mutex: the runtime objects queued are cleaned up, the newest first; the
  // sentinel stays as the only element and the state turns to eDtor, which every push and
  // pop that gets in from now on finds before it touches the store.
  std::optional<py::error_already_set> failed;
  {
    _LockKitHold data(s->md);
    const bool live = s->ms == EQState::eIdle;
    while (!s->q.empty()) {
      py::object e = s->q.back().take();
      s->q.pop_back();
      if (!_AOCommon::IsRuntimeObject(e)) continue;
      try {
        e.attr("CleanUp")();
      } catch (py::error_already_set& x) {
        // The rest is cleaned up all the same; the first error passes on at the end.
        if (!failed) failed.emplace(std::move(x));
      }
    }
    s->q.emplace_back(invalidEntry.Get());
    s->n.store(s->q.size());
    s->ms = EQState::eDtor;
    if (live) s->s->_Give();
  }
  // A consumer waiting for an element wakes and finds the queue gone.
  s->arrived.Set();
  // Settle: callers that were let in meanwhile leave without touching the store.
  for (int found = 0; found < kSettleChecks;) {
    _LockKitHold data(s->md);
    found = data.owns() && s->q.size() == 1 ? found + 1 : 0;
    if (!data.owns()) break;
  }
  // Last: the semaphore and the mutexes end (a caller still waiting for one gets a failed
  // take), and the queue lets go of its store, which lives on while callers hold it.
  s->s->CleanUp();
  std::deque<pyx::AnyThreadRef> left;
  {
    _LockKitHold data(s->md);
    left.swap(s->q);
    s->n.store(0);
    s->marks.Shrank(0);
  }
  left.clear();
  s->ma->CleanUp();
  s->md->CleanUp();
  std::shared_ptr<Store> gone;
  {
    std::lock_guard<std::mutex> g(sm_);
    gone.swap(st_);
  }
  gone.reset();
  s.reset();
  if (failed) throw std::move(*failed);
}

}  // namespace qyr
