// The coordinator of one coordinated shutdown: takes the ceasing tasks through the ceasing,
// pre-shutdown and shutdown gates, application tasks before framework tasks, each group
// within a share of the monitor's phase budget per task. Runs wholly on its caller's
// thread (the guard's, or the main task's when the main runnable drives the shutdown);
// takes no lock of its own and sleeps with the GIL released, holding none. The monitor,
// its records and the cease records are reached by typed hops (`vitalhops.hpp`: C++ for the
// runtime's own classes, the Python surface for scripted stand-ins and overrides); the wait
// budgets are the monitor class's, read by name (a subclass may set its own). What a
// monitor or record raises passes to the caller (the group's time-out is cleaned up).
#pragma once

#include <cstdint>
#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace qyr {

class _VitalHaltCoordinator {
 public:
  explicit _VitalHaltCoordinator(py::object lcMon_);

  void _ExecuteCoordinatedCeasingGate();
  void _ExecuteCoordinatedPreShutdownGate() { RunLaterGate(true); }
  void _ExecuteCoordinatedShutdownGate() { RunLaterGate(false); }
  // Opens the gate `eCeaseFlag_` (an `_ELcCeaseGateFlag`) for each application (XT) or
  // framework (FW) task of the lists that the ceasing gate fetched.
  void CoordinateCeasingGateXT(py::handle eCeaseFlag_) { CoordinateGroup(false, eCeaseFlag_); }
  void CoordinateCeasingGateFW(py::handle eCeaseFlag_) { CoordinateGroup(true, eCeaseFlag_); }

  py::object monitor() const { return f_.Get(kMon); }
  bool byMainRunnable() const { return bM_; }
  py::object fwList() const { return f_.Get(kFw); }
  py::object xtList() const { return f_.Get(kXt); }

 private:
  // A wait budget of the monitor's class, in milliseconds.
  int64_t Budget(const char* name_, int64_t own_) const;
  bool CsdsRunning() const;
  // One step more of the main task's cease alive counter, when the main runnable drives
  // and the monitor has a main-task record with a cease record.
  void KeepMainTaskAlive() const;
  void CoordinateGroup(bool fw_, py::handle eCeaseFlag_);
  // The pre-shutdown (true) or the shutdown gate.
  void RunLaterGate(bool preShutdown_);

  static constexpr size_t kMon = 0, kFw = 1, kXt = 2;
  pyx::RefFields<3> f_;  // __m, __act, __axt
  bool bM_ = false;  // __bM
};

// A gate of a coordinator: the runtime's own in C++, a subclass's override by name.
enum class ECoordGate { kCeasing, kPreShutdown, kShutdown };
void RunCoordGate(py::handle coord_, ECoordGate gate_);
// A coordinator for the monitor `mon_`, of the class its module holds at the call (tests put
// a stand-in class there).
py::object NewCoordinator(py::handle mon_);

}  // namespace qyr
