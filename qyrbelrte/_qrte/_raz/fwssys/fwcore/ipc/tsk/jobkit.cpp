#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include <pythread.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Thread-id cache (no GIL)
// ----------------------------------------------------------------------------------------

namespace {

// The calling thread's native id, asked of the system once per thread.
thread_local int64_t tNativeThreadId = 0;

int64_t CachedNativeThreadId() {
  if (tNativeThreadId == 0) tNativeThreadId = static_cast<int64_t>(::gettid());
  return tNativeThreadId;
}

// -1 not yet evaluated, 0 not supported, 1 supported.
std::atomic<int> gNativeIdSupport{-1};

}  // namespace

int _TaskIDDefines::_NativeThreadIdSupportEval() { return gNativeIdSupport.load(std::memory_order_acquire); }

bool _JobKit::IsNativeThreadIdSupported() {
  int v = gNativeIdSupport.load(std::memory_order_acquire);
  if (v < 0) {
    // The host offers native thread ids from 3.8 on; racing first calls store the same.
    v = (PY_VERSION_HEX >= 0x03080000) ? 1 : 0;
    gNativeIdSupport.store(v, std::memory_order_release);
  }
  return v == 1;
}

int64_t _JobKit::GetCurPyThreadRuntimeID() {
  if (IsNativeThreadIdSupported()) return CachedNativeThreadId();
  return static_cast<int64_t>(PyThread_get_thread_ident());
}

// ----------------------------------------------------------------------------------------
// Helpers
// ----------------------------------------------------------------------------------------

