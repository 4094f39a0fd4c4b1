// Helpers shared by the core files of `basestepper` (not part of its interface).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::basestepper {


inline py::object Cmd(_EExecutionCmdID c) { return pyx::EnumObject(c); }

// Attribute reads of collaborators.
using pyx::Attr;

inline std::string Text(_ECoreWordingKey k) { return _CoreWordingVault::GetText(k); }
// A text filled by the host's str.format, as a C++ string.
inline std::string FormatPy(_ECoreWordingKey k, const std::vector<py::object>& args) {
  return _CoreWordingVault::FormatTextPy(k, args).cast<std::string>();
}

// The exception to hand to the owning task's exception handling for a caught one: the
// runtime's own and recognised application-task exceptions as they are, any other wrapped
// in a `_QyrBaseException` with the formatted traceback of the moment.
py::object ExceptionToHandle(const py::error_already_set& e_);

// For its scope (a run of message batches, on the task's own host thread), the state
// predicates of the runnable `r_` asked on this thread answer from one read of the
// runtime's own task state holder while no state change has been counted since
// (`jobstate::Epoch`: every write of the holder, the lifecycle's mode, shutdown and cease
// changes); a predicate the task's class defines in Python, another task, another thread
// or a counted change reads again. Scopes nest (the outer one's reading is put back).
class KnownStateScope {
 public:
  explicit KnownStateScope(const _AbsRunnable& r_);
  ~KnownStateScope();
  KnownStateScope(const KnownStateScope&) = delete;
  KnownStateScope& operator=(const KnownStateScope&) = delete;

 private:
  struct Saved {
    const _AbsRunnable* owner = nullptr;
    PyObject* task = nullptr;
    uint64_t epoch = 0;
    int32_t state = -1;  // negative: none read
    unsigned int tag = 0;
    uint32_t own = 0;
  } saved_;
};

// Classes of other modules, imported at first use.
py::handle TagClass();
py::handle ExecStepClass();
py::handle DispatchFilterClass();

}  // namespace qyr::basestepper
