// Child-process connection (least form): the class-level process-manager slot `__pmi` of
// `_ForkLink` (a class attribute of the Python class) and its injection by the IPC deputy,
// which carries the class's access key. The slot is empty (none), installed (the manager) or
// retired (the manager's identity number, for the rest of the process).
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {
namespace forklink {

// Installs `pmi_` into an empty slot (any command but eDeInject) or retires an installed one
// (eDeInject): true. A wrong key (VFE_00953) or a command that does not fit the slot
// (VFE_00955): false, the slot unchanged.
bool _ClsDepInjection(py::handle cls_, py::handle dinjCmd_, py::handle ak_, py::handle pmi_);
// A manager is installed.
bool _IsAvailable(py::handle cls_);

}  // namespace forklink
}  // namespace qyr