namespace {

using K = _ECoreWordingKey;

constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";

PyObject* gTaskIDDefinesCls = nullptr;  // strong, never released
PyObject* gJobKitCls = nullptr;
PyObject* gBagCls = nullptr;

// A class of the module; loads the module when a C++ caller comes first.
py::handle ModuleClass(PyObject*& slot) {
  if (!slot) pyx::Import(kModule);
  if (!slot) throw std::runtime_error("jobkit: module classes not set");
  return slot;
}

using pyx::IsInstance;
using pyx::Truth;

bool Contains(py::handle seq, py::handle item) {
  int r = PySequence_Contains(seq.ptr(), item.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// getattr(obj, name, None): only a missing attribute counts as none.
py::object GetAttrOrNone(py::handle obj, const char* name) {
  PyObject* r = PyObject_GetAttrString(obj.ptr(), name);
  if (r) return py::reinterpret_steal<py::object>(r);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::none();
}

// The value of an integer (booleans and members of integer enumerations included) clamped
// to 64 bits; none for anything else.
std::optional<int64_t> IntValue(py::handle o) {
  if (!PyLong_Check(o.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0) return INT64_MIN;
  return v;
}

// The low 64 bits of an integer value (enough for every bit test of this module).
uint64_t LowBits(py::handle o) {
  unsigned long long v = PyLong_AsUnsignedLongLongMask(o.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

py::object CurrentThread() { return pyx::ImportAttr("threading", "current_thread")(); }

py::object Uid(py::handle o) {
  if (!o || o.is_none()) return py::none();
  return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(o.ptr()));
}

void ReportFatal(_EFwErrorCode code) { plainjournalface::_LogOEC(true, code); }

}  // namespace

void _JobKitSetPyClasses(py::handle taskIDDefines_, py::handle jobKit_, py::handle bag_) {
  gTaskIDDefinesCls = taskIDDefines_.inc_ref().ptr();
  gJobKitCls = jobKit_.inc_ref().ptr();
  gBagCls = bag_.inc_ref().ptr();
}

// ----------------------------------------------------------------------------------------
// Task ids
// ----------------------------------------------------------------------------------------

namespace {

struct CounterSlot {
  const char* attr;
  int64_t base;
};
constexpr CounterSlot kRUzarCtr{"_JobKit__nextRUzarID", _TaskIDDefines::_RUZAR_ID_BASE};
constexpr CounterSlot kAEnclCtr{"_JobKit__nextAEnclTaskID", _TaskIDDefines::_AENCL_TASK_ID_BASE};
constexpr CounterSlot kCoreJobCtr{"_JobKit__nextCoreJobID", _TaskIDDefines::_COREJOB_ID_BASE};
constexpr CounterSlot kPuidCtr{"_JobKit__nextPUID", _TaskIDDefines::_PUID_BASE};
// The order in which an injection creates and a de-injection removes the counters.
constexpr const CounterSlot* kCounterOrder[] = {&kRUzarCtr, &kAEnclCtr, &kCoreJobCtr, &kPuidCtr};

// Serialises the creation and removal of counters, so racing first allocations share one
// counter. Taken GIL-aware; nothing inside calls Python code (new counters are made first).
std::mutex gCounterMtx;

bool IsLiveCounter(py::handle o) {
  return py::isinstance<_AtomicInteger>(o) && !o.cast<_AtomicInteger&>()._isCleanedUp();
}

py::object NewCounter(const CounterSlot& s) { return py::cast(std::make_shared<_AtomicInteger>(py::int_(s.base))); }

// The counter of a slot; a missing (or cleaned-up) one is created first.
py::object Counter(const CounterSlot& s) {
  py::handle cls = ModuleClass(gJobKitCls);
  py::object c = cls.attr(s.attr);
  if (IsLiveCounter(c)) return c;
  py::object fresh = NewCounter(s);
  py::object cur;  // a counter replaced here is dropped after the lock
  auto lk = pyx::UniqueLockNoGil(gCounterMtx);
  cur = cls.attr(s.attr);
  if (IsLiveCounter(cur)) return cur;
  py::setattr(cls, s.attr, fresh);
  return fresh;
}

int64_t NextId(const CounterSlot& s) {
  for (;;) {
    py::object v = Counter(s).cast<_AtomicInteger&>().Increment();
    // None: a de-injection removed the counter meanwhile; the next one starts over.
    if (auto id = IntValue(v)) return *id;
  }
}

py::object Compound(py::object id, py::object index) {
  return pyx::ImportAttr("qyrbelrte.api", "CompoundTUID")(std::move(id), std::move(index));
}

}  // namespace

bool _JobKit::IsValidCoreJobID(py::handle tskID_) {
  auto v = IntValue(tskID_);
  return v && IsValidCoreJobID(*v);
}

bool _JobKit::IsValidAppJobID(py::handle tskID_) {
  auto v = IntValue(tskID_);
  return v && IsValidAppJobID(*v);
}

py::object _JobKit::GetNextTaskID(bool bAppJob_, bool bEnclSThrd_, bool bAEnclHThrd_) {
  if (bEnclSThrd_) return Compound(GetStartupThread()->dtaskUID(), py::none());
  if (bAEnclHThrd_) return Compound(py::int_(NextId(kAEnclCtr)), py::none());
  if (!bAppJob_) return Compound(py::int_(NextId(kCoreJobCtr)), py::none());
  int64_t id = NextId(kRUzarCtr);
  return Compound(py::int_(id), py::int_(id - _TaskIDDefines::_RUZAR_ID_BASE));
}

py::object _JobKit::GetNextProcessID() {
  int64_t id = NextId(kPuidCtr);
  return Compound(py::int_(id), py::int_(id - _TaskIDDefines::_PUID_BASE));
}

bool _JobKit::_IsGilDisabled() {
  py::handle cls = ModuleClass(gJobKitCls);
  py::object v = cls.attr("_JobKit__bGDFT");
  if (v.is_none()) {
    v = py::bool_(_SystemInfo::_IsGilDisabled());
    py::setattr(cls, "_JobKit__bGDFT", v);
  }
  return Truth(v);
}

void _JobKit::_DepInjection(_EDepInjCmd dinjCmd_) {
  _IsGilDisabled();
  py::handle cls = ModuleClass(gJobKitCls);
  std::vector<py::object> fresh, replaced;
  bool deInject = depinj::IsDeInject(dinjCmd_);
  if (!deInject) {
    for (const CounterSlot* s : kCounterOrder) fresh.push_back(NewCounter(*s));
  }
  {
    auto lk = pyx::UniqueLockNoGil(gCounterMtx);
    size_t i = 0;
    for (const CounterSlot* s : kCounterOrder) {
      py::object cur = cls.attr(s->attr);
      if (deInject) {
        if (cur.is_none()) continue;
        py::setattr(cls, s->attr, py::none());
      } else {
        if (IsLiveCounter(cur)) {
          ++i;
          continue;
        }
        py::setattr(cls, s->attr, fresh[i++]);
      }
      replaced.push_back(std::move(cur));
    }
  }
  // Removed counters are cleaned up (and dropped) outside the lock.
  for (auto& c : replaced) {
    if (py::isinstance<_AtomicInteger>(c)) c.cast<_AtomicInteger&>().CleanUp();
  }
}

// ----------------------------------------------------------------------------------------
// Threads
// ----------------------------------------------------------------------------------------

py::object _JobKit::GetCurPyThread() { return CurrentThread(); }

py::object _JobKit::GetMainPyThread() {
  py::handle cls = ModuleClass(gJobKitCls);
  py::object v = cls.attr("_JobKit__MAIN_PYTHREAD");
  if (v.is_none()) {
    v = pyx::ImportAttr("threading", "main_thread")();
    py::setattr(cls, "_JobKit__MAIN_PYTHREAD", v);
  }
  return v;
}

std::shared_ptr<_StartupThread> _JobKit::GetStartupThread() { return _StartupThread::_GetInstance(); }

py::object _JobKit::GetPyThreadUID(py::handle hthrd_) { return Uid(hthrd_); }

py::object _JobKit::GetCurPyThreadUID() { return Uid(CurrentThread()); }

bool _JobKit::IsCurPyThread(py::handle hthrd_) {
  if (!IsInstance(hthrd_, pyx::ImportAttr("threading", "Thread"))) return false;
  return hthrd_.ptr() == CurrentThread().ptr();
}

bool _JobKit::IsStartupThread(py::handle hthrd_) {
  if (!hthrd_ || hthrd_.is_none()) return false;
  py::object h = _StartupThread::_GetInstance()->hostThread();
  return !h.is_none() && h.ptr() == hthrd_.ptr();
}

bool _JobKit::IsMainPyThread(py::handle hthrd_) {
  py::object mainThrd = GetMainPyThread();
  return Py_TYPE(hthrd_.ptr()) == Py_TYPE(mainThrd.ptr());
}

bool _JobKit::IsValidAliasName(py::handle aliasName_) {
  PyObject* s = aliasName_.ptr();
  if (!PyUnicode_Check(s)) return false;
  if (PyUnicode_READY(s) < 0) throw py::error_already_set();
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (n == 0) return false;
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 ch = PyUnicode_READ(kind, data, i);
    if (!Py_UNICODE_ISPRINTABLE(ch)) return false;
    switch (ch) {
      case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool _JobKit::_StartHThread(py::handle hthrd_, bool bNPRD_) {
  if (!IsInstance(hthrd_, pyx::ImportAttr("threading", "Thread"))) return false;
  if (Truth(hthrd_.attr("is_alive")())) return false;
  hthrd_.attr("start")();
  if (bNPRD_) return true;
  py::object delay = _HMPRVZ();
  int gt = PyObject_RichCompareBool(delay.ptr(), py::int_(0).ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt == 1) SleepMS(delay);
  return true;
}

void _JobKit::JoinPyThread(py::handle thrd_, py::handle timeoutSEC_) { thrd_.attr("join")(timeoutSEC_); }

namespace {

// The longest span that a time-out holds, in milliseconds. Without the GIL (before the
// host was asked) the host's usual value stands in.
int64_t MaxSleepMS() {
  constexpr double kUsualMaxSec = 9223372036.0;
  double ticks = pyx::HoldsGil() ? _Timeout::MaxTicks() : kUsualMaxSec * _ClockTools::TICKS_PER_SECOND;
  return static_cast<int64_t>(std::floor(ticks / static_cast<double>(_ClockTools::TICKS_PER_MSECOND)));
}

// The host's sleep takes far less than the longest time-out at once; a long sleep goes in
// steps, each of which Ctrl+C ends.
constexpr double kSleepStepSec = 86400.0;

}  // namespace

void _JobKit::SleepMS(py::handle timeMS_, bool) {
  auto v = IntValue(timeMS_);
  SleepMS(v && *v > 0 ? *v : 1);
}

void _JobKit::SleepMS(int64_t timeMS_) {
  int64_t span = timeMS_ > 0 ? std::min(timeMS_, MaxSleepMS()) : 1;
  if (!pyx::HoldsGil()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(span));
    return;
  }
  double secs = static_cast<double>(span) / 1000.0;
  if (auto t = _Timeout::CreateTimeoutMS(span)) {
    if (auto s = t->toSec()) secs = *s;
    t->CleanUp();
  }
  py::object sleep = pyx::Import(kModule).attr("_PySleep");
  while (secs > 0.0) {
    double step = std::min(secs, kSleepStepSec);
    sleep(step);
    secs -= step;
  }
}

py::object _JobKit::_HMPRVZ() {
  py::handle cls = ModuleClass(gJobKitCls);
  py::object v = cls.attr("_JobKit__thrdPreRunDelayMS");
  if (v.is_none()) {
    v = py::int_(0);
    py::setattr(cls, "_JobKit__thrdPreRunDelayMS", v);
  }
  return v;
}

void _JobKit::_HMVPR() {
  py::object delay = _HMPRVZ();
  int gt = PyObject_RichCompareBool(delay.ptr(), py::int_(0).ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt == 1) SleepMS(delay);
}

// ----------------------------------------------------------------------------------------
// Start-up thread record
// ----------------------------------------------------------------------------------------

namespace {
// The record and the freeze flag. Leaf: only references are moved while it is held; the
// references that a change replaces are dropped after it is let go.
std::mutex gRecordMtx;
std::shared_ptr<_StartupThread> gRecord;
bool gFrozen = false;

std::shared_ptr<_StartupThread> NewRecordFor(py::object thrd, py::object taskID) {
  auto rec = std::make_shared<_StartupThread>();
  if (taskID.is_none()) taskID = py::int_(_TaskIDDefines::GetStartupThreadID());
  rec->_Bind(std::move(thrd), std::move(taskID));
  return rec;
}
}  // namespace

void _StartupThread::_Bind(py::object thrd_, py::object taskID_) {
  f_.Set(kH, std::move(thrd_));
  f_.Set(kTid, std::move(taskID_));
}

std::shared_ptr<_StartupThread> _StartupThread::_New(py::handle taskID_) {
  py::object cur = CurrentThread();
  auto rec = std::make_shared<_StartupThread>();
  auto candidate = NewRecordFor(cur, py::reinterpret_borrow<py::object>(taskID_ ? taskID_ : py::none()));
  bool refused;
  {
    std::lock_guard<std::mutex> g(gRecordMtx);
    refused = gRecord != nullptr;
    if (!refused) gRecord = candidate;
  }
  if (refused) {
    ReportFatal(_EFwErrorCode::VFE_00317);
    return rec;
  }
  return candidate;
}

std::shared_ptr<_StartupThread> _StartupThread::_GetInstance() {
  {
    std::lock_guard<std::mutex> g(gRecordMtx);
    if (gRecord) return gRecord;
  }
  auto candidate = NewRecordFor(CurrentThread(), py::none());
  std::lock_guard<std::mutex> g(gRecordMtx);
  if (!gRecord) gRecord = candidate;
  return gRecord;
}

std::shared_ptr<_StartupThread> _StartupThread::_Singleton() {
  std::lock_guard<std::mutex> g(gRecordMtx);
  return gRecord;
}

bool _StartupThread::_IsFrozen() {
  std::lock_guard<std::mutex> g(gRecordMtx);
  return gFrozen;
}

void _StartupThread::_DepInjection(_EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_) {
  auto rec = _GetInstance();
  py::object cur = CurrentThread();
  bool deInject = depinj::IsDeInject(dinjCmd_);
  std::optional<_EFwErrorCode> refusal;
  py::object replaced;
  {
    std::lock_guard<std::mutex> g(gRecordMtx);
    if (rec->f_.IsNone(kH)) {
      refusal = _EFwErrorCode::VFE_00318;
    } else if (gFrozen && bFreezeUpdate_) {
      refusal = _EFwErrorCode::VFE_00319;
    } else if (deInject || bFreezeUpdate_) {
      gFrozen = deInject ? false : *bFreezeUpdate_;
      replaced = rec->f_.Exchange(kH, cur);
    }
  }
  if (refusal) ReportFatal(*refusal);
}

py::object _StartupThread::hostThreadName() const {
  py::object h = f_.Get(kH);
  return h.is_none() ? py::object(py::none()) : py::object(h.attr("name"));
}

py::object _StartupThread::hostThreadUID() const { return Uid(f_.Get(kH)); }

bool _StartupThread::isMainPyThread() const {
  py::object h = f_.Get(kH);
  if (h.is_none()) return false;
  return Py_TYPE(h.ptr()) == Py_TYPE(_JobKit::GetMainPyThread().ptr());
}

std::string _StartupThread::ToString() const {
  py::object name = hostThreadName();
  if (name.is_none()) return _CommonDefines::_STR_EMPTY;
  return pyx::Str(name);
}

void _StartupThread::CleanUp() {
  py::object oldH, oldTid;
  std::shared_ptr<_StartupThread> dropped;
  {
    std::lock_guard<std::mutex> g(gRecordMtx);
    oldH = f_.Exchange(kH, py::none());
    oldTid = f_.Exchange(kTid, py::none());
    if (gRecord.get() == this) dropped = std::move(gRecord);
  }
}

// ----------------------------------------------------------------------------------------
// Auto-enclosed threads bag
// ----------------------------------------------------------------------------------------

namespace {

constexpr const char* kBagAttr = "_AutoEnclosedThreadsBag__bag";
constexpr const char* kLckAttr = "_AutoEnclosedThreadsBag__lck";

// Serialises injections among themselves; taken GIL-aware.
std::mutex gBagInjectionMtx;

void ReleaseHostLock(py::handle lck) { lck.attr("release")(); }

// Runs body(cls) while the bag's current lock is held; false, without running it, when
// the bag has no lock. A lock that an injection replaced while the caller waited for it
// is let go and the current one is taken instead.
template <class F>
bool WithBagLock(F&& body) {
  py::handle cls = ModuleClass(gBagCls);
  for (;;) {
    py::object lck = cls.attr(kLckAttr);
    if (lck.is_none()) return false;
    lck.attr("acquire")();
    bool current = false;
    try {
      current = py::object(cls.attr(kLckAttr)).ptr() == lck.ptr();
      if (current) body(cls);
    } catch (...) {
      try {
        ReleaseHostLock(lck);
      } catch (const py::error_already_set&) {
      }
      throw;
    }
    ReleaseHostLock(lck);
    if (current) return true;
  }
}

}  // namespace

bool _AutoEnclosedThreadsBag::_IsProcessingCurPyThread(py::handle curPyThrd_) {
  bool answer = false;
  WithBagLock([&](py::handle cls) {
    py::object bag = cls.attr(kBagAttr);
    if (bag.is_none()) return;
    py::object t = (!curPyThrd_ || curPyThrd_.is_none()) ? CurrentThread()
                                                          : py::reinterpret_borrow<py::object>(curPyThrd_);
    answer = Contains(bag, t);
  });
  return answer;
}

void _AutoEnclosedThreadsBag::_AddPyThread(py::handle pythrd_) {
  WithBagLock([&](py::handle cls) {
    py::object bag = cls.attr(kBagAttr);
    if (bag.is_none()) {
      bag = py::list();
      py::setattr(cls, kBagAttr, bag);
    }
    if (!Contains(bag, pythrd_)) bag.attr("append")(pythrd_);
  });
}

void _AutoEnclosedThreadsBag::_RemovePyThread(py::handle pythrd_) {
  WithBagLock([&](py::handle cls) {
    py::object bag = cls.attr(kBagAttr);
    if (bag.is_none() || !Contains(bag, pythrd_)) return;
    bag.attr("remove")(pythrd_);
    if (py::len(bag) == 0) py::setattr(cls, kBagAttr, py::none());
  });
}

void _AutoEnclosedThreadsBag::_DepInjection(_EDepInjCmd dinjCmd_) {
  py::handle cls = ModuleClass(gBagCls);
  py::object fresh = depinj::IsDeInject(dinjCmd_) ? py::object(py::none())
                                                  : py::object(pyx::ImportAttr("threading", "RLock")());
  auto lk = pyx::UniqueLockNoGil(gBagInjectionMtx);
  // Only injections replace the lock, so the one read here stays current; holding it keeps
  // every query, addition and removal out while the bag is emptied and the lock replaced.
  py::object old = cls.attr(kLckAttr);
  if (!old.is_none()) old.attr("acquire")();
  try {
    py::object bag = cls.attr(kBagAttr);
    if (!bag.is_none()) {
      bag.attr("clear")();
      py::setattr(cls, kBagAttr, py::none());
    }
    py::setattr(cls, kLckAttr, fresh);
  } catch (...) {
    if (!old.is_none()) {
      try {
        ReleaseHostLock(old);
      } catch (const py::error_already_set&) {
      }
    }
    throw;
  }
  if (!old.is_none()) ReleaseHostLock(old);
}

// ----------------------------------------------------------------------------------------
// Task rights and resources
// ----------------------------------------------------------------------------------------

namespace {
py::object Right(_ETaskRightFlag r) { return pyx::EnumObject<_ETaskRightFlag>(r); }
py::object Resource(_ETaskResFlag r) { return pyx::EnumObject<_ETaskResFlag>(r); }
}  // namespace

py::object TaskRights::_CoreJobRightDefaultMask() { return Right(_ETaskRightFlag::eCoreJob); }

py::object TaskRights::_AppJobRightDefaultMask() { return Right(_ETaskRightFlag::eAppJob); }

py::object TaskRights::_AddCoreJobRightFlag(py::handle trMask_, py::handle trFlags_) {
  py::object m = _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eCoreJob));
  return _EBitMask::AddEnumBitFlag(m, trFlags_);
}

py::object TaskRights::_AddAppJobRightFlag(py::handle trMask_, py::handle trFlags_) {
  if (_IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eCoreJob))) {
    ReportFatal(_EFwErrorCode::VFE_00314);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, trFlags_);
}

py::object TaskRights::_AddXTaskTaskRight(py::handle trMask_) {
  if (!_IsValidTaskRightMask(trMask_)) {
    ReportFatal(_EFwErrorCode::VFE_00315);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eXTaskTask));
}

