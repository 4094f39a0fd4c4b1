// Log redirection service: the framework service (kind eFwLogRDRbl, id eCoreJournalRelay)
// that the main service base creates when the file or the TCP sink is enabled, one instance
// per process with its task profile (`_GetInstance`). It writes the printed log records to
// the sinks (console unless disabled, file, TCP, in this order): a printing thread only
// copies its record into every sink's buffer (`_AddLR`, through the redirection agent);
// the service's task (50 ms cycle) writes the buffers every 200 ms and at the cycle after
// an error record; once a fatal record is latched or post-mortem mode is on, the printing
// thread writes every active sink at once. A TCP sink without peer keeps buffering (its
// newest 1000 records) until a peer connects.
//
// A sink that can write never drops a record: the printing thread writes a sink's batch
// itself when the batch is due (the 200 ms alert fired since the last write) or when the
// buffer reaches its high-water mark, and writes a full buffer before it adds to it. Only a
// sink that cannot write (a TCP sink without peer, or whose peer does not keep up) drops
// its oldest records; the service then says once how many, when the sink writes again or
// at its end.
//
// End of the run: `EndOfRun` (after the run's last line) writes what the TCP sink holds,
// lets its sender finish (bounded), and closes the peer's connection, so that the peer
// sees the end of the stream.
//
// Lock order: the agent's lock, then the service lock `__l` (a re-entrant lock whose wait
// releases the GIL). Every sink, the latch, the alert and the post-mortem switch are
// touched under `__l` only, and nothing under it takes a logging lock of its own accord:
// the sink settings of the runtime configuration (whose lock comes before the logging
// locks) are read at construction, on the guard thread, and the run cycle waits for a TCP
// peer and reports it with no lock held.
//
// TCP peer: while the TCP sink has none, one listener bound to the configured address
// alone is kept open across the cycles (each cycle waits on it at most 0.05 s), so that a
// peer connecting between two cycles waits in its queue instead of being refused or reset;
// the listener is closed as soon as it took one peer (which is logged with its address),
// and at the tear-down and the clean-up. A peer that ends its connection while the
// application is quiet (no send fails) is seen by the next cycle, which listens again. The clean-up leaves the sinks and the lock alone:
// the agent may still hand records to a service that has been cleaned up.
// Members need the GIL.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relayoutlets.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _TCPListenerSocket;

class _CoreJournalRelay : public _AbsFwService {
 public:
  using Lock = std::shared_ptr<_RecursiveLockNoGil>;
  using SinkPtr = std::shared_ptr<_LogSinkBase>;

  _CoreJournalRelay() = default;

  // The construction proper, once the object exists: refused (VFE_00984, the object left
  // unconstructed) while a singleton exists.
  void ConstructRelay(py::handle self_);
  static py::object _GetInstance(bool bCreate_);
  static py::object Singleton();
  static py::object Profile();

  // Post-mortem flag; none before construction. Read without the lock.
  std::optional<bool> _IsPMEnabled() const;
  void _EnablePM();
  void _AddLR(py::handle logRec_);
  // `_AddLR` of a record already in hand (the agent's way in).
  void AddRecord(const JournalLinePtr& rec_);
  void _FlushBacklog(py::handle backlog_, bool bHLEnabled_);
  py::object _RunExecutable();
  // With nothing buffered, latched or waiting for a TCP peer, the cycles wait for the next
  // record, the back log or a task's state change, at most kQuietPeriods periods;
  // kPeerLookPeriods while a TCP peer is connected, whose end each cycle looks for, and one
  // before a TCP sink's back log came.
  bool QuietPause(int64_t periodMS_) override;
  static constexpr int kQuietPeriods = 20;
  static constexpr int kPeerLookPeriods = 4;
  py::object _TearDownExecutable();
  // None once the runnable is invalid; the annex is the service's own.
  py::object ToStringRelay(bool bVerbose_);
  void _CleanUp() override;

  // The end of the run: the TCP peer of the service last built gets what is left and then
  // the end of its stream. Never raises; needs the GIL.
  static void EndOfRun();
  void EndPeer();

  // The fields as the Python views show them (none before construction).
  Lock SharedLock() const;
  py::object SinksView() const;
  py::object TcpSinkView() const;
  py::object LatchView() const;
  py::object FlushAlertView() const;

 private:
  // The sink settings of the runtime configuration, taken at construction.
  struct SinkPlan {
    bool console = false;
    pyx::AnyThreadRef fileLogger;   // empty: no file sink
    pyx::AnyThreadRef tcpSettings;  // empty: no TCP sink
  };

  // Steps that run under `__l`.
  void SwitchPMLocked();
  void FlushActiveLocked();
  // Takes the sinks' drop counts into `drops_`; answers the lines to report now (sinks
  // that write again, or all with `all_`), their counts cleared.
  std::vector<std::string> TakeDropReportsLocked(bool all_);
  static void ReportDrops(const std::vector<std::string>& lines_);
  void LatchLocked(std::optional<_ELRType> type_);
  bool LatchedIs(bool (*pred_)(_ELRType)) const;

  // `f_()` under `__l`; none before construction.
  template <class F>
  py::object Viewed(F&& f_) const;
  bool IsRunningNow() const;
  // Waits (at most the listener's time-out) for a TCP peer, with no lock held, on the
  // listener kept from the cycles before (made when there is none); a listener that took a
  // peer is closed. The settings are the plan's.
  std::shared_ptr<_StreamPort> ListenOnce();
  std::shared_ptr<_TCPListenerSocket> MakeListener(py::handle settings_, py::handle xenvl_);
  // The listener made and listening at once, without a report (a failure is left to the
  // next cycle's own listener); nothing when one is kept already.
  void OpenListenerQuietly();
  void CloseListener();

  mutable std::mutex fm_;  // leaf: guards the pointers `l_` and `lst_` only
  Lock l_;                 // __l
  std::shared_ptr<_TCPListenerSocket> lst_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};

  // Under `__l`:
  std::optional<std::vector<SinkPtr>> as_;  // __as
  bool built_ = false;
  std::shared_ptr<_TimeAlert> fa_;           // __fa
  std::optional<_ELRType> lt_;               // __lt
  std::shared_ptr<_TCPSink> ts_;             // __ts
  SinkPlan plan_;
  std::atomic<int8_t> pf_{-1};  // __bPF: -1 none, 0 false, 1 true
  std::vector<int64_t> drops_;  // per sink (list order): dropped records not told yet
  pyx::Event work_;             // a record came in (the quiet pause's end)
};

}  // namespace qyr
