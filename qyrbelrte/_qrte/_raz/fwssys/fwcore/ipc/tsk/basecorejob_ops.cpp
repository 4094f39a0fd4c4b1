// What the runnable-driven task and the framework thread share for their operations: the
// host thread, the end of its body and the join that waits for it, the operation pre-check
// and the requesting task's bookmark.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhostboot.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {

constexpr int64_t kEnclosedPollMS = 10;
constexpr int64_t kDefaultSliceMS = 100;

// An exception of a task of the front end or of the runtime: a join drops it unreported.
bool IsTaskOrRuntimeXcp(py::handle xcp_) {
  static pyx::OnceObject taskXcp;
  py::handle itx = taskXcp.Get([] { return pyx::ImportAttr("qyrbelrte.api", "ITaskException"); });
  return pyx::IsInstance(xcp_, itx) || qyrfault::IsRuntimeXcp(xcp_);
}

}  // namespace

// ---- pre-check and bookmark -------------------------------------------------------------

namespace corejobkit {

PreCheck::PreCheck(_AbsCoreJob& task_, _EJobActsID op_, py::handle given_) : own_(!given_ || given_.is_none()) {
  py::object op = pyx::EnumObject(op_);
  if (own_) {
    const bool encl = task_.isEnclosingPyThread();  // asked as before (an override runs)
    if (_JobActsPreCheck::OwnUseKept()) {
      kept_ = true;
      verdict_ = _JobActsPreCheck::Verdict(op_, task_._tskState(), task_._dHThrd(), true);
    } else {
      pc_ = py::cast(_JobActsPreCheck::Create(op, task_._tskState(), task_._dHThrd(), py::bool_(encl), true));
    }
  } else {
    pc_ = py::reinterpret_borrow<py::object>(given_);
    pc_.attr("Update"_n)(py::arg("taskOpID_") = op, py::arg("bReportErr_") = true);
  }
}

std::optional<bool> PreCheck::Settled() {
  std::optional<bool> res;
  if (kept_) {
    if (verdict_ && (jobacts::IsNotApplicable(*verdict_) || jobacts::IsIgnorable(*verdict_)))
      res = jobacts::IsIgnorable(*verdict_);
    kept_ = false;
    verdict_.reset();
    return res;
  }
  const bool notApplicable = pyx::Truth(pc_.attr("isNotApplicable"_n));
  const bool ignorable = pyx::Truth(pc_.attr("isIgnorable"_n));
  if (notApplicable || ignorable) res = ignorable;
  if (own_) hopkit::CleanUp(pc_);
  pc_ = py::object();
  return res;
}

Bookmark::Bookmark(_AbsCoreJob& task_, py::handle curTask_) {
  if (!curTask_ || curTask_.is_none() || !task_.BadgeFlag("isDrivingXTask")) return;
  cur_ = py::reinterpret_borrow<py::object>(curTask_);
  saved_ = jobhops::BookmarkOf(cur_);
}

void Bookmark::Set(py::handle bm_) { jobhops::SetBookmark(cur_, bm_); }

void Bookmark::Mark(py::handle mtx_, _EFwApiBookmarkID bm_) {
  if (!cur_) return;
  _LockKitHold hold(mtx_);
  Set(pyx::EnumObject(bm_));
}

void Bookmark::Restore(py::handle mtx_) {
  if (!cur_) return;
  _LockKitHold hold(mtx_);
  Set(saved_);
}

}  // namespace corejobkit

// ---- end of the thread body -------------------------------------------------------------

// ---- host thread ------------------------------------------------------------------------

