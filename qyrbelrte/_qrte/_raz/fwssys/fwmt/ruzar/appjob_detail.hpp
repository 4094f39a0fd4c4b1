// What the files of the user task share: module names, the class's own name, truth reads
// and texts.
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::appjob_detail {

using EC = _EFwErrorCode;
using K = _ECoreWordingKey;

inline constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjob";
inline constexpr const char* kLinkModule = "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjoblink";
inline constexpr const char* kTermsModule = "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjobterms";
inline constexpr const char* kAddonModule = "qyrbelrte._qrte._raz.fwssys.fwmt.jobsettingsaddon";
inline constexpr const char* kWeaveFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";
// The user task's own class: the name in its messages and its default alias name.
inline constexpr const char* kClassName = "_AppJob";

// The connection's class, resolved once (its module imported first, as the look-up by name
// did); its class attributes stay there (scripts and tests may write them).
inline py::handle LinkClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kLinkModule, "_AppJobLink"); });
}


inline std::string Text(K id_) { return _CoreWordingVault::GetText(id_); }
inline std::string Text(K id_, const std::vector<std::string>& args_) {
  return _CoreWordingVault::FormatText(id_, args_);
}

// The run-state record's answer whether the framework has begun to stop (its stop mode
// running or expired, or a coordinated shutdown running or stopped), asked by attribute.
bool FwStopping();

// A text that ends with the underscore character.
inline bool EndsWithUnderscore(py::handle v_) {
  if (!PyUnicode_Check(v_.ptr())) return false;
  // The text's own UTF-8 form (kept by the host; a text it cannot encode raises as a copy would).
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v_.ptr(), &n);
  if (!s) throw py::error_already_set();
  return n > 0 && s[n - 1] == _CommonDefines::_CHAR_SIGN_UNDERSCORE[0];
}

}  // namespace qyr::appjob_detail
