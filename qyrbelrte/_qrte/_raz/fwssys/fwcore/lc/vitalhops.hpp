// How the lifecycle's parts reach each other: typed hops (`pyx::Hop`) to the guard and its
// state object, the run-state, run-history and request records, the proxy and its task
// records, the monitor, the task manager, the main task, the dependency manager and its
// configuration, the start-up policy and the KPI book; scopes, shutdown requests and
// execution commands read as their C++ enumerations. A member is called in C++ while the
// object's class keeps it as the runtime makes it, and through its Python surface otherwise
// (a Python override, a member replaced on the class, a test's stand-in, any other object),
// with the arguments the callers gave before, so what a caller sees is the same. A member
// whose binding calls the C++ class's own version is called qualified here too. Need the GIL.
#pragma once

#include <cstring>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corehead.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitallinkage.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::vitalhops {

// ---- lifecycle scopes (`_ELcScope`) ---------------------------------------------------------

// A scope predicate (`isFullIPC`, ...) of `scope_`: in C++ for a member of the scope
// enumeration, by the property's name for anything else; false for none.
inline bool ScopeIs(py::handle scope_, bool (*pred_)(_ELcScope), const char* name_) {
  // This test must come first: none is not a scope member, so without it the query would reach the
  // look-up by name and raise.
  if (pyx::IsNone(scope_)) return false;
  // The optional is empty for anything that is not a scope member. Such an object is asked for its
  // own property below, and the truth of that value is the answer.
  if (std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(scope_)) return pred_(*s);
  return pyx::Attr(scope_, name_, pyx::truth);
}
// In each of these wrappers the function and the text must stand for the same query. Real members
// use the function and other objects use the text, so a mismatched pair would answer differently
// depending on the kind of scope.
inline bool IsFullIPC(py::handle s_) { return ScopeIs(s_, lcscope::IsFullIPC, "isFullIPC"); }
inline bool IsSemiIPC(py::handle s_) { return ScopeIs(s_, lcscope::IsSemiIPC, "isSemiIPC"); }
inline bool IsPreIPC(py::handle s_) { return ScopeIs(s_, lcscope::IsPreIPC, "isPreIPC"); }
inline bool IsIPC(py::handle s_) { return ScopeIs(s_, lcscope::IsIPC, "isIPC"); }
inline bool IsIdle(py::handle s_) { return ScopeIs(s_, lcscope::IsIdle, "isIdle"); }

// The scope's transitional order (`lcTransitionalOrder`) and value.
inline int64_t ScopeOrder(py::handle scope_) {
  // None gets no special answer here, unlike in the predicates: there is no order to return for
  // it, so the look-up below raises.
  if (std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(scope_)) return lcscope::TransitionalOrder(*s);
  return pyx::Attr(scope_, "lcTransitionalOrder"_n).cast<int64_t>();
}
inline int64_t ScopeValue(py::handle scope_) {
  // The enumerator's own number is returned, so this agrees with the Python route only while the
  // C++ enumeration and the Python one give their members the same values.
  if (std::optional<_ELcScope> s = pyx::EnumMemberOf<_ELcScope>(scope_)) return static_cast<int64_t>(*s);
  return pyx::Attr(scope_, "value"_n).cast<int64_t>();
}

// An execution command's `isOK`, false for none.
inline bool CmdOK(py::handle cmd_) {
  // DmUpdate relies on this: an update that returns none, as a Python override without a return
  // statement does, counts as not OK instead of raising.
  if (pyx::IsNone(cmd_)) return false;
  if (std::optional<_EExecutionCmdID> c = pyx::EnumMemberOf<_EExecutionCmdID>(cmd_)) return xcmd::IsOK(*c);
  return pyx::Attr(cmd_, "isOK"_n, pyx::truth);
}

// ---- the dependency manager (`_LcDepManager`) and its configuration (`_FwConfig`) ----------

// `lcScope`, `fwConfig`, `subsystemConfigSupervisor`.
inline py::object DmField(py::handle dm_, _LcDepManager::Field i_) {
  // Made on the first call and kept for later ones, as are the other static hops below. The order
  // here is tied to the index computed from the field.
  static const pyx::Hop<_LcDepManager> hops[] = {pyx::Hop<_LcDepManager>("lcScope"), pyx::Hop<_LcDepManager>("fwConfig"),
                                                 pyx::Hop<_LcDepManager>("subsystemConfigSupervisor")};
  // Spelled out because the field constants need not be 0, 1 and 2. kC, for instance, gives k = 1
  // and the name fwConfig. A field other than kS or kC lands on the third entry, so a new field
  // needs an entry and a branch of its own.
  const int k = i_ == _LcDepManager::kS ? 0 : i_ == _LcDepManager::kC ? 1 : 2;
  // The check concerns this one member. A class that replaces fwConfig alone is read through
  // Python for that field and still answers lcScope in C++.
  if (const _LcDepManager* d = hops[k].Native(dm_)) return d->Get(i_);
  return pyx::Attr(dm_, hops[k].name());
}
// `UpdateLcScope(scope_, [bForceReinject_=True | bFinalize_=True]).isOK`.
inline bool DmUpdate(py::handle dm_, py::handle scope_, bool reinject_, bool finalize_) {
  // The C++ member returns a command object, not a bool, so both routes end in CmdOK and are
  // judged alike.
  static const pyx::Hop<_LcDepManager> hop("UpdateLcScope");
  if (_LcDepManager* d = hop.Native(dm_)) return CmdOK(d->UpdateLcScope(scope_, reinject_, finalize_));
  py::object f = pyx::Attr(dm_, hop.name());
  // The flags are alternatives, so at most one should be set. This branch passes the first and
  // returns before the second is looked at, while the C++ call above receives both.
  if (reinject_) return CmdOK(f(scope_, py::arg("bForceReinject_") = true));
  if (finalize_) return CmdOK(f(scope_, py::arg("bFinalize_") = true));
  return CmdOK(f(scope_));
}
// The configuration's `coreBootSettings`.
inline py::object CfgBootSettings(py::handle cfg_) {
  static const pyx::Hop<_FwConfig> hop("coreBootSettings");
  // The C++ route reads the stored field directly; the hop's check is what ensures that no
  // replaced property is skipped by doing so.
  if (const _FwConfig* c = hop.Native(cfg_)) return c->Get(_FwConfig::kSuc);
  return pyx::Attr(cfg_, hop.name());
}

