#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {

using S = _JobCondition::_EState;

constexpr const char* kLockKit = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit";
constexpr const char* kJobCondition = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition";

// The lock kit's `_Mutex` as the import's attribute read answers it (a plain module's
// entry), the module kept as the import cache keeps it and the name made once.
py::object LockKitMutexClass() {
  static const pyx::Name kMutex{"_Mutex"};
  static const py::handle mod = pyx::Import(kLockKit);
  if (Py_IS_TYPE(mod.ptr(), &PyModule_Type)) {
    if (PyObject* hit = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), kMutex.get()))
      return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return pyx::Attr(mod, kMutex);
}

// The state member of a Python object that passed the type check.
S JobStateOf(py::handle member) { return static_cast<S>(pyx::EnumValueClamped(member)); }

py::object StateObject(std::optional<S> s) { return s ? pyx::EnumObject<S>(*s) : py::object(py::none()); }

// The attribute `name_` of `obj_` by the generic look-up, or null (no error left).
PyObject* Peek(PyObject* obj_, const pyx::Name& name_) {
  PyObject* r = PyObject_GetAttr(obj_, name_.get());
  if (!r) PyErr_Clear();
  return r;
}

// Whether the look-up by name of each of `names_` on an instance of `t_` is the instance's
// dictionary's entry, or else the class's plain value: the class keeps the generic look-up
// and holds no descriptor of those names. Kept per class in `cache_` (one per set of names)
// while its version tag holds.
template <size_t N>
bool PlainFieldsOf(PyTypeObject* t_, const pyx::Name* const (&names_)[N], pyx::refdetail::FactsCache<4>& cache_) {
  if (const pyx::refdetail::ClassFacts* f = cache_.Find(t_)) return f->native;
  bool plain = t_->tp_getattro == PyObject_GenericGetAttr && t_->tp_dictoffset != 0;
  for (const pyx::Name* n : names_) {
    if (!plain) break;
    PyObject* v = _PyType_Lookup(t_, n->get());
    plain = !v || !Py_TYPE(v)->tp_descr_get;
  }
  pyx::refdetail::ClassFacts f;
  f.type = t_;
  f.tag = pyx::refdetail::VersionTag(t_);
  f.native = plain;
  cache_.Keep(f);
  return plain;
}

// The attribute `name_` of `obj_` as the generic look-up answers it for a class of plain
// fields (above), or null; `dict_` is the instance's dictionary (may be null).
PyObject* PlainField(PyObject* obj_, PyObject* dict_, const pyx::Name& name_) {
  if (dict_) {
    PyObject* v = PyDict_GetItemWithError(dict_, name_.get());
    if (v) return Py_NewRef(v);
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return nullptr;
    }
  }
  PyObject* v = _PyType_Lookup(Py_TYPE(obj_), name_.get());
  return v ? Py_NewRef(v) : nullptr;
}

// The host lock's own methods, called as a call of the method by name calls them: the
// lock's class is immutable and its instances have no dictionary, so nothing can replace
// them (each null where that is not so, or the method is of another kind: called by name).
struct LockMethods {
  PyCFunction locked = nullptr, release = nullptr;
  PyCFunctionWithKeywords acquire = nullptr;
};
LockMethods LockMethodsOf(PyTypeObject* t_) {
  LockMethods out;
  if (!PyType_HasFeature(t_, Py_TPFLAGS_IMMUTABLETYPE) || t_->tp_dictoffset != 0) return out;
  auto def = [t_](const char* name_, int flags_) -> PyMethodDef* {
    PyObject* d = PyDict_GetItemString(t_->tp_dict, name_);  // borrowed
    if (!d || Py_TYPE(d) != &PyMethodDescr_Type) return nullptr;
    PyMethodDef* m = reinterpret_cast<PyMethodDescrObject*>(d)->d_method;
    return m && m->ml_flags == flags_ ? m : nullptr;
  };
  if (PyMethodDef* m = def("locked", METH_NOARGS)) out.locked = m->ml_meth;
  if (PyMethodDef* m = def("release", METH_NOARGS)) out.release = m->ml_meth;
  if (PyMethodDef* m = def("acquire", METH_VARARGS | METH_KEYWORDS))
    out.acquire = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)(void)>(m->ml_meth));
  return out;
}

