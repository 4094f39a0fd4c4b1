// The vocabulary of the lifecycle state: state flags, transition requests, pre-check result.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace vflag {
// BindFlags makes the Python members from this table and IsLcBitMaskExclusive searches it, so a
// flag left out would have no Python member and would not count as exclusive. The size is fixed,
// and one more entry needs a larger number here.
const Member kMembers[25] = {
    {F::ebfIdle, "ebfIdle"},
    {F::ebfLcStarted, "ebfLcStarted"},
    {F::ebfTMgrStarted, "ebfTMgrStarted"},
    {F::ebfFwCompStarted, "ebfFwCompStarted"},
    {F::ebfCoreHeadStarted, "ebfCoreHeadStarted"},
    {F::ebfUThreadStarted, "ebfUThreadStarted"},
    {F::ebfXTaskStarted, "ebfXTaskStarted"},
    {F::ebfMainXTaskStarted, "ebfMainXTaskStarted"},
    {F::ebfMiscCompStarted, "ebfMiscCompStarted"},
    {F::ebfMiscCompStopped, "ebfMiscCompStopped"},
    {F::ebfMainXTaskStopped, "ebfMainXTaskStopped"},
    {F::ebfXTaskStopped, "ebfXTaskStopped"},
    {F::ebfUThreadStopped, "ebfUThreadStopped"},
    {F::ebfCoreHeadStopped, "ebfCoreHeadStopped"},
    {F::ebfFwCompStopped, "ebfFwCompStopped"},
    {F::ebfTMgrStopped, "ebfTMgrStopped"},
    {F::ebfLcStopped, "ebfLcStopped"},
    {F::ebfLcFailed, "ebfLcFailed"},
    {F::ebfTMgrFailed, "ebfTMgrFailed"},
    {F::ebfFwCompFailed, "ebfFwCompFailed"},
    {F::ebfCoreHeadFailed, "ebfCoreHeadFailed"},
    {F::ebfUThreadFailed, "ebfUThreadFailed"},
    {F::ebfXTaskFailed, "ebfXTaskFailed"},
    {F::ebfMainXTaskFailed, "ebfMainXTaskFailed"},
    {F::ebfMiscCompFailed, "ebfMiscCompFailed"},
};
}  // namespace vflag

// ---- the flag operations -----------------------------------------------------------------

namespace {
// The operations below work on Python objects, so a C++ flag is first turned into its Python
// member.
py::object FlagObject(_EVitalityFlag f) { return pyx::EnumObject(f); }

// The value compared with a member by the host's equality, the value on the left.
bool EqualsMember(py::handle v, _EVitalityFlag f) { return pyx::Equal(v, FlagObject(f)); }
}  // namespace

// Equality over the whole mask, not a bit test: a mask equal to ebfLcStarted is not idle.
bool _EVitalityFlagOps::IsLcIdle(py::handle eLcBitMask_) { return EqualsMember(eLcBitMask_, _EVitalityFlag::ebfIdle); }

bool _EVitalityFlagOps::IsFlag(py::handle eLcBitMask_, _EVitalityFlag flag_) {
  return _EBitMask::IsEnumBitFlagSet(eLcBitMask_, FlagObject(flag_));
}

py::object _EVitalityFlagOps::LcDefaultMask() { return FlagObject(_EVitalityFlag::ebfIdle); }

// The changed mask is the return value. Python integers are immutable, so the caller has to store
// the result; the object passed in stays as it was.
py::object _EVitalityFlagOps::AddLcBitFlag(py::handle eLcBitMask_, py::handle eLcBitFlag_) {
  return _EBitMask::AddEnumBitFlag(eLcBitMask_, eLcBitFlag_);
}

py::object _EVitalityFlagOps::RemoveLcBitFlag(py::handle eLcBitMask_, py::handle eLcBitFlag_) {
  return _EBitMask::RemoveEnumBitFlag(eLcBitMask_, eLcBitFlag_);
}

// Does the same test as IsFlag, but with a flag that comes from Python and so needs no conversion.
bool _EVitalityFlagOps::IsLcBitFlagSet(py::handle eLcBitMask_, py::handle eLcBitFlag_) {
  return _EBitMask::IsEnumBitFlagSet(eLcBitMask_, eLcBitFlag_);
}

// True when the mask equals exactly one table member. ebfLcStarted alone matches, while
// ebfLcStarted joined with ebfTMgrStarted equals no single entry and gives false. The table also
// holds ebfIdle, so an idle mask counts as exclusive.
bool _EVitalityFlagOps::IsLcBitMaskExclusive(py::handle eLcBitMask_) {
  for (const auto& m : vflag::kMembers)
    if (EqualsMember(eLcBitMask_, m.flag)) return true;
  return false;
}

