// What the files of the connection share: the modules whose classes it reaches by
// attribute at each use, and small helpers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr::forklink::detail {

inline constexpr const char* kLinkModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forklink";
inline constexpr const char* kTokenModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkjobroster";
inline constexpr const char* kInfoModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkinfoswap";
inline constexpr const char* kTermsModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkterms";
inline constexpr const char* kStateModule = "qyrbelrte._qrte._raz.fwssys.fwmp.forkcondition";
inline constexpr const char* kSpawnModule = "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule";

// A class of the child-process interfaces module.
py::object Face(const char* name_);
// `module_.name_`, read at each use.
py::object Attr(const char* module_, const char* name_);
inline py::object FaultClass(const char* name_) { return pxs::FaultClass(name_); }
// The text of `key_` filled with the positional values.
std::string Text(_ECoreWordingKey key_, const std::vector<py::object>& args_);
// The state member of an object (none, or not a state: nullopt).
std::optional<_EPState> StateOf(py::handle st_);
bool IsTerminated(py::handle st_);

// A duplicate of a host process's end descriptor (readable once the process has ended), -1
// when it has none; the caller closes it. A duplicate stays valid when the host process
// object is closed meanwhile.
int DupSentinel(py::handle hproc_);
// Waits until `fd_` is readable or `span_` has passed, with the GIL given up; on the main
// thread in short slices after which the signal handlers run (a Ctrl+C raises). Without a
// descriptor (-1) it waits the span.
void WaitEnd(int fd_, std::chrono::nanoseconds span_);

}  // namespace qyr::forklink::detail