py::object TaskRights::_AddUnitTestTaskRight(py::handle trMask_) {
  if (!_IsValidTaskRightMask(trMask_)) {
    ReportFatal(_EFwErrorCode::VFE_00316);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eUTTask));
}

bool TaskRights::_IsValidCoreJobRightMask(py::handle trMask_) {
  return _IsValidTaskRightMask(trMask_) && _IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eCoreJob)) &&
         !_IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eAppJob));
}

bool TaskRights::_IsValidAppJobRightMask(py::handle trMask_) {
  return _IsValidTaskRightMask(trMask_) && _IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eAppJob)) &&
         !_IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eCoreJob));
}

bool TaskRights::_IsValidTaskRightMask(py::handle trMask_) {
  if (!_GeneralTools::_IsInstance(trMask_, pyx::EnumClass<_ETaskRightFlag>(), true)) return false;
  return (LowBits(trMask_) & taskright::kInvalidBits) == 0;
}

bool TaskRights::_IsTaskRightFlagSet(py::handle trMask_, py::handle trFlags_) {
  return _EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}

bool TaskRights::_IsResourceFlagSet(py::handle resMask_, py::handle resFlags_) {
  return _EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}

py::object TaskRights::_AddResourceFlag(py::handle resMask_, py::handle resFlags_) {
  return _EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}

