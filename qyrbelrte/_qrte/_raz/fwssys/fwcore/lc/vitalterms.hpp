// Lifecycle definitions. So far: the lifecycle component ids that the runnable kinds map to.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Lifecycle component ids: five groups whose heads lie 100 apart; the further members of a
// group count down from its head.
enum class _ELcCompID : int32_t {
  eVitalChief = -7311,
  eTMgr = -7411,
  eFwSrv = -7511,
  eXTask = -7611,
  eMiscComp = -7711,
  eCoreHead = -7512,
  eFwDspr = -7513,
  eProcMgr = -7514,
  eFwLogRD = -7515,
  eTmrMgr = -7516,
  eMainXTask = -7613,
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCompID)
