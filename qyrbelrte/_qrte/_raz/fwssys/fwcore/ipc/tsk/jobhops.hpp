// A framework task's queries as the hot paths of messaging read them (the runnable of its
// task, the hand-over of a send, the dispatcher): in C++ on the task's own class, which
// answers them as its Python properties do, and by attribute for any other object (a
// stand-in, or a class that defines the query in Python). Need the GIL.
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <cstring>
#include <initializer_list>

#include <pybind11/pybind11.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/emblemhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::jobhops {

// One hop per state predicate, in the order of `taskstate::kPredicates`.
inline pyx::Hop<_AbsCoreJob>& StateHop(std::size_t at_) {
  using taskstate::kPredicates;
  static pyx::Hop<_AbsCoreJob> hops[] = {
      pyx::Hop<_AbsCoreJob>(kPredicates[0].first),  pyx::Hop<_AbsCoreJob>(kPredicates[1].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[2].first),  pyx::Hop<_AbsCoreJob>(kPredicates[3].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[4].first),  pyx::Hop<_AbsCoreJob>(kPredicates[5].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[6].first),  pyx::Hop<_AbsCoreJob>(kPredicates[7].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[8].first),  pyx::Hop<_AbsCoreJob>(kPredicates[9].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[10].first), pyx::Hop<_AbsCoreJob>(kPredicates[11].first),
      pyx::Hop<_AbsCoreJob>(kPredicates[12].first)};
  static_assert(std::size(hops) == std::size(kPredicates));
  return hops[at_];
}

// Whether any of the state predicates at these positions holds: of one read of the state
// where the task's class keeps all of them (their properties answer StateAnswer, whose
// truth is the predicate), else each by attribute in turn.
inline bool StateInAny(py::handle task_, std::initializer_list<std::size_t> at_) {
  _AbsCoreJob* j = nullptr;
  for (std::size_t i : at_) {
    _AbsCoreJob* k = StateHop(i).Native(task_);
    if (!k || (j && k != j)) {
      j = nullptr;
      break;
    }
    j = k;
  }
  if (j) return j->StateInAny(at_);
  for (std::size_t i : at_)
    if (pyx::Attr(task_, StateHop(i).name(), pyx::truth)) return true;
  return false;
}

// The state predicate at position `at_` (taskstate::PredicateAt).
inline bool StateAt(py::handle task_, std::size_t at_) { return StateInAny(task_, {at_}); }

// The state predicate `name_` ("isRunning", ... the names of `taskstate::kPredicates`).
inline bool State(py::handle task_, const char* name_) {
  // Callers pass the table's literals (one copy in the library): the address first.
  for (std::size_t i = 0; i < std::size(taskstate::kPredicates); ++i)
    if (taskstate::kPredicates[i].first == name_) return StateAt(task_, i);
  for (std::size_t i = 0; i < std::size(taskstate::kPredicates); ++i)
    if (std::strcmp(taskstate::kPredicates[i].first, name_) == 0) return StateAt(task_, i);
  return pyx::Truth(task_.attr(name_));
}

// A task's flags as the task manager reads them for its rows, by the same rule.
enum class TaskQ { kValid, kAlive, kTerminated, kEnclosing, kAutoEnclosed, kCeasing };
inline bool TaskFlag(py::handle task_, TaskQ q_) {
  static pyx::Hop<_AbsCoreJob> hops[] = {pyx::Hop<_AbsCoreJob>("isValid"), pyx::Hop<_AbsCoreJob>("isAlive"),
                                         pyx::Hop<_AbsCoreJob>("isTerminated"),
                                         pyx::Hop<_AbsCoreJob>("isEnclosingPyThread"),
                                         pyx::Hop<_AbsCoreJob>("isAutoEnclosed"),
                                         pyx::Hop<_AbsCoreJob>("isInLcCeaseMode")};
  if (!task_ || task_.is_none()) return false;
  const pyx::Hop<_AbsCoreJob>& h = hops[static_cast<int>(q_)];
  if (_AbsCoreJob* j = h.Native(task_)) {
    switch (q_) {
      case TaskQ::kValid: return j->isValid();
      case TaskQ::kAlive: return j->isAlive();
      case TaskQ::kTerminated: return j->StateInAny({taskstate::PredicateAt("isTerminated")});
      // The bound properties answer the badge's flags.
      case TaskQ::kEnclosing: return j->BadgeFlag("isEnclosingPyThread");
      case TaskQ::kAutoEnclosed: return j->BadgeFlag("isAutoEnclosed");
      case TaskQ::kCeasing: return j->isInLcCeaseMode();
    }
  }
  return pyx::Attr(task_, h.name(), pyx::truth);
}

// The task's `ceaseTLBState`.
inline py::object CeaseState(py::handle task_) {
  static pyx::Hop<_AbsCoreJob> hop("ceaseTLBState");
  if (_AbsCoreJob* j = hop.Native(task_)) return j->ceaseTLBState();
  return pyx::Attr(task_, hop.name());
}

// The task's `dHThrd` (a virtual: a bound subclass answers its own).
inline py::object HostThread(py::handle task_) {
  static pyx::Hop<_AbsCoreJob> hop("dHThrd", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* j = hop.Native(task_)) return j->dHThrd();
  return pyx::Attr(task_, hop.name());
}

// The task's `_utConn`.
inline py::object UtConn(py::handle task_) {
  static pyx::Hop<_AbsCoreJob> hop("_utConn");
  if (_AbsCoreJob* j = hop.Native(task_)) return j->_utConn();
  return pyx::Attr(task_, hop.name());
}

