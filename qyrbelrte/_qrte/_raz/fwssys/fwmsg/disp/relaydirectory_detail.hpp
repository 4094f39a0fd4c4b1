// Helpers shared by the core files of the dispatch registry module.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::relaydir {

inline py::object Borrow(py::handle v_) { return py::reinterpret_borrow<py::object>(v_); }

// The dispatch-agent interface and the message-header interface, looked up once.
py::handle DispAgentClass();
py::handle LetterHeaderClass();

// An agent's or a header's query, read by attribute; what it raises passes.

// An agent's queries: in C++ for a runnable whose class keeps them, else by attribute.
bool AgentOperating(py::handle agent_);
bool AgentFlag(py::handle agent_, const char* name_);  // `_isFwAgent`, `_isXTaskAgent`
py::object AgentTaskID(py::handle agent_);

}  // namespace qyr::relaydir
