// Task vocabulary and identifiers, runnable and task callback descriptors: task and process
// ids, the identity of host threads, sleeping, the start-up thread record, the bag of
// threads being enclosed, the task enumerations, and the callback guides of application
// tasks and runnables.
//
// The enumerations exist as C++ enum classes (used in C++ signatures) and as real Python
// enumerations made when the module `jobkit` is loaded; the casters map one to the other.
// The class-wide state of `_JobKit` and `_AutoEnclosedThreadsBag` lives in the private
// attributes of their Python classes, so C++ callers need the module imported (it is, at
// the first call). Everything needs the GIL except GetCurPyThreadRuntimeID and
// IsNativeThreadIdSupported, which lock code calls without it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Task ids
// ----------------------------------------------------------------------------------------

// Constants of the task-id scheme. A base is the last number below its range.
struct _TaskIDDefines {
  static constexpr int64_t _STARTUP_THREAD_ID = 1001;
  static constexpr int64_t _TASK_ID_RANGE_SIZE = 100000;
  static constexpr int64_t _TASK_ID_BASE_FACTOR = 5;
  static constexpr int64_t _TASK_ID_RANGE_MAXSIZE = 10000000;
  static constexpr int64_t _ENCL_TASK_ID_BASE_FACTOR = 1;
  static constexpr int64_t _INVALID_TASK_ID = _Limits::MIN_INT;
  static constexpr int64_t _PUID_BASE = 2000;
  static constexpr int64_t _RUZAR_ID_BASE =
      _TASK_ID_RANGE_SIZE * _TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);
  static constexpr int64_t _COREJOB_ID_BASE = _STARTUP_THREAD_ID;
  static constexpr int64_t _AENCL_TASK_ID_BASE =
      _TASK_ID_RANGE_SIZE * _ENCL_TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);

  static int64_t GetStartupThreadID() { return _STARTUP_THREAD_ID; }
  // The native-thread-id cache: -1 not yet evaluated, 0 not supported, 1 supported.
  static int _NativeThreadIdSupportEval();
};

class _StartupThread;

// Static operations on task ids, threads and sleeping; the class has no instances.
struct _JobKit {
  // ---- ids --------------------------------------------------------------------------
  // True when the host's threads carry a native thread id; decided once. No GIL needed.
  static bool IsNativeThreadIdSupported();
  static int64_t GetInvalidTaskID() { return _TaskIDDefines::_INVALID_TASK_ID; }
  // An integer (members of integer enumerations and booleans count by their value) in
  // the framework-task range (1002..100999), respectively the application range (> 501000).
  static bool IsValidCoreJobID(py::handle tskID_);
  static bool IsValidAppJobID(py::handle tskID_);
  static bool IsValidCoreJobID(int64_t tskID_) {
    return tskID_ > _TaskIDDefines::_COREJOB_ID_BASE && tskID_ < _TaskIDDefines::_AENCL_TASK_ID_BASE;
  }
  static bool IsValidAppJobID(int64_t tskID_) { return tskID_ > _TaskIDDefines::_RUZAR_ID_BASE; }
  // A CompoundTUID(id, index) of the front end's API module.
  static py::object GetNextTaskID(bool bAppJob_, bool bEnclSThrd_ = false, bool bAEnclHThrd_ = false);
  static py::object GetNextProcessID();
  static bool _IsGilDisabled();
  static void _DepInjection(_EDepInjCmd dinjCmd_);

