#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"

#include <atomic>
#include <mutex>

namespace qyr {

namespace {
// The plain logging front's lines are counted for the run's summary through its port.
[[maybe_unused]] const bool kPlainCountFilled = [] {
  plainjournalport::Get().countLine = &journalroute::CountPlainLine;
  return true;
}();
}  // namespace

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
thread_local int tRefusing = 0;
// Fatal lines are rare: a plain mutex, a leaf (nothing is called under it).
std::mutex& RunFatalMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::optional<journalroute::RunFatalLine>& FirstRunFatal() {
  static auto* f = new std::optional<journalroute::RunFatalLine>();
  return *f;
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

void journalroute::CountPlainLine(int32_t groupValue_, std::string_view line_, std::optional<int64_t> code_) {
  const int i = SlotOf(groupValue_);
  if (i < 0) return;
  PlainCounts()[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
  if (i != 0 || tRefusing > 0) return;
  std::lock_guard<std::mutex> lock(RunFatalMutex());
  if (!FirstRunFatal()) FirstRunFatal() = RunFatalLine{std::string(line_), code_};
}

std::array<int64_t, 4> journalroute::PlainLines() {
  std::array<int64_t, 4> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = PlainCounts()[i].load(std::memory_order_relaxed);
  return out;
}

void journalroute::ResetPlainLines() {
  for (auto& c : PlainCounts()) c.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(RunFatalMutex());
  FirstRunFatal().reset();
}

journalroute::RefusalScope::RefusalScope() { ++tRefusing; }
journalroute::RefusalScope::~RefusalScope() { --tRefusing; }

std::optional<journalroute::RunFatalLine> journalroute::FirstRunFatalLine() {
  std::lock_guard<std::mutex> lock(RunFatalMutex());
  return FirstRunFatal();
}

py::object _AbsJournalHub::_sgltn() { return HubSlot().get(); }

void _AbsJournalHub::_SetSgltn(py::handle hub_) {
  py::object old = HubSlot().exchange(hub_ && !hub_.is_none() ? py::reinterpret_borrow<py::object>(hub_) : py::object());
  (void)old;  // dropped here, with the GIL held
}

}  // namespace qyr
