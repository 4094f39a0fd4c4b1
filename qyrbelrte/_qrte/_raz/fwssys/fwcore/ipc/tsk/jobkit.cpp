#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhostboot.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

#include <pythread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <initializer_list>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <optional>
#include <thread>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Fork generation (the thread ids themselves: types/jobids.cpp)
// ----------------------------------------------------------------------------------------

namespace {

// Forks this process came out of, counted in each child: the main thread kept is the
// parent's until the count it was asked at moves.
std::atomic<uint64_t> gForkGeneration{0};
uint64_t gMainThreadGeneration = 0;  // with the GIL

struct ForkGeneration {
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }
  pyx::ForkHook<ForkGeneration> hook{this};
};
ForkGeneration* const gForkGenerationHook = new ForkGeneration();

}  // namespace


// ----------------------------------------------------------------------------------------
// Helpers shared by the module's core files
// ----------------------------------------------------------------------------------------

namespace {
PyObject* gTaskIDDefinesCls = nullptr;  // strong, never released
PyObject* gJobKitCls = nullptr;
PyObject* gBagCls = nullptr;
}  // namespace

void _JobKitSetPyClasses(py::handle taskIDDefines_, py::handle jobKit_, py::handle bag_) {
  gTaskIDDefinesCls = taskIDDefines_.inc_ref().ptr();
  gJobKitCls = jobKit_.inc_ref().ptr();
  gBagCls = bag_.inc_ref().ptr();
}

namespace jobkit_detail {

py::handle ModuleClass(PyClass c) {
  PyObject* const* slot = c == PyClass::JobKit ? &gJobKitCls : c == PyClass::Bag ? &gBagCls : &gTaskIDDefinesCls;
  if (!*slot) pyx::Import(kModule);
  if (!*slot) throw std::runtime_error("jobkit: module classes not set");
  return *slot;
}

bool Contains(py::handle seq, py::handle item) {
  int r = PySequence_Contains(seq.ptr(), item.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

uint64_t LowBits(py::handle o) {
  unsigned long long v = PyLong_AsUnsignedLongLongMask(o.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

namespace {
// The threading module's members that the thread look-ups read, kept by its namespace's
// version tag.
const jobhops::ModuleMember kThreadingCurrent("threading", "current_thread"), kThreadingActive("threading", "_active"),
    kThreadingThread("threading", "Thread");
}  // namespace

py::object ThreadClass() { return kThreadingThread.Get(); }

namespace {
// The calling thread's entry of the host's thread table as last read, kept by a weak
// reference (a thread's memo keeps no thread alive) under the table (held) and its version.
struct WeakEntry {
  pyx::HeldRef ref;  // the weak reference
  // The entry, null once it went.
  PyObject* Target() const {
    PyObject* t = ref.ptr() ? PyWeakref_GET_OBJECT(ref.ptr()) : nullptr;
    return t == Py_None ? nullptr : t;
  }
  friend bool operator==(PyObject* fresh_, const WeakEntry& kept_) { return fresh_ == kept_.Target(); }
};
using ThreadEntryKey = pyx::BasicMemoKey<8, 1>;
struct ThreadEntryMemo {
  pyx::Memo<WeakEntry, ThreadEntryKey> m{"the calling thread's entry of the host's thread table (ThreadEntry)",
                                         "kept-thread-entry"};
};
thread_local pyx::ThreadHeap<ThreadEntryMemo> tThreadEntry;
}  // namespace

// The host's `threading.current_thread()`. While the module still holds the function first
// read, its answer for a thread it knows is read from its table in C++ (as the function
// does); any other thread, or a function put in its place, is asked by calling it. Asked
// several times per message sent (the calling task's look-ups). No interpreted step also
// means no point where a Ctrl+C pending on the main thread is raised.
py::object KnownCurrentThread() {
  static pyx::OnceObject own;
  py::object fn = kThreadingCurrent.Get();
  py::handle mine = own.Get([&] {
    // The host's own function only (a stand-in put there first is never taken for it).
    const bool host = PyFunction_Check(fn.ptr()) && pyx::Str(fn.attr("__module__"_n)) == "threading" &&
                      pyx::Str(fn.attr("__qualname__"_n)) == "current_thread";
    return host ? fn : py::object(py::none());
  });
  if (fn.ptr() == mine.ptr()) {
    py::object active = kThreadingActive.Get();
    if (PyDict_CheckExact(active.ptr())) {
      // The thread's entry kept under the table's version (any store or removal gives
      // another). The host's idents share their low bits, so a look-up walks a long probe.
      const ThreadEntryKey k = ThreadEntryKey(pyx::MemoKey::Now()).Held(active.ptr()).Dict(active.ptr());
      auto ident = [] {
        py::object key = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
        if (!key) throw py::error_already_set();
        return key;
      };
      auto fresh = [&] { return PyDict_GetItem(active.ptr(), ident().ptr()); };
      if (const WeakEntry* e = tThreadEntry->m.Find(
              k, [](const WeakEntry& e_) { return e_.Target() != nullptr; }, fresh))
        return py::reinterpret_borrow<py::object>(e->Target());
      py::object key = ident();
      if (PyObject* t = PyDict_GetItemWithError(active.ptr(), key.ptr())) {
        py::object thread = py::reinterpret_borrow<py::object>(t);
        if (PyObject* w = PyWeakref_NewRef(t, nullptr)) {
          tThreadEntry->m.Keep(k, WeakEntry{pyx::HeldRef(py::reinterpret_steal<py::object>(w))});
        } else {
          PyErr_Clear();  // a class without weak references: asked each time
        }
        return thread;
      }
      if (PyErr_Occurred()) throw py::error_already_set();
    }
  }
  return py::object();
}

py::object CurrentThread() {
  if (py::object t = KnownCurrentThread()) return t;
  return pyx::ExitSafeCall(kThreadingCurrent.Get());
}

py::object Uid(py::handle o) {
  if (!o || o.is_none()) return py::none();
  return py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(o.ptr()));
}


}  // namespace jobkit_detail

using namespace jobkit_detail;
using pyx::IsInstance;
using pyx::Truth;

// ----------------------------------------------------------------------------------------
// Task ids
// ----------------------------------------------------------------------------------------

namespace {

struct CounterSlot {
  const char* attr = nullptr;
  int64_t base = 0;
  size_t slot = 0;  // its memo (KeptCounter)
};
constexpr CounterSlot kRUzarCtr{"_JobKit__nextRUzarID", _TaskIDDefines::_RUZAR_ID_BASE, 0};
constexpr CounterSlot kAEnclCtr{"_JobKit__nextAEnclTaskID", _TaskIDDefines::_AENCL_TASK_ID_BASE, 1};
constexpr CounterSlot kCoreJobCtr{"_JobKit__nextCoreJobID", _TaskIDDefines::_COREJOB_ID_BASE, 2};
constexpr CounterSlot kPuidCtr{"_JobKit__nextPUID", _TaskIDDefines::_PUID_BASE, 3};

// The counter a slot's look-up last answered (held), under the class's key then (read and
// written under the GIL): while the tag stays, the class's dictionary still holds that
// counter and the look-up would answer it again. For the process (a kept object outlives
// the host's own end).
using CounterMemo = pyx::Memo<pyx::HeldObject, pyx::TagKey<1>>;
CounterMemo& KeptCounter(size_t slot_) {
  static CounterMemo* const kept[] = {
      new pyx::Memo<pyx::HeldObject, pyx::TagKey<1>>("a task id counter of the kit's class (KeptCounter)", "kept-id-counter"),
      new pyx::Memo<pyx::HeldObject, pyx::TagKey<1>>("a task id counter of the kit's class (KeptCounter)", "kept-id-counter"),
      new pyx::Memo<pyx::HeldObject, pyx::TagKey<1>>("a task id counter of the kit's class (KeptCounter)", "kept-id-counter"),
      new pyx::Memo<pyx::HeldObject, pyx::TagKey<1>>("a task id counter of the kit's class (KeptCounter)", "kept-id-counter")};
  return *kept[slot_];
}
// The order in which an injection creates and a de-injection removes the counters.
constexpr const CounterSlot* kCounterOrder[] = {&kRUzarCtr, &kAEnclCtr, &kCoreJobCtr, &kPuidCtr};

// Serialises the creation and removal of counters, so racing first allocations share one
// counter. Taken GIL-aware; nothing inside calls Python code (new counters are made first).
std::mutex gCounterMtx;
pyx::ForkLock<std::mutex> gCounterMtxFork(gCounterMtx, pyx::EForkLock::eFree);

// The counter behind `o` while it is live, else null (one that is not built raises, as the
// cast does).
_AtomicInteger* LiveCounter(py::handle o) {
  _AtomicInteger* a = pyx::As<_AtomicInteger>(o);
  if (!a && pyx::IsInstance<_AtomicInteger>(o, pyx::raising)) a = &o.cast<_AtomicInteger&>();
  return a && !a->_isCleanedUp() ? a : nullptr;
}

py::object NewCounter(const CounterSlot& s) { return py::cast(std::make_shared<_AtomicInteger>(py::int_(s.base))); }

// The counter of a slot (`live_` its C++ object); a missing (or cleaned-up) one is created
// first.
py::object Counter(const CounterSlot& s, _AtomicInteger*& live_) {
  py::handle cls = ModuleClass(PyClass::JobKit);
  CounterMemo& kept = KeptCounter(s.slot);
  // A plain class only: a metaclass of its own could answer the look-up itself.
  const bool plain = Py_IS_TYPE(cls.ptr(), &PyType_Type);
  auto* t = reinterpret_cast<PyTypeObject*>(cls.ptr());
  const pyx::TagKey<1> key = plain ? pyx::ClassTagKey(t) : pyx::TagKey<1>();
  if (const pyx::HeldObject* h = kept.Find(key, [&] { return pyx::HeldObject{pyx::Attr(cls, s.attr)}; })) {
    if ((live_ = LiveCounter(h->obj))) return h->obj;
  }
  py::object c = pyx::Attr(cls, s.attr);
  if ((live_ = LiveCounter(c))) {
    // Kept only where the look-up hands back the stored object itself (no descriptor).
    PyObject* n = plain && !Py_TYPE(c.ptr())->tp_descr_get ? pyx::refdetail::InternedName(s.attr) : nullptr;
    if (n && _PyType_Lookup(t, n) == c.ptr()) kept.Keep(pyx::ClassTagKey(t), pyx::HeldObject{c});
    PyErr_Clear();
    return c;
  }
  py::object fresh = NewCounter(s);
  py::object cur;  // a counter replaced here is dropped after the lock
  auto lk = pyx::UniqueLockNoGil(gCounterMtx);
  cur = pyx::Attr(cls, s.attr);
  if ((live_ = LiveCounter(cur))) return cur;
  py::setattr(cls, s.attr, fresh);
  live_ = &fresh.cast<_AtomicInteger&>();
  return fresh;
}

int64_t NextId(const CounterSlot& s) {
  for (;;) {
    _AtomicInteger* live = nullptr;
    py::object c = Counter(s, live);
    py::object v = live->Increment();
    // None: a de-injection removed the counter meanwhile; the next one starts over.
    if (auto id = IntValue(v)) return *id;
  }
}

py::object Compound(py::object id, py::object index) { return _JobKit::NewCompoundTUID(std::move(id), std::move(index)); }

// Whether `new_` (the class's `__new__` as its dictionary holds it) is the one a named pair
// gets: a function of the class and the two values that hands them to the tuple's own
// constructor.
bool IsNamedPairNew(PyObject* new_) {
  if (!new_) return false;
  py::object fn = py::reinterpret_steal<py::object>(PyObject_GetAttrString(new_, "__func__"));
  if (!fn) {
    PyErr_Clear();
    return false;
  }
  if (!PyFunction_Check(fn.ptr())) return false;
  auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fn.ptr()));
  if (code->co_argcount != 3 || code->co_kwonlyargcount != 0 || (code->co_flags & (CO_VARARGS | CO_VARKEYWORDS)))
    return false;
  PyObject* tupleNew = PyDict_GetItemString(PyFunction_GET_GLOBALS(fn.ptr()), "_tuple_new");
  py::object own = py::reinterpret_steal<py::object>(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyTuple_Type), "__new__"));
  if (!own) throw py::error_already_set();
  return tupleNew && tupleNew == own.ptr();
}

}  // namespace

