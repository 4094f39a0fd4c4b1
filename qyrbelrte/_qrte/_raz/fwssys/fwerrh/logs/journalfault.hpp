// Log exceptions: `_JournalFault`, the runtime exception that carries one fatal log entry
// through a task, and its seven kinds, one per group of fatal log types. The exception
// owns the entry it encloses and answers its queries from it; the entry keeps the
// exception as its enclosing log exception.
//
// The classes are classes of the exception tree (qyrfault.hpp); the enclosed entry is the
// first own slot of the exception's state. All members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

namespace qyr::journalfault {

// The state slot of the enclosed fatal entry.
inline constexpr size_t kEntry = 0;

// The kinds, in the order of their declaration.
enum class Kind { Fatal, BadUse, ImplError, NotImplemented, SystemOpERR, SystemOpXCP, NestedError };
inline constexpr int kKindCount = 7;

py::object _JournalFault();
py::object KindClass(Kind k_);
bool IsJournalFault(py::handle obj_);

// What report processing passes to a kind's constructor (empty objects stand for none).
struct NewArgs {
  py::object errCode, taskName, taskID, shortMsg, longMsg, xrn, initByFE;
  bool bFwApiLog = false;
  // SystemOpXCP only.
  py::object sysOpXcp, xcpTraceback;
};
// A new log exception of one of the first six kinds.
py::object New(Kind k_, const NewArgs& args_);
// A new nested-error log exception: takes the main exception's entry over (the main
// exception no longer holds it) and encloses the nested one.
py::object NewNestedError(py::handle mainXcp_, py::handle nestedXcp_);

// The enclosed fatal entry, or none (an invalid entry is forgotten at this read).
py::object EnclosedFatalEntry(py::handle xcp_);
// Takes the entry out: the caller owns it from now on; none when there is none.
py::object DetachEnclosedFatalEntry(py::handle xcp_);

namespace detail {
void RegisterClass(int which_, py::handle cls_);  // 0: _JournalFault, 1 + Kind: the kinds
inline constexpr int kBase = 0;

void Init(py::handle self_, py::handle logType_, py::handle errCode_, py::handle taskName_, py::handle taskID_,
          py::handle shortMsg_, py::handle longMsg_, py::handle sysOpXcp_, py::handle xcpTraceback_,
          py::handle initByFE_, py::handle xrn_);
void NestedInit(py::handle self_, py::handle mainXcp_, py::handle nestedXcp_);
bool LogTypeIs(py::handle self_, _ELogType t_);
py::object EntryQuery(py::handle self_, const char* prop_);
py::object CloneBase(py::handle cls_, py::handle self_);
bool IsEqual(py::handle self_, py::handle rhs_);
py::object ToString(py::handle self_);
void CleanUp(py::handle self_);
}  // namespace detail

}  // namespace qyr::journalfault
