#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/wardoverseer.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace {

// The members of the enumeration `cls_`, in order: the host's iteration over an enumeration
// runs interpreted code, here on the guard thread, which the host may end at exit.

constexpr const char* kOverseerSgltn = "_SSDeputySupervisor__sgltn";

py::object SupervisorClass() {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.wardoverseer", "_SSDeputySupervisor");
}

py::object PassObject(std::optional<int64_t> p_) { return p_ ? py::object(py::int_(*p_)) : py::object(py::none()); }

}  // namespace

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
  py::object cls = SupervisorClass();
  if (!py::getattr(cls, kOverseerSgltn, py::none()).is_none()) {
    CleanUpSelf(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00001);
    return;
  }
  if (!pyx::IsInstance(ssysCfgSupv_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corewardsettings",
                                                      "_SSConfigSupervisor"))) {
    CleanUpSelf(ppass_);
    report::Fatal(_EFwErrorCode::VFE_00002);
    return;
  }
  if (!CreateDeputies()) {
    CleanUpSelf(ppass_);
    return;
  }
  f_.Set(kS, py::reinterpret_borrow<py::object>(ssysCfgSupv_));
  cls.attr(kOverseerSgltn) = py::reinterpret_borrow<py::object>(self_);
}

bool _SSDeputySupervisor::CreateDeputies() {
  py::object table = f_.Get(kAd);
  py::object pass = PassObject(_myPPass());
  for (py::handle id : pyx::MembersOf(pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "_ESubSysID"))) {
    if (pyx::Truth(id.attr("_isTLSubsystem")) || !pyx::Truth(id.attr("_isCoreMember")) ||
        pyx::Truth(id.attr("_isSupervisor")))
      continue;
    py::object dep;
    if (pyx::Truth(id.attr("_isLogging")))
      dep = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.wardjournal", "_SSDeputyLogging")(pass);
    else if (pyx::Truth(id.attr("_isIPC")))
      dep = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.wardchannel", "_SSDeputyIPC")(pass);
    else
      continue;
    py::object depID = dep.attr("deputyID");
    if (depID.is_none()) {
      dep.attr("CleanUpByOwnerRequest")(pass);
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
    const auto order = [](py::handle s_) { return static_cast<int32_t>(pyx::IndexAsInt64(s_.attr("lcTransitionalOrder"))); };
    key = order(tgtScope_) < order(srcScope_) ? -(_KEY_BASE + value(srcScope_)) : _KEY_BASE + value(tgtScope_);
  }
  py::object entry = SupervisorClass().attr("_SSDeputySupervisor__SINGLE_STEP_TRANS_MAP_TO_SSYS")[py::int_(key)];
  py::object table = f_.Get(kAd), cfg = f_.Get(kS);
  py::object self = PySelfOf(*this);
  py::object result = py::bool_(true);
  for (py::handle id : entry) {
    py::object dep = pyx::Truth(id.attr("_isSupervisor")) ? self : py::object(table[py::int_(pyx::IndexAsInt64(id))]);
    if (pyx::Truth(dep.attr("isDeputyFailed"))) {
      // The step did not happen: the caller must not adopt the new scope.
      report::Fatal(_EFwErrorCode::VFE_00003);
      return py::bool_(false);
    }
    py::object subCfg = cfg.attr("GetSubSystemConfig")(id);
    if (subCfg.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00004);
      return py::bool_(false);
    }
    result = dep.attr("ProcLcScopeUpdateRequest")(tgtScope_, srcScope_, subCfg,
                                                  py::arg("bForceReinject_") = bForceReinject_,
                                                  py::arg("bFinalize_") = bFinalize_);
    if (!pyx::Truth(result) || pyx::Truth(dep.attr("isDeputyFailed"))) {
      report::Fatal(_EFwErrorCode::VFE_00005);
      return py::bool_(false);
    }
  }
  return result;
}

void _SSDeputySupervisor::_CleanUpByOwnerRequest() {
  py::object cls = SupervisorClass();
  py::object registered = py::getattr(cls, kOverseerSgltn, py::none());
  if (!registered.is_none() && registered.ptr() == PySelfOf(*this).ptr()) cls.attr(kOverseerSgltn) = py::none();
  py::object table = f_.Get(kAd);
  if (!table.is_none()) {
    py::object pass = PassObject(_myPPass());
    py::list keys(table.attr("keys")());
    for (py::handle k : keys) {
      py::object dep = table.attr("pop")(k, py::none());
      if (!dep.is_none()) dep.attr("CleanUpByOwnerRequest")(pass);
    }
    table.attr("clear")();
    f_.Set(kS, py::none());
    f_.Set(kAd, py::none());
  }
  _VitalWardDelegate::_CleanUpByOwnerRequest();
}

}  // namespace qyr
