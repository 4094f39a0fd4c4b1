// What the error processing and the log manager read of the lifecycle proxy's request
// snapshot (`_ProxyInfo`), of its task views (`_TaskInfo`) and of the proxy itself: in C++
// on the runtime's own objects, by the member's name on anything else. The lifecycle's
// terms and proxy fill the table when the core library loads, so it is whole before any
// module runs. Members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::taskviewport {

// The snapshot's two views, then the view's members (each named as its Python member).
enum class Field { kCur, kHead, kUID, kName, kXrn, kPhase, kTask, kError, kConn, kEmblem, kImpactMutex };
enum class Flag { kAutoEnclosed, kCeasing, kDriving };

struct Table {
  py::object (*value)(py::handle view_, Field which_) = nullptr;
  bool (*flag)(py::handle view_, Flag which_) = nullptr;
  // The snapshot the runtime's own proxy keeps for a task's escaped exception; none for any
  // other object.
  py::object (*escapedXcpInfo)(py::handle proxy_) = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

inline py::object Value(py::handle view_, Field which_) { return Get().value(view_, which_); }
inline bool Truth(py::handle view_, Flag which_) { return Get().flag(view_, which_); }
inline py::object EscapedXcpInfo(py::handle proxy_) { return Get().escapedXcpInfo(proxy_); }

}  // namespace qyr::taskviewport