PyTypeObject* HostLockType() {
  static PyTypeObject* const t = [] {
    py::object o = pyx::ImportAttr("_thread", "LockType");
    return reinterpret_cast<PyTypeObject*>(o.release().ptr());
  }();
  return t;
}

const LockMethods& HostLockMethods() {
  static const LockMethods m = LockMethodsOf(HostLockType());
  return m;
}

// The host's stop bookkeeping of a thread whose state lock has been released (what its
// `_stop` does when `is_alive` or `join` first finds the end), for a thread of plain fields
// whose class keeps the host's `_stop`, `_wait_for_tstate_lock` and `daemon`: marked
// stopped, its state lock dropped, and for a non-daemon thread the lock taken out of the
// module's shutdown set. The host's `_stop` also rescans that whole set, one look at every
// live thread's lock at every end: with many live threads each end paid for all of them.
// The locks of threads that end unseen are still taken out at the host's next scan. Never
// waits: a lock held elsewhere at this moment leaves it all to the host (false).
bool StopEnded(PyObject* h_, PyObject* dict_, PyObject* lock_) {
  static const pyx::Name kStop{"_stop"}, kWait{"_wait_for_tstate_lock"}, kDaemon{"daemon"},
      kDaemonic{"_daemonic"}, kStopped{"_is_stopped"}, kTstate{"_tstate_lock"}, kAcquire{"acquire"},
      kRelease{"release"}, kSetLock{"_shutdown_locks_lock"}, kSet{"_shutdown_locks"}, kThreading{"threading"};
  static const pyx::Name* const kFields[] = {&kDaemonic};
  static pyx::refdetail::FactsCache<4> plainCache;
  struct HostFns {
    PyObject *stop = nullptr, *wait = nullptr, *daemon = nullptr;
  };
  static const HostFns host = [] {
    py::object d = pyx::ImportAttr("threading", "Thread").attr("__dict__"_n);
    return HostFns{py::object(d["_stop"]).release().ptr(), py::object(d["_wait_for_tstate_lock"]).release().ptr(),
                   py::object(d["daemon"]).release().ptr()};
  }();
  PyTypeObject* tp = Py_TYPE(h_);
  if (!dict_ || !PlainFieldsOf(tp, kFields, plainCache) || _PyType_Lookup(tp, kStop.get()) != host.stop ||
      _PyType_Lookup(tp, kWait.get()) != host.wait || _PyType_Lookup(tp, kDaemon.get()) != host.daemon ||
      pyx::OnInstance(h_, kStop.get()) || pyx::OnInstance(h_, kWait.get()))
    return false;
  PyObject* daemonic = PlainField(h_, dict_, kDaemonic);
  if (!daemonic) return false;
  const bool daemon = daemonic == Py_True;
  Py_DECREF(daemonic);
  // The module is taken as the interpreter's module table holds it (its threads exist: it
  // has been run), and its globals as its dictionary holds them (a fork's child makes them
  // anew). Both reads are kept while their dictionary keeps its version: a version names one
  // state of one dictionary, whose entries hold what is kept.
  struct Kept {
    PyObject *table = nullptr, *mod = nullptr;
    uint64_t tableVersion = 0;
    PyObject *globals = nullptr, *setLock = nullptr, *locks = nullptr;
    uint64_t globalsVersion = 0;
  };
  static Kept kept;
  auto version = [](PyObject* d_) { return pyx::memo::DictVersion(d_); };
  PyObject* table = PyImport_GetModuleDict();
  PyObject* mod = kept.mod;
  if (!mod || table != kept.table || version(table) != kept.tableVersion) {
    kept.mod = nullptr;
    mod = PyDict_GetItemWithError(table, kThreading.get());
    if (!mod || !PyModule_Check(mod)) {
      if (PyErr_Occurred()) PyErr_Clear();
      return false;
    }
    kept.table = table;
    kept.tableVersion = version(table);
    kept.mod = mod;
  }
  py::object m = py::reinterpret_borrow<py::object>(mod);
  PyObject* mdict = PyModule_GetDict(mod);
  PyObject *setLock = nullptr, *locks = nullptr;
  if (!daemon) {
    if (mdict == kept.globals && version(mdict) == kept.globalsVersion) {
      setLock = kept.setLock;
      locks = kept.locks;
    } else {
      kept.globals = nullptr;
      setLock = PyDict_GetItemWithError(mdict, kSetLock.get());
      locks = setLock || !PyErr_Occurred() ? PyDict_GetItemWithError(mdict, kSet.get()) : nullptr;
      if (PyErr_Occurred()) {
        PyErr_Clear();
      } else {
        kept = Kept{kept.table, kept.mod, kept.tableVersion, mdict, setLock, locks, version(mdict)};
      }
    }
  }
  if (!daemon && (!setLock || !locks || Py_TYPE(setLock) != Py_TYPE(lock_) || !PySet_CheckExact(locks))) return false;
  // Both locks are of the host's lock class (checked above, and by the caller).
  const LockMethods& fns = HostLockMethods();
  static PyObject* const noWait = PyTuple_Pack(1, Py_False);
  auto tryTake = [&fns](PyObject* l) {
    PyObject* r = fns.acquire && noWait ? fns.acquire(l, noWait, nullptr)
                                        : PyObject_CallMethodOneArg(l, kAcquire.get(), Py_False);
    if (!r) PyErr_Clear();
    const bool got = r == Py_True;
    Py_XDECREF(r);
    return got;
  };
  auto give = [&fns](PyObject* l) {
    PyObject* r = fns.release ? fns.release(l, nullptr) : PyObject_CallMethodNoArgs(l, kRelease.get());
    if (!r) PyErr_Clear();
    Py_XDECREF(r);
  };
  // A look at `locked` stands for the take and give back (without the argument parsing of
  // `acquire`): what these locks guard is touched only under the GIL, which the steps below
  // never give up, so a thread that takes a lock found free acts only after them.
  auto isFree = [&fns, &tryTake, &give](PyObject* l) {
    if (!fns.locked) {
      if (!tryTake(l)) return false;
      give(l);
      return true;
    }
    PyObject* r = fns.locked(l, nullptr);
    if (!r) {
      PyErr_Clear();
      return false;
    }
    const bool free = r == Py_False;
    Py_DECREF(r);
    return free;
  };
  py::object setLockRef = py::reinterpret_borrow<py::object>(setLock), locksRef = py::reinterpret_borrow<py::object>(locks);
  if (!daemon && !isFree(setLock)) return false;
  // As the host's own wait does: the released state lock taken and given back.
  if (!isFree(lock_)) return false;
  bool ok = PyDict_SetItem(dict_, kStopped.get(), Py_True) == 0 && PyDict_SetItem(dict_, kTstate.get(), Py_None) == 0;
  if (ok && !daemon) ok = PySet_Discard(locks, lock_) >= 0;
  if (!ok) PyErr_Clear();
  return ok;
}

