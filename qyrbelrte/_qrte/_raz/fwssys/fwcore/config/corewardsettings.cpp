/*
 * Builds the configurations of the framework's subsystems: a supervisor that creates and owns one
 * for logging and one for inter-process communication, and the two log header formats that the
 * logging one holds. They share a set-up that checks the owner's pass, the subsystem id, the
 * policy and the start-up settings, and that cleans up and reports when one fails. The supervisor
 * is limited to one at a time by a process-wide slot, reserved during construction and freed at
 * clean-up. Clean-up runs from the outside in: children first, then the common base part.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corewardsettings.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {


}  // namespace

// ---------------------------------------------------------------------------------------
// _FwSSysConfigBase
// ---------------------------------------------------------------------------------------

_FwSSysConfigBase::_FwSSysConfigBase(std::optional<int64_t> ppass_, py::handle eSSysID_, py::handle suPolicy_,
                                     py::handle startupCfg_)
    : _ProtAbsSlotsObject(ppass_) {
  _Construct(ppass_, eSSysID_, suPolicy_, startupCfg_);
}

// Leaves the set-up to the derived constructor, which passes its own fixed id. It also matters for
// failures: while a base constructor runs, virtual calls do not reach the derived overrides, so a
// clean-up started there would miss the derived part.
_FwSSysConfigBase::_FwSSysConfigBase(std::optional<int64_t> ppass_, Deferred) : _ProtAbsSlotsObject(ppass_) {}

void _FwSSysConfigBase::_Construct(std::optional<int64_t> ppass_, py::handle eSSysID_, py::handle suPolicy_,
                                   py::handle startupCfg_) {
  // An object that is no member of the enum becomes an empty id, which the checks in `SetUp`
  // refuse.
  SetUp(ppass_, pyx::EnumMemberOf<_ESubSysID>(eSSysID_), suPolicy_, startupCfg_);
}

bool _FwSSysConfigBase::SetUp(std::optional<int64_t> ppass_, std::optional<_ESubSysID> sid, py::handle suPolicy_,
                              py::handle startupCfg_) {
  // A pass the base refused counts as a failed check: nobody could ever end the object.
  static const pyx::Hop<_CoreBootRule> policyValid("isValid");
  static const pyx::Hop<_CoreBootSettings> settingsValid("_isValid");
  // The checks stop at the first failure, so the pass and the id are settled before the policy or
  // the settings are asked.
  bool ok = _myPPass().has_value() && sid &&
            hopkit::TruthIfAny(policyValid, suPolicy_, [](_CoreBootRule& r) { return r.isValid(); }) &&
            hopkit::TruthIfAny(settingsValid, startupCfg_, [](_CoreBootSettings& c) { return c._isValid(); });
  if (!ok) {
    CleanUpByOwnerRequest(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00056);
    return false;
  }
  sc_.exchange(py::reinterpret_borrow<py::object>(startupCfg_));
  sp_.exchange(py::reinterpret_borrow<py::object>(suPolicy_));
  // Set only after all checks have passed; the supervisor relies on an empty id to recognise a
  // child whose set-up failed.
  sid_ = sid;
  return true;
}

py::object _FwSSysConfigBase::ReadThrough(const char* attr_) const {
  if (!isValid()) return py::none();
  return pyx::Attr(sc_.get(), attr_);  // the settings' member a subclass may answer
}

std::optional<std::string> _FwSSysConfigBase::ToStringOf(const std::string& className_) {
  if (!isValid()) return std::nullopt;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_006, {className_});
}

void _FwSSysConfigBase::_CleanUpByOwnerRequest() {
  // The old references live in locals until the end, so the id is already gone when they are
  // released.
  py::object sc = sc_.exchange(py::object());
  py::object sp = sp_.exchange(py::object());
  sid_.reset();
}

// ---------------------------------------------------------------------------------------
// _LogHeaderFormat
// ---------------------------------------------------------------------------------------

_LogHeaderFormat::_LogHeaderFormat(std::optional<int64_t> ppass_, bool bFW_, bool bRelMode_)
    : _ProtAbsSlotsObject(ppass_) {
  if (!_myPPass()) return;  // refused by the base: stays invalid
  using S = _EHeaderSwitch;
  const bool n = !bRelMode_;
  // Details meant for the framework's own entries outside release mode. With bFW_ true and
  // bRelMode_ false, the unique id and the six switches below are on; with both false, only the
  // unique id of these is on; in release mode all seven are off.
  const bool fwOnly = bFW_ && n;
  Set(S::Callstack, py::bool_(true));
  Set(S::RaisedByInfo, py::bool_(true));
  Set(S::TaskName, py::bool_(true));
  Set(S::Timestamp, py::bool_(true));
  Set(S::TaskID, py::bool_(false));
  Set(S::UniqueID, py::bool_(n));
  for (S s : {S::ErrorImpact, S::FileName, S::LineNo, S::FuncName, S::TaskExecutionPhase, S::ExecUnitNum})
    Set(s, py::bool_(fwOnly));
}

std::shared_ptr<_LogHeaderFormat> _LogHeaderFormat::CreateLogHeaderFormat(std::optional<int64_t> ppass_, bool bFW_,
                                                                           bool bRelMode_) {
  auto f = std::make_shared<_LogHeaderFormat>(ppass_, bFW_, bRelMode_);
  // Turns a refused pass into null, so callers need to test just the pointer.
  return f->_isValid() ? f : nullptr;
}

void _LogHeaderFormat::Set(_EHeaderSwitch s_, py::object v_) {
  py::object old = sw_[Index(s_)].exchange(std::move(v_));
}

bool _LogHeaderFormat::IsOn(_EHeaderSwitch s_) const {
  py::object v = Switch(s_);
  return !v.is_none() && pyx::Truth(v);
}

// Changes just the switches that are given; the rest keep their present value. The argument is a
// copy, so filling in a value below does not touch the caller's set.
void _LogHeaderFormat::_Update(Values values_) {
  using S = _EHeaderSwitch;
  auto given = [&](S s) -> py::object& { return values_[Index(s)]; };
  // Empty and none both mean "not given", whereas a Python false is a given value and switches the
  // item off.
  auto isGiven = [&](S s) { return given(s) && !given(s).is_none(); };
  // The raised-by information follows the call stack unless it is given itself. With Callstack
  // false and RaisedByInfo absent, both end up off although the constructor had turned them on.
  // This must run before the loop, which copies the values.
  if (!isGiven(S::RaisedByInfo) && isGiven(S::Callstack)) given(S::RaisedByInfo) = given(S::Callstack);
  for (S s : {S::ExecUnitNum, S::ErrorImpact, S::TaskID, S::LineNo, S::RaisedByInfo, S::UniqueID, S::TaskName,
              S::FuncName, S::FileName, S::Callstack, S::Timestamp, S::TaskExecutionPhase})
    if (isGiven(s)) Set(s, given(s));
}

std::optional<std::string> _LogHeaderFormat::_ToStringOpt() const {
  if (!_isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _LogHeaderFormat::_CleanUpByOwnerRequest() {
  for (auto& s : sw_) py::object old = s.exchange(py::object());
}

// ---------------------------------------------------------------------------------------
// _SSConfigLogging
// ---------------------------------------------------------------------------------------

_SSConfigLogging::_SSConfigLogging(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, Deferred{}) {
  _Construct(ppass_, suPolicy_, startupCfg_);
}

void _SSConfigLogging::_Construct(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_) {
  if (!SetUp(ppass_, _ESubSysID::eLogging, suPolicy_, startupCfg_)) {
    CleanUpByOwnerRequest(ppass_);
    return;
  }
  SetUpHeaderFormats();
}

// Stores both header formats or neither: the members are assigned only once the two have been
// created.
bool _SSConfigLogging::SetUpHeaderFormats() {
  py::object sc = coreBootSettings();
  static const pyx::Hop<_CoreBootSettings> relHop("_isReleaseModeEnabled"), csHop("_isLogCallstackEnabled"),
      tsHop("_isLogTimestampEnabled");
  // The settings are read once here and copied into the formats, so an option changed later does
  // not alter these headers by itself.
  const bool rel = hopkit::TruthIfAny(relHop, sc, [](_CoreBootSettings& c) { return c._isReleaseModeEnabled(); });
  py::object cs = py::bool_(hopkit::TruthIfAny(csHop, sc, [](_CoreBootSettings& c) { return c._isLogCallstackEnabled(); }));
  py::object ts = py::bool_(hopkit::TruthIfAny(tsHop, sc, [](_CoreBootSettings& c) { return c._isLogTimestampEnabled(); }));
  auto make = [&](bool bFW) {
    // Created with this object's own pass, which is what lets the clean-up below end them.
    auto f = _LogHeaderFormat::CreateLogHeaderFormat(_myPPass(), bFW, rel);
    if (!f) return f;
    _LogHeaderFormat::Values v;
    v[static_cast<size_t>(_EHeaderSwitch::Timestamp)] = ts;
    v[static_cast<size_t>(_EHeaderSwitch::Callstack)] = cs;
    f->_Update(std::move(v));
    return f;
  };
  auto fw = make(true);
  if (!fw) return false;
  auto user = make(false);
  if (!user) {
    // Ours: ended here rather than left behind uncleaned.
    fw->CleanUpByOwnerRequest(_myPPass());
    return false;
  }
  hf_ = std::move(fw);
  hfu_ = std::move(user);
  return true;
}

void _SSConfigLogging::_CleanUpByOwnerRequest() {
  // The member is set to null before the call, so a repeated clean-up finds nothing left to end.
  if (auto u = std::exchange(hfu_, nullptr)) u->CleanUpByOwnerRequest(_myPPass());
  if (auto f = std::exchange(hf_, nullptr)) f->CleanUpByOwnerRequest(_myPPass());
  _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

// ---------------------------------------------------------------------------------------
// _SSConfigIPC
// ---------------------------------------------------------------------------------------

_SSConfigIPC::_SSConfigIPC(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, Deferred{}) {
  _Construct(ppass_, suPolicy_, startupCfg_);
}

void _SSConfigIPC::_Construct(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_) {
  if (!SetUp(ppass_, _ESubSysID::eIPC, suPolicy_, startupCfg_))
    CleanUpByOwnerRequest(ppass_);
}

// Ignores the class name: a valid configuration gives the empty text here instead of the base's
// formatted one.
std::optional<std::string> _SSConfigIPC::ToStringOf(const std::string&) {
  if (!isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _SSConfigIPC::_CleanUpByOwnerRequest() {
  bmv1_.reset();
  imv1_.reset();
  imv2_.reset();
  imv3_.reset();
  _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

// ---------------------------------------------------------------------------------------
// _SSConfigSupervisor
// ---------------------------------------------------------------------------------------

namespace {

// The class-wide slot. The constructor reserves it with its address (the object is not
// shared yet); _New then keeps the object itself. Leaf lock, never held while calling out.
struct Published {
  std::mutex m;
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eFree};
  // Used for comparing addresses and never dereferenced, so it may point at an object still under
  // construction.
  const _SSConfigSupervisor* reserved = nullptr;
  std::shared_ptr<_SSConfigSupervisor> kept;
};

Published& Slot() {
  // Allocated once and never deleted, so no destructor at process exit can remove the lock while
  // something still uses it.
  static auto* p = new Published();
  return *p;
}

}  // namespace

_SSConfigSupervisor::_SSConfigSupervisor(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, Deferred{}) {
  // The list must exist before the build step appends to it; clean-up resets it, after which the
  // count is zero and the map is none.
  ac_.emplace();
  // A failed set-up has already cleaned up and reported, and it ends before the slot is touched,
  // so a published supervisor is unaffected.
  if (!SetUp(ppass_, _ESubSysID::eSupervisor, suPolicy_, startupCfg_)) return;
  bool taken = false;
  {
    std::lock_guard<std::mutex> g(Slot().m);
    if (Slot().reserved) {
      taken = true;
    } else {
      Slot().reserved = this;  // kept during the build, so a second one is refused meanwhile
    }
  }
  // Handled after the lock is released because the clean-up takes the same mutex, which is not
  // recursive and would deadlock.
  if (taken) {
    CleanUpByOwnerRequest(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00934);
    return;
  }
  BuildSubsystemConfigs(suPolicy_, startupCfg_);
}

std::shared_ptr<_SSConfigSupervisor> _SSConfigSupervisor::_New(std::optional<int64_t> ppass_, py::handle suPolicy_,
                                                               py::handle startupCfg_) {
  std::shared_ptr<_SSConfigSupervisor> sup(new _SSConfigSupervisor(ppass_, suPolicy_, startupCfg_));
  std::lock_guard<std::mutex> g(Slot().m);
  // A construction that failed has either never reserved the slot or given it back, so the
  // comparison keeps such an object from being published. The stored pointer keeps a successful
  // one alive until its clean-up, even if the caller drops the result.
  if (Slot().reserved == sup.get()) Slot().kept = sup;
  return sup;
}

std::shared_ptr<_SSConfigSupervisor> _SSConfigSupervisor::PublishedInstance() {
  std::lock_guard<std::mutex> g(Slot().m);
  // Null until `_New` has finished, even though the slot is reserved earlier, and null again after
  // the clean-up.
  return Slot().kept;
}

bool _SSConfigSupervisor::BuildSubsystemConfigs(py::handle suPolicy_, py::handle startupCfg_) {
  for (_ESubSysID s : subsys::kAll) {
    // The supervisor is left out because it answers for itself in `GetSubSystemConfig`; storing it
    // in its own list would also form an ownership cycle.
    if (subsys::IsTLSubsystem(s) || !subsys::IsCoreMember(s) || subsys::IsSupervisor(s)) continue;
    std::shared_ptr<_FwSSysConfigBase> cfg;
    if (subsys::IsLogging(s)) {
      cfg = std::make_shared<_SSConfigLogging>(_myPPass(), suPolicy_, startupCfg_);
    } else if (subsys::IsIPC(s)) {
      cfg = std::make_shared<_SSConfigIPC>(_myPPass(), suPolicy_, startupCfg_);
    } else {
      // A core member with no configuration class here ends the loop, and the count check below
      // then turns that into a failure.
      break;
    }
    if (!cfg->subsystemID()) {
      cfg->CleanUpByOwnerRequest(_myPPass());
      break;
    }
    // `std::move` is only a cast; the pointer is moved inside `emplace_back`, after both arguments
    // have been evaluated, so reading the id from `cfg` in the same call works.
    ac_->emplace_back(pyx::Value(*cfg->subsystemID()), std::move(cfg));
  }
  // One less than the core members because the supervisor is not in the list: with three members,
  // two entries are expected.
  const bool ok = numSubsystems() == subsys::GetCoreMembersCount() - 1;
  if (!ok) {
    // Ends the children built so far and frees the slot, so another supervisor can be created
    // afterwards.
    CleanUpByOwnerRequest(_myPPass());
    report::Fatal(_EFwErrorCode::VFE_00935);
  }
  return ok;
}

int64_t _SSConfigSupervisor::numSubsystems() const {
  if (!subsystemID() || !ac_) return 0;
  return static_cast<int64_t>(ac_->size());
}

py::object _SSConfigSupervisor::ConfigMap() const {
  if (!ac_) return py::none();
  // A new dictionary per call, so changing it in Python does not alter the supervisor's own list.
  py::dict map;
  for (const auto& [sid, cfg] : *ac_) map[py::int_(sid)] = cfg ? py::cast(cfg) : py::none();
  return map;
}

std::shared_ptr<_FwSSysConfigBase> _SSConfigSupervisor::GetSubSystemConfig(_ESubSysID eSSysID_) {
  if (!subsystemID()) return nullptr;
  // Needs a shared pointer that already owns the object, so this branch cannot be used from within
  // the constructor, where `shared_from_this` would throw.
  if (subsys::IsSupervisor(eSSysID_)) return std::static_pointer_cast<_FwSSysConfigBase>(shared_from_this());
  if (ac_)
    for (auto& [k, v] : *ac_)
      if (k == pyx::Value(eSSysID_)) return v;
  return nullptr;
}

std::shared_ptr<_FwSSysConfigBase> _SSConfigSupervisor::GetSubSystemConfig(py::handle eSSysID_) {
  // An ended supervisor gives null quietly; an argument that is no subsystem id is reported as
  // fatal before null is returned.
  if (!subsystemID()) return nullptr;
  std::optional<_ESubSysID> sid = pyx::EnumMemberOf<_ESubSysID>(eSSysID_);
  if (!sid) {
    report::Fatal(_EFwErrorCode::VFE_00936);
    return nullptr;
  }
  return GetSubSystemConfig(*sid);
}

std::shared_ptr<_SSConfigLogging> _SSConfigSupervisor::subsystemConfigLogging() {
  // Null when the lookup finds nothing, as after clean-up, or when the entry has another type.
  return std::dynamic_pointer_cast<_SSConfigLogging>(GetSubSystemConfig(_ESubSysID::eLogging));
}

std::shared_ptr<_SSConfigIPC> _SSConfigSupervisor::subsystemConfigIPC() {
  return std::dynamic_pointer_cast<_SSConfigIPC>(GetSubSystemConfig(_ESubSysID::eIPC));
}

std::shared_ptr<_SSConfigSupervisor> _SSConfigSupervisor::subsystemConfigSupervisor() {
  return std::dynamic_pointer_cast<_SSConfigSupervisor>(GetSubSystemConfig(_ESubSysID::eSupervisor));
}

std::optional<std::string> _SSConfigSupervisor::ToStringOf(const std::string& className_) {
  if (!subsystemID()) return std::nullopt;
  // For a class name "X" and two entries the text is "X:  #SSConfig=2".
  return pyx::FormatPos("{}:  #SSConfig={}", {className_, std::to_string(numSubsystems())});
}

void _SSConfigSupervisor::_CleanUpByOwnerRequest() {
  std::shared_ptr<_SSConfigSupervisor> unpublished;  // let go after the lock
  {
    std::lock_guard<std::mutex> g(Slot().m);
    // A supervisor refused as the second one also comes through here; the comparison stops it from
    // clearing the slot of the first.
    if (Slot().reserved == this) {
      Slot().reserved = nullptr;
      // The local holds this reference until the function returns, so dropping the published one
      // cannot destroy the object in the middle of its own clean-up.
      unpublished = std::move(Slot().kept);
    }
  }
  if (ac_) {
    // The list is detached before the children are ended, so a lookup made meanwhile finds no
    // entry that is half cleaned up.
    auto entries = std::move(*ac_);
    ac_.reset();
    for (auto& [k, v] : entries)
      if (v) v->CleanUpByOwnerRequest(_myPPass());
  }
  _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

}  // namespace qyr
