/*
 * Binds the runtime's lock resources and their host-like semaphores and recursive lock to Python,
 * along with the lock-order check and the mutex wait bound. The frequent takes and gives are raw C
 * functions: each resolves the C++ object with Self and does its work in a lambda under Call, and
 * those with parameters to check parse them with Args first. For resources, a public operation
 * first asks whether the Python class supplies the matching hook; if so, or if the base is
 * abstract, it goes through the Python route, otherwise straight to the native take or give. The
 * module body registers the classes and then fills the hook tables that this decision reads, so
 * the hooks must be defined before the tables are filled.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitfast.hpp"

#include <cmath>
#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr {
namespace {

using Span = _LkCore::Span;

// The Python error has to be set before the throw, because error_already_set picks up the pending
// error when it is constructed. The raw methods below call this only inside the Call lambda, since
// a C++ exception must not unwind into the interpreter's C frames.
[[noreturn]] void Raise(PyObject* type, const char* msg) {
  PyErr_SetString(type, msg);
  throw py::error_already_set();
}

// Converts as Python's float() does, so an int, an object with __float__ and a string such as
// "1.5" are all accepted, and what float() refuses raises its error. NaN is refused here because
// each later range check compares with it, and such comparisons are false.
double TimeoutSeconds(py::handle t) {
  double v = py::float_(py::reinterpret_borrow<py::object>(t)).cast<double>();
  if (std::isnan(v)) Raise(PyExc_ValueError, "timeout value must be a number");
  return v;
}

// The limit is tested on the double, before the conversion to a span, so that an excessive value
// ends in OverflowError rather than in an out-of-range span. NaN would slip through this test,
// hence callers pass values that came from TimeoutSeconds. Negative values are not refused here.
Span CheckedSpan(double sec) {
  if (sec > _LkTimeoutMaxSec()) Raise(PyExc_OverflowError, "timeout value is too large");
  return _LkSecondsToSpan(sec);
}

// A 64-bit address printed as 0x and 16 digits needs 19 bytes with the terminator, so 32 are
// enough; snprintf would cut a longer text instead of overrunning the buffer.
std::string Addr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

// Reads the type of the object itself, so a Python subclass shows its own module and name in the
// repr, and a nested class shows its outer class too.
std::string QualName(py::handle self) {
  py::handle t = py::type::handle_of(self);
  return pyx::Str(t.attr("__module__")) + "." + pyx::Str(t.attr("__qualname__"));
}


// ---- the calls of every take and give, without pybind11's dispatcher ------------------

using lkfast::Args;
using lkfast::Call;
using lkfast::Self;

PyObject* Bool(bool b) { return PyBool_FromLong(b ? 1 : 0); }

// The hooks that the public operations call, and the base class's own methods for them.
enum EHook { kHookTake, kHookTakeWait, kHookTakeNowait, kHookGive, kNumHooks };
// Indexed by EHook, so the order here must be that of the enumerators. A swapped pair would make
// one operation consult another one's hook.
constexpr const char* kHookNames[kNumHooks] = {"_Take", "_TakeWait", "_TakeNowait", "_Give"};
PyObject* gHookName[kNumHooks] = {};    // interned, never released
// Filled at the end of the base class's setup in the module body. The strong reference also keeps
// the address from being reused by another object, which the identity test in PyHook relies on.
PyObject* gNativeHook[kNumHooks] = {};  // strong, never released

// Whether the object's class supplies the hook in Python. The host's type cache answers
// this once per class (and again only when the class changes), so the runtime's own
// classes pay one cache probe and no call.
bool PyHook(PyObject* self, EHook h) {
  // The lookup walks the class and its bases, ignores attributes set on the instance, and returns
  // a borrowed reference without binding it. That unbound object can be compared with the saved
  // native one by address. A class that sets the hook to None counts as not supplying it.
  PyObject* d = _PyType_Lookup(Py_TYPE(self), gHookName[h]);
  return d && d != gNativeHook[h] && d != Py_None;
}

// The public operations call the hook's Python value where the class supplies it in Python
// or the base's hook is abstract; else the native take or give.
bool HookInPython(PyObject* self, _LockKitBase& s, EHook h, bool& bPyHook) {
  // Both reasons lead to the Python route, but they are different cases there, so bPyHook tells
  // the caller which one applied and is handed on to _PyTakeOp or _PyGiveOp.
  bPyHook = PyHook(self, h);
  return bPyHook || !s._NativeHooks();
}

// The peer of a take: a resource, none, or something else (bad: reported on a take).
std::shared_ptr<_LockKitBase> PeerOf(PyObject* peer, bool& bad) {
  bad = false;
  // None has to be answered before the caster is tried: with conversion off, the caster refuses
  // None, which would then be reported as a bad peer.
  if (!peer || peer == Py_None) return nullptr;
  py::detail::make_caster<std::shared_ptr<_LockKitBase>> c;
  // The second argument of load turns implicit conversions off, so only a real resource object is
  // accepted. The shared pointer keeps the peer alive during the take, even if the wait is long.
  if (c.load(peer, false)) return py::detail::cast_op<std::shared_ptr<_LockKitBase>>(c);
  bad = true;
  return nullptr;
}

// An omitted syncPeer_ leaves a null entry, which PeerOf treats like None. A bad peer does not
// raise here: the flag travels with the take on both routes, and the operation itself deals with
// it.
PyObject* BaseTake(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"syncPeer_"};
  PyObject* a[1];
  if (!Args("Take", args, nargs, kw, names, 1, a)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] {
    // The local named py does not hide the namespace in py::none() below, because a name in front
    // of :: is looked up only among namespaces, types and templates.
    bool bad = false, py = false;
    std::shared_ptr<_LockKitBase> peer = PeerOf(a[0], bad);
    if (HookInPython(self, *s, kHookTake, py))
      return s->_PyTakeOp(self, _LockKitBase::_ETakeOp::eTake, py::none(), peer, bad, py).release().ptr();
    // Opened only for the native wait, after the Python route has returned. Waits under this scope
    // can be ended by an exception from a signal handler; _acquire_restore leaves it out for that
    // reason.
    _LkSignalScope sig;
    return Bool(s->_TakeOp(_LockKitBase::_ETakeOp::eTake, _LkCore::kInfinite, peer, bad));
  });
}

PyObject* BaseTakeNowait(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("TakeNowait", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  // No signal scope is opened on the native path, since this take does not wait.
  return Call([&] {
    bool py = false;
    if (HookInPython(self, *s, kHookTakeNowait, py))
      return s->_PyTakeOp(self, _LockKitBase::_ETakeOp::eTakeNowait, py::none(), nullptr, false, py).release().ptr();
    return Bool(s->TakeNowait());
  });
}

PyObject* BaseTakeWait(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"timeout_"};
  PyObject* a[1];
  if (!Args("TakeWait", args, nargs, kw, names, 1, a)) return nullptr;
  // The timeout has no default, so its absence is checked here by hand. An explicit None is not
  // absent: it arrives as an object and is passed on.
  if (!a[0]) {
    PyErr_SetString(PyExc_TypeError, "TakeWait() missing required argument 'timeout_'");
    return nullptr;
  }
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] {
    bool py = false;
    // A hook in Python receives the timeout object unconverted, as the caller gave it; the native
    // TakeWait below does its own conversion.
    if (HookInPython(self, *s, kHookTakeWait, py))
      return s->_PyTakeOp(self, _LockKitBase::_ETakeOp::eTakeWait, a[0], nullptr, false, py).release().ptr();
    _LkSignalScope sig;
    return Bool(s->TakeWait(py::handle(a[0])));
  });
}

PyObject* BaseGive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("Give", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] {
    bool py = false;
    // release() hands the reference over to the interpreter. With ptr() alone, the temporary would
    // drop its reference at the end of the statement and the caller would get a dangling object.
    if (HookInPython(self, *s, kHookGive, py)) return s->_PyGiveOp(self, py).release().ptr();
    return Bool(s->Give());
  });
}

// Turns the two arguments into one span: acquire(False) gives zero, acquire() and
// acquire(timeout=None) give kInfinite, and acquire(timeout=2.5) gives 2.5 seconds. Unlike in
// RLockAcquire, -1 does not mean "no limit"; it goes through CheckedSpan like other numbers.
PyObject* SemAcquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"blocking", "timeout"};
  PyObject* a[2];
  if (!Args("acquire", args, nargs, kw, names, 2, a)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    const bool blocking = !a[0] || pyx::Truth(a[0]);
    const bool noTimeout = !a[1] || a[1] == Py_None;
    Span span = Span::zero();
    if (!blocking) {
      // Any timeout other than None is refused here, even zero, and before its value is looked at.
      if (!noTimeout) Raise(PyExc_ValueError, "can't specify timeout for non-blocking acquire");
    } else if (noTimeout) {
      span = _LkCore::kInfinite;
    } else {
      span = CheckedSpan(TimeoutSeconds(a[1]));
    }
    _LkSignalScope sig;
    return Bool(s->Take(span));
  });
}

// The result is the take's bool and not the semaphore, so "with sem as x" binds a bool to x.
PyObject* SemEnter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("__enter__", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    _LkSignalScope sig;
    return Bool(s->Take(_LkCore::kInfinite));
  });
}

// Shared by release and __exit__, so both report a refused give in the same way. The count is
// checked before Give is called, so a bad n leaves the semaphore as it was. Each outcome needs its
// case: one without would fall out of the switch and look like a successful give.
void SemGive(_LkSemCore& s, int64_t n) {
  if (n < 1) Raise(PyExc_ValueError, "n must be one or more");
  switch (s.Give(n)) {
    case _LkSemCore::EGive::eGiven: return;
    case _LkSemCore::EGive::eAboveBound: Raise(PyExc_ValueError, "Semaphore released too many times");
    case _LkSemCore::EGive::eOverflow: Raise(PyExc_OverflowError, "semaphore value out of range");
    case _LkSemCore::EGive::eClosed: Raise(PyExc_RuntimeError, "the semaphore was cleaned up");
  }
}

PyObject* SemRelease(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"n"};
  PyObject* a[1];
  if (!Args("release", args, nargs, kw, names, 1, a)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    int64_t n = 1;
    if (a[0]) n = pyx::IndexAsInt64(a[0]);
    SemGive(*s, n);
    Py_RETURN_NONE;
  });
}

// The exception details that the with statement passes are ignored. The None result is false to
// Python, so an exception raised in the block carries on after the give.
PyObject* SemExit(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    SemGive(*s, 1);
    Py_RETURN_NONE;
  });
}

PyObject* RLockAcquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"blocking", "timeout"};
  PyObject* a[2];
  if (!Args("acquire", args, nargs, kw, names, 2, a)) return nullptr;
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    const bool blocking = !a[0] || pyx::Truth(a[0]);
    // Here -1 stands for "no timeout given", as in the signature, so acquire(False, -1) is
    // accepted and does not wait, while acquire(False, 0) is refused. With blocking on, -1 waits
    // without limit, 1.5 waits that many seconds and -0.5 raises ValueError.
    const double t = a[1] ? TimeoutSeconds(a[1]) : -1.0;
    if (!blocking && t != -1.0) Raise(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
    if (t < 0.0 && t != -1.0) Raise(PyExc_ValueError, "timeout value must be positive");
    const Span span = !blocking ? Span::zero() : (t == -1.0 ? _LkCore::kInfinite : CheckedSpan(t));
    _LkSignalScope sig;
    // Ownership goes by the calling thread's id, fetched on each call. Taking and giving must use
    // the same id function, or a thread could not give back what it took.
    return Bool(l->Take(_LkThreadID(), span));
  });
}

PyObject* RLockEnter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("__enter__", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    _LkSignalScope sig;
    return Bool(l->Take(_LkThreadID()));
  });
}

// Serves as both release and __exit__. The with statement passes three arguments to the latter, so
// the argument list is not parsed.
PyObject* RLockRelease(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    // Any result other than eGiven becomes the one RuntimeError, whatever the reason for the
    // refusal.
    if (l->Give(_LkThreadID()) != _LkRLockCore::EGive::eGiven)
      Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
    Py_RETURN_NONE;
  });
}

// These definitions have static storage because a function object keeps a pointer to its
// PyMethodDef for life. The part of each text up to the "--" line is what Python's inspect reads
// as the signature. The defaults shown there are text only; the real ones are in the functions
// above, so both must be changed together.
PyMethodDef gBaseTake = lkfast::Def("Take", BaseTake, "Take($self, /, syncPeer_=None)\n--\n\nTakes, waiting without limit.");
PyMethodDef gBaseTakeNowait = lkfast::Def("TakeNowait", BaseTakeNowait, "TakeNowait($self, /)\n--\n\nTakes without waiting.");
PyMethodDef gBaseTakeWait =
    lkfast::Def("TakeWait", BaseTakeWait, "TakeWait($self, /, timeout_)\n--\n\nTakes, waiting at most timeout_.");
PyMethodDef gBaseGive = lkfast::Def("Give", BaseGive, "Give($self, /)\n--\n\nGives one take back.");
PyMethodDef gSemAcquire = lkfast::Def("acquire", SemAcquire, "acquire($self, /, blocking=True, timeout=None)\n--\n\n");
PyMethodDef gSemRelease = lkfast::Def("release", SemRelease, "release($self, /, n=1)\n--\n\n");
PyMethodDef gSemEnter = lkfast::Def("__enter__", SemEnter, "__enter__($self, /)\n--\n\n");
PyMethodDef gSemExit = lkfast::Def("__exit__", SemExit, "__exit__($self, /, *args)\n--\n\n");
PyMethodDef gRLockAcquire = lkfast::Def("acquire", RLockAcquire, "acquire($self, /, blocking=True, timeout=-1)\n--\n\n");
PyMethodDef gRLockRelease = lkfast::Def("release", RLockRelease, "release($self, /)\n--\n\n");
PyMethodDef gRLockEnter = lkfast::Def("__enter__", RLockEnter, "__enter__($self, /)\n--\n\n");
PyMethodDef gRLockExit = lkfast::Def("__exit__", RLockRelease, "__exit__($self, /, *args)\n--\n\n");

// An initial count from Python; none (reported) when it is no integer.
template <class T>
std::shared_ptr<_LockKitBase> MakeBase(py::object eLockKitType_, py::object initialCount_) {
  std::optional<int64_t> n = PyLockKitCount(initialCount_);
  // Bad arguments do not raise: the object is still built, but through the _Refused constructor.
  // The class check comes before the cast below, which would throw on a value of another type, and
  // the test of n comes before n is dereferenced.
  if (!n || !_GeneralTools::_IsInstance(eLockKitType_, pyx::EnumClass<_LockKitBase::_ELockKitType>(), true))
    return std::make_shared<T>(_LockKitBase::_Refused{}, false);
  return std::make_shared<T>(eLockKitType_.cast<_LockKitBase::_ELockKitType>(), *n, false);
}

// A counter value from Python: none or an integer of 64 bits (the host's errors otherwise).
std::optional<int64_t> CounterValue(py::handle v) {
  if (v.is_none()) return std::nullopt;
  return pyx::IndexAsInt64(v);
}

// Both branches are wrapped in py::object because the conditional operator needs one common type,
// which int_ and none do not offer by themselves.
py::object OptInt(std::optional<int64_t> v) { return v ? py::object(py::int_(*v)) : py::object(py::none()); }

}  // namespace
}  // namespace qyr

PYBIND11_MODULE(lockkitbasis, m) {
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwcore.ipc.tsk.jobroster", "fwssys.fwcore.ipc.ipcp.lockkitwatch"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  // ---- the host-like primitives -------------------------------------------------------
  // They keep the host's interface and refusals, so that code written for the host's
  // recursive lock and semaphores runs on them unchanged.

  py::class_<_LkSemCore, std::shared_ptr<_LkSemCore>> sem(m, "_PySemaphore");
  sem.def(py::init<int64_t>(), py::arg("value") = 1)
      .def_property_readonly("_value", &_LkSemCore::Value)
      .def("__repr__", [](py::object self) {
        // A bounded semaphore shows its value and bound, so value 2 with bound 3 prints as
        // value=2/3; a plain one prints just value=2. The address is that of the C++ object and so
        // differs from Python's id().
        auto& s = self.cast<_LkSemCore&>();
        std::string v = std::to_string(s.Value());
        if (s.IsBounded()) v += "/" + std::to_string(s.Bound());
        return "<" + QualName(self) + " at " + Addr(&s) + ": value=" + v + ">";
      });
  // The take and give methods are not repeated for this class. It inherits them in Python from
  // _PySemaphore, which gets them from the AddMethod loop further down.
  py::class_<_LkBoundedSemCore, _LkSemCore, std::shared_ptr<_LkBoundedSemCore>>(m, "_PyBoundedSemaphore")
      .def(py::init<int64_t>(), py::arg("value") = 1)
      .def_property_readonly("_initial_value", &_LkSemCore::Bound);

  py::class_<_LkRLockCore, std::shared_ptr<_LkRLockCore>> rlock(m, "_PyRLock");
  // The host's condition variable looks up _is_owned, _release_save and _acquire_restore by name
  // on its lock, so these names are part of the interface.
  rlock.def(py::init<>())
      .def("_is_owned", [](_LkRLockCore& l) { return l.Owner() == _LkThreadID(); })
      // The pair that the host's condition variable uses to wait on a recursive lock.
      .def("_release_save",
           [](_LkRLockCore& l) {
             const int64_t tid = _LkThreadID();
             // Gives back all nested takes at once and keeps their number. A thread that took the
             // lock three times gets the state (3, tid), and _acquire_restore later takes it again
             // at depth 3, so its three releases still match. Zero means that the caller did not
             // hold the lock.
             int64_t n = l.GiveAll(tid);
             if (n == 0) Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
             return py::make_tuple(n, tid);
           })
      // Not interruptible, as the host's: a signal handler's exception that ended the take
      // would leave the condition's scope without its lock.
      .def("_acquire_restore",
           [](_LkRLockCore& l, py::tuple state) {
             // Only the depth is read from the state. The new owner is the thread that calls now,
             // not the id stored beside the depth.
             int64_t n = state[0].cast<int64_t>();
             l.TakeDepth(_LkThreadID(), n);
           })
      .def("__repr__", [](py::object self) {
        auto& l = self.cast<_LkRLockCore&>();
        // Owner and depth come from one State call, since two separate reads could have another
        // thread's take or give between them. For a free lock the text shows owner=0 in place of
        // kNoOwner.
        auto [owner, depth] = l.State();
        const bool locked = owner != _LkRLockCore::kNoOwner;
        return std::string("<") + (locked ? "locked " : "unlocked ") + QualName(self) +
               " object owner=" + std::to_string(locked ? owner : 0) + " count=" + std::to_string(depth) +
               " at " + Addr(&l) + ">";
      });

  // ---- the bound of a runtime mutex's wait (lkwait) -------------------------------------

  m.def(
      "_LockWaitBound",
      [](py::object sec_) {
        // Read before anything is stored, so a caller can keep the answer and pass it back later
        // to restore the setting. With None the call is a plain query.
        const double former = std::chrono::duration<double>(lkwait::Bound()).count();
        if (sec_.is_none()) return former;
        const double sec = TimeoutSeconds(sec_);
        // Zero is refused along with negative values.
        if (!(sec > 0.0)) Raise(PyExc_ValueError, "the bound must be a positive number of seconds");
        lkwait::SetBound(_LkSecondsToSpan(sec));
        return former;
      },
      py::arg("sec_") = py::none(),
      "The bound of a runtime mutex's wait in seconds; sets it when `sec_` is given. Answers the former bound.");

  // ---- the checked lock order (lockkitrank.hpp) ----------------------------------------

  m.def("_LockRankSwitch", [](bool bOn_) { return lockrank::Switch(bOn_); }, py::arg("bOn_"),
        "Switches the lock-order check on or off; answers the former setting.");
  m.def("_LockRankIsOn", [] { return lockrank::On(); });
  m.def("_LockRankSetTest", [](int64_t tag_) { lockrank::SetTest(tag_); }, py::arg("tag_"),
        "The calling thread runs the test `tag_` from now on.");
  m.def(
      "_LockRankViolations",
      [](std::optional<int64_t> tag_) {
        py::list out;
        // The records are moved out by TakeViolations, so a second call reports only what was
        // recorded in between.
        for (lockrank::Violation& v : lockrank::TakeViolations(tag_)) out.append(py::make_tuple(v.tag, v.text, v.count));
        return out;
      },
      py::arg("tag_") = py::none(),
      "The violations recorded so far (of the test `tag_` only, when given), as (test tag, text, count); they "
      "leave the record.");
  {
    py::list names;
    // The position in the tuple is the numeric value of the level, from 0 up to and including
    // eTop, so Python code can index it with a level.
    for (int l = 0; l <= static_cast<int>(ELockRank::eTop); ++l) names.append(LockRankName(static_cast<ELockRank>(l)));
    m.attr("_LOCK_RANK_LEVELS") = py::tuple(names);
  }

  // ---- resource base ------------------------------------------------------------------

  py::class_<_LockKitBase, PyLockKitT<_LockKitBase>, _AbsSlotsObject, std::shared_ptr<_LockKitBase>> base(
      m, "_LockKitBase");
  py::object kindCls =
      pyx::MakeEnum(py::module_::import("enum").attr("Enum"), "_ELockKitType", modName,
                    {{"eMutex", py::int_(0)}, {"eSemaphore", py::int_(1)}, {"eBoundedSemaphore", py::int_(2)}},
                    true, "_LockKitBase._ELockKitType");
  // MakeBase checks its argument against this registered class and then casts it, so the
  // registration must be done before the first resource is constructed.
  pyx::RegisterEnum<_LockKitBase::_ELockKitType>(kindCls);
  base.attr("_ELockKitType") = kindCls;

  // A Python subclass gets the C++ part that hands its hooks to C++ callers.
  base.def(py::init(&MakeBase<_LockKitBase>, &MakeBase<PyLockKitT<_LockKitBase>>), py::arg("eLockKitType_"),
           py::arg("initialCount_") = 0);
  // The hooks, as the class implements them: the base's own are abstract and answer none.
  base.def("_Take",
           [](_LockKitBase& s) -> py::object {
             // None tells "this class has no such hook" apart from False, which is the answer of a
             // take that failed.
             if (!s._NativeHooks()) return py::none();
             _LkSignalScope sig;
             return py::bool_(s._Take());
           })
      .def(
          "_TakeWait",
          [](_LockKitBase& s, py::object timeout_) -> py::object {
            if (!s._NativeHooks()) return py::none();
            // A timeout that yields no span answers False without attempting a take.
            std::optional<Span> span = _LockKitBase::_TimeoutSpan(timeout_);
            if (!span) return py::bool_(false);
            _LkSignalScope sig;
            return py::bool_(s._TakeWait(*span));
          },
          py::arg("timeout_"))
      .def("_TakeNowait",
           [](_LockKitBase& s) -> py::object { return s._NativeHooks() ? py::object(py::bool_(s._TakeNowait())) : py::none(); })
      .def("_Give", [](_LockKitBase& s) -> py::object { return s._NativeHooks() ? py::object(py::bool_(s._Give())) : py::none(); })
      .def(
          "_TryRelease",
          [](_LockKitBase& s, int64_t maxTryNum_) {
            // The qualified call bypasses virtual dispatch. For a Python subclass, a virtual call
            // from super()._TryRelease() could come back through PyLockKitT to the same override
            // and recurse.
            return s._NativeHooks() ? s._TryRelease(maxTryNum_) : s._LockKitBase::_TryRelease(maxTryNum_);
          },
          py::arg("maxTryNum_") = 1);
  base.def_property_readonly("_initialCount", PYX_OWN(_LockKitBase, _initialCount));
  for (PyMethodDef* d : {&gBaseTake, &gBaseTakeWait, &gBaseTakeNowait, &gBaseGive}) lkfast::AddMethod(base, d);
  for (int h = 0; h < kNumHooks; ++h) {
    // Interning gives one shared string object per name, which is the form the type cache looks up
    // quickly.
    gHookName[h] = PyUnicode_InternFromString(kHookNames[h]);
    if (!gHookName[h]) throw py::error_already_set();
    // Taken from the class's __dict__ because PyHook compares with the raw entry; ordinary
    // attribute access runs the descriptor and can return a different object. This must follow the
    // definitions of the four hooks, and defining one of them again later would make the base's
    // own hook look like a Python one.
    gNativeHook[h] = py::object(base.attr("__dict__")[kHookNames[h]]).release().ptr();
  }
  for (PyMethodDef* d : {&gSemAcquire, &gSemRelease, &gSemEnter, &gSemExit}) lkfast::AddMethod(sem, d);
  for (PyMethodDef* d : {&gRLockAcquire, &gRLockRelease, &gRLockEnter, &gRLockExit}) lkfast::AddMethod(rlock, d);
  base.def_property_readonly("isMutex", &_LockKitBase::isMutex)
      .def_property_readonly("isSemaphore", &_LockKitBase::isSemaphore)
      .def_property_readonly("isBoundedSemaphore", &_LockKitBase::isBoundedSemaphore)
      // Both read `_initialCount` as the object's class answers it (a subclass may override it).
      .def_property_readonly("isBinarySemaphore",
                             [](py::handle self) {
                               // A mutex or an unbounded semaphore answers False without reading
                               // _initialCount.
                               if (!self.cast<_LockKitBase&>().isBoundedSemaphore()) return false;
                               // The comparison is Python's own ==, since an override may return
                               // any object; None, for example, simply compares unequal. A
                               // negative result means that the comparison raised, and that error
                               // is passed on.
                               const int eq = PyObject_RichCompareBool(py::object(self.attr("_initialCount")).ptr(),
                                                                       py::int_(1).ptr(), Py_EQ);
                               if (eq < 0) throw py::error_already_set();
                               return eq == 1;
                             })
      .def_property_readonly("initialCount",
                             [](py::handle self) -> py::object {
                               if (!self.cast<_LockKitBase&>()._isValid()) return py::none();
                               return self.attr("_initialCount");
                             })
      .def_property_readonly("counter", &_LockKitBase::counter)
      .def_property_readonly("_isValid", &_LockKitBase::_isValid)
      .def_property("_counter", [](const _LockKitBase& s) { return OptInt(s._counter()); },
                    [](_LockKitBase& s, py::object val_) { s._SetCounter(CounterValue(val_)); })
      .def("_IncCounter", &_LockKitBase::_IncCounter)
      .def("_DecCounter", &_LockKitBase::_DecCounter)
      // The runtime's own mutex and semaphores keep taking and giving on their primitive
      // whatever the setter stores; a Python subclass's hooks use what it stores.
      .def_property("_resLock", &_LockKitBase::_PyResLock, &_LockKitBase::_SetPyResLock)
      .def_property("_apiLock", &_LockKitBase::_PyApiLock, &_LockKitBase::_SetPyApiLock)
      .def("_ToString", [](_LockKitBase& s) { return PyTextOrNone(s._ToString()); })
      .def(
          "_LockKitBase__NotifyLockKitGuard",
          [](_LockKitBase& s, py::object bAdding_, py::object syncPeer_) {
            // The bound name is what Python's name mangling makes of __NotifyLockKitGuard inside a
            // class called _LockKitBase, so Python code in such a class reaches it by the short
            // private name.
            bool bad = false;
            std::shared_ptr<_LockKitBase> peer = PeerOf(syncPeer_.ptr(), bad);
            s._PyNotifyLockKitGuard(pyx::Truth(bAdding_), peer, bad);
          },
          py::arg("bAdding_") = true, py::arg("syncPeer_") = py::none())
      .def_static("_IsLockKitGuardEnabled", &_LockKitBase::_IsLockKitGuardEnabled)
      .def_static("_HelperA", &_LockKitBase::_HelperA)
      .def_static(
          "_DepInjection",
          [](py::object /*dinjCmd_*/, py::object bEnabled_) {
            // Just the truth value of bEnabled_ is passed on, so Python objects other than bool
            // work too.
            _LockKitBase::_DepInjection(pyx::Truth(bEnabled_));
          },
          py::arg("dinjCmd_"), py::arg("bEnabled_"));
}