namespace {

// The host thread's target: a C function whose self is the task's weak reference (no bound
// function made per thread). It answers as a binding's function would: none, or the host's
// exception for a C++ error (through the registered translators).
QYR_UNWIND_HANDLER PyObject* RunBodyOf(PyObject* ref_, PyObject*) {
  try {
    jobhops::AsBound([ref_] {
      py::object task = py::reinterpret_borrow<py::object>(PyWeakref_GetObject(ref_));
      if (!task.is_none()) task.cast<_AbsCoreJob&>().RunHostThreadBody();
      return py::object();
    });
    Py_RETURN_NONE;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {  // the host ending this thread at exit
    throw;
#endif
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    return nullptr;
  }
}

PyMethodDef gRunBodyDef = {"", RunBodyOf, METH_NOARGS, nullptr};

// The thread's fields as the host's constructor stores them: the name, whether it is stored
// only where the host has native thread ids, and whether its value is the thread's own (else
// mostly the same object from thread to thread).
struct HostField {
  pyx::Name name;
  bool nativeOnly = false;
  bool own = false;
};
const HostField kThreadFields[] = {
    {pyx::Name{"_target"}, false, true},      {pyx::Name{"_name"}, false, true},
    {pyx::Name{"_args"}, false, false},       {pyx::Name{"_kwargs"}, false, true},
    {pyx::Name{"_daemonic"}, false, false},   {pyx::Name{"_ident"}, false, false},
    {pyx::Name{"_native_id"}, true, false},   {pyx::Name{"_tstate_lock"}, false, false},
    {pyx::Name{"_started"}, false, true},     {pyx::Name{"_is_stopped"}, false, false},
    {pyx::Name{"_initialized"}, false, false}, {pyx::Name{"_stderr"}, false, true},
    {pyx::Name{"_invoke_excepthook"}, false, false}};
constexpr size_t kThreadFieldCount = sizeof(kThreadFields) / sizeof(kThreadFields[0]);

// The host's thread made as the host's own constructor makes it for the keywords a task
// passes (no group, a target, a non-empty name, no arguments, daemon as the creating
// thread's), without running that constructor's code: its event builds a condition through
// three failed attribute look-ups, three exceptions per thread, most of a thread's making.
// Only while the module's namespace (its version tag) and the thread, event and condition
// classes (theirs) stand as the host ships them: each a direct class of `object` of the plain
// type whose `__init__` is the module's own function. Anything else (a class replaced in the
// module, a subclass, a constructor replaced on its class) goes through the class's call.
class HostThreads {
 public:
  // The new thread, or a null object where the host's own call has to make it.
  py::object Make(py::handle target_, py::handle name_, py::handle args_, py::handle kwargs_) {
    if (!PyUnicode_CheckExact(name_.ptr()) || PyUnicode_GET_LENGTH(name_.ptr()) == 0) return py::object();
    PyObject* names = Names();
    if (!names) return py::object();
    if (!Ready(names)) return py::object();
    // Strong references first: from the first allocation on (a collection may run finalizers)
    // any code may run.
    py::object threadCls = Borrow(reinterpret_cast<PyObject*>(kit_.thread)),
               eventCls = Borrow(reinterpret_cast<PyObject*>(kit_.event)),
               condCls = Borrow(reinterpret_cast<PyObject*>(kit_.cond));
    py::object lockMaker = Borrow(kit_.lock), dequeCls = Borrow(kit_.deque), current = Borrow(kit_.current),
               sysMod = Borrow(kit_.sys), hookMaker = Borrow(kit_.hookMaker), dangling = Borrow(kit_.dangling);
    const bool nativeId = kit_.nativeId;
    py::object thread = New(threadCls), event = New(eventCls), cond = New(condCls);
    static const pyx::Name kStderrOf{"stderr"}, kAdd{"add"}, kCond{"_cond"}, kFlag{"_flag"}, kLock{"_lock"},
        kAcquire{"acquire"}, kRelease{"release"}, kWaiters{"_waiters"};
    // The creating thread and its flag as the host reads them, without running its code
    // where the host's function and property would only read their fields.
    py::object creator = _JobKit::KnownCurPyThread();
    if (!creator) creator = Call(current);
    py::object daemonic = _JobKit::GetPyThreadDaemon(creator);
    py::object lock = Call(lockMaker);
    py::object acquire = pyx::Attr(lock, kAcquire), release = pyx::Attr(lock, kRelease), waiters = Call(dequeCls);
    py::object name = py::reinterpret_steal<py::object>(Checked(PyObject_Str(name_.ptr())));
    py::object stderrNow = pyx::Attr(sysMod, kStderrOf);
    py::object hook = Hook(hookMaker, sysMod);
    Set(cond, kLock, lock);
    Set(cond, kAcquire, acquire);
    Set(cond, kRelease, release);
    Set(cond, kWaiters, waiters);
    Set(event, kCond, cond);
    Set(event, kFlag, py::bool_(false));
    // The thread's fields in the order of the constructor's stores (the instance's dictionary
    // keeps it).
    PyObject* const threadValues[kThreadFieldCount] = {
        target_.ptr(), name.ptr(), args_.ptr(), kwargs_.ptr(), daemonic.ptr(), Py_None,        Py_None,
        Py_None,       event.ptr(), Py_False,   Py_True,       stderrNow.ptr(), hook.ptr()};
    FillThread(thread, threadValues, nativeId);
    if (!dangling_.Add(dangling, thread)) pyx::CallAttr(dangling, kAdd, thread);
    return thread;
  }

 private:
  struct Kit {
    uint64_t names = 0;  // the namespace's version tag when learnt, 0 for none learnt
    PyTypeObject *thread = nullptr, *event = nullptr, *cond = nullptr;
    unsigned int threadTag = 0, eventTag = 0, condTag = 0;
    // Held by the namespace while its tag stands.
    PyObject *lock = nullptr, *deque = nullptr, *current = nullptr, *sys = nullptr, *hookMaker = nullptr,
             *dangling = nullptr;
    bool nativeId = false;
  };

  // A dictionary of the thread class's fields, kept for the class's version tag: the values
  // of the first thread where they are mostly the same, none where they are each thread's own.
  // Its reference is held for good (none is let go at the interpreter's exit).
  struct KeptFields {
    PyTypeObject* cls = nullptr;
    unsigned int tag = 0;
    bool native = false;
    bool refused = false;      // the class puts a descriptor under a field's name
    PyObject* dict = nullptr;  // none until the first thread
    PyObject* values[kThreadFieldCount] = {};  // the dictionary's, borrowed
    void Reset() {
      PyObject* old = dict;
      *this = KeptFields{};
      Py_XDECREF(old);  // last: its release may run any code
    }
  };

  // The fields put in the new thread: its dictionary is a copy of the kept one, with the
  // values that differ put in. Stored one by one where the class puts a descriptor of its own
  // under one of the names (it takes the store) or the instance has no dictionary of its own.
  void FillThread(const py::object& thread_, PyObject* const (&values_)[kThreadFieldCount], bool native_) {
    KeptFields& kept = threadFields_;
    if (kept.cls != kit_.thread || kept.tag != kit_.threadTag || kept.native != native_) {
      kept.Reset();
      kept.cls = kit_.thread;
      kept.tag = kit_.threadTag;
      kept.native = native_;
      bool own = false;
      for (const HostField& f : kThreadFields) {
        PyObject* c = _PyType_Lookup(kit_.thread, f.name.get());
        own = own || (c && Py_TYPE(c)->tp_descr_set);
      }
      kept.refused = own;
    }
    PyObject** dp = kept.refused ? nullptr : _PyObject_GetDictPtr(thread_.ptr());
    if (!dp) {
      if (PyErr_Occurred()) throw py::error_already_set();
      for (size_t i = 0; i < kThreadFieldCount; ++i)
        if (native_ || !kThreadFields[i].nativeOnly) Set(thread_, kThreadFields[i].name, values_[i]);
      return;
    }
    if (!kept.dict) {
      // In the constructor's order.
      py::dict made;
      PyObject* values[kThreadFieldCount] = {};
      for (size_t i = 0; i < kThreadFieldCount; ++i) {
        const HostField& f = kThreadFields[i];
        if (!native_ && f.nativeOnly) continue;
        values[i] = f.own ? Py_None : values_[i];
        if (PyDict_SetItem(made.ptr(), f.name.get(), values[i]) < 0) throw py::error_already_set();
      }
      kept.dict = made.release().ptr();
      std::copy(std::begin(values), std::end(values), kept.values);
    }
    py::object d = py::reinterpret_steal<py::object>(Checked(PyDict_Copy(kept.dict)));
    for (size_t i = 0; i < kThreadFieldCount; ++i) {
      if ((!native_ && kThreadFields[i].nativeOnly) || values_[i] == kept.values[i]) continue;
      if (PyDict_SetItem(d.ptr(), kThreadFields[i].name.get(), values_[i]) < 0) throw py::error_already_set();
    }
    // The instance is new and held here alone: its (empty) dictionary is replaced whole.
    Py_XSETREF(*dp, d.release().ptr());
  }

  // The exception hook the module's maker makes: one made before is given again while what it
  // closes over stands as then (the module's namespace, the system hooks and the printer), as
  // it would close over the same objects. Made anew where a trace or profile function watches.
  py::object Hook(const py::object& maker_, const py::object& sys_) {
    PyThreadState* ts = PyThreadState_Get();
    if (ts->c_tracefunc || ts->c_profilefunc || !PyModule_Check(sys_.ptr())) return Call(maker_);
    static const pyx::Name kExcepthook{"excepthook"}, kExcInfo{"exc_info"}, kPrint{"print"},
        kBuiltins{"__builtins__"};
    PyObject* sysNames = PyModule_GetDict(sys_.ptr());
    PyObject* names = Names();
    if (!names) return Call(maker_);
    auto get = [](PyObject* d_, const pyx::Name& n_) -> PyObject* {
      PyObject* v = d_ ? PyDict_GetItemWithError(d_, n_.get()) : nullptr;
      if (!v && PyErr_Occurred()) throw py::error_already_set();
      return v;
    };
    const uint64_t tag = Tag(names);
    // Nothing of the three namespaces changed since the hook was kept (their version tags are
    // never given twice).
    if (hook_.fn && tag != 0 && hook_.names == tag && hook_.sys == sys_.ptr() && sysNames &&
        hook_.sysNames == sysNames && hook_.sysNamesTag == Tag(sysNames) && hook_.builtins &&
        hook_.builtinsTag == Tag(hook_.builtins))
      return Borrow(hook_.fn);
    PyObject* sysHook = get(sysNames, kExcepthook);
    PyObject* excInfo = get(sysNames, kExcInfo);
    PyObject* print = get(names, kPrint);
    PyObject* builtins = get(names, kBuiltins);
    if (builtins && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
    if (builtins && !PyDict_Check(builtins)) builtins = nullptr;
    if (!print) print = builtins ? get(builtins, kPrint) : nullptr;
    if (hook_.fn && tag != 0 && hook_.names == tag && hook_.sys == sys_.ptr() && hook_.sysHook == sysHook &&
        hook_.excInfo == excInfo && hook_.print == print && print && sysHook && excInfo) {
      hook_.sysNames = sysNames;
      hook_.sysNamesTag = Tag(sysNames);
      hook_.builtins = builtins;
      hook_.builtinsTag = builtins ? Tag(builtins) : 0;
      return Borrow(hook_.fn);
    }
    // Held strongly: the compared objects stay alive with it (and the old one's release may
    // run any code).
    const py::object heldSysHook = Borrow(sysHook), heldExcInfo = Borrow(excInfo), heldPrint = Borrow(print);
    hook_.Reset();
    py::object made = Call(maker_);
    if (PyFunction_Check(made.ptr()) && print && sysHook && excInfo) {
      hook_.fn = py::object(made).release().ptr();
      for (PyObject* o : {sys_.ptr(), sysHook, excInfo, print}) Py_INCREF(o);
      hook_.names = tag;
      hook_.sys = sys_.ptr();
      hook_.sysHook = sysHook;
      hook_.excInfo = excInfo;
      hook_.print = print;
      hook_.sysNames = sysNames;
      hook_.sysNamesTag = Tag(sysNames);
      hook_.builtins = builtins;
      hook_.builtinsTag = builtins ? Tag(builtins) : 0;
    }
    return made;
  }

  static uint64_t Tag(PyObject* d_) { return pyx::memo::DictVersion(d_); }
  static py::object Borrow(PyObject* o_) { return o_ ? py::reinterpret_borrow<py::object>(o_) : py::object(); }
  static PyObject* Checked(PyObject* o_) {
    if (!o_) throw py::error_already_set();
    return o_;
  }
  static py::object Call(const py::object& f_) { return py::reinterpret_steal<py::object>(Checked(PyObject_CallNoArgs(f_.ptr()))); }
  static py::object New(const py::object& cls_) {
    auto* t_ = reinterpret_cast<PyTypeObject*>(cls_.ptr());
    py::tuple none;
    return py::reinterpret_steal<py::object>(Checked(t_->tp_new(t_, none.ptr(), nullptr)));
  }
  static void Set(const py::object& o_, const pyx::Name& n_, py::handle v_) {
    if (PyObject_SetAttr(o_.ptr(), n_.get(), v_.ptr()) < 0) throw py::error_already_set();
  }

  // The module's namespace (the module is kept for good once imported).
  static PyObject* Names() {
    py::handle mod = pyx::Import("threading");
    return Py_IS_TYPE(mod.ptr(), &PyModule_Type) ? PyModule_GetDict(mod.ptr()) : nullptr;
  }

  bool Holds(PyObject* names_) const {
    return kit_.names != 0 && Tag(names_) == kit_.names && pyx::refdetail::VersionTag(kit_.thread) == kit_.threadTag &&
           pyx::refdetail::VersionTag(kit_.event) == kit_.eventTag && pyx::refdetail::VersionTag(kit_.cond) == kit_.condTag;
  }

  // A class of the module as shipped: of the plain type, directly of `object`, made and set
  // the generic way, its `__init__` the module's own function of that name. Its version tag
  // (given by the look-up), 0 for any other class.
  static unsigned int ShippedTag(PyObject* cls_, const char* qualname_, PyObject* file_) {
    if (!cls_ || !PyType_CheckExact(cls_)) return 0;
    auto* t = reinterpret_cast<PyTypeObject*>(cls_);
    if (t->tp_base != &PyBaseObject_Type || !t->tp_mro || PyTuple_GET_SIZE(t->tp_mro) != 2 ||
        t->tp_new != PyBaseObject_Type.tp_new || t->tp_setattro != PyObject_GenericSetAttr)
      return 0;
    static const pyx::Name kInit{"__init__"};
    PyObject* init = _PyType_Lookup(t, kInit.get());
    if (!init || !PyFunction_Check(init)) return 0;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(init));
    if (!file_ || !PyUnicode_Check(file_) || PyUnicode_Compare(code->co_filename, file_) != 0 ||
        PyUnicode_CompareWithASCIIString(code->co_qualname, qualname_) != 0) {
      PyErr_Clear();
      return 0;
    }
    return pyx::refdetail::VersionTag(t);
  }

  // Whether the module stands as shipped: as learnt, not as last refused (a refusal is kept
  // while the namespace and the three classes it found keep their version tags), or learnt now.
  bool Ready(PyObject* names_) {
    if (Holds(names_)) return true;
    if (refused_.names != 0 && Tag(names_) == refused_.names) {
      bool same = true;
      for (size_t i = 0; i < 3; ++i) same = same && ClassTag(refused_.classes[i]) == refused_.tags[i];
      if (same) return false;
    }
    const uint64_t tag = Tag(names_);
    if (Learn(names_)) return true;
    refused_.names = tag == Tag(names_) ? tag : 0;
    const char* const named[] = {"Thread", "Event", "Condition"};
    for (size_t i = 0; i < 3; ++i) {
      refused_.classes[i] = PyDict_GetItemString(names_, named[i]);
      refused_.tags[i] = ClassTag(refused_.classes[i]);
    }
    return false;
  }

  // The version tag of a class as it stands (0 for none valid or no class).
  static unsigned int ClassTag(PyObject* o_) {
    return o_ && PyType_Check(o_) ? pyx::refdetail::VersionTag(reinterpret_cast<PyTypeObject*>(o_)) : 0u;
  }

  bool Learn(PyObject* names_) {
    kit_.names = 0;
    const uint64_t tag = Tag(names_);
    auto get = [names_](const char* n_) { return PyDict_GetItemString(names_, n_); };
    const py::object heldFile = py::reinterpret_borrow<py::object>(get("__file__"));
    PyObject* file = heldFile.ptr();
    Kit k;
    // Held while they are examined (the look-ups allocate, and so may run any code).
    const py::object heldThread = py::reinterpret_borrow<py::object>(get("Thread")),
                     heldEvent = py::reinterpret_borrow<py::object>(get("Event")),
                     heldCond = py::reinterpret_borrow<py::object>(get("Condition"));
    PyObject *thread = heldThread.ptr(), *event = heldEvent.ptr(), *cond = heldCond.ptr();
    k.threadTag = ShippedTag(thread, "Thread.__init__", file);
    k.eventTag = ShippedTag(event, "Event.__init__", file);
    k.condTag = ShippedTag(cond, "Condition.__init__", file);
    if (!k.threadTag || !k.eventTag || !k.condTag) return false;
    k.thread = reinterpret_cast<PyTypeObject*>(thread);
    k.event = reinterpret_cast<PyTypeObject*>(event);
    k.cond = reinterpret_cast<PyTypeObject*>(cond);
    k.lock = get("Lock");
    k.deque = get("_deque");
    k.current = get("current_thread");
    k.sys = get("_sys");
    k.hookMaker = get("_make_invoke_excepthook");
    k.dangling = get("_dangling");
    PyObject* nativeId = get("_HAVE_THREAD_NATIVE_ID");
    if (!k.lock || !k.deque || !k.current || !k.sys || !k.hookMaker || !k.dangling || !nativeId) return false;
    // The lock and queue makers the host's own modules hold.
    if (k.lock != pyx::ImportAttr("_thread", "allocate_lock").ptr() || k.deque != pyx::ImportAttr("_collections", "deque").ptr())
      return false;
    const int native = PyObject_IsTrue(nativeId);
    if (native < 0) throw py::error_already_set();
    k.nativeId = native == 1;
    // Kept only when nothing moved during the look-ups.
    if (tag == 0 || Tag(names_) != tag) return false;
    k.names = tag;
    kit_ = k;
    return Holds(names_);
  }

  // `set.add(item)` as the host's weak set class does it: a weak reference to the item with
  // the set's own removal callback put in the set's data. Only for a set of that class as
  // shipped (its `add` the module's own function, which finds `ref` as the host's weak
  // reference type) with no removals pending and none of the names it reads shadowed on the
  // instance; false where the set's own `add` has to be called.
  class WeakSetAdd {
   public:
    bool Add(const py::object& set_, const py::object& item_) {
      PyTypeObject* t = Py_TYPE(set_.ptr());
      if (!Knows(t)) return false;
      PyObject* fn = _PyType_Lookup(t, kAdd.get());
      if (!fn || !PyFunction_Check(fn)) return false;
      PyObject* globals = PyFunction_GET_GLOBALS(fn);
      PyObject** dp = _PyObject_GetDictPtr(set_.ptr());
      if (!dp || !*dp) return Clear();
      PyObject* d = *dp;
      // What the set's dictionary and the function's namespace held at the last add, while
      // neither changed since (their version tags are never given twice).
      if (!(memo_.d == d && memo_.dTag == Tag(d) && memo_.globals == globals && memo_.globalsTag == Tag(globals))) {
        memo_ = Memo{};
        PyObject* ref = PyDict_GetItemWithError(globals, kRef.get());
        if (ref != reinterpret_cast<PyObject*>(&_PyWeakref_RefType)) return Clear();
        if (PyDict_GetItemWithError(d, kAdd.get()) || PyErr_Occurred()) return Clear();
        PyObject* pending = PyDict_GetItemWithError(d, kPending.get());
        if (!pending || !PyList_CheckExact(pending)) return Clear();
        PyObject* data = PyDict_GetItemWithError(d, kData.get());
        if (!data || !PySet_CheckExact(data)) return Clear();
        PyObject* remove = PyDict_GetItemWithError(d, kRemove.get());
        if (!remove) return Clear();
        memo_ = Memo{d, Tag(d), globals, Tag(globals), pending, data, remove};
      }
      if (PyList_GET_SIZE(memo_.pending) != 0) return false;
      PyObject *data = memo_.data, *remove = memo_.remove;
      // Strong references: the reference's making may run any code (a collection).
      py::object held = py::reinterpret_borrow<py::object>(data), cb = py::reinterpret_borrow<py::object>(remove);
      py::object r = py::reinterpret_steal<py::object>(Checked(PyWeakref_NewRef(item_.ptr(), cb.ptr())));
      if (PySet_Add(held.ptr(), r.ptr()) < 0) throw py::error_already_set();
      return true;
    }

   private:
    static bool Clear() {
      PyErr_Clear();
      return false;
    }
    // Borrowed: the dictionary holds them while its tag stands.
    struct Memo {
      PyObject* d = nullptr;
      uint64_t dTag = 0;
      PyObject* globals = nullptr;
      uint64_t globalsTag = 0;
      PyObject *pending = nullptr, *data = nullptr, *remove = nullptr;
    };
    Memo memo_;
    // Whether `t_` is the module's weak set class as shipped (decided once per version tag).
    bool Knows(PyTypeObject* t_) {
      const unsigned int tag = pyx::refdetail::VersionTag(t_);
      if (tag != 0 && t_ == type_ && tag == tag_) return true;
      type_ = nullptr;
      py::handle mod = pyx::Import("_weakrefset");
      if (!Py_IS_TYPE(mod.ptr(), &PyModule_Type)) return false;
      PyObject* names = PyModule_GetDict(mod.ptr());
      PyObject* cls = PyDict_GetItemString(names, "WeakSet");
      if (cls != reinterpret_cast<PyObject*>(t_) || t_->tp_getattro != PyObject_GenericGetAttr) return false;
      for (const pyx::Name* n : {&kData, &kRemove, &kPending})
        if (_PyType_Lookup(t_, n->get())) return false;
      PyObject* fn = _PyType_Lookup(t_, kAdd.get());
      PyObject* file = PyDict_GetItemString(names, "__file__");
      if (!fn || !PyFunction_Check(fn) || !file || !PyUnicode_Check(file)) return false;
      auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fn));
      if (PyFunction_GET_GLOBALS(fn) != names || PyUnicode_Compare(code->co_filename, file) != 0 ||
          PyUnicode_CompareWithASCIIString(code->co_qualname, "WeakSet.add") != 0)
        return Clear();
      // Kept only when the look-ups left the class as it was.
      if (tag == 0 || pyx::refdetail::VersionTag(t_) != tag) return false;
      type_ = t_;
      tag_ = tag;
      return true;
    }

    static inline const pyx::Name kAdd{"add"}, kRef{"ref"}, kData{"data"}, kRemove{"_remove"},
        kPending{"_pending_removals"};
    PyTypeObject* type_ = nullptr;  // kept alive by its module while its tag stands
    unsigned int tag_ = 0;
  };