  // ---- threads ----------------------------------------------------------------------
  static py::object GetCurPyThread();
  static py::object GetMainPyThread();
  // The start-up thread record, created for the calling thread when there is none.
  static std::shared_ptr<_StartupThread> GetStartupThread();
  // id() of the object; none for none.
  static py::object GetPyThreadUID(py::handle hthrd_);
  static py::object GetCurPyThreadUID();
  // The operating system's id of the calling thread where supported, else the host's
  // thread identifier. Needs no GIL; works on threads that the host does not know.
  static int64_t GetCurPyThreadRuntimeID();
  // In a forked child, for its fork hooks: the runtime id that the forking thread had in
  // the parent and the one it has now (the child's only thread). No GIL needed.
  static std::pair<int64_t, int64_t> _ForkingThreadRuntimeIDs();
  static bool IsCurPyThread(py::handle hthrd_);
  static bool IsStartupThread(py::handle hthrd_);
  static bool IsMainPyThread(py::handle hthrd_);
  static bool IsValidAliasName(py::handle aliasName_);
  // Starts a host thread that is not running; false for anything else. A refusal of the
  // host (a thread whose run has ended) passes to the caller.
  static bool _StartHThread(py::handle hthrd_, bool bNPRD_ = true);
  static void JoinPyThread(py::handle thrd_, py::handle timeoutSEC_ = py::none());
  // Sleeps timeMS_ milliseconds when it is a positive integer, else 1 ms; a span longer
  // than a time-out can hold sleeps the longest one. With the GIL: the host's sleep as the
  // module's `_PySleep` names it; while that is the host's own, done in C++ (GIL released,
  // Ctrl+C on the main thread interrupts it).
  static void SleepMS(py::handle timeMS_, bool bSMS_ = false);
  static void SleepMS(int64_t timeMS_);
  static void _HMVPR();
  // The pre-run delay of new threads in milliseconds (Python: `_JobKit__HMPRVZ`).
  static py::object _HMPRVZ();
};

// ----------------------------------------------------------------------------------------
// Start-up thread record
// ----------------------------------------------------------------------------------------

// The process-wide record of the host thread that set the runtime up and its task id.
// One record at a time; creation and rebinding are serialised, so racing first queries
// share one record.
class _StartupThread : public std::enable_shared_from_this<_StartupThread> {
 public:
  // The constructor as Python sees it: becomes the record, bound to the calling thread,
  // unless a record exists (VFE_00317; the object then stays empty).
  static std::shared_ptr<_StartupThread> _New(py::handle taskID_ = py::none());
  static std::shared_ptr<_StartupThread> _GetInstance();
  // bFreezeUpdate_ empty: not given.
  static void _DepInjection(_EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_ = std::nullopt);
  // The class-wide values: the record (null when none) and the freeze flag.
  static std::shared_ptr<_StartupThread> _Singleton();
  static bool _IsFrozen();

  py::object hostThread() const { return f_.Get(kH); }
  py::object hostThreadName() const;
  py::object hostThreadUID() const;
  py::object dtaskName() const { return hostThreadName(); }
  py::object dtaskUID() const { return f_.Get(kTid); }
  bool isMainPyThread() const;
  std::string ToString() const;
  void CleanUp();

  _StartupThread() = default;
  // Binds a record that is not yet shared to its thread and task id.
  void _Bind(py::object thrd_, py::object taskID_);

 private:
  static constexpr size_t kH = 0, kTid = 1;
  pyx::RefFields<2> f_;
};

// ----------------------------------------------------------------------------------------
// Auto-enclosed threads bag
// ----------------------------------------------------------------------------------------

// The set of host threads whose automatic enclosure is in progress, under a recursive
// host lock (class attributes `__bag` and `__lck` of the Python class). Without a lock
// the bag is switched off.
struct _AutoEnclosedThreadsBag {
  static bool _IsProcessingCurPyThread(py::handle curPyThrd_ = py::none());
  static void _AddPyThread(py::handle pythrd_);
  static void _RemovePyThread(py::handle pythrd_);
  static void _DepInjection(_EDepInjCmd dinjCmd_);
};

// ----------------------------------------------------------------------------------------
// Task kinds, rights and resources
// ----------------------------------------------------------------------------------------