// The host's `is_alive` answered without running it where the answer is certain: the
// thread's class (and the instance) keep the host's own method, and the thread is marked
// stopped or never started (False: the method's first test), or has started, is not marked
// stopped and its state lock is still held (True), or has just ended and its stop's
// bookkeeping is done here (False, above). Every other case (another class, a half-made
// thread, a lock held elsewhere) is left to `is_alive` itself. Nothing here runs interpreted
// code or gives up the GIL. A class of plain fields (the host's own) is read from the
// instance's dictionary, without the look-ups.
std::optional<bool> HostAlive(py::handle host_) {
  static const pyx::Name kIsAlive{"is_alive"}, kInit{"_initialized"}, kStopped{"_is_stopped"},
      kStarted{"_started"}, kFlag{"_flag"}, kTstate{"_tstate_lock"}, kLocked{"locked"}, kIdent{"_ident"};
  static const pyx::Name* const kFields[] = {&kInit, &kStopped, &kStarted, &kTstate, &kIdent};
  static pyx::refdetail::FactsCache<4> plainCache;
  static PyObject* const hostFn = [] {
    py::object f = pyx::ImportAttr("threading", "Thread").attr("__dict__"_n)["is_alive"];
    return f.release().ptr();
  }();
  PyTypeObject* const lockType = HostLockType();
  PyObject* h = host_.ptr();
  PyTypeObject* tp = Py_TYPE(h);
  PyObject* dict = nullptr;
  PyObject** dp = nullptr;
  const bool plain = PlainFieldsOf(tp, kFields, plainCache) && _PyType_Lookup(tp, kIsAlive.get()) == hostFn &&
                     (dp = _PyObject_GetDictPtr(h)) != nullptr;
  if (plain) {
    dict = *dp;
    // A method put on the instance is the one a look-up finds.
    if (pyx::OnInstance(host_, kIsAlive.get())) return std::nullopt;
  } else {
    py::object m = py::reinterpret_steal<py::object>(Peek(h, kIsAlive));
    if (!m || !PyMethod_Check(m.ptr()) || PyMethod_GET_FUNCTION(m.ptr()) != hostFn) return std::nullopt;
  }
  auto field = [&](const pyx::Name& n) {
    return py::reinterpret_steal<py::object>(plain ? PlainField(h, dict, n) : Peek(h, n));
  };
  auto isTrue = [](PyObject* v) { return v == Py_True; };
  py::object init = field(kInit);
  if (!init || !isTrue(init.ptr())) return std::nullopt;
  py::object stopped = field(kStopped);
  if (!stopped || !PyBool_Check(stopped.ptr())) return std::nullopt;
  if (stopped.ptr() == Py_True) return false;
  // The calling thread itself (most reads are a task's own): it runs, so it has started and
  // holds its state lock.
  py::object ident = field(kIdent);
  if (ident && PyLong_CheckExact(ident.ptr())) {
    const unsigned long id = PyLong_AsUnsignedLong(ident.ptr());
    if (id == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
    } else if (id == PyThread_get_thread_ident()) {
      return true;
    }
  }
  py::object started = field(kStarted);
  py::object flag = started ? py::reinterpret_steal<py::object>(Peek(started.ptr(), kFlag)) : py::object();
  if (!flag || !PyBool_Check(flag.ptr())) return std::nullopt;
  if (flag.ptr() == Py_False) return false;
  py::object lock = field(kTstate);
  if (!lock || Py_TYPE(lock.ptr()) != lockType) return std::nullopt;
  const LockMethods& fns = HostLockMethods();
  PyObject* held = fns.locked ? fns.locked(lock.ptr(), nullptr) : PyObject_CallMethodNoArgs(lock.ptr(), kLocked.get());
  if (!held) {
    PyErr_Clear();
    return std::nullopt;
  }
  const bool alive = held == Py_True;
  Py_DECREF(held);
  if (alive) return true;
  // Just ended: the stop's bookkeeping done here as the host's would do it.
  if (plain && StopEnded(h, dict, lock.ptr())) return false;
  return std::nullopt;
}

