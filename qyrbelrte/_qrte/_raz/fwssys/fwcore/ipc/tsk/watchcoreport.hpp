// What the monitor's records (jobwatchboard.hpp) and the main task ask of the lifecycle
// monitor above them: its flags, whether its coordinated shutdown has reached the shutdown
// phase, the filing of a task's record and of a cease record, and whether an object is a
// monitor at all. The monitor's file (lc/lcmn/vitalwatchcore.cpp) fills the table when the
// core library loads, so it is whole before any module runs; each entry asks the runtime's
// own monitor in C++ and anything else by the member's name, as the hops it replaces did.
// Members need the GIL.
#pragma once

#include <memory>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _LcDynamicTLB;   // jobwatchboard.hpp
struct _LcFirstUpdate;  // jobwatchboard.hpp
class _JobTimeSheet;   // jobtimesheet.hpp

namespace vitalhops {
// The monitor's flags: `_isCsdsEnabled`, `_isCsdsByMR`, `_isCsdsRunning`, `isValid`,
// `_isDummyMonitor`, `_isCsdsManagedByMR`, `_isCsdsShutdownGateOpened`, `_isCsdsIdle`.
enum class MonQ { kCsdsEnabled, kCsdsByMR, kCsdsRunning, kValid, kDummy, kManagedByMR, kShutdownGate, kCsdsIdle };
}  // namespace vitalhops

namespace watchcoreport {

enum class Request { kShutdown, kFailureHandling };

struct Table {
  // The flag, false for none.
  bool (*flag)(py::handle mon_, vitalhops::MonQ q_) = nullptr;
  // `_isCsdsEnabled` of a linked monitor (not none): the runtime's own monitor's mode bit as
  // stored, read at every update of a record.
  bool (*csdsEnabled)(py::handle mon_) = nullptr;
  // The current shutdown phase (`_hpDivAC`) is the shutdown itself.
  bool (*atShutdownPhase)(py::handle mon_) = nullptr;
  // `_CreateTLB(tskInst_, tskBadg_, xcard_, bRUzar_)` answered as the task's dynamic record
  // (none when refused); the runtime's own monitor files a C++ record, handed through `held_`
  // when given (none answered then), with `first_` its first update.
  py::object (*createTLB)(py::handle mon_, py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                          py::handle bRUzar_, std::shared_ptr<_LcDynamicTLB>* held_,
                          const std::shared_ptr<_JobTimeSheet>& heldCard_, _LcFirstUpdate* first_) = nullptr;
  // `_CreateCeaseTLB(tskID_, md_, bEnding_)`.
  py::object (*createCeaseTLB)(py::handle mon_, py::handle taskID_, py::handle md_, py::handle bEnding_) = nullptr;
  // An instance of the monitor's class (or a subclass of it).
  bool (*isMonitor)(py::handle obj_) = nullptr;
  // A new sweep summary, made by the class the monitor's module binds (`_TlbSummary`).
  py::object (*newSummary)() = nullptr;

  // What the main service asks each cycle, on the runtime's own monitor (not a subclass
  // that scripts its answers) read from its state without its lock: the flag (`kCsdsEnabled`,
  // `kCsdsByMR`; any other as `flag` answers it), and whether the coordinated shutdown is idle.
  bool (*flagNow)(py::handle mon_, vitalhops::MonQ q_) = nullptr;
  bool (*idleNow)(py::handle mon_) = nullptr;
  // `_ActivateCsdsByMR(period_)`, the sweep `_Update(tlbSum_=...)` and
  // `_StopCoordinatedShutdown()`.
  void (*activateCsd)(py::handle mon_, py::handle period_) = nullptr;
  void (*sweep)(py::handle mon_, py::handle sum_) = nullptr;
  void (*stopCsd)(py::handle mon_) = nullptr;
  // The coordinator's ceasing gate, then its pre-shutdown and shutdown gates while the
  // coordinated shutdown runs (the coordinator made from its module at each use).
  void (*runGates)(py::handle mon_) = nullptr;
  // A shutdown request's `isShutdown` or `isFailureHandling` (not none).
  bool (*requestIs)(py::handle req_, Request r_) = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

inline bool Flag(py::handle mon_, vitalhops::MonQ q_) { return Get().flag(mon_, q_); }
inline bool CsdsEnabled(py::handle mon_) { return Get().csdsEnabled(mon_); }
inline bool AtShutdownPhase(py::handle mon_) { return Get().atShutdownPhase(mon_); }
inline bool IsMonitor(py::handle obj_) { return Get().isMonitor(obj_); }
inline py::object NewSummary() { return Get().newSummary(); }

}  // namespace watchcoreport
}  // namespace qyr