  // Holds its references for good (none is let go at the interpreter's exit).
  struct HookKept {
    PyObject* fn = nullptr;  // with strong references to the four below
    uint64_t names = 0;
    PyObject *sys = nullptr, *sysHook = nullptr, *excInfo = nullptr, *print = nullptr;
    // The namespaces as looked at then (borrowed: the system module and the module's
    // namespace hold them while their tags stand).
    PyObject *sysNames = nullptr, *builtins = nullptr;
    uint64_t sysNamesTag = 0, builtinsTag = 0;
    void Reset() {
      const HookKept old = *this;
      *this = HookKept{};
      // Last: their release may run any code.
      if (old.fn)
        for (PyObject* o : {old.fn, old.sys, old.sysHook, old.excInfo, old.print}) Py_DECREF(o);
    }
  };

  Kit kit_;
  KeptFields threadFields_;
  HookKept hook_;
  WeakSetAdd dangling_;
  struct {
    uint64_t names = 0;         // 0 for none refused
    PyObject* classes[3] = {};  // held by the namespace while its tag stands
    unsigned int tags[3] = {};
  } refused_;
};

HostThreads gHostThreads;  // under the interpreter lock

}  // namespace

py::object _AbsCoreJob::NewHostThread(py::handle self_, py::handle name_) {
  py::object ref = py::weakref(self_);
  py::object target = py::reinterpret_steal<py::object>(PyCFunction_New(&gRunBodyDef, ref.ptr()));
  if (!target) throw py::error_already_set();
  // The host's class as its module holds it now, called with the same keywords in one
  // vector call (no argument dictionary is built for it).
  static PyObject* const kwnames = [] {
    py::tuple names(6);
    const char* const texts[] = {"group", "target", "name", "args", "kwargs", "daemon"};
    for (size_t i = 0; i < 6; ++i) names[i] = py::reinterpret_steal<py::str>(PyUnicode_InternFromString(texts[i]));
    return names.release().ptr();
  }();
  py::tuple noArgs;
  py::dict noKwargs;
  py::object host = gHostThreads.Make(target, name_, noArgs, noKwargs);
  if (!host) {
    py::object cls = pyx::ImportAttr("threading", "Thread");
    PyObject* argv[] = {Py_None, target.ptr(), name_.ptr(), noArgs.ptr(), noKwargs.ptr(), Py_None};
    PyObject* thread = PyObject_Vectorcall(cls.ptr(), argv, 0, kwnames);
    if (!thread) throw py::error_already_set();
    host = py::reinterpret_steal<py::object>(thread);
  }
  // With many live tasks the host's own start would look at every one of their locks.
  hostboot::SkipShutdownRescan(host);
  return host;
}

