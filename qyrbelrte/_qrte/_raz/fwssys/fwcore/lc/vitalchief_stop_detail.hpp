// Helpers shared by the stop and join files of the lifecycle manager (internal).
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelink.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::lcstop::detail {

// The manager's private member `name_` (a field or a query), none when it has none.
inline py::object Fld(py::handle self_, const char* name_) {
  return py::getattr(self_, (std::string("_LcManager__") + name_).c_str(), py::none());
}
inline bool Flag(py::handle self_, const char* name_) { return pyx::Truth(Fld(self_, name_)); }
inline bool Ask(py::handle obj_, const char* name_) { return pyx::Truth(obj_.attr(name_)()); }

inline bool IsFullIPC(py::handle scope_) { return !scope_.is_none() && pyx::AttrTruth(scope_, "isFullIPC"); }

inline std::string MsgPrefix(py::handle self_) {
  py::object p = Fld(self_, "MSG_PREFIX");
  return p.is_none() ? std::string() : py::str(p).cast<std::string>();
}

// The frame of a booked keyboard interrupt: the prefix and `inner_`.
std::string KbiText(py::handle self_, const std::string& inner_);
// Books a keyboard interrupt (`e_` matches it) with `inner_`, or answers false for any
// other exception.
bool BookIfKbi(py::handle self_, const py::error_already_set& e_, const std::string& inner_);

// Texts of `items_` (their `str()`), joined by the shared separator.
std::string JoinTexts(py::handle items_);

}  // namespace qyr::lcstop::detail