namespace {

const jobhops::ModuleMember& PairClass() {
  static const jobhops::ModuleMember pairCls("qyrbelrte.api", "CompoundTUID");
  return pairCls;
}

// `cls_` when it is the named pair first met, with that pair's own `__new__` and no `__init__`
// of its own (its making then runs nothing but the tuple's constructor); null otherwise.
PyTypeObject* PlainPair(py::handle cls_) {
  static PyObject* known = nullptr;     // kept for the life of the process
  static PyObject* knownNew = nullptr;  // the class's `__new__` when it was first met
  // Whether it still has them, kept under the class's tag.
  static pyx::Memo<bool, pyx::TagKey<1>> unchanged("the pair class keeps its own making (PlainPair)", "kept-plain-pair");
  static const pyx::Name kNew{"__new__"}, kInit{"__init__"};
  PyObject* c = cls_.ptr();
  if (!Py_IS_TYPE(c, &PyType_Type) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(c), &PyTuple_Type))
    return nullptr;
  auto* t = reinterpret_cast<PyTypeObject*>(c);
  if (!known) {
    PyObject* n = _PyType_Lookup(t, kNew.get());
    if (IsNamedPairNew(n)) {
      known = Py_NewRef(c);
      knownNew = Py_NewRef(n);
    }
  }
  if (c != known) return nullptr;
  const bool same = unchanged.GetOfClass(t, [t] {
    return _PyType_Lookup(t, kNew.get()) == knownNew &&
           _PyType_Lookup(t, kInit.get()) == _PyType_Lookup(&PyBaseObject_Type, kInit.get());
  });
  return same ? t : nullptr;
}

}  // namespace

py::object _JobKit::NewCompoundTUID(py::object id_, py::object index_) {
  // Made once or twice per task: the plain pair is built as its `__new__` builds it; another
  // class, or a member replaced on it, is called.
  py::object cls = PairClass().Get();
  PyTypeObject* t = id_ && index_ ? PlainPair(cls) : nullptr;
  if (t) {
    // What the tuple's constructor does for a subclass given two items: the class's own
    // allocation, then the items in order (no tuple made in between).
    PyObject* made = t->tp_alloc(t, 2);
    if (!made) throw py::error_already_set();
    PyTuple_SET_ITEM(made, 0, id_.release().ptr());
    PyTuple_SET_ITEM(made, 1, index_.release().ptr());
    return py::reinterpret_steal<py::object>(made);
  }
  return cls(std::move(id_), std::move(index_));
}

py::object _JobKit::NextAppJobIDs(py::object& id_, py::object& index_) {
  const int64_t id = NextId(kRUzarCtr);
  id_ = py::int_(id);
  index_ = py::int_(id - _TaskIDDefines::_RUZAR_ID_BASE);
  // The plain pair would only hold the two: not made. Another class is made as before.
  py::object cls = PairClass().Get();
  if (PlainPair(cls)) return py::none();
  return cls(id_, index_);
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
  py::handle cls = ModuleClass(PyClass::JobKit);
  py::object v = cls.attr("_JobKit__bGDFT"_n);
  if (v.is_none()) {
    v = py::bool_(_SystemInfo::_IsGilDisabled());
    py::setattr(cls, "_JobKit__bGDFT"_n, v);
  }
  return Truth(v);
}

void _JobKit::_DepInjection(_EDepInjCmd dinjCmd_) {
  _IsGilDisabled();
  py::handle cls = ModuleClass(PyClass::JobKit);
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
        if (LiveCounter(cur)) {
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
    if (pyx::IsInstance<_AtomicInteger>(c, pyx::raising)) c.cast<_AtomicInteger&>().CleanUp();
  }
}

// ----------------------------------------------------------------------------------------
// Threads
// ----------------------------------------------------------------------------------------

py::object _JobKit::GetCurPyThread() { return CurrentThread(); }

