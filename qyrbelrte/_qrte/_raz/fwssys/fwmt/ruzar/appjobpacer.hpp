// The runnable of an application task that has a queue: it hands the steps of the run
// loop (set-up, run, tear-down, external messages) to the application's task object, the
// `_xtInst` of its connection's agent, with the start arguments to the first callback that
// takes them.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

class _AppJobLink;

class _AppJobPacer : public _AbsRunnable {
 public:
  _AppJobPacer() = default;

  // The construction steps once the Python object exists: the connection's checks, the
  // mandatory callbacks, the phase and queue switches, the mask of callbacks not provided,
  // then the base. A refusal is reported and leaves the runnable cleaned up with `_rblType`
  // none.
  void ConstructPacer(py::handle self_, py::handle utConn_);

  // The class's list of mandatory callback names: the base's and the class's own
  // (`__mcamn`), each read at the call; a new list each time.
  static py::object _GetMCApiMNL();
  // The switch step: false once the mandatory-callback check failed (reported), else the
  // switches are read from the agent's configuration (left none for one that is no task
  // configuration: the mask step reports it).
  bool HelperB(py::handle self_, py::handle uta_);
  // The mask step: the mask of the callbacks the runnable does not provide; none after
  // reporting a configuration that is no valid task configuration.
  py::object HelperA(py::handle utsk_);
  // The switches as held (none before construction and after clean-up).
  std::optional<bool> mm() const { return mm_; }
  std::optional<bool> bR() const { return bR_; }
  std::optional<bool> bS() const { return bS_; }
  std::optional<bool> bT() const { return bT_; }
  std::optional<bool> bPXM() const { return bPXM_; }
  std::optional<bool> bPIM() const { return bPIM_; }

  // The callback of a step: its answer unchanged, false while the task does not run, none
  // (reported) for a step that is switched off.
  py::object ExecuteApiFunc_(_ERblApiFuncTag apiFID_, py::handle msg_ = py::none(), py::handle callback_ = py::none());
  // Asked at every step: the kind read in C++, no member made (none where it has none).
  bool isInvalid_() const { return !mm_.has_value() || !rblType().has_value(); }
  // The pause between two cycles: one period, ended at once by the task's stop request.
  bool QuietPause(int64_t periodMS_) override;
  // The run loop's external message step while the guide's callback is this class's own
  // `_ProcessExternalMsg`: `ExecuteApiFunc_` for the message.
  bool OwnsExternalStep(PyObject* fn_) const override;
  py::object ExternalStep(py::handle msg_) override;
  void _CleanUp() override;

 private:
  // The agent a message goes to, as the connection answers `_utAgent` (`own_`: the runtime's
  // connection answered in C++).
  py::object ReceiverAgent(bool* own_ = nullptr);

  std::optional<bool> mm_, bR_, bS_, bT_, bPIM_, bPXM_;
  // The agent the runtime's own connection and mirror gave for the last message, and the
  // connection's link: the same under the run while the runnable has that connection, its
  // class is at that version and the link count stays (a write of the connection's mirror
  // or the mirror's agent counts), a hit standing while the connection's data mutex stays
  // valid. Borrowed: the mirror holds it while the count stays. Read and written on the
  // task's thread with the GIL held.
  struct KeptAgent {
    const _AppJobLink* link = nullptr;
    PyObject* agent = nullptr;
    bool operator==(const KeptAgent& o_) const { return link == o_.link && agent == o_.agent; }
  };
  pyx::Memo<KeptAgent> keptAgent_{"the receiver's agent (_AppJobPacer::ReceiverAgent)"};
  // The route's end: the agent's message callback as the last message found it.
  hookjobenvoy::KeptDelivery delivery_;
};

}  // namespace qyr
