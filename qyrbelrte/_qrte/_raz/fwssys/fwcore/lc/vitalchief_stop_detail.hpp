// Helpers shared by the stop and join files of the lifecycle manager (internal).
#pragma once

#include <chrono>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelink.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::lcstop::detail {

using M = _LcManager;

inline bool IsFullIPC(py::handle scope_) { return vitalhops::IsFullIPC(scope_); }

// The frame of a booked keyboard interrupt: the prefix and `inner_`.
std::string KbiText(const std::string& inner_);
// Books a keyboard interrupt (`e_` matches it) with `inner_`, or answers false for any
// other exception.
bool BookIfKbi(const py::error_already_set& e_, const std::string& inner_);

// A wait's pause between two looks: until a task's state, the lifecycle's mode or shutdown
// or a stop request changed since `seen_` (the count read before the look at `lastLook_`),
// at most `span_`. Looks that such changes bring on come at most every 5 ms, so a burst of
// task starts and ends on other threads costs the wait few looks. Ctrl+C on the main thread
// raises from it. With `stepSeen_` (the count of the shutdown's steps read before the look),
// a step ends that spacing at once: a wait for the end of the shutdown does not sleep past it.
void PauseForChange(uint64_t seen_, std::chrono::steady_clock::time_point lastLook_, std::chrono::milliseconds span_,
                    std::optional<uint64_t> stepSeen_ = std::nullopt);

// Texts of `items_` (their `str()`), joined by the shared separator.
std::string JoinTexts(py::handle items_);

// The result banner of the run. The lifecycle state of a failed start names only which
// parts stopped: its set-up failure's own text (a Ctrl+C, a refused set-up) is added to the
// state text first, so the banner and the failure the front end reads name the cause.
void PrintRunResult();

}  // namespace qyr::lcstop::detail