enum class _ETaskType : int32_t {
  eCCoreWorker = 111,
  eCoreWorker = 211,
  eCoreHeadThread = 212,
  eXTaskThread = 213,
  eMainXTaskThread = 214,
  eCoreJob = 311,
  eCoreHeadTask = 312,
  eXTaskTask = 313,
  eMainXTaskTask = 314,
};

namespace tasktype {
using T = _ETaskType;
constexpr int32_t V(T t) { return static_cast<int32_t>(t); }
constexpr bool IsCCoreWorker(T t) { return t == T::eCCoreWorker; }
constexpr bool IsCoreWorker(T t) { return V(T::eCoreWorker) <= V(t) && V(t) <= V(T::eMainXTaskThread); }
constexpr bool IsCoreJob(T t) { return V(t) >= V(T::eCoreJob); }
constexpr bool IsCoreHead(T t) { return t == T::eCoreHeadTask || t == T::eCoreHeadThread; }
constexpr bool IsCoreHeadThread(T t) { return t == T::eCoreHeadThread; }
constexpr bool IsCoreHeadTask(T t) { return t == T::eCoreHeadTask; }
constexpr bool IsXTaskThread(T t) { return V(T::eXTaskThread) <= V(t) && V(t) <= V(T::eMainXTaskThread); }
constexpr bool IsMainXTaskThread(T t) { return t == T::eMainXTaskThread; }
constexpr bool IsXTaskTask(T t) { return V(T::eXTaskTask) <= V(t) && V(t) <= V(T::eMainXTaskTask); }
constexpr bool IsMainXTaskTask(T t) { return t == T::eMainXTaskTask; }
}  // namespace tasktype

// Bit flags; masks may carry bits that no member names (they stay in the value).
enum class _ETaskRightFlag : int64_t {
  eNone = 0,
  eCoreJob = 0x8000,
  eAppJob = 0x4000,
  eXTaskTask = 0x1,
  eUTTask = 0x2,
  eErrorObserver = 0x4,
  eDieXcpTarget = 0x8,
  eDieXcpDelegateTarget = 0x10,
};

enum class _ETaskResFlag : int64_t {
  eNone = 0,
  eTimer = 1,
};

namespace taskright {
using R = _ETaskRightFlag;
constexpr uint64_t B(R r) { return static_cast<uint64_t>(r); }
// Bits of the right field (the low 16 bits) that no member names: 0x3FE0.
constexpr uint64_t kInvalidBits = 0xFFFFu & ~(B(R::eCoreJob) | B(R::eAppJob) | B(R::eXTaskTask) | B(R::eUTTask) |
                                              B(R::eErrorObserver) | B(R::eDieXcpTarget) |
                                              B(R::eDieXcpDelegateTarget));
constexpr bool Has(uint64_t mask, R r) { return (mask & B(r)) != 0; }
constexpr bool HasCoreJobRight(uint64_t m) { return Has(m, R::eCoreJob); }
// Anything without the framework-task right counts as an application task.
constexpr bool HasAppJobRight(uint64_t m) { return !HasCoreJobRight(m); }
constexpr bool HasXTaskTaskRight(uint64_t m) { return Has(m, R::eXTaskTask); }
constexpr bool HasErrorObserverTaskRight(uint64_t m) { return Has(m, R::eErrorObserver); }
constexpr bool HasDieXcpTargetTaskRight(uint64_t m) { return Has(m, R::eDieXcpTarget); }
constexpr bool HasDieExceptionDelegateTargetTaskRight(uint64_t m) { return Has(m, R::eDieXcpDelegateTarget); }
constexpr bool HasForeignErrorListnerTaskRight(uint64_t m) {
  return HasDieXcpTargetTaskRight(m) || HasDieExceptionDelegateTargetTaskRight(m);
}
}  // namespace taskright

