#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobsettingscore.hpp"

#include <iterator>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using PrfF = _ETaskPrfFlag;
using namespace shortnames;



// A timing value in milliseconds: a float counts seconds (truncated toward zero; one that
// is not finite raises the host's error), an integer is taken as it is (as a plain int);
// any other value stays as it is, for the caller to refuse.
py::object ToMilliseconds(py::handle v) {
  if (PyFloat_Check(v.ptr())) {
    double ms = PyFloat_AsDouble(v.ptr()) * 1000.0;
    PyObject* r = PyLong_FromDouble(ms);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  if (PyLong_Check(v.ptr())) {
    PyObject* r = PyNumber_Index(v.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  return py::reinterpret_borrow<py::object>(v);
}

// a `op` b for an integer object and a C++ integer.
bool Compare(py::handle a, int64_t b, int op) {
  py::int_ bb(b);
  int r = PyObject_RichCompareBool(a.ptr(), bb.ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}


// A switch of the record as a Python truth value.
template <bool (_XTaskCfgBase::*Query)() const>
py::object Switch(const _XTaskCfgBase& r) {
  return py::bool_((r.*Query)());
}

// The settings that a copy and a clone write, in their order: the record's setter, the
// public property a copy reads and the record's query a clone reads.
struct CopyRow {
  void (_XTaskCfgBase::*set)(py::handle);
  const char* pub = nullptr;
  py::object (*own)(const _XTaskCfgBase&) = nullptr;
};
constexpr size_t kRowExtQueue = 5, kRowBlocking = 6, kRowAlias = 7;
const CopyRow kCopyRows[] = {
    {&_XTaskCfgBase::Set_isSyncTask, "isSyncTask", &Switch<&_XTaskCfgBase::_isSyncTask>},
    {&_XTaskCfgBase::Set_isPrivilegedTask, "isPrivilegedTask", &Switch<&_XTaskCfgBase::_isPrivilegedTask>},
    {&_XTaskCfgBase::Set_isRunPhaseEnabled, "isRunPhaseEnabled", &Switch<&_XTaskCfgBase::_isRunPhaseEnabled>},
    {&_XTaskCfgBase::Set_isSetupPhaseEnabled, "isSetupPhaseEnabled", &Switch<&_XTaskCfgBase::_isSetupPhaseEnabled>},
    {&_XTaskCfgBase::Set_isTeardownPhaseEnabled, "isTeardownPhaseEnabled",
     &Switch<&_XTaskCfgBase::_isTeardownPhaseEnabled>},
    {&_XTaskCfgBase::Set_isExternalQueueEnabled, "isExternalQueueEnabled",
     &Switch<&_XTaskCfgBase::_isExternalQueueEnabled>},
    {&_XTaskCfgBase::Set_isExternalQueueBlocking, "isExternalQueueBlocking",
     &Switch<&_XTaskCfgBase::_isExternalQueueBlocking>},
    {&_XTaskCfgBase::Set_aliasName, "aliasName", [](const _XTaskCfgBase& r) { return r._aliasName(); }},
    {&_XTaskCfgBase::Set_runPhaseFrequencyMS, "runPhaseFrequencyMS",
     [](const _XTaskCfgBase& r) { return r._runPhaseFrequencyMS(); }},
    {&_XTaskCfgBase::Set_runPhaseMaxProcessingTimeMS, "runPhaseMaxProcessingTimeMS",
     [](const _XTaskCfgBase& r) { return r._runPhaseMaxProcessingTimeMS(); }},
};

}  // namespace

// ---- the flag enumerations -----------------------------------------------------------------

py::object MakeTaskPrfFlagEnum(const char* name_, const std::string& module_, const std::string& qualname_,
                               const pyx::EnumMembers& members_) {
  using namespace shortnames;
  py::dict extra;
  extra["compactName"] = py::module_::import("builtins").attr("property")(py::cpp_function([](py::handle self) -> O {
    O name = self.attr("name");
    if (!PyUnicode_Check(name.ptr())) return py::none();
    PyObject* compact = PyUnicode_Substring(name.ptr(), 2, PY_SSIZE_T_MAX);
    if (!compact) throw py::error_already_set();
    return py::reinterpret_steal<O>(compact);
  }));
  extra["AddTaskPrfFlag"] = py::staticmethod(py::cpp_function(
      [](O bm, O bf) { return _EBitMask::AddEnumBitFlag(bm, bf); }, py::arg("tprfBM_"), py::arg("tprfBF_")));
  extra["RemoveTaskPrfFlag"] = py::staticmethod(py::cpp_function(
      [](O bm, O bf) { return _EBitMask::RemoveEnumBitFlag(bm, bf); }, py::arg("tprfBM_"), py::arg("tprfBF_")));
  extra["IsTaskPrfFlagSet"] = py::staticmethod(py::cpp_function(
      [](O bm, O bf) { return _EBitMask::IsEnumBitFlagSet(bm, bf); }, py::arg("tprfBM_"), py::arg("tprfBF_")));
  return pyx::MakeEnum(py::module_::import("enum").attr("IntFlag"), name_, module_, members_, true, qualname_, extra);
}

// ---- the record ----------------------------------------------------------------------------

_XTaskCfgBase::_XTaskCfgBase() {
  fields_.Set(kF, py::int_(kDefaultCyclicRptsMS));
  bm_ = static_cast<int64_t>(PrfF::bfNone);
  fields_.Set(kMpt, py::int_(kDefaultCyclicMptsMS));
  Add(PrfF::bfDFreq);
  Add(PrfF::bfRunPhase);
}

py::object _XTaskCfgBase::_bm() const {
  if (!bm_) return py::none();
  return pyx::EnumObject(static_cast<PrfF>(*bm_));
}

bool _XTaskCfgBase::_isSingleCycleRunPhase() const { return PrivIsValid() && Compare(_f(), 0, Py_EQ); }

py::object _XTaskCfgBase::_runPhaseFrequencyMS() const { return PrivIsInvalid() ? py::int_(-1) : _f(); }

// No mask operation runs on the mask of an invalid record: every caller has passed the
// freeze-state check (or holds a new record) first.
void _XTaskCfgBase::Add(PrfF f) {
  if (bm_) *bm_ |= static_cast<int64_t>(f);
}
void _XTaskCfgBase::Remove(PrfF f) {
  if (bm_) *bm_ &= ~static_cast<int64_t>(f);
}

void _XTaskCfgBase::Refuse(EC code, const std::string& msg) {
  journalface::_XLogErrorEC(code, msg);
  _CleanUp();
}

bool _XTaskCfgBase::_CheckFreezeState() const {
  if (PrivIsInvalid()) return false;
  if (!_isFrozen()) return true;
  journalface::_XLogErrorEC(EC::UE_00185, _CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_009));
  return false;
}

void _XTaskCfgBase::_SetMainXTask(py::handle bMainXT_) {
  if (!_CheckFreezeState()) return;
  Switch(PrfF::bfMainXT, pyx::Truth(bMainXT_));
}

void _XTaskCfgBase::_CleanUp() {
  fields_.Set(kF, py::none());
  fields_.Set(kAn, py::none());
  bm_.reset();
  fields_.Set(kMpt, py::none());
}

// ---- task kind -------------------------------------------------------------------------------

void _XTaskCfgBase::Set_isPrivilegedTask(py::handle bPrivileged_) {
  if (!_CheckFreezeState()) return;
  Switch(PrfF::bfPrivileged, pyx::Truth(bPrivileged_));
}

void _XTaskCfgBase::Set_isSyncTask(py::handle bSyncTask_) {
  if (!_CheckFreezeState()) return;
  if (!pyx::Truth(bSyncTask_)) {
    Remove(PrfF::bfSyncTask);
    return;
  }
  if (_isExternalQueueBlocking()) {
    Refuse(EC::UE_00179, _CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_012));
    return;
  }
  Add(PrfF::bfSyncTask);
  // A period never given explicitly: the synchronous task runs a single cycle.
  if (PrivIsDefaultRunFreq()) {
    fields_.Set(kF, py::int_(0));
    Remove(PrfF::bfDFreq);
  }
}

void _XTaskCfgBase::Set_aliasName(py::handle aliasName_) {
  if (!_CheckFreezeState()) return;
  if (!_JobIDKit::IsValidAliasName(aliasName_)) {
    Refuse(EC::UE_00267, pyx::FormatPos(_CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_013), {pyx::Str(aliasName_)}));
    return;
  }
  // A plain string with the same characters, also for a value of a string subclass.
  PyObject* plain = PyUnicode_FromObject(aliasName_.ptr());
  if (!plain) throw py::error_already_set();
  fields_.Set(kAn, py::reinterpret_steal<py::object>(plain));
}