void _AbsCoreJob::RunHostThreadBody() {
  // Whatever way the body is left, a join waiting for it goes on.
  corejobkit::Always([this] { HostThreadBody(); }, [this] { bodyEnd_.Set(); });
}

// ---- join -------------------------------------------------------------------------------

bool _AbsCoreJob::CsdsRunning() {
  if (std::shared_ptr<_LcDynamicTLB> held = DynHeld()) {
    static hopkit::ClassKeeps<_LcDynamicTLB> keeps("_isCsdsRunning");
    if (keeps()) return held->_isCsdsRunning();
  }
  py::object dyn = _lcDynTLB();
  return !dyn.is_none() && pyx::Truth(dyn.attr("_isCsdsRunning"_n));
}

bool _AbsCoreJob::JoinWait(const std::shared_ptr<_Timeout>& timeout_, bool& bCsds_) {
  if (isEnclosingPyThread()) {
    std::optional<_TimeAlert> alert;
    if (timeout_) {
      alert.emplace(timeout_->toNSec().value_or(0));
      alert->_CheckAlert();
    }
    for (;;) {
      if (JoinEnded()) return true;
      if (CsdsRunning()) {
        bCsds_ = true;
        return false;
      }
      _JobKit::SleepMS(kEnclosedPollMS);
      // A task that ended during the sleep has ended, whatever the clock says.
      if (JoinEnded()) return true;
      if (alert && alert->_CheckAlert()) return false;
    }
  }
  const int64_t toMS = timeout_ ? timeout_->WaitMS().value_or(0) : 0;
  int64_t slice = _JobTimeSheet::_GetLcMonitorCyclicRunPauseTimespanMS().value_or(kDefaultSliceMS);
  if (slice <= 0) slice = kDefaultSliceMS;
  if (toMS > 0 && toMS < slice) slice = toMS;
  // A long join says what it waits for.
  using NoteClock = waitnote::Clock;
  waitnote::Note note(waitnote::Part::Now("A join"), toMS > 0 ? std::optional<NoteClock::time_point>(NoteClock::now() + std::chrono::milliseconds(toMS))
                                         : std::nullopt);
  const auto waitsFor = [this] { return "the end of " + jobglance::Describe(Self()); };
  for (int64_t waited = 0;;) {
    if (dHThrd().is_none()) return false;
    bodyEnd_.Wait(std::chrono::milliseconds(slice));
    waited += slice;
    // The end is tested before the time-out: a task that ended within the last slice has
    // ended.
    if (JoinEnded()) return true;
    if (CsdsRunning()) {
      bCsds_ = true;
      return false;
    }
    if (toMS > 0 && waited >= toMS) {
      note.RanOut(waitsFor);
      return false;
    }
    note.Look(waitsFor);
    // A thread body that returned without ending its task never ends it: no spin. The end
    // is looked at again after the body's: the body may have ended the task and returned
    // since the look above.
    if (bodyEnd_.IsSet()) return JoinEnded();
  }
}