// The class operations of `_ETaskRightFlag` and `_ETaskResFlag`; masks are the Python
// values (a refused request answers none after its report).
struct TaskRights {
  static py::object _CoreJobRightDefaultMask();
  static py::object _AppJobRightDefaultMask();
  static py::object _AddCoreJobRightFlag(py::handle trMask_, py::handle trFlags_);
  static py::object _AddAppJobRightFlag(py::handle trMask_, py::handle trFlags_);
  static py::object _AddXTaskTaskRight(py::handle trMask_);
  static py::object _AddUnitTestTaskRight(py::handle trMask_);
  static bool _IsValidCoreJobRightMask(py::handle trMask_);
  static bool _IsValidAppJobRightMask(py::handle trMask_);
  static bool _IsValidTaskRightMask(py::handle trMask_);
  static bool _IsTaskRightFlagSet(py::handle trMask_, py::handle trFlags_);

  static bool _IsResourceFlagSet(py::handle resMask_, py::handle resFlags_);
  static py::object _AddResourceFlag(py::handle resMask_, py::handle resFlags_);
  static py::object _GetRessourcesMask(bool enableTimer_ = false);
};

// ----------------------------------------------------------------------------------------
// Execution phases, API contexts, processing feasibility, API bookmarks
// ----------------------------------------------------------------------------------------

enum class _ETaskXPhaseID : int32_t {
  eNA = 0,
  eDummyRunningAutoEnclThread = 11,
  eRunningNonDrivingXTaskSyncThread = 12,
  eRunningNonDrivingXTaskASyncThread = 13,
  eFwHandling = 21,
  eRblSetup = 31,
  eRblTeardown = 32,
  eRblRun = 33,
  eRblProcIntMsg = 34,
  eRblProcIntQueue = 35,
  eRblProcExtMsg = 36,
  eRblProcExtQueue = 37,
  eRblMisc = 38,
  eXTaskSetup = 41,
  eXTaskTeardown = 42,
  eXTaskRun = 43,
  eXTaskProcIntMsg = 44,
  eXTaskProcExtMsg = 45,
};

enum class _ETaskApiContextID : int32_t {
  eDontCare = static_cast<int32_t>(_ETaskXPhaseID::eNA),
  eSetup = static_cast<int32_t>(_ETaskXPhaseID::eXTaskSetup),
  eTeardown = static_cast<int32_t>(_ETaskXPhaseID::eXTaskTeardown),
  eRun = static_cast<int32_t>(_ETaskXPhaseID::eXTaskRun),
  eProcIntQueue = static_cast<int32_t>(_ETaskXPhaseID::eXTaskProcIntMsg),
  eProcExtQueue = static_cast<int32_t>(_ETaskXPhaseID::eXTaskProcExtMsg),
};

enum class _EProcessingFeasibilityID : int32_t {
  eFeasible = 440,
  eUnfeasible = 441,
  eAborting = 442,
  eInCeaseMode = 443,
  eLcCoreInoperable = 444,
  eVitalBrokerUnavailable = 445,
  eOwnLcCompFailureSet = 446,
};

enum class _EFwApiBookmarkID : int32_t {
  eNA = 0,
  eXTaskApiRequestStart = 31,
  eXTaskApiRequestRestart = 32,
  eXTaskApiRequestStop = 33,
  eXTaskApiRequestJoin = 34,
  eXTaskApiBeginActionStart = 74,
  eXTaskApiBeginActionRestart = 75,
  eXTaskApiBeginActionStop = 76,
  eXTaskApiBeginActionJoin = 77,
};

namespace taskphase {
using P = _ETaskXPhaseID;
constexpr int32_t V(P p) { return static_cast<int32_t>(p); }
constexpr bool IsNA(P p) { return p == P::eNA; }
constexpr bool IsFwHandling(P p) { return p == P::eFwHandling; }
constexpr bool IsRunnableExecution(P p) { return V(p) >= V(P::eRblSetup) && V(p) <= V(P::eRblMisc); }
constexpr bool IsXTaskExecution(P p) { return V(p) >= V(P::eXTaskSetup); }
}  // namespace taskphase