py::object _JobKit::GetMainPyThread() {
  py::handle cls = ModuleClass(PyClass::JobKit);
  py::object v = cls.attr("_JobKit__MAIN_PYTHREAD"_n);
  // A forked child's main thread is the thread that forked (the host renews its record at
  // the fork), whichever thread of the parent that was.
  const uint64_t generation = gForkGeneration.load(std::memory_order_relaxed);
  if (v.is_none() || generation != gMainThreadGeneration) {
    v = pyx::ImportAttr("threading", "main_thread")();
    py::setattr(cls, "_JobKit__MAIN_PYTHREAD"_n, v);
    gMainThreadGeneration = generation;
  }
  return v;
}

std::shared_ptr<_StartupThread> _JobKit::GetStartupThread() { return _StartupThread::_GetInstance(); }

py::object _JobKit::GetPyThreadUID(py::handle hthrd_) { return Uid(hthrd_); }

py::object _JobKit::GetCurPyThreadUID() { return Uid(CurrentThread()); }

namespace {
// A property of the host's `Thread` that answers an initialised thread's own field
// (`assert self._initialized; return self.<field>`): the property object as the module's class
// first found held it (a strong reference for good), none where that was not the host's.
struct HostProperty {
  const char* name = nullptr;
  const char* qualname = nullptr;
  pyx::OnceObject prop;
};
HostProperty gNativeIdProp{"native_id", "Thread.native_id", {}}, gDaemonProp{"daemon", "Thread.daemon", {}};

py::handle ShippedProperty(HostProperty& p_) {
  return p_.prop.Get([&p_]() -> py::object {
    py::object none = py::none();
    py::object cls = ThreadClass();
    if (!PyType_Check(cls.ptr())) return none;
    PyObject* n = pyx::refdetail::InternedName(p_.name);
    PyObject* p = n ? PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, n) : nullptr;
    if (!p || !PyObject_TypeCheck(p, &PyProperty_Type)) {
      PyErr_Clear();
      return none;
    }
    py::object keep = py::reinterpret_borrow<py::object>(p);
    py::object fget = py::getattr(keep, "fget"_n, py::none());
    py::object file = py::getattr(pyx::Import("threading"), "__file__"_n, py::none());
    if (!PyFunction_Check(fget.ptr()) || !PyUnicode_Check(file.ptr())) return none;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fget.ptr()));
    if (PyUnicode_Compare(code->co_filename, file.ptr()) != 0 ||
        PyUnicode_CompareWithASCIIString(code->co_qualname, p_.qualname) != 0) {
      PyErr_Clear();
      return none;
    }
    return keep;
  });
}

// What the host's property `p_` answers for `thread_`, read from the instance's fields where
// the thread's class answers that name by the host's property and neither name the property
// reads is a data descriptor of that class (no Python runs); empty where it is not read so.
py::object HostField(py::handle thread_, HostProperty& p_, const pyx::Name& field_) {
  static const pyx::Name kInit{"_initialized"};
  PyObject* o = thread_ ? thread_.ptr() : Py_None;
  PyTypeObject* t = Py_TYPE(o);
  PyObject* prop = ShippedProperty(p_).ptr();
  PyObject* n = prop != Py_None ? pyx::refdetail::InternedName(p_.name) : nullptr;
  if (!n || t->tp_getattro != PyObject_GenericGetAttr || _PyType_Lookup(t, n) != prop) {
    PyErr_Clear();
    return py::object();
  }
  PyObject* ci = _PyType_Lookup(t, kInit.get());
  PyObject* cf = _PyType_Lookup(t, field_.get());
  if ((ci && Py_TYPE(ci)->tp_descr_set) || (cf && Py_TYPE(cf)->tp_descr_set)) return py::object();
  PyObject** dp = _PyObject_GetDictPtr(o);
  if (!dp || !*dp || !PyDict_CheckExact(*dp)) return py::object();
  PyObject* init = PyDict_GetItemWithError(*dp, kInit.get());
  PyObject* v = init == Py_True ? PyDict_GetItemWithError(*dp, field_.get()) : nullptr;
  if (v) return py::reinterpret_borrow<py::object>(v);
  PyErr_Clear();
  return py::object();
}
}  // namespace

py::object _JobKit::GetPyThreadNID(py::handle hthrd_) {
  static const pyx::Name kField{"_native_id"};
  if (py::object v = HostField(hthrd_, gNativeIdProp, kField)) return v;
  return pyx::Attr(hthrd_, "native_id", pyx::orValue(py::none()));
}

py::object _JobKit::GetPyThreadDaemon(py::handle hthrd_) {
  static const pyx::Name kField{"_daemonic"}, kDaemon{"daemon"};
  if (py::object v = HostField(hthrd_, gDaemonProp, kField)) return v;
  return pyx::Attr(hthrd_, kDaemon);
}

py::object _JobKit::KnownCurPyThread() { return KnownCurrentThread(); }

bool _JobKit::IsCurPyThread(py::handle hthrd_) {
  if (!IsInstance(hthrd_, ThreadClass())) return false;
  return hthrd_.ptr() == CurrentThread().ptr();
}

bool _JobKit::IsStartupThread(py::handle hthrd_) {
  if (!hthrd_ || hthrd_.is_none()) return false;
  py::object h = _StartupThread::_GetInstance()->hostThread();
  return !h.is_none() && h.ptr() == hthrd_.ptr();
}

// The host's main thread object itself: after a fork from another thread that thread's
// object is the child's main thread, and objects of its class stay other threads.
bool _JobKit::IsMainPyThread(py::handle hthrd_) { return hthrd_ && hthrd_.ptr() == GetMainPyThread().ptr(); }

namespace {

PyObject* SetStarted(PyObject* ref_, PyObject*);
PyMethodDef gSetStartedDef = {"set", SetStarted, METH_NOARGS, nullptr};

// A start's wait for its thread's start event where the event's set is the entry hooked at
// the start: the flag is read under the GIL, and the wait is on the start's own event, which
// that entry sets (no waiter lock made, queued and taken on the host event's condition).
// Keyed by the host event; read and written under the GIL. The starts open one at a time
// per starting thread, so a few entries at most: a short list, and the events kept for the
// next starts (none made or freed per start).
class StartWaits {
 public:
  pyx::Event* Open(PyObject* ev_) {
    std::unique_ptr<pyx::Event> e;
    if (idle_.empty()) {
      e = std::make_unique<pyx::Event>();
    } else {
      e = std::move(idle_.back());
      idle_.pop_back();
      e->Clear();  // a set that came while it was used last
    }
    pyx::Event* got = e.get();
    waits_.emplace_back(ev_, std::move(e));
    return got;
  }
  void Close(PyObject* ev_, pyx::Event* e_) {
    for (size_t i = 0; i < waits_.size(); ++i) {
      if (waits_[i].first != ev_ || waits_[i].second.get() != e_) continue;
      std::unique_ptr<pyx::Event> e = std::move(waits_[i].second);
      if (i + 1 != waits_.size()) waits_[i] = std::move(waits_.back());
      waits_.pop_back();
      if (idle_.size() < kKeep) idle_.push_back(std::move(e));
      return;
    }
  }
  void Set(PyObject* ev_) const {
    // The latest entry of the event, as the keyed table held it.
    for (size_t i = waits_.size(); i-- > 0;)
      if (waits_[i].first == ev_) {
        waits_[i].second->Set();
        return;
      }
  }
  int Waiters() const {
    int n = 0;
    for (const auto& [ev, e] : waits_) n += e->Waiters();
    return n;
  }

