// A framework task's queries as the hot paths of messaging read them (the runnable of its
// task, the hand-over of a send, the dispatcher): in C++ on the task's own class, which
// answers them as its Python properties do, and by attribute for any other object (a
// stand-in, or a class that defines the query in Python). Need the GIL.
#pragma once

#include <cstring>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::jobhops {

// The state predicate `name_` ("isRunning", ... the names of `taskstate::kPredicates`).
inline bool State(py::handle task_, const char* name_) {
  // One hop per predicate, in the order of the state holder's table.
  static pyx::Hop<_AbsCoreJob> hops[] = {
      pyx::Hop<_AbsCoreJob>("isStarted"),      pyx::Hop<_AbsCoreJob>("isPendingRun"),
      pyx::Hop<_AbsCoreJob>("isRunning"),      pyx::Hop<_AbsCoreJob>("isDone"),
      pyx::Hop<_AbsCoreJob>("isCanceled"),     pyx::Hop<_AbsCoreJob>("isFailed"),
      pyx::Hop<_AbsCoreJob>("isTerminated"),   pyx::Hop<_AbsCoreJob>("isTerminating"),
      pyx::Hop<_AbsCoreJob>("isPendingStopRequest"), pyx::Hop<_AbsCoreJob>("isPendingCancelRequest"),
      pyx::Hop<_AbsCoreJob>("isStopping"),     pyx::Hop<_AbsCoreJob>("isCanceling"),
      pyx::Hop<_AbsCoreJob>("isAborting")};
  for (pyx::Hop<_AbsCoreJob>& h : hops) {
    if (std::strcmp(h.name().c_str(), name_) != 0) continue;
    // The property answers StateAnswer, whose truth is the predicate.
    if (_AbsCoreJob* j = h.Native(task_)) return j->StatePredicate(name_);
    return pyx::FlagAttr(task_, h.name());
  }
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
      case TaskQ::kTerminated: return j->StatePredicate("isTerminated");
      // The bound properties answer the badge's flags.
      case TaskQ::kEnclosing: return j->BadgeFlag("isEnclosingPyThread");
      case TaskQ::kAutoEnclosed: return j->BadgeFlag("isAutoEnclosed");
      case TaskQ::kCeasing: return j->isInLcCeaseMode();
    }
  }
  return pyx::FlagAttr(task_, h.name());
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

// A task badge's flags and id, by the same rule.
enum class BadgeQ { kValid, kDrivingXTask, kExtQueue, kIntQueue, kRcTask };
inline bool BadgeFlag(py::handle badge_, BadgeQ q_) {
  using E = _JobEmblem;
  static const hopkit::FlagRow<E> rows[] = {{"isValid", &E::isValid},
                                            {"isDrivingXTask", &E::isDrivingXTask},
                                            {"isSupportingExternalQueue", &E::isSupportingExternalQueue},
                                            {"isSupportingInternalQueue", &E::isSupportingInternalQueue},
                                            {"isRcTask", &E::isRcTask}};
  return hopkit::Flag(rows[static_cast<int>(q_)], badge_);
}

inline py::object BadgeTaskID(py::handle badge_) {
  static pyx::Hop<_JobEmblem> hop("dtaskUID");
  if (const _JobEmblem* e = hop.Native(badge_)) return e->dtaskUID();
  return pyx::Attr(badge_, hop.name());
}
// The badge's `dtaskName`, none for a none badge.
inline py::object BadgeName(py::handle badge_) {
  static const pyx::Hop<_JobEmblem> hop("dtaskName");
  return hopkit::Value(hop, badge_, [](_JobEmblem& e_) { return e_.dtaskName(); });
}

}  // namespace qyr::jobhops