namespace apicontext {
using C = _ETaskApiContextID;
constexpr bool IsDontCare(C c) { return c == C::eDontCare; }
constexpr bool IsSetup(C c) { return c == C::eSetup; }
constexpr bool IsRun(C c) { return c == C::eRun; }
constexpr bool IsTeardown(C c) { return c == C::eTeardown; }
constexpr bool IsProcessingQueue(C c) { return static_cast<int32_t>(c) > static_cast<int32_t>(C::eRun); }
}  // namespace apicontext

namespace bookmark {
using B = _EFwApiBookmarkID;
constexpr int32_t V(B b) { return static_cast<int32_t>(b); }
constexpr bool IsXTaskApiRequest(B b) {
  return V(B::eXTaskApiRequestStart) <= V(b) && V(b) <= V(B::eXTaskApiRequestJoin);
}
constexpr bool IsXTaskApiBeginAction(B b) {
  return V(B::eXTaskApiBeginActionStart) <= V(b) && V(b) <= V(B::eXTaskApiBeginActionJoin);
}
}  // namespace bookmark

// ----------------------------------------------------------------------------------------
// Framework services and runnable kinds
// ----------------------------------------------------------------------------------------

// The main service starts the others in ascending id.
enum class _EFwsID : int32_t {
  eCoreLoop = 3750,
  eCoreJournalRelay = 3751,
  eCoreRelay = 3752,
  eCoreForkRoster = 3753,
  eFwsTmrMgr = 3754,
};

// A service kind's value is its service's id.
enum class _ERblType : int32_t {
  eUserRbl = 2750,
  eUTRbl = 2751,
  eXTaskRbl = 2752,
  eMainXTaskRbl = 2753,
  eFwRbl = 2754,
  eCoreHeadRbl = static_cast<int32_t>(_EFwsID::eCoreLoop),
  eFwDsprRbl = static_cast<int32_t>(_EFwsID::eCoreRelay),
  eFwProcMgrRbl = static_cast<int32_t>(_EFwsID::eCoreForkRoster),
  eFwLogRDRbl = static_cast<int32_t>(_EFwsID::eCoreJournalRelay),
  eFwTmrMgrRbl = static_cast<int32_t>(_EFwsID::eFwsTmrMgr),
};

namespace rbltype {
using K = _ERblType;
constexpr int32_t V(K k) { return static_cast<int32_t>(k); }
constexpr bool IsXTaskRunnable(K k) { return k == K::eXTaskRbl || k == K::eMainXTaskRbl; }
constexpr bool IsMainXTaskRunnable(K k) { return k == K::eMainXTaskRbl; }
constexpr bool IsFwRunnable(K k) { return V(k) >= V(K::eFwRbl); }
constexpr bool IsCoreHeadRunnable(K k) { return k == K::eCoreHeadRbl; }
constexpr bool IsFwDispatcherRunnable(K k) { return k == K::eFwDsprRbl; }
constexpr bool IsFwProcessMgrRunnable(K k) { return k == K::eFwProcMgrRbl; }
constexpr bool IsFwLogRDRunnable(K k) { return k == K::eFwLogRDRbl; }
constexpr bool IsCoreTickerMgrRunnable(K k) { return k == K::eFwTmrMgrRbl; }
// The service id of a service kind; none for the other kinds.
constexpr std::optional<_EFwsID> ToFwcID(K k) {
  if (V(k) < V(K::eCoreHeadRbl)) return std::nullopt;
  return static_cast<_EFwsID>(V(k));
}
// The first rule that holds decides: the main-task kind is also an application kind and
// every service kind is also a framework kind.
constexpr _ELcCompID ToLcCompID(K k) {
  if (IsMainXTaskRunnable(k)) return _ELcCompID::eMainXTask;
  if (IsXTaskRunnable(k)) return _ELcCompID::eXTask;
  if (IsCoreHeadRunnable(k)) return _ELcCompID::eCoreHead;
  if (IsFwDispatcherRunnable(k)) return _ELcCompID::eFwDspr;
  if (IsFwProcessMgrRunnable(k)) return _ELcCompID::eProcMgr;
  if (IsFwLogRDRunnable(k)) return _ELcCompID::eFwLogRD;
  if (IsCoreTickerMgrRunnable(k)) return _ELcCompID::eTmrMgr;
  if (IsFwRunnable(k)) return _ELcCompID::eFwSrv;
  return _ELcCompID::eMiscComp;
}
}  // namespace rbltype

