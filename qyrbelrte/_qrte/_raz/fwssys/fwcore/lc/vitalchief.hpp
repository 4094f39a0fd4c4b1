// The lifecycle manager `_LcManager`: the one object through which the runtime is brought
// up, queried, stopped and joined, and at the same time the API connector (its bases: the
// connector base `_CoreGateLink` and the guard's callback interface `_TILcManager`, each
// initialised with the owner's pass). Nested classes: the set-up job
// `_VitalChiefSetupRunner`, the answer record `_FwApiReturnRecord` and the stop and join
// request record `_LcSDHelper`.
//
// Source files:
//   vitalchief.cpp         construction, clean-up, text form, private accessors, the records
//   vitalchief_create.cpp  the start request on the caller's thread (policy, creation,
//                          hand-off to the guard thread, outcome, publication)
//   vitalchief_setup.cpp   the set-up sequence on the guard thread and the scope update
//   vitalchief_query.cpp   the API queries
//   vitalchief_stop.cpp    the stop and join side: `_StopFW`, `__StopFW`, `_JoinFW`,
//                          `__JoinFW` with the terminal-mode and auto-stop wait, the final
//                          stop `_TIFFinalizeStopFW` (the steps in vitalchief_stop.hpp)
//   vitalchief_shutdown.cpp  `_TIFOnLcFailure`, `_TIFOnLcShutdownRequest`, `__HMDivDA`,
//                          `_JoinTasks`, `_JoinProcesses` (`__JoinXUnits`), `_TerminateProcesses`
//   vitalchief_exit.cpp    the framework's step at the interpreter's exit (vitalchief_exit.hpp)
//
// Fields (Python: the private names `_LcManager__la`, ...) sit in one `RefFields`; the class
// attributes `_LcManager__sgltn` (the registered manager) and `_LcManager__MSG_PREFIX` live
// on the Python class. Locks: the API lock `__la` and the request lock `__ld` are host
// recursive locks (`_PyRLock`); `__la` comes first. The construction, the set-up, the
// scope update and the hand-off take neither; the queries take `__la` (read once: a
// clean-up meanwhile answers as for an unregistered manager). Everything needs the GIL.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalfreecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchiefface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelink.hpp"

namespace qyr {

class _LkRLockCore;

// Both bases carry an object base of their own (two `_AbsSlotsObject` parts, each owner-
// protected with the same pass; `CleanUpWithPass` ends both). The third base only makes the
// holder's `enable_shared_from_this` look-up ambiguous for pybind11, which then builds the
// holder plainly instead of failing on the two bases' ambiguous one.
class _LcManager : public _CoreGateLink, public _TILcManager, public std::enable_shared_from_this<_LcManager> {
 public:
  // ---- nested records --------------------------------------------------------------------
  class _VitalChiefSetupRunner : public _AbsSlotsObject {
   public:
    _VitalChiefSetupRunner(py::object ppass_, py::object startOptions_, py::object mainXT_);
    enum Field : size_t { kP, kM, kA, kBS, kCount };
    py::object Get(Field i_) const { return f_.Get(i_); }
    void Set(Field i_, py::object v_) { f_.Set(i_, std::move(v_)); }
    bool isVitalChiefSetupRunnerSucceeded() const;
    std::string _ToString() override { return std::string(); }
    void _CleanUp() override;

   private:
    pyx::RefFields<kCount> f_;
  };

  class _FwApiReturnRecord {
   public:
    _FwApiReturnRecord(py::object mainXT_, py::object syncSem_) : m_(std::move(mainXT_)), s_(std::move(syncSem_)) {}
    py::object mainXTask() const { return m_.get(); }
    py::object syncSem() const { return s_.get(); }

   private:
    pyx::AnyThreadRef m_, s_;
  };

  class _LcSDHelper : public _AbsSlotsObject {
   public:
    _LcSDHelper();
    bool isValid() const;
    bool _isStopRequestSubmitted() const;
    bool _isInternalStopRequestSubmitted() const;
    bool _isJoinRequestSubmitted() const;
    void _SetStopRequest(bool bInternal_ = false);
    void _SetJoinRequest(bool bInternal_ = false);
    // The private fields as Python reads them: `__bAS` and `__bFIPC` True, `__iJR` and
    // `__iSR` 0, 1 (a request) or -1 (an internal one); all None once cleaned up.
    py::object BAS() const;
    py::object BFIPC() const;
    py::object IJR() const;
    py::object ISR() const;
    std::string _ToString() override { return std::string(); }
    void _CleanUp() override;

   private:
    std::atomic<bool> live_{true};
    std::atomic<int> ijr_{0}, isr_{0};
  };

