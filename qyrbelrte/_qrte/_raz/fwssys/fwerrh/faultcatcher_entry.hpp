// What the error handler, its bins and the task error records read of an error log entry
// (`_FaultJournal`): in C++ where the entry's class keeps the runtime's member, else (an
// override in Python, another object such as an exception) by name. Need the GIL; what an
// entry raises passes to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

namespace errentry {
// An instance of the error log entry class (`_FaultJournal`).
bool IsErrorLog(py::handle obj_);
// `uniqueID`, `dtaskUID`, `shortMessage` and `errorCode` typed; any other name by name.
py::object Get(py::handle entry_, const char* name_);
enum class EntryFlag {
  kIsInvalid, kHasNoErrorImpact, kHasNoImpactByFrcLinkage, kIsPendingResolution, kIsFatalError, kIsClone,
  kHasErrorImpact, kIsUserError
};
bool Flag(py::handle entry_, EntryFlag f_);
// `Clone()`, `CleanUp()`, `_ForceCleanUp()`.
py::object Clone(py::handle entry_);
void CleanUp(py::handle entry_);
void ForceCleanUp(py::handle entry_);
// `_SetErrorImpact(impact_)`, `_UpdateErrorImpact(impact_)` and `_taskInstance`.
void SetImpact(py::handle entry_, _EErrorImpact impact_);
void UpdateImpact(py::handle entry_, _EErrorImpact impact_);
py::object TaskInstance(py::handle entry_);
bool IsForeignTaskError(py::handle entry_, py::handle myTID_);
bool IsMyTaskError(py::handle entry_, py::handle myTID_);
// The value of the entry's error impact; empty while it has none.
std::optional<int64_t> ImpactValue(py::handle entry_);
// Effective: at least eByUserError. Linkage: one of the two failure-cause linkage impacts.
bool IsEffective(int64_t impact_);
bool IsLinkage(int64_t impact_);
// The host's equality of two objects (ids, unique ids).
bool Equal(py::handle a_, py::handle b_);
// The entry's run number, or "-" when it has none.
std::string RunNumberText(py::handle entry_);
}  // namespace errentry

}  // namespace qyr