// ----------------------------------------------------------------------------------------
// Application-task callbacks
// ----------------------------------------------------------------------------------------

enum class _EUTaskApiID : int32_t {
  eRunXTask = 0,
  eSetUpXTask = 1,
  eTearDownXTask = 2,
  eProcessInternalMessage = 3,
  eProcessExternalMessage = 4,
};

// A tag is 1 shifted left by its callback id.
enum class _EUTaskApiFuncTag : int64_t {
  eNone = 0,
  eXFTRunXTask = 1LL << static_cast<int>(_EUTaskApiID::eRunXTask),
  eXFTSetUpXTask = 1LL << static_cast<int>(_EUTaskApiID::eSetUpXTask),
  eXFTTearDownXTask = 1LL << static_cast<int>(_EUTaskApiID::eTearDownXTask),
};

enum class _ETaskSelfCheckResultID : int32_t {
  eScrNA = 0,
  eScrOK = 1,
  eScrStop = 2,
  eScrAbort = 3,
};

namespace xtaskapi {
// The method names under which the application's task object provides its callbacks
// (the texts of eEUTaskApiID_*; the module checks them against the text database).
const char* FunctionName(_EUTaskApiID id);
// The execution phase of a tag; eNA for anything but a single phase tag.
_ETaskXPhaseID MapToTaskExecutionPhaseID(int64_t tag);
}  // namespace xtaskapi

namespace selfcheck {
using S = _ETaskSelfCheckResultID;
constexpr bool IsScrNOK(S s) { return static_cast<int32_t>(s) > static_cast<int32_t>(S::eScrOK); }
constexpr bool IsScrStop(S s) { return s == S::eScrStop; }
constexpr bool IsScrAbort(S s) { return s == S::eScrAbort; }
}  // namespace selfcheck

// ----------------------------------------------------------------------------------------
// Runnable callbacks, execution steps, run progress
// ----------------------------------------------------------------------------------------

enum class _ERunProgressID : int32_t {
  eReadyToRun = 220,
  eExecuteSetupDone = 221,
  eExecuteRunDone = 222,
  eExecuteTeardownDone = 223,
  eRunDone = 224,
};

namespace runprogress {
using R = _ERunProgressID;
constexpr bool IsReadyToRun(R r) { return r == R::eReadyToRun; }
constexpr bool IsExecuteSetupDone(R r) { return r == R::eExecuteSetupDone; }
constexpr bool IsPostRunPhase(R r) { return static_cast<int32_t>(r) > static_cast<int32_t>(R::eExecuteRunDone); }
}  // namespace runprogress

enum class _ERblExecStepID : int32_t {
  eSetUpExecutable = 3821,
  eTeardownExecutable = 3822,
  eRunExecutable = 3823,
  eCustomManagedExternalQueue = 3824,
  eAutoManagedExternalQueue = 3825,
  eAutoManagedExternalQueue_By_RunExecutable = 3826,
  eCustomManagedInternalQueue_By_RunExecutable = 3827,
  eCustomManagedInternalQueue_By_AutoManagedExternalQueue = 3828,
  eAutoManagedInternalQueue_By_RunExecutable = 3829,
  eAutoManagedInternalQueue_By_AutoManagedExternalQueue = 3830,
};