// ---- phases and queues -----------------------------------------------------------------------

void _XTaskCfgBase::Set_isRunPhaseEnabled(py::handle bEnableRun_) {
  if (!_CheckFreezeState()) return;
  Switch(PrfF::bfRunPhase, pyx::Truth(bEnableRun_));
}

void _XTaskCfgBase::Set_isSetupPhaseEnabled(py::handle bEnableSetup_) {
  if (!_CheckFreezeState()) return;
  Switch(PrfF::bfSetupPhase, pyx::Truth(bEnableSetup_));
}

void _XTaskCfgBase::Set_isTeardownPhaseEnabled(py::handle bEnableTeardown_) {
  if (!_CheckFreezeState()) return;
  Switch(PrfF::bfTeardownPhase, pyx::Truth(bEnableTeardown_));
}

void _XTaskCfgBase::Set_isExternalQueueEnabled(py::handle bExternalQueue_) {
  if (!_CheckFreezeState()) return;
  // While messaging is switched off every queue change clears the record (the shared
  // state reports the switched-off subsystem the first time).
  if (corecommons::_WarnOnDisabledSubsysMsg(false, K::eMisc_Shared_Disabled_Subsys_Msg)) {
    _CleanUp();
    return;
  }
  if (pyx::Truth(bExternalQueue_)) {
    Add(PrfF::bfExtQueue);
    return;
  }
  Remove(PrfF::bfExtQueue);
  if (_isExternalQueueBlocking()) {
    Set_isRunPhaseEnabled(py::bool_(true));
    Set_isExternalQueueBlocking(py::bool_(false));
  }
}

