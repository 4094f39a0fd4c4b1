// Internal helpers shared by the lifecycle manager's and the dependency manager's source files.
#pragma once

#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::vitalchief_detail {

// The collaborators' Python classes and functions, read at each use (a test may replace one).
inline constexpr const char* kLc = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.";
py::object LcAttr(const char* module_, const char* name_);
inline py::object Scope(_ELcScope s_) { return pyx::EnumObject(s_); }
// Read through the class at each use (a test may replace its operation).
inline py::object TargetScope() { return pyx::CallAttr(LcAttr("vitalterms", "_LcConfig"), "GetTargetScope"_n); }

using namespace shortnames;
using RV = _ERunVitality;

inline bool ErrorFree() { return _LcFailure::IsLcErrorFree(); }
inline void Book(EC code_) { _LcFailure::CheckSetLcSetupFailure(code_); }
inline void Book(EC code_, const std::string& msg_) { _LcFailure::CheckSetLcSetupFailure(code_, msg_); }
// Books with a text identifier as the message (the failure record looks its text up).
inline void BookWK(EC code_, K key_) { _LcFailure::CheckSetLcSetupFailure(pyx::EnumObject(code_), pyx::EnumObject(key_)); }
using report::Fatal;

// The compact name of an enumeration member (or its text form).
inline std::string Compact(py::handle member_) {
  py::object n = pyx::Attr(member_, "compactName", pyx::orValue(py::none()));
  return n.is_none() ? pyx::Str(py::str(member_)) : pyx::Str(py::str(n));
}
// The owner-protected clean-up of `obj_` with `pass_`, when `obj_` is set.
inline void EndWith(py::handle obj_, py::handle pass_) {
  // The owner's clean-up each class binds for itself: by its name.
  if (!obj_.is_none()) pyx::CallAttr(obj_, "CleanUpByOwnerRequest"_n, pass_);
}

}  // namespace qyr::vitalchief_detail
