// The identifiers of the runtime's texts; a member's value is its place in the list.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

enum class _ECoreWordingKey : int32_t {
#define QYR_TK(name) name,
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.def"
#undef QYR_TK
};

inline constexpr int kNumWordingKeys = 792;

// The identifier's name ("eMisc_Main"), or "" for a value outside the list.
const char* WordingKeyName(_ECoreWordingKey k);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ECoreWordingKey)