py::object TaskRights::_GetRessourcesMask(bool enableTimer_) {
  py::object m = Resource(_ETaskResFlag::eNone);
  if (enableTimer_) m = _AddResourceFlag(m, Resource(_ETaskResFlag::eTimer));
  return m;
}

// ----------------------------------------------------------------------------------------
// Callback ids and tags
// ----------------------------------------------------------------------------------------

const char* xtaskapi::FunctionName(_EUTaskApiID id) {
  switch (id) {
    case _EUTaskApiID::eRunXTask: return "RunXTask";
    case _EUTaskApiID::eSetUpXTask: return "SetUpXTask";
    case _EUTaskApiID::eTearDownXTask: return "TearDownXTask";
    case _EUTaskApiID::eProcessInternalMessage: return "ProcessInternalMessage";
    case _EUTaskApiID::eProcessExternalMessage: return "ProcessExternalMessage";
  }
  return "";
}

_ETaskXPhaseID xtaskapi::MapToTaskExecutionPhaseID(int64_t tag) {
  switch (static_cast<_EUTaskApiFuncTag>(tag)) {
    case _EUTaskApiFuncTag::eXFTRunXTask: return _ETaskXPhaseID::eXTaskRun;
    case _EUTaskApiFuncTag::eXFTSetUpXTask: return _ETaskXPhaseID::eXTaskSetup;
    case _EUTaskApiFuncTag::eXFTTearDownXTask: return _ETaskXPhaseID::eXTaskTeardown;
    default: return _ETaskXPhaseID::eNA;
  }
}

