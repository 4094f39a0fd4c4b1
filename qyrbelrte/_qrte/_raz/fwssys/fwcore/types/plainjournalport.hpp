// What the plain logging front calls of the floors above it: the log redirection that takes
// its lines, the run's summary that counts them, the lifecycle's answer whether the
// coordinated shutdown stopped, and the reduced logging interface's report by code. Each
// part fills its entry when the core library loads; an entry not filled yet (only while the
// library's static objects are made) is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journallinekinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::plainjournalport {

struct Table {
  // Hands a line to the log redirection agent (GIL held).
  void (*putLine)(std::string_view text_, _EColorCode color_, _ELRType logType_) = nullptr;
  // Hands a record, a text or none with its colour and type, as given in Python (GIL held).
  void (*putRecord)(py::handle lrec_, py::handle color_, py::handle logType_) = nullptr;
  // Counts a printed line for the run's summary; any thread, any lock.
  void (*countLine)(int32_t groupAbsValue_, std::string_view line_, std::optional<int64_t> code_) = nullptr;
  // Whether the run-state object reports the coordinated shutdown as stopped (GIL held).
  bool (*runStopped)(py::handle runState_) = nullptr;
  // A report by code through the reduced logging interface; never throws.
  void (*twinReport)(bool bFatal_, _EFwErrorCode code_) = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

}  // namespace qyr::plainjournalport