void _XTaskCfgBase::Set_isExternalQueueBlocking(py::handle bBlockingExtQueue_) {
  if (!_CheckFreezeState()) return;
  if (corecommons::_WarnOnDisabledSubsysMsg(false, K::eMisc_Shared_Disabled_Subsys_Msg)) {
    _CleanUp();
    return;
  }
  if (!pyx::Truth(bBlockingExtQueue_)) {
    Remove(PrfF::bfBlockingExtQueue);
    Set_isRunPhaseEnabled(py::bool_(true));
    return;
  }
  if (_isSyncTask()) {
    Refuse(EC::UE_00179, _CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_012));
    return;
  }
  // A blocking queue takes the place of the run phase, and a single-cycle period becomes
  // the default cyclic one (the default-period mark stays as it is).
  Add(PrfF::bfBlockingExtQueue);
  Set_isRunPhaseEnabled(py::bool_(false));
  if (!_isExternalQueueEnabled()) Set_isExternalQueueEnabled(py::bool_(true));
  if (Compare(_f(), 0, Py_EQ)) fields_.Set(kF, py::int_(kDefaultCyclicRptsMS));
}

// ---- run-phase timing ------------------------------------------------------------------------

py::object _XTaskCfgBase::AcceptTime(py::handle v, int64_t lowest, EC kindCode, K kindText, EC lowCode, K lowText) {
  py::object ms = ToMilliseconds(v);
  if (!PyLong_Check(ms.ptr())) {
    Refuse(kindCode, pyx::FormatPos(_CoreWordingVault::GetText(kindText), {pyx::TypeName(ms)}));
    return py::object();
  }
  if (Compare(ms, lowest, Py_LT)) {
    Refuse(lowCode, pyx::FormatPos(_CoreWordingVault::GetText(lowText), {pyx::Str(ms)}));
    return py::object();
  }
  return ms;
}

