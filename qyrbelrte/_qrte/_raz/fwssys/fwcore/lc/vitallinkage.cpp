/*
 * Builds a run's framework configuration record and the manager above it, then moves the lifecycle
 * scope through that manager. `Construct` runs `Body` inside an exception guard; `Body` checks its
 * arguments, has `StartOptionsStep` read the options, has `ConfigStep` wrap them in a record,
 * builds the two supervisors and makes the first scope change through `UpdateLcScope`. The token
 * made in `Body` is the pass for these parts and, once stored in `kH`, marks the manager as valid.
 * Registration on the Python class comes last. A step that fails ends what was built so far and
 * leaves the object invalid.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitallinkage.hpp"

#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/launchflagscore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using namespace shortnames;

constexpr const char* kCfg = "qyrbelrte._qrte._raz.fwssys.fwcore.config.";
constexpr const char* kVitallinkageModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitallinkage";

py::object CfgAttr(const char* module_, const char* name_) {
  std::string mod(kCfg);
  mod.append(module_);
  return pyx::ImportAttr(mod.c_str(), name_);
}
// A module's class, resolved once at its first use (its module imported then, as the look-up
// did); each call site keeps its own slot.
py::handle LinkageClassOnce(pyx::OnceObject& slot_, const char* module_, const char* name_) {
  return slot_.Get([&] { return pyx::ImportAttr(module_, name_); });
}
py::handle LinkageCfgClassOnce(pyx::OnceObject& slot_, const char* module_, const char* name_) {
  return slot_.Get([&] { return CfgAttr(module_, name_); });
}
py::object Cmd(bool ok_) { return pyx::EnumObject(ok_ ? xcmd::OK() : xcmd::NOK()); }
using vitalchief_detail::Compact;
using vitalchief_detail::EndWith;

// The policy's root directory (raises for a policy without one, as the look-up does).
py::object LinkageRootDir(py::handle rule_) {
  // `Native` gives the C++ object behind the handle or null; on null the same name is read as a
  // Python attribute, so a policy class written in Python works too.
  static const pyx::Hop<_CoreBootRule> hop("_qyrbelRootDir");
  if (const _CoreBootRule* r = hop.Native(rule_)) return r->_qyrbelRootDir();
  return pyx::Attr(rule_, hop.name());
}
// The validity of the boot settings, of a start options reader and of the configuration
// (false for none).
bool LinkageSettingsValid(py::handle suc_) {
  static const pyx::Hop<_CoreBootSettings> hop("_isValid");
  return hopkit::Truth(hop, suc_, [](const _CoreBootSettings& s_) { return s_._isValid(); });
}
bool LinkageFlagsValid(py::handle opts_) {
  static const pyx::Hop<_LaunchFlagsCore> hop("_isValid");
  return hopkit::Truth(hop, opts_, [](const _LaunchFlagsCore& o_) { return o_._isValid(); });
}
bool LinkageConfigValid(py::handle cfg_) {
  static const pyx::Hop<_FwConfig> hop("isValid");
  return hopkit::Truth(hop, cfg_, [](const _FwConfig& c_) { return c_.isValid(); });
}
// Whether the start options silence the start preamble (a given reader).
bool LinkageFlagsQuiet(py::handle opts_) {
  static const pyx::Hop<_LaunchFlagsCore> silent("_IsSilentFwLogLevel"), noPreamble("_isSuppressStartPreambleEnabled");
  // Either setting is enough for quiet: the log level is asked first, and the preamble switch is
  // consulted just when that answer is false.
  if (const _LaunchFlagsCore* o = silent.Native(opts_); o ? o->_IsSilentFwLogLevel()
                                                          : pyx::Truth(pyx::CallAttr(opts_, silent.name())))
    return true;
  return hopkit::Truth(noPreamble, opts_,
                       [](const _LaunchFlagsCore& o_) { return pyx::Truth(o_._isSuppressStartPreambleEnabled()); });
}

// The start preamble's text.
std::string Preamble() {
  std::string py = _SystemInfo::_GetPythonVer();
  if (_SystemInfo::_IsGilDisabled()) {
    py += _CommonDefines::_CHAR_SIGN_SPACE;
    py += _CoreWordingVault::GetText(K::eCoreGateRoot_StartPreamble_FT_Python);
  }
  const std::string pyLine = _CoreWordingVault::FormatText(K::eCoreGateRoot_StartPreamble_Python_Version, {py});
  const std::string lng = _CommonDefines::_DASH_LINE_LONG, sht = _CommonDefines::_DASH_LINE_SHORT;
  return _CoreWordingVault::FormatText(K::eCoreGateRoot_StartPreamble,
                                       {lng, sht, sht, _FwVersion::_GetFeVersionInfo(false), sht,
                                        _FwVersion::_GetRteVersionInfo(false), sht, pyLine, sht, lng});
}

}  // namespace

// ---- _FwConfig ---------------------------------------------------------------------------

_FwConfig::_FwConfig(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle fwSOpt_)
    : _ProtAbsSlotsObject(ppass_) {
  // None first, so that a constructor that leaves early, as without a pass, still has readable
  // fields and an `isValid` of false.
  for (Field i : {kSo, kSuc, kCdp}) f_.Set(i, py::none());
  if (!ppass_) return;
  py::object pass = py::int_(*ppass_);
  py::object os = py::reinterpret_borrow<py::object>(pyx::Import("os.path"));
  const std::string rel = _CoreWordingVault::GetText(K::eFwConfig_TID_001);
  static pyx::OnceObject own;
  py::object cls = py::reinterpret_borrow<py::object>(LinkageClassOnce(own, kVitallinkageModule, "_FwConfig"));
  // The class's attribute (Python reads and tests set it): written and read on the class.
  py::setattr(cls, "_FwConfig__CFG_DIR_REL_PATH"_n, py::str(_CoreWordingVault::GetText(K::eFwConfig_TID_002)));
  py::object core = os.attr("join"_n)(LinkageRootDir(suPolicy_), rel);
  // Both directories must exist. `kCdp` is set on that path alone, and `isValid` looks at nothing
  // else, so a missing directory shows up as an invalid record.
  if (!pyx::Truth(os.attr("isdir"_n)(core))) {
    plainjournalface::_XLogFatalEC(EC::FE_00903, _CoreWordingVault::GetText(K::eFwConfig_TID_004));
  } else {
    py::object relCfg = pyx::Attr(cls, "_FwConfig__CFG_DIR_REL_PATH", pyx::orValue(py::none()));
    py::object cfg = relCfg.is_none() ? core : os.attr("join"_n)(core, relCfg);
    if (!pyx::Truth(os.attr("isdir"_n)(cfg)))
      plainjournalface::_XLogFatalEC(EC::FE_00904, _CoreWordingVault::GetText(K::eFwConfig_TID_005));
    else
      f_.Set(kCdp, core);
  }
  // A missing directory gives two fatal entries: FE_00903 for the core directory or FE_00904 for
  // the configuration one, then FE_00902 for the record.
  if (!isValid()) {
    CleanUpByOwnerRequest(ppass_);
    plainjournalface::_XLogFatalEC(EC::FE_00902, _CoreWordingVault::GetText(K::eFwConfig_TID_003));
    return;
  }
  static pyx::OnceObject settings;
  py::object suc = LinkageCfgClassOnce(settings, "corebootsettings", "_CoreBootSettings")(pass, suPolicy_, fwSOpt_);
  // Stored before the check, so that the clean-up finds invalid settings in `kSuc` and ends them
  // with the rest.
  f_.Set(kSuc, suc);
  if (!LinkageSettingsValid(suc)) {
    CleanUpByOwnerRequest(ppass_);
    return;
  }
  // Last, because the record owns the options from here on. After an early return they still
  // belong to the caller, and `ConfigStep` ends them itself.
  f_.Set(kSo, py::reinterpret_borrow<py::object>(fwSOpt_));
}

std::optional<std::string> _FwConfig::_ToStringOpt() const {
  if (!isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

void _FwConfig::_CleanUpByOwnerRequest() {
  // The directory goes first, so the record already reads as invalid while its parts are being
  // ended.
  f_.Set(kCdp, py::none());
  for (Field i : {kSo, kSuc}) {
    py::object o = f_.Get(i);
    if (o.is_none()) continue;
    // Each part is ended with the pass it carries itself, not with this record's. Emptied fields
    // are skipped, so a second clean-up does nothing.
    pyx::CallAttr(o, "CleanUpByOwnerRequest"_n, pyx::Attr(o, "_myPPass"_n));
    f_.Set(i, py::none());
  }
}

// ---- _LcDepManager -----------------------------------------------------------------------

_LcDepManager::_LcDepManager(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_), ppass_(ppass_) {
  for (size_t i = 0; i < kFieldCount; ++i) f_.Set(i, py::none());
}

py::object _LcDepManager::Class() {
  static pyx::OnceObject own;
  return py::reinterpret_borrow<py::object>(LinkageClassOnce(own, kVitallinkageModule, "_LcDepManager"));
}

void _LcDepManager::EndSelf(py::handle) { CleanUpByOwnerRequest(ppass_); }

void _LcDepManager::Construct(py::handle self_, py::handle suPolicy_, py::handle vitalSentry_,
                              py::handle startOptions_) {
  if (!ppass_) return;
  try {
    Body(self_, suPolicy_, vitalSentry_, startOptions_);
  } catch (py::error_already_set& e) {
    py::object wrapped = qyrfault::WrapHostException(e.value(), py::str(pyx::FormatException(e)), py::none());
    (void)wrapped;
    // Ended first, so no half-built manager holds on to supervisors by the time the failure is
    // recorded and reported.
    EndSelf(self_);
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_088);
    report::Fatal(EC::VFE_00323);
  }
}

py::object _LcDepManager::StartOptionsStep(py::handle token_, py::handle suPolicy_, py::handle startOptions_) {
  std::optional<EC> code;
  static pyx::OnceObject flags;
  py::object flagsCls = py::reinterpret_borrow<py::object>(LinkageCfgClassOnce(flags, "launchflagscore", "_LaunchFlagsCore"));
  py::object opts = py::none();
  if (!vitalhops::RuleFlag(suPolicy_, vitalhops::RuleQ::kValid)) {
    code = EC::FE_LCSF_037;
  } else {
    // A trial with no options tells a reader that cannot work at all (FE_LCSF_038) from one that
    // rejects the options given.
    py::object empty = flagsCls(token_, suPolicy_, py::list());
    if (!LinkageFlagsValid(empty)) {
      EndWith(empty, token_);
      code = EC::FE_LCSF_038;
    } else {
      EndWith(empty, token_);
      opts = flagsCls(token_, suPolicy_, startOptions_);
      if (!LinkageFlagsValid(opts)) {
        // `code` stays unset here, so this step adds no report of its own and the caller learns of
        // it by the None.
        EndWith(opts, token_);
        opts = py::none();
      }
    }
  }
  // Silence needs a valid reader that asks for it; with a refused policy or refused options the
  // preamble is printed.
  const bool quiet = !opts.is_none() && LinkageFlagsQuiet(opts);
  if (!quiet) {
    plainjournalface::_PutLR(Preamble());
    // By name at each use: tests replace the module's functions.
    py::object rte = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.corecommons", "_GetRteConfig")();
    plainjournalface::_PutLR(pyx::Str(_CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_006, {rte})));
  }
  if (code) {
    _LcFailure::CheckSetLcSetupFailure(*code);
    report::Fatal(*code);
  }
  return opts;
}

bool _LcDepManager::ConfigStep(py::handle token_, py::handle suPolicy_, py::handle fwSOpt_) {
  static pyx::OnceObject config;
  py::object c = LinkageClassOnce(config, kVitallinkageModule, "_FwConfig")(token_, suPolicy_, fwSOpt_);
  if (!LinkageConfigValid(c)) {
    EndWith(c, token_);
    // The record did not take the options: they end here, with the pass they were made with.
    EndWith(fwSOpt_, token_);
    // A failure recorded while the record was being built stands; FE_LCSF_089 fills in when there
    // is none.
    if (_LcFailure::IsLcErrorFree()) {
      _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_089, _CoreWordingVault::GetText(K::eLogMsg_LcDepManager_TID_002));
      report::Fatal(EC::FE_LCSF_089);
    }
    return false;
  }
  f_.Set(kC, c);
  return true;
}

bool _LcDepManager::Body(py::handle self_, py::handle suPolicy_, py::handle vitalSentry_, py::handle startOptions_) {
  std::optional<EC> code;
  static pyx::OnceObject rule, guard;
  // The checks run in order and the first that fails picks the code: a second manager gives
  // FE_LCSF_025 whatever else it was passed.
  if (!pyx::Attr(Class(), "_LcDepManager__sgltn", pyx::orValue(py::none())).is_none())
    code = EC::FE_LCSF_025;
  else if (!pyx::IsInstance(suPolicy_, LinkageCfgClassOnce(rule, "corebootrule", "_CoreBootRule")))
    code = EC::FE_LCSF_026;
  else if (!pyx::IsInstance(vitalSentry_,
                            LinkageClassOnce(guard, "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", "_IVitalSentry")))
    code = EC::FE_LCSF_027;
  if (code) {
    EndSelf(self_);
    _LcFailure::CheckSetLcSetupFailure(*code);
    return false;
  }
  // One integer serves as pass for the parts built below and later goes into `kH`, from where the
  // clean-up takes it to end them.
  py::object token = py::int_(_ClockTools::GetHash(py::make_tuple(py::str("_LcDepManager"))));
  py::object opts = StartOptionsStep(token, suPolicy_, startOptions_);
  if (opts.is_none()) {
    EndSelf(self_);
    return false;
  }
  // `kH` is still None up to here, so `EndSelf` ends no parts: its clean-up returns early. That is
  // why the two steps end their own readers and records when they fail.
  if (!ConfigStep(token, suPolicy_, opts)) {
    EndSelf(self_);
    return false;
  }
  // These three must be in place before `UpdateLcScope` runs: no `kH` makes it return at once, no
  // `kG` makes it refuse, and the idle scope is what the first step is measured from.
  f_.Set(kG, py::reinterpret_borrow<py::object>(vitalSentry_));
  f_.Set(kH, token);
  f_.Set(kS, pyx::EnumObject(_ELcScope::eIdle));
  static pyx::OnceObject supervisor;
  py::object sc = LinkageCfgClassOnce(supervisor, "corewardsettings", "_SSConfigSupervisor")(token, suPolicy_,
                                                                      vitalhops::CfgBootSettings(f_.Get(kC)));
  // Stored before the check, so `EndSelf` can end it. A None ID counts as a failed set-up; the
  // deputy below is treated alike.
  f_.Set(kSc, sc);
  // The configuration layer's supervisors are asked by name (tests replace their classes).
  if (pyx::Attr(sc, "subsystemID"_n).is_none()) {
    EndSelf(self_);
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_028);
    return false;
  }
  // By name at each use: tests put a stand-in class in the module.
  py::object sd = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.wardoverseer", "_SSDeputySupervisor")(token, sc);
  f_.Set(kSd, sd);
  if (pyx::Attr(sd, "deputyID"_n).is_none()) {
    EndSelf(self_);
    _LcFailure::CheckSetLcSetupFailure(EC::FE_LCSF_029);
    return false;
  }
  py::object res = UpdateLcScope(pyx::EnumObject(_ELcScope::ePreIPC));
  if (vitalhops::CmdOK(res)) {
    const bool rm = vitalhops::RuleFlag(suPolicy_, vitalhops::RuleQ::kReleaseMode);
    // By name at each use: tests put a stand-in in the module.
    const bool logRm = pyx::Attr(
        pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms", "_LogConfig")(), "isReleaseModeEnabled", pyx::truthIfGiven);
    // Policy and logging must agree on release mode: policy on and logging off gives FE_LCSF_030,
    // the reverse FE_LCSF_031. Replacing `res` sends both through the shared exit below.
    if (rm != logRm) {
      res = pyx::EnumObject(xcmd::Abort());
      _LcFailure::CheckSetLcSetupFailure(rm ? EC::FE_LCSF_030 : EC::FE_LCSF_031);
    }
  }
  if (!vitalhops::CmdOK(res)) {
    EndSelf(self_);
    return false;
  }
  // Registered last, so a look-up on the class finds no manager that could still fail its set-up.
  py::setattr(Class(), "_LcDepManager__sgltn"_n, self_);
  return true;
}

py::object _LcDepManager::UpdateLcScope(py::handle tgtScope_, bool bForceReinject_, bool bFinalize_) {
  if (__isInvalid()) return Cmd(false);
  py::object cur = f_.Get(kS);
  // Asking for the current scope succeeds without work, unless a reinjection or finalisation is
  // wanted.
  if (pyx::Equal(tgtScope_, cur) && !bForceReinject_ && !bFinalize_) return Cmd(true);
  py::object g = f_.Get(kG);
  py::object state = g.is_none() ? py::object(py::none()) : vitalhops::GuardVitality(g, true);
  std::optional<EC> refusal;
  bool passOver = false;
  if (!pyx::EnumMemberOf<_ELcScope>(tgtScope_)) {
    refusal = EC::FE_LCSF_032;
  } else if (state.is_none() || vitalhops::VitalityFlag(state, "isLcStopped")) {
    // A guard that yields no lifecycle state refuses as a stopped lifecycle.
    refusal = EC::FE_LCSF_033;
  } else {
    // One step at a time, either way: from order 1, a target of order 2 gives d = 1 and passes,
    // order 3 gives d = 2 and FE_LCSF_034. d = 0 gets here with a forced or finalising call.
    const int64_t d = vitalhops::ScopeOrder(tgtScope_) - vitalhops::ScopeOrder(cur);
    if (d > 1 || d < -1) {
      refusal = EC::FE_LCSF_034;
    } else if (_LcFailure::IsLcNotErrorFree() && !_LcFailure::IsConfigPhasePassed()) {
      // With a failure on record before the configuration phase has passed, the call answers OK
      // but switches nothing; `kS` keeps its scope.
      passOver = true;
    } else if (vitalhops::VitalityFlag(state, "hasLcAnyFailureState")) {
      // A failed lifecycle refuses the change in either direction; another failure state refuses
      // just the way up, so the scope can still be stepped down.
      if (vitalhops::VitalityFlag(state, "isLcFailed")) refusal = EC::FE_LCSF_035;
      else if (d > 0) refusal = EC::FE_LCSF_036;
    }
  }
  if (passOver) return Cmd(true);
  if (refusal) {
    if (!_LcFailure::IsSetupPhasePassed()) _LcFailure::CheckSetLcSetupFailure(*refusal);
    return Cmd(false);
  }
  bool ok = true;
  EC code = EC::FE_LCSF_090;
  std::string msg;
  try {
    py::object sd = f_.Get(kSd);
    // The deputy supervisor is the configuration layer's (a test may replace its class).
    py::object ans = pyx::Attr(sd, "SwitchLcScope"_n)(tgtScope_, cur, py::arg("bForceReinject_") = bForceReinject_,
                                             py::arg("bFinalize_") = bFinalize_);
    if (!pyx::Truth(ans)) {
      ok = false;
      msg = _CoreWordingVault::FormatText(K::eLogMsg_LcDepManager_TID_003, {Compact(cur), Compact(tgtScope_)});
    }
  } catch (py::error_already_set& e) {
    py::object xcp = e.value();
    // Runtime and task exceptions go into the message as they are; others are wrapped first.
    // Either way the switch counts as failed with FE_LCSF_091, against FE_LCSF_090 for a false
    // answer.
    const bool keep = qyrfault::IsRuntimeXcp(xcp) || pyx::IsInstance(xcp, qyrfault::TaskXcpInterface());
    if (!keep) xcp = qyrfault::WrapHostException(xcp, py::str(pyx::FormatException(e)), py::none());
    ok = false;
    code = EC::FE_LCSF_091;
    msg = pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_LcDepManager_TID_004, {xcp}));
  }
  if (ok) {
    // Stored after the deputy agreed, so a failed switch leaves the old scope as the start for the
    // next step.
    f_.Set(kS, py::reinterpret_borrow<py::object>(tgtScope_));
    return Cmd(true);
  }
  if (!_LcFailure::IsSetupPhasePassed()) _LcFailure::CheckSetLcSetupFailure(code, msg);
  report::Fatal(code);
  return Cmd(false);
}

std::optional<std::string> _LcDepManager::_ToStringOpt() const {
  if (__isInvalid()) return std::nullopt;
  py::object g = f_.Get(kG);
  py::object state = g.is_none() ? py::object(py::none()) : vitalhops::GuardVitality(g, true);
  return pyx::Str(_CoreWordingVault::FormatTextPy(
      K::eLcDepManager_ToString_01, {py::str("_LcDepManager"), py::str(Compact(f_.Get(kS))), state}));
}

void _LcDepManager::_CleanUpByOwnerRequest() {
  py::object cls = Class();
  py::object reg = pyx::Attr(cls, "_LcDepManager__sgltn", pyx::orValue(py::none()));
  py::object self = PySelfOf(*this);
  // Compared by identity: a second manager, refused with FE_LCSF_025, also comes through here and
  // must not unregister the first.
  if (!reg.is_none() && !self.is_none() && reg.is(self)) py::setattr(cls, "_LcDepManager__sgltn"_n, py::none());
  py::object h = f_.Get(kH);
  if (h.is_none()) return;
  // Ended in the reverse of the order they were built in, with the token as pass. The guard in
  // `kG` was handed in from outside and is just let go.
  for (Field i : {kSd, kSc, kC}) EndWith(f_.Get(i), h);
  // Emptying `kH` makes the manager invalid and a repeated clean-up a no-op.
  for (Field i : {kC, kG, kS, kH, kSc, kSd}) f_.Set(i, py::none());
}

}  // namespace qyr
