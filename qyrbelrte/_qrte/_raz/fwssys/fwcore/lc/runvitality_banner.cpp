// The lifecycle result banner: printed once per process (unless forced) at the end of a
// run, green for a failure-free run, red for a failed one.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace runvitality_detail;
using K = _ECoreWordingKey;

namespace {

void Put(py::handle text_, bool bErrorFree_) {
  Front("_PutLR")(text_, py::arg("color_") = py::cast(bErrorFree_ ? _EColorCode::GREEN : _EColorCode::RED),
                  py::arg("logType_") = py::cast(bErrorFree_ ? _ELRType::LR_FREE : _ELRType::LR_FTL));
}

// Every line of the state text as a detail line of its own: line feed, short dash line,
// blank, the line; the first line after a tab.
py::str StateDetail(py::handle state_) {
  const std::string sep = std::string(_CommonDefines::_CHAR_SIGN_LF) + _CommonDefines::_DASH_LINE_SHORT +
                          _CommonDefines::_CHAR_SIGN_SPACE;
  py::str lf(_CommonDefines::_CHAR_SIGN_LF);
  py::object text = lf + py::str(_CommonDefines::_CHAR_SIGN_TAB) + py::str(state_);
  return py::str(sep).attr("join"_n)(text.attr("split"_n)(lf));
}

}  // namespace

void _LcFailure::_PrintLcResult(bool bForcePrint_) {
  if (_IsResultPrinted() && !bForcePrint_) return;
  auto rec = _GetInstance();
  bool errorFree = IsLcErrorFree();
  const bool noRecord = !rec;
  if (noRecord != errorFree) {
    ReportPair(_EFwErrorCode::VFE_00976, K::eLogMsg_LcFailure_TID_015, {py::bool_(noRecord), py::bool_(errorFree)});
    // A run that the record or the history calls failed is shown failed.
    errorFree = errorFree && noRecord;
  }
  if (errorFree && _IsSilentMode() && !bForcePrint_) return;
  _SetResultPrinted(true);

  if (!errorFree && _CoreWordingVault::GetCreateStatus() != _ETextDBCreateStatus::eTDBCreated) {
    // Without texts only a set-up failure is shown, by its own text form.
    if (rec && rec->_isLcSetupFailure()) Put(rec->ToString(), false);
    return;
  }
  py::object line = Format(K::eLogMsg_LcFailure_TID_016,
                           {runvitality_detail::Text(errorFree ? K::eMisc_LcResultSuccess : K::eMisc_LcResultFailed)});
  py::object state = _GetCurrentVitality();
  if (!state.is_none()) {
    line = line + StateDetail(state);
  } else if (rec) {
    line = line + py::str(std::string(_CommonDefines::_CHAR_SIGN_LF) + _CommonDefines::_DASH_LINE_SHORT +
                          _CommonDefines::_CHAR_SIGN_SPACE + _CommonDefines::_CHAR_SIGN_TAB) +
           rec->ToString();
  }
  py::str banner = Format(K::eLogMsg_LcFailure_TID_017,
                          {py::str(_CommonDefines::_DASH_LINE_LONG), line, py::str(_CommonDefines::_DASH_LINE_SHORT),
                           py::str(_CommonDefines::_DASH_LINE_LONG)});
  Put(banner, errorFree);
}

}  // namespace qyr