// ---- the start-up policy (`_CoreBootRule`) and the KPI book (`_KpiLogBook`) ----------------

enum class RuleQ { kValid, kReleaseMode };
// The policy's `isValid` or `_isReleaseModeEnabled`, false for none.
inline bool RuleFlag(py::handle rule_, RuleQ q_) {
  // Indexed by the enumerator's number, so the entries must stay in the order of RuleQ. With
  // kReleaseMode, which is 1, the second name is used.
  static const pyx::Hop<_CoreBootRule> hops[] = {pyx::Hop<_CoreBootRule>("isValid"),
                                                 pyx::Hop<_CoreBootRule>("_isReleaseModeEnabled")};
  // The hop decides by name whether C++ may answer, and the lambda then picks the member. Both
  // choices depend on q_ and must agree, or the check would be made for one member and the answer
  // taken from another.
  return hopkit::Truth(hops[static_cast<int>(q_)], rule_, [q_](const _CoreBootRule& r_) {
    return q_ == RuleQ::kValid ? r_.isValid() : r_._isReleaseModeEnabled();
  });
}
// The book's `isValid`, false for none.
inline bool KpiValid(py::handle kpi_) {
  static const pyx::Hop<_KpiLogBook> hop("isValid");
  // The lambda runs for a book whose isValid is still the runtime's own; other objects are asked
  // by the hop's name.
  return hopkit::Truth(hop, kpi_, [](const _KpiLogBook& k_) { return k_.isValid(); });
}
// `AddKPI(id_)`.
inline void KpiAdd(py::handle kpi_, _ELcKpiID id_) {
  static const pyx::Hop<_KpiLogBook> hop("AddKPI");
  if (_KpiLogBook* k = hop.Native(kpi_)) {
    // AddKPI takes the Python enumeration object even in C++, so the enumerator is converted on
    // both routes and an override sees the same argument as the runtime's own version.
    k->AddKPI(pyx::EnumObject(id_));
    return;
  }
  pyx::Attr(kpi_, hop.name())(pyx::EnumObject(id_));
}

// ---- the request record (`_LcManager._LcSDHelper`) ------------------------------------------

enum class SdQ { kStop, kInternalStop, kJoin };
// None is not caught here, unlike in the rule and monitor flags: a missing request record raises
// at the look-up instead of reading as "nothing requested".
inline bool SdFlag(py::handle sdh_, SdQ q_) {
  using H = _LcManager::_LcSDHelper;
  // Same order as SdQ. kJoin is 2 and so selects the third hop; moving an entry without moving the
  // enumerator would check one name and call another member.
  static const pyx::Hop<H> hops[] = {pyx::Hop<H>("_isStopRequestSubmitted"),
                                     pyx::Hop<H>("_isInternalStopRequestSubmitted"),
                                     pyx::Hop<H>("_isJoinRequestSubmitted")};
  const pyx::Hop<H>& h = hops[static_cast<int>(q_)];
  if (const H* p = h.Native(sdh_)) {
    // Every enumerator has a case that returns, so a native record does not reach the look-up
    // below. A new enumerator needs a case here as well as a hop; without the case it would be
    // read by name.
    switch (q_) {
      case SdQ::kStop: return p->_isStopRequestSubmitted();
      case SdQ::kInternalStop: return p->_isInternalStopRequestSubmitted();
      case SdQ::kJoin: return p->_isJoinRequestSubmitted();
    }
  }
  // These are properties, so the attribute's own value is tested for truth and nothing is called.
  return pyx::Attr(sdh_, h.name(), pyx::truth);
}
// `_SetStopRequest` (`bInternal_` given only for an internal request) and `_SetJoinRequest`.
inline void SdSetStop(py::handle sdh_, bool internal_) {
  using H = _LcManager::_LcSDHelper;
  static const pyx::Hop<H> hop("_SetStopRequest");
  // Returning a call that yields void is allowed in a void function. It ends the function here, so
  // the request is not set a second time through Python.
  if (H* p = hop.Native(sdh_)) return p->_SetStopRequest(internal_);
  // An ordinary request is made with no argument at all, so an override that declares no
  // bInternal_ parameter keeps working for it.
  if (internal_) pyx::Attr(sdh_, hop.name())(py::arg("bInternal_") = true);
  else pyx::Attr(sdh_, hop.name())();
}
inline void SdSetJoin(py::handle sdh_, bool internal_) {
  using H = _LcManager::_LcSDHelper;
  static const pyx::Hop<H> hop("_SetJoinRequest");
  if (H* p = hop.Native(sdh_)) return p->_SetJoinRequest(internal_);
  // Here the keyword is passed for false too, unlike in SdSetStop, so an override of this member
  // has to accept bInternal_.
  pyx::Attr(sdh_, hop.name())(py::arg("bInternal_") = internal_);
}

// ---- the run-state record (`_HCLZ`) -------------------------------------------------------

