// What the files of the connection share: the classes of its modules (resolved once), the
// typed reaches to its records and its agent, and small helpers.
//
// The state object (`_ForkCondition`), the data-exchange record (`_PxsDataExchange`) and
// the agent (`_XProcessAgent`) are reached in C++ where the object is the runtime's and its
// class keeps the member; a double or a class that replaces the member is asked by name.
// The token (`_FwPxsToken`, a Python class whose members are C++ functions) and the classes
// with static members (token manager, seed, start-method rule) the same way: the C++
// function unless the class has the member replaced (tests replace some).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The task kit: a connection books its process id, checks its alias and sleeps as a task does.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::forkends {
class ChildEnd;
}

namespace qyr::forklink::detail {

inline constexpr const char* kLinkModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forklink";
inline constexpr const char* kTokenModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkjobroster";
inline constexpr const char* kInfoModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkinfoswap";
inline constexpr const char* kTermsModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkterms";
inline constexpr const char* kStateModule = "qyrbelrte._qrte._raz.fwssys.fwmp.forkcondition";
inline constexpr const char* kSpawnModule = "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule";

// A class of the child-process interfaces module.
py::object Face(const char* name_);
// The classes the connection makes or calls, resolved at their first use.
py::handle TokenMgrClass();
py::handle TokenClass();
py::handle SeedClass();
py::handle SpawnRuleClass();
py::handle StateClass();
py::handle ExitDataClass();
// Whether the class object `cls_` keeps the members `keeps_` checks as made in C++.
template <size_t N>
bool ClassKeeps(py::handle cls_, pyx::KeepsCpp<N>& keeps_) {
  return PyType_Check(cls_.ptr()) && keeps_(reinterpret_cast<PyTypeObject*>(cls_.ptr()));
}

// ---- the state object ------------------------------------------------------------------
py::object LinkStateID(py::handle st_);                     // GetPStateID()
void LinkSetStateID(py::handle st_, py::handle state_);     // SetGetPStateID(state)
void LinkUnsetHost(py::handle st_);                         // _UnsetHostProcess()
void LinkCleanUpState(py::handle st_);                      // CleanUp()
// ---- the data-exchange record ----------------------------------------------------------
bool LinkRecordValid(py::handle dx_);                       // isValid
bool LinkRecordSetArgs(py::handle dx_, py::args args_, py::kwargs kwargs_);  // _SetPStartArgs
void LinkRecordCleanUp(py::handle dx_);                     // _CleanUp()
// ---- the token -------------------------------------------------------------------------
void LinkTokenCloseUnlink(py::handle t_);                   // _CloseUnlink()
py::object LinkTokenReady(py::handle t_);                   // _IsReadyToLoad()
py::object LinkTokenRead(py::handle t_);                    // _ReadUnlink()
// ---- the agent -------------------------------------------------------------------------
enum class AgentFlag { kAttached, kStarted, kTerminated };
bool LinkAgentFlag(py::handle a_, AgentFlag f_);
void LinkAgentTerminated(py::handle a_, py::handle tst_, py::handle xc_, py::handle sd_);
// The runtime's agent keeps a child that still runs after its end was decoded (its join
// waits for it); another agent is not told.
void LinkAgentKeepsEnd(py::handle a_, std::shared_ptr<forkends::ChildEnd> end_);
inline py::object FaultClass(const char* name_) { return pxs::FaultClass(name_); }
// The text of `key_` filled with the positional values.
std::string Text(_ECoreWordingKey key_, const std::vector<py::object>& args_);
// The state member of an object (none, or not a state: nullopt).
std::optional<_EPState> StateOf(py::handle st_);
bool IsTerminated(py::handle st_);

// The start and the close of a host process object, one at a time in the process: the
// host's start looks at every child it still lists (its purge of ended ones), and a close
// on another thread empties what it looks at. The close is made only for a process that
// has ended; what it raises of the Exception family is dropped.
void StartHost(py::handle hproc_);
void CloseHost(py::handle hproc_);
// The host's children that still run (`multiprocessing.active_children()`, which reaps the
// ended ones), under the same lock.
py::list HostChildren();
// A join's time-out in whole milliseconds, rounded up (none or 0: no limit); none when the
// span is refused (the conversion reports it).
std::optional<int64_t> JoinLimitMS(py::handle timeout_);
// What a join of a child does with an exception that breaks its wait: a Ctrl+C is booked,
// anything else reported (an urgent warning and VFE_00969); answers false.
bool JoinBroken(py::error_already_set& e_, const std::string& label_);

// A duplicate of a host process's end descriptor (readable once the process has ended), -1
// when it has none; the caller closes it. A duplicate stays valid when the host process
// object is closed meanwhile.
int DupSentinel(py::handle hproc_);
// Waits until `fd_` is readable or `span_` has passed, with the GIL given up; on the main
// thread a signal ends the park and its handlers run (a Ctrl+C raises). Without a
// descriptor (-1) it waits the span.
void WaitEnd(int fd_, std::chrono::nanoseconds span_);

}  // namespace qyr::forklink::detail