namespace {
const char* const kRblApiNames[] = {
    "eRunExecutable",        "eSetUpExecutable",      "eTearDownExecutable",        "eProcessInternalMsg",
    "eProcessExternalMsg",   "eProcessInternalQueue", "eProcessExternalQueue",      "eOnTimeoutExpired",
    "eOnRunProgressNotification", "ePrepareCeasing",  "eRunCeaseIteration",         "eProcFwcErrorHandlerCallback",
};
}  // namespace

const _ERblApiFuncTag rblapi::kTags[12] = {
    _ERblApiFuncTag::eRFTRunExecutable,         _ERblApiFuncTag::eRFTSetUpExecutable,
    _ERblApiFuncTag::eRFTTearDownExecutable,    _ERblApiFuncTag::eRFTProcessInternalMsg,
    _ERblApiFuncTag::eRFTProcessExternalMsg,    _ERblApiFuncTag::eRFTProcessInternalQueue,
    _ERblApiFuncTag::eRFTProcessExternalQueue,  _ERblApiFuncTag::eRFTOnTimeoutExpired,
    _ERblApiFuncTag::eRFTOnRunProgressNotification, _ERblApiFuncTag::eRFTPrepareCeasing,
    _ERblApiFuncTag::eRFTRunCeaseIteration,     _ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback,
};