enum class RsQ { kAC, kAD, kAG, kAJ, kBB };
// The query `_HMLZ..()`; raises for none as the call would.
inline bool RsAsk(py::handle rs_, RsQ q_) {
  // Entries follow the order of RsQ: kAG is 2 and selects _HMLZAG. The matching calls below are
  // unqualified, which leaves an override in a C++ subclass in effect where the member is virtual.
  static const pyx::Hop<_HCLZ> hops[] = {
      pyx::Hop<_HCLZ>("_HMLZAC", pyx::HopKind::kVirtual), pyx::Hop<_HCLZ>("_HMLZAD", pyx::HopKind::kVirtual),
      pyx::Hop<_HCLZ>("_HMLZAG", pyx::HopKind::kVirtual), pyx::Hop<_HCLZ>("_HMLZAJ", pyx::HopKind::kVirtual),
      pyx::Hop<_HCLZ>("_HMLZBB", pyx::HopKind::kVirtual)};
  const pyx::Hop<_HCLZ>& h = hops[static_cast<int>(q_)];
  // The hop is chosen first and tested for that query alone, so replacing one query in Python does
  // not push the others off the C++ route.
  if (const _HCLZ* p = h.Native(rs_)) {
    switch (q_) {
      case RsQ::kAC: return p->_HMLZAC();
      case RsQ::kAD: return p->_HMLZAD();
      case RsQ::kAG: return p->_HMLZAG();
      case RsQ::kAJ: return p->_HMLZAJ();
      case RsQ::kBB: return p->_HMLZBB();
    }
  }
  // These are methods, so the attribute is called and its result is tested. Testing the attribute
  // itself would give true whatever the state, since a bound method is a true value.
  return pyx::Truth(pyx::Attr(rs_, h.name())());
}
// `_HMLZBC(bFailure_=..., [bFwssmEnabled_=True])`.
inline void RsUpdate(py::handle rs_, bool failure_, bool fwssmEnabled_ = false) {
  static const pyx::Hop<_HCLZ> hop("_HMLZBC");
  // Both values are passed in C++, with false standing for the default that the Python call leaves
  // out.
  if (_HCLZ* p = hop.Native(rs_)) return p->_HMLZBC(failure_, fwssmEnabled_);
  // bFailure_ is named in both forms, but bFwssmEnabled_ appears only when true, so overrides that
  // lack that parameter can still serve the plain update.
  if (fwssmEnabled_) pyx::Attr(rs_, hop.name())(py::arg("bFailure_") = failure_, py::arg("bFwssmEnabled_") = true);
  else pyx::Attr(rs_, hop.name())(py::arg("bFailure_") = failure_);
}

// ---- the run history (`_RunVitalityHistory`) ----------------------------------------------

enum class XhQ { kFailureFree, kSetupPassed, kRuntime, kMxtPassed, kCustomSetupPassed };
// The property; raises for none as the look-up would.
inline bool XhFlag(py::handle xh_, XhQ q_) {
  using H = _RunVitalityHistory;
  // Each row pairs the name with its C++ getter, so no switch has to be kept in step. The row
  // order must still match XhQ: kRuntime is 2 and reads hasReachedRuntimePhase.
  static const hopkit::FlagRow<H> rows[] = {{"isFailureFree", &H::isFailureFree},
                                            {"hasPassedSetupPhase", &H::hasPassedSetupPhase},
                                            {"hasReachedRuntimePhase", &H::hasReachedRuntimePhase},
                                            {"hasPassedMxtStartPhase", &H::hasPassedMxtStartPhase},
                                            {"hasPassedCustomSetupPhase", &H::hasPassedCustomSetupPhase}};
  // The row supplies both the name to look up and the getter to call; the caller chooses just the
  // position.
  return hopkit::Flag(rows[static_cast<int>(q_)], xh_);
}
// The same, false for none.
inline bool XhFlagIfGiven(py::handle xh_, XhQ q_) { return !pyx::IsNone(xh_) && XhFlag(xh_, q_); }
// `IsLcExecutionStateSet(phase_)`.
inline bool XhIsSet(py::handle xh_, _ERunVitality phase_) {
  static const pyx::Hop<_RunVitalityHistory> hop("IsLcExecutionStateSet");
  // C++ takes the plain enumerator. The Python route needs the enumeration object, or an override
  // comparing the phase with its members would be handed something else.
  if (const _RunVitalityHistory* p = hop.Native(xh_)) return p->IsLcExecutionStateSet(phase_);
  return pyx::Truth(pyx::Attr(xh_, hop.name())(pyx::EnumObject(phase_)));
}
// `_AddExecutionState(phase_, driver_)`; `driverObj_` is the driver's Python object.
inline void XhAdd(py::handle xh_, _ERunVitality phase_, const _RunVitalityDriver* driver_, py::handle driverObj_) {
  static const pyx::Hop<_RunVitalityHistory> hop("_AddExecutionState");
  // Just one of the two driver arguments is used: the pointer here, the Python object below. The
  // caller must pass both for the same driver, or the recorded driver would depend on the route
  // taken.
  if (_RunVitalityHistory* p = hop.Native(xh_)) return p->_AddExecutionState(phase_, driver_);
  pyx::Attr(xh_, hop.name())(pyx::EnumObject(phase_), driverObj_);
}

// ---- the state object and the guard (`_IVitality`, `_IVitalSentry`, `_VitalSentry`) --------

// The state query property `name_` (one of `_IVitality::kQueries`); raises for none as the
// look-up would.
inline bool VitalityFlag(py::handle v_, const char* name_) {
  // Taken from the table itself, so a query added to kQueries gets its hop without a change here.
  // The value also serves below as the mark for "not found".
  constexpr size_t kN = sizeof(_IVitality::kQueries) / sizeof(_IVitality::kQueries[0]);
  // One hop per query, made once (a hop is neither copied nor moved).
  static pyx::Hop<_IVitality>* hops = [] {
    // Raw storage is needed because the hops can be neither copied nor moved: each has to be
    // constructed in place with its own name. The block is not freed, so the hops stay usable
    // until the process ends.
    auto* made = static_cast<pyx::Hop<_IVitality>*>(::operator new(sizeof(pyx::Hop<_IVitality>) * kN));
    // Hop i is made from table row i. The call below uses one index for both the hop and the
    // member pointer, so this correspondence has to hold.
    for (size_t i = 0; i < kN; ++i)
      new (&made[i]) pyx::Hop<_IVitality>(_IVitality::kQueries[i].first, pyx::HopKind::kVirtual);
    // The lambda runs once, as the initialiser of the static pointer; later calls go straight to
    // the search.
    return made;
  }();
  // The same text is most often the same literal (the linker merges them): its address
  // first, the comparison of the texts only where no address matched.
  size_t at = kN;
  // Compares pointers, not characters. A match at row 2 sets at to 2, which ends this loop and
  // also keeps the next one from starting, as both run only while at equals kN.
  for (size_t i = 0; i < kN && at == kN; ++i)
    if (_IVitality::kQueries[i].first == name_) at = i;
  // Needed for correctness, not just for speed: C++ does not promise that equal literals share one
  // address, and a name may also come from a buffer.
  for (size_t i = 0; i < kN && at == kN; ++i)
    if (std::strcmp(_IVitality::kQueries[i].first, name_) == 0) at = i;
  // A name outside the table is not an error in itself. It is read as an ordinary attribute, and
  // raises only if the object has none of that name.
  if (at == kN) return pyx::Attr(v_, name_, pyx::truth);
  // Calling through a member pointer still dispatches virtually where the member is virtual, so a
  // C++ subclass's own query is the one that runs.
  if (_IVitality* p = hops[at].Native(v_)) return (p->*(_IVitality::kQueries[at].second))();
  return pyx::Attr(v_, hops[at].name(), pyx::truth);
}
inline bool VitalityFlagIfGiven(py::handle v_, const char* name_) {
  // The short circuit matters: for none the right side, whose look-up would raise, is not
  // evaluated.
  return !pyx::IsNone(v_) && VitalityFlag(v_, name_);
}

