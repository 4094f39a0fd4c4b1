#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include <chrono>
#include <climits>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace sharedkindsplus_detail;

// ---- atomic integer ------------------------------------------------------------------

void _RecursiveLockNoGil::Wait(std::thread::id me) {
  struct Count {
    std::atomic<int>& n;
    explicit Count(std::atomic<int>& n_) : n(n_) { n.fetch_add(1, std::memory_order_seq_cst); }
    ~Count() { n.fetch_sub(1, std::memory_order_seq_cst); }
  } count(waiters_);
  const auto isFree = [this] { return owner_.load(std::memory_order_seq_cst) == std::thread::id(); };
  if (!pyx::HoldsGil()) {
    std::unique_lock<std::mutex> lk(m_);
    pyx::Park(spot_, lk, [&] { return _Claim(me); }, pyx::WaitClock::time_point::max(), false);
    return;
  }
  // As in pyx::LockNoGil: wait until it is free, then take it with the GIL held, so that
  // the lock never belongs to a thread that waits for the GIL. On the main thread a signal
  // ends the wait's park, and a handler's exception passes on.
  for (;;) {
    if (pyx::AwaitWithDeadline(spot_, m_, isFree, pyx::WaitClock::time_point::max()) == pyx::WaitEnd::kRaised)
      throw py::error_already_set();
    if (_Claim(me)) return;
  }
}

// Every waiter looks again: one that waits with the GIL may find the lock taken once it
// has the GIL back, or leave for a signal, so a single wake could be lost.
void _RecursiveLockNoGil::_WakeAll() {
  { std::lock_guard<std::mutex> g(m_); }
  spot_.NotifyAll();
}

void _RecursiveLockNoGil::_AfterForkChild() {
  pyx::RenewInChild(m_);
  pyx::RenewInChild(spot_);
  waiters_.store(0, std::memory_order_relaxed);
  if (depth_ <= 0 || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    depth_ = 0;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
}

bool _RecursiveLockNoGil::ReleaseIfOwner() {
  if (!IsOwnedByCaller()) return false;
  unlock();
  return true;
}

namespace {

constexpr const char* kValueAttr = "value";
constexpr const char* kNameAttr = "name";

// The attribute of a value source, or None when it lacks it.
py::object SourceAttr(py::handle src, const char* name) {
  return pyx::IsNone(src) ? py::object(py::none()) : pyx::Attr(src, name, pyx::orValue(py::none()));
}

std::string TextOfValue(py::handle v) {
  if (PyLong_Check(v.ptr())) return pyx::Str(AsInt(v));
  return pyx::Str(v);
}

}  // namespace

_AtomicInteger::_AtomicInteger(py::handle value_) {
  if (!value_ || value_.is_none()) {
    v_.exchange(py::int_(0));
  } else if (PyLong_Check(value_.ptr())) {
    v_.exchange(py::reinterpret_borrow<py::object>(value_));
  } else if (py::object sv = SourceAttr(value_, kValueAttr); !sv.is_none()) {
    _GeneralTools::_IsInstance(sv, IntType(), true);  // reported when it is no integer
    bA_ = true;
    v_.exchange(py::reinterpret_borrow<py::object>(value_));
  } else {
    report::TwinFatal(_EFwErrorCode::FE_00420);
  }
}

py::object _AtomicInteger::Stored() {
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  if (_isCleanedUp()) return py::none();
  return v_.get();
}

py::object _AtomicInteger::value() {
  if (_isCleanedUp()) return py::none();
  py::object v = Stored();
  // A source's value is read after the own lock is released.
  if (bA_ && !_isCleanedUp()) return SourceAttr(v, kValueAttr);
  return v;
}

py::object _AtomicInteger::name() {
  if (_isCleanedUp()) return py::none();
  py::object v = Stored();
  if (_isCleanedUp()) return py::none();
  if (bA_) {
    py::object n = SourceAttr(v, kNameAttr);
    if (!n.is_none()) return n;
  }
  return py::str(TextOfValue(v));
}

py::object _AtomicInteger::Step(int delta) {
  if (_isCleanedUp()) return py::none();
  if (bA_) {
    report::TwinFatal(delta > 0 ? _EFwErrorCode::FE_00421 : _EFwErrorCode::FE_00422);
    return py::none();  // a value source is never stepped
  }
  py::object old;
  py::object res;
  {
    std::lock_guard<_RecursiveLockNoGil> g(lock_);
    if (_isCleanedUp()) return py::none();
    // A plain integer of 64 bits steps in C++ (the same new integer the addition gives).
    PyObject* cur = v_.ptr();
    if (cur && PyLong_CheckExact(cur)) {
      int over = 0;
      const long long n = PyLong_AsLongLongAndOverflow(cur, &over);
      if (!over && (delta > 0 ? n < LLONG_MAX : n > LLONG_MIN)) {
        PyObject* r = PyLong_FromLongLong(delta > 0 ? n + 1 : n - 1);
        if (!r) throw py::error_already_set();
        res = py::reinterpret_steal<py::object>(r);
        old = v_.exchange(res);
        return res;
      }
    }
    PyObject* r = delta > 0 ? PyNumber_Add(v_.ptr() ? v_.ptr() : Py_None, py::int_(1).ptr())
                            : PyNumber_Subtract(v_.ptr() ? v_.ptr() : Py_None, py::int_(1).ptr());
    if (!r) throw py::error_already_set();
    res = py::reinterpret_steal<py::object>(r);
    old = v_.exchange(res);
  }
  return res;
}

py::object _AtomicInteger::Increment() { return Step(1); }
py::object _AtomicInteger::Decrement() { return Step(-1); }

py::object _AtomicInteger::SetValue(py::handle value_) {
  if (_isCleanedUp()) return py::none();
  py::object nv = value_ ? py::reinterpret_borrow<py::object>(value_) : py::none();
  if (bA_) {
    _GeneralTools::_GetAttribute(value_, py::str(kValueAttr), true);
    py::object sv = SourceAttr(value_, kValueAttr);
    if (sv.is_none()) return py::none();  // an object without a value is not stored
  }
  py::object old;
  {
    std::lock_guard<_RecursiveLockNoGil> g(lock_);
    if (_isCleanedUp()) return py::none();
    old = v_.exchange(nv);
  }
  return bA_ ? SourceAttr(nv, kValueAttr) : nv;
}

std::string _AtomicInteger::ToString() {
  if (_isCleanedUp()) return std::string();
  py::object v = Stored();
  if (_isCleanedUp()) return std::string();
  py::object cur = bA_ ? SourceAttr(v, kValueAttr) : v;
  if (bA_) {
    py::object n = SourceAttr(v, kNameAttr);
    if (!n.is_none())
      return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_011, {pyx::Str(n), pyx::Str(cur)});
  }
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_006, {pyx::Str(cur)});
}

