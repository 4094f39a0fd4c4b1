// Lifecycle execution phases and failure record. So far: the key-performance ids.
#pragma once

#include <cstdint>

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

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcKpiID)