py::object _AbsCoreJob::JoinWith(py::object timeout_, py::object tskOpPCheck_, py::object curTask_,
                                 py::handle apiMutex_, const JoinReports& reports_,
                                 const std::function<void()>& beforeWait_) {
  return JoinWithT(std::move(timeout_), std::move(tskOpPCheck_), std::move(curTask_), apiMutex_, reports_, beforeWait_);
}

py::object _AbsCoreJob::JoinWith(py::object timeout_, py::object tskOpPCheck_, py::object curTask_,
                                 std::shared_ptr<_LockKitBase> apiMutex_, const JoinReports& reports_,
                                 const std::function<void()>& beforeWait_) {
  return JoinWithT(std::move(timeout_), std::move(tskOpPCheck_), std::move(curTask_), apiMutex_, reports_, beforeWait_);
}

template <class M>
py::object _AbsCoreJob::JoinWithT(py::object timeout_, py::object tskOpPCheck_, py::object curTask_,
                                  const M& apiMutex_, const JoinReports& reports_,
                                  const std::function<void()>& beforeWait_) {
  if (_isInvalid() || dHThrd().is_none()) return py::bool_(false);
  // An infinite time-out waits as none does.
  std::shared_ptr<_Timeout> timeout;
  if (timeout_ && !timeout_.is_none()) {
    if (!_Timeout::IsTimeout(timeout_, true)) return py::bool_(false);
    auto t = HoldWithPython<_Timeout>(timeout_);
    if (!t->isInfiniteTimeout()) timeout = std::move(t);
  }
  // The texts are taken now: the task may be cleaned up while the join waits.
  const std::string subject = reports_.subject_(), prefix = reports_.logPrefix_();
  if (CsdsRunning()) return py::bool_(false);
  // The API mutex only for the pre-check.
  {
    _LockKitHold api(apiMutex_);
    if (std::optional<bool> settled = corejobkit::PreCheck(*this, _EJobActsID::eJoin, tskOpPCheck_).Settled())
      return py::bool_(*settled);
  }
  beforeWait_();
  bool result = false, csds = false;
  std::optional<py::error_already_set> unexpected;
  corejobkit::Bookmark(*this, curTask_).During(_EFwApiBookmarkID::eXTaskApiBeginActionJoin, [&] {
    try {
      result = JoinWait(timeout, csds);
    } catch (py::error_already_set& e) {
      if (IsTaskOrRuntimeXcp(e.value())) {
        // dropped without a report of its own
      } else if (e.matches(PyExc_KeyboardInterrupt)) {
        std::string msg = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_CoreJob_TID_002, {subject});
        corecommons::_BookKBI(
            _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_KeyboardInterrupt, {prefix, msg}));
      } else {
        unexpected.emplace(std::move(e));
      }
    }
  });
  if (unexpected) journalface::_LogUnhandledQyrBaseXcpEC(reports_.unexpected_, unexpected->value());
  if (!result && !csds) {
    if (timeout) {
      // Says which join ran out and after how long: the code alone tells neither.
      const std::string span = timeout->SpanText(timeout->resolution()).value_or(std::string());
      journalface::_LogErrorEC(reports_.timedOut_,
                               "The join of " + subject + " timed out after " + span + "; the task still runs.");
    } else {
      report::UserError(reports_.failed_);
    }
  }
  return py::bool_(result);
}