std::string rblapi::FunctionName(_ERblApiID id) {
  return std::string(_CommonDefines::_CHAR_SIGN_UNDERSCORE) + (kRblApiNames[static_cast<int>(id)] + 1);
}

_ETaskXPhaseID rblapi::MapToTaskExecutionPhaseID(int64_t tag, bool bRUzar_) {
  using T = _ERblApiFuncTag;
  using P = _ETaskXPhaseID;
  switch (static_cast<T>(tag)) {
    case T::eRFTRunExecutable: return bRUzar_ ? P::eXTaskRun : P::eRblRun;
    case T::eRFTSetUpExecutable: return bRUzar_ ? P::eXTaskSetup : P::eRblSetup;
    case T::eRFTTearDownExecutable: return bRUzar_ ? P::eXTaskTeardown : P::eRblTeardown;
    case T::eRFTOnTimeoutExpired: return P::eRblMisc;
    case T::eRFTProcessExternalMsg: return bRUzar_ ? P::eXTaskProcExtMsg : P::eRblProcExtMsg;
    case T::eRFTProcessInternalMsg: return bRUzar_ ? P::eXTaskProcIntMsg : P::eRblProcIntMsg;
    case T::eRFTProcessExternalQueue: return P::eRblProcExtQueue;
    case T::eRFTProcessInternalQueue: return P::eRblProcIntQueue;
    case T::eRFTOnRunProgressNotification: return P::eRblMisc;
    default: return P::eNA;
  }
}

// ----------------------------------------------------------------------------------------
// Callback guides
// ----------------------------------------------------------------------------------------

