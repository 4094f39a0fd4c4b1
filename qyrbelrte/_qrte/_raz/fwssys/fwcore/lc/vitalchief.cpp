// The lifecycle manager's construction, clean-up, text form and private accessors, and its
// nested records.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

using namespace vitalchief_detail;

py::object vitalchief_detail::LcAttr(const char* module_, const char* name_) {
  std::string mod(kLc);
  mod.append(module_);
  return pyx::ImportAttr(mod.c_str(), name_);
}

namespace {
constexpr const char* kSgltn = "_LcManager__sgltn";
constexpr const char* kPrefix = "_LcManager__MSG_PREFIX";
}  // namespace

// ---- records -----------------------------------------------------------------------------

_LcManager::_VitalChiefSetupRunner::_VitalChiefSetupRunner(py::object ppass_, py::object startOptions_,
                                                           py::object mainXT_) {
  f_.Set(kA, std::move(startOptions_));
  f_.Set(kM, std::move(mainXT_));
  f_.Set(kP, std::move(ppass_));
  f_.Set(kBS, py::bool_(false));
}

bool _LcManager::_VitalChiefSetupRunner::isVitalChiefSetupRunnerSucceeded() const {
  py::object b = f_.Get(kBS);
  return !b.is_none() && pyx::Truth(b);
}

void _LcManager::_VitalChiefSetupRunner::_CleanUp() {
  for (Field i : {kA, kM, kP, kBS}) f_.Set(i, py::none());
}

_LcManager::_LcSDHelper::_LcSDHelper() = default;

bool _LcManager::_LcSDHelper::isValid() const { return live_.load(); }
bool _LcManager::_LcSDHelper::_isStopRequestSubmitted() const { return isValid() && isr_.load() != 0; }
bool _LcManager::_LcSDHelper::_isInternalStopRequestSubmitted() const { return isValid() && isr_.load() == -1; }
bool _LcManager::_LcSDHelper::_isJoinRequestSubmitted() const { return isValid() && ijr_.load() != 0; }
void _LcManager::_LcSDHelper::_SetStopRequest(bool bInternal_) {
  int none = 0;
  if (isValid()) isr_.compare_exchange_strong(none, bInternal_ ? -1 : 1);
}
void _LcManager::_LcSDHelper::_SetJoinRequest(bool bInternal_) {
  int none = 0;
  if (isValid()) ijr_.compare_exchange_strong(none, bInternal_ ? -1 : 1);
}
void _LcManager::_LcSDHelper::_CleanUp() { live_.store(false); }
py::object _LcManager::_LcSDHelper::BAS() const { return isValid() ? py::object(py::bool_(true)) : py::object(py::none()); }
py::object _LcManager::_LcSDHelper::BFIPC() const { return BAS(); }
py::object _LcManager::_LcSDHelper::IJR() const { return isValid() ? py::object(py::int_(ijr_.load())) : py::object(py::none()); }
py::object _LcManager::_LcSDHelper::ISR() const { return isValid() ? py::object(py::int_(isr_.load())) : py::object(py::none()); }

// ---- the manager: construction -------------------------------------------------------------

_LcManager::_LcManager(std::optional<int64_t> ppass_) : _CoreGateLink(ppass_), _TILcManager(ppass_) {
  for (size_t i = 0; i < kFieldCount; ++i) f_.Set(i, py::none());
}

_LcManager::~_LcManager() = default;

// Read at every send's lifecycle query: by names made once.
namespace {
constexpr const char* kChiefModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalchief";
}  // namespace