// ---- lifecycle cease phases -------------------------------------------------------------

namespace {

using CS = _ELcCeaseTLBState;
constexpr int64_t kPrepareCeasingStepMS = 20;

// The cease record's queries and steps the walk makes: in C++ while the record's class
// keeps the runtime's own, by name otherwise (a stand-in, a Python override).
enum class CeaseRecQ { kCsdsRunning, kCeasingGate, kCeasing, kPreShutdownGate, kShutdownGate, kCsdsShutdownGate, kDivAA };

bool CeaseRecFlag(py::handle rec_, CeaseRecQ q_) {
  using T = _LcCeaseTLB;
  static const hopkit::FlagRow<T> rows[] = {
      {"_isCsdsRunning", &T::_isCsdsRunning},           {"_isCeasingGateOpened", &T::_isCeasingGateOpened},
      {"_isCeasing", &T::_isCeasing},                   {"_isPreShutdownGateOpened", &T::_isPreShutdownGateOpened},
      {"_isShutdownGateOpened", &T::_isShutdownGateOpened}, {"_isCsdsShutdownGateOpened", &T::_isCsdsShutdownGateOpened},
      {"_hpDivAA", &T::_hpDivAA}};
  return hopkit::Flag(rows[static_cast<int>(q_)], rec_);
}

void CeaseRecUpdate(py::handle rec_) {
  static const pyx::Hop<_LcCeaseTLB> hop("UpdateCeaseState");
  if (_LcCeaseTLB* r = hop.Native(rec_)) return r->UpdateCeaseState(true);
  pyx::Attr(rec_, hop.name())(true);
}

void CeaseRecHop(py::handle rec_, bool ending_) {
  static const pyx::Hop<_LcCeaseTLB> hop("HopToNextCeaseState");
  if (_LcCeaseTLB* r = hop.Native(rec_)) return r->HopToNextCeaseState(ending_);
  pyx::Attr(rec_, hop.name())(ending_);
}

void CeaseRecCount(py::handle rec_) {
  static const pyx::Hop<_LcCeaseTLB> hop("IncrementCeaseAliveCounter");
  if (_LcCeaseTLB* r = hop.Native(rec_)) {
    r->IncrementCeaseAliveCounter();
    return;
  }
  pyx::Attr(rec_, hop.name())();
}


}  // namespace

