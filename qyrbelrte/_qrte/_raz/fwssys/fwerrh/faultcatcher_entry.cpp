#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"

namespace qyr {

namespace {
constexpr const char* kFaultJournal = "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal";
}

namespace errentry {

bool IsErrorLog(py::handle obj_) {
  static pyx::OnceObject cls;
  return pyx::IsInstance(obj_, cls.Get([] { return pyx::ImportAttr(kFaultJournal, "_FaultJournal"); }));
}

py::object Get(py::handle entry_, const char* name_) { return entry_.attr(name_); }


std::optional<int64_t> ImpactValue(py::handle entry_) {
  py::object impact = entry_.attr("errorImpact");
  if (impact.is_none()) return std::nullopt;
  return pyx::IndexAsInt64(impact.attr("value"));
}

bool IsEffective(int64_t impact_) { return impact_ >= static_cast<int64_t>(_EErrorImpact::eByUserError); }

bool IsLinkage(int64_t impact_) {
  return impact_ == static_cast<int64_t>(_EErrorImpact::eNIByFrcLinkage) ||
         impact_ == static_cast<int64_t>(_EErrorImpact::eNIByFrcLinkageDueAbortCmd);
}

bool Equal(py::handle a_, py::handle b_) {
  int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string RunNumberText(py::handle entry_) {
  py::object xrn = entry_.attr("xrNumber");
  return xrn.is_none() ? std::string(_CommonDefines::_CHAR_SIGN_DASH) : pyx::Str(xrn);
}

}  // namespace errentry

}  // namespace qyr