// The host's `native_id` of `host_`: read as the host's property reads it (the field of an
// initialized thread) where the thread's class keeps that property and plain fields (the
// host's class), by the property otherwise.
py::object HostNativeID(py::handle host_) {
  static const pyx::Name kNativeID{"native_id"}, kInit{"_initialized"}, kField{"_native_id"};
  static const pyx::Name* const kFields[] = {&kInit, &kField};
  static pyx::refdetail::FactsCache<4> plainCache;
  static PyObject* const hostProp = [] {
    py::object p = pyx::ImportAttr("threading", "Thread").attr("__dict__"_n)["native_id"];
    return p.release().ptr();
  }();
  PyObject* h = host_.ptr();
  PyTypeObject* tp = Py_TYPE(h);
  PyObject** dp = nullptr;
  // A property is a data descriptor: an entry of its name in the instance's dictionary hides
  // nothing.
  if (PlainFieldsOf(tp, kFields, plainCache) && _PyType_Lookup(tp, kNativeID.get()) == hostProp &&
      (dp = _PyObject_GetDictPtr(h)) != nullptr) {
    py::object init = py::reinterpret_steal<py::object>(PlainField(h, *dp, kInit));
    if (init && init.ptr() == Py_True) {
      if (PyObject* v = PlainField(h, *dp, kField)) return py::reinterpret_steal<py::object>(v);
    }
  }
  return pyx::Attr(host_, kNativeID);
}