 private:
  static constexpr size_t kKeep = 8;
  std::vector<std::pair<PyObject*, std::unique_ptr<pyx::Event>>> waits_;
  std::vector<std::unique_ptr<pyx::Event>> idle_;
};

StartWaits gStartWaits;

PyObject* BootThread(PyObject* thread_, PyObject*);
PyMethodDef gBootDef = {"_bootstrap", BootThread, METH_NOARGS, nullptr};

// The host's `Thread.start` for a thread of the host's own class, run here: the same steps
// on the same objects in the same order (the thread filed in the module's limbo under its
// lock, the host's thread start called with the thread's bootstrap, the wait for the
// thread's start event as its condition waits: a new waiter lock queued and taken), without
// the frames of its Python code. Only while the module's namespace and the thread, event and
// condition classes keep their version tags and their members are the module's own
// functions, the instance, its event and the event's condition hold none of those names,
// and no trace or profile function is set; anything else runs the host's `start`.
class HostStart {
 public:
  // False where the host's own `start` has to run (nothing done then). With `unasked_`, the
  // thread's `is_alive` was not asked yet: only a thread whose own `is_alive` answers False
  // without a doubt (the host's method, never started) is started here.
  bool Run(PyObject* t_, bool unasked_ = false) {
    PyThreadState* ts = PyThreadState_Get();
    if (ts->c_tracefunc || ts->c_profilefunc) return false;
    PyObject* names = Names();
    if (!names || !Ready(names) || Py_TYPE(t_) != kit_.thread) return false;
    PyObject* td = Dict(t_);
    if (!td || Has(td, kStart) || Has(td, kBootstrap)) return false;
    PyObject* init = PyDict_GetItemWithError(td, kInitialized.get());
    PyObject* ev = PyDict_GetItemWithError(td, kStarted.get());
    if (PyErr_Occurred()) throw py::error_already_set();
    // A refusal (not made, started before) is the host's own to raise.
    if (init != Py_True || !ev || Py_TYPE(ev) != kit_.event) return false;
    if (unasked_) {
      // `is_alive`: a stopped mark of the plain kind, then the event's `is_set` (its flag,
      // read below): False for a thread never started.
      if (!kit_.ownAlive || Has(td, kIsAlive)) return false;
      PyObject* stopped = PyDict_GetItemWithError(td, kIsStopped.get());
      if (!stopped && PyErr_Occurred()) throw py::error_already_set();
      if (!stopped || !PyBool_Check(stopped)) return false;
    }
    PyObject* ed = Dict(ev);
    if (!ed) return false;
    PyObject* flag = PyDict_GetItemWithError(ed, kFlag.get());
    PyObject* cond = PyDict_GetItemWithError(ed, kCond.get());
    if (PyErr_Occurred()) throw py::error_already_set();
    // The fields as the event's construction leaves them and nothing else: none of the
    // names looked for below is there.
    const bool plainEvent = flag && cond && PyDict_GET_SIZE(ed) == 2;
    if (!plainEvent && (Has(ed, kWait) || Has(ed, kIsSet))) return false;
    if (flag != Py_False || !cond || Py_TYPE(cond) != kit_.cond) return false;
    PyObject* cd = Dict(cond);
    if (!cd) return false;
    PyObject* lock = PyDict_GetItemWithError(cd, kLock.get());
    PyObject* waiters = PyDict_GetItemWithError(cd, kWaiters.get());
    if (PyErr_Occurred()) throw py::error_already_set();
    // The same for a condition of a plain lock: its lock, the lock's two methods and the queue.
    const bool plainCond = lock && waiters && PyDict_GET_SIZE(cd) == 4 && Has(cd, kAcquire) && Has(cd, kRelease);
    if (!plainCond && (Has(cd, kWait) || Has(cd, kIsOwned) || Has(cd, kReleaseSave) || Has(cd, kAcquireRestore)))
      return false;
    if (!lock || Py_TYPE(lock) != kit_.lockType || !waiters || Py_TYPE(waiters) != kit_.dequeType) return false;

    // Strong references from here on: any call may run other code.
    py::object thread = Borrow(t_), event = Borrow(ev), eventDict = Borrow(ed), condition = Borrow(cond),
               condLock = Borrow(lock),
               queue = Borrow(waiters), limboLock = Borrow(kit_.limboLock), limbo = Borrow(kit_.limbo),
               startNew = Borrow(kit_.startNew), allocate = Borrow(kit_.allocate);
    // with _active_limbo_lock: _limbo[self] = self
    Acquire(limboLock);
    const int filed = PyDict_SetItem(limbo.ptr(), t_, t_);
    Release(limboLock);
    if (filed < 0) throw py::error_already_set();
    // The new thread's set of the event runs here too, from an entry on the event that its
    // call takes out again (the event's dictionary as the host left it).
    const bool hooked = kit_.ownSet && !Has(ed, kSet) && PyType_SUPPORTS_WEAKREFS(Py_TYPE(ev));
    // The host's bootstrap steps run in C++ where the class keeps them and the instance
    // replaces none (the bound method's reference to the thread is the function's self).
    py::object boot = kit_.ownBoot && !HasAny(td, kBootNames)
                          ? py::reinterpret_steal<py::object>(PyCFunction_New(&gBootDef, t_))
                          : py::reinterpret_steal<py::object>(PyObject_GetAttr(t_, kBootstrap.get()));
    if (boot && hooked) {
      if (!hostboot::PutOwnEntry(ed, ev, kSet.get(), &gSetStartedDef)) boot = py::object();
    }
    PyObject* started = nullptr;
    if (boot) {
      PyObject* argv[] = {boot.ptr(), kit_.noArgs};
      PyObject* f = startNew.ptr();
      started = pyx::ExitSafe([f, &argv] { return PyObject_Vectorcall(f, argv, 2, nullptr); });
    }
    if (!started) {
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      if (hooked) Unhook(ed);
      PyErr_Restore(type, value, tb);
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
      PyErr_Fetch(&type, &value, &tb);
      Acquire(limboLock);
      const int dropped = PyDict_DelItem(limbo.ptr(), t_);
      Release(limboLock);
      if (dropped < 0) {
        _PyErr_ChainExceptions(type, value, tb);
      } else {
        PyErr_Restore(type, value, tb);
      }
      throw py::error_already_set();
    }
    Py_DECREF(started);
    // The event's set is the entry hooked here: the wait needs no condition's waiter, the
    // flag is read until that set comes (a slice's end runs the signal handlers on the main
    // thread, where a Ctrl+C raises as from the host's wait).
    if (boot && hooked) {
      struct Open {
        PyObject* ev = nullptr;
        pyx::Event* e = nullptr;
        ~Open() { gStartWaits.Close(ev, e); }
      } open{ev, gStartWaits.Open(ev)};
      for (;;) {
        py::object now = py::reinterpret_steal<py::object>(PyObject_GetAttr(ev, kFlag.get()));
        const int set = now ? PyObject_IsTrue(now.ptr()) : -1;
        if (set < 0) throw py::error_already_set();
        if (set == 1) return true;
        // Bounded: a set that does not come through the entry is found by the next read.
        open.e->Wait(std::chrono::milliseconds(50), true);
      }
    }
    // self._started.wait(): with self._cond, the flag read, else the condition's wait.
    Acquire(condLock);
    PyObject* now = PyDict_GetItemWithError(ed, kFlag.get());
    if (!now && !PyErr_Occurred()) PyErr_SetObject(PyExc_AttributeError, kFlag.get());
    const int set = now ? PyObject_IsTrue(now) : -1;
    if (set < 0) {
      Release(condLock, true);
      throw py::error_already_set();
    }
    if (set == 0) AwaitNotify(condLock, queue, allocate);
    Release(condLock);
    return true;
  }

