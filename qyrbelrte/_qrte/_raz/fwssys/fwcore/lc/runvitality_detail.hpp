// Helpers shared by the files of `runvitality`.
#pragma once

#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::runvitality_detail {

// The reports of this module go through the plain logging front's Python functions, as a
// Python caller's would, and not through the shared `report::` helpers: a report here is
// the pair _XLogFatalEC + _LogOEC, and a fatal report may end the operation with the
// front's system exit while that mode is on (the helpers never raise); a replacement of a
// function in the front's module is honoured too. They take the GIL.
py::object Front(const char* name_);
// _LogOEC(True, code_).
void ReportCode(_EFwErrorCode code_);
// _XLogFatalEC(code_, text_), then _LogOEC(True, code_).
void ReportPair(_EFwErrorCode code_, py::handle text_);
void ReportPair(_EFwErrorCode code_, _ECoreWordingKey textID_, const std::vector<py::object>& args_ = {});

py::str Text(_ECoreWordingKey id_);
py::str Format(_ECoreWordingKey id_, const std::vector<py::object>& args_);

// The Python class of `_LcFailureIFImpl` and of `_ERunVitality`.
py::object FailureViewClass();
py::object RunVitalityClass();

// The class lock of `_LcFailure` (for the life of the process).
_RecursiveLockNoGil& ClassLock();

}  // namespace qyr::runvitality_detail
