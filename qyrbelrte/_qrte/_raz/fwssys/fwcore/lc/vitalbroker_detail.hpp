// Helpers shared by the lifecycle proxy's files.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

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

}  // namespace qyr::vitalbroker
