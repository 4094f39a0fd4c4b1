// What the task and thread profiles read of a runnable and of a connection while they check
// and commit their attributes: in C++ where the object is the runtime's own whose class
// keeps the member, by name otherwise (a stand-in, a Python override). Need the GIL.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::planhops {

// The runnable's `_rblType` (none for a none runnable) and `_utAgent`.
inline py::object RblType(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> hop("_rblType");
  return hopkit::Value(hop, rbl_, [](_AbsRunnable& r_) { return r_._rblType(); });
}
inline py::object RblAgent(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> hop("_utAgent");
  return hopkit::Value(hop, rbl_, [](_AbsRunnable& r_) { return r_._utAgent(); });
}
// `_RblSetTaskProfile(prf_)`.
inline void RblSetProfile(py::handle rbl_, py::handle prf_) {
  static const pyx::Hop<_AbsRunnable> hop("_RblSetTaskProfile");
  if (_AbsRunnable* r = hop.Native(rbl_)) return r->_RblSetTaskProfile(prf_);
  pyx::CallAttr(rbl_, hop.name(), prf_);
}

// A runnable kind's `isXTaskRunnable`: in C++ for a member of the kind enumeration.
inline bool KindIsXTask(py::handle kind_) {
  if (std::optional<_ERblType> k = pyx::EnumMemberOf<_ERblType>(kind_)) return rbltype::IsXTaskRunnable(*k);
  return pyx::Attr(kind_, "isXTaskRunnable"_n, pyx::truth);
}

// The connection's `_utAgent`.
inline py::object ConnAgent(py::handle conn_) {
  static const pyx::Hop<_IUTaskConn> hop("_utAgent", pyx::HopKind::kVirtual);
  return hopkit::Value(hop, conn_, [](_IUTaskConn& l_) { return l_._utAgent(); });
}

}  // namespace qyr::planhops
