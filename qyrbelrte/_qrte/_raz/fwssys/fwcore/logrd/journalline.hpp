// Vocabulary of one printed log line: its record type and its colour (least form: the
// enumerations; the printable record itself comes with the log redirection).
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// How severe a printed line is.
enum class _ELRType : int32_t {
  LR_FREE = 0,
  LR_TRC = 10,
  LR_DBG = 20,
  LR_INF = 30,
  LR_KPI = 40,
  LR_WNG = 50,
  LR_ERR = 60,
  LR_FTL = 70,
};

// The colour of a printed line.
enum class _EColorCode : int32_t {
  NONE = -1,
  END = 0,
  GREEN = 1,
  BLUE = 2,
  RED = 3,
  YELLOW = 4,
};

constexpr bool IsColor(_EColorCode c) { return static_cast<int32_t>(c) > static_cast<int32_t>(_EColorCode::END); }
constexpr bool IsErrorLR(_ELRType t) { return static_cast<int32_t>(t) >= static_cast<int32_t>(_ELRType::LR_ERR); }

// The ANSI sequence of a colour (END: the reset sequence), or nullptr for NONE.
const char* ColorSequence(_EColorCode c);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELRType)
QYR_PY_ENUM_CASTER(qyr::_EColorCode)