  // ---- the manager -----------------------------------------------------------------------
  enum Field : size_t { kLa, kDm, kGi, kPi, kTs, kM, kS, kMi, kLd, kXh, kKpi, kSdh, kSup, kRs, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__la", "__dm", "__gi",  "__pi",  "__ts",  "__m",   "__s",
                                                           "__mi", "__ld", "__xh", "__kpi", "__sdh", "__sup", "__rs"};

  // Steps 1-3 of the construction; `Construct` runs the rest with the Python object.
  explicit _LcManager(std::optional<int64_t> ppass_);
  ~_LcManager() override;
  void Construct(py::handle self_, py::handle suPolicy_, py::handle startOptions_);

  py::object Field_(Field i_) const { return f_.Get(i_); }
  void SetField(Field i_, py::object v_) {
    f_.Set(i_, std::move(v_));
    if (i_ == kLa || i_ == kGi) lcfreecount::Bump();
  }
  std::optional<int64_t> Pass() const { return _CoreGateLink::_myPPass(); }
  py::object PassObj() const;
  py::object Self() const;

  // ---- static start request (vitalchief_create.cpp) ----
  static py::object _CreateStartupPolicy(py::handle ppass_);
  static py::object _CreateVitalChief(py::handle startupPolicy_, py::handle startOptions_);

  // ---- guard callback and set-up (vitalchief_setup.cpp) ----
  py::object _HMBS(py::object ppass_, py::object startOptions_, py::object mainXT_) override;
  bool __SetUp(py::handle ppass_, py::handle startOptions_, py::handle mainXT_);
  bool __UpdateScope(py::handle srcScope_, py::handle dstScope_, bool bForceReinject_ = false,
                     bool bFinalize_ = false);

  // ---- queries (vitalchief_query.cpp) ----
  bool _IsLcErrorFree();
  py::object _GetLcFailure();
  bool _IsXTaskRunning(py::handle xtUID_);
  py::object _GetXTask(py::handle xtUID_);
  py::tuple _GetCurXTask(bool bRcTask_ = false);
  py::object _GetCurRcTask();

  // ---- stop and join side (vitalchief_stop.cpp; the steps in vitalchief_stop.hpp) ----
  py::object _StopFW();
  py::object __StopFW(bool bInternalRequest_ = false);
  py::object _JoinFW();
  py::object __JoinFW(bool bInternalRequest_ = false);
  py::object __JoinXUnits(bool bTasks_, py::handle xunits_, py::handle timeout_);
  py::object _TerminateProcesses(py::handle procs_);
  py::object _TIFOnLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_,
                             bool bPrvRequestReply_) override;
  py::object _TIFOnLcShutdownRequest(py::object sdRequest_) override;
  py::object _TIFFinalizeStopFW(bool bCleanUpVitalChief_) override;
  void _TIFOnGuardCycle() override;
  void __HMDivDA(py::handle sdRequest_, py::handle failedCompID_, py::handle atask_);
  lcstop::_LcRunEnd RunEnd();
  // The end of a run that no final stop ends (vitalchief_create.cpp): the scope walked down
  // to idle one step at a time, then the owner's clean-up. Once per manager; nothing after
  // the clean-up.
  void WalkDownAndCleanUp();
  // The scope walked down to idle one step at a time, from semi-IPC or above.
  void WalkScopeDown();

  // ---- private accessors (vitalchief.cpp) ----
  static py::object Class();
  static py::object Sgltn();
  static bool __HMDivDD();
  bool __hpDivBD() const { return !__HMDivDD(); }
  bool __hpDivBC() const;
  bool __hpDivBE() const { return !f_.IsNone(kMi); }
  py::object __vitality() const;
  py::object __curLcScope() const;
  static py::object __GetMainXTask();
  static py::object __GetLogRDService(bool bEnablePM_ = false);
  bool __SetLcOpState(py::handle lcCID_, bool bStartStopFlag_, py::handle atask_ = py::none());
  static std::string MsgPrefix();

  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;
  // The owner's clean-up of both bases with the manager's own pass.
  void CleanUpWithPass(std::optional<int64_t> ppass_);

 private:
  pyx::RefFields<kFieldCount> f_;
  // The error-free answer kept for a count of lcfreecount (count << 1 | answer; 0: none)
  // with the API lock and the guard's lock it was found with (none: the guard not asked),
  // each found free again before the kept answer is given. Under the GIL.
  std::atomic<uint64_t> freeKept_{0};
  pyx::AnyThreadRef freeLock_, freeGuardLock_;
  const _LkRLockCore* freeGuardCore_ = nullptr;
  std::atomic<bool> cleaned_{false};
  lcstop::_LcStopJoinState sj_;
};

}  // namespace qyr
