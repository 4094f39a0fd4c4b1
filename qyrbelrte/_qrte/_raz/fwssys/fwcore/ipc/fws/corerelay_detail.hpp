// Helpers shared by the core files of `corerelay` (not part of its interface).
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::corerelay {

using namespace shortnames;


// A text filled by the host's str.format (a header shows its text form).
inline std::string Text(K k_, const std::vector<py::object>& args_) {
  return _CoreWordingVault::FormatTextPy(k_, args_).cast<std::string>();
}
inline void Warn(K k_, const std::vector<py::object>& args_) { journalface::_LogWarning(Text(k_, args_)); }
inline void UserError(EC c_, K k_, const std::vector<py::object>& args_) {
  journalface::_LogErrorEC(c_, Text(k_, args_));
}

// The host's bytes conversion of a value.
inline py::object Bytes(py::handle v_) {
  PyObject* b = PyBytes_FromObject(v_.ptr());
  if (!b) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(b);
}

inline bool Contains(py::handle seq_, py::handle v_) {
  const int r = PySequence_Contains(seq_.ptr(), v_.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// A dispatch target's agent and callback: in C++ for the runtime's own target, else by
// attribute.
struct TargetParts {
  py::object agent;
  const _DispatchTarget* own = nullptr;
  explicit TargetParts(py::handle dt_) : own(pyx::As<_DispatchTarget>(dt_, pyx::exactly)) {
    agent = own ? own->Get(_DispatchTarget::kAgent) : pyx::Attr(dt_, "_dispatchAgent"_n);
  }
  bool IsValid(py::handle dt_) const { return own ? own->isValid() : pyx::Attr(dt_, "isValid"_n, pyx::truth); }
  // The agent task id, kept on the runtime's own target.
  py::object TaskID() const { return own ? own->AgentTaskID(agent) : relaydir::AgentTaskID(agent); }
  py::object Callback(py::handle dt_) const {
    return own ? own->Get(_DispatchTarget::kCallback) : pyx::Attr(dt_, "_dispatchCallback"_n);
  }
};

// The agent task id of a target's dispatch agent.
inline py::object AgentTaskID(py::handle target_) { return relaydir::AgentTaskID(TargetParts(target_).agent); }

// A back-log entry's fields: in C++ for an entry of exactly the runtime's class, else by
// attribute (a class put in the dispatcher's `_DispBackJournalItem` answers itself).
struct EntryParts {
  _DispBackJournalItem* own = nullptr;
  py::handle e;
  explicit EntryParts(py::handle e_) : own(pyx::As<_DispBackJournalItem>(e_, pyx::exactly)), e(e_) {}
  py::object Field(_DispBackJournalItem::Field f_, const pyx::Name& name_) const {
    return own ? own->Get(f_) : pyx::Attr(e, name_);
  }
  py::object Message() const { return own ? own->_message() : pyx::Attr(e, "_message"_n); }
  void CleanUp() const { hopkit::CleanUpIfAny(e); }
};

// Appends to the dispatcher's list of waiting receivers (any other sequence by its `append`).
inline void AppendTo(py::handle list_, py::handle v_) {
  if (PyList_CheckExact(list_.ptr())) {
    if (PyList_Append(list_.ptr(), v_.ptr()) != 0) throw py::error_already_set();
    return;
  }
  pyx::CallAttr(list_, "append"_n, v_);
}

// Empties the dispatcher's list of waiting receivers (any other sequence by its `clear`).
inline void ClearList(py::handle list_) {
  if (PyList_CheckExact(list_.ptr())) {
    if (PyList_SetSlice(list_.ptr(), 0, PyList_GET_SIZE(list_.ptr()), nullptr) != 0) throw py::error_already_set();
    return;
  }
  pyx::CallAttr(list_, "clear"_n);
}

// The agent task ids of the targets as texts, joined with the shared separator.
std::string JoinedTaskIDs(py::handle targets_);

// Accepted messages that leave the back log undelivered, counted per receiver: one warning
// for each names the task and the count, as a receiver's own end does for its queue, so
// that no accepted message goes without a word. Under the GIL; used by one thread.
class DropTally {
 public:
  // Why the messages go: their receiver ended, or the dispatcher did.
  enum class EWhy { eReceiverEnded, eDispatcherEnded };
  explicit DropTally(EWhy why_) : why_(why_) {}
  DropTally(const DropTally&) = delete;
  DropTally& operator=(const DropTally&) = delete;
  // Reports what is still counted.
  ~DropTally();

  // One message for the receiver of the dispatch target `target_` (the receiver's name and
  // id are read now: it may be cleaned up by the time of the warning).
  void Count(py::handle target_, EWhy why_);
  void Count(py::handle target_) { Count(target_, why_); }
  // One message for each receiver the entry still waits for.
  void CountEntry(py::handle entry_);
  // One warning per receiver counted, then none is counted.
  void Report();

 private:
  struct Row {
    py::object agent;
    EWhy why = EWhy::eReceiverEnded;
    std::string who;  // "Task <name> (id <id>)"
    int64_t n = 0;
    int64_t tid = 0;  // the receiver's task id (0: not known), for the live view's count
  };
  const EWhy why_;
  std::vector<Row> rows_;
};

// Whether the dispatcher's class holds the runtime's own entry and retry map classes and the
// entry class's limit is a whole number (then in `limit_`): read by name, and kept while
// both classes keep their version tags (a class put in place or a changed limit reads
// again).
bool OwnRecords(int64_t& limit_);

}  // namespace qyr::corerelay
