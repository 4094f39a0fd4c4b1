// The start-up thread record and the bag of threads whose enclosure is in progress.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"

namespace qyr {

using namespace jobkit_detail;

// ----------------------------------------------------------------------------------------
// Start-up thread record
// ----------------------------------------------------------------------------------------

namespace {
// The record and the freeze flag. Leaf: only references are moved while it is held; the
// references that a change replaces are dropped after it is let go.
std::mutex gRecordMtx;
pyx::ForkLock<std::mutex> gRecordMtxFork(gRecordMtx, pyx::EForkLock::eFree);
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
    report::Fatal(_EFwErrorCode::VFE_00317);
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
  if (refusal) report::Fatal(*refusal);
}

py::object _StartupThread::hostThreadName() const {
  py::object h = f_.Get(kH);
  return h.is_none() ? py::object(py::none()) : py::object(h.attr("name"_n));
}

py::object _StartupThread::hostThreadUID() const { return Uid(f_.Get(kH)); }

bool _StartupThread::isMainPyThread() const {
  py::object h = f_.Get(kH);
  return !h.is_none() && _JobKit::IsMainPyThread(h);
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
pyx::ForkLock<std::mutex> gBagInjectionMtxFork(gBagInjectionMtx, pyx::EForkLock::eFree);

// Runs body(cls) while the bag's current lock is held; false, without running it, when
// the bag has no lock. A lock that an injection replaced while the caller waited for it
// is let go and the current one is taken instead.
template <class F>
bool WithBagLock(F&& body) {
  py::handle cls = ModuleClass(PyClass::Bag);
  for (;;) {
    py::object lck = cls.attr(kLckAttr);
    if (lck.is_none()) return false;
    pyx::HostLockScope hold(lck);
    const bool current = py::object(cls.attr(kLckAttr)).ptr() == lck.ptr();
    if (current) body(cls);
    hold.Give();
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
    if (!Contains(bag, pythrd_)) bag.attr("append"_n)(pythrd_);
  });
}

void _AutoEnclosedThreadsBag::_RemovePyThread(py::handle pythrd_) {
  WithBagLock([&](py::handle cls) {
    py::object bag = cls.attr(kBagAttr);
    if (bag.is_none() || !Contains(bag, pythrd_)) return;
    bag.attr("remove"_n)(pythrd_);
    if (py::len(bag) == 0) py::setattr(cls, kBagAttr, py::none());
  });
}

void _AutoEnclosedThreadsBag::_DepInjection(_EDepInjCmd dinjCmd_) {
  py::handle cls = ModuleClass(PyClass::Bag);
  py::object fresh = depinj::IsDeInject(dinjCmd_) ? py::object(py::none())
                                                  : py::object(pyx::ImportAttr("threading", "RLock")());
  auto lk = pyx::UniqueLockNoGil(gBagInjectionMtx);
  // Only injections replace the lock, so the one read here stays current; holding it keeps
  // every query, addition and removal out while the bag is emptied and the lock replaced.
  py::object old = cls.attr(kLckAttr);
  pyx::HostLockScope hold(old);
  py::object bag = cls.attr(kBagAttr);
  if (!bag.is_none()) {
    bag.attr("clear"_n)();
    py::setattr(cls, kBagAttr, py::none());
  }
  py::setattr(cls, kLckAttr, fresh);
  hold.Give();
}

}  // namespace qyr
