#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/wardoverseer.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corewardsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The registered supervisor and the step map are the class's own attributes, read and
// written by their interned names at each use: a value put on the class from Python is the
// one the next use sees.
const pyx::Name kSupervisorSgltn{"_SSDeputySupervisor__sgltn"}, kStepMap{"_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS"};

py::object SupervisorClassAttr(const pyx::Name& name_) {
  PyObject* r = PyObject_GetAttr(py::type::of<_SSDeputySupervisor>().ptr(), name_.get());
  if (!r) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(r);
}

py::object PassObject(std::optional<int64_t> p_) { return p_ ? py::object(py::int_(*p_)) : py::object(py::none()); }

// The deputies the supervisor owns are the runtime's: their members in C++ unless their
// class replaces them, another object by name.
bool DeputyFailed(py::handle dep_) {
  static const pyx::Hop<_VitalWardDelegate> hop("isDeputyFailed");
  if (const _VitalWardDelegate* d = hop.Native(dep_)) return d->isDeputyFailed();
  return pyx::Attr(dep_, hop.name(), pyx::truth);
}

py::object DeputyID(py::handle dep_) {
  static const pyx::Hop<_VitalWardDelegate> hop("deputyID");
  if (const _VitalWardDelegate* d = hop.Native(dep_)) return d->deputyID();
  return pyx::Attr(dep_, hop.name());
}

void DeputyCleanUp(py::handle dep_, std::optional<int64_t> pass_) {
  static const pyx::Hop<_VitalWardDelegate> hop("CleanUpByOwnerRequest");
  if (_VitalWardDelegate* d = hop.Native(dep_)) {
    // The binding's rule: only the deputy's own pass cleans it up.
    if (const std::optional<int64_t> mine = d->_myPPass(); mine && pass_ && *mine == *pass_) d->CleanUpByOwnerRequest(*mine);
    return;
  }
  pyx::CallAttr(dep_, hop.name(), PassObject(pass_));
}

py::object DeputyStep(py::handle dep_, py::handle tgt_, py::handle src_, py::handle cfg_, bool force_, bool finalize_) {
  static const pyx::Hop<_VitalWardDelegate> hop("ProcLcScopeUpdateRequest");
  if (_VitalWardDelegate* d = hop.Native(dep_)) return d->ProcLcScopeUpdateRequest(tgt_, src_, cfg_, force_, finalize_);
  return pyx::Attr(dep_, hop.name())(tgt_, src_, cfg_, py::arg("bForceReinject_") = force_,
                                     py::arg("bFinalize_") = finalize_);
}

// `id_` as the step map holds it (a subsystem member, else asked by name).
py::object SubsystemConfig(py::handle cfg_, py::handle id_) {
  static const pyx::Hop<_SSConfigSupervisor> hop("GetSubSystemConfig");
  const std::optional<_ESubSysID> id = pyx::EnumMemberOf<_ESubSysID>(id_);
  if (_SSConfigSupervisor* c = id ? hop.Native(cfg_) : nullptr) {
    std::shared_ptr<_FwSSysConfigBase> sub = c->GetSubSystemConfig(*id);
    return sub ? py::cast(sub) : py::object(py::none());
  }
  return pyx::CallAttr(cfg_, hop.name(), id_);
}

bool IsSupervisorID(py::handle id_) {
  if (std::optional<_ESubSysID> id = pyx::EnumMemberOf<_ESubSysID>(id_)) return subsys::IsSupervisor(*id);
  return pyx::Attr(id_, "_isSupervisor"_n, pyx::truth);
}

// The scope's place in the order of the lifecycle's transitions.
int32_t TransitionalOrder(py::handle scope_) {
  if (std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(scope_)) return lcscope::TransitionalOrder(*s);
  return static_cast<int32_t>(pyx::IndexAsInt64(pyx::Attr(scope_, "lcTransitionalOrder"_n)));
}

}  // namespace

const std::vector<_ESubSysID>* _SSDeputySupervisor::StepDeputies(int32_t key_) {
  using S = _ESubSysID;
  static const std::vector<S> kAll{S::eLogging, S::eIPC, S::eSupervisor}, kIPC{S::eIPC, S::eSupervisor},
      kLogging{S::eLogging, S::eSupervisor};
  switch (key_) {
    case 11000: case 11001: return &kAll;
    case 11002: case 11003: case -11002: case -11003: return &kIPC;
    case -11001: return &kLogging;
    default: return nullptr;
  }
}

py::object _SSDeputySupervisor::Registered() { return SupervisorClassAttr(kSupervisorSgltn); }
void _SSDeputySupervisor::SetRegistered(py::object sup_) {
  if (PyObject_SetAttr(py::type::of<_SSDeputySupervisor>().ptr(), kSupervisorSgltn.get(), sup_.ptr()) != 0)
    throw py::error_already_set();
}
_SSDeputySupervisor::_SSDeputySupervisor(std::optional<int64_t> ppass_) : _VitalWardDelegate(ppass_) {
  // Before the base's checks: a refusal runs the clean-up hook, which reads both.
  f_.Set(kAd, py::dict());
}

void _SSDeputySupervisor::CleanUpSelf(py::handle ppass_) { CleanUpByOwnerRequest(_OwnerPass::FromPy(ppass_)); }