namespace {

py::object XTag(int64_t v) { return pyx::EnumObject<_EUTaskApiFuncTag>(static_cast<_EUTaskApiFuncTag>(v)); }
py::object RblTag(int64_t v) { return pyx::EnumObject<_ERblApiFuncTag>(static_cast<_ERblApiFuncTag>(v)); }

// The exclusion list of a mask: its set bits as integers; none when no bit is set.
py::object ExclusionList(py::handle mask) {
  py::object l = _EBitMask::GetIntegerBitFlagsList(mask);
  if (l.is_none() || py::len(l) == 0) return py::none();
  return l;
}

bool IsExcluded(py::handle exclusion, int64_t tag) {
  return !exclusion.is_none() && Contains(exclusion, py::int_(tag));
}

std::string RStrip(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The text of one mask: a head with the label and the mask in hexadecimal, then one line
// per named tag that is set, each led by a tab. `tags` pairs each tag with its name.
template <class Tags>
std::string MaskBlock(py::handle mask, K label, const Tags& tags) {
  py::object hex = py::reinterpret_steal<py::object>(PyNumber_ToBase(mask.ptr(), 16));
  if (!hex) throw py::error_already_set();
  std::string head =
      _CoreWordingVault::FormatText(K::eMisc_Shared_FmtStr_005, {_CoreWordingVault::GetText(label), pyx::Str(hex)});
  uint64_t bits = LowBits(mask);
  std::string list;
  for (const auto& [tag, name] : tags) {
    if (bits & static_cast<uint64_t>(tag)) {
      list += _CommonDefines::_CHAR_SIGN_TAB;
      list += name;
      list += _CommonDefines::_CHAR_SIGN_LF;
    }
  }
  list = RStrip(std::move(list));
  if (list.empty()) return head;
  return head + _CommonDefines::_CHAR_SIGN_LF + list;
}

// The guide's text: the API mask's block under the class name; the long form adds the
// block of the exclusion mask when there is one.
template <class Tags>
py::object GuideText(const char* className, py::handle mask, py::handle exclMask, bool bCompact_, const Tags& tags) {
  if (mask.is_none()) return py::none();
  std::string text = _CoreWordingVault::FormatText(
      K::eMisc_Shared_FmtStr_004,
      {className, _CoreWordingVault::GetText(K::eMisc_Shared_ApiGuide_ApiMask),
       MaskBlock(mask, K::eMisc_Shared_ApiGuide_ApiMask, tags)});
  if (!bCompact_ && !exclMask.is_none()) {
    text += _CoreWordingVault::GetText(K::eMisc_Shared_NewlineTab);
    text += MaskBlock(exclMask, K::eMisc_Shared_ApiGuide_ExcludedApiMask, tags);
  }
  return py::str(text);
}

// Whether a guide's API mask (none when the guide failed or was cleaned up) holds a bit of `bits`.
bool MaskHas(py::handle mask, uint64_t bits) { return !mask.is_none() && (LowBits(mask) & bits) != 0; }

// The bit-mask test of a tag against a guide's API mask; false, without a report, while it is none.
bool MaskProvides(py::handle mask, py::handle apiFTag_) {
  return !mask.is_none() && _EBitMask::IsEnumBitFlagSet(mask, apiFTag_);
}

std::string TextOrEmpty(py::handle text) { return text.is_none() ? std::string() : text.cast<std::string>(); }

py::object StoreExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  if (bApplyConvertBefore_) return pyx::EnumObject<_EExecutionCmdID>(xcmd::ConvertFrom(xcmd_));
  return py::reinterpret_borrow<py::object>(xcmd_);
}

std::vector<std::pair<_EUTaskApiFuncTag, std::string>> XTaskTagNames() {
  return {{_EUTaskApiFuncTag::eXFTRunXTask, xtaskapi::FunctionName(_EUTaskApiID::eRunXTask)},
          {_EUTaskApiFuncTag::eXFTSetUpXTask, xtaskapi::FunctionName(_EUTaskApiID::eSetUpXTask)},
          {_EUTaskApiFuncTag::eXFTTearDownXTask, xtaskapi::FunctionName(_EUTaskApiID::eTearDownXTask)}};
}

std::vector<std::pair<_ERblApiFuncTag, std::string>> RblTagNames() {
  std::vector<std::pair<_ERblApiFuncTag, std::string>> out;
  for (int i = 0; i < 12; ++i) out.emplace_back(rblapi::kTags[i], rblapi::FunctionName(static_cast<_ERblApiID>(i)));
  return out;
}

}  // namespace

// ---- application-task callback guide ---------------------------------------------------

_RUzarApiGuide::_RUzarApiGuide(py::handle fwthrd_, py::handle xtXM_) {
  try {
    Discover(fwthrd_, xtXM_);
  } catch (...) {
    CleanUp();
    throw;
  }
}

void _RUzarApiGuide::Discover(py::handle fwthrd_, py::handle xtXM_) {
  if (fwthrd_.is_none()) {
    ReportFatal(_EFwErrorCode::VFE_00245);
    CleanUp();
    return;
  }
  py::object exclusion = py::none();
  if (!xtXM_.is_none()) {
    if (!IsInstance(xtXM_, pyx::EnumClass<_EUTaskApiFuncTag>())) {
      ReportFatal(_EFwErrorCode::VFE_00247);
      CleanUp();
      return;
    }
    exclusion = ExclusionList(xtXM_);
  }
  f_.Set(kM, XTag(0));
  f_.Set(kHt, py::reinterpret_borrow<py::object>(fwthrd_));
  f_.Set(kXm, py::reinterpret_borrow<py::object>(xtXM_));

  // A thread without connection or agent has no task to look at: no run callback.
  py::object conn = GetAttrOrNone(fwthrd_, "_utConn");
  py::object agent = conn.is_none() ? py::object(py::none()) : GetAttrOrNone(conn, "_utAgent");
  if (!agent.is_none()) {
    int64_t mask = 0;
    const std::pair<_EUTaskApiFuncTag, size_t> fields[] = {{_EUTaskApiFuncTag::eXFTRunXTask, kPhxr},
                                                           {_EUTaskApiFuncTag::eXFTSetUpXTask, kPhxs},
                                                           {_EUTaskApiFuncTag::eXFTTearDownXTask, kPhxt}};
    const auto names = XTaskTagNames();
    for (size_t i = 0; i < std::size(fields); ++i) {
      int64_t tag = static_cast<int64_t>(fields[i].first);
      if (IsExcluded(exclusion, tag)) continue;
      py::object inst = GetAttrOrNone(agent, "_xtInst");
      py::object cb = GetAttrOrNone(inst, names[i].second.c_str());
      if (cb.is_none()) continue;
      mask |= tag;
      f_.Set(kM, XTag(mask));
      f_.Set(fields[i].second, std::move(cb));
    }
  }
  if (!f_.IsNone(kPhxr)) return;
  f_.Set(kM, py::none());
  f_.Set(kHt, py::none());
  f_.Set(kXm, py::none());
  CleanUp();
  ReportFatal(_EFwErrorCode::VFE_00249);
}

bool _RUzarApiGuide::isProvidingSetUpXTask() const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(_EUTaskApiFuncTag::eXFTSetUpXTask));
}

bool _RUzarApiGuide::isProvidingTearDownXTask() const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(_EUTaskApiFuncTag::eXFTTearDownXTask));
}