// `_GGetVitality(bBypassApiLock_=...)`, or `_GGetVitality()` without `bypass_`.
inline py::object GuardVitality(py::handle gi_, std::optional<bool> bypass_) {
  static const pyx::Hop<_IVitalSentry> hop("_GGetVitality", pyx::HopKind::kVirtual);
  // An omitted bypass means false in C++. The Python route below leaves the argument out instead,
  // so an override's own default decides there.
  if (_IVitalSentry* g = hop.Native(gi_)) return g->_GGetVitality(bypass_.value_or(false));
  if (!bypass_) return pyx::Attr(gi_, hop.name())();
  // Reached only when a value was given; an explicit false is passed on as a keyword, which
  // differs from leaving it out.
  return pyx::Attr(gi_, hop.name())(py::arg("bBypassApiLock_") = *bypass_);
}
// `_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_=...)`.
inline py::object GuardSetOpState(py::handle gi_, py::handle lcCID_, py::handle flag_, py::handle atask_) {
  static const pyx::Hop<_IVitalSentry> hop("_GSetLcOperationalState", pyx::HopKind::kVirtual);
  // The handles own nothing, while the member is given objects, hence the conversion of each
  // argument. The Python route passes the handles as they are and names only atask_.
  if (_IVitalSentry* g = hop.Native(gi_))
    return g->_GSetLcOperationalState(pyx::BorrowOrNone(lcCID_), pyx::BorrowOrNone(flag_), pyx::BorrowOrNone(atask_));
  return pyx::Attr(gi_, hop.name())(lcCID_, flag_, py::arg("atask_") = atask_);
}
// `_GSetLcFailure(failedCompID_, frcError_, atask_=..., bSkipReply_=...)`.
inline py::object GuardSetFailure(py::handle gi_, py::handle comp_, py::handle error_, py::handle atask_, bool skipReply_) {
  static const pyx::Hop<_IVitalSentry> hop("_GSetLcFailure", pyx::HopKind::kVirtual);
  // The last argument, fixed at false, has no counterpart in the Python call below, which leaves
  // it to the override's own default.
  if (_IVitalSentry* g = hop.Native(gi_))
    return g->_GSetLcFailure(pyx::BorrowOrNone(comp_), pyx::BorrowOrNone(error_), pyx::BorrowOrNone(atask_), skipReply_,
                             false);
  return pyx::Attr(gi_, hop.name())(comp_, error_, py::arg("atask_") = atask_, py::arg("bSkipReply_") = skipReply_);
}
// `_isGRunning`; raises for none as the look-up would.
inline bool GuardRunning(py::handle gi_) {
  static const pyx::Hop<_VitalSentry> hop("_isGRunning");
  // This hop and those for start, stop and join are typed to _VitalSentry, not to the interface
  // _IVitalSentry. A guard that implements the interface in another class is therefore reached by
  // name.
  if (const _VitalSentry* g = hop.Native(gi_)) return g->_isGRunning();
  return pyx::Attr(gi_, hop.name(), pyx::truth);
}
// `_GStart(sem_, runner_)`.
inline bool GuardStart(py::handle gi_, py::handle sem_, py::handle runner_) {
  static const pyx::Hop<_VitalSentry> hop("_GStart");
  if (_VitalSentry* g = hop.Native(gi_)) return g->_GStart(sem_, runner_);
  // An override may return any object, so its truth is taken. One that returns nothing yields
  // none, which reads as "not started".
  return pyx::Truth(pyx::Attr(gi_, hop.name())(sem_, runner_));
}
// `_GStop(sem_)`.
inline void GuardStop(py::handle gi_, py::handle sem_) {
  static const pyx::Hop<_VitalSentry> hop("_GStop");
  // The early return keeps a native guard from being stopped again through the call by name.
  if (_VitalSentry* g = hop.Native(gi_)) return g->_GStop(sem_);
  pyx::Attr(gi_, hop.name())(sem_);
}
// `_GJoin()`.
inline void GuardJoin(py::handle gi_) {
  static const pyx::Hop<_VitalSentry> hop("_GJoin");
  if (_VitalSentry* g = hop.Native(gi_)) return g->_GJoin();
  pyx::Attr(gi_, hop.name())();
}
// The guard's host thread (`_VitalSentry__h`), none where the object has none.
inline py::object GuardThread(py::handle gi_) {
  // The text is the mangled form of a private field __h of the class _VitalSentry, so it must
  // follow that class's name if it is ever renamed.
  static const pyx::Hop<_VitalSentry> hop("_VitalSentry__h");
  if (const _VitalSentry* g = hop.Native(gi_)) return g->_field(_VitalSentry::kH);
  return pyx::Attr(gi_, hop.name().c_str(), pyx::orValue(py::none()));
}
// `_GSetLcMonitorImpl(mon_)` and `_GUpdateRunCycleLoopTimespanMS(ms_)`.
inline void GuardSetMonitor(py::handle gi_, py::handle mon_) {
  static const pyx::Hop<_VitalSentry> hop("_GSetLcMonitorImpl");
  // The monitor is handed over as a bare handle; the caller has to keep it alive for the duration
  // of the call.
  if (_VitalSentry* g = hop.Native(gi_)) return g->_GSetLcMonitorImpl(mon_);
  pyx::Attr(gi_, hop.name())(mon_);
}
inline void GuardUpdateCycle(py::handle gi_, py::handle ms_) {
  static const pyx::Hop<_VitalSentry> hop("_GUpdateRunCycleLoopTimespanMS");
  if (_VitalSentry* g = hop.Native(gi_)) return g->_GUpdateRunCycleLoopTimespanMS(ms_);
  pyx::Attr(gi_, hop.name())(ms_);
}