// One comparison stands in for eight bit tests. This holds only while each failed flag is at least
// ebfLcFailed and all the other flags joined stay below it. With made-up values, if ebfLcFailed
// were 16 and the others 1, 2, 4 and 8, their sum 15 would fail the test and 16 + 1 = 17 would
// pass.
bool _EVitalityFlagOps::IsAnyFailedBitFlagSet(py::handle eLcBitMask_) {
  int r = PyObject_RichCompareBool(eLcBitMask_.ptr(), FlagObject(_EVitalityFlag::ebfLcFailed).ptr(), Py_GE);
  // A negative result means that the comparison itself raised, for instance for None. The pending
  // Python error is passed on and not read as false.
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// ---- transition requests -----------------------------------------------------------------

namespace vtrans {
using K = _ECoreWordingKey;
// Each request carries its Python name and the key of its display text. The table has five groups
// with three requests each, coarser than the flags: a core head has flags of its own but shares
// the eFwSrv requests. Only keys are stored, so no text is fetched until CompactName asks for it.
const Member kMembers[15] = {
    {R::eLcFailed, "eLcFailed", K::eVitalityImpl_EVitalityTransReq_LcFailed},
    {R::eLcStarted, "eLcStarted", K::eVitalityImpl_EVitalityTransReq_LcStarted},
    {R::eLcStopped, "eLcStopped", K::eVitalityImpl_EVitalityTransReq_LcStopped},
    {R::eTMgrFailed, "eTMgrFailed", K::eVitalityImpl_EVitalityTransReq_TMgrFailed},
    {R::eTMgrStarted, "eTMgrStarted", K::eVitalityImpl_EVitalityTransReq_TMgrStarted},
    {R::eTMgrStopped, "eTMgrStopped", K::eVitalityImpl_EVitalityTransReq_TMgrStopped},
    {R::eFwSrvFailed, "eFwSrvFailed", K::eVitalityImpl_EVitalityTransReq_FwSrvFailed},
    {R::eFwSrvStarted, "eFwSrvStarted", K::eVitalityImpl_EVitalityTransReq_FwSrvStarted},
    {R::eFwSrvStopped, "eFwSrvStopped", K::eVitalityImpl_EVitalityTransReq_FwSrvStopped},
    {R::eXTaskFailed, "eXTaskFailed", K::eVitalityImpl_EVitalityTransReq_XTaskFailed},
    {R::eXTaskStarted, "eXTaskStarted", K::eVitalityImpl_EVitalityTransReq_XTaskStarted},
    {R::eXTaskStopped, "eXTaskStopped", K::eVitalityImpl_EVitalityTransReq_XTaskStopped},
    {R::eMiscCompFailed, "eMiscCompFailed", K::eVitalityImpl_EVitalityTransReq_MiscCompFailed},
    {R::eMiscCompStarted, "eMiscCompStarted", K::eVitalityImpl_EVitalityTransReq_MiscCompStarted},
    {R::eMiscCompStopped, "eMiscCompStopped", K::eVitalityImpl_EVitalityTransReq_MiscCompStopped},
};

// Searches the table and looks the text up on each call. A request that is not listed ends in
// _STR_EMPTY and not in an error, which lets PreCheck quote the result in its reports without a
// check.
std::string CompactName(R r) {
  for (const auto& e : kMembers)
    if (e.req == r) return _CoreWordingVault::GetText(e.text);
  return _CommonDefines::_STR_EMPTY;
}
}  // namespace vtrans

// ---- the pre-check result ----------------------------------------------------------------

std::optional<_EVitalityFlag> _TransReqPreCheckResult::ebfRequestInv() const {
  // None has to be tested before the cast, as it is a regular value here: PreCheck stores it for a
  // start, which clears nothing, and Apply then skips its clearing step. A stop for eTMgr stores
  // ebfTMgrStarted, the flag to be cleared.
  if (v_[kRequestInv].is_none()) return std::nullopt;
  return v_[kRequestInv].cast<_EVitalityFlag>();
}

// Covers the same thirteen fields as the public properties, so __fi and ebfRequestInv read one
// stored object. The order has no meaning, because each entry names its field. The names lack the
// class prefix, which the binding code adds.
const _TransReqPreCheckResult::PrivateField _TransReqPreCheckResult::kPrivateFields[13] = {
    {"__c", kLcCompID},   {"__t", kAbsTask},     {"__f", kFatalError},     {"__p", kParamsStr},
    {"__fr", kRequest},   {"__fs", kCpStopped},  {"__ff", kCpFailed},      {"__bR", kRequestSeeded},
    {"__bS", kStopSeeded}, {"__ps", kParamsCurStateStr}, {"__tr", kLcTrans}, {"__bF", kFailSeeded},
    {"__fi", kRequestInv},
};

}  // namespace qyr