// The task's `jobEmblem`.
inline py::object Badge(py::handle task_) {
  static pyx::Hop<_AbsCoreJob> hop("jobEmblem");
  if (_AbsCoreJob* j = hop.Native(task_)) return j->jobEmblem();
  return pyx::Attr(task_, hop.name());
}

// The badge's flags, id and name (BadgeFlag, BadgeTaskID, BadgeName): assys/emblemhops.hpp.

// A bound member called in C++ where the host would have called it: a C++ error that the
// binding would have turned into the host's exception is turned into it here too, so that
// a caller that catches the host's errors sees what it saw before.
template <class F>
QYR_UNWIND_HANDLER py::object AsBound(F&& f_) {
  try {
    return f_();
  } catch (py::error_already_set&) {
    throw;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {  // the host ending this thread at exit
    throw;
#endif
  } catch (...) {
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) ||
        py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      throw py::error_already_set();
    throw;
  }
}

// The C++ object behind `obj_` for a hop's member, null also where the instance holds a
// member of that name of its own (which a look-up by name reaches first).
template <class T>
T* NativeOf(const pyx::Hop<T>& hop_, py::handle obj_) {
  T* p = hop_.Native(obj_);
  return p && !pyx::OnInstance(obj_, hop_.name().get()) ? p : nullptr;
}

// The API bookmark of a requesting task, as the task manager and a task's start, stop and
// join set and read it: in C++ while the task's class keeps the members, by name otherwise.
inline void SetBookmark(py::handle task_, py::handle bm_) {
  static const pyx::Hop<_AbsCoreJob> hop("_SetFwApiBookmark");
  if (_AbsCoreJob* j = NativeOf(hop, task_)) {
    j->_SetFwApiBookmark(py::reinterpret_borrow<py::object>(bm_));
    return;
  }
  task_.attr(hop.name())(bm_);
}

inline py::object BookmarkOf(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("fwApiBookmarkID");
  if (_AbsCoreJob* j = hop.Native(task_)) return j->fwApiBookmarkID();
  return task_.attr(hop.name());
}

// A task's start and join as the task manager asks them (`StartTask`, `JoinTask`): in C++
// on a class that keeps the runtime's member (its hooks still reach a Python override
// through the binding), by attribute otherwise.
inline py::object StartTask(py::handle task_, py::handle sem_, py::handle tskOpPCheck_, py::handle curTask_) {
  static const pyx::Hop<_AbsCoreJob> hop("StartTask");
  auto o = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  if (_AbsCoreJob* j = NativeOf(hop, task_)) return AsBound([&] { return j->StartTask(o(sem_), o(tskOpPCheck_), o(curTask_)); });
  return task_.attr(hop.name())(py::arg("semStart_") = sem_, py::arg("tskOpPCheck_") = tskOpPCheck_,
                                py::arg("curTask_") = curTask_);
}

inline py::object JoinTask(py::handle task_, py::handle timeout_, py::handle tskOpPCheck_, py::handle curTask_) {
  static const pyx::Hop<_AbsCoreJob> hop("JoinTask");
  auto o = [](py::handle h) { return py::reinterpret_borrow<py::object>(h); };
  if (_AbsCoreJob* j = NativeOf(hop, task_)) return AsBound([&] { return j->JoinTask(o(timeout_), o(tskOpPCheck_), o(curTask_)); });
  return task_.attr(hop.name())(py::arg("timeout_") = timeout_, py::arg("tskOpPCheck_") = tskOpPCheck_,
                                py::arg("curTask_") = curTask_);
}

// A module's member as `pyx::ImportAttr` reads it, kept (held) while the module's namespace
// keeps its version (any store into the namespace gives another): a class that a start asks
// for at each task. A module of another type, a dunder name or a name the namespace lacks
// is read by `pyx::ImportAttr` each time. Under the interpreter lock.
class ModuleMember {
 public:
  constexpr ModuleMember(const char* module_, const char* name_) : module_(module_), name_(name_) {}
  py::object Get() const {
    if (!mod_) mod_ = pyx::Import(module_).ptr();  // the import keeps its module for good
    if (Py_IS_TYPE(mod_, &PyModule_Type) && !(name_[0] == '_' && name_[1] == '_')) {
      PyObject* d = PyModule_GetDict(mod_);
      // For the process: a kept member is let go only with a change of the namespace (the
      // module's own, for good).
      if (!kept_) kept_ = new pyx::Memo<pyx::HeldObject, pyx::TagKey<0, 1>>("a module's member (ModuleMember)", "kept-module-member");
      const pyx::TagKey<0, 1> key = pyx::TagKey<0, 1>::Now().Dict(d);
      auto fresh = [this, d] {
        PyObject* n = pyx::refdetail::InternedName(name_);
        return pyx::HeldObject{py::reinterpret_borrow<py::object>(n ? PyDict_GetItem(d, n) : nullptr)};
      };
      if (const pyx::HeldObject* h = kept_->Find(key, fresh)) return h->obj;
      if (PyObject* n = pyx::refdetail::InternedName(name_)) {
        PyObject* hit = PyDict_GetItemWithError(d, n);
        if (hit) {
          py::object v = py::reinterpret_borrow<py::object>(hit);
          kept_->Keep(key, pyx::HeldObject{v});
          return v;
        }
        if (PyErr_Occurred()) throw py::error_already_set();
      } else {
        PyErr_Clear();
      }
    }
    return pyx::ImportAttr(module_, name_);
  }

 private:
  const char* module_ = nullptr;
  const char* name_ = nullptr;
  mutable PyObject* mod_ = nullptr;
  using Kept = pyx::Memo<pyx::HeldObject, pyx::TagKey<0, 1>>;
  mutable Kept* kept_ = nullptr;
};

}  // namespace qyr::jobhops