// Whether the task's class keeps the runtime's host thread and enclosure queries (a class
// that defines either in Python is asked them at every read, as before).
bool KeepsHostThreadQueries(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> kHost("dHThrd", pyx::HopKind::kVirtual),
      kEnclosing("isEnclosingPyThread", pyx::HopKind::kVirtual);
  return kHost.Native(task_) && kEnclosing.Native(task_);
}

}  // namespace

namespace jobcondition {
std::optional<bool> KnownAlive(py::handle host_) { return HostAlive(host_); }
}  // namespace jobcondition

namespace taskstate {
const char* Name(S s) {
  // The states' values are 0 up, in the list's order.
  static_assert(std::size(_JobCondition::_EState_Members::kRows) == _JobCondition::kNumStates);
  return _JobCondition::_EState_Members::kRows[pyx::Value(s)].first;
}
}  // namespace taskstate

// ---- the task as the holder reads it ----------------------------------------------------

py::object _JobCondition::Task::dHThrd() const {
  if (job) return job->dHThrd();
  return obj.is_none() ? py::object(py::none()) : py::object(obj.attr("dHThrd"_n));
}

py::object _JobCondition::Task::dxUnit() const {
  if (job) return job->dxUnit();
  return obj.is_none() ? py::object(py::none()) : py::object(obj.attr("dxUnit"_n));
}

bool _JobCondition::Task::isEnclosingPyThread() const {
  if (job) return job->isEnclosingPyThread();
  return !obj.is_none() && pyx::Truth(obj.attr("isEnclosingPyThread"_n));
}

py::object _JobCondition::Task::jobEmblem() const {
  if (job) return job->jobEmblem();
  return obj.is_none() ? py::object(py::none()) : py::object(obj.attr("jobEmblem"_n));
}

// ---- construction -----------------------------------------------------------------------

std::shared_ptr<_JobCondition> _JobCondition::Create(py::handle taskInst_, py::handle mtx_, py::handle eStateID_) {
  auto h = std::make_shared<_JobCondition>();
  py::object state = (!eStateID_ || eStateID_.is_none()) ? pyx::EnumObject(S::eInitialized)
                                                          : py::reinterpret_borrow<py::object>(eStateID_);
  if (!_GeneralTools::_IsInstance(state, pyx::EnumClassIn<S>(kJobCondition), true) ||
      !_GeneralTools::_IsInstance(mtx_, LockKitMutexClass(), true)) {
    h->CleanUp();
    return h;
  }
  py::object task = (!taskInst_) ? py::object(py::none()) : py::reinterpret_borrow<py::object>(taskInst_);
  _AbsCoreJob* job = pyx::IsInstance(task, pyx::TypeOf<_AbsCoreJob>()) ? task.cast<_AbsCoreJob*>() : nullptr;
  std::shared_ptr<_Mutex> mtx = HoldWithPython<_Mutex>(mtx_);
  h->ai_.store(static_cast<int32_t>(JobStateOf(state)), std::memory_order_release);
  std::lock_guard<pyx::BriefLock> g(h->fm_);
  h->t_ = pyx::AnyThreadRef(std::move(task));
  h->tj_ = job;
  h->ma_ = std::move(mtx);
  return h;
}

