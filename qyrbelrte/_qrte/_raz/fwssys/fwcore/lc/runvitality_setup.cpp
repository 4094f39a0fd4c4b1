// The set-up failure: normalisation of code and message, and its text.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace runvitality_detail;

namespace {

// Brings whatever code and message a caller hands in to a pair fit for the fields, by replacing
// and reporting bad input rather than refusing it. The code is judged by predicates looked up in a
// Python module at each call; the message is judged here by type and content. The text form reads
// the two fields back and puts a dash where there is no message.
constexpr const char* kTermsModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms";

// A predicate of the logging definitions' `_LogErrorCode`, by its truth value.
bool CodePredicate(const char* name_, py::handle code_) {
  return pyx::Truth(pyx::ImportAttr(kTermsModule, "_LogErrorCode").attr(name_)(code_));
}

// Python's strip decides what blank means, so an empty string and one of spaces and tabs both
// count.
bool IsBlank(py::handle text_) { return py::len(pyx::CallAttr(text_, "strip"_n)) == 0; }

}  // namespace

// Both values are settled in locals first and stored together at the end, so a conversion that
// throws leaves the old pair in place.
void _LcSetupFailure::_Update(py::handle errCode_, py::handle errMsg_) {
  py::object code = py::reinterpret_borrow<py::object>(errCode_);
  // An enum member is reduced to its integer; any other object reaches the predicates as it was
  // passed.
  if (auto m = pyx::EnumMemberOf<_EFwErrorCode>(errCode_)) code = py::int_(toSInt(*m));
  // The anonymity test is asked only of a code that passed the validity test.
  if (!CodePredicate("_IsValidFwErrorCode", code) || CodePredicate("_IsAnonymousErrorCode", code)) {
    ReportCode(_EFwErrorCode::FE_LCSF_999);
    code = py::int_(toSInt(_EFwErrorCode::FE_LCSF_999));
  }
  py::object msg;
  if (PyUnicode_Check(errMsg_.ptr()) && !IsBlank(errMsg_)) {
    msg = py::reinterpret_borrow<py::object>(errMsg_);  // kept as passed, not trimmed
  } else if (errMsg_.is_none()) {
    // None is an accepted way to give no message and is not reported, whereas a blank string ends
    // as the same dash with a report.
    msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  } else if (!PyUnicode_Check(errMsg_.ptr())) {
    ReportCode(_EFwErrorCode::VFE_00328);
    // The object is reported but its text is kept: a message of 42 is stored as "42".
    msg = py::str(errMsg_);
  } else {
    ReportCode(_EFwErrorCode::VFE_00329);
    msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  }
  f_.Set(kC, std::move(code));
  f_.Set(kM, std::move(msg));
}

void _LcSetupFailure::_ClearLcFailure() {
  f_.Set(kC, py::none());
  f_.Set(kM, py::none());
}

py::object _LcSetupFailure::ToString(const std::string& className_) const {
  if (!isValid()) return py::none();
  // Drops the first character, so "_LcSetupFailure" reads "LcSetupFailure". An empty name is
  // passed through because substr(1) on it would throw.
  py::str name(className_.empty() ? className_ : className_.substr(1));
  py::object code = f_.Get(kC);
  py::object msg = f_.Get(kM);
  py::str head = code.is_none() ? Format(_ECoreWordingKey::eMisc_Shared_FmtStr_010, {name})
                                : Format(_ECoreWordingKey::eMisc_Shared_FmtStr_003, {name, code});
  if (msg.is_none()) msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  return head + Format(_ECoreWordingKey::eMisc_Shared_FmtStr_016, {msg});
}

}  // namespace qyr