void _XTaskCfgBase::Set_runPhaseFrequencyMS(py::handle runPhaseFreqMS_) {
  if (!_CheckFreezeState()) return;
  py::object ms = AcceptTime(runPhaseFreqMS_, 0, EC::UE_00181, K::eLogMsg_XTaskCfgBase_TID_006, EC::UE_00182,
                             K::eLogMsg_XTaskCfgBase_TID_007);
  // A blocking queue keeps its cyclic period.
  if (!ms || (Compare(ms, 0, Py_EQ) && _isExternalQueueBlocking())) return;
  fields_.Set(kF, ms);
  Remove(PrfF::bfDFreq);
}

void _XTaskCfgBase::Set_runPhaseMaxProcessingTimeMS(py::handle runPhaseMPTMS_) {
  if (!_CheckFreezeState()) return;
  py::object ms = AcceptTime(runPhaseMPTMS_, 1, EC::UE_00183, K::eLogMsg_XTaskCfgBase_TID_004, EC::UE_00184,
                             K::eLogMsg_XTaskCfgBase_TID_005);
  if (ms) fields_.Set(kMpt, ms);
}

// ---- freeze, copy and clone ----------------------------------------------------------------

void _XTaskCfgBase::_Freeze(bool bCheckMM_) {
  // A cleaned-up record has no mask to freeze: it stays invalid, without a warning.
  if (_isFrozen() || PrivIsInvalid()) return;
  if (bCheckMM_) {
    bool run = _isRunPhaseEnabled(), xq = _isExternalQueueEnabled(), bxq = _isExternalQueueBlocking();
    // A run phase excludes a blocking queue; without one the task must wait on a blocking
    // external queue.
    bool mismatch = run ? bxq : !(xq && bxq);
    if (mismatch) {
      journalface::_XLogWarning(
          pyx::FormatPos(_CoreWordingVault::GetText(K::eLogMsg_XTaskCfgBase_TID_010), {pyx::BoolText(run), pyx::BoolText(xq), pyx::BoolText(bxq)}));
    }
  }
  Add(PrfF::bfFrozen);
}

bool _XTaskCfgBase::CopyRows(const std::function<py::object(size_t row)>& read) {
  bool messagingOff = false;
  for (size_t i = 0; i < std::size(kCopyRows); ++i) {
    if (i == kRowExtQueue) messagingOff = corecommons::_IsSubsysMsgDisabled();
    if (messagingOff && (i == kRowExtQueue || i == kRowBlocking)) continue;
    py::object v = read(i);
    if (i == kRowAlias) {
      // A source without alias name leaves the target's alone (its text form "None"
      // would pass as a name).
      if (v.is_none()) continue;
      v = py::str(v);
    }
    // The setter is taken out of the table first: GCC 12's bounds instrumentation of a
    // member-function call through an indexed table reads the index only on the virtual
    // path, so the sanitizer build would call through an undefined row.
    const auto set = kCopyRows[i].set;
    (this->*set)(v);
    // A refused setting cleared the target: the copy ends there.
    if (PrivIsInvalid()) return false;
  }
  return true;
}

bool _XTaskCfgBase::_AssignProfile(py::handle rhs_) {
  if (!_CheckFreezeState()) return false;
  // The interface resolved once; any implementation is read by its members' names.
  static pyx::OnceObject iface;
  if (!pyx::IsInstance(rhs_, iface.Get([] {
        return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_ITaskConfig");
      }))) {
    return false;
  }
  if (!pyx::Attr(rhs_, "isValid"_n, pyx::truth)) return false;
  if (!CopyRows([&rhs_](size_t i) { return pyx::Attr(rhs_, kCopyRows[i].pub); })) return false;
  if (Compare(pyx::Attr(rhs_, "runPhaseFrequencyMS"_n), _GetDefaultRunPhaseFreqMS(), Py_NE)) Remove(PrfF::bfDFreq);
  if (pyx::Attr(rhs_, "isFrozen"_n, pyx::truth) && !_isFrozen()) _Freeze(false);
  return true;
}

