// Lifecycle execution phases and failure record. So far: the key-performance ids and the
// booking of the first set-up failure of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Milestones of a run booked in the start-up key-performance book.
enum class _ELcKpiID : int32_t {
  eFwStartRequest = 2411,
  eTextDBFirstFetch,
  eTextDBCreate,
  eLcConfigStart,
  eLcJournalFaceOperationalStart,
  eLcJournalFaceOperationalEnd,
  eLcConfigEnd,
  eLcBoostStart,
  eLcBoostEnd,
  eLcCustomSetupStart,
  eLcCustomSetupEnd,
  eMxtStartStart,
  eMxtStartEnd,
  eMxtStopped,
  eLcShutdownStart,
  eLcShutdownEnd,
  eJournalFaceCreate,
  eJournalFaceDestroy,
  eTerminalModeStart,
  eTerminalModeEnd,
  eAutoStopEnabledStart,
  eAutoStopEnabledEnd,
};

// The process-wide record of the first lifecycle failure of a run; so far only set-up
// failures. Any thread; never calls Python.
struct _LcFailure {
  // Books the code (and message) as the run's set-up failure unless one is booked
  // already; bForce_ replaces a booked one. Silent towards the caller.
  static void CheckSetLcSetupFailure(_EFwErrorCode errCode_, std::optional<std::string> errMsg_ = std::nullopt,
                                     bool bForce_ = false);
  // True while no failure is booked.
  static bool IsLcErrorFree();
  // Drops the booked failure (a new run starts error-free).
  static void _ClearInstance();
  // The booked set-up failure, if any.
  static std::optional<std::pair<_EFwErrorCode, std::string>> _GetLcSetupFailure();

  // The current lifecycle state as the state object's apply step publishes it after every
  // applied transition: its text form, the view of its first failure root cause (none
  // while it has none) and the number of root-cause records. Text and view are stored as
  // given (the count is for the run-time failure record); the getters answer the stored
  // objects, none before the first publication. Needs the GIL.
  static void _SetCurrentVitality(py::object curVitality_, py::object lcFRC_, int64_t numFRC_ = 0);
  static py::object _GetCurrentVitality();
  static py::object _GetCurrentLcFRC();
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcKpiID)
