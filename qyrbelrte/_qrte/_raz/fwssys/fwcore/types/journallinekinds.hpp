// The kinds of a printed log line, its record type and its colour: the log types of every
// floor map onto them, so they stand below the errors and the logging.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// How severe a printed line is.
#define QYR_ELRTYPE_MEMBERS(X) \
  X(LR_FREE, 0)                \
  X(LR_TRC, 10)                \
  X(LR_DBG, 20)                \
  X(LR_INF, 30)                \
  X(LR_KPI, 40)                \
  X(LR_WNG, 50)                \
  X(LR_ERR, 60)                \
  X(LR_FTL, 70)
QYR_ENUM(_ELRType, int32_t, QYR_ELRTYPE_MEMBERS);

// The colour of a printed line.
#define QYR_ECOLORCODE_MEMBERS(X) \
  X(NONE, -1)                     \
  X(END, 0)                       \
  X(GREEN, 1)                     \
  X(BLUE, 2)                      \
  X(RED, 3)                       \
  X(YELLOW, 4)
QYR_ENUM(_EColorCode, int32_t, QYR_ECOLORCODE_MEMBERS);

constexpr bool IsColor(_EColorCode c) { return static_cast<int32_t>(c) > static_cast<int32_t>(_EColorCode::END); }
constexpr bool IsErrorLR(_ELRType t) { return static_cast<int32_t>(t) >= static_cast<int32_t>(_ELRType::LR_ERR); }

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELRType)
QYR_PY_ENUM_CASTER(qyr::_EColorCode)
