// Helpers shared by the core files of `corerelay` (not part of its interface).
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::corerelay {

using K = _ECoreWordingKey;
using Code = _EFwErrorCode;


// A text filled by the host's str.format (a header shows its text form).
inline std::string Text(K k_, const std::vector<py::object>& args_) {
  return _CoreWordingVault::FormatTextPy(k_, args_).cast<std::string>();
}
inline void Warn(K k_, const std::vector<py::object>& args_) { journalface::_LogWarning(Text(k_, args_)); }
inline void UserError(Code c_, K k_, const std::vector<py::object>& args_) {
  journalface::_LogErrorEC(c_, Text(k_, args_));
}

// The host's bytes conversion of a value.
inline py::object Bytes(py::handle v_) {
  PyObject* b = PyBytes_FromObject(v_.ptr());
  if (!b) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(b);
}

inline bool Contains(py::handle seq_, py::handle v_) {
  const int r = PySequence_Contains(seq_.ptr(), v_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The agent task id of a target's dispatch agent.
inline py::object AgentTaskID(py::handle target_) { return target_.attr("_dispatchAgent").attr("_agentTaskID"); }

// The agent task ids of the targets as texts, joined with the shared separator.
std::string JoinedTaskIDs(py::handle targets_);

}  // namespace qyr::corerelay