bool _RUzarApiGuide::_IsProvidingApiFunction(py::handle apiFTag_) const { return MaskProvides(f_.Get(kM), apiFTag_); }

py::object _RUzarApiGuide::_SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  py::object v = StoreExecCmd(xcmd_, bApplyConvertBefore_);
  f_.Set(kXcr, v);
  return v;
}

py::object _RUzarApiGuide::_ToStringPy(bool bCompact_) const {
  return GuideText("_RUzarApiGuide", f_.Get(kM), f_.Get(kXm), bCompact_, XTaskTagNames());
}

std::string _RUzarApiGuide::_ToString() { return TextOrEmpty(_ToStringPy(true)); }

void _RUzarApiGuide::_CleanUp() {
  for (size_t i : {kM, kHt, kXm, kXcr}) f_.Set(i, py::none());
  SetRunXTask(py::none());
  SetSetUpXTask(py::none());
  SetTearDownXTask(py::none());
}

// ---- runnable callback guide -----------------------------------------------------------

_ARblApiGuide::_ARblApiGuide(py::handle rbl_, py::handle rblXM_) {
  f_.Set(kR, py::reinterpret_borrow<py::object>(rbl_));
  try {
    Discover(rblXM_);
  } catch (...) {
    CleanUp();
    throw;
  }
}

std::optional<_ARblApiGuide::Field> _ARblApiGuide::FieldOfTag(_ERblApiFuncTag tag) {
  using T = _ERblApiFuncTag;
  switch (tag) {
    case T::eRFTRunExecutable: return kPhxr;
    case T::eRFTSetUpExecutable: return kPhxs;
    case T::eRFTTearDownExecutable: return kPhxt;
    case T::eRFTProcessInternalMsg: return kPhxim;
    case T::eRFTProcessExternalMsg: return kPhxxm;
    case T::eRFTProcessInternalQueue: return kPhxiq;
    case T::eRFTProcessExternalQueue: return kPhxxq;
    case T::eRFTOnTimeoutExpired: return kNt;
    case T::eRFTOnRunProgressNotification: return kNrp;
    case T::eRFTPrepareCeasing: return kCp;
    case T::eRFTRunCeaseIteration: return kCri;
    case T::eRFTProcFwcErrorHandlerCallback: return kNccb;
    default: return std::nullopt;
  }
}

void _ARblApiGuide::Discover(py::handle rblXM_) {
  py::object exclusion = py::none();
  if (!rblXM_.is_none()) {
    if (!IsInstance(rblXM_, pyx::EnumClass<_ERblApiFuncTag>())) {
      ReportFatal(_EFwErrorCode::VFE_00148);
      CleanUp();
      return;
    }
    py::object l = _EBitMask::GetIntegerBitFlagsList(rblXM_);
    if (l.is_none()) {
      ReportFatal(_EFwErrorCode::VFE_00149);
      CleanUp();
      return;
    }
    if (py::len(l) > 0) exclusion = l;
  }
  f_.Set(kM, RblTag(0));
  f_.Set(kXm, py::reinterpret_borrow<py::object>(rblXM_));

  py::object rbl = f_.Get(kR);
  int64_t mask = 0;
  for (int i = 0; i < 12; ++i) {
    _ERblApiFuncTag tag = rblapi::kTags[i];
    int64_t t = static_cast<int64_t>(tag);
    if (mask & t) continue;
    if (IsExcluded(exclusion, t)) continue;
    py::object cb = GetAttrOrNone(rbl, rblapi::FunctionName(static_cast<_ERblApiID>(i)).c_str());
    if (cb.is_none()) continue;
    mask |= t;
    f_.Set(kM, RblTag(mask));
    auto field = FieldOfTag(tag);
    if (!field) {
      ReportFatal(_EFwErrorCode::VFE_00150);
      f_.Set(kM, py::none());
      f_.Set(kXm, py::none());
      CleanUp();
      return;
    }
    f_.Set(*field, std::move(cb));
  }
}

bool _ARblApiGuide::IsProviding(_ERblApiFuncTag tag) const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(tag));
}

bool _ARblApiGuide::_IsProvidingApiFunction(py::handle apiFTag_) const { return MaskProvides(f_.Get(kM), apiFTag_); }

py::object _ARblApiGuide::_SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  py::object v = StoreExecCmd(xcmd_, bApplyConvertBefore_);
  f_.Set(kXcr, v);
  return v;
}

py::object _ARblApiGuide::_ToStringPy(bool bCompact_) const {
  return GuideText("_ARblApiGuide", f_.Get(kM), f_.Get(kXm), bCompact_, RblTagNames());
}

std::string _ARblApiGuide::_ToString() { return TextOrEmpty(_ToStringPy(true)); }

void _ARblApiGuide::_CleanUp() {
  for (Field f : {kR, kM, kGt, kCp, kNt, kXm, kCri, kNrp, kXcr, kNcte, kNccb, kPhxr, kPhxs, kPhxt, kPhxxm, kPhxim,
                  kPhxxq, kPhxiq}) {
    f_.Set(f, py::none());
  }
}

}  // namespace qyr