std::shared_ptr<_JobCondition> _JobCondition::CreateHeld(py::handle taskInst_, std::shared_ptr<_Mutex> mtx_,
                                                         _AbsCoreJob* job_) {
  // What Create's checks answer for exactly the bound mutex class: no object made for them.
  if (!mtx_ || !LockKitMutexClass().is(pyx::TypeOf<_Mutex>()))
    return Create(taskInst_, pyx::CastNew(mtx_), py::none());
  auto h = std::make_shared<_JobCondition>();
  py::object task = (!taskInst_) ? py::object(py::none()) : py::reinterpret_borrow<py::object>(taskInst_);
  _AbsCoreJob* job = job_                                              ? job_
                     : pyx::IsInstance(task, pyx::TypeOf<_AbsCoreJob>()) ? task.cast<_AbsCoreJob*>()
                                                                         : nullptr;
  h->ai_.store(static_cast<int32_t>(S::eInitialized), std::memory_order_release);
  std::lock_guard<pyx::BriefLock> g(h->fm_);
  h->t_ = pyx::AnyThreadRef(std::move(task));
  h->tj_ = job;
  h->ma_ = std::move(mtx_);
  return h;
}

std::shared_ptr<_Mutex> _JobCondition::Mutex() const {
  std::lock_guard<pyx::BriefLock> g(fm_);
  return ma_;
}

_JobCondition::Task _JobCondition::TaskRef() const {
  std::lock_guard<pyx::BriefLock> g(fm_);
  return Task{t_.get(), tj_};
}

bool _JobCondition::isValid() const { return Mutex() != nullptr; }

std::shared_ptr<_AtomicInteger> _JobCondition::_StateValue() const {
  if (!isValid()) return nullptr;
  return std::make_shared<_AtomicInteger>(py::int_(ai_.load(std::memory_order_acquire)));
}

// ---- reads ------------------------------------------------------------------------------

std::pair<std::optional<S>, std::optional<bool>> _JobCondition::ReadLocked(bool bAlive_) {
  // Cleaned up while this thread waited for the mutex: answered as an invalid holder.
  if (!isValid()) return {std::nullopt, std::nullopt};
  Task task = TaskRef();
  S cur = static_cast<S>(ai_.load(std::memory_order_acquire));
  // A read of the state alone of a framework task that encloses no host thread of its own
  // (or whose state the correction below leaves as it is) does not depend on its host
  // thread: answered without asking it.
  if (!bAlive_ && task.job && KeepsHostThreadQueries(task.obj) &&
      (cur == S::eInitialized || taskstate::IsTerminated(cur) || !task.job->isEnclosingPyThread()))
    return {cur, std::nullopt};
  py::object host = task.dHThrd();
  // The host's is_alive runs interpreted code: exit-safe, as any thread reads a state.
  bool alive = false;
  if (std::optional<bool> known = host.is_none() ? std::nullopt : HostAlive(host)) {
    alive = *known;
  } else if (!host.is_none()) {
    py::object answer = pyx::ExitSafeCallMethod(host, "is_alive");
    if (!answer) throw py::error_already_set();
    alive = pyx::Truth(answer);
  }
  // An enclosing task without an execution unit has ended with its host thread.
  if (!alive && cur != S::eInitialized && !taskstate::IsTerminated(cur) && task.isEnclosingPyThread() &&
      task.dxUnit().is_none()) {
    cur = S::eDone;
    _UpdateState(cur);
  }
  return {cur, alive};
}

