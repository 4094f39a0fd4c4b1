#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"

namespace qyr {

namespace {
// Never destroyed: the slot may still hold the manager when the process ends.
pyx::AnyThreadRef& Slot() {
  static auto* s = new pyx::AnyThreadRef();
  return *s;
}
}  // namespace

py::object _AbsJournalHub::_sgltn() { return Slot().get(); }

void _AbsJournalHub::_SetSgltn(py::handle hub_) {
  py::object old = Slot().exchange(hub_ && !hub_.is_none() ? py::reinterpret_borrow<py::object>(hub_) : py::object());
  (void)old;  // dropped here, with the GIL held
}

}  // namespace qyr
