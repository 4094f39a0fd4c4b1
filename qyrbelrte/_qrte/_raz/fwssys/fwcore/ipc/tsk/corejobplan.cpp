/*
 * Collects and checks the attributes that describe a task, then freezes them together with the
 * task's id and name. Construct merges the single arguments with an attribute dictionary, refuses
 * contradictory sets and starts the validation, which walks a table of handler methods.
 * SetRunnable and SetEnclosedPyThread are the two alternative main handlers; both check the
 * runnable, settle queues, name and rights, store the result and commit it. The runnable can be
 * set once, while the status is still none, and a frozen profile refuses further changes to its
 * runnable and resources.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

namespace {

using VS = _AbsFwProfile::_EValidationStatus;
using JobP = _CoreJobProfile;

constexpr const char* kKitModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";



// The rights enumeration's class methods are asked by name (a member its class may replace).
py::object RightFlag() { return pyx::EnumClassIn<_ETaskRightFlag>(kKitModule); }
// Asks one of the enumeration's class methods, given by name, about a mask and reduces the answer
// to a bool.
bool RightTest(const char* op, py::handle mask) { return pyx::Truth(pyx::Attr(RightFlag(), op)(mask)); }

py::handle RunnableClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return py::object(py::type::of<_AbsRunnable>()); });
}

// Whether a runnable's kind drives an application task (a runnable without kind does not).
bool IsXTaskRunnable(py::handle rbl) {
  py::object kind = planhops::RblType(rbl);
  return !kind.is_none() && planhops::KindIsXTask(kind);
}

// The configuration of the application task a runnable serves, or none (the agent is a
// host-derived object: asked by name).
py::object TaskConfig(py::handle rbl) {
  py::object agent = planhops::RblAgent(rbl);
  return pyx::Attr(agent, "taskConfig", pyx::orNone);
}

// A configuration's answer, none without a configuration.
py::object ConfigValue(py::handle rbl, const char* name) { return pyx::Attr(TaskConfig(rbl), name, pyx::orNone); }


using pyx::Equal;


}  // namespace

bool _CoreJobProfile::EnsureHandlerTable() const {
  // Each record names a leading attribute, the method that handles it and the further attributes
  // handed to that method. These keys stand in the order of the method's parameters: SetRunnable
  // takes runnable, name, rights and delayed start, as listed. A renamed method or a reordered
  // parameter must be changed here too, since the compiler does not check the strings.
  return _EnsureHandlersList([] {
    py::object cls = py::type::of<_CoreJobProfile>();
    py::list table;
    table.append(_AttrHandlerRecord(cls, _ATTR_KEY_RUNNABLE, "SetRunnable",
                                    {_ATTR_KEY_TASK_NAME, _ATTR_KEY_TASK_RIGHTS, _ATTR_KEY_DELAYED_START_TIME_SPAN}));
    // The delayed start is not among these keys, so it does not reach the handler of an enclosed
    // thread.
    table.append(_AttrHandlerRecord(cls, _ATTR_KEY_ENCLOSED_PYTHREAD, "SetEnclosedPyThread",
                                    {_ATTR_KEY_RUNNABLE, _ATTR_KEY_TASK_NAME, _ATTR_KEY_TASK_RIGHTS,
                                     _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD}));
    table.append(_AttrHandlerRecord(cls, _ATTR_KEY_RESOURCES_MASK, "SetResources", {_ATTR_KEY_TIMER_RESOURCE}));
    table.append(_AttrHandlerRecord(cls, _ATTR_KEY_ARGS, "SetArgs", {}));
    table.append(_AttrHandlerRecord(cls, _ATTR_KEY_KWARGS, "SetKwargs", {}));
    return table;
  });
}

_CoreJobProfile::_CoreJobProfile() : _AbsFwProfile(std::optional<_EProfileType>(_EProfileType::eTask)) {}

std::shared_ptr<_CoreJobProfile> _CoreJobProfile::Create(py::handle rbl_, py::handle taskName_, py::handle rmask_,
                                                         py::handle delayedStartMS_, py::handle enclHThrd_,
                                                         py::handle bASEnclHThrd_, py::handle args_,
                                                         py::handle kwargs_, py::handle tpAttrs_) {
  auto p = std::make_shared<_CoreJobProfile>();
  // Held for the whole construction: the validation works with the Python object, and Commit
  // passes the profile's Python object to the runnable.
  py::object self = py::cast(p);
  p->Construct(self, rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_, args_, kwargs_, tpAttrs_);
  return p;
}

void _CoreJobProfile::Construct(py::handle pySelf_, py::handle rbl_, py::handle taskName_, py::handle rmask_,
                                py::handle delayedStartMS_, py::handle enclHThrd_, py::handle bASEnclHThrd_,
                                py::handle args_, py::handle kwargs_, py::handle tpAttrs_) {
  py::dict work;
  // Gathers the attributes; false on the first refusal (reported).
  auto gather = [&]() -> bool {
    if (!EnsureHandlerTable()) return false;
    const std::pair<const char*, py::handle> given[] = {
        {_ATTR_KEY_RUNNABLE, rbl_},
        {_ATTR_KEY_TASK_NAME, taskName_},
        {_ATTR_KEY_RESOURCES_MASK, rmask_},
        {_ATTR_KEY_DELAYED_START_TIME_SPAN, delayedStartMS_},
        {_ATTR_KEY_ENCLOSED_PYTHREAD, enclHThrd_},
        {_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, bASEnclHThrd_},
        {_ATTR_KEY_ARGS, args_},
        {_ATTR_KEY_KWARGS, kwargs_},
    };
    // Arguments that are none do not enter the dictionary, so a missing key means "not given".
    // With a runnable and a name alone, two entries are present before tpAttrs_ is merged in.
    for (const auto& [key, value] : given) {
      if (!value.is_none()) work[py::str(key)] = value;
    }
    if (!_GatherAttrs(work, tpAttrs_, _EFwErrorCode::FE_00289)) return false;
    py::object rbl = pyx::DictItem(work, _ATTR_KEY_RUNNABLE), rights = pyx::DictItem(work, _ATTR_KEY_TASK_RIGHTS);
    py::object rmask = pyx::DictItem(work, _ATTR_KEY_RESOURCES_MASK), onSize = pyx::DictItem(work, _ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE);
    auto refuse = [](_EFwErrorCode c) {
      report::TwinFatal(c);
      return false;
    };
    if (rbl.is_none()) return refuse(_EFwErrorCode::FE_00290);
    // Anything but a runnable is refused by the type test (which reports), before its
    // kind is read.
    if (!_GeneralTools::_IsInstance(rbl, RunnableClass(), true)) return false;
    if (planhops::RblType(rbl).is_none()) return refuse(_EFwErrorCode::FE_00291);
    if (!rights.is_none() && !RightTest("_IsValidTaskRightMask", rights)) return refuse(_EFwErrorCode::FE_00292);
    // With an agent the blocking mode of the external queue comes from the agent's task
    // configuration (see _SetResources), so the caller may give neither a resource mask nor that
    // option. The else branch below misses nothing: with an agent, a given mask has already been
    // refused.
    const bool hasAgent = IsXTaskRunnable(rbl) && !planhops::RblAgent(rbl).is_none();
    if (!rmask.is_none()) {
      if (!pyx::IsInstance(rmask, pyx::EnumClassIn<_ETaskResFlag>(kKitModule))) return refuse(_EFwErrorCode::FE_00293);
      if (hasAgent) return refuse(_EFwErrorCode::FE_00294);
    } else if (!onSize.is_none() && hasAgent) {
      return refuse(_EFwErrorCode::FE_00295);
    }
    return true;
  };
  try {
    if (gather()) {
      _ValidateNewProfile(work, pySelf_);
    } else {
      // The base validation still runs, with none in place of attributes. The status is set after
      // it, so that the profile ends invalid whatever that call left behind.
      _ValidateNewProfile(py::none(), pySelf_);
      SetStatus(VS::eInvalid);
    }
  } catch (...) {
    // Emptied on this way out as well as on the normal one, so that whatever still refers to the
    // dictionary does not keep the runnable, the thread or the arguments alive.
    work.clear();
    throw;
  }
  work.clear();
}

void _CoreJobProfile::_Validate(py::handle dictAttrs_) {
  // With an enclosed thread the thread's handler takes the runnable.
  _WalkHandlers(dictAttrs_, _EFwErrorCode::FE_00325, _EFwErrorCode::FE_00709, _ATTR_KEY_RUNNABLE,
                _ATTR_KEY_ENCLOSED_PYTHREAD, [&] {
                  // The walk receives this check as a callback: a timer and a timer profile must
                  // not be given together.
                  py::list exclusive;
                  exclusive.append(py::str(_ATTR_KEY_TIMER));
                  exclusive.append(py::str(_ATTR_KEY_TIMER_PROFILE));
                  return _CheckMutuallyExclusiveAttrs(dictAttrs_, exclusive);
                });
}

// ---- queries -------------------------------------------------------------------------

bool _CoreJobProfile::isEnclosingPyThread() const { return isValid() && !enclosedPyThread().is_none(); }

bool _CoreJobProfile::isEnclosingStartupThread() const {
  if (!isEnclosingPyThread()) return false;
  // By name on the class (resolved once): a member tests may replace.
  static pyx::OnceObject kit;
  // The class is looked up once, but its method is looked up on each call, so a replaced method
  // takes effect at once.
  py::handle cls = kit.Get([] { return pyx::ImportAttr(kKitModule, "_JobKit"); });
  return pyx::Truth(pyx::CallAttr(cls, "IsStartupThread"_n, enclosedPyThread()));
}

// False without an external queue, whatever option is stored; an option that was never stored
// compares unequal to True and gives false as well.
bool _CoreJobProfile::isExternalQueueOnSizeBlocking() const {
  if (externalQueue().is_none()) return false;
  return Equal(Attr(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE), Py_True);
}

py::object _CoreJobProfile::delayedStartTimeSpanMS() const {
  py::object v = Attr(_ATTR_KEY_DELAYED_START_TIME_SPAN);
  // SetRunnable stores spans of 1 or more, so 0 stands clearly for "no delay".
  return v.is_none() ? py::int_(0) : v;
}

py::object _CoreJobProfile::timerProfile() const {
  py::object t = timerResource();
  return pyx::Attr(t, "timerProfile", pyx::orNone);
}

// Has three answers: none without a runnable or when the runnable has no kind, else true or false.
// _isDrivingXTaskTaskProfile() folds none into false.
py::object _CoreJobProfile::DrivingXTask() const {
  py::object rbl = runnable();
  if (rbl.is_none()) return rbl;
  py::object kind = planhops::RblType(rbl);
  return kind.is_none() ? kind : py::bool_(planhops::KindIsXTask(kind));
}

bool _CoreJobProfile::_isDrivingXTaskTaskProfile() const {
  py::object d = DrivingXTask();
  return !d.is_none() && pyx::Truth(d);
}

// ---- runnable, freezing, clean-up ------------------------------------------------------

void _CoreJobProfile::Commit(py::handle rbl_) {
  // Callers store the attributes first, and the status turns valid before the runnable receives
  // the profile, so a runnable that looks into it at once finds it complete.
  SetStatus(VS::eValid);
  planhops::RblSetProfile(rbl_, _PySelf());
}

bool _CoreJobProfile::_ValidateRunnable(py::handle rbl_, py::handle delayedStartMS_, py::handle enclHThrd_) {
  // Passes a profile whose status is still none. A second attempt on a valid profile makes it
  // invalid, while a frozen one is tested first and keeps its status, as does one that is already
  // invalid.
  if (profileStatus() != VS::eNone) {
    if (isFrozen()) {
      report::TwinFatal(_EFwErrorCode::FE_00309);
    } else if (isValid()) {
      SetStatus(VS::eInvalid);
      report::TwinFatal(_EFwErrorCode::FE_00310);
    } else {
      report::TwinFatal(_EFwErrorCode::FE_00311);
    }
    return false;
  }
  if (!_GeneralTools::_IsInstance(rbl_, RunnableClass(), true)) return false;
  // The thread is tested if one is given. Its absence is judged further down, where the kind of
  // the runnable is known.
  if (!enclHThrd_.is_none() && !_GeneralTools::_IsInstance(enclHThrd_, pyx::HostThreadClass(), true)) return false;
  if (!delayedStartMS_.is_none() && !_GeneralTools::_IsInstance(delayedStartMS_, pyx::IntType(), true)) return false;
  if (planhops::RblType(rbl_).is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00312);
    return false;
  }
  if (!IsXTaskRunnable(rbl_)) return true;
  // A synchronous application task runs on an enclosed thread, an asynchronous one never.
  py::object sync = ConfigValue(rbl_, "isSyncTask");
  // Refuses when both sides are equal. A synchronous task without a thread gives true == true and
  // is refused; an asynchronous one with a thread gives false == false and is refused too.
  // Synchronous with a thread gives true == false and passes. A configuration that answers none
  // counts as asynchronous.
  if ((!sync.is_none() && pyx::Truth(sync)) == enclHThrd_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00313);
    return false;
  }
  if (!delayedStartMS_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00314);  // application tasks have no delayed start
    return false;
  }
  return true;
}

// Answers the mask to store, or none when the given one is refused. Without a mask the application
// default applies, with the XTask right added for a runnable that drives an application task.
py::object _CoreJobProfile::SettleRights(py::handle rbl_, py::handle trMask_, _EFwErrorCode refusedCode) {
  const bool xtask = IsXTaskRunnable(rbl_);
  if (trMask_.is_none()) {
    py::object rights = pyx::CallAttr(RightFlag(), "_AppJobRightDefaultMask"_n);
    return xtask ? pyx::CallAttr(RightFlag(), "_AddXTaskTaskRight"_n, rights) : rights;
  }
  if (!RightTest("_IsValidTaskRightMask", trMask_)) return py::none();
  // For other runnables a valid mask is taken as it is; the stricter tests below concern
  // application tasks.
  if (!xtask) return py::reinterpret_borrow<py::object>(trMask_);
  // An application task needs a valid core or application mask that also carries the XTask right.
  // The right is not added silently to a mask the caller chose: without it the mask is refused
  // with refusedCode.
  bool ok = RightTest("_IsValidCoreJobRightMask", trMask_) || RightTest("_IsValidAppJobRightMask", trMask_);
  if (ok) ok = pyx::Attr(trMask_, "hasXTaskTaskRight"_n, pyx::truth);
  if (!ok) {
    report::TwinFatal(refusedCode);
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(trMask_);
}

bool _CoreJobProfile::SettleQueuesNameRights(py::handle rbl_, py::handle taskName_, py::handle defaultName_,
                                             py::handle trMask_, _EFwErrorCode rightsCode_, py::object& name_,
                                             py::object& rights_) {
  // The runnable's queue queries answer what its class provides (a subclass's own): by name.
  if (pyx::Attr(rbl_, "_isProvidingInternalQueue"_n, pyx::truth) || pyx::Attr(rbl_, "_isProvidingExternalQueue"_n, pyx::truth)) {
    // The runnable is passed on directly because it is not stored yet; the public SetResources
    // reads the stored one and would refuse with FE_00302.
    if (!_SetResources(rbl_)) return false;
  }
  // The default differs by caller: none from SetRunnable, the thread's own name from
  // SetEnclosedPyThread.
  if (taskName_.is_none()) {
    name_ = py::reinterpret_borrow<py::object>(defaultName_);
  } else {
    if (!_GeneralTools::_IsNonEmptyString(taskName_, true, true)) return false;
    // Surrounding white space is not part of the name: "  reader " is kept as "reader".
    name_ = pyx::CallAttr(py::str(taskName_), "strip"_n);
  }
  rights_ = SettleRights(rbl_, trMask_, rightsCode_);
  // None is the mark of refused rights, so name_ and rights_ may be used only when this answers
  // true.
  return !rights_.is_none();
}

bool _CoreJobProfile::SetRunnable(py::handle rbl_, py::handle taskName_, py::handle trMask_,
                                  py::handle delayedStartMS_) {
  // No thread is passed here, so the check refuses a synchronous application task on this path.
  if (!_ValidateRunnable(rbl_, delayedStartMS_)) {
    // A frozen profile describes a task that exists: a refused call leaves it frozen.
    if (!isFrozen()) SetStatus(VS::eInvalid);
    return false;
  }
  py::object name, rights;
  bool ok = SettleQueuesNameRights(rbl_, taskName_, py::none(), trMask_, _EFwErrorCode::FE_00300, name, rights);
  // A span given must be an integer of at least 1. A given 0 is refused; a task without delay
  // leaves the argument out.
  if (ok && !delayedStartMS_.is_none()) {
    ok = _GeneralTools::_IsInstance(delayedStartMS_, pyx::IntType(), true) &&
         _GeneralTools::_CheckMinRange(delayedStartMS_, py::int_(1), true);
  }
  if (!ok) {
    SetStatus(VS::eInvalid);
    return isValid();
  }
  // Stored after every check has passed, so a refused call leaves none of these four attributes
  // behind. Queues are the exception: they may have been stored earlier, while the resources were
  // settled, and _CleanUp disposes of them.
  _StoreAttr(_ATTR_KEY_RUNNABLE, rbl_);
  // Without a name the attribute stays unset until Freeze supplies the task's name.
  if (!name.is_none()) _StoreAttr(_ATTR_KEY_TASK_NAME, name);
  if (!delayedStartMS_.is_none()) _StoreAttr(_ATTR_KEY_DELAYED_START_TIME_SPAN, delayedStartMS_);
  _StoreAttr(_ATTR_KEY_TASK_RIGHTS, rights);
  Commit(rbl_);
  return isValid();
}

bool _CoreJobProfile::SetEnclosedPyThread(py::handle enclHThrd_, py::handle rbl_, py::handle taskName_,
                                          py::handle trMask_, py::handle bASEnclHThrd_) {
  // A refused runnable or thread leaves the status as the check left it.
  if (!_ValidateRunnable(rbl_, py::none(), enclHThrd_)) return false;
  py::object name, rights;
  // A failing check leaves ok false; the steps after it are then skipped and the profile turns
  // invalid below.
  bool ok = SettleQueuesNameRights(rbl_, taskName_, pyx::Attr(enclHThrd_, "name"_n), trMask_, _EFwErrorCode::FE_00301, name,
                                   rights);
  // The choice is stored even when the caller gave none; the default is that the enclosed thread
  // is not started automatically.
  py::object autoStart = py::bool_(false);
  if (ok && !bASEnclHThrd_.is_none()) {
    ok = _GeneralTools::_IsInstance(bASEnclHThrd_, pyx::BoolType(), true);
    autoStart = py::reinterpret_borrow<py::object>(bASEnclHThrd_);
  }
  if (!ok) {
    SetStatus(VS::eInvalid);
    return isValid();
  }
  // As in SetRunnable, storing waits for all checks and Commit comes last. The name needs no test
  // here, because it falls back to the thread's name.
  _StoreAttr(_ATTR_KEY_RUNNABLE, rbl_);
  _StoreAttr(_ATTR_KEY_ENCLOSED_PYTHREAD, enclHThrd_);
  _StoreAttr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, autoStart);
  _StoreAttr(_ATTR_KEY_TASK_RIGHTS, rights);
  _StoreAttr(_ATTR_KEY_TASK_NAME, name);
  Commit(rbl_);
  return isValid();
}

bool _CoreJobProfile::SetArgs(py::handle args_) {
  // The positional start arguments are handled as a list and the keyword ones in SetKwargs as a
  // dict; each call brings its own three error codes to the shared helper.
  return _SetStartArgs(args_, _ATTR_KEY_ARGS, &PyList_Type, _EFwErrorCode::FE_00303, _EFwErrorCode::FE_00304,
                      _EFwErrorCode::FE_00305);
}

bool _CoreJobProfile::SetKwargs(py::handle kwargs_) {
  return _SetStartArgs(kwargs_, _ATTR_KEY_KWARGS, &PyDict_Type, _EFwErrorCode::FE_00306, _EFwErrorCode::FE_00307,
                      _EFwErrorCode::FE_00308);
}

bool _CoreJobProfile::Freeze(py::handle tskID_, py::handle tskName_) {
  if (!_MayFreeze(_EFwErrorCode::FE_00296, _EFwErrorCode::FE_00297)) return false;
  // A missing runnable is reported but leaves the status as it is, so the profile can still be
  // completed; a missing task name below makes it invalid.
  if (runnable().is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00298);
    return false;
  }
  // Task names are generated by the caller; a name held so far is replaced.
  py::object held = dtaskName();
  // A name set earlier, perhaps by the caller or taken from the enclosed thread, does not stop the
  // freezing. The warning tells that it gives way to tskName_.
  if (!held.is_none()) {
    twinjournalface::_LogWarning(
        _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_TaskProfile_TID_011, {pyx::Str(held)}));
  }
  if (tskName_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00299);
    SetStatus(VS::eInvalid);
    return false;
  }
  return _CompleteAndFreeze(tskID_, tskName_, _EFwErrorCode::FE_00708);
}

void _CoreJobProfile::_CleanUp() {
  // The profile owns its start arguments and queues; the runnable and the thread it only
  // refers to.
  _DropStartArgs();
  for (const char* key : {_ATTR_KEY_INT_QUEUE, _ATTR_KEY_EXT_QUEUE}) {
    py::object q = RawAttr(key);
    if (q.is_none()) continue;
    // The profile lets go of the queue before cleaning it up, so that a reader of the attribute
    // meanwhile finds none and not a queue being taken down.
    _StoreAttr(key, py::none());
    hopkit::CleanUp(q);
  }
  // The base clean-up comes last, because the steps above still read and store attributes.
  _AbsFwProfile::_CleanUp();
}

// ---- resources and queues ------------------------------------------------------------

bool _CoreJobProfile::SetResources(py::handle rmask_, py::handle timerResource_) {
  py::object rbl = runnable();
  // The runnable decides which queues are needed, so resources cannot be settled before it is
  // stored.
  if (rbl.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00302);
    return false;
  }
  return _SetResources(rbl, rmask_, timerResource_);
}

bool _CoreJobProfile::_SetResources(py::handle rbl_, py::handle rmask_, py::handle) {
  if (isFrozen()) {
    report::TwinFatal(_EFwErrorCode::FE_00315);
    return false;
  }
  // Status none is allowed because the main handlers come here before they commit, and valid
  // because SetResources is called on a profile that has its runnable. These first two refusals
  // leave the status unchanged; the later ones make the profile invalid.
  if (!isValid() && profileStatus() != VS::eNone) {
    report::TwinFatal(_EFwErrorCode::FE_00316);
    return false;
  }
  auto invalid = [this] {
    SetStatus(VS::eInvalid);
    return false;
  };
  if (!_GeneralTools::_IsInstance(rbl_, RunnableClass(), true)) return invalid();
  // The mask is only tested; the timer resource is not used.
  if (!rmask_.is_none() && !_GeneralTools::_IsInstance(rmask_, pyx::EnumClassIn<_ETaskResFlag>(kKitModule), true))
    return invalid();

  bool ok = true;
  // A queue that already exists is kept, so a second call does not replace it and lose its
  // messages.
  if (pyx::Attr(rbl_, "_isProvidingInternalQueue"_n, pyx::truth) && internalQueue().is_none()) {
    std::shared_ptr<_CoreFifo> q = _CoreFifo::CreateInstance();
    ok = q != nullptr;
    if (ok) _StoreAttr(_ATTR_KEY_INT_QUEUE, py::cast(q));
  }
  if (ok && pyx::Attr(rbl_, "_isProvidingExternalQueue"_n, pyx::truth)) {
    const bool xtask = IsXTaskRunnable(rbl_);
    // A given capacity must be an integer of at least 0. Without one an application task gets the
    // finite default size, while for other tasks none is passed on to the queue's factory.
    py::object capacity = RawAttr(_ATTR_KEY_EXTERNAL_QUEUE_SIZE);
    if (capacity.is_none()) {
      if (xtask) capacity = py::int_(_CoreFifo::GetFiniteQueueDefaultSize());
    } else if (!_GeneralTools::_IsInstance(capacity, pyx::IntType(), true) ||
               !_GeneralTools::_CheckMinRange(capacity, py::int_(0), true)) {
      return invalid();
    }
    // A runnable that takes its external messages one by one in a run phase of its own
    // polls the queue; every other one blocks on it.
    const bool blocking =
        !(pyx::Attr(rbl_, "_isProvidingAutoManagedExternalQueue"_n, pyx::truth) && pyx::Attr(rbl_, "_isProvidingRunExecutable"_n, pyx::truth));
    // The blocking mode follows from the runnable, and a request can confirm it but not change it.
    // A runnable that provides both the auto-managed external queue and the run executable gives
    // blocking = !(true && true) = false: a request of True is refused with FE_00324, while False
    // or no request passes.
    py::object requested = xtask ? ConfigValue(rbl_, "isExternalQueueBlocking")
                                 : RawAttr(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE);
    if (!requested.is_none() && !Equal(requested, py::bool_(blocking))) {
      SetStatus(VS::eInvalid);
      report::TwinFatal(_EFwErrorCode::FE_00324);
      return false;
    }
    // The checks above run on every call, even when the queue exists already; creation happens
    // once.
    if (externalQueue().is_none()) {
      std::shared_ptr<_CoreFifo> q = blocking ? _CoreFifo::CreateInstanceBlockingOnSize(capacity)
                                              : _CoreFifo::CreateInstance(capacity);
      ok = q != nullptr;
      if (ok) {
        _StoreAttr(_ATTR_KEY_EXT_QUEUE, py::cast(q));
        // Records the mode the queue was really made with, so that isExternalQueueOnSizeBlocking()
        // answers correctly even when the caller requested nothing.
        _StoreAttr(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE, py::bool_(blocking));
        if (!capacity.is_none()) _StoreAttr(_ATTR_KEY_EXTERNAL_QUEUE_SIZE, capacity);
      }
    }
  }
  // A queue that could not be made turns the profile invalid. An internal queue made just before
  // stays stored and is cleaned up with the profile.
  if (!ok) SetStatus(VS::eInvalid);
  return ok;
}

}  // namespace qyr