  // The event's set as the host's `Event.set` does it (its condition's lock held, the flag
  // stored, every queued waiter released and dropped); false where the class's own has to
  // run (nothing done then).
  bool Set(PyObject* ev_) {
    PyObject* names = Names();
    if (!names || !Holds(names) || !kit_.ownSet || Py_TYPE(ev_) != kit_.event) return false;
    PyObject* ed = Dict(ev_);
    if (!ed || Has(ed, kSet)) return false;
    PyObject* cond = PyDict_GetItemWithError(ed, kCond.get());
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!cond || Py_TYPE(cond) != kit_.cond) return false;
    PyObject* cd = Dict(cond);
    if (!cd || Has(cd, kNotify) || Has(cd, kNotifyAll) || Has(cd, kIsOwned)) return false;
    PyObject* lock = PyDict_GetItemWithError(cd, kLock.get());
    PyObject* waiters = PyDict_GetItemWithError(cd, kWaiters.get());
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!lock || Py_TYPE(lock) != kit_.lockType || !waiters || Py_TYPE(waiters) != kit_.dequeType) return false;
    py::object event = Borrow(ev_), condition = Borrow(cond), condLock = Borrow(lock), queue = Borrow(waiters);
    Acquire(condLock);
    if (PyObject_SetAttr(ev_, kFlag.get(), Py_True) < 0 || !NotifyAll(queue)) {
      Release(condLock, true);
      throw py::error_already_set();
    }
    Release(condLock);
    return true;
  }

  // The host's `Thread._bootstrap` on the new thread, for a thread started above: the same
  // steps on the same objects in the same order (its ids, its state lock, its start event
  // set, filed in `_active` and taken out of the limbo, its `run`, the exception hook for
  // what escapes, and its `_active` entry dropped at the end), without their frames. Where
  // the module's namespace or the thread's class moved since, the instance replaced a step,
  // or the module has a trace or profile hook for new threads (a tool that looks at frames),
  // the host's own bootstrap runs.
  PyObject* Boot(PyObject* t_) {
    PyObject* names = Names();
    PyObject* td = Dict(t_);
    if (!names || !Holds(names) || !kit_.ownBoot || Py_TYPE(t_) != kit_.thread || !td || HasAny(td, kBootNames) ||
        Has(td, kBootstrap) || kit_.traceHook != Py_None || kit_.profileHook != Py_None)
      return PyObject_CallMethodNoArgs(t_, kBootstrap.get());
    // Strong references: every step may run other code.
    py::object thread = Borrow(t_), limboLock = Borrow(kit_.limboLock), limbo = Borrow(kit_.limbo),
               active = Borrow(kit_.active), haveNative = Borrow(kit_.haveNative);
    bool ok = false;
    try {
      ok = BootSteps(t_, limboLock, limbo, active, haveNative);
    } catch (py::error_already_set& e) {
      e.restore();
    }
    return BootEnd(ok, names, td, limboLock, active);
  }

  // The bootstrap's end after the run, in a frame of its own.
  [[gnu::noinline]] static PyObject* BootEnd(bool ok, PyObject* names, PyObject* td, const py::object& limboLock,
                                             const py::object& active) {
    // finally: self._delete(), an error there raised with the pending one as its context.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (!ok) PyErr_Fetch(&type, &value, &tb);
    bool deleted = false;
    try {
      py::object ident = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(PyThread_get_thread_ident()));
      if (!ident) throw py::error_already_set();
      Acquire(limboLock);
      const int dropped = PyObject_DelItem(active.ptr(), ident.ptr());
      Release(limboLock, dropped < 0);
      deleted = dropped == 0;
    } catch (py::error_already_set& e) {
      e.restore();
    }
    if (!ok) {
      if (deleted) {
        PyErr_Restore(type, value, tb);
      } else {
        _PyErr_ChainExceptions(type, value, tb);
      }
    }
    if (ok && deleted) Py_RETURN_NONE;
    // _bootstrap's except: a daemon whose interpreter is going away ends quietly.
    PyErr_Fetch(&type, &value, &tb);
    PyObject* daemonic = PyDict_GetItemWithError(td, kDaemonic.get());
    PyObject* nowSys = names ? PyDict_GetItemWithError(names, kSys.get()) : nullptr;
    if (daemonic == Py_True && nowSys == Py_None) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(tb);
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    if (PyErr_Occurred()) {
      _PyErr_ChainExceptions(type, value, tb);
    } else {
      PyErr_Restore(type, value, tb);
    }
    return nullptr;
  }

  // Takes the entry made at the start out of the event's dictionary (the one still there).
  static void Unhook(PyObject* ed_) {
    PyObject* v = PyDict_GetItemWithError(ed_, kSet.get());
    if (v && PyCFunction_Check(v) && PyCFunction_GET_FUNCTION(v) == gSetStartedDef.ml_meth) {
      if (PyDict_DelItem(ed_, kSet.get()) < 0) PyErr_Clear();
    }
    PyErr_Clear();
  }

 private:
  // The condition's notice to all its waiters: as many as are queued now released (one
  // released before already is passed over) and dropped from the queue.
  static bool NotifyAll(const py::object& queue_) {
    Py_ssize_t n = PyObject_Length(queue_.ptr());
    if (n < 0) return false;
    while (n > 0) {
      const Py_ssize_t left = PyObject_Length(queue_.ptr());
      if (left < 0) return false;
      if (left == 0) break;
      py::object waiter = py::reinterpret_steal<py::object>(PySequence_GetItem(queue_.ptr(), 0));
      if (!waiter) return false;
      if (Call(waiter, kRelease)) {
        --n;
      } else if (PyErr_ExceptionMatches(PyExc_RuntimeError)) {
        PyErr_Clear();
      } else {
        return false;
      }
      if (!Call(queue_, kRemove, waiter.ptr())) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return false;
        PyErr_Clear();
      }
    }
    return true;
  }

  // `_bootstrap_inner`'s try block; false with the error set (the run's error already handed
  // to the thread's exception hook, as its `except` does). The steps before and after the run
  // have frames of their own: only this one lies below the task's whole run.
  static bool BootSteps(PyObject* t_, const py::object& limboLock_, const py::object& limbo_,
                        const py::object& active_, const py::object& haveNative_) {
    FileStarted(t_, limboLock_, limbo_, active_, haveNative_);
    if (RunTarget(t_)) return true;
    return HandRunError(t_);
  }

  // The steps before the run: the ids, the state lock, the started event, the `_active` entry.
  [[gnu::noinline]] static void FileStarted(PyObject* t_, const py::object& limboLock_, const py::object& limbo_,
                                            const py::object& active_, const py::object& haveNative_) {
    auto id = [](unsigned long v_) {
      py::object o = py::reinterpret_steal<py::object>(PyLong_FromUnsignedLong(v_));
      if (!o) throw py::error_already_set();
      return o;
    };
    py::object ident = id(PyThread_get_thread_ident());
    if (PyObject_SetAttr(t_, kIdent.get(), ident.ptr()) < 0) throw py::error_already_set();
    if (!Call(Borrow(t_), kSetTstateLock)) throw py::error_already_set();
    if (pyx::Truth(haveNative_) && PyObject_SetAttr(t_, kNativeId.get(), id(PyThread_get_thread_native_id()).ptr()) < 0)
      throw py::error_already_set();
    {
      py::object ev = py::reinterpret_steal<py::object>(PyObject_GetAttr(t_, kStarted.get()));
      if (!ev || !Call(ev, kSet)) throw py::error_already_set();
    }
    // with _active_limbo_lock: _active[self._ident] = self; del _limbo[self]
    Acquire(limboLock_);
    py::object nowIdent = py::reinterpret_steal<py::object>(PyObject_GetAttr(t_, kIdent.get()));
    const bool filed = nowIdent && PyObject_SetItem(active_.ptr(), nowIdent.ptr(), t_) == 0 &&
                       PyObject_DelItem(limbo_.ptr(), t_) == 0;
    Release(limboLock_, !filed);
    if (!filed) throw py::error_already_set();
  }

  // except: self._invoke_excepthook(self), the run's error the one being handled.
  [[gnu::noinline, gnu::cold]] static bool HandRunError(PyObject* t_) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    PyObject *oldType, *oldValue, *oldTb;
    PyErr_GetExcInfo(&oldType, &oldValue, &oldTb);
    PyErr_SetExcInfo(type, value, tb);
    PyObject* hook = PyObject_GetAttr(t_, kInvokeHook.get());
    PyObject* r = hook ? PyObject_CallOneArg(hook, t_) : nullptr;
    Py_XDECREF(hook);
    PyErr_SetExcInfo(oldType, oldValue, oldTb);
    if (!r) return false;
    Py_DECREF(r);
    return true;
  }

  // A C function taking no arguments called with none is called right here (what the host's
  // call does for it), so the host's call frames do not lie below the task's whole run.
  static PyObject* CallNoKeywords(PyObject* target_, PyObject* args_) {
    if (!PyCFunction_CheckExact(target_) || PyCFunction_GET_FLAGS(target_) != METH_NOARGS ||
        PyTuple_GET_SIZE(args_) != 0)
      return PyObject_Call(target_, args_, nullptr);
    PyObject* r = PyCFunction_GET_FUNCTION(target_)(PyCFunction_GET_SELF(target_), nullptr);
    if (!r && !PyErr_Occurred())
      PyErr_SetString(PyExc_SystemError, "a thread's target answered no result and no error");
    return r;
  }

  // `self.run()`: the host's own `run` for a plain target, arguments and keywords in the
  // thread's dictionary (the call, then the three taken out as its `finally` does); the
  // thread's `run` otherwise. False with the error set.
  static bool RunTarget(PyObject* t_) {
    PyObject* td = Dict(t_);
    PyObject* target = td ? PyDict_GetItemWithError(td, kTarget.get()) : nullptr;
    PyObject* args = target ? PyDict_GetItemWithError(td, kArgs.get()) : nullptr;
    PyObject* kwargs = args ? PyDict_GetItemWithError(td, kKwargs.get()) : nullptr;
    if (PyErr_Occurred()) return false;
    if (!td || Has(td, kRun) || !target || target == Py_None || !args || !PyTuple_CheckExact(args) || !kwargs ||
        !PyDict_CheckExact(kwargs)) {
      PyObject* r = PyObject_CallMethodNoArgs(t_, kRun.get());
      Py_XDECREF(r);
      return r != nullptr;
    }
    py::object fn = Borrow(target), a = Borrow(args), kw = Borrow(kwargs);
    PyObject* r = PyDict_GET_SIZE(kwargs) ? PyObject_Call(target, args, kwargs) : CallNoKeywords(target, args);
    return DropTarget(t_, r);
  }

  // The run's `finally` (`r_` the run's answer, null with the error set), in a frame of its own.
  [[gnu::noinline]] static bool DropTarget(PyObject* t_, PyObject* r) {
    Py_XDECREF(r);
    // finally: del self._target, self._args, self._kwargs
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (!r) PyErr_Fetch(&type, &value, &tb);
    const bool dropped = PyObject_DelAttr(t_, kTarget.get()) == 0 && PyObject_DelAttr(t_, kArgs.get()) == 0 &&
                         PyObject_DelAttr(t_, kKwargs.get()) == 0;
    if (!r) {
      if (dropped) {
        PyErr_Restore(type, value, tb);
      } else {
        _PyErr_ChainExceptions(type, value, tb);
      }
    }
    return r && dropped;
  }

  struct Kit {
    uint64_t names = 0;  // the namespace's version tag when learnt, 0 for none learnt
    PyTypeObject *thread = nullptr, *event = nullptr, *cond = nullptr, *lockType = nullptr, *dequeType = nullptr;
    unsigned int threadTag = 0, eventTag = 0, condTag = 0;
    // Held by the namespace while its tag stands.
    PyObject *limboLock = nullptr, *limbo = nullptr, *startNew = nullptr, *allocate = nullptr;
    // What the bootstrap reads of the namespace (held by it while its tag stands).
    PyObject *active = nullptr, *traceHook = nullptr, *profileHook = nullptr, *haveNative = nullptr;
    PyObject* noArgs = nullptr;  // kept for good
    bool ownSet = false;         // the event's set and its condition's notices the module's own
    bool ownAlive = false;       // the thread's `is_alive` the module's own, its stopped mark plain
    bool ownBoot = false;        // the thread's bootstrap steps the module's own

    bool operator==(const Kit& o_) const {
      return names == o_.names && thread == o_.thread && event == o_.event && cond == o_.cond &&
             lockType == o_.lockType && dequeType == o_.dequeType && threadTag == o_.threadTag &&
             eventTag == o_.eventTag && condTag == o_.condTag && limboLock == o_.limboLock && limbo == o_.limbo &&
             startNew == o_.startNew && allocate == o_.allocate && active == o_.active &&
             traceHook == o_.traceHook && profileHook == o_.profileHook && haveNative == o_.haveNative &&
             ownSet == o_.ownSet && ownAlive == o_.ownAlive && ownBoot == o_.ownBoot;
    }
  };

  static inline const pyx::Name kStart{"start"}, kBootstrap{"_bootstrap"}, kInitialized{"_initialized"},
      kStarted{"_started"}, kWait{"wait"}, kIsSet{"is_set"}, kFlag{"_flag"}, kCond{"_cond"}, kLock{"_lock"},
      kWaiters{"_waiters"}, kIsOwned{"_is_owned"}, kReleaseSave{"_release_save"}, kAcquireRestore{"_acquire_restore"},
      kAcquire{"acquire"}, kRelease{"release"}, kAppend{"append"}, kRemove{"remove"}, kEnter{"__enter__"},
      kExit{"__exit__"}, kSet{"set"}, kNotify{"notify"}, kNotifyAll{"notify_all"}, kIsAlive{"is_alive"},
      kIsStopped{"_is_stopped"}, kBootInner{"_bootstrap_inner"}, kRun{"run"}, kDelete{"_delete"},
      kSetIdent{"_set_ident"}, kSetNativeId{"_set_native_id"}, kIdent{"_ident"}, kNativeId{"_native_id"},
      kTarget{"_target"}, kArgs{"_args"}, kKwargs{"_kwargs"}, kSetTstateLock{"_set_tstate_lock"},
      kInvokeHook{"_invoke_excepthook"}, kDaemonic{"_daemonic"}, kSys{"_sys"};
  static inline const pyx::Name* const kBootNames[] = {&kBootInner, &kRun, &kDelete, &kSetIdent, &kSetNativeId};

  static py::object Borrow(PyObject* o_) { return py::reinterpret_borrow<py::object>(o_); }
  static uint64_t Tag(PyObject* d_) { return pyx::memo::DictVersion(d_); }
  static PyObject* Dict(PyObject* o_) {
    PyObject** dp = _PyObject_GetDictPtr(o_);
    return dp && *dp && PyDict_CheckExact(*dp) ? *dp : nullptr;
  }
  static bool Has(PyObject* d_, const pyx::Name& n_) {
    PyObject* v = PyDict_GetItemWithError(d_, n_.get());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v != nullptr;
  }
  template <size_t N>
  static bool HasAny(PyObject* d_, const pyx::Name* const (&names_)[N]) {
    for (const pyx::Name* n : names_)
      if (Has(d_, *n)) return true;
    return false;
  }
  static PyObject* Names() {
    py::handle mod = pyx::Import("threading");
    return Py_IS_TYPE(mod.ptr(), &PyModule_Type) ? PyModule_GetDict(mod.ptr()) : nullptr;
  }

  // lock.acquire(), the GIL given up while it blocks.
  static void Acquire(const py::object& lock_) {
    PyObject* args[] = {lock_.ptr()};
    PyObject* name = kAcquire.get();
    PyObject* r = pyx::ExitSafe([name, &args] { return PyObject_VectorcallMethod(name, args, 1, nullptr); });
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
  }
  // lock.release(); with `keep_` an error already set stays the one raised.
  static void Release(const py::object& lock_, bool keep_ = false) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (keep_) PyErr_Fetch(&type, &value, &tb);
    PyObject* args[] = {lock_.ptr()};
    PyObject* r = PyObject_VectorcallMethod(kRelease.get(), args, 1, nullptr);
    if (keep_) {
      if (r) {
        PyErr_Restore(type, value, tb);
      } else {
        _PyErr_ChainExceptions(type, value, tb);
      }
    }
    if (!r) {
      if (!keep_) throw py::error_already_set();
      return;
    }
    Py_DECREF(r);
  }

  // The condition's wait without a time-out, its lock held: a new waiter lock, taken, queued
  // for the setter's notice; the condition's lock given up while the waiter is taken again,
  // and taken back whatever happens (a Ctrl+C drops the waiter from the queue). On an error
  // the condition's lock is given back before it is raised.
  static void AwaitNotify(const py::object& lock_, const py::object& queue_, const py::object& allocate_) {
    py::object waiter = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(allocate_.ptr()));
    bool ok = waiter && Call(waiter, kAcquire) && Call(queue_, kAppend, waiter.ptr());
    if (!ok) {
      Release(lock_, true);
      throw py::error_already_set();
    }
    Release(lock_);
    PyObject* w[] = {waiter.ptr()};
    PyObject* name = kAcquire.get();
    PyObject* got = pyx::ExitSafe([name, &w] { return PyObject_VectorcallMethod(name, w, 1, nullptr); });
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    if (got) {
      Py_DECREF(got);
    } else {
      PyErr_Fetch(&type, &value, &tb);
    }
    PyObject* l[] = {lock_.ptr()};
    PyObject* back = pyx::ExitSafe([name, &l] { return PyObject_VectorcallMethod(name, l, 1, nullptr); });
    if (got) {
      if (!back) throw py::error_already_set();
      Py_DECREF(back);
      return;
    }
    if (!back) {
      _PyErr_ChainExceptions(type, value, tb);
      throw py::error_already_set();
    }
    Py_DECREF(back);
    if (!Call(queue_, kRemove, waiter.ptr())) {
      if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
      } else {
        _PyErr_ChainExceptions(type, value, tb);
        Release(lock_, true);
        throw py::error_already_set();
      }
    }
    PyErr_Restore(type, value, tb);
    Release(lock_, true);
    throw py::error_already_set();
  }

  static bool Call(const py::object& o_, const pyx::Name& n_, PyObject* arg_ = nullptr) {
    PyObject* args[] = {o_.ptr(), arg_};
    PyObject* r = PyObject_VectorcallMethod(n_.get(), args, arg_ ? 2 : 1, nullptr);
    Py_XDECREF(r);
    return r != nullptr;
  }

  bool Holds(PyObject* names_) const {
    const bool held = kit_.names != 0 && Tag(names_) == kit_.names &&
                      pyx::refdetail::VersionTag(kit_.thread) == kit_.threadTag &&
                      pyx::refdetail::VersionTag(kit_.event) == kit_.eventTag &&
                      pyx::refdetail::VersionTag(kit_.cond) == kit_.condTag;
    if (held) {
      pyx::memo::Check("the host thread start's module facts (HostStart)", kit_, [&] {
        Kit k;
        return LearnInto(names_, k, kit_.noArgs) ? k : Kit{};
      });
    }
    return held;
  }

  bool Ready(PyObject* names_) {
    if (Holds(names_)) return true;
    // A refusal is kept while the namespace keeps its tag (a class change gives it none).
    if (refusedNames_ != 0 && Tag(names_) == refusedNames_ && refusedTags_ == ClassTags(names_)) return false;
    const uint64_t tag = Tag(names_);
    if (Learn(names_)) return true;
    refusedNames_ = tag == Tag(names_) ? tag : 0;
    refusedTags_ = ClassTags(names_);
    return false;
  }

  static std::array<unsigned int, 3> ClassTags(PyObject* names_) {
    std::array<unsigned int, 3> tags{};
    const char* const named[] = {"Thread", "Event", "Condition"};
    for (size_t i = 0; i < 3; ++i) {
      PyObject* c = PyDict_GetItemString(names_, named[i]);
      tags[i] = c && PyType_Check(c) ? pyx::refdetail::VersionTag(reinterpret_cast<PyTypeObject*>(c)) : 0u;
    }
    return tags;
  }

  // Whether `cls_`'s `name_` is the module's own function `qual_` (its code from the
  // module's file).
  static bool OwnMember(PyTypeObject* cls_, const char* name_, const char* qual_, PyObject* file_) {
    PyObject* n = PyUnicode_InternFromString(name_);
    if (!n) throw py::error_already_set();
    PyObject* f = _PyType_Lookup(cls_, n);
    Py_DECREF(n);
    if (!f || !PyFunction_Check(f)) return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(f));
    const bool same = PyUnicode_Compare(code->co_filename, file_) == 0 &&
                      PyUnicode_CompareWithASCIIString(code->co_qualname, qual_) == 0;
    PyErr_Clear();
    return same;
  }

  // None of these names a data descriptor of the class (the instance's dictionary answers
  // them; the thread class holds a plain default of its `_initialized`).
  static bool NoneOf(PyTypeObject* cls_, std::initializer_list<const pyx::Name*> names_) {
    for (const pyx::Name* n : names_)
      if (PyObject* v = _PyType_Lookup(cls_, n->get()); v && Py_TYPE(v)->tp_descr_set) return false;
    return true;
  }

  // A class of the module as shipped: of the plain type, directly of `object`, set the
  // generic way.
  static PyTypeObject* Plain(PyObject* cls_) {
    if (!cls_ || !PyType_CheckExact(cls_)) return nullptr;
    auto* t = reinterpret_cast<PyTypeObject*>(cls_);
    if (t->tp_base != &PyBaseObject_Type || !t->tp_mro || PyTuple_GET_SIZE(t->tp_mro) != 2 ||
        t->tp_getattro != PyObject_GenericGetAttr || t->tp_setattro != PyObject_GenericSetAttr)
      return nullptr;
    return t;
  }

  bool Learn(PyObject* names_) {
    kit_.names = 0;
    if (!kit_.noArgs) kit_.noArgs = PyTuple_New(0);
    if (!kit_.noArgs) throw py::error_already_set();
    Kit k;
    if (!LearnInto(names_, k, kit_.noArgs)) return false;
    // The types are held by the namespace's classes and the host's modules for good.
    kit_ = k;
    return Holds(names_);
  }

  // The facts of the namespace `names_` as they stand now, into `k_`; false where the start
  // cannot be run here (or something moved during the look-ups).
  static bool LearnInto(PyObject* names_, Kit& k_, PyObject* noArgs_) {
    Kit& k = k_;
    const uint64_t tag = Tag(names_);
    auto get = [names_](const char* n_) { return py::reinterpret_borrow<py::object>(PyDict_GetItemString(names_, n_)); };
    const py::object file = get("__file__"), thread = get("Thread"), event = get("Event"), cond = get("Condition"),
                     limboLock = get("_active_limbo_lock"), limbo = get("_limbo"), startNew = get("_start_new_thread"),
                     allocate = get("_allocate_lock");
    if (!file || !PyUnicode_Check(file.ptr()) || !limboLock || !limbo || !PyDict_CheckExact(limbo.ptr()) || !startNew ||
        !allocate)
      return false;
    k.thread = Plain(thread.ptr());
    k.event = Plain(event.ptr());
    k.cond = Plain(cond.ptr());
    if (!k.thread || !k.event || !k.cond) return false;
    PyObject* f = file.ptr();
    if (!OwnMember(k.thread, "start", "Thread.start", f) || !OwnMember(k.thread, "_bootstrap", "Thread._bootstrap", f) ||
        !NoneOf(k.thread, {&kInitialized, &kStarted}) || !OwnMember(k.event, "wait", "Event.wait", f) ||
        !OwnMember(k.event, "is_set", "Event.is_set", f) || !NoneOf(k.event, {&kFlag, &kCond}) ||
        !OwnMember(k.cond, "wait", "Condition.wait", f) || !OwnMember(k.cond, "__enter__", "Condition.__enter__", f) ||
        !OwnMember(k.cond, "__exit__", "Condition.__exit__", f) ||
        !OwnMember(k.cond, "_is_owned", "Condition._is_owned", f) ||
        !OwnMember(k.cond, "_release_save", "Condition._release_save", f) ||
        !OwnMember(k.cond, "_acquire_restore", "Condition._acquire_restore", f) ||
        !NoneOf(k.cond, {&kLock, &kWaiters}))
      return false;
    k.ownSet = OwnMember(k.event, "set", "Event.set", f) && OwnMember(k.cond, "notify", "Condition.notify", f) &&
               OwnMember(k.cond, "notify_all", "Condition.notify_all", f);
    k.ownAlive = OwnMember(k.thread, "is_alive", "Thread.is_alive", f) && NoneOf(k.thread, {&kIsStopped});
    k.ownBoot = OwnMember(k.thread, "_bootstrap_inner", "Thread._bootstrap_inner", f) &&
                OwnMember(k.thread, "run", "Thread.run", f) && OwnMember(k.thread, "_delete", "Thread._delete", f) &&
                OwnMember(k.thread, "_set_ident", "Thread._set_ident", f) &&
                OwnMember(k.thread, "_set_native_id", "Thread._set_native_id", f) &&
                NoneOf(k.thread, {&kIdent, &kNativeId, &kTarget, &kArgs, &kKwargs, &kStarted, &kDaemonic});
    {
      const py::object active = get("_active"), traceHook = get("_trace_hook"), profileHook = get("_profile_hook"),
                       haveNative = get("_HAVE_THREAD_NATIVE_ID");
      k.ownBoot = k.ownBoot && active && PyDict_CheckExact(active.ptr()) && traceHook && profileHook && haveNative;
      if (k.ownBoot) {
        k.active = active.ptr();
        k.traceHook = traceHook.ptr();
        k.profileHook = profileHook.ptr();
        k.haveNative = haveNative.ptr();
      }
    }
    // The host's own thread start, lock maker, lock and queue types.
    py::object hostStart = pyx::ImportAttr("_thread", "start_new_thread"),
               hostAllocate = pyx::ImportAttr("_thread", "allocate_lock"),
               lockType = pyx::ImportAttr("_thread", "LockType"), rlockType = pyx::ImportAttr("_thread", "RLock"),
               dequeType = pyx::ImportAttr("_collections", "deque");
    // The limbo's lock is the host's plain or reentrant lock (whose `with` is its acquire
    // and release).
    PyTypeObject* limboType = Py_TYPE(limboLock.ptr());
    if (!startNew.is(hostStart) || !allocate.is(hostAllocate) || !PyType_Check(lockType.ptr()) ||
        !PyType_Check(dequeType.ptr()) ||
        (limboType != reinterpret_cast<PyTypeObject*>(lockType.ptr()) &&
         limboType != reinterpret_cast<PyTypeObject*>(rlockType.ptr())))
      return false;
    k.lockType = reinterpret_cast<PyTypeObject*>(lockType.ptr());
    k.dequeType = reinterpret_cast<PyTypeObject*>(dequeType.ptr());
    k.threadTag = pyx::refdetail::VersionTag(k.thread);
    k.eventTag = pyx::refdetail::VersionTag(k.event);
    k.condTag = pyx::refdetail::VersionTag(k.cond);
    if (!k.threadTag || !k.eventTag || !k.condTag) return false;
    k.limboLock = limboLock.ptr();
    k.limbo = limbo.ptr();
    k.startNew = startNew.ptr();
    k.allocate = allocate.ptr();
    k.noArgs = noArgs_;
    // Kept only when nothing moved during the look-ups.
    if (tag == 0 || Tag(names_) != tag) return false;
    k.names = tag;
    return true;
  }

  Kit kit_;
  uint64_t refusedNames_ = 0;
  std::array<unsigned int, 3> refusedTags_{};
};