void _LcCeaseWalk::Walk() {
  if (State() == CS::eRFTPrepareCeasing) PrepareCeasing();
  if (State() == CS::eEnterCeasing) Ceasing();
  if (State() == CS::eEndingCease) EndingCease();
  if (State() != CS::eDeceased) report::Fatal(codes_.walk_);
}

void _LcCeaseWalk::WaitStep(py::handle rec_, uint64_t seen_) {
  CeaseRecCount(rec_);
  // A cease cycle at most: a gate opened (a step of the shutdown) ends it.
  // As the sleep took it: an integer above 0, else 1 ms.
  py::object cycle = CeaseCycleMS();
  int64_t ms = 1;
  if (PyLong_Check(cycle.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(cycle.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) ms = 86400000;
    else if (overflow == 0 && v > 0) ms = std::min<long long>(v, 86400000);
  }
  if (pyx::IsInstance<_LcCeaseTLB>(rec_, pyx::raising)) rec_.cast<_LcCeaseTLB&>().AwaitGate(seen_, std::chrono::milliseconds(ms));
  else jobstate::AwaitShutdownChange(seen_, std::chrono::milliseconds(ms));
}

bool _LcCeaseWalk::Entered(_ELcCeaseTLBState state_, _EFwErrorCode code_) {
  if (!InCeaseMode()) return false;
  if (State() == state_) return true;
  report::Fatal(code_);
  if (py::object rec = Record(); !rec.is_none()) CeaseRecUpdate(rec);
  return false;
}

void _LcCeaseWalk::PrepareCeasing() {
  if (!Entered(CS::eRFTPrepareCeasing, codes_.prepare_)) return;
  py::object rec = Record();
  if (PreparesItself(rec)) return;
  if (WaitsForCeasingGate(rec)) {
    uint64_t seen = jobstate::ShutdownEpoch();
    for (;;) {
      if ((rec = Record()).is_none()) return;
      CeaseRecCount(rec);
      if (pyx::IsInstance<_LcCeaseTLB>(rec, pyx::raising))
        rec.cast<_LcCeaseTLB&>().AwaitGate(seen, std::chrono::milliseconds(kPrepareCeasingStepMS));
      else
        jobstate::AwaitShutdownChange(seen, std::chrono::milliseconds(kPrepareCeasingStepMS));
      seen = jobstate::ShutdownEpoch();  // before the looks: a gate opened after them ends the next pause
      if ((rec = Record()).is_none()) return;
      if (!CeaseRecFlag(rec, CeaseRecQ::kCsdsRunning)) {
        CeaseRecUpdate(rec);
        break;
      }
      if (CeaseRecFlag(rec, CeaseRecQ::kCeasingGate)) break;
    }
  }
  CeaseRecHop(rec, Aborting());
}

void _LcCeaseWalk::Ceasing() {
  if (!Entered(CS::eEnterCeasing, codes_.ceasing_)) return;
  py::object rec = Record();
  CeaseRecHop(rec, Aborting());
  bool preShutdownPassed = false;
  uint64_t seen = jobstate::ShutdownEpoch();
  while (!(rec = Record()).is_none() && CeaseRecFlag(rec, CeaseRecQ::kCeasing)) {
    WaitStep(rec, seen);
    seen = jobstate::ShutdownEpoch();
    if (Invalid()) break;
    CeaseIteration();
    if ((rec = Record()).is_none()) break;
    if (!CeaseRecFlag(rec, CeaseRecQ::kCeasing)) {
      CeaseRecUpdate(rec);
      break;
    }
    if (!preShutdownPassed && CeaseRecFlag(rec, CeaseRecQ::kPreShutdownGate)) {
      PreShutdownTeardown();
      CeaseRecHop(rec, Aborting());
      preShutdownPassed = true;
      continue;
    }
    if (CeaseRecFlag(rec, CeaseRecQ::kShutdownGate)) break;
  }
  if (!(rec = Record()).is_none()) CeaseRecHop(rec, Aborting());
}

void _LcCeaseWalk::EndingCease() {
  if (!InCeaseMode()) return;
  py::object rec = Record();
  if (State() != CS::eEndingCease) {
    report::Fatal(codes_.ending_);
    if (State() == CS::eDeceased) return;
    if (!rec.is_none()) CeaseRecUpdate(rec);
  }
  uint64_t seen = jobstate::ShutdownEpoch();
  while (!(rec = Record()).is_none() && CeaseRecFlag(rec, CeaseRecQ::kCsdsRunning) &&
         !CeaseRecFlag(rec, CeaseRecQ::kCsdsShutdownGate)) {
    WaitStep(rec, seen);
    seen = jobstate::ShutdownEpoch();
    if (Invalid()) break;
    if ((rec = Record()).is_none() || CeaseRecFlag(rec, CeaseRecQ::kDivAA)) break;
  }
  if (!(rec = Record()).is_none()) CeaseRecHop(rec, true);
}

}  // namespace qyr
