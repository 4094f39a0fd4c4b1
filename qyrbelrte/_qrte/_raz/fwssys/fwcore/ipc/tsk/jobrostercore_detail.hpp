// Helpers shared by the parts of the task manager.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/rowsepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::jobrostercore_detail {

using S = _JobCondition::_EState;
using K = _ECoreWordingKey;
using EC = _EFwErrorCode;

// An attribute, or none when the object is none.
using pyx::Attr;
inline bool Given(py::handle o_) { return o_ && !o_.is_none(); }
// An integer of the host (the enumerations of integers included).
inline bool IsInt(py::handle o_) { return o_ && PyLong_Check(o_.ptr()); }
// A membership test as `in` makes it: a container without `__contains__` is searched by
// iteration; what is no container at all raises the host's TypeError.
bool Holds(py::handle container_, py::handle item_);
bool IsHostThread(py::handle o_);
py::object StateObj(S s_);

using report::Fatal;
using report::UserError;
inline std::string Text(K k_, const std::vector<py::object>& args_ = {}) {
  return _CoreWordingVault::FormatTextPy(k_, args_).cast<std::string>();
}

// A framework task (an `_AbsCoreJob`, whatever its class).
bool IsFwTask(py::handle o_);
// A task that has ended: its end state is set and no thread of its own still runs it.
bool HasEnded(py::handle task_);
// The badge is the one of a task that runs the given framework service.
bool IsServiceOf(py::handle badge_, _EFwsID fws_);
// The formatted traceback of a caught exception.
std::string TracebackOf(const py::error_already_set& e_);
// The class-level lists of the manager and their leaf lock.
std::mutex& ListMutex();
std::vector<pyx::AnyThreadRef>& SkippedRefs();
std::vector<pyx::AnyThreadRef>& PendingRefs();
// Of the pending tasks, those found ended when deferred (held by PendingRefs).
std::vector<PyObject*>& EndedPendingRefs();
// Counts every change of the thread table of any task manager (rows filed or taken out,
// tables emptied): a thread's look-up of its own row is kept while it stays the same.
using rowsepoch::BumpRows;
using rowsepoch::RowsEpoch;

// Hands `proxy_` to a task that takes part in the lifecycle and has no proxy yet (its
// `_PcIsVitalBrokerSet` and `_PcSetVitalBroker` in C++ while its class keeps them).
void HandProxyIfUnset(py::handle task_, py::handle proxy_);

// A row's badge and flags (`teJobEmblem`, `teIsAutoEnclosedEntry`, `teIsXTaskEntry`): in
// C++ while the row's class keeps them, by name otherwise.
py::object EntryBadge(py::handle entry_);
bool EntryAutoEnclosed(py::handle entry_);
bool EntryOfXTask(py::handle entry_);

// Cleans the precheck up when the operation made it.
void CleanUpOwn(py::handle pc_, bool own_);

}  // namespace qyr::jobrostercore_detail
