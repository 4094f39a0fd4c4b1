/*
 * Builds the Python module `jobkit` when it is first imported: its enumerations, its classes of
 * static functions, the startup thread record and the two callback guides. The module body at the
 * end fetches the framework's Python base classes and hands them to the Bind functions, which
 * create a type, attach C++ functions to it and store it on the module. Most bindings only turn
 * arguments and results, while the work and the state stay in the C++ classes they call. The order
 * matters where one step uses what an earlier one made: `_JobKit` captures `_TaskIDDefines`, a tag
 * test needs its registered enumeration, and a tag's function name comes from the API id
 * enumeration.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;

using pyx::Truth;

// The value of an integer member (or flag value), clamped to 64 bits.
int64_t IntOf(py::handle self) { return pyx::EnumValueClamped(self); }

// Reads the value as a bit pattern, modulo 2^64, where IntOf clamps. For a mask the difference
// counts: 1 << 63 clamped to a signed 64-bit integer becomes 2^63 - 1, with bits 0 to 62 set and
// bit 63 clear, while this gives bit 63 alone.
uint64_t BitsOf(py::handle self) {
  unsigned long long v = PyLong_AsUnsignedLongLongMask(self.ptr());
  // All ones is both the error mark and a proper result, since -1 (every flag set) reads as
  // exactly that. Only the pending Python error tells the two apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

template <class E>
E KitMemberOf(py::handle self) {
  // The cast does not check that the number is a declared member. The properties that use it pass
  // their own `self`, so the number comes from the enumeration they are bound to.
  return static_cast<E>(IntOf(self));
}

// Pairs a Python property name with a plain function pointer, so a predicate cannot carry captured
// state. The list's array lives only until the end of the calling expression, so a Predicates
// value is to be passed straight on as an argument and not stored.
template <class E>
using Predicates = std::initializer_list<std::pair<const char*, bool (*)(E)>>;

// An enumeration of the module (unique, members in declaration order) with its read-only
// predicates, registered for the casters.
template <class M>
py::object MakeListedEnum(py::handle m, py::handle base, const char* name, Predicates<typename M::QyrEnum_> preds = {}) {
  return pyx::MakeListedEnum<M>(base, name, qyr::pyx::ModuleName(m), preds);
}


// The native-thread-id cache as `_TaskIDDefines` shows it.
void MirrorNativeIdEval(py::handle taskIDDefines) {
  // Copies the C++ value to the class attribute, and writes only when the two differ. Callers run
  // this after the C++ call, because a value that changes during that call would otherwise not
  // show in Python until a later one.
  py::int_ v(_TaskIDDefines::_NativeThreadIdSupportEval());
  py::object cur = taskIDDefines.attr("_NATIVE_THREAD_ID_SUPPORT_EVAL"_n);
  if (!cur.equal(v))
    py::setattr(taskIDDefines, "_NATIVE_THREAD_ID_SUPPORT_EVAL"_n, v);
}

// ---- enumerations -----------------------------------------------------------------------

void BindTaskKinds(py::module_& m, py::handle fwIntEnum) {
  namespace tt = tasktype;
  // The lists here and below give Python the same C++ predicates that other C++ code can call, so
  // which kinds belong to a group is decided in one place and not repeated in the binding.
  m.attr("_ETaskType"_n) = MakeListedEnum<_ETaskType_Members>(m,
      fwIntEnum, "_ETaskType",
      {{"isCCoreWorker", tt::IsCCoreWorker}, {"isCoreWorker", tt::IsCoreWorker}, {"isCoreJob", tt::IsCoreJob},
       {"isCoreHead", tt::IsCoreHead}, {"isCoreHeadThread", tt::IsCoreHeadThread},
       {"isCoreHeadTask", tt::IsCoreHeadTask}, {"isXTaskThread", tt::IsXTaskThread},
       {"isMainXTaskThread", tt::IsMainXTaskThread}, {"isXTaskTask", tt::IsXTaskTask},
       {"isMainXTaskTask", tt::IsMainXTaskTask}});
}

void BindRightsAndResources(py::module_& m, py::handle intFlag) {
  using TR = TaskRights;
  // No predicate list is passed, because that list wants functions of a single member. A right
  // mask can join several flags, so the predicates below take the raw bits: a value of 1 | 4
  // reaches them as 5, which need not be a declared member.
  py::object rights = MakeListedEnum<_ETaskRightFlag_Members>(m, intFlag, "_ETaskRightFlag");
  const std::pair<const char*, bool (*)(uint64_t)> rightPreds[] = {
      {"hasCoreJobRight", taskright::HasCoreJobRight},
      {"hasAppJobRight", taskright::HasAppJobRight},
      {"hasXTaskTaskRight", taskright::HasXTaskTaskRight},
      {"hasErrorObserverTaskRight", taskright::HasErrorObserverTaskRight},
      {"hasDieXcpTargetTaskRight", taskright::HasDieXcpTargetTaskRight},
      {"hasDieExceptionDelegateTargetTaskRight", taskright::HasDieExceptionDelegateTargetTaskRight},
      {"hasForeignErrorListnerTaskRight", taskright::HasForeignErrorListnerTaskRight},
  };
  for (const auto& [name, f] : rightPreds) {
    // `f = f` copies the function pointer into the lambda. The property outlives the local array
    // `rightPreds`, so a reference into it would dangle once this function returns.
    pyx::DefProperty(rights, name, [f = f](py::handle self) { return f(BitsOf(self)); });
  }
  // The names given to py::arg are part of the Python interface: callers may pass these arguments
  // by keyword, so renaming one breaks them even though the C++ code still compiles.
  auto mask = py::arg("trMask_");
  auto flags = py::arg("trFlags_");
  pyx::DefStatic(rights, "_CoreJobRightDefaultMask", &TR::_CoreJobRightDefaultMask);
  pyx::DefStatic(rights, "_AppJobRightDefaultMask", &TR::_AppJobRightDefaultMask);
  // The py::object parameters take whatever Python passes, without conversion. Judging whether a
  // mask or a flag is acceptable is therefore left to the TaskRights function.
  pyx::DefStatic(rights, "_AddCoreJobRightFlag", [](py::object m_, py::object f_) { return TR::_AddCoreJobRightFlag(m_, f_); },
                 mask, flags);
  pyx::DefStatic(rights, "_AddAppJobRightFlag", [](py::object m_, py::object f_) { return TR::_AddAppJobRightFlag(m_, f_); },
                 mask, flags);
  pyx::DefStatic(rights, "_AddXTaskTaskRight", [](py::object m_) { return TR::_AddXTaskTaskRight(m_); }, mask);
  pyx::DefStatic(rights, "_AddUnitTestTaskRight", [](py::object m_) { return TR::_AddUnitTestTaskRight(m_); }, mask);
  pyx::DefStatic(rights, "_IsValidCoreJobRightMask", [](py::object m_) { return TR::_IsValidCoreJobRightMask(m_); },
                 mask);
  pyx::DefStatic(rights, "_IsValidAppJobRightMask", [](py::object m_) { return TR::_IsValidAppJobRightMask(m_); },
                 mask);
  pyx::DefStatic(rights, "_IsValidTaskRightMask", [](py::object m_) { return TR::_IsValidTaskRightMask(m_); }, mask);
  // This is the name Python gives to `__IsTaskRightFlagSet` when it is written inside the class
  // `_ETaskRightFlag`. A private name is stored with the class name in front, so code in the class
  // finds it under this spelling only.
  pyx::DefStatic(rights, "_ETaskRightFlag__IsTaskRightFlagSet",
                 [](py::object m_, py::object f_) { return TR::_IsTaskRightFlagSet(m_, f_); }, mask, flags);
  m.attr("_ETaskRightFlag"_n) = rights;

  py::object res = MakeListedEnum<_ETaskResFlag_Members>(m, intFlag, "_ETaskResFlag");
  auto rmask = py::arg("resMask_");
  auto rflags = py::arg("resFlags_");
  pyx::DefStatic(res, "_IsResourceFlagSet", [](py::object m_, py::object f_) { return TR::_IsResourceFlagSet(m_, f_); },
                 rmask, rflags);
  pyx::DefStatic(res, "_AddResourceFlag", [](py::object m_, py::object f_) { return TR::_AddResourceFlag(m_, f_); },
                 rmask, rflags);
  // The flag comes in as an object and goes through Truth, as the flags of the other bindings do,
  // so Python callers are not held to passing a real bool. Left out, it counts as false.
  pyx::DefStatic(res, "_GetRessourcesMask", [](py::object t_) { return TR::_GetRessourcesMask(Truth(t_)); },
                 py::arg("enableTimer_") = false);
  m.attr("_ETaskResFlag"_n) = res;
}

void BindPhasesAndContexts(py::module_& m, py::handle fwIntEnum) {
  namespace tp = taskphase;
  m.attr("_ETaskXPhaseID"_n) = MakeListedEnum<_ETaskXPhaseID_Members>(m,
      fwIntEnum, "_ETaskXPhaseID",
      {{"_isNA", tp::IsNA},
       {"_isFwHandling", tp::IsFwHandling},
       {"_isRunnableExecution", tp::IsRunnableExecution},
       {"_isXTaskExecution", tp::IsXTaskExecution}});

  namespace ac = apicontext;
  m.attr("_ETaskApiContextID"_n) = MakeListedEnum<_ETaskApiContextID_Members>(m,
      fwIntEnum, "_ETaskApiContextID",
      {{"isDontCare", ac::IsDontCare}, {"isSetup", ac::IsSetup}, {"isRun", ac::IsRun}, {"isTeardown", ac::IsTeardown},
       {"isProcessingQueue", ac::IsProcessingQueue}});

  using F = _EProcessingFeasibilityID;
  // pyx::Is takes the member as a template argument, which yields a separate function for each
  // one. A lambda that captured the member would not convert to the function pointer the list
  // holds.
  m.attr("_EProcessingFeasibilityID"_n) = MakeListedEnum<_EProcessingFeasibilityID_Members>(m,
      fwIntEnum, "_EProcessingFeasibilityID",
      {{"isFeasible", pyx::Is<F::eFeasible>},
       {"isUnfeasible", pyx::Is<F::eUnfeasible>},
       {"isAborting", pyx::Is<F::eAborting>},
       {"isInCeaseMode", pyx::Is<F::eInCeaseMode>},
       {"isLcCoreInoperable", pyx::Is<F::eLcCoreInoperable>},
       {"isVitalBrokerUnavailable", pyx::Is<F::eVitalBrokerUnavailable>},
       {"isOwnLcCompFailureSet", pyx::Is<F::eOwnLcCompFailureSet>}});

  m.attr("_EFwApiBookmarkID"_n) = MakeListedEnum<_EFwApiBookmarkID_Members>(m,
      fwIntEnum, "_EFwApiBookmarkID",
      {{"_isXTaskApiRequest", bookmark::IsXTaskApiRequest}, {"_isXTaskApiBeginAction", bookmark::IsXTaskApiBeginAction}});
}

void BindServicesAndRunnableKinds(py::module_& m, py::handle fwIntEnum) {
  using S = _EFwsID;
  // Python names and C++ members do not always match in wording: `isFwsPMgr` asks for
  // eCoreForkRoster, for instance. The string is what Python callers use, so renaming a member
  // must leave it alone.
  m.attr("_EFwsID"_n) = MakeListedEnum<_EFwsID_Members>(m,
      fwIntEnum, "_EFwsID",
      {{"isCoreLoop", pyx::Is<S::eCoreLoop>},
       {"isCoreRelay", pyx::Is<S::eCoreRelay>},
       {"isFwsPMgr", pyx::Is<S::eCoreForkRoster>},
       {"isCoreJournalRelay", pyx::Is<S::eCoreJournalRelay>},
       {"isFwsTmrMgr", pyx::Is<S::eFwsTmrMgr>}});

  using K = _ERblType;
  namespace rt = rbltype;
  py::object kinds = MakeListedEnum<_ERblType_Members>(m,
      fwIntEnum, "_ERblType",
      {{"isXTaskRunnable", rt::IsXTaskRunnable}, {"isMainXTaskRunnable", rt::IsMainXTaskRunnable},
       {"isFwRunnable", rt::IsFwRunnable}, {"isCoreHeadRunnable", rt::IsCoreHeadRunnable},
       {"isFwDispatcherRunnable", rt::IsFwDispatcherRunnable}, {"isFwProcessMgrRunnable", rt::IsFwProcessMgrRunnable},
       {"isFwLogRDRunnable", rt::IsFwLogRDRunnable}, {"isCoreTickerMgrRunnable", rt::IsCoreTickerMgrRunnable}});
  // Not every runnable kind has a service id. The C++ mapping then returns an empty result, and
  // Python sees None. The explicit return type and the py::object around none() give both branches
  // one type.
  pyx::DefProperty(kinds, "toFwcID", [](py::handle self) -> py::object {
    auto id = rt::ToFwcID(KitMemberOf<K>(self));
    return id ? pyx::EnumObject<_EFwsID>(*id) : py::object(py::none());
  });
  // Unlike `toFwcID`, this mapping has no empty result to handle, so the property answers with a
  // `_ELcCompID` member and not with None.
  pyx::DefProperty(kinds, "toLcCompID",
                   [](py::handle self) { return pyx::EnumObject<_ELcCompID>(rt::ToLcCompID(KitMemberOf<K>(self))); });
  m.attr("_ERblType"_n) = kinds;
}

// The static mask operations shared by both tag enumerations.
void BindMaskOps(py::handle tags) {
  // The same bit test that the guides fall back on in MaskProvides, so asking the enumeration and
  // asking a guide about a tag follow one rule.
  pyx::DefStatic(tags, "IsEnabledApiFunction",
                 [](py::object m_, py::object t_) { return _EBitMask::IsEnumBitFlagSet(m_, t_); },
                 py::arg("eApiMask_"), py::arg("apiFTag_"));
  // The member is looked up once, on the finished enumeration, and the lambda keeps a reference to
  // it. An enumeration handed to this function must have a member `eNone`, or the attribute lookup
  // raises and the module does not load.
  py::object empty = tags.attr("eNone"_n);
  pyx::DefStatic(tags, "DefaultApiMask", [empty]() { return empty; });
  // A flag value cannot be changed in place. The mask passed in stays as it was, and the caller
  // has to go on with the returned one.
  pyx::DefStatic(tags, "AddApiFuncTag", [](py::object m_, py::object t_) { return _EBitMask::AddEnumBitFlag(m_, t_); },
                 py::arg("eApiMask_"), py::arg("apiFTag_"));
}

// Adds a one-argument static test for a fixed tag. The enumeration of E must already be
// registered, because its Python member is fetched here at binding time and then reused by each
// call; this is why the calls come after MakeListedEnum.
template <class E>
void BindTagTest(py::handle tags, const char* name, E tag) {
  py::object flag = pyx::EnumObject<E>(tag);
  pyx::DefStatic(tags, name, [flag](py::object m_) { return _EBitMask::IsEnumBitFlagSet(m_, flag); },
                 py::arg("eApiMask_"));
}

void BindXTaskCallbacks(py::module_& m, py::handle fwIntEnum, py::handle fwIntFlag) {
  using I = _EUTaskApiID;
  // The texts the application's task object is searched by are fixed in the code; a text
  // database that holds another text is reported when the module loads.
  using namespace shortnames;
  _CoreWordingVault::CheckFixedText(K::eEUTaskApiID_RunXTask, xtaskapi::FunctionName(I::eRunXTask));
  _CoreWordingVault::CheckFixedText(K::eEUTaskApiID_SetUpXTask, xtaskapi::FunctionName(I::eSetUpXTask));
  _CoreWordingVault::CheckFixedText(K::eEUTaskApiID_TearDownXTask, xtaskapi::FunctionName(I::eTearDownXTask));
  // The two message callbacks have fixed texts too, although `_RUzarApiGuide` looks up only the
  // run, set-up and tear-down callbacks on the task object.
  _CoreWordingVault::CheckFixedText(K::eEUTaskApiID_ProcessInternalMessage,
                                    xtaskapi::FunctionName(I::eProcessInternalMessage));
  _CoreWordingVault::CheckFixedText(K::eEUTaskApiID_ProcessExternalMessage,
                                    xtaskapi::FunctionName(I::eProcessExternalMessage));

  // Kept in a local because the tags' `functionName` below captures this class to turn a bit
  // position into an API id.
  py::object ids = MakeListedEnum<_EUTaskApiID_Members>(m, fwIntEnum, "_EUTaskApiID");
  pyx::DefProperty(ids, "functionName", [](py::handle self) { return xtaskapi::FunctionName(KitMemberOf<I>(self)); });
  m.attr("_EUTaskApiID"_n) = ids;

  using T = _EUTaskApiFuncTag;
  py::object tags = MakeListedEnum<_EUTaskApiFuncTag_Members>(m, fwIntFlag, "_EUTaskApiFuncTag");
  // True for a combined mask as well as for a single tag: one set bit is enough, and only the
  // value 0 answers false.
  pyx::DefProperty(tags, "isXTaskExecutionAPI", [](py::handle self) { return IntOf(self) != 0; });
  // Goes from tag to name in two steps: the tag's `rightMostBitPosition` is used as the value of
  // an API id, and that id supplies the name. The values of `_EUTaskApiID` must therefore stay in
  // line with the bit positions of the tags. A mask of several tags gives one name, that of the
  // position reported, and a position without an id makes the enumeration call raise.
  pyx::DefProperty(tags, "functionName", [ids](py::handle self) {
    return py::object(ids(self.attr("rightMostBitPosition"_n)).attr("functionName"_n));
  });
  // The number is passed and not a member, so a mask that joins several tags can be mapped too.
  pyx::DefMethod(tags, "MapToTaskExecutionPhaseID", [](py::handle self) {
    return xtaskapi::MapToTaskExecutionPhaseID(IntOf(self));
  });
  BindTagTest(tags, "IsEnabledRunXTask", T::eXFTRunXTask);
  BindTagTest(tags, "IsEnabledSetUpXTask", T::eXFTSetUpXTask);
  BindTagTest(tags, "IsEnabledTearDownXTask", T::eXFTTearDownXTask);
  BindMaskOps(tags);
  m.attr("_EUTaskApiFuncTag"_n) = tags;

  m.attr("_ETaskSelfCheckResultID"_n) = MakeListedEnum<_ETaskSelfCheckResultID_Members>(m,
      fwIntEnum, "_ETaskSelfCheckResultID",
      {{"_isScrNOK", selfcheck::IsScrNOK}, {"_isScrStop", selfcheck::IsScrStop},
       {"_isScrAbort", selfcheck::IsScrAbort}});
}

void BindRunnableCallbacks(py::module_& m, py::handle fwEnum, py::handle fwIntEnum, py::handle fwIntFlag) {
  m.attr("_ERunProgressID"_n) = MakeListedEnum<_ERunProgressID_Members>(m,
      fwIntEnum, "_ERunProgressID",
      {{"isReadyToRun", runprogress::IsReadyToRun}, {"isExecuteSetupDone", runprogress::IsExecuteSetupDone},
       {"isPostRunPhase", runprogress::IsPostRunPhase}});

  m.attr("_ERblExecStepID"_n) = MakeListedEnum<_ERblExecStepID_Members>(m, fwIntEnum, "_ERblExecStepID");

  using I = _ERblApiID;
  using T = _ERblApiFuncTag;
  py::object ids = MakeListedEnum<_ERblApiID_Members>(m, fwEnum, "_ERblApiID");
  // This enumeration is built on `fwEnum` and not on the integer base, so the number is read from
  // the member's `_value_` instead of through IntOf. A value that is not an integer makes the cast
  // throw.
  pyx::DefProperty(ids, "functionName", [](py::handle self) {
    return rblapi::FunctionName(static_cast<I>(self.attr("_value_"_n).cast<int>()));
  });
  m.attr("_ERblApiID"_n) = ids;

  py::object tags = MakeListedEnum<_ERblApiFuncTag_Members>(m, fwIntFlag, "_ERblApiFuncTag");
  pyx::DefProperty(tags, "isRunnableExecutionAPI",
                   [](py::handle self) { return rblapi::IsRunnableExecutionAPI(IntOf(self)); });
  // Finds the name by bit position, whereas `_ARblApiGuide` pairs rblapi::kTags[i] with API id i.
  // Both ways must lead to the same function name, so reordering the ids or the tags means
  // checking the two together.
  pyx::DefProperty(tags, "functionName", [ids](py::handle self) {
    return py::object(ids(self.attr("rightMostBitPosition"_n)).attr("functionName"_n));
  });
  pyx::DefMethod(tags, "MapToTaskExecutionPhaseID",
                 [](py::handle self, py::object bRUzar_) {
                   return rblapi::MapToTaskExecutionPhaseID(IntOf(self), Truth(bRUzar_));
                 },
                 py::arg("bRUzar_") = false);
  // These are the twelve tags that `_ARblApiGuide::FieldOfTag` maps to a field. A further tag
  // needs an entry here, in FieldOfTag and in the `provisions` list of BindRunnableGuide, and the
  // loops over kTags in the guide code stop at a fixed 12.
  const std::pair<const char*, T> tests[] = {
      {"IsEnabledRunExecutable", T::eRFTRunExecutable},
      {"IsEnabledSetUpExecutable", T::eRFTSetUpExecutable},
      {"IsEnabledTearDownExecutable", T::eRFTTearDownExecutable},
      {"IsEnabledOnTimeoutExpired", T::eRFTOnTimeoutExpired},
      {"IsEnabledProcessExternalMsg", T::eRFTProcessExternalMsg},
      {"IsEnabledProcessInternalMsg", T::eRFTProcessInternalMsg},
      {"IsEnabledProcessExternalQueue", T::eRFTProcessExternalQueue},
      {"IsEnabledProcessInternalQueue", T::eRFTProcessInternalQueue},
      {"IsEnabledOnRunProgressNotification", T::eRFTOnRunProgressNotification},
      {"IsEnabledProcFwcErrorHandlerCallback", T::eRFTProcFwcErrorHandlerCallback},
      {"IsEnabledPrepareCeasing", T::eRFTPrepareCeasing},
      {"IsEnabledRunCeaseIteration", T::eRFTRunCeaseIteration},
  };
  for (const auto& [name, tag] : tests) BindTagTest(tags, name, tag);
  BindMaskOps(tags);
  m.attr("_ERblApiFuncTag"_n) = tags;
}

// ---- classes ----------------------------------------------------------------------------

py::object BindTaskIDDefines(py::module_& m, py::handle object, py::handle limits) {
  using D = _TaskIDDefines;
  // The dictionary becomes the body of the class, so its entries turn into class attributes. They
  // are copies of the C++ constants: assigning to one in Python does not change the constant that
  // C++ code uses.
  py::dict ns;
  ns["_STARTUP_THREAD_ID"] = D::_STARTUP_THREAD_ID;
  ns["_TASK_ID_RANGE_SIZE"] = D::_TASK_ID_RANGE_SIZE;
  ns["_TASK_ID_BASE_FACTOR"] = D::_TASK_ID_BASE_FACTOR;
  ns["_TASK_ID_RANGE_MAXSIZE"] = D::_TASK_ID_RANGE_MAXSIZE;
  ns["_ENCL_TASK_ID_BASE_FACTOR"] = D::_ENCL_TASK_ID_BASE_FACTOR;
  // Taken from the Python `_Limits` class and not from D, so it equals the `MIN_INT` that Python
  // code compares with.
  ns["_INVALID_TASK_ID"] = limits.attr("MIN_INT"_n);
  // Only the value at load time. MirrorNativeIdEval brings it up to date after the calls that may
  // change it.
  ns["_NATIVE_THREAD_ID_SUPPORT_EVAL"] = D::_NativeThreadIdSupportEval();
  ns["_PUID_BASE"] = D::_PUID_BASE;
  ns["_RUZAR_ID_BASE"] = D::_RUZAR_ID_BASE;
  ns["_COREJOB_ID_BASE"] = D::_COREJOB_ID_BASE;
  ns["_AENCL_TASK_ID_BASE"] = D::_AENCL_TASK_ID_BASE;
  py::object cls = pyx::MakeClass("_TaskIDDefines", py::make_tuple(object), qyr::pyx::ModuleName(m), ns);
  pyx::DefStatic(cls, "GetStartupThreadID", &D::GetStartupThreadID);
  m.attr("_TaskIDDefines"_n) = cls;
  return cls;
}

py::object BindJobKit(py::module_& m, py::handle object, py::handle taskIDDefines) {
  using J = _JobKit;
  py::dict ns;
  // Private class attributes, spelled with the class name in front as Python stores them:
  // `__nextPUID` inside `_JobKit` is `_JobKit__nextPUID`. They are created as None so that reading
  // one before anything is stored there finds an attribute instead of raising.
  for (const char* name : {"_JobKit__bGDFT", "_JobKit__nextPUID", "_JobKit__nextRUzarID", "_JobKit__nextCoreJobID",
                           "_JobKit__MAIN_PYTHREAD", "_JobKit__nextAEnclTaskID", "_JobKit__thrdPreRunDelayMS"}) {
    ns[name] = py::none();
  }
  py::object cls = pyx::MakeClass("_JobKit", py::make_tuple(object), qyr::pyx::ModuleName(m), ns);
  // Turns the borrowed handle into an owned reference. The lambdas below capture it and can run
  // long after the caller's own variable is gone.
  py::object defines = py::reinterpret_borrow<py::object>(taskIDDefines);
  auto thrd = py::arg("hthrd_");

  // ids
  pyx::DefStatic(cls, "IsNativeThreadIdSupported", [defines]() {
    // The answer is taken first and the cache is mirrored second. In the reverse order Python
    // would be shown the value from before this call.
    bool r = J::IsNativeThreadIdSupported();
    MirrorNativeIdEval(defines);
    return r;
  });
  pyx::DefStatic(cls, "GetInvalidTaskID", &J::GetInvalidTaskID);
  pyx::DefStatic(cls, "IsValidCoreJobID", [](py::object id_) { return J::IsValidCoreJobID(id_); }, py::arg("tskID_"));
  pyx::DefStatic(cls, "IsValidAppJobID", [](py::object id_) { return J::IsValidAppJobID(id_); }, py::arg("tskID_"));
  pyx::DefStatic(cls, "GetNextTaskID",
                 [](py::object bAppJob_, py::object bEnclSThrd_, py::object bAEnclHThrd_) {
                   // The flags are asked in this order; the first that holds decides.
                   if (Truth(bEnclSThrd_)) return J::GetNextTaskID(false, true, false);
                   if (Truth(bAEnclHThrd_)) return J::GetNextTaskID(false, false, true);
                   // Reached only when neither enclosed-thread flag holds, so `bAppJob_` has no
                   // say otherwise: the arguments (True, False, True) end in GetNextTaskID(false,
                   // false, true), and the truth of `bAppJob_` is not even asked.
                   return J::GetNextTaskID(Truth(bAppJob_));
                 },
                 py::arg("bAppJob_"), py::arg("bEnclSThrd_") = false, py::arg("bAEnclHThrd_") = false);
  pyx::DefStatic(cls, "GetNextProcessID", &J::GetNextProcessID);
  pyx::DefStatic(cls, "_IsGilDisabled", &J::_IsGilDisabled);
  pyx::DefStatic(cls, "_DepInjection", [](_EDepInjCmd c) { J::_DepInjection(c); }, py::arg("dinjCmd_"));

  // threads
  pyx::DefStatic(cls, "GetCurPyThread", &J::GetCurPyThread);
  pyx::DefStatic(cls, "GetMainPyThread", &J::GetMainPyThread);
  // The record's class is bound after this one: answer it as a plain object.
  pyx::DefStatic(cls, "GetStartupThread", []() { return py::cast(J::GetStartupThread()); });
  pyx::DefStatic(cls, "GetPyThreadUID", [](py::object h) { return J::GetPyThreadUID(h); }, thrd);
  pyx::DefStatic(cls, "GetCurPyThreadUID", &J::GetCurPyThreadUID);
  // Mirrors the cache for the same reason as `IsNativeThreadIdSupported`, and keeps the id in a
  // local so that the mirroring comes after the call.
  pyx::DefStatic(cls, "GetCurPyThreadRuntimeID", [defines]() {
    int64_t id = J::GetCurPyThreadRuntimeID();
    MirrorNativeIdEval(defines);
    return id;
  });
  pyx::DefStatic(cls, "IsCurPyThread", [](py::object h) { return J::IsCurPyThread(h); }, thrd);
  pyx::DefStatic(cls, "IsStartupThread", [](py::object h) { return J::IsStartupThread(h); }, thrd);
  pyx::DefStatic(cls, "IsMainPyThread", [](py::object h) { return J::IsMainPyThread(h); }, thrd);
  pyx::DefStatic(cls, "IsValidAliasName", [](py::object a) { return J::IsValidAliasName(a); }, py::arg("aliasName_"));
  pyx::DefStatic(cls, "_StartHThread", [](py::object h, py::object b) { return J::_StartHThread(h, Truth(b)); }, thrd,
                 py::arg("bNPRD_") = true);
  // The timeout stays a Python object on its way to C++, which lets None, the default, be told
  // from a number.
  pyx::DefStatic(cls, "JoinPyThread", [](py::object t, py::object s) { J::JoinPyThread(t, s); }, py::arg("thrd_"),
                 py::arg("timeoutSEC_") = py::none());
  pyx::DefStatic(cls, "SleepMS", [](py::object t, py::object) { J::SleepMS(t); }, py::arg("timeMS_"),
                 py::arg("bSMS_") = false);
  pyx::DefStatic(cls, "_HMVPR", &J::_HMVPR);
  // The spelling for Python is again that of a private name, `__HMPRVZ` in the class `_JobKit`,
  // while the C++ function has a single leading underscore.
  pyx::DefStatic(cls, "_JobKit__HMPRVZ", &J::_HMPRVZ);
  m.attr("_JobKit"_n) = cls;
  return cls;
}

void BindStartupThread(py::module_& m) {
  using S = _StartupThread;
  // The holder is a shared_ptr, so C++ and Python can own the same record together, and dropping
  // the last Python reference does not destroy a record that C++ still holds. Construction from
  // Python goes through the factory `_New`, with None when no task id is given.
  py::class_<S, std::shared_ptr<S>> cls(m, "_StartupThread");
  cls.def(py::init([](py::object taskID_) { return S::_New(taskID_); }), py::arg("taskID_") = py::none())
      .def_static("_GetInstance", &S::_GetInstance)
      .def_static("_DepInjection",
                  [](_EDepInjCmd c, py::object b) {
                    // Three cases are kept apart: None becomes an empty optional (nothing said
                    // about freezing), while True and False become a filled one. Passing Truth(b)
                    // directly would turn a missing argument into an explicit false.
                    S::_DepInjection(c, b.is_none() ? std::nullopt : std::optional<bool>(Truth(b)));
                  },
                  py::arg("dinjCmd_"), py::arg("bFreezeUpdate_") = py::none())
      .def_property_readonly("hostThreadName", &S::hostThreadName)
      .def_property_readonly("hostThreadUID", &S::hostThreadUID)
      .def_property_readonly("dtaskName", &S::dtaskName)
      .def_property_readonly("dtaskUID", &S::dtaskUID)
      .def_property_readonly("isMainPyThread", &S::isMainPyThread)
      .def("ToString", &S::ToString)
      .def("CleanUp", &S::CleanUp)
      .def("__str__", &S::ToString)
      .def_property_readonly("_StartupThread__h", &S::hostThread)
      .def_property_readonly("_StartupThread__tid", &S::dtaskUID)
      .def_property_readonly_static("_StartupThread__sgltn",
                                    [](py::handle) -> py::object {
                                      // Asked anew at each read, so the attribute follows the C++
                                      // singleton. While there is none, Python sees None.
                                      auto r = S::_Singleton();
                                      return r ? py::cast(r) : py::object(py::none());
                                    })
      .def_property_readonly_static("_StartupThread__bF", [](py::handle) { return S::_IsFrozen(); });
}

py::object BindThreadsBag(py::module_& m, py::handle object) {
  using B = _AutoEnclosedThreadsBag;
  py::dict ns;
  // Both attributes exist from the start, holding None, under the names that `__bag` and `__lck`
  // have inside the class.
  ns["_AutoEnclosedThreadsBag__bag"] = py::none();
  ns["_AutoEnclosedThreadsBag__lck"] = py::none();
  py::object cls = pyx::MakeClass("_AutoEnclosedThreadsBag", py::make_tuple(object), qyr::pyx::ModuleName(m), ns);
  pyx::DefStatic(cls, "_IsProcessingCurPyThread", [](py::object t) { return B::_IsProcessingCurPyThread(t); },
                 py::arg("curPyThrd_") = py::none());
  pyx::DefStatic(cls, "_AddPyThread", [](py::object t) { B::_AddPyThread(t); }, py::arg("pythrd_"));
  pyx::DefStatic(cls, "_RemovePyThread", [](py::object t) { B::_RemovePyThread(t); }, py::arg("pythrd_"));
  pyx::DefStatic(cls, "_DepInjection", [](_EDepInjCmd c) { B::_DepInjection(c); }, py::arg("dinjCmd_"));
  m.attr("_AutoEnclosedThreadsBag"_n) = cls;
  return cls;
}

void BindXTaskGuide(py::module_& m) {
  using G = _RUzarApiGuide;
  // pybind11 wants the base `_AbsSlotsObject` registered before this statement runs, or loading
  // fails. The imports at the top of the module body therefore have to come before any guide is
  // bound.
  py::class_<G, _AbsSlotsObject, PyAbsSlotsObjectT<G>, std::shared_ptr<G>> cls(m, "_RUzarApiGuide",
                                                                           pyx::CollectorVisible<G>());
  // The constructor searches the thread's task for callbacks at once. If the search ends in a
  // fatal report that returns, the object still exists, with `apiMask` None and the `isProviding`
  // properties false. `_ToString` is bound to the form that answers None for such a guide, where
  // the C++ `_ToString` gives an empty string. `_SetGetReturnedExecCmd` stores the converted
  // command by default, and the object as given when the flag is false.
  cls.def(py::init<py::object, py::object>(), py::arg("fwthrd_"), py::arg("xtXM_"))
      .def_property_readonly("isProvidingSetUpXTask", &G::isProvidingSetUpXTask)
      .def_property_readonly("isProvidingTearDownXTask", &G::isProvidingTearDownXTask)
      .def_property("runXTask", &G::runXTask, [](G& g, py::object val_) { g.SetRunXTask(std::move(val_)); })
      .def_property("setUpXTask", &G::setUpXTask, [](G& g, py::object val_) { g.SetSetUpXTask(std::move(val_)); })
      .def_property("tearDownXTask", &G::tearDownXTask,
                    [](G& g, py::object val_) { g.SetTearDownXTask(std::move(val_)); })
      .def_property_readonly("apiMask", &G::apiMask)
      .def_property_readonly("exclApiMask", &G::exclApiMask)
      .def_property_readonly("_xcmdReturn", &G::_xcmdReturn)
      .def_property_readonly("_coreWorker", &G::_coreWorker)
      .def("_IsProvidingApiFunction", [](const G& g, py::object t) { return g._IsProvidingApiFunction(t); },
           py::arg("apiFTag_"))
      .def("_SetGetReturnedExecCmd",
           [](G& g, py::object x, py::object c) { return g._SetGetReturnedExecCmd(x, Truth(c)); }, py::arg("xcmd_"),
           py::arg("bApplyConvertBefore_") = true)
      .def("_ToString", [](const G& g, py::object c) { return g._ToStringPy(Truth(c)); }, py::arg("bCompact_") = true)
      .def("_CleanUp", &G::_CleanUp);
  // The private fields, as the class's own code names them.
  pyx::DefReadOnly(cls,
                   "__m", &G::apiMask,
                   "__ht", &G::_coreWorker,
                   "__xcr", &G::_xcmdReturn,
                   "__xm", &G::exclApiMask,
                   "__phxr", &G::runXTask,
                   "__phxs", &G::setUpXTask,
                   "__phxt", &G::tearDownXTask);
}

void BindRunnableGuide(py::module_& m) {
  using G = _ARblApiGuide;
  using F = G::Field;
  using T = _ERblApiFuncTag;
  py::class_<G, _AbsSlotsObject, PyAbsSlotsObjectT<G>, std::shared_ptr<G>> cls(m, "_ARblApiGuide",
                                                                           pyx::CollectorVisible<G>());
  cls.def(py::init<py::object, py::object>(), py::arg("rbl_"), py::arg("rblXM_"));
  // Twelve of these fields are filled by the guide's search, through FieldOfTag. kGt and kNcte
  // have no tag there, so `getRunLoopCycleTimeout` and `procFwcTENotification` hold a callback
  // only if one is set through the property, and `apiMask` has no bit from the search for them.
  const std::pair<const char*, F> callbacks[] = {
      {"runExecutable", G::kPhxr},
      {"setUpRunnable", G::kPhxs},
      {"procExternalMsg", G::kPhxxm},
      {"procInternalMsg", G::kPhxim},
      {"onTimeoutExpired", G::kNt},
      {"tearDownRunnable", G::kPhxt},
      {"procExternalQueue", G::kPhxxq},
      {"procInternalQueue", G::kPhxiq},
      {"onRunProgressNotification", G::kNrp},
      {"getRunLoopCycleTimeout", G::kGt},
      {"prepareCeasing", G::kCp},
      {"runCeaseIteration", G::kCri},
      {"procFwcTENotification", G::kNcte},
      {"procFwcErrorHandlerCallback", G::kNccb},
  };
  // The lambdas take a copy of the field index, because the array ends with this function while
  // the properties live on.
  for (const auto& [name, field] : callbacks) {
    cls.def_property(
        name, [f = field](const G& g) { return g.Get(f); }, [f = field](G& g, py::object vv_) { g.Set(f, vv_); });
  }
  // The eighteen private fields, as the class's own code names them.
  const std::pair<const char*, F> fields[] = {
      {"r", G::kR},         {"m", G::kM},         {"xm", G::kXm},       {"xcr", G::kXcr},     {"gt", G::kGt},
      {"cp", G::kCp},       {"cri", G::kCri},     {"nt", G::kNt},       {"nrp", G::kNrp},     {"ncte", G::kNcte},
      {"nccb", G::kNccb},   {"phxr", G::kPhxr},   {"phxs", G::kPhxs},   {"phxt", G::kPhxt},   {"phxxm", G::kPhxxm},
      {"phxim", G::kPhxim}, {"phxxq", G::kPhxxq}, {"phxiq", G::kPhxiq},
  };
  for (const auto& [name, field] : fields) {
    // Joins the class prefix and the short name into what Python makes of a private name: "phxr"
    // becomes `_ARblApiGuide__phxr`, which is what `self.__phxr` in the class body refers to.
    // There is no setter, so writing goes through the public properties above.
    cls.def_property_readonly((std::string("_ARblApiGuide__") + name).c_str(),
                              [f = field](const G& g) { return g.Get(f); });
  }
  cls.def_property_readonly("apiMask", &G::apiMask).def_property_readonly("exclApiMask", &G::exclApiMask);
  // These answers come from the bits of `apiMask`, not from looking at the callback fields, and
  // are all false once the mask is None. The names say Runnable in places where the tag says
  // Executable: `_isProvidingSetUpRunnable` tests eRFTSetUpExecutable.
  const std::pair<const char*, T> provisions[] = {
      {"_isProvidingRunExecutable", T::eRFTRunExecutable},
      {"_isProvidingSetUpRunnable", T::eRFTSetUpExecutable},
      {"_isProvidingTearDownRunnable", T::eRFTTearDownExecutable},
      {"_isProvidingOnTimeoutExpired", T::eRFTOnTimeoutExpired},
      {"_isProvidingProcessExternalMsg", T::eRFTProcessExternalMsg},
      {"_isProvidingProcessInternalMsg", T::eRFTProcessInternalMsg},
      {"_isProvidingProcessExternalQueue", T::eRFTProcessExternalQueue},
      {"_isProvidingProcessInternalQueue", T::eRFTProcessInternalQueue},
      {"_isProvidingOnRunProgressNotification", T::eRFTOnRunProgressNotification},
      {"_isProvidingRunCeaseIteration", T::eRFTRunCeaseIteration},
      {"_isProvidingPrepareCeasing", T::eRFTPrepareCeasing},
      {"_isProvidingProcFwcErrorHandlerCallback", T::eRFTProcFwcErrorHandlerCallback},
  };
  for (const auto& [name, tag] : provisions) {
    cls.def_property_readonly(name, [t = tag](const G& g) { return g.IsProviding(t); });
  }
  // `_runnable` is None after `_CleanUp`, which clears the reference to the runnable together with
  // the callbacks, so a cleaned guide cannot be searched again and a new one has to be built.
  cls.def_property_readonly("_xcmdReturn", &G::_xcmdReturn)
      .def_property_readonly("_runnable", &G::_runnable)
      .def("_IsProvidingApiFunction", [](const G& g, py::object t) { return g._IsProvidingApiFunction(t); },
           py::arg("apiFTag_"))
      .def("_ToString", [](const G& g, py::object c) { return g._ToStringPy(Truth(c)); }, py::arg("bCompact_") = true)
      .def("_CleanUp", &G::_CleanUp)
      .def("_SetGetReturnedExecCmd",
           [](G& g, py::object x, py::object c) { return g._SetGetReturnedExecCmd(x, Truth(c)); }, py::arg("xcmd_"),
           py::arg("bApplyConvertBefore_") = true);
}

}  // namespace

// An exception in any of these steps, such as a missing attribute on an imported module, ends the
// load, and the import statement raises.
PYBIND11_MODULE(jobkit, m) {
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  py::module_ skp = pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus");
  // Nothing is taken from this module here; it is imported for the effect of having it loaded.
  pyx::ImportRuntime({"fwssys.fwcore.lc.vitalterms"});
  py::module_ threading = py::module_::import("threading");
  py::object object = py::module_::import("builtins").attr("object"_n);

  // The host's thread class and sleep (seconds with a fraction).
  m.attr("_PyThread"_n) = threading.attr("Thread"_n);
  m.attr("_PySleep"_n) = py::module_::import("time").attr("sleep"_n);

  // Comes first because BindJobKit needs the finished class to mirror the native-thread-id cache
  // into.
  py::object defines = BindTaskIDDefines(m, object, sk.attr("_Limits"_n));
  py::object jobKit = BindJobKit(m, object, defines);
  BindStartupThread(m);
  py::object bag = BindThreadsBag(m, object);
  // Gives the C++ side the three classes whose attributes hold class-wide state. All three
  // arguments have the same C++ type, so the compiler would not notice a swapped order.
  _JobKitSetPyClasses(defines, jobKit, bag);

  py::object fwEnum = sk.attr("_FwEnum"_n);
  py::object fwIntEnum = sk.attr("_FwIntEnum"_n);
  py::object fwIntFlag = sk.attr("_FwIntFlag"_n);
  BindTaskKinds(m, fwIntEnum);
  // Rights and resources are built on the standard enum.IntFlag, while the callback tags below use
  // the framework's `_FwIntFlag`.
  BindRightsAndResources(m, py::module_::import("enum").attr("IntFlag"_n));
  BindPhasesAndContexts(m, fwIntEnum);
  BindServicesAndRunnableKinds(m, fwIntEnum);
  BindXTaskCallbacks(m, fwIntEnum, fwIntFlag);
  // Follows the binding of the tags because a guide turns its mask into a member of
  // `_EUTaskApiFuncTag` as soon as it is made, which needs that enumeration. The runnable guide
  // stands in the same relation to the step before it.
  BindXTaskGuide(m);
  BindRunnableCallbacks(m, fwEnum, fwIntEnum, fwIntFlag);
  BindRunnableGuide(m);
}