std::pair<std::optional<S>, std::optional<bool>> _JobCondition::_GetState() {
  std::shared_ptr<_Mutex> m = Mutex();
  if (!m) return {std::nullopt, std::nullopt};
  _LockKitHold scope(m);
  if (!scope.owns()) return {std::nullopt, std::nullopt};  // the task's mutex is gone
  return ReadLocked();
}

bool _JobCondition::ReadUnlocked(std::optional<S>& out_) const {
  // Why this is the locked read's answer: every write is one store of a final value made
  // under the state mutex, so the value loaded is the one a locked read just before or just
  // after that writer's hold gave; the clean-up stores no value and only ever leaves the
  // holder invalid, so a value loaded before the holder was found valid was loaded while it
  // was; and the correction, the one read that writes, cannot apply: the task is a
  // framework task keeping the runtime's host thread queries, and is initialized, encloses
  // no host thread, or has terminated in a state other than eDone (the correction's eDone
  // is followed by a request's own write in the same hold, so it may be no final value).
  const S cur = static_cast<S>(ai_.load(std::memory_order_acquire));
  Task task;
  {
    std::lock_guard<pyx::BriefLock> g(fm_);
    if (!ma_) {
      out_ = std::nullopt;
      return true;
    }
    if (!tj_) return false;
    task = Task{t_.get(), tj_};
  }
  // Asked at every read of a state: the answer for the task's class kept while its tag holds.
  PyTypeObject* type = Py_TYPE(task.obj.ptr());
  const unsigned int tag = pyx::refdetail::VersionTag(type);
  if (tag == 0 || type != keepsType_ || tag != keepsTag_) {
    keeps_ = KeepsHostThreadQueries(task.obj);
    keepsType_ = type;
    keepsTag_ = pyx::refdetail::VersionTag(type);  // the look-ups give the class a tag
  }
  if (!keeps_) return false;
  // The class keeps the runtime's query (no definition in Python): its C++ answer.
  if (cur != S::eInitialized && (!taskstate::IsTerminated(cur) || cur == S::eDone) &&
      task.job->_AbsCoreJob::isEnclosingPyThread())
    return false;
  out_ = cur;
  return true;
}

std::optional<S> _JobCondition::_GetStateID() {
  if (std::optional<S> s; ReadUnlocked(s)) return s;
  std::shared_ptr<_Mutex> m = Mutex();
  if (!m) return std::nullopt;
  _LockKitHold scope(m);
  if (!scope.owns()) return std::nullopt;
  return ReadLocked(false).first;
}

std::optional<S> _JobCondition::_PeekState() const {
  if (!isValid()) return std::nullopt;
  return static_cast<S>(ai_.load(std::memory_order_acquire));
}

std::string _JobCondition::_ToString() {
  std::optional<S> s = _GetStateID();
  return s ? std::string(taskstate::CompactName(*s)) : std::string(_CommonDefines::_STR_EMPTY);
}

// ---- writes -----------------------------------------------------------------------------

