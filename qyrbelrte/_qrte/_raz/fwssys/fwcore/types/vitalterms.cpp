/*
 * Turns lifecycle component ids and the target scope into display text, and supplies the
 * out-of-line parts of the lifecycle interfaces. Both id look-ups go through one constant table:
 * `Name` answers straight from it, while `CompactName` takes a key from it and asks the text
 * database. The query table pairs names with member pointers for callers that walk the state
 * queries. The guard's slot is an attribute of the bound Python class, so C++ and Python share it.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace lccomp {

namespace {
using K = _ECoreWordingKey;
struct CompEntry {
  _ELcCompID id;
  const char* name = nullptr;
  K text{};
};
// Two ids do not repeat their own name in their text identifier: eUThrd and eMainXTask.
constexpr CompEntry kTable[] = {
    {_ELcCompID::eVitalChief, "eVitalChief", K::eELcCompID_VitalChief},
    {_ELcCompID::eTMgr, "eTMgr", K::eELcCompID_TMgr},
    {_ELcCompID::eFwSrv, "eFwSrv", K::eELcCompID_FwSrv},
    {_ELcCompID::eXTask, "eXTask", K::eELcCompID_XTask},
    {_ELcCompID::eMiscComp, "eMiscComp", K::eELcCompID_MiscComp},
    {_ELcCompID::eLcDMgr, "eLcDMgr", K::eELcCompID_LcDMgr},
    {_ELcCompID::eLcPxy, "eLcPxy", K::eELcCompID_LcPxy},
    {_ELcCompID::eCoreHead, "eCoreHead", K::eELcCompID_CoreHead},
    {_ELcCompID::eFwDspr, "eFwDspr", K::eELcCompID_FwDspr},
    {_ELcCompID::eProcMgr, "eProcMgr", K::eELcCompID_ProcMgr},
    {_ELcCompID::eFwLogRD, "eFwLogRD", K::eELcCompID_FwLogRD},
    {_ELcCompID::eTmrMgr, "eTmrMgr", K::eELcCompID_TmrMgr},
    {_ELcCompID::eUThrd, "eUThrd", K::eELcCompID_UserThrd},
    {_ELcCompID::eMainXTask, "eMainXTask", K::eELcCompID_XMainTask},
    {_ELcCompID::eFwRbl, "eFwRbl", K::eELcCompID_FwRbl},
    {_ELcCompID::eUserRbl, "eUserRbl", K::eELcCompID_UserRbl},
    {_ELcCompID::eUTRbl, "eUTRbl", K::eELcCompID_UTRbl},
    {_ELcCompID::eFwThrd, "eFwThrd", K::eELcCompID_FwThrd},
};
// Compares lengths only: a new id needs its row here and its place in `kAll`, and a repeated or
// mismatched id still compiles.
static_assert(std::size(kTable) == std::size(kAll));

// Linear scan by id. The entry returned lives as long as the process; null means the value has no
// row, which both callers below turn into an empty name.
const CompEntry* Find(_ELcCompID c) {
  for (const auto& e : kTable)
    if (e.id == c) return &e;
  return nullptr;
}
}  // namespace

std::string CompactName(_ELcCompID c) {
  const CompEntry* e = Find(c);
  return e ? _CoreWordingVault::GetText(e->text) : std::string(_CommonDefines::_STR_EMPTY);
}

// Never null, so the result can go straight into a string; it points to a literal that nobody
// frees.
const char* Name(_ELcCompID c) {
  const CompEntry* e = Find(c);
  return e ? e->name : "";
}

}  // namespace lccomp

std::string _LcConfig::ToString() {
  // The compact name of a scope is its member name without the leading "e".
  static constexpr const char* kScopeNames[] = {"Idle", "PreIPC", "SemiIPC", "FullIPC"};
  // The scope's value is the index, so the names must stay in value order from 0: eFullIPC is 3
  // and picks "FullIPC".
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eLcConfig_ToString,
                                       {kScopeNames[lcscope::TransitionalOrder(GetTargetScope())]});
}

// The pointers name virtual members, so a call through one reaches the object's override. The
// bound is fixed at 18: a missing row would leave a null name and a null pointer at the end.
const std::pair<const char*, _IVitality::Query> _IVitality::kQueries[18] = {
    {"isLcOperable", &_IVitality::isLcOperable},
    {"isLcCoreOperable", &_IVitality::isLcCoreOperable},
    {"isLcStarted", &_IVitality::isLcStarted},
    {"isTaskManagerStarted", &_IVitality::isTaskManagerStarted},
    {"isCoreHeadStarted", &_IVitality::isCoreHeadStarted},
    {"isMainXTaskStarted", &_IVitality::isMainXTaskStarted},
    {"isLcStopped", &_IVitality::isLcStopped},
    {"isTaskManagerStopped", &_IVitality::isTaskManagerStopped},
    {"isCoreHeadStopped", &_IVitality::isCoreHeadStopped},
    {"isMainXTaskStopped", &_IVitality::isMainXTaskStopped},
    {"isLcFailed", &_IVitality::isLcFailed},
    {"isTaskManagerFailed", &_IVitality::isTaskManagerFailed},
    {"isFwCompFailed", &_IVitality::isFwCompFailed},
    {"isCoreHeadFailed", &_IVitality::isCoreHeadFailed},
    {"isXTaskFailed", &_IVitality::isXTaskFailed},
    {"isMainXTaskFailed", &_IVitality::isMainXTaskFailed},
    {"isMiscCompFailed", &_IVitality::isMiscCompFailed},
    {"hasLcAnyFailureState", &_IVitality::hasLcAnyFailureState},
};

py::object _IVitalSentry::_GetSgltn() { return py::type::of<_IVitalSentry>().attr("_sgltn"_n); }

void _IVitalSentry::_SetSgltn(py::handle guard_) {
  // A null handle is stored as None, because setting an attribute to null in the Python C API
  // deletes it and `_GetSgltn` relies on finding it.
  py::setattr(py::type::of<_IVitalSentry>(), "_sgltn", guard_ ? guard_ : py::handle(Py_None));
}

}  // namespace qyr