int _AtomicInteger::Compare(py::handle other_) {
  if (_isCleanedUp()) return kCleanedUp;
  // The operand is read before the own lock is taken: two counters compared with each
  // other from two threads never wait for each other.
  if (!other_ || other_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00423);
    return kNone;
  }
  py::object operand = SourceAttr(other_, kValueAttr);
  if (operand.is_none()) {
    if (!_GeneralTools::_IsInstance(other_, IntType(), true)) return kNoNumber;
    operand = py::reinterpret_borrow<py::object>(other_);
  }
  py::object own = value();
  if (_isCleanedUp()) return kCleanedUp;
  auto cmp = [&](int op) -> int {
    int r = PyObject_RichCompareBool(own.ptr(), operand.ptr(), op);
    if (r < 0) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return -1;
      }
      throw py::error_already_set();
    }
    return r;
  };
  int lt = cmp(Py_LT);
  if (lt < 0) return kNoNumber;
  if (lt == 1) return -1;
  int gt = cmp(Py_GT);
  if (gt < 0) return kNoNumber;
  return gt == 1 ? 1 : 0;
}

bool _AtomicInteger::Eq(py::handle o) { return Compare(o) == 0; }
bool _AtomicInteger::Ne(py::handle o) { return Compare(o) != 0; }
bool _AtomicInteger::Lt(py::handle o) { return Compare(o) == -1; }
bool _AtomicInteger::Le(py::handle o) {
  int c = Compare(o);
  return c == -1 || c == 0;
}
bool _AtomicInteger::Gt(py::handle o) { return Compare(o) == 1; }
bool _AtomicInteger::Ge(py::handle o) {
  int c = Compare(o);
  return c == 1 || c == 0;
}

void _AtomicInteger::CleanUp() { cleanedUp_.store(true, std::memory_order_release); }

}  // namespace qyr