void _JobCondition::_UpdateState(S newState_) {
  const bool changed =
      ai_.exchange(static_cast<int32_t>(newState_), std::memory_order_acq_rel) != static_cast<int32_t>(newState_);
  const bool ended = taskstate::IsTerminated(newState_);
  const bool file = taskstate::IsStarted(newState_) && (ended || !runFiled_);
  const bool running = newState_ == S::eRunning && _JobKit::IsNativeThreadIdSupported();
  if (!changed && !file && !running) return;
  // One read of the task for all three: its writers hold the state mutex, as the callers do.
  Task task = TaskRef();
  if (changed) jobstate::BumpFor(task.obj.ptr());
  // Started tasks are stopped at interpreter exit; the task manager takes the row of an
  // ended task out at its next request.
  if (file && task.obj && !task.obj.is_none()) {
    jobroster::NoteTaskRunning(task.obj, !ended);
    runFiled_ = !ended;
    if (ended) jobroster::NoteTaskEnd(task.obj.ptr());
  }
  if (!running) return;
  py::object host = task.dHThrd();
  if (host.is_none()) return;
  py::object nid = HostNativeID(host);
  if (nid.is_none()) return;
  py::object emblem = task.jobEmblem();
  if (emblem.is_none()) return;
  // The runtime's own badge in C++; an override or a stand-in by name, with the keyword.
  static const pyx::Hop<_JobEmblem> hop("_UpdateRuntimeIDs");
  if (_JobEmblem* e = hop.Native(emblem); e && !pyx::OnInstance(emblem, hop.name().get())) {
    e->_UpdateRuntimeIDs(py::object(), nid);
    return;
  }
  emblem.attr(hop.name())(py::arg("threadNID_") = nid);
}

py::object _JobCondition::_SetGetStateID(py::handle eNewStateID_) {
  py::object req = py::reinterpret_borrow<py::object>(eNewStateID_);
  // The holder's construction imported the states' module (it keeps it for good).
  if (!_GeneralTools::_IsInstance(req, pyx::EnumClass<S>(), true)) return req;
  std::shared_ptr<_Mutex> m = Mutex();
  if (!m) return req;
  // Held across the read, the decision and the write, so that a caller that does not hold
  // the task's state mutex itself cannot interleave with another change.
  _LockKitHold scope(m);
  if (!scope.owns()) return req;
  // The state alone: the host thread is asked only where the state depends on it.
  std::optional<S> cur = ReadLocked(false).first;
  if (!cur) return req;
  const S want = JobStateOf(req);
  if (*cur == want) return StateObject(cur);
  const bool stopRequest = want == S::ePendingStopRequest || want == S::ePendingCancelRequest;
  if (stopRequest && pyx::Value(*cur) >= pyx::Value(S::ePendingStopRequest)) return StateObject(cur);
  _UpdateState(want);
  return StateObject(static_cast<S>(ai_.load(std::memory_order_acquire)));
}

bool _JobCondition::SetHeld(const _LockKitBase* held_, S want_, S& before_, S& after_) {
  std::shared_ptr<_Mutex> m = Mutex();
  if (!m || m.get() != held_ || !m->_isValid()) return false;
  // The caller's hold keeps every other writer out: what is read here stays the state until
  // the write below, as under the request's own hold.
  std::optional<S> cur;
  if (!ReadUnlocked(cur)) cur = ReadLocked(false).first;
  if (!cur) return false;
  before_ = after_ = *cur;
  if (*cur == want_) return true;
  const bool stopRequest = want_ == S::ePendingStopRequest || want_ == S::ePendingCancelRequest;
  if (stopRequest && pyx::Value(*cur) >= pyx::Value(S::ePendingStopRequest)) return true;
  _UpdateState(want_);
  after_ = static_cast<S>(ai_.load(std::memory_order_acquire));
  return true;
}

// ---- clean-up ---------------------------------------------------------------------------

void _JobCondition::_CleanUp() {
  std::shared_ptr<_Mutex> m = Mutex();
  if (!m) return;
  // Under the state mutex: a reader past its re-check finishes on the old state first, and
  // a reader that enters later finds the holder invalid.
  _LockKitHold scope(m);
  jobstate::BumpFor(TaskRef().obj.ptr());
  jobstate::ForgetTask(TaskRef().obj.ptr());
  py::object task;
  {
    std::lock_guard<pyx::BriefLock> g(fm_);
    task = t_.exchange(py::object());
    tj_ = nullptr;
    ma_.reset();
  }
  // A task cleaned up by its owner leaves the task manager's tables too.
  if (task && !task.is_none()) {
    jobroster::NoteTaskRunning(task, false);
    jobroster::NoteTaskEnd(task.ptr());
  }
}

}  // namespace qyr
