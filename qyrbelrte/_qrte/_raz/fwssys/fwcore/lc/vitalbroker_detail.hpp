// Helpers shared by the lifecycle proxy's files.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::vitalbroker {

inline constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbroker";

// A name bound in the module's namespace, looked up at each use.
inline py::object Bound(const char* name_) { return pyx::ImportAttr(kModule, name_); }

// `_IVitalBroker._sgltn`, the registered proxy of the process.
inline py::object Registered() { return py::type::of<_IVitalBroker>().attr("_sgltn"_n); }
inline void SetRegistered(py::handle proxy_) { py::setattr(py::type::of<_IVitalBroker>(), "_sgltn", proxy_); }

inline bool IsThis(py::handle obj_, const _VitalBroker* self_) {
  return py::isinstance<_VitalBroker>(obj_) && obj_.cast<const _VitalBroker*>() == self_;
}

inline bool HasMode(int32_t mask_, _ELcOpModeBitFlag flag_) { return (mask_ & static_cast<int32_t>(flag_)) != 0; }

// The main task's `dtaskName`, `dtaskUID` and `JoinTask(timeout_=...)`: in C++ on the
// runtime's task classes, by name on a stand-in or a Python override.
inline py::object MainTaskName(py::handle m_) {
  static const pyx::Hop<_AbsCoreJob> hop("dtaskName", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* j = hop.Native(m_)) return j->dtaskName();
  return pyx::Attr(m_, hop.name());
}
inline py::object MainTaskUID(py::handle m_) {
  static const pyx::Hop<_AbsCoreJob> hop("dtaskUID");
  if (_AbsCoreJob* j = hop.Native(m_)) return j->BadgeValue("dtaskUID");
  return pyx::Attr(m_, hop.name());
}
inline bool MainTaskEnclosesStartup(py::handle m_) {
  static const pyx::Hop<_AbsCoreJob> hop("isEnclosingStartupThread");
  if (pyx::IsNone(m_)) return false;
  if (_AbsCoreJob* j = hop.Native(m_)) return j->BadgeFlag("isEnclosingStartupThread");
  return pyx::Attr(m_, hop.name(), pyx::truth);
}
inline void MainTaskJoin(py::handle m_, py::object timeout_) {
  static const pyx::Hop<_AbsCoreJob> hop("JoinTask");
  if (_AbsCoreJob* j = hop.Native(m_)) {
    j->JoinTask(std::move(timeout_), py::none(), py::none());
    return;
  }
  pyx::Attr(m_, hop.name())(py::arg("timeout_") = timeout_);
}

}  // namespace qyr::vitalbroker