py::object _LcManager::Class() {
  static const pyx::Name kCls{"_LcManager"};
  return pyx::Attr(pyx::Import(kChiefModule), kCls);
}
py::object _LcManager::Sgltn() {
  static const pyx::Name kName{kSgltn};
  PyObject* r = PyObject_GetAttr(Class().ptr(), kName.get());
  if (r) return py::reinterpret_steal<py::object>(r);
  PyErr_Clear();  // none for any failed look-up, as a look-up with a default gives
  return py::none();
}
bool _LcManager::__HMDivDD() {
  // Asked on every send: the answer of the last look-up while neither the module's names
  // nor the class (nor a base) changed since. The class is held, its key read at each hit.
  // Under the GIL.
  struct Seen {
    pyx::HeldObject cls;
    pyx::TagKey<1> classKey;  // the class's key when the answer was read
    bool registered = false;
    bool operator==(const Seen& o_) const { return cls == o_.cls && registered == o_.registered; }
  };
  static auto* const seen =
      new pyx::Memo<Seen, pyx::TagKey<0, 1>>("the lifecycle manager's class holds its manager (ChiefRegistered)",
                                            "kept-chief-registered");
  // The import keeps its module for good: its namespace is looked up once (no guarded
  // static: the import may let another thread in).
  static PyObject* names = nullptr;
  if (!names) names = PyModule_GetDict(pyx::Import(kChiefModule).ptr());
  if (!names) return !Sgltn().is_none();
  const pyx::TagKey<0, 1> key = pyx::TagKey<0, 1>::Now().Dict(names);
  // The test's mutant takes the answer whatever the class's key too.
  auto stands = [](const Seen& s_) {
    return s_.classKey == pyx::ClassTagKey(reinterpret_cast<PyTypeObject*>(s_.cls.obj.ptr())) ||
           pyx::memo::LeftOutByTest("kept-chief-registered");
  };
  auto fresh = [] {
    py::object cls = Class();
    const bool registered = !Sgltn().is_none();
    return Seen{pyx::HeldObject{std::move(cls)}, pyx::TagKey<1>(), registered};
  };
  if (const Seen* s = seen->Find(key, stands, fresh)) return s->registered;
  py::object cls = Class();
  auto* t = PyType_Check(cls.ptr()) ? reinterpret_cast<PyTypeObject*>(cls.ptr()) : nullptr;
  // The class's key as it stands before the look-up (a look-up gives the class a tag).
  static const pyx::Name kName{kSgltn};
  const pyx::TagKey<1> classKey = t ? (_PyType_Lookup(t, kName.get()), pyx::ClassTagKey(t)) : pyx::TagKey<1>();
  const bool registered = !Sgltn().is_none();
  // Kept only when neither changed during the look-up.
  if (t && classKey.usable() && classKey == pyx::ClassTagKey(t) && key == pyx::TagKey<0, 1>::Now().Dict(names))
    seen->Keep(key, Seen{pyx::HeldObject{std::move(cls)}, classKey, registered});
  return registered;
}
std::string _LcManager::MsgPrefix() {
  py::object p = pyx::Attr(Class(), kPrefix, pyx::orValue(py::none()));
  return p.is_none() ? std::string() : pyx::Str(p);
}

py::object _LcManager::PassObj() const {
  std::optional<int64_t> p = Pass();
  return p ? py::object(py::int_(*p)) : py::object(py::none());
}

py::object _LcManager::Self() const { return PySelfOf(static_cast<const _CoreGateLink&>(*this)); }

void _LcManager::Construct(py::handle self_, py::handle suPolicy_, py::handle startOptions_) {
  const std::optional<int64_t> pass = Pass();
  f_.Set(kRs, LcAttr("vitalstanding", "_HCLZ")());
  if (__HMDivDD()) {
    CleanUpWithPass(pass);
    Book(EC::FE_LCSF_047);
    Fatal(EC::VFE_00359);
    return;
  }
  py::setattr(Class(), kSgltn, self_);
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools");  // the book's class, for its object
  std::shared_ptr<_KpiLogBook> book = _KpiLogBook::_GetStartupKPI();
  if (book) book->AddKPI(pyx::EnumObject(_ELcKpiID::eLcConfigStart));
  py::object kpi = py::cast(book);
  static pyx::OnceObject rlockCls;
  py::handle rlock = rlockCls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitbasis", "_PyRLock"); });
  f_.Set(kLa, rlock());
  lcfreecount::Bump();
  f_.Set(kLd, rlock());
  _FwCNSetFwApiLock(f_.Get(kLa));
  py::object ts = TargetScope();
  f_.Set(kXh, _LcFailure::_GetRunVitalityHistory());

  // The checks: the first failing one decides.
  std::optional<EC> code;
  std::string msg;
  py::object xh = f_.Get(kXh);
  py::object scopeCls = LcAttr("vitalterms", "_ELcScope");
  if (xh.is_none() || !vitalhops::XhIsSet(xh, RV::ePreConfigPhase)) {
    code = EC::FE_LCSF_092;
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_039,
                                        {Compact(pyx::EnumObject(RV::ePreConfigPhase))});
  } else if (!startOptions_.is_none() && !PyList_CheckExact(startOptions_.ptr())) {
    code = EC::FE_LCSF_093;
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_034,
                                        {pyx::TypeName(startOptions_)});
  } else if (!pyx::IsInstance(ts, scopeCls)) {
    code = EC::FE_LCSF_094;
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_035, {pyx::TypeName(ts)});
  } else if (vitalhops::IsIdle(ts)) {
    code = EC::FE_LCSF_095;
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_036, {pyx::Str(py::str(pyx::EnumMemberValue(ts))), Compact(ts)});
  }
  if (code) {
    CleanUpWithPass(pass);
    msg = MsgPrefix() + msg;
  } else {
    py::object passObj = PassObj();
    py::object guard = LcAttr("vitalsentry", "_VitalSentry")(passObj, self_);
    if (_LcFailure::IsLcNotErrorFree()) {
      EndWith(guard, passObj);
      CleanUpWithPass(pass);
    } else {
      f_.Set(kGi, guard);
      lcfreecount::Bump();
      f_.Set(kKpi, kpi);
      f_.Set(kSdh, py::cast(std::make_shared<_LcSDHelper>()));
      f_.Set(kSup, py::reinterpret_borrow<py::object>(suPolicy_));
    }
  }
  const bool failed = code.has_value() || _LcFailure::IsLcNotErrorFree();
  if (failed) {
    if (ErrorFree()) Book(code.value_or(EC::FE_LCSF_049), msg);
    if (code) Fatal(EC::VFE_00361);
  }
  py::object rs = f_.Get(kRs);
  vitalhops::RsUpdate(rs, failed);
  _CoreCommons::_HMDivCG(rs);
  _VLoggingImpl::_HMDivCG(rs);
}

