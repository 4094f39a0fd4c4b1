#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/forktoolscore.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::forktoolscore {

namespace {

using K = _ECoreWordingKey;

py::object Policy() { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule", "_SpawnModeRule"); }
py::object RuntimeIds() {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule", "_EProcessStartMethodID");
}
py::object PublicIds() { return pyx::ImportAttr("qyrbelrte.api", "EProcessStartMethodID"); }

// True when the multiprocessing subsystem is disabled (warned about once, by corecommons).
bool MPDisabled() { return corecommons::_WarnOnDisabledSubsysMP(false, K::eMisc_Shared_Disabled_Subsys_MP); }

// The member of `cls_` with the integer value of `id_`.
py::object ByValue(py::handle cls_, py::handle id_) { return cls_(py::int_(py::reinterpret_borrow<py::object>(id_))); }

bool Negative(py::handle id_) { return (py::int_(py::reinterpret_borrow<py::object>(id_)) < py::int_(0)); }

}  // namespace

bool IsFWAvailable() {
  if (MPDisabled()) return false;
  bool avail = pyx::Truth(
      pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot", "_CoreGateRoot").attr("FwApiIsFwAvailable")());
  if (!avail) journalface::_LogWarning(_CoreWordingVault::GetText(K::eLogMsg_ForkToolsCore_TID_002));
  return avail;
}

bool _MPIsCurrentStartMethod(py::handle smID_) {
  if (MPDisabled() || !IsFWAvailable()) return false;
  py::object pub = PublicIds();
  if (!pyx::IsInstance(smID_, pub)) {
    py::str msg = _CoreWordingVault::FormatTextPy(K::eLogMsg_ForkToolsCore_TID_001,
                                                  {py::type::handle_of(smID_).attr("__name__"), pub.attr("__name__")});
    journalface::_LogErrorEC(_EFwErrorCode::UE_00118, pyx::Str(msg));
    return false;
  }
  return pyx::Truth(Policy().attr("_IsCurrentStartMethod")(ByValue(RuntimeIds(), smID_)));
}

py::object _MPGetSystemDefaultStartMethodID() {
  if (MPDisabled()) return py::none();
  return ByValue(PublicIds(), Policy().attr("_GetSystemDefaultStartMethodID")());
}

bool _MPIsValidStartMethodName(py::handle smName_) {
  if (MPDisabled() || !PyUnicode_Check(smName_.ptr())) return false;
  py::object names = _MPGetDefinedStartMethdsNameList();
  if (names.is_none()) return false;
  for (py::handle n : names) {
    if (pyx::Equal(n, smName_)) return true;
  }
  return false;
}

py::object _MPGetDefinedStartMethdsNameList() {
  if (!IsFWAvailable()) return py::none();
  return Policy().attr("_GetDefinedStartMethdsNameList")();
}

py::object _MPGetCurrentStartMethodID() {
  if (!IsFWAvailable()) return py::none();
  py::object id = Policy().attr("_GetCurrentStartMethodID")();
  if (id.is_none() || Negative(id)) return py::none();
  return ByValue(PublicIds(), id);
}

py::object _MPGetCurrentStartMethodName() {
  if (!IsFWAvailable()) return py::none();
  py::object id = Policy().attr("_GetCurrentStartMethodID")();
  if (id.is_none()) return py::str(_CommonDefines::_CHAR_SIGN_DASH);
  return id.attr("compactName");
}

py::object _MPMapStartMethodToID(py::handle smName_) {
  if (MPDisabled()) return py::none();
  py::object name = py::reinterpret_borrow<py::object>(smName_);
  if (name.is_none()) name = PublicIds().attr("SystemDefault").attr("name").attr("lower")();
  py::object id = Policy().attr("_MapStartMethodToID")(name);
  if (id.is_none()) return id;
  if (Negative(id)) return id;
  return ByValue(PublicIds(), id);
}

py::object _MPCurrentStartMethodAsString() {
  if (!IsFWAvailable()) return py::none();
  return Policy().attr("_ToString")();
}

}  // namespace qyr::forktoolscore