HostStart gHostStart;  // under the interpreter lock

// The new thread's bootstrap (`start_new_thread`'s function); its self is the thread.
PyObject* BootThread(PyObject* thread_, PyObject*) {
  try {
    return gHostStart.Boot(thread_);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {  // no C++ error leaves into the host's thread start
    PyErr_SetString(PyExc_SystemError, e.what());
    return nullptr;
  }
}

// Called by the host's bootstrap in the new thread as `self._started.set()`; bound to a weak
// reference of the event.
PyObject* SetStarted(PyObject* ref_, PyObject*) {
  try {
    PyObject* ev = hostboot::OwnEntrySelf(ref_, "event");
    if (!ev) return nullptr;
    py::object event = py::reinterpret_borrow<py::object>(ev);
    if (PyObject** dp = _PyObject_GetDictPtr(ev); dp && *dp) HostStart::Unhook(*dp);
    // Whatever the set's end, the start waiting for it reads the flag again.
    struct Noted {
      PyObject* ev = nullptr;
      ~Noted() { gStartWaits.Set(ev); }
    } noted{ev};
    if (gHostStart.Set(ev)) Py_RETURN_NONE;
    return PyObject_CallMethodNoArgs(ev, PYX_INTERNED("set"));
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

}  // namespace

int jobkit_detail::StartWaiters() { return gStartWaits.Waiters(); }

bool _JobKit::_StartHThread(py::handle hthrd_, bool bNPRD_) {
  if (!IsInstance(hthrd_, ThreadClass())) return false;
  // A new thread of the host's own class answers its `is_alive` (False) from the start's own
  // reads; any other asks it first.
  if (!gHostStart.Run(hthrd_.ptr(), true)) {
    // A thread not yet started answers in C++ while it keeps the host's `is_alive`.
    const std::optional<bool> known = jobcondition::KnownAlive(hthrd_);
    if (known ? *known : Truth(hthrd_.attr("is_alive"_n)())) return false;
    if (!gHostStart.Run(hthrd_.ptr())) pyx::ExitSafeCall(hthrd_.attr("start"_n));
  }
  if (bNPRD_) return true;
  py::object delay = _HMPRVZ();
  int gt = PyObject_RichCompareBool(delay.ptr(), py::int_(0).ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt == 1) SleepMS(delay);
  return true;
}

bool _JobKit::StartTaskHThread(py::handle hthrd_, std::optional<py::error_already_set>& refusal_) {
  const bool ranBefore = !hthrd_.is_none() && !hthrd_.attr("ident"_n).is_none();
  try {
    return _StartHThread(hthrd_);
  } catch (py::error_already_set& e) {
    // A Ctrl+C may land in the wait for the new thread before that thread has run a line:
    // taken for a refusal, it would be lost and the task failed for nothing.
    if (!e.matches(PyExc_Exception)) throw;
    if (!ranBefore && !hthrd_.is_none() && !hthrd_.attr("ident"_n).is_none()) throw;
    refusal_.emplace(std::move(e));
    return false;
  }
}

void _JobKit::JoinPyThread(py::handle thrd_, py::handle timeoutSEC_) { thrd_.attr("join"_n)(timeoutSEC_); }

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

namespace {
// The sleep the runtime calls (`_PySleep`), and whether it is the host's own. GIL held.
py::object HostSleep(bool& native_) {
  static pyx::OnceObject hostSleep;
  py::object sleep = pyx::Import(kModule).attr("_PySleep"_n);
  native_ = sleep.is(hostSleep.Get([] { return pyx::ImportAttr("time", "sleep"); }));
  return sleep;
}
}  // namespace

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
  // The host's own sleep is done here, so that a thread that the host ends at exit while
  // it sleeps stops where it takes the GIL back; a sleep that replaced it is called.
  bool native = false;
  py::object sleep = HostSleep(native);
  while (secs > 0.0) {
    double step = std::min(secs, kSleepStepSec);
    if (native) {
      pyx::SleepNoGil(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(step)));
    } else {
      pyx::ExitSafeCall(sleep, step);
    }
    secs -= step;
  }
}

