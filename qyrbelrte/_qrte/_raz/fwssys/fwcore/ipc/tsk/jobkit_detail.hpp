// Helpers shared by the core files of the module `jobkit` (not for other modules).
#pragma once

#include <cstdint>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::jobkit_detail {

inline constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";

// The plain classes whose private attributes hold class-wide state.
enum class PyClass { TaskIDDefines, JobKit, Bag };
// A class of the module; loads the module when a C++ caller comes first.
py::handle ModuleClass(PyClass c);

// `item in seq`; what the comparison raises passes on.
bool Contains(py::handle seq, py::handle item);
// The value of an integer clamped to 64 bits (types/jobids.hpp).
using jobids::IntValue;
// The low 64 bits of an integer value (enough for every bit test of this module).
uint64_t LowBits(py::handle o);
py::object CurrentThread();
// The same where it is read from the host's table; empty otherwise.
py::object KnownCurrentThread();
// `threading.Thread` as the module holds it now.
py::object ThreadClass();
// id() of the object; none for none.
py::object Uid(py::handle o);
// A fatal report that carries only its code.

// The starts now waiting for their new thread's start event (for tests that need a
// starter in its wait).
int StartWaiters();

}  // namespace qyr::jobkit_detail
