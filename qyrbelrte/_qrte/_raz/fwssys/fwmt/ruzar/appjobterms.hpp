// What the application side knows of one application task: its execution state
// `_EUTaskXState` (the framework task's states condensed into nine) and the task mirror
// `_RUzarMirror`, the record that stands for the task and outlives its connection.
//
// The mirror holds references only: its fields are read and replaced one at a time under
// a leaf lock (no snapshot of several fields), and its own recursive lock `__l` guards the
// task-owned data alone, serialisation included. That lock releases the GIL while it
// waits. Nothing here calls Python under the leaf lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// Values 0 to 5 are those of the framework task states of the same meaning: the
// connection converts them by value.
#define QYR_EUTASKXSTATE_MEMBERS(X) \
  X(eUTInitialized, 0)              \
  X(eUTPendingRun, 1)               \
  X(eUTRunning, 2)                  \
  X(eUTDone, 3)                     \
  X(eUTCanceled, 4)                 \
  X(eUTFailed, 5)                   \
  X(eUTStopping, 6)                 \
  X(eUTCanceling, 7)                \
  X(eUTAborting, 8)
QYR_ENUM(_EUTaskXState, int32_t, QYR_EUTASKXSTATE_MEMBERS);

namespace utxstate {
using U = _EUTaskXState;
constexpr bool IsStarted(U s) { return s > U::eUTInitialized; }
constexpr bool IsPendingRun(U s) { return s == U::eUTPendingRun; }
constexpr bool IsRunning(U s) { return s == U::eUTRunning; }
constexpr bool IsDone(U s) { return s == U::eUTDone; }
constexpr bool IsCanceled(U s) { return s == U::eUTCanceled; }
constexpr bool IsFailed(U s) { return s == U::eUTFailed; }
constexpr bool IsTerminated(U s) { return s > U::eUTRunning && s < U::eUTStopping; }
constexpr bool IsStopping(U s) { return s == U::eUTStopping; }
constexpr bool IsCanceling(U s) { return s == U::eUTCanceling; }
constexpr bool IsAborting(U s) { return s == U::eUTAborting; }

// The predicates in their order of declaration, as the enumeration's properties.
inline constexpr std::pair<const char*, bool (*)(U)> kPredicates[] = {
    {"isUtStarted", IsStarted},       {"isUtPendingRun", IsPendingRun}, {"isUtRunning", IsRunning},
    {"isUtDone", IsDone},             {"isUtCanceled", IsCanceled},     {"isUtFailed", IsFailed},
    {"isUtTerminated", IsTerminated}, {"isUtStopping", IsStopping},     {"isUtCanceling", IsCanceling},
    {"isUtAborting", IsAborting}};

// The state the application side sees for a framework task state.
U FromJobState(_JobCondition::_EState s_);
// The display text of a state; the detached suffix follows when `bDetached_` holds and the
// state is not a terminated one.
std::string ToString(U s_, bool bDetached_);
}  // namespace utxstate

class _RUzarMirror {
 public:
  // The fields in their order of declaration (`__l` is the lock below).
  enum Field : size_t { kA, kUst, kXp, kC, kBS, kBR, kAn, kSr, kUid, kN, kUd, kCuid, kFieldCount };

  _RUzarMirror(py::handle aa_, py::handle xtCfg_, py::handle aliasName_, py::handle bRcTM_);

  py::object Get(Field f_) const { return fields_.Get(f_); }

  // False while no state is stored, else the stored state's predicate of that name.
  bool StatePredicate(bool (*pred_)(_EUTaskXState), const char* name_) const;
  bool mrIsConnected() const;
  py::object mrRUzarName() const;
  py::object StateText() const;
  std::string _ToString() const;

  void Set_mrAliasName(py::handle aliasn_) { fields_.Set(kAn, Ref(aliasn_)); }
  void Set_mrSelfCheckResult(py::handle scr_) { fields_.Set(kSr, Ref(scr_)); }
  // Stores a compound id (a tuple, which `CompoundTUID` is) once; anything else, or any
  // later value, is ignored.
  void Set_mrTaskCompUID(py::handle info_);

  void _MrUpdateConn(py::handle cc_, py::handle aa_, py::handle bSyncTask_);
  void _MrUpdateTaskID(py::handle tuid_, py::handle tname_);
  void _MrUpdateJobCondition(py::handle xtState_, bool bDetach_);

  // The task-owned data. Only data that the mirror serialised itself, or that was given as
  // serialised (bytes with `bSer_`), is restored on a read: bytes taken in as they are stay
  // bytes, so a read never runs code that came in as plain data.
  py::object _MrGetUData(bool bDeser_);
  void _MrSetUData(py::handle tskData_, bool bSer_);

  const std::shared_ptr<_RecursiveLockNoGil>& Lock() const { return l_; }

  // The references, shown to the garbage collector: a mirror and the configuration or
  // agent that holds it hold each other.
  int _GcVisit(visitproc visit, void* arg) const { return fields_.Visit(visit, arg); }
  void _GcClear() { fields_.Clear(); }

 private:
  static py::object Ref(py::handle h_) { return py::reinterpret_borrow<py::object>(h_); }

  pyx::RefFields<kFieldCount> fields_;
  std::shared_ptr<_RecursiveLockNoGil> l_;
  bool udSer_ = false;  // guarded by l_: the stored data is a serialised form
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EUTaskXState)