// `vitalCausePane`, `HasLcCompFRC(lcCID_, atask_=...)` and `GetLcCompFrcView(lcCID_, atask_=...)`.
inline py::object VitalityPane(py::handle v_) {
  static const pyx::Hop<_IVitality> hop("vitalCausePane", pyx::HopKind::kVirtual);
  if (_IVitality* p = hop.Native(v_)) return p->vitalCausePane();
  return pyx::Attr(v_, hop.name());
}
inline py::object VitalityHasFrc(py::handle v_, py::handle lcCID_, py::handle atask_) {
  static const pyx::Hop<_IVitality> hop("HasLcCompFRC", pyx::HopKind::kVirtual);
  // Wrapped as a Python bool so that both routes return an object. The Python result is passed on
  // untested, so a caller wanting a C++ bool must take its truth.
  if (_IVitality* p = hop.Native(v_))
    return py::bool_(p->HasLcCompFRC(pyx::BorrowOrNone(lcCID_), pyx::BorrowOrNone(atask_)));
  return pyx::Attr(v_, hop.name())(lcCID_, py::arg("atask_") = atask_);
}
// Whether the query above answers in C++ (no Python code runs for it).
inline bool VitalityFrcInCpp(py::handle v_) {
  // Name and kind must equal those of the hop in VitalityHasFrc, or this would report on a
  // different decision. The answer holds for the moment of the call: replacing the member on the
  // class afterwards can change it.
  static const pyx::Hop<_IVitality> hop("HasLcCompFRC", pyx::HopKind::kVirtual);
  return hop.Native(v_) != nullptr;
}
inline py::object VitalityFrcView(py::handle v_, py::handle lcCID_, py::handle atask_) {
  static const pyx::Hop<_IVitality> hop("GetLcCompFrcView", pyx::HopKind::kVirtual);
  // The view is returned as the member gives it; a none result is not turned into an error here.
  if (_IVitality* p = hop.Native(v_)) return p->GetLcCompFrcView(pyx::BorrowOrNone(lcCID_), pyx::BorrowOrNone(atask_));
  return pyx::Attr(v_, hop.name())(lcCID_, py::arg("atask_") = atask_);
}

// ---- a task's record of the proxy (`_TaskInfo`) ----------------------------------------------

enum class TiQ { kCoreHead, kCeasing, kResponsive };
// The flag (false for none).
inline bool TaskInfoFlag(py::handle ti_, TiQ q_) {
  // Order of TiQ: kCeasing is 1 and selects isInLcCeaseMode.
  static const pyx::Hop<_TaskInfo> hops[] = {pyx::Hop<_TaskInfo>("isCoreHead"), pyx::Hop<_TaskInfo>("isInLcCeaseMode"),
                                             pyx::Hop<_TaskInfo>("_isResponsive")};
  // A task without a record has none of these flags set. The test precedes the hop because the
  // look-up by name would raise on none.
  if (pyx::IsNone(ti_)) return false;
  const pyx::Hop<_TaskInfo>& h = hops[static_cast<int>(q_)];
  if (const _TaskInfo* t = h.Native(ti_)) {
    switch (q_) {
      case TiQ::kCoreHead: return t->isCoreHead();
      case TiQ::kCeasing: return t->isInLcCeaseMode();
      case TiQ::kResponsive: return t->_isResponsive();
    }
  }
  return pyx::Attr(ti_, h.name(), pyx::truth);
}
// `_errorImpactSyncMutex`.
inline py::object TaskInfoMutex(py::handle ti_) {
  static const pyx::Hop<_TaskInfo> hop("_errorImpactSyncMutex");
  // There is no test for none here or in TaskInfoTask, so the caller must hold a real record; for
  // none the look-up raises.
  if (const _TaskInfo* t = hop.Native(ti_)) return t->_errorImpactSyncMutex();
  return pyx::Attr(ti_, hop.name());
}
// `_taskInst`.
inline py::object TaskInfoTask(py::handle ti_) {
  static const pyx::Hop<_TaskInfo> hop("_taskInst");
  if (const _TaskInfo* t = hop.Native(ti_)) return t->_taskInst();
  return pyx::Attr(ti_, hop.name());
}

// ---- the monitor (`_LcMonitorImpl`) --------------------------------------------------------

