// The lifecycle proxy: the one object of the process through which tasks, services, the
// task manager and the log manager query the lifecycle and report starts, stops and
// failures, and through which the lifecycle manager starts, finalises and joins the
// framework's main task and walks the shutdown requests. It keeps the proxy's operation
// mode (idle, normal, cease, pre-shutdown, shutdown).
//
// Fields: the API lock `__la` (also the validity mark: the proxy is invalid while it is
// none) and the mode lock `__lm`, both recursive locks whose waits release the GIL, held by
// reference so that the owner's clean-up only drops the field; the scope, guard, task
// manager, main task, its info and error-impact mutex and the monitor as Python references;
// the mode mask and id as whole values. Every operation reads the fields it needs once,
// after its validity test; a field that the owner's clean-up has emptied meanwhile makes it
// answer as on an invalid proxy.
//
// Locks: the API lock before the mode lock, the mode lock before the monitor's API mutex.
// A failure notice (coordinated shutdown off) takes the API lock on the notifying thread;
// the failure request that the guard and the lifecycle manager send back on the same
// thread takes that take over and releases it, and when none does the notice releases it
// before it returns, also when an exception passes. The collaborators from outside the
// module (`_CoreHead`, `_JobRoster`, the log managers, `_CreateLogImplErrorEC`,
// `_BinarySemaphore`) are looked up in the module's namespace at each use. Members need the
// GIL.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _VitalBroker : public _IVitalBroker {
 public:
  using LockPtr = std::shared_ptr<_RecursiveLockNoGil>;
  // The decoded mode: (normal, pre-shutdown, shutdown), all empty when undecodable.
  using ModeTriple = std::array<std::optional<bool>, 3>;

  // Every field none; the base initialised with the owner's pass.
  explicit _VitalBroker(std::optional<int64_t> ppass_);
  // The construction proper, once the proxy has its Python object `self_`. A failed step
  // books its set-up failure and ends the proxy; nothing is raised of its own.
  void Construct(py::handle self_, py::handle lcScope_, py::handle vitalSentry_, py::handle lcMon_,
                 py::handle startupCfg_, py::handle mainXT_);

  // ---- operation mode ---------------------------------------------------------------------
  py::object _PxyIsVitalBrokerModeNormal() override;
  py::object _PxyIsVitalBrokerModeShutdown() override;
  py::object _PxyGetVitalBrokerOperationMode() override;
  // The mode the two queries above give a mode check together (shutdown, else the current
  // mode), read without the mode lock: each field changes by one store under it, so the
  // answer is the one a locked read just before or after that store gives. Empty where the
  // locked read is needed: an invalid proxy or one cleaned up meanwhile, and a mode the
  // cease mode may replace at this read (the coordinated shutdown enabled, or a monitor not
  // of the runtime's class).
  std::optional<_ELcOperationModeID> SettledModeNow() const override;
  // The interface's ModeBitsNow() reads the mode mask as the normal and shutdown queries
  // read it, without the mode lock: published at each change of the mask or the locks (no
  // mode bit on an invalid proxy or one cleaned up meanwhile).

  // ---- queries ------------------------------------------------------------------------------
  py::object _PxyIsLcMonShutdownEnabled() override;
  py::object _PxyIsVitalBrokerInfoAvailable() override;
  py::object _PxyIsLcOperable() override;
  py::object _PxyIsLcCoreOperable() override;
  py::object _PxyIsMainXTaskStarted() override;
  py::object _PxyIsMainXTaskStopped() override;
  py::object _PxyIsMainXTaskFailed() override;
  py::object _PxyIsJobRosterAvailable() override;
  // The task manager's availability as the query above finds it, given its manager (none
  // while the proxy is unavailable).
  static py::object RosterAvailability(py::handle tm_);
  // That availability read without the mode lock: none while the proxy is invalid or in
  // shutdown mode, else the task manager's answer.
  py::object JobRosterAvailableNow() const override;
  py::object _PxyIsJobRosterFailed() override;
  py::object _PxyHasLcAnyFailureState() override;
  py::object _PxyGetCurProxyInfo() override;
  // The pair for an exception that escaped the calling task's callback: as the one above,
  // also once the main task has ended its run (a task's tear-down while the lifecycle
  // stops), so that the exception still becomes that task's fatal error.
  py::object EscapedXcpProxyInfo();
  py::object _PxyGetJobRoster() override;
  py::object _PxyGetTJobRoster() override;
  py::object _PxyGetVitalCausePane() override;
  py::object _PxyHasLcCompAnyFailureState(py::object lcCID_, py::object atask_) override;
  // Whether the query above runs in C++ alone (its vitality's query is the runtime's own).
  bool FailureStateQueryInCpp() const;
  // The same, for `self_` the runtime's own proxy (its exact class) alone.
  bool FailureStateQueryInCpp(py::handle self_) const override;
  py::object _PxyGetLcCompFrcView(py::object lcCID_, py::object atask_) override;

  // ---- operational state and failure notification ------------------------------------------
  py::object _PxySetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) override;
  py::object _PxyNotifyLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_) override;

  // ---- the lifecycle manager's own operations ----------------------------------------------
  bool _PxyStartCoreHead();
  bool _PxyFinalizeSetup();
  py::list _PxyJoinCoreHead(py::handle mainXtUID_);
  bool _PxyOnProcSDRequest(py::handle sdRequest_, py::handle failedCompID_, py::handle frcError_, py::handle atask_,
                           bool bPrvRequestReply_);
  bool _PxyCheckSDRequest(py::handle sdRequest_);
  void _PxyCheckSetCurSDPhase(py::handle sdRequest_, py::handle failedCompID_);

  std::string _ToString() override;
  void _CleanUpByOwnerRequest() override;

  // ---- private members (Python: `_VitalBroker__...`) ---------------------------------------
  bool isInvalid() const { return ApiLock() == nullptr; }
  bool isUnavailable();
  // The text of the current mode: the empty text in every state.
  static std::string curOpMode2Str() { return std::string(); }
  // Takes (true) or releases once (false) the API lock on the calling thread; none, or an
  // invalid proxy, does nothing. `id_` names the calling site and is not used.
  void LockAPI(std::optional<bool> bLock_, int64_t id_);
  // A mode request: ebfLcNormal, ebfLcPreShutdown or ebfLcShutdown (smaller values do
  // nothing).
  void UpdateLcOpBM(int32_t eOpMode_);
  ModeTriple DecodeCurOpBM();

  // The fields as they are held.
  LockPtr ApiLock() const;
  LockPtr ModeLock() const;
  py::object Field(size_t i_) const { return f_.Get(i_); }
  std::optional<int32_t> ModeMask() const;
  std::optional<_ELcOperationModeID> ModeID() const;

  enum : size_t { kS, kG, kTm, kM, kMi, kMe, kMni, kCount };

 private:
  class NoticeHold;
  class RequestHold;

  // The proxy info can describe the calling task and the main task (`m_`, `mi_` as read).
  bool InfoAvailable(py::handle m_, py::handle mi_, bool bHeadMayHaveEnded_ = false);
  py::object CurProxyInfo(bool bHeadMayHaveEnded_);
  // The guard's answer to a query property, `neutral_` on an invalid proxy (or one
  // cleaned up meanwhile).
  py::object GuardQuery(const pyx::Name& name_, bool bUnavailable_, bool (_IVitality::*query_)());
  // The main task and its info, or two nones (each failure reported with its own code).
  std::pair<py::object, py::object> CreateMainTask(py::handle tm_, py::handle lcMon_);
  // Ends the proxy with its own pass.
  void EndSelf();
  // Shutdown requests: a failure counts as a pre-shutdown.
  static std::optional<_ELcSDRequest> RequestOf(py::handle sdRequest_);
  bool CheckSDRequest(_ELcSDRequest request_);

  static constexpr int32_t kNone = INT32_MIN;
  // The mask's two bits for the interface's lock-free read, from the mask and the locks as
  // they stand now.
  void RepublishModeBits();

  mutable pyx::BriefLock lf_;  // leaf: guards the two lock references
  pyx::ForkLock<pyx::BriefLock> lfFork_{lf_, pyx::EForkLock::eFree};
  LockPtr la_, lm_;
  pyx::RefFields<kCount> f_;
  std::atomic<int32_t> mm_{kNone}, mid_{kNone};  // changed under the mode lock
};

}  // namespace qyr
