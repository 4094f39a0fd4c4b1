// Task timing card: a task's unique name, run-phase period, maximum processing time of one
// run-phase cycle, cease cycle, flags, start arguments and the revised processing time per
// lifecycle-monitor cycle that the monitor uses as the task's life-sign budget.
//
// Time spans given to the card: an integer counts milliseconds, a floating-point number
// seconds, a `_Timeout` its own span; the card keeps whole milliseconds. Failures are
// reported through the plain logging front and leave the card invalid.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _JobTimeSheet : public _AbsSlotsObject {
 public:
  static constexpr const char* kClassName = "_JobTimeSheet";
  static constexpr bool _bDEFAULT_STRICT_TIMING = false;
  static constexpr bool _bDEFAULT_LC_FAILURE_REPORT_PERMISSION = true;
  static constexpr int64_t _DEFAULT_CEASE_CYCLE_TIMESPAN_MS = 20;
  static constexpr int64_t _DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 200;
  static constexpr int64_t _PROC_TIMESPAN_DEVIATION_FACTOR = 10;
  static constexpr int64_t _PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD = 5;
  static constexpr int64_t _LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS = 20;
  static constexpr int64_t _DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS = 50;

  // The constructor's arguments; every one may be none.
  struct Args {
    py::object uniqueName_ = py::none();
    py::object runPhaseFreqMS_ = py::none();
    py::object runPhaseMPTMS_ = py::none();
    py::object cceaseFreqMS_ = py::none();
    py::object bStrictTiming_ = py::none();
    py::object bFRPermission_ = py::none();
    py::object bLcMonitor_ = py::none();
    py::object xtPrfExt_ = py::none();
    py::object cloneBy_ = py::none();
  };
  // Never fails outright: answers a valid or an invalid card.
  static std::shared_ptr<_JobTimeSheet> Create(const Args& a_);

  bool isValid() const;
  std::optional<bool> isLcFailureReportPermissionEnabled() const;
  // Ignored on an invalid card and for anything but a boolean.
  void SetLcFailureReportPermission(py::handle bEnabled_);
  // The positional / keyword start arguments; an empty one is stored first when there is none.
  py::object args();
  py::object kwargs();
  py::object uniqueName() const;
  std::optional<int64_t> runPhaseFreqMS() const;
  std::optional<int64_t> runPhaseMaxProcTimeMS() const;
  std::optional<int64_t> cyclicCeaseTimespanMS() const;
  // Setters: nothing on an invalid card or for a span that does not convert; 0 is stored.
  void SetRunPhaseFreqMS(py::handle timespanMS_);
  void SetRunPhaseMaxProcTimeMS(py::handle timespanMS_);
  void SetCyclicCeaseTimespanMS(py::handle timespanMS_);

  void _SetStartArgs(py::tuple args_, py::dict kwargs_);
  void _UpdateUniqueName(py::handle uniqueName_);
  // The revised processing time per monitor cycle plus one run-phase period; none for an
  // invalid card.
  std::optional<int64_t> _revisedPerLcMonCycleTotalProcTimespanMS() const;
  // A new valid card, or null.
  std::shared_ptr<_JobTimeSheet> _Clone();
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  // The class-wide lifecycle-monitor run pause (none until injected), and the pause in
  // effect (50 ms while none is injected).
  static std::optional<int64_t> _GetLcMonitorCyclicRunPauseTimespanMS();
  static int64_t _GetLcMonCyclicRunPauseTimespanMS();
  static bool _ClsDepInjection(py::handle dinjCmd_, py::handle runPauseTimespanMS_);
  static int64_t _GetDeviatedTimespan(int64_t timespan_);
  // Counts the changes of any card's values: the lifecycle monitor's sweep skips its walk
  // while no card it reads changed.
  static uint64_t ChangeEpoch() { return gChanges.load(std::memory_order_acquire); }

  bool _isInvalid() const { return !isValid(); }
  void _CheckForReCalculation();
  void _RecalculateRevisedAttributes();
  std::optional<int64_t> _rmp() const;
  std::optional<int64_t> _rmp2() const;
  std::optional<bool> _bR() const;
  std::optional<bool> _bS() const;
  // The start arguments as stored (none until set or first read).
  py::object _a() const { return GetRef(a_); }
  py::object _k() const { return GetRef(k_); }

  // Use Create(); public for std::make_shared.
  _JobTimeSheet() = default;

 private:
  struct Values {
    std::optional<bool> bR, bS, bP;
    std::optional<int64_t> cf, mp, rf, rmp, rmp2;
  };
  Values Get() const;
  template <class F>
  void Change(F f) {
    {
      std::lock_guard<pyx::BriefLock> g(m_);
      f(v_);
    }
    gChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  void SetRef(pyx::AnyThreadRef& r, py::object v);
  py::object GetRef(const pyx::AnyThreadRef& r) const;
  // A setter of one of the three time values.
  void SetSpan(std::optional<int64_t> Values::*field_, py::handle timespanMS_);
  // Copies a valid source card (its pending revision brought up to date first).
  void CopyFrom(_JobTimeSheet& src_);
  // Construction steps after the clone step.
  void Build(const Args& a_, py::object name_);

  mutable pyx::BriefLock m_;  // leaf: guards the fields, never held while Python runs
  pyx::ForkLock<pyx::BriefLock> mFork_{m_, pyx::EForkLock::eFree};
  Values v_;
  pyx::AnyThreadRef a_, k_, un_;
  static inline std::atomic<uint64_t> gChanges{0};
};

}  // namespace qyr