// ---- clean-up and text form ----------------------------------------------------------------

void _LcManager::CleanUpWithPass(std::optional<int64_t> ppass_) {
  _CoreGateLink::CleanUpByOwnerRequest(ppass_);
  // The callback interface's part holds the same pass; its hook finds the work done.
  _TILcManager::CleanUpByOwnerRequest(ppass_);
}

void _LcManager::_CleanUpByOwnerRequest() {
  if (cleaned_.exchange(true)) return;
  py::object self = Self();
  py::object reg = Sgltn();
  if (!reg.is_none() && !self.is_none() && reg.is(self)) {
    py::setattr(Class(), kSgltn, py::none());
    _CoreGateLinkCleanUp();
  }
  py::object pass = PassObj();
  if (!f_.IsNone(kDm)) {
    EndWith(f_.Get(kPi), pass);
    EndWith(f_.Get(kDm), pass);
  }
  EndWith(f_.Get(kGi), pass);
  if (__hpDivBE()) EndWith(f_.Get(kMi), pass);
  EndWith(f_.Get(kSup), pass);
  // The start-up KPI book is the process's and outlives the manager (a later start in the
  // process reuses it): the manager only drops it.
  py::object sdh = f_.Get(kSdh);
  if (_LcSDHelper* h = pyx::As<_LcSDHelper>(sdh, pyx::exactly)) static_cast<_AORoot&>(*h).CleanUp();
  else hopkit::CleanUpIfAny(sdh);
  if (f_.IsNone(kXh)) return;
  for (Field i : {kM, kS, kDm, kGi, kLa, kLd, kMi, kTs, kPi, kXh, kKpi, kSdh, kSup}) f_.Set(i, py::none());
  lcfreecount::Bump();
}

std::optional<std::string> _LcManager::_ToStringOpt() const {
  py::object dm = f_.Get(kDm);
  if (dm.is_none()) return std::nullopt;
  py::object ts = f_.Get(kTs);
  py::object v = __vitality();
  std::string vt = v.is_none() ? std::string("None") : pyx::Str(pyx::CallAttr(v, "ToString"_n));
  return _CoreWordingVault::FormatText(K::eLcManager_ToString,
                                       {ts.is_none() ? std::string("None") : Compact(ts), Compact(__curLcScope()), vt});
}

// ---- private accessors ---------------------------------------------------------------------

bool _LcManager::__hpDivBC() const {
  if (__hpDivBD() || f_.IsNone(kGi) || f_.IsNone(kMi)) return true;
  py::object rs = f_.Get(kRs);
  return rs.is_none() || vitalhops::RsAsk(rs, vitalhops::RsQ::kAC);
}

py::object _LcManager::__vitality() const {
  py::object gi = f_.Get(kGi);
  if (gi.is_none()) return LcAttr("vitalterms", "_IVitality")(0);
  return vitalhops::GuardVitality(gi, true);
}

py::object _LcManager::__curLcScope() const {
  py::object dm = f_.Get(kDm);
  if (dm.is_none()) return Scope(_ELcScope::eIdle);
  return vitalhops::DmField(dm, _LcDepManager::kS);
}

py::object _LcManager::__GetMainXTask() {
  return _CoreCommons::_GetMainXTask();
}

py::object _LcManager::__GetLogRDService(bool bEnablePM_) {
  if (!corecommons::_IsLogRDActiveServiceRequired()) return py::none();
  py::object id = pyx::EnumObject(_EFwsID::eCoreJournalRelay);
  if (!_AbsFwService::IsDefinedFws(id)) return py::none();
  py::object inst = _AbsFwService::_GetFwsInstance(id);
  if (!inst.is_none() && bEnablePM_) {
    // The service's own hook, where its class has one.
    py::object pm = pyx::Attr(inst, "_EnablePM", pyx::orValue(py::none()));
    if (!pm.is_none()) pm();
  }
  return inst;
}

bool _LcManager::__SetLcOpState(py::handle lcCID_, bool bStartStopFlag_, py::handle atask_) {
  py::object gi = f_.Get(kGi);
  if (gi.is_none()) return false;
  return pyx::Truth(vitalhops::GuardSetOpState(gi, lcCID_, py::bool_(bStartStopFlag_), atask_));
}

}  // namespace qyr
