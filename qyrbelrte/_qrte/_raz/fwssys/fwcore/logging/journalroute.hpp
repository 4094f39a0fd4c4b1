// How the logging interfaces' stand-ins (journalface, twinjournalface) route the runtime's
// own reports, and the counts and hooks around it.
//
// A report (an error code first, or a warning or an info) goes to the published log
// manager as an entry of the framework's log type (the signed code in the line), filtered
// by its level, counted and printed, without the manager's API lock or task snapshot, so
// that any thread may report from under any runtime lock. Without a manager (before it is
// made, after it ended, in a child) the plain logging front prints it, without taking a
// fatal one for the first fatal error of the run (that record steers the lifecycle). A
// report never raises, never disturbs a pending Python error of its caller, takes the GIL
// when the caller does not hold it, and one made while another is being routed on the same
// thread is printed plainly, never routed again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"

namespace qyr::journalroute {

// `xcp_`, `tb_`: the exception of a failed system operation and its traceback.
void RouteReport(_ELogType lt_, std::string_view msg_, std::optional<_EFwErrorCode> code_,
                 py::handle xcp_ = py::handle(), std::string_view tb_ = {});

// The plain logging front's print path for such a report: the line as `_VPrint` makes it,
// a fatal one not recorded as the run's first fatal error. Needs the GIL; never raises the
// system exit.
using plainjournalface::PrintPlainReport;

// The lines that the plain logging front printed since the published log manager came
// (the manager counts its own entries; the run's summary counts both), by the line's log
// type group (`_absValue` 70, 60, 50, 30: FTL, ERR, WNG, INF; others are not counted).
// Lock-free but for a fatal line (a leaf mutex): the print path counts from any thread, under
// any lock.
// `line_`, `code_`: a fatal line's text and code, kept for the first one that is no refusal.
void CountPlainLine(int32_t groupAbsValue_, std::string_view line_ = {}, std::optional<int64_t> code_ = std::nullopt);
std::array<int64_t, 4> PlainLines();  // FTL, ERR, WNG, INF
void ResetPlainLines();

// While one lives on a thread, the fatal lines it prints refuse the application's request
// (a definition refused for the object it was given): printed and counted as any, but no
// failure of the run. Nests.
class RefusalScope {
 public:
  RefusalScope();
  ~RefusalScope();
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;
};

// The first fatal line counted since the published log manager came that refused nothing.
struct RunFatalLine {
  std::string line;
  std::optional<int64_t> code;
};
std::optional<RunFatalLine> FirstRunFatalLine();

// The end of a run, after its last line: the log redirection writes what its TCP sink
// holds and ends the peer's stream (defined with the redirection service). Never raises.
void EndOfRunStreams();

}  // namespace qyr::journalroute
