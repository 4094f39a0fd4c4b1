/*
 * Creates, starts and takes down the services that the main service owns, held in a dict keyed by
 * integer id. ConstructRoot sets up the service itself and has CreateServices fill the table;
 * `_StartFWCs` starts the entries later, and the custom set-up queries report how that went. They
 * share the flag `bA_`: 1 while the start is awaited, 0 once it has been tried, negative when
 * there is no set-up. Starting goes by ascending id, removal by descending id.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corelooproot.hpp"

#include <algorithm>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

constexpr const char* kFws = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.";

// The creation operation of the service class of `id_`; none for the timer manager, which
// is outside the system (its id is never defined in a run), and for a class that has none.
// The classes are resolved once (their modules loaded at the first creation); their
// `_GetInstance`, a class-level member tests replace, is read at each use.
py::object CreationOf(_EFwsID id_) {
  static pyx::OnceObject journalRelay, relay, forkRoster;
  pyx::OnceObject* once = nullptr;
  const char* mod = nullptr;
  const char* cls = nullptr;
  switch (id_) {
    case _EFwsID::eCoreJournalRelay: once = &journalRelay, mod = "corejournalrelay", cls = "_CoreJournalRelay"; break;
    case _EFwsID::eCoreRelay: once = &relay, mod = "corerelay", cls = "_CoreRelay"; break;
    case _EFwsID::eCoreForkRoster: once = &forkRoster, mod = "coreforkroster", cls = "_CoreForkRoster"; break;
    // With none here, CreateServices makes no creation call and goes by the table of registered
    // services alone.
    default: return py::none();
  }
  py::handle c = once->Get([&] { return pyx::ImportAttr((std::string(kFws) + mod).c_str(), cls); });
  return py::getattr(c, "_GetInstance"_n, py::none());
}

// This is the order of creation only; starting follows the sorted ids from Keys.
constexpr _EFwsID kServices[] = {_EFwsID::eCoreJournalRelay, _EFwsID::eCoreRelay, _EFwsID::eCoreForkRoster,
                                 _EFwsID::eFwsTmrMgr};

}  // namespace

// ---- construction -------------------------------------------------------------------------

void _CoreLoopRoot::ConstructRoot(py::handle self_) {
  if (GetDefinedFwsNum() < 1 || !IsDefinedFws(pyx::EnumObject(_EFwsID::eCoreLoop), true)) {
    report::Fatal(_EFwErrorCode::VFE_00067);
    return;
  }
  // The count of attributes found on the object must equal the number of mandatory names: with 4
  // names, a count of 3 ends the construction.
  py::object names = py::type::of(self_).attr("GetMCApiMNL"_n)();
  if (names.is_none() || _GeneralTools::_GetNumAttributes(self_, names, true) != static_cast<int64_t>(py::len(names))) {
    report::Fatal(_EFwErrorCode::VFE_00068);
    return;
  }
  py::kwargs kw;
  kw["bLcMonitor_"] = true;
  ConstructServiceOf(self_, _ERblType::eCoreHeadRbl, kw);

  std::shared_ptr<_Mutex> md = _GetDataMutex();
  if (_isInvalid() || !md) {
    CleanUp();
  } else if (!CreateServices()) {
    // Services go first, because `_CleanUp` drops the table and they could not be reached through
    // it afterwards.
    RemoveServices();
    CleanUp();
  }
  // The failure branches above do not return, so this check decides whether the mutex is stored
  // and the start awaited.
  if (rblType() != _ERblType::eCoreHeadRbl) {
    report::Fatal(_EFwErrorCode::VFE_00069);
    return;
  }
  {
    std::lock_guard<std::mutex> g(fm_);
    md_ = std::move(md);
  }
  SetAwaiting(1);
}

bool _CoreLoopRoot::CreateServices() {
  // The main service is itself a defined one, so fewer than two means there is nothing to create.
  // The table stays none, which `_isCustomSetupDone` accepts as complete.
  if (GetDefinedFwsNum() < 2) {
    SetAwaiting(1);
    return true;
  }
  dc_.Set(0, py::dict());
  for (_EFwsID id : kServices) {
    py::object sid = pyx::EnumObject(id);
    if (!IsDefinedFws(sid, false)) continue;
    py::object create = CreationOf(id);
    if (!create.is_none()) create(py::arg("bCreate_") = true);
    // Judged only by what registered itself in the table meanwhile.
    py::object svc = _GetFwsInstance(sid);
    // AddFws runs only for a registered, active service. One that is turned down is not in the
    // table, so it is cleaned up here; those added earlier are left to RemoveServices.
    const bool added = !svc.is_none() && IsActiveFws(sid) && AddFws(sid, svc);
    if (!added) {
      hopkit::CleanUpIfAny(svc);
      return false;
    }
  }
  SetAwaiting(1);
  return true;
}

void _CoreLoopRoot::RemoveServices() {
  py::object dc = dc_.Get(0);
  if (!dc.is_none()) {
    std::vector<int32_t> keys = Keys();
    std::reverse(keys.begin(), keys.end());
    // Each entry leaves the table before its clean-up, highest id first: keys 2, 3, 5 go as 5, 3,
    // 2.
    for (int32_t k : keys) {
      // (A timer manager, never created here, would be unlinked from the timers first.)
      py::object svc = dc.attr("pop"_n)(py::int_(k), py::none());
      hopkit::CleanUpIfAny(svc);
    }
    dc.attr("clear"_n)();
  }
  dc_.Set(0, py::none());
}

bool _CoreLoopRoot::AddFws(py::handle fwSID_, py::handle fwc_) {
  if (!pyx::EnumMemberOf<_EFwsID>(fwSID_) || !py::isinstance<_AbsFwService>(fwc_)) {
    report::Fatal(_EFwErrorCode::VFE_00077);
    return false;
  }
  py::object dc = dc_.Get(0);
  py::int_ key(pyx::EnumValueClamped(fwSID_));
  if (dc.is_none()) return false;
  // A second service under the same id is refused and the first one kept.
  if (dc.contains(key)) {
    report::Fatal(_EFwErrorCode::VFE_00078);
    return false;
  }
  dc[key] = fwc_;
  return true;
}

py::list _CoreLoopRoot::MandatoryNames() {
  py::list out;
  for (_ERblApiID id : {_ERblApiID::ePrepareCeasing, _ERblApiID::eRunCeaseIteration,
                        _ERblApiID::eProcFwcErrorHandlerCallback, _ERblApiID::eOnRunProgressNotification})
    out.append(py::str(rblapi::FunctionName(id)));
  return out;
}

py::list _CoreLoopRoot::_GetMCApiMNL() {
  return JoinApiNames(py::type::of<_AbsFwService>(), py::type::of<_CoreLoopRoot>().attr("_CoreLoopRoot__mcamn"_n));
}

// ---- start of the services ------------------------------------------------------------------

std::vector<int32_t> _CoreLoopRoot::Keys() const {
  // A sorted copy lets callers change the dict while they walk the keys; Python raises an error if
  // a dict changes size during iteration.
  std::vector<int32_t> keys;
  py::object dc = dc_.Get(0);
  if (!dc.is_none())
    for (py::handle k : dc) keys.push_back(static_cast<int32_t>(pyx::IndexAsInt64(k)));
  std::sort(keys.begin(), keys.end());
  return keys;
}

py::object _CoreLoopRoot::Service(int32_t id_) const {
  py::object dc = dc_.Get(0);
  return dc.is_none() ? dc : py::object(dc.attr("get"_n)(py::int_(id_)));
}

bool _CoreLoopRoot::_StartFWCs() {
  if (GetDefinedFwsNum() < 2) {
    SetAwaiting(0);
    return true;
  }
  // Stays false when the table is empty, so two or more defined services with no entry to start
  // count as a failure.
  bool result = false;
  const std::vector<int32_t> keys = Keys();
  for (int32_t k : keys) {
    py::object svc = Service(k);
    try {
      result = !svc.is_none() && fwshops::Start(svc);
    } catch (py::error_already_set& e) {
      // KeyboardInterrupt and SystemExit do not derive from Exception and are passed on.
      if (!e.matches(PyExc_Exception)) throw;
      result = false;  // a start that raised counts as failed
    }
    if (!result) {
      report::Fatal(_EFwErrorCode::VFE_00075);
      break;
    }
    // A start that reports success is not enough; the service must also be running at once.
    result = fwshops::IsRunning(svc);
    if (!result) {
      report::Fatal(_EFwErrorCode::VFE_00076);
      break;
    }
    // (A timer manager, never defined in a run, would be linked to the timers here.)
  }
  // One failure undoes the whole start. If 3 fails among keys 2, 3, 5, then 2 is stopped, while 5,
  // not yet started, is skipped unless it is running anyway.
  if (!result) {
    for (int32_t k : keys) {
      py::object svc = Service(k);
      if (fwshops::IsRunning(svc)) fwshops::Stop(svc);
    }
  }
  // Cleared after a failure too, so that the wait ends; the queries then tell failure from success
  // by whether the services run.
  SetAwaiting(0);
  return result;
}

void _CoreLoopRoot::SetAwaiting(int8_t v_) {
  {
    _LockKitHold hold(DataMutex());
    // Only a change to 0 goes on to the bump: 1 to 0 does, 0 to 0 and 0 to 1 do not. The block
    // ends first, so the data mutex is released before waiters are told.
    if (bA_.exchange(v_, std::memory_order_acq_rel) == v_ || v_ != 0) return;
  }
  jobstate::Bump();  // the main task's wait for the custom set-up looks again
}

// ---- custom set-up queries --------------------------------------------------------------------

std::shared_ptr<_Mutex> _CoreLoopRoot::DataMutex() const {
  // `fm_` guards just the pointer. The returned copy keeps the mutex alive for its holder even if
  // `_CleanUp` drops the member meanwhile.
  std::lock_guard<std::mutex> g(fm_);
  return md_;
}

py::object _CoreLoopRoot::AwaitingFlag() const {
  const int8_t a = Awaiting();
  return a < 0 ? py::object(py::none()) : py::object(py::bool_(a == 1));
}

bool _CoreLoopRoot::_isAwaitingCustomSetup() const {
  if (_isInvalid() || Awaiting() < 0) return false;
  _LockKitHold hold(DataMutex());
  return Awaiting() == 1;
}

bool _CoreLoopRoot::_isCustomSetupDone() const {
  // An object that never got (or no longer has) a set-up has none done.
  if (_isInvalid() || Awaiting() < 0) return false;
  _LockKitHold hold(DataMutex());
  const int8_t a = Awaiting();
  if (a != 0) return false;
  py::object dc = dc_.Get(0);
  if (dc.is_none()) return true;
  std::vector<int32_t> keys = Keys();
  std::reverse(keys.begin(), keys.end());
  // The services are asked anew on each call, so the answer turns false again once one of them
  // stops.
  for (int32_t k : keys) {
    py::object svc = Service(k);
    if (!fwshops::IsRunning(svc)) return false;
  }
  return true;
}

bool _CoreLoopRoot::_isCustomSetupFailed() const {
  if (_isInvalid() || Awaiting() < 0 || _isAwaitingCustomSetup()) return false;
  // Neither awaited nor done means failed, which therefore also holds when a service stops after a
  // good start.
  return !_isCustomSetupDone();
}

void _CoreLoopRoot::_CleanUp() {
  _AbsFwService::_CleanUp();
  {
    // Declared before the guard and so destroyed after it: if this was the last reference, the
    // mutex is freed once `fm_` is released.
    std::shared_ptr<_Mutex> old;
    std::lock_guard<std::mutex> g(fm_);
    old.swap(md_);
  }
  // A negative flag makes all three set-up queries answer false.
  bA_.store(-1, std::memory_order_release);
  dc_.Set(0, py::none());
}

}  // namespace qyr