void _JobKit::PauseMS(int64_t timeMS_, const void* task_, const std::function<bool()>& ended_) {
  bool native = false;
  if (!pyx::HoldsGil() || _PyOS_IsMainThread() || (HostSleep(native), !native) || !task_) {
    SleepMS(timeMS_);
    return;
  }
  const int64_t span = timeMS_ > 0 ? std::min(timeMS_, MaxSleepMS()) : 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(span);
  pyx::Event changed;
  // Registered before the first look: a change after it sets the event.
  jobstate::Watch watch(changed, task_);
  while (!ended_()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    pyx::GilRelease nogil;
    changed.Wait(deadline - now, /*consume=*/true);
  }
}

void _JobKit::PauseMS(py::handle timeMS_, const void* task_, const std::function<bool()>& ended_) {
  auto v = IntValue(timeMS_);
  PauseMS(v && *v > 0 ? *v : 1, task_, ended_);
}

py::object _JobKit::_HMPRVZ() {
  py::handle cls = ModuleClass(PyClass::JobKit);
  py::object v = cls.attr("_JobKit__thrdPreRunDelayMS"_n);
  if (v.is_none()) {
    v = py::int_(0);
    py::setattr(cls, "_JobKit__thrdPreRunDelayMS"_n, v);
  }
  return v;
}

void _JobKit::_HMVPR() {
  py::object delay = _HMPRVZ();
  int gt = PyObject_RichCompareBool(delay.ptr(), py::int_(0).ptr(), Py_GT);
  if (gt < 0) throw py::error_already_set();
  if (gt == 1) SleepMS(delay);
}

}  // namespace qyr