std::shared_ptr<_XTaskCfgBase> _XTaskCfgBase::_Clone() const {
  auto lhs = std::make_shared<_XTaskCfgBase>();
  if (!lhs->_CheckFreezeState() || !PrivIsValid()) return lhs;
  if (!lhs->CopyRows([this](size_t i) { return kCopyRows[i].own(*this); })) return lhs;
  // The clone ends with the source's default-period mark.
  if (lhs->PrivIsDefaultRunFreq() != PrivIsDefaultRunFreq()) lhs->Switch(PrfF::bfDFreq, PrivIsDefaultRunFreq());
  if (_isFrozen() && !lhs->_isFrozen()) lhs->_Freeze(false);
  return lhs;
}

// ---- text form -------------------------------------------------------------------------------

std::string _XTaskCfgBase::_ToString() const {
  const std::string rowTemplate = _CoreWordingVault::GetText(K::eXTaskCfgBase_ToString_15);
  std::string out = _CoreWordingVault::GetText(K::eXTaskCfgBase_ToString_01);
  auto row = [&](K label, py::handle value) { out += pyx::FormatPos(rowTemplate, {_CoreWordingVault::GetText(label), pyx::Str(value)}); };
  auto flagRow = [&](K label, bool value) { row(label, py::bool_(value)); };
  row(K::eXTaskCfgBase_ToString_02, _aliasName());
  flagRow(K::eXTaskCfgBase_ToString_03, _isMainTask());
  flagRow(K::eXTaskCfgBase_ToString_11, _isSyncTask());
  flagRow(K::eXTaskCfgBase_ToString_05, _isPrivilegedTask());
  flagRow(K::eXTaskCfgBase_ToString_14, _isRunPhaseEnabled());
  flagRow(K::eXTaskCfgBase_ToString_06, _isSetupPhaseEnabled());
  flagRow(K::eXTaskCfgBase_ToString_07, _isTeardownPhaseEnabled());
  flagRow(K::eXTaskCfgBase_ToString_04, !_isSingleCycleRunPhase());
  if (!corecommons::_IsSubsysMsgDisabled()) {
    flagRow(K::eXTaskCfgBase_ToString_08, _isInternalQueueEnabled());
    flagRow(K::eXTaskCfgBase_ToString_09, _isExternalQueueEnabled());
    flagRow(K::eXTaskCfgBase_ToString_10, _isExternalQueueBlocking());
  }
  row(K::eXTaskCfgBase_ToString_12, _runPhaseFrequencyMS());
  row(K::eXTaskCfgBase_ToString_13, _runPhaseMaxProcessingTimeMS());
  return out;
}

// ---- the facade ------------------------------------------------------------------------------

_JobSettingsCore::_JobSettingsCore() : b_(std::make_shared<_XTaskCfgBase>()) {}
_JobSettingsCore::~_JobSettingsCore() = default;

py::object _JobSettingsCore::ToString() { return b_ ? py::object(py::str(b_->_ToString())) : py::object(py::none()); }

py::object _JobSettingsCore::CloneProfile() { return b_ ? py::cast(b_->_Clone()) : py::object(py::none()); }

py::object _JobSettingsCore::_AssignProfile(py::handle rhs_) {
  return b_ && b_->_AssignProfile(rhs_) ? py::cast(b_) : py::object(py::none());
}

void _JobSettingsCore::_CleanUp() {
  if (b_) b_->_CleanUp();
}

void _JobSettingsCore::_Freeze() {
  if (b_) b_->_Freeze(true);
}

bool _JobSettingsCore::_CheckFreezeState() { return b_ && b_->_CheckFreezeState(); }

void _JobSettingsCore::_SetMainXTask(py::handle bMainXT_) {
  if (b_) b_->_SetMainXTask(bMainXT_);
}

}  // namespace qyr
