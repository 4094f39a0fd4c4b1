/*
 * Turns constructor arguments into a validated thread profile and later freezes it. Construct()
 * first offers its arguments to ConstructConn(), which takes a plain connection without building a
 * dictionary; other combinations are gathered into a work dictionary, checked, and handed to the
 * base's validation, which walks the class's handler table. The handlers are the Set... methods:
 * the three that bind a connection, a target or an enclosed thread need status eNone and leave it
 * eValid or eInvalid, so the status carries the outcome between the steps. _CallOwnHandler() lets
 * the walk enter these methods directly in C++. Freeze() comes last and settles the id and name.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworkerplan.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/envoyport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

namespace {

using VS = _AbsFwProfile::_EValidationStatus;
using WorkerP = _CoreWorkerProfile;
using TR = TaskRights;
using K = _ECoreWordingKey;

constexpr const char* kJobWeave = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";





// In C++ while the mask's class keeps the runtime's own property.
bool HasXTaskRight(py::handle mask) {
  static pyx::KeepsCpp<1> keeps({"hasXTaskTaskRight"});
  return hopkit::EnumTruth<_ETaskRightFlag>(mask, keeps, "hasXTaskTaskRight",
                                            +[](_ETaskRightFlag r_) { return taskright::HasXTaskTaskRight(pyx::Value(r_)); });
}

// A key's interned text, as the profile stores its attributes under (a plain dictionary
// then compares it by identity).
py::object Key(const char* key) { return _AbsFwProfile::_KeyObject(key); }

// The binding's functions of the handlers (as the class's attribute gives them, which is
// what a handler list holds), kept at the module's load; null until then.
enum OwnHandler : size_t { kConn, kTarget, kEnclosed, kArgs, kKwargs, kOwnHandlers };
// Owned references, indexed by OwnHandler. The enum, kOwnHandlerNames, kArity and the switch in
// _CallOwnHandler() must keep the same order, or a handler's arguments reach the wrong setter.
PyObject* gOwnHandlers[kOwnHandlers] = {};
constexpr const char* kOwnHandlerNames[kOwnHandlers] = {"SetXTaskConn", "SetThreadTarget", "SetEnclosedPyThread",
                                                        "SetArgs", "SetKwargs"};

// PyDict_Contains answers 1, 0 or -1; the -1 (a key whose hashing or comparing failed, for
// example) is thrown on as the pending Python error instead of passing for an absent key.
bool DictHolds(py::handle dict, py::handle key) {
  int r = PyDict_Contains(dict.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// `dict[key]`, none for a key it does not hold.
py::object Item(py::handle dict, py::handle key) {
  // A null result means either an absent key or a failed look-up, and only PyErr_Occurred() tells
  // them apart. The pointer is borrowed, so the value returned takes its own reference and
  // outlives a later clear() of the dictionary. A key that holds None and a key that is absent
  // read the same here.
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
}
py::object Item(py::handle dict, const char* key) { return Item(dict, Key(key)); }

}  // namespace

py::object workerplan::AgentQuery(py::handle agent_, const pyx::Name& name_) {
  // Any other agent (a host-derived object) is asked by name.
  py::object v;
  if (!envoyport::OwnQuery(agent_, name_.get(), v)) v = pyx::Attr(agent_, name_);
  return v;
}

_CoreWorkerProfile::_CoreWorkerProfile() : _AbsFwProfile(std::optional<_EProfileType>(_EProfileType::eThread)) {}

std::shared_ptr<_CoreWorkerProfile> _CoreWorkerProfile::Create(py::handle ruzarConn_, py::handle taskName_,
                                                               py::handle enclHThrd_, py::handle bASEnclHThrd_,
                                                               py::handle thrdTgtCIF_, py::handle args_,
                                                               py::handle kwargs_, py::handle tpAttrs_) {
  // The Python object has to exist before Construct() runs, because the handler table is looked up
  // on its type and the validation is given that object. It shares ownership with `p`, so the
  // profile lives on when `self` goes out of scope.
  auto p = std::make_shared<_CoreWorkerProfile>();
  py::object self = py::cast(p);
  p->Construct(self, ruzarConn_, taskName_, enclHThrd_, bASEnclHThrd_, thrdTgtCIF_, args_, kwargs_, tpAttrs_);
  return p;
}

void _CoreWorkerProfile::_KeepOwnHandlers(py::handle cls_) {
  for (size_t i = 0; i < kOwnHandlers; ++i) {
    Py_XDECREF(gOwnHandlers[i]);
    // release() passes the reference to the array. Holding it keeps the function object alive, so
    // its address cannot be taken over by another object while _CallOwnHandler() identifies
    // handlers by address alone.
    gOwnHandlers[i] = py::object(cls_.attr(kOwnHandlerNames[i])).release().ptr();  // kept for good
  }
}

// True means that the setter was run here, not that it accepted its values: its own answer is
// dropped and the outcome is read from the profile's status. False means that nothing was called
// and the caller has to use the Python function. A function that a subclass puts in place of a
// handler has another address, so it matches no entry and is answered with false.
bool _CoreWorkerProfile::_CallOwnHandler(py::handle handler_, PyObject* const* argv_, size_t argc_) {
  size_t which = 0;
  while (which < kOwnHandlers && gOwnHandlers[which] != handler_.ptr()) ++which;
  if (which == kOwnHandlers) return false;
  // The walk gives every parameter by position: a call of another count is the binding's.
  static constexpr size_t kArity[kOwnHandlers] = {4, 4, 6, 2, 2};
  // The counts include the profile itself at argv_[0]: SetXTaskConn takes three parameters and so
  // needs 4, SetEnclosedPyThread takes five and needs 6. The check also keeps the a(i) reads below
  // within argv_.
  if (argc_ != kArity[which]) return false;
  // A profile the caster would refuse (one not built) is left to the binding's words.
  _CoreWorkerProfile* p = nullptr;
  try {
    p = pyx::As<_CoreWorkerProfile>(argv_[0]);
  } catch (const py::error_already_set&) {
    PyErr_Clear();
  } catch (const py::cast_error&) {
  }
  if (!p) return false;
  auto a = [argv_](size_t i) { return py::handle(argv_[i]); };
  // As the binding's function would: its C++ errors turned into the host's.
  jobhops::AsBound([&] {
    switch (which) {
      case kConn: p->SetXTaskConn(a(1), a(2), a(3)); break;
      case kTarget: p->SetThreadTarget(a(1), a(2), a(3)); break;
      case kEnclosed: p->SetEnclosedPyThread(a(1), a(2), a(3), a(4), a(5)); break;
      case kArgs: p->SetArgs(a(1)); break;
      // Only kKwargs can arrive here, as an index equal to kOwnHandlers has already returned.
      default: p->SetKwargs(a(1)); break;
    }
    return py::object();
  });
  return true;
}

// Each record names the key that a handler serves, the method's name, and the keys of its further
// parameters. Those keys must stand in the order of the method's parameters, since the walk passes
// them by position: for SetEnclosedPyThread that is connection, name, rights, auto-start.
bool _CoreWorkerProfile::EnsureHandlerTable(py::handle cls_) const {
  return _EnsureHandlersList([cls_] {
    py::list table;
    // The connection is a further parameter here and also the main key of the next record.
    // _Validate() names both keys to the walk because of this overlap.
    table.append(_AttrHandlerRecord(cls_, _ATTR_KEY_ENCLOSED_PYTHREAD, "SetEnclosedPyThread",
                                    {_ATTR_KEY_XTASK_CONN, _ATTR_KEY_TASK_NAME, _ATTR_KEY_TASK_RIGHTS,
                                     _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD}));
    table.append(_AttrHandlerRecord(cls_, _ATTR_KEY_XTASK_CONN, "SetXTaskConn",
                                    {_ATTR_KEY_TASK_NAME, _ATTR_KEY_TASK_RIGHTS}));
    table.append(_AttrHandlerRecord(cls_, _ATTR_KEY_THREAD_TARGET, "SetThreadTarget",
                                    {_ATTR_KEY_TASK_NAME, _ATTR_KEY_TASK_RIGHTS}));
    table.append(_AttrHandlerRecord(cls_, _ATTR_KEY_ARGS, "SetArgs", {}));
    table.append(_AttrHandlerRecord(cls_, _ATTR_KEY_KWARGS, "SetKwargs", {}));
    return table;
  });
}

void _CoreWorkerProfile::Construct(py::handle pySelf_, py::handle ruzarConn_, py::handle taskName_,
                                   py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle thrdTgtCIF_,
                                   py::handle args_, py::handle kwargs_, py::handle tpAttrs_, py::handle rights_) {
  if (ConstructConn(pySelf_, ruzarConn_, taskName_, enclHThrd_, bASEnclHThrd_, thrdTgtCIF_, args_, kwargs_, tpAttrs_,
                    rights_))
    return;
  // Holds just the attributes that were given, so in the checks below an absent key stands for an
  // argument that was none.
  py::dict work;
  // Gathers the attributes; false on the first refusal (reported).
  auto gather = [&]() -> bool {
    // The table is registered for the object's actual Python type, which may be a subclass, and
    // must be there before the validation walks it.
    if (!EnsureHandlerTable(py::type::handle_of(pySelf_))) return false;
    const std::pair<const char*, py::handle> given[] = {
        {_ATTR_KEY_XTASK_CONN, ruzarConn_},       {_ATTR_KEY_TASK_NAME, taskName_},
        {_ATTR_KEY_ENCLOSED_PYTHREAD, enclHThrd_}, {_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, bASEnclHThrd_},
        {_ATTR_KEY_THREAD_TARGET, thrdTgtCIF_},   {_ATTR_KEY_ARGS, args_},
        {_ATTR_KEY_KWARGS, kwargs_},
    };
    for (const auto& [key, value] : given) {
      if (!value.is_none()) work[Key(key)] = value;
    }
    static PyObject* const kRights = KeptKey(_ATTR_KEY_TASK_RIGHTS);
    // The test is for a null handle, the parameter's default, and not for None. A caller that
    // passes None gets the key stored with the value None, and the mask check below then skips it.
    if (rights_ && PyDict_SetItem(work.ptr(), kRights, rights_.ptr()) < 0) throw py::error_already_set();
    if (!_GatherAttrs(work, tpAttrs_, _EFwErrorCode::FE_00328)) return false;
    // Read back from `work` and not taken from `rights_`, as the rights may also have come in
    // through `tpAttrs_`. The same holds for the target below.
    py::object rights = Item(work, kRights);
    if (!rights.is_none() && !TR::_IsValidTaskRightMask(rights)) {
      report::TwinFatal(_EFwErrorCode::FE_00329);
      return false;
    }
    static PyObject* const kTarget = KeptKey(_ATTR_KEY_THREAD_TARGET);
    py::object target = Item(work, kTarget);
    // The remaining checks concern a target only. Whether a connection and an enclosed thread fit
    // together is left to their handlers, which ask _ValidateRUzarConn().
    if (target.is_none()) return true;
    if (!_GeneralTools::_IsInstance(target, pyx::TypeOf<_CoreInvocable>(), true)) return false;
    _CoreInvocable* cif = _CoreInvocable::FromPy(target);
    // Being of the right type is not enough: the callable must also report itself valid, as
    // SetThreadTarget() demands again later.
    if (!cif || !cif->isValid()) return false;
    // A target excludes both a connection and an enclosed thread.
    if (!Item(work, _ATTR_KEY_XTASK_CONN).is_none() || !Item(work, _ATTR_KEY_ENCLOSED_PYTHREAD).is_none()) {
      report::TwinFatal(_EFwErrorCode::FE_00330);
      return false;
    }
    return true;
  };
  try {
    if (gather()) {
      _ValidateNewProfile(work, pySelf_);
      if (!isValid())
        twinjournalface::_LogErrorEC(_EFwErrorCode::UE_00098,
                                     _CoreWordingVault::GetText(K::eLogMsg_ThreadProfile_TID_004));
    } else {
      // A refused gathering still passes through the base's validation, with none in place of the
      // attributes. The status is set afterwards, so the profile ends as eInvalid whatever that
      // call left behind.
      _ValidateNewProfile(py::none(), pySelf_);
      SetProfileStatus(VS::eInvalid);
    }
  } catch (...) {
    // Emptied on the failing way as well as on the normal one, so that anything still holding the
    // dictionary does not keep the connection, the thread or the arguments alive through it.
    work.clear();
    throw;
  }
  work.clear();
}

bool _CoreWorkerProfile::ConstructConn(py::handle pySelf_, py::handle ruzarConn_, py::handle taskName_,
                                       py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle thrdTgtCIF_,
                                       py::handle args_, py::handle kwargs_, py::handle tpAttrs_, py::handle rights_) {
  // A task's profile as the roster makes it: a connection, its rights, an enclosed thread
  // or none. The class's own walk only (a subclass may walk otherwise), on the object itself.
  if (ruzarConn_.is_none() || !taskName_.is_none() || !bASEnclHThrd_.is_none() || !thrdTgtCIF_.is_none() ||
      !args_.is_none() || !kwargs_.is_none() || !tpAttrs_.is_none())
    return false;
  // An object made for a Python subclass has the trampoline as its dynamic type, so the typeid
  // test sends it the general way, where its own `_Validate` can run. The second test makes sure
  // that `pySelf_` really wraps this very profile.
  if (typeid(*this) != typeid(_CoreWorkerProfile) || pyx::As<_CoreWorkerProfile>(pySelf_, pyx::exactly) != this) return false;
  // A profile that already has a status is left to Construct()'s general way.
  if (profileStatus() != VS::eNone) return false;
  const bool withRights = static_cast<bool>(rights_);  // stored as given, none too
  const bool withEncl = !enclHThrd_.is_none();
  // The keys in the order the attributes are gathered (the walk's plan knows them by address).
  static const char* const kKeys[4][3] = {
      {_ATTR_KEY_XTASK_CONN},
      {_ATTR_KEY_XTASK_CONN, _ATTR_KEY_TASK_RIGHTS},
      {_ATTR_KEY_XTASK_CONN, _ATTR_KEY_ENCLOSED_PYTHREAD},
      {_ATTR_KEY_XTASK_CONN, _ATTR_KEY_ENCLOSED_PYTHREAD, _ATTR_KEY_TASK_RIGHTS},
  };
  // Runs parallel to one row of kKeys, whose index is 2 for an enclosed thread plus 1 for rights.
  // Rights alone give row 1 and n = 2 (connection, rights); a thread and rights give row 3 and n =
  // 3. The pointers are borrowed from the caller's handles, which outlast the walk.
  PyObject* values[3];
  size_t n = 0;
  values[n++] = ruzarConn_.ptr();
  if (withEncl) values[n++] = enclHThrd_.ptr();
  if (withRights) values[n++] = rights_.ptr();
  if (withRights && !rights_.is_none() && !TR::_IsValidTaskRightMask(rights_)) return false;  // refused the usual way
  // The walk looks up the handler list as the gathering would (on this profile's own object);
  // without one the usual way registers it.
  if (!_WalkKnownKeys(pySelf_, kKeys[(withEncl ? 2 : 0) + (withRights ? 1 : 0)], values, n, _ATTR_KEY_XTASK_CONN,
                      _ATTR_KEY_ENCLOSED_PYTHREAD))
    return false;
  if (!isValid())
    twinjournalface::_LogErrorEC(_EFwErrorCode::UE_00098, _CoreWordingVault::GetText(K::eLogMsg_ThreadProfile_TID_004));
  // True says that construction is finished, not that the profile is valid. An invalid one has
  // just been logged, and Construct() returns without validating again.
  return true;
}

// Gives no answer of its own: callers read isValid() afterwards.
void _CoreWorkerProfile::_Validate(py::handle dictAttrs_) {
  // With an enclosed thread the connection reaches the profile through the thread's handler.
  _WalkHandlers(dictAttrs_, _EFwErrorCode::FE_00353, _EFwErrorCode::FE_00716, _ATTR_KEY_XTASK_CONN,
                _ATTR_KEY_ENCLOSED_PYTHREAD);
}

// ---- queries ----------------------------------------------------------------------------

bool _CoreWorkerProfile::isEnclosingStartupThread() const {
  // The first test is true only for a valid profile with a thread, so IsStartupThread() is not
  // asked about none.
  return isEnclosingPyThread() && _JobKit::IsStartupThread(enclosedPyThread());
}

// ---- setters ----------------------------------------------------------------------------

bool _CoreWorkerProfile::Refused() {
  // Returns false so that a setter can leave with `return Refused();`. It reports nothing itself;
  // the failed check before it is the place for that.
  SetProfileStatus(VS::eInvalid);
  return false;
}

// Lets a binding setter run once per profile. If SetXTaskConn() succeeded and SetThreadTarget() is
// then called, the status is eValid, so the second call reports its `bound_` code and the profile,
// good until then, becomes invalid. A profile that is already invalid stays so and reports
// `invalid_`.
bool _CoreWorkerProfile::Fresh(_EFwErrorCode frozen_, _EFwErrorCode bound_, _EFwErrorCode invalid_) {
  if (profileStatus() == VS::eNone) return true;
  if (isFrozen()) {
    // A frozen profile describes a thread that exists: refused, and it stays frozen.
    report::TwinFatal(frozen_);
  } else if (isValid()) {
    SetProfileStatus(VS::eInvalid);
    report::TwinFatal(bound_);
  } else {
    report::TwinFatal(invalid_);
  }
  return false;
}

bool _CoreWorkerProfile::SettleName(py::handle taskName_, py::object& name_) {
  // Set before any check, so a refused name also leaves none and not the caller's old value.
  name_ = py::none();
  if (taskName_.is_none()) return true;
  if (!_GeneralTools::_IsNonEmptyString(taskName_, true, true)) return false;
  // White space at both ends is removed: " worker " is kept as "worker".
  name_ = pyx::CallAttr(py::str(taskName_), "strip"_n);
  return true;
}

bool _CoreWorkerProfile::ConnRights(py::handle trMask_, _EFwErrorCode refused_) {
  // True when the mask is for exactly one of the two job kinds. A mask with both bits gives true
  // != true, which is false, and one with neither gives false != false; both end in `refused_`.
  bool kind;
  if (std::optional<uint64_t> m = taskright::ExactMaskValue(trMask_)) {
    // The mask tests' answers from the value (their type test passes for such a member).
    using R = _ETaskRightFlag;
    // Invalid bits answer false without reporting `refused_`, which is kept for a valid mask of
    // the wrong kind or without the application-task right.
    if ((*m & taskright::kInvalidBits) != 0) return false;
    kind = taskright::Has(*m, R::eCoreJob) != taskright::Has(*m, R::eAppJob);
  } else {
    if (!TR::_IsValidTaskRightMask(trMask_)) return false;
    kind = TR::_IsValidCoreJobRightMask(trMask_) || TR::_IsValidAppJobRightMask(trMask_);
  }
  if (kind && HasXTaskRight(trMask_)) return true;
  report::TwinFatal(refused_);
  return false;
}

// All checks come before the first store, so a refused call leaves none of its values in the
// profile.
bool _CoreWorkerProfile::SetXTaskConn(py::handle ruzarConn_, py::handle taskName_, py::handle trMask_) {
  if (!Fresh(_EFwErrorCode::FE_00335, _EFwErrorCode::FE_00336, _EFwErrorCode::FE_00337)) return false;
  py::object name;
  // None is passed as the enclosed thread, so a connection to a synchronous task is refused here;
  // it has to come through SetEnclosedPyThread().
  if (!_ValidateRUzarConn(py::none(), ruzarConn_) || !SettleName(taskName_, name)) return Refused();
  py::object rights = py::reinterpret_borrow<py::object>(trMask_);
  if (rights.is_none()) {
    // The default mask gets the application-task right added, the same right that ConnRights()
    // demands of a given mask, so the stored rights include it either way.
    rights = TR::_AddXTaskTaskRight(TR::_AppJobRightDefaultMask());
  } else if (!ConnRights(rights, _EFwErrorCode::FE_00338)) {
    return Refused();
  }
  _StoreAttr(_ATTR_KEY_XTASK_CONN, ruzarConn_);
  if (!name.is_none()) _StoreAttr(_ATTR_KEY_TASK_NAME, name);
  _StoreAttr(_ATTR_KEY_TASK_RIGHTS, rights);
  SetProfileStatus(VS::eValid);
  return isValid();
}

bool _CoreWorkerProfile::SetThreadTarget(py::handle thrdTgtCIF_, py::handle taskName_, py::handle trMask_) {
  if (!Fresh(_EFwErrorCode::FE_00339, _EFwErrorCode::FE_00340, _EFwErrorCode::FE_00341)) return false;
  if (!_GeneralTools::_IsInstance(thrdTgtCIF_, pyx::TypeOf<_CoreInvocable>(), true)) return Refused();
  // The type was checked just above; the pointer is still tested before isValid() is asked.
  _CoreInvocable* cif = _CoreInvocable::FromPy(thrdTgtCIF_);
  py::object name;
  if (!cif || !cif->isValid() || !SettleName(taskName_, name)) return Refused();
  py::object rights = py::reinterpret_borrow<py::object>(trMask_);
  if (rights.is_none()) {
    // Unlike the default of a connection, this one does not get the application-task right added,
    // as a target drives no application task.
    rights = TR::_AppJobRightDefaultMask();
  } else if (!TR::_IsValidTaskRightMask(rights)) {
    return Refused();
  } else if (!TR::_IsValidAppJobRightMask(rights)) {
    // Reached by a mask that is valid as such but not for an application job, for instance one for
    // a core job.
    report::TwinFatal(_EFwErrorCode::FE_00342);
    return Refused();
  }
  _StoreAttr(_ATTR_KEY_THREAD_TARGET, thrdTgtCIF_);
  if (!name.is_none()) _StoreAttr(_ATTR_KEY_TASK_NAME, name);
  _StoreAttr(_ATTR_KEY_TASK_RIGHTS, rights);
  SetProfileStatus(VS::eValid);
  return isValid();
}

bool _CoreWorkerProfile::SetEnclosedPyThread(py::handle enclHThrd_, py::handle ruzarConn_, py::handle taskName_,
                                             py::handle trMask_, py::handle bASEnclHThrd_) {
  if (!Fresh(_EFwErrorCode::FE_00343, _EFwErrorCode::FE_00344, _EFwErrorCode::FE_00345)) return false;
  if (!_ValidateRUzarConn(enclHThrd_, ruzarConn_)) return Refused();
  py::object name;
  if (!SettleName(taskName_, name)) return Refused();
  if (name.is_none()) name = pyx::Attr(enclHThrd_, "name"_n);  // the host thread's
  const bool withConn = !ruzarConn_.is_none();
  // What is asked of the rights depends on the connection. With one, they must pass ConnRights();
  // without one, any valid mask will do, a core-job mask included.
  py::object rights = py::reinterpret_borrow<py::object>(trMask_);
  if (rights.is_none()) {
    rights = TR::_AppJobRightDefaultMask();
    if (withConn) rights = TR::_AddXTaskTaskRight(rights);
  } else if (!(withConn ? ConnRights(rights, _EFwErrorCode::FE_00346) : TR::_IsValidTaskRightMask(rights))) {
    return Refused();
  }
  // Stored as False when not given, so a valid profile with an enclosed thread answers the
  // auto-start query with a bool and not with none.
  py::object autoStart = py::bool_(false);
  if (!bASEnclHThrd_.is_none()) {
    if (!_GeneralTools::_IsInstance(bASEnclHThrd_, pyx::BoolType(), true)) return Refused();
    autoStart = py::reinterpret_borrow<py::object>(bASEnclHThrd_);
  }
  // Stored here because the connection's own handler is not the one that binds it in this case.
  if (withConn) _StoreAttr(_ATTR_KEY_XTASK_CONN, ruzarConn_);
  _StoreAttr(_ATTR_KEY_ENCLOSED_PYTHREAD, enclHThrd_);
  _StoreAttr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, autoStart);
  _StoreAttr(_ATTR_KEY_TASK_RIGHTS, rights);
  SetProfileStatus(VS::eValid);
  _StoreAttr(_ATTR_KEY_TASK_NAME, name);
  return isValid();
}

bool _CoreWorkerProfile::SetArgs(py::handle args_) {
  // Does not go through Fresh(): with a target already set the status is eValid, and Fresh() would
  // refuse the arguments and make the profile invalid.
  return _SetStartArgs(args_, _ATTR_KEY_ARGS, &PyList_Type, _EFwErrorCode::FE_00347, _EFwErrorCode::FE_00348,
                       _EFwErrorCode::FE_00349);
}

bool _CoreWorkerProfile::SetKwargs(py::handle kwargs_) {
  return _SetStartArgs(kwargs_, _ATTR_KEY_KWARGS, &PyDict_Type, _EFwErrorCode::FE_00350, _EFwErrorCode::FE_00351,
                       _EFwErrorCode::FE_00352);
}

// ---- connection check, freezing, clean-up ------------------------------------------------

bool _CoreWorkerProfile::_ValidateRUzarConn(py::handle enclHThrd_, py::handle utConn_) {
  auto refuse = [](_EFwErrorCode c) {
    report::TwinFatal(c);
    return false;
  };
  // With neither given there is nothing to compare. A thread without a connection has only its
  // type checked.
  if (enclHThrd_.is_none() && utConn_.is_none()) return true;
  if (!enclHThrd_.is_none() && !_GeneralTools::_IsInstance(enclHThrd_, pyx::HostThreadClass(), true)) return false;
  if (utConn_.is_none()) return true;
  static const jobhops::ModuleMember connIf(kJobWeave, "_IUTaskConn"), agentIf(kJobWeave, "_IUTAgent");
  if (!_GeneralTools::_IsInstance(utConn_, connIf.Get(), true)) return false;
  py::object agent = planhops::ConnAgent(utConn_);
  if (agent.is_none()) return refuse(_EFwErrorCode::FE_00354);
  if (!pyx::IsInstance(agent, agentIf.Get())) return refuse(_EFwErrorCode::FE_00356);
  static const pyx::Name kAttached{"isAttachedToFW"}, kConfig{"taskConfig"};
  bool attached = false;
  py::object cfg;
  // On true both `attached` and `cfg` have been filled in one step. Otherwise they are asked for
  // one by one, and the configuration only after the agent is known to be attached.
  if (envoyport::OwnAttachedConfig(agent, attached, cfg)) {
    if (!attached) return refuse(_EFwErrorCode::FE_00355);
  } else {
    if (!pyx::Truth(workerplan::AgentQuery(agent, kAttached))) return refuse(_EFwErrorCode::FE_00355);
    cfg = workerplan::AgentQuery(agent, kConfig);
  }
  using Q = appjobcfg::Q;
  const appjobcfg::Direct settings(cfg);  // the record reached once for the three reads
  // Either queue flag alone is enough to refuse the connection.
  if (settings.Flag(Q::kExtQueue) || settings.Flag(Q::kIntQueue)) return refuse(_EFwErrorCode::FE_00357);
  // A synchronous task comes with an enclosed thread, an asynchronous one without.
  if (!enclHThrd_.is_none() != settings.Flag(Q::kSyncTask)) return refuse(_EFwErrorCode::FE_00358);
  // Here thread and task agree: a thread with a synchronous task (true != true is false), or no
  // thread with an asynchronous one. A thread with an asynchronous task gives true != false and
  // has been refused with FE_00358.
  return true;
}

bool _CoreWorkerProfile::Freeze(py::handle thrdID_, py::handle thrdName_) {
  // Comes first because the getters used below answer none for a profile that is not valid, which
  // would look like a missing target.
  if (!_MayFreeze(_EFwErrorCode::FE_00331, _EFwErrorCode::FE_00332)) return false;
  // Exactly one way of running the thread.
  py::object conn = utConn();
  // The agent counts, not the connection object: a connection that no longer has an agent is
  // treated as no connection.
  const bool hasAgent = !planhops::ConnAgent(conn).is_none();
  const bool hasTarget = !threadTarget().is_none();
  // Reads as (no thread and no agent) ? hasTarget : !hasTarget. A target alone passes, and so do a
  // thread, a connection, or both together without a target. With none of the three, hasTarget is
  // false and the freeze is refused.
  const bool ok = enclosedPyThread().is_none() && !hasAgent ? hasTarget : !hasTarget;
  if (!ok) {
    SetProfileStatus(VS::eInvalid);
    report::TwinFatal(_EFwErrorCode::FE_00333);
    return false;
  }
  // Names are generated by the caller: a name held so far is replaced.
  py::object attrs = profileAttributes();
  static PyObject* const kName = KeptKey(_ATTR_KEY_TASK_NAME);
  // A name held so far only causes a warning; freezing goes on with the caller's name.
  if (DictHolds(attrs, kName)) {
    twinjournalface::_LogWarning(_CoreWordingVault::FormatText(K::eLogMsg_ThreadProfile_TID_008,
                                                               {pyx::Str(Item(attrs, _ATTR_KEY_TASK_NAME))}));
  }
  // A name is required, so Freeze() without arguments, which passes none, cannot succeed.
  if (thrdName_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00334);
    SetProfileStatus(VS::eInvalid);
    return false;
  }
  return _CompleteAndFreeze(thrdID_, thrdName_, _EFwErrorCode::FE_00715);
}

void _CoreWorkerProfile::_CleanUp() {
  // Done before the base's clean-up, so the start arguments are dropped while the base has not yet
  // cleaned up its part.
  _DropStartArgs();
  _AbsFwProfile::_CleanUp();
}

}  // namespace qyr