// A plain enumeration in Python: its members are not integers.
enum class _ERblApiID : int32_t {
  eRunExecutable = 0,
  eSetUpExecutable = 1,
  eTearDownExecutable = 2,
  eProcessInternalMsg = 3,
  eProcessExternalMsg = 4,
  eProcessInternalQueue = 5,
  eProcessExternalQueue = 6,
  eOnTimeoutExpired = 7,
  eOnRunProgressNotification = 8,
  ePrepareCeasing = 9,
  eRunCeaseIteration = 10,
  eProcFwcErrorHandlerCallback = 11,
};

#define QYR_RBL_TAG(id) (1LL << static_cast<int>(_ERblApiID::id))
enum class _ERblApiFuncTag : int64_t {
  eNone = 0,
  eRFTRunExecutable = QYR_RBL_TAG(eRunExecutable),
  eRFTSetUpExecutable = QYR_RBL_TAG(eSetUpExecutable),
  eRFTTearDownExecutable = QYR_RBL_TAG(eTearDownExecutable),
  eRFTProcessInternalMsg = QYR_RBL_TAG(eProcessInternalMsg),
  eRFTProcessExternalMsg = QYR_RBL_TAG(eProcessExternalMsg),
  eRFTProcessInternalQueue = QYR_RBL_TAG(eProcessInternalQueue),
  eRFTProcessExternalQueue = QYR_RBL_TAG(eProcessExternalQueue),
  eRFTOnTimeoutExpired = QYR_RBL_TAG(eOnTimeoutExpired),
  eRFTOnRunProgressNotification = QYR_RBL_TAG(eOnRunProgressNotification),
  eRFTPrepareCeasing = QYR_RBL_TAG(ePrepareCeasing),
  eRFTRunCeaseIteration = QYR_RBL_TAG(eRunCeaseIteration),
  eRFTProcFwcErrorHandlerCallback = QYR_RBL_TAG(eProcFwcErrorHandlerCallback),
};
#undef QYR_RBL_TAG

namespace rblapi {
// "_" followed by the callback id's name without its leading "e".
std::string FunctionName(_ERblApiID id);
// The tags in declaration order (eNone excluded).
extern const _ERblApiFuncTag kTags[12];
// The nine tags below eRFTPrepareCeasing are the execution callbacks.
constexpr bool IsRunnableExecutionAPI(int64_t tag) {
  return tag != 0 && tag < static_cast<int64_t>(_ERblApiFuncTag::eRFTPrepareCeasing);
}
_ETaskXPhaseID MapToTaskExecutionPhaseID(int64_t tag, bool bRUzar_);
}  // namespace rblapi

// ----------------------------------------------------------------------------------------
// Callback guides
// ----------------------------------------------------------------------------------------

// What a framework thread keeps about the application task it runs: the phase callbacks
// that the task object provides (found once, by method name), the masks, and the
// execution command its callbacks last returned. A guide whose apiMask is none is unusable
// and has already cleaned itself up.
class _RUzarApiGuide : public _AbsSlotsObject {
 public:
  _RUzarApiGuide(py::handle fwthrd_, py::handle xtXM_);

  bool isProvidingSetUpXTask() const;
  bool isProvidingTearDownXTask() const;
  py::object runXTask() const { return f_.Get(kPhxr); }
  py::object setUpXTask() const { return f_.Get(kPhxs); }
  py::object tearDownXTask() const { return f_.Get(kPhxt); }
  void SetRunXTask(py::object v) { f_.Set(kPhxr, std::move(v)); }
  void SetSetUpXTask(py::object v) { f_.Set(kPhxs, std::move(v)); }
  void SetTearDownXTask(py::object v) { f_.Set(kPhxt, std::move(v)); }
  py::object apiMask() const { return f_.Get(kM); }
  py::object exclApiMask() const { return f_.Get(kXm); }
  py::object _xcmdReturn() const { return f_.Get(kXcr); }
  py::object _coreWorker() const { return f_.Get(kHt); }
  bool _IsProvidingApiFunction(py::handle apiFTag_) const;
  py::object _SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_ = true);
  // The text form; none while apiMask is none.
  py::object _ToStringPy(bool bCompact_ = true) const;
  std::string _ToString() override;
  void _CleanUp() override;
  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

 private:
  enum : size_t { kM, kHt, kXcr, kXm, kPhxr, kPhxs, kPhxt, kCount };
  void Discover(py::handle fwthrd_, py::handle xtXM_);
  pyx::RefFields<kCount> f_;
};

