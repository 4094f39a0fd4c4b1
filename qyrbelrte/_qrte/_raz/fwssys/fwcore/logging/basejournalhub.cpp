#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"

#include <atomic>

namespace qyr {

namespace {
// Never destroyed: the slot may still hold the manager when the process ends.
pyx::AnyThreadRef& HubSlot() {
  static auto* s = new pyx::AnyThreadRef();
  return *s;
}
std::array<std::atomic<int64_t>, 4>& PlainCounts() {
  static auto* c = new std::array<std::atomic<int64_t>, 4>();
  return *c;
}
int SlotOf(int32_t groupValue_) {
  switch (groupValue_) {
    case 70: return 0;
    case 60: return 1;
    case 50: return 2;
    case 30: return 3;
    default: return -1;
  }
}
}  // namespace

void journalroute::CountPlainLine(int32_t groupValue_) {
  const int i = SlotOf(groupValue_);
  if (i >= 0) PlainCounts()[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
}

std::array<int64_t, 4> journalroute::PlainLines() {
  std::array<int64_t, 4> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = PlainCounts()[i].load(std::memory_order_relaxed);
  return out;
}

void journalroute::ResetPlainLines() {
  for (auto& c : PlainCounts()) c.store(0, std::memory_order_relaxed);
}

py::object _AbsJournalHub::_sgltn() { return HubSlot().get(); }

void _AbsJournalHub::_SetSgltn(py::handle hub_) {
  py::object old = HubSlot().exchange(hub_ && !hub_.is_none() ? py::reinterpret_borrow<py::object>(hub_) : py::object());
  (void)old;  // dropped here, with the GIL held
}

}  // namespace qyr