void _SSDeputySupervisor::Construct(py::handle self_, py::handle ppass_, py::handle ssysCfgSupv_) {
  _VitalWardDelegate::Construct(ppass_, pyx::EnumObject(_ESubSysID::eSupervisor),
                                pyx::EnumObject(_ELcScope::eFullIPC));
  if (deputyID().is_none()) {
    CleanUpSelf(ppass_);
    return;
  }
  if (!Registered().is_none()) {
    CleanUpSelf(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00001);
    return;
  }
  if (!pyx::As<_SSConfigSupervisor>(ssysCfgSupv_)) {
    CleanUpSelf(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00002);
    return;
  }
  if (!CreateDeputies()) {
    CleanUpSelf(ppass_);
    return;
  }
  f_.Set(kS, py::reinterpret_borrow<py::object>(ssysCfgSupv_));
  SetRegistered(py::reinterpret_borrow<py::object>(self_));
}

bool _SSDeputySupervisor::CreateDeputies() {
  py::object table = f_.Get(kAd);
  py::object pass = PassObject(_myPPass());
  // The deputy classes are read from their modules at each use (tests stand others in).
  static pyx::OnceObject logging, ipc;
  for (py::handle member : pyx::MembersOf(pyx::EnumClass<_ESubSysID>())) {
    const std::optional<_ESubSysID> id = pyx::EnumMemberOf<_ESubSysID>(member);
    if (!id || subsys::IsTLSubsystem(*id) || !subsys::IsCoreMember(*id) || subsys::IsSupervisor(*id)) continue;
    py::object dep;
    if (subsys::IsLogging(*id))
      dep = pyx::CallAttr(logging.Get([] {
        return py::reinterpret_borrow<py::object>(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.wardjournal"));
      }), "_SSDeputyLogging"_n, pass);
    else if (subsys::IsIPC(*id))
      dep = pyx::CallAttr(ipc.Get([] {
        return py::reinterpret_borrow<py::object>(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.wardchannel"));
      }), "_SSDeputyIPC"_n, pass);
    else
      continue;
    py::object depID = DeputyID(dep);
    if (depID.is_none()) {
      DeputyCleanUp(dep, _myPPass());
      break;
    }
    table[py::int_(pyx::IndexAsInt64(depID))] = dep;
  }
  const int64_t expected = static_cast<int64_t>(_ESubSysID::eSupervisor) - static_cast<int64_t>(_ESubSysID::eCore) - 1;
  if (numSubsystems() == expected) return true;
  report::Fatal(_EFwErrorCode::VFE_00006);
  return false;
}

int64_t _SSDeputySupervisor::numSubsystems() const {
  py::object table = f_.Get(kAd);
  if (deputyID().is_none() || table.is_none()) return 0;
  return static_cast<int64_t>(py::len(table));
}

py::object _SSDeputySupervisor::SwitchLcScope(py::handle tgtScope_, py::handle srcScope_, bool bForceReinject_,
                                              bool bFinalize_) {
  if (deputyID().is_none()) return py::bool_(false);
  const auto value = [](py::handle s_) { return static_cast<int32_t>(pyx::IndexAsInt64(s_)); };
  int32_t key = _KEY_BASE;
  if (!tgtScope_.equal(srcScope_)) {
    key = TransitionalOrder(tgtScope_) < TransitionalOrder(srcScope_) ? -(_KEY_BASE + value(srcScope_))
                                                                      : _KEY_BASE + value(tgtScope_);
  }
  // The class's map as it stands (a step it has not raises as the map does).
  py::object entry = SupervisorClassAttr(kStepMap)[py::int_(key)];
  py::object table = f_.Get(kAd), cfg = f_.Get(kS);
  py::object self = PySelfOf(*this);
  py::object result = py::bool_(true);
  for (py::handle id : entry) {
    py::object dep = IsSupervisorID(id) ? self : py::object(table[py::int_(pyx::IndexAsInt64(id))]);
    if (DeputyFailed(dep)) {
      // The step did not happen: the caller must not adopt the new scope.
      report::Fatal(_EFwErrorCode::VFE_00003);
      return py::bool_(false);
    }
    py::object subCfg = SubsystemConfig(cfg, id);
    if (subCfg.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00004);
      return py::bool_(false);
    }
    result = DeputyStep(dep, tgtScope_, srcScope_, subCfg, bForceReinject_, bFinalize_);
    if (!pyx::Truth(result) || DeputyFailed(dep)) {
      report::Fatal(_EFwErrorCode::VFE_00005);
      return py::bool_(false);
    }
  }
  return result;
}

void _SSDeputySupervisor::_CleanUpByOwnerRequest() {
  py::object registered = Registered();
  if (!registered.is_none() && registered.ptr() == PySelfOf(*this).ptr()) SetRegistered(py::none());
  py::object table = f_.Get(kAd);
  if (!table.is_none()) {
    py::dict deputies = py::reinterpret_borrow<py::dict>(table);
    py::list keys(deputies.attr("keys"_n)());
    for (py::handle k : keys) {
      py::object dep = pyx::CallAttr(deputies, "pop"_n, k, py::none());
      if (!dep.is_none()) DeputyCleanUp(dep, _myPPass());
    }
    PyDict_Clear(deputies.ptr());
    f_.Set(kS, py::none());
    f_.Set(kAd, py::none());
  }
  _VitalWardDelegate::_CleanUpByOwnerRequest();
}

}  // namespace qyr