// `_isCurThreadAttachedToFW`.
inline bool MonAttached(py::handle mi_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_isCurThreadAttachedToFW");
  // The qualified name turns off virtual dispatch, so a C++ subclass's override is not run.
  // Dropping the qualifier could change which version answers.
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_isCurThreadAttachedToFW();
  return pyx::Attr(mi_, hop.name(), pyx::truth);
}
// `_hpDivAC` (the current shutdown phase).
inline py::object MonPhase(py::handle mi_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_hpDivAC");
  // The phase is returned as a Python object on both routes, so callers can compare or forward it
  // without knowing which one answered.
  if (const _LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_hpDivAC();
  return pyx::Attr(mi_, hop.name());
}
// `_EnableCoordinatedShutdown()`.
inline void MonEnableCsd(py::handle mi_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_EnableCoordinatedShutdown");
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_EnableCoordinatedShutdown();
  pyx::Attr(mi_, hop.name())();
}
// The monitor's flags (`MonQ`, watchcoreport.hpp), false for none.
inline bool MonFlag(py::handle mi_, MonQ q_) {
  using L = _LcMonitorImpl;
  // MonQ is declared in another header, and its order fixes the order here. A change to the
  // enumeration has to be repeated in this array and in the switch below.
  static const pyx::Hop<L> hops[] = {pyx::Hop<L>("_isCsdsEnabled"), pyx::Hop<L>("_isCsdsByMR"),
                                     pyx::Hop<L>("_isCsdsRunning"), pyx::Hop<L>("isValid"),
                                     pyx::Hop<L>("_isDummyMonitor"), pyx::Hop<L>("_isCsdsManagedByMR"),
                                     pyx::Hop<L>("_isCsdsShutdownGateOpened"), pyx::Hop<L>("_isCsdsIdle")};
  // Having no monitor reads as "no" for every flag, kCsdsIdle and kDummy included. A false answer
  // therefore does not prove that a monitor exists; MonUsable asks for kValid first for that
  // reason.
  if (pyx::IsNone(mi_)) return false;
  const pyx::Hop<L>& h = hops[static_cast<int>(q_)];
  if (const L* p = h.Native(mi_)) {
    switch (q_) {
      case MonQ::kCsdsEnabled: return p->L::_isCsdsEnabled();
      case MonQ::kCsdsByMR: return p->L::_isCsdsByMR();
      case MonQ::kCsdsRunning: return p->L::_isCsdsRunning();
      // The one unqualified call in this switch: where isValid is virtual, a C++ subclass's
      // version answers, while the other flags come from _LcMonitorImpl itself.
      case MonQ::kValid: return p->isValid();
      case MonQ::kDummy: return p->L::_isDummyMonitor();
      case MonQ::kManagedByMR: return p->L::_isCsdsManagedByMR();
      case MonQ::kShutdownGate: return p->L::_isCsdsShutdownGateOpened();
      case MonQ::kCsdsIdle: return p->L::_isCsdsIdle();
    }
  }
  return pyx::Attr(mi_, h.name(), pyx::truth);
}
// `_CreateTLB(tskInst_, tskBadg_, xcard_, bRUzar_)` and `_CreateCeaseTLB(tskID_, md_, bEnding_)`.
inline py::object MonCreateTLB(py::handle mi_, py::handle task_, py::handle badge_, py::handle card_, py::handle rUzar_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_CreateTLB");
  // Called unqualified, unlike most of the monitor hops here, so a virtual override in a C++
  // subclass stays in effect; the same holds for _CreateCeaseTLB.
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_CreateTLB(task_, badge_, card_, rUzar_);
  return pyx::Attr(mi_, hop.name())(task_, badge_, card_, rUzar_);
}
inline py::object MonCreateCeaseTLB(py::handle mi_, py::handle taskID_, py::handle md_, py::handle ending_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_CreateCeaseTLB");
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_CreateCeaseTLB(taskID_, md_, ending_);
  return pyx::Attr(mi_, hop.name())(taskID_, md_, ending_);
}
// `_mainTLB`, `_GetCeaseTLBLists(state_, bRSorted_=True)`, `_OpenCoordinatedGate(flag_)`,
// `_StopCoordinatedShutdown(bDueToUnexpectedError_=...)`.
inline py::object MonMainTLB(py::handle mi_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_mainTLB");
  // May be asked of any monitor object but not of none, which raises at the look-up; callers test
  // for a monitor beforehand if they may lack one.
  if (const _LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_mainTLB();
  return pyx::Attr(mi_, hop.name());
}
inline py::object MonCeaseLists(py::handle mi_, py::handle state_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_GetCeaseTLBLists");
  // The fixed true is the bRSorted_ argument that the Python route passes by name. The two must be
  // changed together, or the order of the lists would depend on the route.
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_GetCeaseTLBLists(state_, true);
  return pyx::Attr(mi_, hop.name())(state_, py::arg("bRSorted_") = true);
}
inline void MonOpenGate(py::handle mi_, py::handle flag_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_OpenCoordinatedGate");
  // The flag is passed through unchecked; what the monitor raises for it reaches the caller.
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_OpenCoordinatedGate(flag_);
  pyx::Attr(mi_, hop.name())(flag_);
}
// Without `unexpected_`, called without the argument.
inline void MonStopCsd(py::handle mi_, std::optional<bool> unexpected_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_StopCoordinatedShutdown");
  // An unset optional becomes false here, while the Python call below is made without the
  // argument, leaving the choice to the override's default.
  if (_LcMonitorImpl* p = hop.Native(mi_))
    return p->_LcMonitorImpl::_StopCoordinatedShutdown(unexpected_.value_or(false));
  // Tests whether a value was given, not the value: an explicit false is still passed by keyword.
  if (unexpected_) pyx::Attr(mi_, hop.name())(py::arg("bDueToUnexpectedError_") = *unexpected_);
  else pyx::Attr(mi_, hop.name())();
}
// `_ActivateCsdsByMR(period_)` and `_Update(tlbSum_=...)`.
inline void MonActivateCsd(py::handle mi_, py::handle period_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_ActivateCsdsByMR");
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_ActivateCsdsByMR(period_);
  pyx::Attr(mi_, hop.name())(period_);
}
inline void MonUpdate(py::handle mi_, py::handle sum_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_Update");
  // The sum is positional in C++ but must be the keyword tlbSum_ for Python, so an override has to
  // keep that parameter name.
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_Update(sum_);
  pyx::Attr(mi_, hop.name())(py::arg("tlbSum_") = sum_);
}
// `_HMDivCD(phase_)`.
inline void MonSetPhase(py::handle mi_, py::handle phase_) {
  static const pyx::Hop<_LcMonitorImpl> hop("_HMDivCD");
  if (_LcMonitorImpl* p = hop.Native(mi_)) return p->_LcMonitorImpl::_HMDivCD(phase_);
  pyx::Attr(mi_, hop.name())(phase_);
}
// `isValid` and not `_isDummyMonitor`: a monitor the set-up can use (false for none).
inline bool MonUsable(py::handle mi_) { return MonFlag(mi_, MonQ::kValid) && !MonFlag(mi_, MonQ::kDummy); }

// ---- shutdown requests (`_ELcSDRequest`) ---------------------------------------------------

// A request predicate (`isFailureHandling`, ...) of `req_`: in C++ for a member of the
// request enumeration, by the property's name for anything else (raises for none, as the
// look-up does).
inline bool SdReqIs(py::handle req_, bool (*pred_)(_ELcSDRequest), const char* name_) {
  // None is left to raise, in contrast to ScopeIs, so a caller that may have no request must test
  // for it first.
  if (std::optional<_ELcSDRequest> r = pyx::EnumMemberOf<_ELcSDRequest>(req_)) return pred_(*r);
  return pyx::Attr(req_, name_, pyx::truth);
}

// ---- the proxy (`_IVitalBroker`, `_VitalBroker`) ------------------------------------------

// The proxy's mode queries that the manager asks (`_PxyIsVitalBrokerModeNormal()`, ...).
enum class PxyQ { kModeNormal, kModeShutdown };
inline bool PxyAsk(py::handle pi_, PxyQ q_) {
  // Order of PxyQ. The hops are typed to the interface, so any C++ broker that implements it can
  // answer without Python.
  static const pyx::Hop<_IVitalBroker> hops[] = {
      pyx::Hop<_IVitalBroker>("_PxyIsVitalBrokerModeNormal", pyx::HopKind::kVirtual),
      pyx::Hop<_IVitalBroker>("_PxyIsVitalBrokerModeShutdown", pyx::HopKind::kVirtual)};
  const pyx::Hop<_IVitalBroker>& h = hops[static_cast<int>(q_)];
  // A choice between two: whatever is not kModeNormal asks the shutdown query. A third enumerator
  // would need its own branch here, since no switch is there to point it out.
  if (_IVitalBroker* p = h.Native(pi_))
    return pyx::Truth(q_ == PxyQ::kModeNormal ? p->_PxyIsVitalBrokerModeNormal() : p->_PxyIsVitalBrokerModeShutdown());
  return pyx::Truth(pyx::Attr(pi_, h.name())());
}
// `_PxyGetJobRoster()`.
inline py::object PxyJobRoster(py::handle pi_) {
  static const pyx::Hop<_IVitalBroker> hop("_PxyGetJobRoster", pyx::HopKind::kVirtual);
  // The roster comes back as an object without a check, so none from the broker is passed to the
  // caller as it is.
  if (_IVitalBroker* p = hop.Native(pi_)) return p->_PxyGetJobRoster();
  return pyx::Attr(pi_, hop.name())();
}
// The manager's own operations on its proxy: `_PxyStartCoreHead()`, `_PxyFinalizeSetup()`.
inline bool PxyStartCoreHead(py::handle pi_) {
  static const pyx::Hop<_VitalBroker> hop("_PxyStartCoreHead");
  // The C++ member's result is returned as a bool, whereas an override's result has its truth
  // taken; an override that forgets to return reads as a failed start.
  if (_VitalBroker* p = hop.Native(pi_)) return p->_PxyStartCoreHead();
  return pyx::Truth(pyx::Attr(pi_, hop.name())());
}
inline bool PxyFinalizeSetup(py::handle pi_) {
  static const pyx::Hop<_VitalBroker> hop("_PxyFinalizeSetup");
  if (_VitalBroker* p = hop.Native(pi_)) return p->_PxyFinalizeSetup();
  return pyx::Truth(pyx::Attr(pi_, hop.name())());
}
// `_PxyOnProcSDRequest(req_)`, and with the failure's details when `failure_` is given.
struct SdFailure {
  // Bare handles, which hold no reference: the objects must outlive the call that receives this
  // struct. A handle left unset is null, not none, and the Python route cannot pass a null handle
  // as an argument, so set all three.
  py::handle failedCompID, frcError, atask;
  bool prvRequestReply = false;
};
// The pointer tells the two uses apart: null means a plain request, non-null a request with the
// failure's details. It is read during the call and not kept.
inline void PxyOnProcSDRequest(py::handle pi_, py::handle req_, const SdFailure* failure_ = nullptr) {
  static const pyx::Hop<_VitalBroker> hop("_PxyOnProcSDRequest");
  if (_VitalBroker* p = hop.Native(pi_)) {
    // One none object serves the three detail arguments of a plain request, because the C++ member
    // is given its full argument list.
    py::object none = py::none();
    if (failure_)
      p->_PxyOnProcSDRequest(req_, pyx::BorrowOrNone(failure_->failedCompID), pyx::BorrowOrNone(failure_->frcError),
                             pyx::BorrowOrNone(failure_->atask), failure_->prvRequestReply);
    else
      p->_PxyOnProcSDRequest(req_, none, none, none, false);
    // Both forms above have made their call, so the function must end here or the request would be
    // processed again by name.
    return;
  }
  if (failure_)
    pyx::Attr(pi_, hop.name())(req_, py::arg("failedCompID_") = failure_->failedCompID,
                               py::arg("frcError_") = failure_->frcError, py::arg("atask_") = failure_->atask,
                               py::arg("bPrvRequestReply_") = failure_->prvRequestReply);
  else
    pyx::Attr(pi_, hop.name())(req_);
}
// `_PxyCheckSDRequest(req_)` and `_PxyCheckSetCurSDPhase(req_, failedCompID_=...)`.
inline bool PxyCheckSDRequest(py::handle pi_, py::handle req_) {
  static const pyx::Hop<_VitalBroker> hop("_PxyCheckSDRequest");
  // The C++ member answers with a bool; below, the truth of whatever an override returns is used.
  if (_VitalBroker* p = hop.Native(pi_)) return p->_PxyCheckSDRequest(req_);
  return pyx::Truth(pyx::Attr(pi_, hop.name())(req_));
}
inline void PxyCheckSetCurSDPhase(py::handle pi_, py::handle req_, py::handle failedCompID_) {
  static const pyx::Hop<_VitalBroker> hop("_PxyCheckSetCurSDPhase");
  // A missing component may be given as none; the Python route passes it by keyword in that case
  // too and does not leave it out.
  if (_VitalBroker* p = hop.Native(pi_)) return p->_PxyCheckSetCurSDPhase(req_, pyx::BorrowOrNone(failedCompID_));
  pyx::Attr(pi_, hop.name())(req_, py::arg("failedCompID_") = failedCompID_);
}

// ---- the framework's main task (`_CoreHead`) ------------------------------------------------

// `_StartCoreHead(sem_)`, `_StopCoreHead(semStop_=sem_)`.
inline bool HeadStart(py::handle m_, py::handle sem_) {
  static const pyx::Hop<_CoreHead> hop("_StartCoreHead");
  // The semaphore goes through as a handle. The caller must keep its own reference to it until the
  // call returns.
  if (_CoreHead* h = hop.Native(m_)) return h->_StartCoreHead(sem_);
  return pyx::Truth(pyx::Attr(m_, hop.name())(sem_));
}
inline void HeadStop(py::handle m_, py::handle sem_) {
  static const pyx::Hop<_CoreHead> hop("_StopCoreHead");
  if (_CoreHead* h = hop.Native(m_)) {
    // Call and return are separate statements, so whatever _StopCoreHead returns is dropped; a
    // void function could not return a value directly.
    h->_StopCoreHead(sem_);
    return;
  }
  // The semaphore is positional in _StartCoreHead but goes by the keyword semStop_ here, so an
  // override must use that parameter name.
  pyx::Attr(m_, hop.name())(py::arg("semStop_") = sem_);
}
// `_FinalizeCustomSetup()`.
inline bool HeadFinalizeSetup(py::handle m_) {
  static const pyx::Hop<_CoreHead> hop("_FinalizeCustomSetup");
  if (_CoreHead* h = hop.Native(m_)) return h->_FinalizeCustomSetup();
  return pyx::Truth(pyx::Attr(m_, hop.name())());
}
// `_ProcShutdownAction(req_, failedCompID_=..., frcError_=..., atask_=...)`.
inline bool HeadShutdownAction(py::handle m_, py::handle req_, py::handle comp_, py::handle error_, py::handle atask_) {
  static const pyx::Hop<_CoreHead> hop("_ProcShutdownAction");
  // The member's result is not assumed to be a bool: its truth is taken in C++ as well as for an
  // override, so none counts as false on both routes.
  if (_CoreHead* h = hop.Native(m_))
    return pyx::Truth(h->_ProcShutdownAction(req_, pyx::BorrowOrNone(comp_), pyx::BorrowOrNone(error_), pyx::BorrowOrNone(atask_)));
  return pyx::Truth(pyx::Attr(m_, hop.name())(req_, py::arg("failedCompID_") = comp_, py::arg("frcError_") = error_,
                                              py::arg("atask_") = atask_));
}

// ---- the task manager (`_ITTMgr`) ----------------------------------------------------------

// `_GetXTasks(bRunningOnly_=..., bJoinableOnly_=..., bUID_=..., [lstUIDs_=...])`.
inline py::object TmXTasks(py::handle tm_, bool running_, bool joinable_, bool uid_,
                           py::handle uids_ = py::handle()) {
  static const pyx::Hop<_ITTMgr> hop("_GetXTasks", pyx::HopKind::kVirtual);
  // An omitted uids_ arrives as a null handle, which is why it is converted before the C++ call.
  if (_ITTMgr* p = hop.Native(tm_))
    return p->_GetXTasks(py::bool_(running_), py::bool_(joinable_), py::bool_(uid_), pyx::BorrowOrNone(uids_));
  // This tests whether a handle was given, not whether the list has entries: none or an empty list
  // is still passed on. The argument has to be left out for a null handle, which pybind11 cannot
  // convert.
  if (uids_)
    return pyx::Attr(tm_, hop.name())(py::arg("bRunningOnly_") = running_, py::arg("bJoinableOnly_") = joinable_,
                                      py::arg("bUID_") = uid_, py::arg("lstUIDs_") = uids_);
  return pyx::Attr(tm_, hop.name())(py::arg("bRunningOnly_") = running_, py::arg("bJoinableOnly_") = joinable_,
                                    py::arg("bUID_") = uid_);
}
// `_GetCurTask(bAutoEncl_=True)`.
inline py::object TmCurTask(py::handle tm_) {
  static const pyx::Hop<_ITTMgr> hop("_GetCurTask", pyx::HopKind::kVirtual);
  // The fixed true is the bAutoEncl_ argument of the Python route; keep the two equal so that both
  // routes ask for the same thing.
  if (_ITTMgr* p = hop.Native(tm_)) return p->_GetCurTask(py::bool_(true));
  return pyx::Attr(tm_, hop.name())(py::arg("bAutoEncl_") = true);
}
// `_InjectVitalBroker(pxy_)`.
inline py::object TmInject(py::handle tm_, py::handle pxy_) {
  static const pyx::Hop<_ITTMgr> hop("_InjectVitalBroker", pyx::HopKind::kVirtual);
  // The result is handed back as an object and not judged here; the caller decides what it means.
  if (_ITTMgr* p = hop.Native(tm_)) return p->_InjectVitalBroker(pyx::BorrowOrNone(pxy_));
  return pyx::Attr(tm_, hop.name())(pxy_);
}
// `_GetTaskErrorByTID(uid_)` and `_StopAllTasks(bCleanupStoppedTasks_=True, lstSkipTaskIDs_=...)`.
inline py::object TmTaskError(py::handle tm_, py::handle uid_) {
  static const pyx::Hop<_ITTMgr> hop("_GetTaskErrorByTID", pyx::HopKind::kVirtual);
  // The error is returned as found, none included, so the caller has to test it before use.
  if (_ITTMgr* p = hop.Native(tm_)) return p->_GetTaskErrorByTID(pyx::BorrowOrNone(uid_));
  return pyx::Attr(tm_, hop.name())(uid_);
}
inline py::object TmStopAll(py::handle tm_, py::handle skip_) {
  static const pyx::Hop<_ITTMgr> hop("_StopAllTasks", pyx::HopKind::kVirtual);
  // The skip list may be none, but it is passed on either way. The fixed true matches
  // bCleanupStoppedTasks_ in the call by name.
  if (_ITTMgr* p = hop.Native(tm_)) return p->_StopAllTasks(py::bool_(true), pyx::BorrowOrNone(skip_));
  return pyx::Attr(tm_, hop.name())(py::arg("bCleanupStoppedTasks_") = true, py::arg("lstSkipTaskIDs_") = skip_);
}
// `_HMDivCB(frcTask_=...)` and `_SetLcMonitorImpl(mon_)`.
inline void TmHMDivCB(py::handle tm_, py::handle frcTask_) {
  static const pyx::Hop<_ITTMgr> hop("_HMDivCB", pyx::HopKind::kVirtual);
  if (_ITTMgr* p = hop.Native(tm_)) {
    // Any result is dropped, and the return that follows keeps the task manager from being called
    // a second time through Python.
    p->_HMDivCB(pyx::BorrowOrNone(frcTask_));
    return;
  }
  pyx::Attr(tm_, hop.name())(py::arg("frcTask_") = frcTask_);
}
inline void TmSetMonitor(py::handle tm_, py::handle mon_) {
  static const pyx::Hop<_ITTMgr> hop("_SetLcMonitorImpl", pyx::HopKind::kVirtual);
  if (_ITTMgr* p = hop.Native(tm_)) {
    // The broker, guard and task manager are separate objects: setting the monitor here does not
    // set it on the guard, for which GuardSetMonitor is called.
    p->_SetLcMonitorImpl(pyx::BorrowOrNone(mon_));
    return;
  }
  pyx::Attr(tm_, hop.name())(mon_);
}

}  // namespace qyr::vitalhops
