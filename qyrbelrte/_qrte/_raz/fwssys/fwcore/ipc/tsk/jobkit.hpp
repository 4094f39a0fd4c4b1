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
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobselfcheck.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// ----------------------------------------------------------------------------------------
// Task ids
// ----------------------------------------------------------------------------------------

class _StartupThread;

// Static operations on task ids, threads and sleeping; the class has no instances.
struct _JobKit : _JobIDKit {
  // ---- ids (the range checks and the invalid id: _JobIDKit, types/jobids.hpp) ---------
  // A CompoundTUID(id, index) of the front end's API module.
  static py::object NewCompoundTUID(py::object id_, py::object index_);
  static py::object GetNextTaskID(bool bAppJob_, bool bEnclSThrd_ = false, bool bAEnclHThrd_ = false);
  // An application task's next id and index, as GetNextTaskID(true) books them; the pair it
  // would answer is made (and returned) only where the module's class is not the plain pair.
  static py::object NextAppJobIDs(py::object& id_, py::object& index_);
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
  // The host thread's `native_id`, none where it cannot be read (any failure of the read).
  static py::object GetPyThreadNID(py::handle hthrd_);
  // The host thread's `daemon` (what its look-up raises passes).
  static py::object GetPyThreadDaemon(py::handle hthrd_);
  // `threading.current_thread()` where the host's own function answers it from its table
  // without running (a thread the table holds); empty otherwise (the caller calls it).
  static py::object KnownCurPyThread();
  static py::object GetCurPyThreadUID();
  // GetCurPyThreadRuntimeID, _ForkingThreadRuntimeIDs: _JobIDKit.
  static bool IsCurPyThread(py::handle hthrd_);
  static bool IsStartupThread(py::handle hthrd_);
  static bool IsMainPyThread(py::handle hthrd_);
  // IsValidAliasName: _JobIDKit.
  // Starts a host thread that is not running; false for anything else. A refusal of the
  // host (a thread whose run has ended) passes to the caller.
  static bool _StartHThread(py::handle hthrd_, bool bNPRD_ = true);
  // A task's start of its host thread: false after a refusal of the host that came before
  // the thread ran (an exception of the Exception family, handed back in `refusal_`). Ctrl+C,
  // SystemExit and whatever came once the thread runs are the start's caller's: raised on.
  static bool StartTaskHThread(py::handle hthrd_, std::optional<py::error_already_set>& refusal_);
  static void JoinPyThread(py::handle thrd_, py::handle timeoutSEC_ = py::none());
  // Sleeps timeMS_ milliseconds when it is a positive integer, else 1 ms; a span longer
  // than a time-out can hold sleeps the longest one. With the GIL: the host's sleep as the
  // module's `_PySleep` names it; while that is the host's own, done in C++ (GIL released,
  // Ctrl+C on the main thread interrupts it).
  static void SleepMS(py::handle timeMS_, bool bSMS_ = false);
  static void SleepMS(int64_t timeMS_);
  // The pause between two cycles of the task `task_` (its Python object): `timeMS_` long,
  // ended at once when `ended_` answers true after a change of that task's state (a stop
  // request) or of what every task looks at; other changes leave the period as it is. On the
  // main thread (a Ctrl+C must reach it) or with the host's sleep replaced, SleepMS.
  static void PauseMS(int64_t timeMS_, const void* task_, const std::function<bool()>& ended_);
  // The same with the span as SleepMS takes it (1 ms for what is no positive integer).
  static void PauseMS(py::handle timeMS_, const void* task_, const std::function<bool()>& ended_);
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

// The task kinds and rights (_ETaskType, tasktype::, _ETaskRightFlag, taskright::): types/jobkinds.hpp.

#define QYR_ETASKRESFLAG_MEMBERS(X) \
  X(eNone, 0)                       \
  X(eTimer, 1)
QYR_ENUM(_ETaskResFlag, int64_t, QYR_ETASKRESFLAG_MEMBERS);

namespace taskright {
// The value of a mask that is a member of the rights enumeration itself (members are
// immutable); none for a mask of any other class or a value beyond 64 bits.
std::optional<uint64_t> ExactMaskValue(py::handle mask_);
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

// The execution phases (_ETaskXPhaseID, taskphase::): types/jobids.hpp.

#define QYR_ETASKAPICONTEXTID_MEMBERS(X)                                   \
  X(eDontCare, static_cast<int32_t>(_ETaskXPhaseID::eNA))                  \
  X(eSetup, static_cast<int32_t>(_ETaskXPhaseID::eXTaskSetup))             \
  X(eTeardown, static_cast<int32_t>(_ETaskXPhaseID::eXTaskTeardown))       \
  X(eRun, static_cast<int32_t>(_ETaskXPhaseID::eXTaskRun))                 \
  X(eProcIntQueue, static_cast<int32_t>(_ETaskXPhaseID::eXTaskProcIntMsg)) \
  X(eProcExtQueue, static_cast<int32_t>(_ETaskXPhaseID::eXTaskProcExtMsg))
QYR_ENUM(_ETaskApiContextID, int32_t, QYR_ETASKAPICONTEXTID_MEMBERS);

#define QYR_EPROCESSINGFEASIBILITYID_MEMBERS(X) \
  X(eFeasible, 440)                             \
  X(eUnfeasible, 441)                           \
  X(eAborting, 442)                             \
  X(eInCeaseMode, 443)                          \
  X(eLcCoreInoperable, 444)                     \
  X(eVitalBrokerUnavailable, 445)               \
  X(eOwnLcCompFailureSet, 446)
QYR_ENUM(_EProcessingFeasibilityID, int32_t, QYR_EPROCESSINGFEASIBILITYID_MEMBERS);

#define QYR_EFWAPIBOOKMARKID_MEMBERS(X) \
  X(eNA, 0)                             \
  X(eXTaskApiRequestStart, 31)          \
  X(eXTaskApiRequestRestart, 32)        \
  X(eXTaskApiRequestStop, 33)           \
  X(eXTaskApiRequestJoin, 34)           \
  X(eXTaskApiBeginActionStart, 74)      \
  X(eXTaskApiBeginActionRestart, 75)    \
  X(eXTaskApiBeginActionStop, 76)       \
  X(eXTaskApiBeginActionJoin, 77)
QYR_ENUM(_EFwApiBookmarkID, int32_t, QYR_EFWAPIBOOKMARKID_MEMBERS);

namespace apicontext {
using C = _ETaskApiContextID;
inline constexpr auto IsDontCare = pyx::Is<C::eDontCare>;
inline constexpr auto IsSetup = pyx::Is<C::eSetup>;
inline constexpr auto IsRun = pyx::Is<C::eRun>;
inline constexpr auto IsTeardown = pyx::Is<C::eTeardown>;
inline constexpr auto IsProcessingQueue = pyx::Above<C::eRun>;
}  // namespace apicontext

namespace bookmark {
using B = _EFwApiBookmarkID;
inline constexpr auto IsXTaskApiRequest = pyx::InRange<B::eXTaskApiRequestStart, B::eXTaskApiRequestJoin>;
inline constexpr auto IsXTaskApiBeginAction = pyx::InRange<B::eXTaskApiBeginActionStart, B::eXTaskApiBeginActionJoin>;
}  // namespace bookmark

// ----------------------------------------------------------------------------------------
// Framework services and runnable kinds
// ----------------------------------------------------------------------------------------

// The main service starts the others in ascending id.
#define QYR_EFWSID_MEMBERS(X) \
  X(eCoreLoop, 3750)          \
  X(eCoreJournalRelay, 3751)  \
  X(eCoreRelay, 3752)         \
  X(eCoreForkRoster, 3753)    \
  X(eFwsTmrMgr, 3754)
QYR_ENUM(_EFwsID, int32_t, QYR_EFWSID_MEMBERS);

// A service kind's value is its service's id.
#define QYR_ERBLTYPE_MEMBERS(X)                                    \
  X(eUserRbl, 2750)                                                \
  X(eUTRbl, 2751)                                                  \
  X(eXTaskRbl, 2752)                                               \
  X(eMainXTaskRbl, 2753)                                           \
  X(eFwRbl, 2754)                                                  \
  X(eCoreHeadRbl, static_cast<int32_t>(_EFwsID::eCoreLoop))        \
  X(eFwDsprRbl, static_cast<int32_t>(_EFwsID::eCoreRelay))         \
  X(eFwProcMgrRbl, static_cast<int32_t>(_EFwsID::eCoreForkRoster)) \
  X(eFwLogRDRbl, static_cast<int32_t>(_EFwsID::eCoreJournalRelay)) \
  X(eFwTmrMgrRbl, static_cast<int32_t>(_EFwsID::eFwsTmrMgr))
QYR_ENUM(_ERblType, int32_t, QYR_ERBLTYPE_MEMBERS);

namespace rbltype {
using K = _ERblType;
inline constexpr auto IsXTaskRunnable = pyx::IsAny<K::eXTaskRbl, K::eMainXTaskRbl>;
inline constexpr auto IsMainXTaskRunnable = pyx::Is<K::eMainXTaskRbl>;
inline constexpr auto IsFwRunnable = pyx::AtLeast<K::eFwRbl>;
inline constexpr auto IsCoreHeadRunnable = pyx::Is<K::eCoreHeadRbl>;
inline constexpr auto IsFwDispatcherRunnable = pyx::Is<K::eFwDsprRbl>;
inline constexpr auto IsFwProcessMgrRunnable = pyx::Is<K::eFwProcMgrRbl>;
inline constexpr auto IsFwLogRDRunnable = pyx::Is<K::eFwLogRDRbl>;
inline constexpr auto IsCoreTickerMgrRunnable = pyx::Is<K::eFwTmrMgrRbl>;
// The service id of a service kind; none for the other kinds.
constexpr std::optional<_EFwsID> ToFwcID(K k) {
  if (!pyx::AtLeast<K::eCoreHeadRbl>(k)) return std::nullopt;
  return static_cast<_EFwsID>(pyx::Value(k));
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

#define QYR_EUTASKAPIID_MEMBERS(X) \
  X(eRunXTask, 0)                  \
  X(eSetUpXTask, 1)                \
  X(eTearDownXTask, 2)             \
  X(eProcessInternalMessage, 3)    \
  X(eProcessExternalMessage, 4)
QYR_ENUM(_EUTaskApiID, int32_t, QYR_EUTASKAPIID_MEMBERS);

// A tag is 1 shifted left by its callback id.
#define QYR_EUTASKAPIFUNCTAG_MEMBERS(X)                                       \
  X(eNone, 0)                                                                 \
  X(eXFTRunXTask, 1LL << static_cast<int>(_EUTaskApiID::eRunXTask))           \
  X(eXFTSetUpXTask, 1LL << static_cast<int>(_EUTaskApiID::eSetUpXTask))       \
  X(eXFTTearDownXTask, 1LL << static_cast<int>(_EUTaskApiID::eTearDownXTask))
QYR_ENUM(_EUTaskApiFuncTag, int64_t, QYR_EUTASKAPIFUNCTAG_MEMBERS);


namespace xtaskapi {
// The method names under which the application's task object provides its callbacks
// (the texts of eEUTaskApiID_*; the module checks them against the text database).
const char* FunctionName(_EUTaskApiID id);
// The execution phase of a tag; eNA for anything but a single phase tag.
_ETaskXPhaseID MapToTaskExecutionPhaseID(int64_t tag);
}  // namespace xtaskapi

// ----------------------------------------------------------------------------------------
// Runnable callbacks, execution steps, run progress
// ----------------------------------------------------------------------------------------

#define QYR_ERUNPROGRESSID_MEMBERS(X) \
  X(eReadyToRun, 220)                 \
  X(eExecuteSetupDone, 221)           \
  X(eExecuteRunDone, 222)             \
  X(eExecuteTeardownDone, 223)        \
  X(eRunDone, 224)
QYR_ENUM(_ERunProgressID, int32_t, QYR_ERUNPROGRESSID_MEMBERS);

namespace runprogress {
using R = _ERunProgressID;
inline constexpr auto IsReadyToRun = pyx::Is<R::eReadyToRun>;
inline constexpr auto IsExecuteSetupDone = pyx::Is<R::eExecuteSetupDone>;
inline constexpr auto IsPostRunPhase = pyx::Above<R::eExecuteRunDone>;
}  // namespace runprogress

#define QYR_ERBLEXECSTEPID_MEMBERS(X)                              \
  X(eSetUpExecutable, 3821)                                        \
  X(eTeardownExecutable, 3822)                                     \
  X(eRunExecutable, 3823)                                          \
  X(eCustomManagedExternalQueue, 3824)                             \
  X(eAutoManagedExternalQueue, 3825)                               \
  X(eAutoManagedExternalQueue_By_RunExecutable, 3826)              \
  X(eCustomManagedInternalQueue_By_RunExecutable, 3827)            \
  X(eCustomManagedInternalQueue_By_AutoManagedExternalQueue, 3828) \
  X(eAutoManagedInternalQueue_By_RunExecutable, 3829)              \
  X(eAutoManagedInternalQueue_By_AutoManagedExternalQueue, 3830)
QYR_ENUM(_ERblExecStepID, int32_t, QYR_ERBLEXECSTEPID_MEMBERS);

// A plain enumeration in Python: its members are not integers.
#define QYR_ERBLAPIID_MEMBERS(X)      \
  X(eRunExecutable, 0)                \
  X(eSetUpExecutable, 1)              \
  X(eTearDownExecutable, 2)           \
  X(eProcessInternalMsg, 3)           \
  X(eProcessExternalMsg, 4)           \
  X(eProcessInternalQueue, 5)         \
  X(eProcessExternalQueue, 6)         \
  X(eOnTimeoutExpired, 7)             \
  X(eOnRunProgressNotification, 8)    \
  X(ePrepareCeasing, 9)               \
  X(eRunCeaseIteration, 10)           \
  X(eProcFwcErrorHandlerCallback, 11)
QYR_ENUM(_ERblApiID, int32_t, QYR_ERBLAPIID_MEMBERS);

#define QYR_RBL_TAG(id) (1LL << static_cast<int>(_ERblApiID::id))
#define QYR_ERBLAPIFUNCTAG_MEMBERS(X)                                           \
  X(eNone, 0)                                                                   \
  X(eRFTRunExecutable, QYR_RBL_TAG(eRunExecutable))                             \
  X(eRFTSetUpExecutable, QYR_RBL_TAG(eSetUpExecutable))                         \
  X(eRFTTearDownExecutable, QYR_RBL_TAG(eTearDownExecutable))                   \
  X(eRFTProcessInternalMsg, QYR_RBL_TAG(eProcessInternalMsg))                   \
  X(eRFTProcessExternalMsg, QYR_RBL_TAG(eProcessExternalMsg))                   \
  X(eRFTProcessInternalQueue, QYR_RBL_TAG(eProcessInternalQueue))               \
  X(eRFTProcessExternalQueue, QYR_RBL_TAG(eProcessExternalQueue))               \
  X(eRFTOnTimeoutExpired, QYR_RBL_TAG(eOnTimeoutExpired))                       \
  X(eRFTOnRunProgressNotification, QYR_RBL_TAG(eOnRunProgressNotification))     \
  X(eRFTPrepareCeasing, QYR_RBL_TAG(ePrepareCeasing))                           \
  X(eRFTRunCeaseIteration, QYR_RBL_TAG(eRunCeaseIteration))                     \
  X(eRFTProcFwcErrorHandlerCallback, QYR_RBL_TAG(eProcFwcErrorHandlerCallback))
QYR_ENUM(_ERblApiFuncTag, int64_t, QYR_ERBLAPIFUNCTAG_MEMBERS);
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

QYR_PY_ENUM_CASTER(qyr::_ETaskResFlag)
QYR_PY_ENUM_CASTER(qyr::_ETaskApiContextID)
QYR_PY_ENUM_CASTER(qyr::_EProcessingFeasibilityID)
QYR_PY_ENUM_CASTER(qyr::_EFwApiBookmarkID)
QYR_PY_ENUM_CASTER(qyr::_EFwsID)
QYR_PY_ENUM_CASTER(qyr::_ERblType)
QYR_PY_ENUM_CASTER(qyr::_EUTaskApiID)
QYR_PY_ENUM_CASTER(qyr::_EUTaskApiFuncTag)
QYR_PY_ENUM_CASTER(qyr::_ERunProgressID)
QYR_PY_ENUM_CASTER(qyr::_ERblExecStepID)
QYR_PY_ENUM_CASTER(qyr::_ERblApiID)
QYR_PY_ENUM_CASTER(qyr::_ERblApiFuncTag)