// What a runnable provides of the twelve runnable callbacks, found once by method name
// while the runnable is constructed, and the execution command a callback last returned.
class _ARblApiGuide : public _AbsSlotsObject {
 public:
  // Fields in declaration order.
  enum Field : size_t {
    kR, kM, kXm, kXcr, kGt, kCp, kCri, kNt, kNrp, kNcte, kNccb, kPhxr, kPhxs, kPhxt, kPhxxm, kPhxim, kPhxxq, kPhxiq,
    kFieldCount
  };

  _ARblApiGuide(py::handle rbl_, py::handle rblXM_);

  py::object Get(Field f) const { return f_.Get(f); }
  void Set(Field f, py::object v) { f_.Set(f, std::move(v)); }
  py::object apiMask() const { return f_.Get(kM); }
  py::object exclApiMask() const { return f_.Get(kXm); }
  py::object _xcmdReturn() const { return f_.Get(kXcr); }
  py::object _runnable() const { return f_.Get(kR); }
  // True when the tag's bit is in the API mask; false while the mask is none.
  bool IsProviding(_ERblApiFuncTag tag) const;
  bool _IsProvidingApiFunction(py::handle apiFTag_) const;
  py::object _SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_ = true);
  py::object _ToStringPy(bool bCompact_ = true) const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The field that the discovery fills for a tag; none for a tag without one.
  static std::optional<Field> FieldOfTag(_ERblApiFuncTag tag);
  // The guide holds its runnable and the runnable's bound methods: the collector sees them.
  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

 private:
  void Discover(py::handle rblXM_);
  pyx::RefFields<kFieldCount> f_;
};

// ----------------------------------------------------------------------------------------
// Binding support
// ----------------------------------------------------------------------------------------

// The module hands its plain Python classes, whose private attributes hold the class-wide
// state, to the core when it is loaded.
void _JobKitSetPyClasses(py::handle taskIDDefines_, py::handle jobKit_, py::handle bag_);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskType)
QYR_PY_ENUM_CASTER(qyr::_ETaskRightFlag)
QYR_PY_ENUM_CASTER(qyr::_ETaskResFlag)
QYR_PY_ENUM_CASTER(qyr::_ETaskXPhaseID)
QYR_PY_ENUM_CASTER(qyr::_ETaskApiContextID)
QYR_PY_ENUM_CASTER(qyr::_EProcessingFeasibilityID)
QYR_PY_ENUM_CASTER(qyr::_EFwApiBookmarkID)
QYR_PY_ENUM_CASTER(qyr::_EFwsID)
QYR_PY_ENUM_CASTER(qyr::_ERblType)
QYR_PY_ENUM_CASTER(qyr::_EUTaskApiID)
QYR_PY_ENUM_CASTER(qyr::_EUTaskApiFuncTag)
QYR_PY_ENUM_CASTER(qyr::_ETaskSelfCheckResultID)
QYR_PY_ENUM_CASTER(qyr::_ERunProgressID)
QYR_PY_ENUM_CASTER(qyr::_ERblExecStepID)
QYR_PY_ENUM_CASTER(qyr::_ERblApiID)
QYR_PY_ENUM_CASTER(qyr::_ERblApiFuncTag)
