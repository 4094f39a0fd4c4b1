/*
 * Keeps the newest 10000 reports of the process in one deque behind a mutex: adding to a full
 * deque drops the oldest report, and reading hands out a copy.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journaltap.hpp"

#include <deque>
#include <mutex>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

namespace {
constexpr size_t kMaxTapReports = 10000;
std::mutex gReportTapLock;  // leaf
pyx::ForkLock<std::mutex> gReportTapLockFork(gReportTapLock, pyx::EForkLock::eFree);
std::deque<JournalReport>& TapReports() {
  // Allocated once and never destroyed, so a report added while static objects are being torn down
  // still finds a live deque.
  static auto* d = new std::deque<JournalReport>();
  return *d;
}
}  // namespace

void JournalTap::Add(JournalReport r) {
  std::lock_guard<std::mutex> g(gReportTapLock);
  auto& d = TapReports();
  if (d.size() >= kMaxTapReports) d.pop_front();
  d.push_back(std::move(r));
}

std::vector<JournalReport> JournalTap::Snapshot() {
  std::lock_guard<std::mutex> g(gReportTapLock);
  return std::vector<JournalReport>(TapReports().begin(), TapReports().end());
}

void JournalTap::Clear() {
  std::lock_guard<std::mutex> g(gReportTapLock);
  TapReports().clear();
}

}  // namespace qyr
