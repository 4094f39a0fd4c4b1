/*
 * Gives the error bins and their callers one set of functions to query and drive an error log
 * entry held as a Python object. Each accessor keeps a function-static pyx::Hop or pyx::KeepsCpp
 * that yields a typed pointer to the entry, or null. With a pointer the C++ member is called
 * directly; with null the same member is looked up by name on the object. Both paths must
 * therefore give equal results, and a change to one needs the matching change in the other. The
 * small helpers at the end turn impacts, comparisons and run numbers into plain C++ values.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"

#include <cstring>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
constexpr const char* kFaultJournal = "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal";
}

namespace errentry {

bool IsErrorLog(py::handle obj_) {
  // The class is imported at the first call, not during static initialisation, when the Python
  // interpreter might not be ready for an import.
  static pyx::OnceObject cls;
  return pyx::IsInstance(obj_, cls.Get([] { return pyx::ImportAttr(kFaultJournal, "_FaultJournal"); }));
}

py::object Get(py::handle entry_, const char* name_) {
  static const pyx::Hop<_JournalItem> uid("uniqueID"), tid("dtaskUID"), shortMsg("shortMessage"),
      code("errorCode", pyx::HopKind::kVirtual);
  // The chosen hop does double duty: its address also selects the typed getter below. A new typed
  // name needs a hop, a strcmp branch and a return, since whatever is left over returns
  // errorCode().
  const pyx::Hop<_JournalItem>* hop = std::strcmp(name_, "uniqueID") == 0       ? &uid
                                      : std::strcmp(name_, "dtaskUID") == 0     ? &tid
                                      : std::strcmp(name_, "shortMessage") == 0 ? &shortMsg
                                      : std::strcmp(name_, "errorCode") == 0    ? &code
                                                                                : nullptr;
  // A name without a hop, such as "foo", is a plain attribute lookup. For "uniqueID" the lookup is
  // just the fallback when Native gives null.
  if (!hop) return pyx::Attr(entry_, name_);
  const _JournalItem* j = hop->Native(entry_);
  if (!j) return pyx::Attr(entry_, hop->name());
  if (hop == &uid) return j->uniqueID();
  if (hop == &tid) return j->dtaskUID();
  if (hop == &shortMsg) return j->shortMessage();
  return j->errorCode();
}

bool Flag(py::handle entry_, EntryFlag f_) {
  static const pyx::Hop<_JournalItem> invalid("isInvalid"), noImpact("hasNoErrorImpact", pyx::HopKind::kVirtual),
      noLinkage("hasNoImpactByFrcLinkage", pyx::HopKind::kVirtual), fatal("isFatalError"),
      impact("hasErrorImpact", pyx::HopKind::kVirtual), user("isUserError");
  // The public query forwards to the hook by name: both must be the runtime's.
  static pyx::KeepsCpp<2> pending({"isPendingResolution", "_isPendingResolution"}), clone({"isClone", "_isClone"});
  // These two flags call the hook directly and skip the public query, so they can't use a
  // single-name hop and are settled before the hop table.
  if (f_ == EntryFlag::kIsPendingResolution) {
    if (const _JournalItem* j = pending.Typed<_JournalItem>(entry_)) return j->_isPendingResolution();
    return pyx::Attr(entry_, "isPendingResolution"_n, pyx::truth);
  }
  if (f_ == EntryFlag::kIsClone) {
    if (const _JournalItem* j = clone.Typed<_JournalItem>(entry_)) return j->_isClone();
    return pyx::Attr(entry_, "isClone"_n, pyx::truth);
  }
  // Whatever is not named here falls to noLinkage, and the switch's default matches that. A new
  // EntryFlag must be added in both places, or it would silently be read as
  // hasNoImpactByFrcLinkage.
  const pyx::Hop<_JournalItem>& hop = f_ == EntryFlag::kIsInvalid        ? invalid
                                      : f_ == EntryFlag::kHasNoErrorImpact ? noImpact
                                      : f_ == EntryFlag::kIsFatalError     ? fatal
                                      : f_ == EntryFlag::kHasErrorImpact   ? impact
                                      : f_ == EntryFlag::kIsUserError      ? user
                                                                           : noLinkage;
  const _JournalItem* j = hop.Native(entry_);
  // An override may return any object, so its Python truth value is taken.
  if (!j) return pyx::Attr(entry_, hop.name(), pyx::truth);
  switch (f_) {
    case EntryFlag::kIsInvalid: return j->isInvalid();
    case EntryFlag::kHasNoErrorImpact: return j->hasNoErrorImpact();
    case EntryFlag::kIsFatalError: return j->isFatalError();
    case EntryFlag::kHasErrorImpact: return j->hasErrorImpact();
    case EntryFlag::kIsUserError: return j->isUserError();
    default: return j->hasNoImpactByFrcLinkage();
  }
}

py::object Clone(py::handle entry_) {
  // The typed path calls _Clone directly and bypasses Clone, so an override of either name has to
  // lead to the call by name.
  static pyx::KeepsCpp<2> keeps({"Clone", "_Clone"});
  if (_JournalItem* j = keeps.Typed<_JournalItem>(entry_)) return j->_Clone();
  return pyx::CallAttr(entry_, "Clone"_n);
}

void CleanUp(py::handle entry_) {
  static const pyx::Hop<_JournalItem> hop("CleanUp");
  // The cast makes the name lookup start in _AORoot, so its CleanUp is called even if a class in
  // between declares that name.
  if (_JournalItem* j = hop.Native(entry_)) return static_cast<_AORoot&>(*j).CleanUp();
  pyx::CallAttr(entry_, hop.name());
}

void ForceCleanUp(py::handle entry_) {
  static const pyx::Hop<_JournalItem> hop("_ForceCleanUp", pyx::HopKind::kVirtual);
  if (_JournalItem* j = hop.Native(entry_)) return j->_ForceCleanUp();
  pyx::CallAttr(entry_, hop.name());
}

void SetImpact(py::handle entry_, _EErrorImpact impact_) {
  static const pyx::Hop<_FaultJournal> hop("_SetErrorImpact");
  // Typed on _FaultJournal, not _JournalItem. The typed call must spell out None for the second
  // argument, which the call by name leaves out.
  if (_FaultJournal* e = hop.Native(entry_)) return e->_SetErrorImpact(pyx::EnumObject(impact_), py::none());
  pyx::CallAttr(entry_, hop.name(), pyx::EnumObject(impact_));
}

void UpdateImpact(py::handle entry_, _EErrorImpact impact_) {
  static const pyx::Hop<_FaultJournal> hop("_UpdateErrorImpact");
  if (_FaultJournal* e = hop.Native(entry_)) return e->_UpdateErrorImpact(pyx::EnumObject(impact_));
  pyx::CallAttr(entry_, hop.name(), pyx::EnumObject(impact_));
}

py::object TaskInstance(py::handle entry_) {
  static const pyx::Hop<_JournalItem> hop("_taskInstance", pyx::HopKind::kVirtual);
  if (const _JournalItem* j = hop.Native(entry_)) return j->_taskInstance();
  return pyx::Attr(entry_, hop.name());
}

bool IsForeignTaskError(py::handle entry_, py::handle myTID_) {
  static const pyx::Hop<_JournalItem> hop("IsForeignTaskError");
  if (const _JournalItem* j = hop.Native(entry_)) return j->IsForeignTaskError(myTID_);
  // The method may be a Python override that returns any object, hence the conversion to a truth
  // value.
  return pyx::Truth(pyx::CallAttr(entry_, hop.name(), myTID_));
}

bool IsMyTaskError(py::handle entry_, py::handle myTID_) {
  static const pyx::Hop<_JournalItem> hop("IsMyTaskError");
  if (const _JournalItem* j = hop.Native(entry_)) return j->IsMyTaskError(myTID_);
  return pyx::Truth(pyx::CallAttr(entry_, hop.name(), myTID_));
}

std::optional<int64_t> ImpactValue(py::handle entry_) {
  static const pyx::Hop<_JournalItem> hop("errorImpact", pyx::HopKind::kVirtual);
  const _JournalItem* j = hop.Native(entry_);
  py::object impact = j ? j->errorImpact() : pyx::Attr(entry_, hop.name());
  if (impact.is_none()) return std::nullopt;
  // A known enumeration member gives its number directly; any other object must have a "value"
  // that converts to an integer, or the error passes on. None was handled before, as it has no
  // "value".
  if (std::optional<_EErrorImpact> e = pyx::EnumMemberOf<_EErrorImpact>(impact)) return static_cast<int64_t>(*e);
  return pyx::IndexAsInt64(pyx::Attr(impact, "value"_n));
}

// Depends on the numeric order of _EErrorImpact: every member from eByUserError upwards counts as
// effective, so renumbering or inserting members changes the answer.
bool IsEffective(int64_t impact_) { return impact_ >= static_cast<int64_t>(_EErrorImpact::eByUserError); }

bool IsLinkage(int64_t impact_) {
  return impact_ == static_cast<int64_t>(_EErrorImpact::eNIByFrcLinkage) ||
         impact_ == static_cast<int64_t>(_EErrorImpact::eNIByFrcLinkageDueAbortCmd);
}

bool Equal(py::handle a_, py::handle b_) {
  // Compares by value, so two distinct int objects holding 100000 are equal, and so are two None.
  // Identical objects count as equal without calling __eq__. A result of -1 means that the
  // comparison raised, and it must not be taken for unequal.
  int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string RunNumberText(py::handle entry_) {
  // The public query forwards to the hook by name: both must be the runtime's.
  static pyx::KeepsCpp<2> keeps({"xrNumber", "_xrNumber"});
  const _JournalItem* j = keeps.Typed<_JournalItem>(entry_);
  py::object xrn = j ? j->_xrNumber() : pyx::Attr(entry_, "xrNumber"_n);
  // The test is for None, not for truth, so run number 0 is still printed as a number.
  return xrn.is_none() ? std::string(_CommonDefines::_CHAR_SIGN_DASH) : pyx::Str(xrn);
}

}  // namespace errentry

}  // namespace qyr
