/*
 * Settles the start-up policy in two steps run by the constructor: the bit mask and root directory
 * first, then the lifecycle target scope. The mask and scope live as attributes on the Python
 * class, so the first policy records them and later ones read them back. The scope field is filled
 * last and doubles as the validity mark, so a construction that stops early leaves an invalid
 * policy whose accessors give none or false.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using SupF = _CoreBootRule::_ESUPFlag;

constexpr const char* kSupBM = "_CoreBootRule__SUP_BM";
constexpr const char* kSupTS = "_CoreBootRule__SUP_TS";

// The classes are resolved once; their class-level state and the queries a test may
// replace are read by name (a monkeypatched value goes back with the class's own).
py::handle RuleClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootrule", "_CoreBootRule"); });
}
// A missing attribute reads as none, the same as one that no policy has recorded yet.
py::object ClassAttr(const char* name_) { return pyx::Attr(RuleClass(), name_, pyx::orValue(py::none())); }

py::object TargetScope() {
  static pyx::OnceObject cls;
  py::handle config = cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", "_LcConfig"); });
  return pyx::CallAttr(config, "GetTargetScope"_n);
}

}  // namespace

_CoreBootRule::_CoreBootRule(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {
  if (!_myPPass()) return;  // refused by the base
  for (Field i : {kBm, kRd, kTs}) f_.Set(i, py::none());
  if (RootDirStep()) TargetScopeStep();
}

bool _CoreBootRule::RootDirStep() {
  // Must come before the mask is read below; in the first policy of the process the attribute
  // would otherwise still be none.
  _CheckSetDefaultBM();
  // The installed-package flag of the answer is not used.
  static pyx::OnceObject vault;
  py::handle texts = vault.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwtdb.corewordingvault", "_CoreWordingVault"); });
  py::object rd = pyx::CallAttr(texts, "_GetQyrbelRootAbsPath"_n)[py::int_(0)];
  if (rd.is_none()) return false;  // the query reported its failure itself
  f_.Set(kBm, ClassAttr(kSupBM));
  f_.Set(kRd, rd);
  return true;
}

void _CoreBootRule::TargetScopeStep() {
  py::object recorded = ClassAttr(kSupTS);
  if (recorded.is_none()) {
    recorded = TargetScope();
    pyx::SetAttr(RuleClass(), kSupTS, recorded);
  } else {
    py::object current = TargetScope();
    // On a mismatch the scope field stays none, so this policy is invalid although its mask and
    // root directory are already filled. The recorded scope is left as it was.
    if (!pyx::Equal(recorded, current)) {
      py::str msg = py::str("Mismatch of target scope: {} vs. {}").format(py::int_(recorded), py::int_(current));
      report::UserFatal(_EFwErrorCode::FE_00901, pyx::Str(msg));
      return;
    }
  }
  // Last write of the construction: from here on `isValid` answers true.
  f_.Set(kTs, recorded);
}

void _CoreBootRule::_CheckSetDefaultBM() {
  if (ClassAttr(kSupBM).is_none()) pyx::SetAttr(RuleClass(), kSupBM, pyx::EnumObject(SupF::ebfRM));
}

bool _CoreBootRule::_isReleaseModeEnabled() const {
  if (!isValid()) return false;
  return _IsRMSet(f_.Get(kBm));
}

std::optional<std::string> _CoreBootRule::_ToStringOpt() const {
  if (!isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _CoreBootRule::_CleanUpByOwnerRequest() {
  for (Field i : {kBm, kRd, kTs}) f_.Set(i, py::none());
}

bool _CoreBootRule::_IsRMSet(py::handle eSUPMask_) {
  return _EBitMask::IsEnumBitFlagSet(eSUPMask_, pyx::EnumObject(SupF::ebfRM));
}

py::object _CoreBootRule::_AddSUPFlag(py::handle eSUPMask_, py::handle eSUPFlag_) {
  return _EBitMask::AddEnumBitFlag(eSUPMask_, eSUPFlag_);
}

}  // namespace qyr
