/*
 * Tracks which process start method the host uses and whether it changes once fixed. A query asks
 * multiprocessing for the name, maps it to an id and books that id in attributes of the Python
 * class under one lock. The first id other than the system default becomes the fixed one, against
 * which changes are judged. A known name without an id sets a fatal flag; while it is set,
 * current-method queries give none, the change check reports true and the state text is none.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::spawnmoderule {

namespace {

using namespace shortnames;

constexpr const char* kSpawnmoderuleModule = "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule";
constexpr const char* kKnown = "_SpawnModeRule__KNOWN_START_METHODS_NAME_LIST";

// Held across each booking: the ids and flags change together. Process-wide, never freed.
_RecursiveLockNoGil& BookLock() {
  static auto* l = new _RecursiveLockNoGil();
  return *l;
}

py::handle Rule() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kSpawnmoderuleModule, "_SpawnModeRule"); });
}
py::handle Ids() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kSpawnmoderuleModule, "_EProcessStartMethodID"); });
}
py::object Member(const pyx::Name& name_) { return pyx::Attr(Ids(), name_); }

// The booked state is the class's own attributes (read and written by their interned
// names): a value put on the class from Python is what the next operation sees.
const pyx::Name kAllowNone{"_SpawnModeRule__bGETTER_RETURNS_NONE_IF_SM_NOT_FIXED"};
const pyx::Name kInit{"_SpawnModeRule__INIT_SM_ID"}, kCur{"_SpawnModeRule__curSmID"},
    kPrv{"_SpawnModeRule__prvSmID"}, kFixed{"_SpawnModeRule__fixedSmID"};
const pyx::Name kFatal{"_SpawnModeRule__bFatalError"}, kChanged{"_SpawnModeRule__bSmChangeDetected"};

// The class's attribute, none where it has none.
py::object RuleGet(const pyx::Name& name_) {
  PyObject* r = PyObject_GetAttr(Rule().ptr(), name_.get());
  if (!r) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(r);
}
void RuleSet(const pyx::Name& name_, py::handle v_) {
  if (PyObject_SetAttr(Rule().ptr(), name_.get(), v_.ptr()) != 0) throw py::error_already_set();
}
// An attribute missing from the class reads as none, and so as false.
bool RuleFlag(const pyx::Name& name_) { return pyx::Truth(RuleGet(name_)); }

py::object CompactOrNone(py::handle id_) {
  return id_.is_none() ? py::object(py::str(_CommonDefines::_STR_NONE)) : pyx::Attr(id_, "compactName"_n);
}

// The name of the start method in force as the host tells it, "systemdefault" for none.
py::object HostName() {
  // With the flag off, this call itself makes the host settle on its default if no method was set;
  // with it on, the host may answer none.
  py::object name = pyx::Attr(pyx::Import("multiprocessing"), "get_start_method"_n)(py::arg("allow_none") = RuleFlag(kAllowNone));
  if (name.is_none()) name = pyx::Attr(Member("eSystemDefault"_n), "compactName"_n);
  return name;
}

// Books a fetched id (the lock held by the caller).
void Book(py::handle id_) {
  // With systemdefault booked first and fork second, the first booking sets initial, current and
  // previous to systemdefault and leaves fixed none; the second moves systemdefault to previous
  // and sets current and fixed to fork. A later spawn changes only previous and current.
  if (RuleGet(kInit).is_none()) {
    RuleSet(kCur, id_);
    RuleSet(kPrv, id_);
    RuleSet(kInit, id_);
  }
  py::object cur = RuleGet(kCur);
  if (!pyx::Equal(id_, cur)) {
    RuleSet(kPrv, cur);
    RuleSet(kCur, id_);
  }
  if (!pyx::Equal(id_, Member("eSystemDefault"_n)) && RuleGet(kFixed).is_none()) RuleSet(kFixed, id_);
}

// The host's start method mapped to its id (none when it cannot be), without booking.
py::object QueryHost() {
  if (IsEncounteredFatalError()) return py::none();
  py::object id = _MapStartMethodToID(HostName());
  // The flag is read again because the mapping can set it, as can another thread during the host
  // call.
  if (id.is_none() || IsEncounteredFatalError()) return py::none();
  return id;
}

// Bookings keep the system default as such; it is replaced by the platform's concrete method only
// in the answers.
py::object Resolved(py::object id_) {
  if (pyx::Equal(id_, Member("eSystemDefault"_n))) return _GetSystemDefaultStartMethodID();
  return id_;
}

}  // namespace

bool IsEncounteredFatalError() { return RuleFlag(kFatal); }

py::object _GetSystemDefaultStartMethodID() {
  // Decided from the platform and Python version alone, without asking the host or booking
  // anything.
  if (_SystemInfo::_IsPlatformLinux()) {
    return _SystemInfo::_IsPyVersionSupportedFTPython() ? Member("eForkServer"_n) : Member("eFork"_n);
  }
  return Member("eSpawn"_n);
}

py::list _GetDefinedStartMethdsNameList() {
  py::list out;
  for (py::handle n : pyx::CallAttr(pyx::Import("multiprocessing"), "get_all_start_methods"_n)) {
    // Host names that cannot be mapped are left out, after the mapping has logged them, so the
    // list can be shorter than the host's.
    py::object id = _MapStartMethodToID(n);
    if (!id.is_none()) out.append(pyx::Attr(id, "compactName"_n));
  }
  return out;
}

py::object _MapStartMethodToID(py::handle smName_) {
  // Non-text and blank names give none without a log entry; otherwise surrounding blanks are
  // dropped, so " spawn " is looked up as "spawn".
  if (!PyUnicode_Check(smName_.ptr())) return py::none();
  py::str name = pyx::CallAttr(smName_, "strip"_n);
  if (py::len(name) == 0) return py::none();
  // The known names are the class's list (read as it stands: it is the class's own value).
  if (!pyx::Truth(pyx::CallAttr(pyx::Attr(Rule(), kKnown, pyx::orValue(Py_None)), "__contains__"_n, name))) {
    // A name outside the list brings only a warning, but a listed name without a matching id is
    // fatal below, so the list and the id class must be kept in step.
    py::object text = _ToString();
    journalface::_LogWarning(pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_008, {name, text})));
    return py::none();
  }
  for (py::handle m : Ids()) {
    if (pyx::Equal(pyx::Attr(m, "compactName"_n), name)) return py::reinterpret_borrow<py::object>(m);
  }
  {
    // The lock covers just the flag; the state text takes it again by itself, and the logging runs
    // after its release.
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    RuleSet(kFatal, py::bool_(true));
  }
  py::object text = _ToString();  // none from here on
  journalface::_LogFatalEC(_EFwErrorCode::FE_00048,
                           pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_009, {name, text})));
  return py::none();
}

py::object FetchCurrentStartMethodID() {
  py::object id = QueryHost();
  if (id.is_none()) return id;
  // The host has already been asked at this point, so its call and any logging by the mapping run
  // outside this lock.
  std::lock_guard<_RecursiveLockNoGil> g(BookLock());
  Book(id);
  return id;
}

py::object _GetCurrentStartMethodID() {
  py::object id = FetchCurrentStartMethodID();
  return id.is_none() ? id : Resolved(id);
}

bool _IsCurrentStartMethod(py::handle smID_) {
  if (!pyx::IsInstance(smID_, Ids())) {
    py::str msg = _CoreWordingVault::FormatTextPy(
        K::eLogMsg_SpawnModeRule_TID_001,
        {pyx::Attr(py::type::handle_of(smID_), "__name__"_n), py::str("EProcessStartMethodID")});
    journalface::_LogErrorEC(_EFwErrorCode::UE_00119, pyx::Str(msg));
    return false;
  }
  py::object id = FetchCurrentStartMethodID();
  if (id.is_none()) return false;
  // Resolving comes first, so off Linux a host answer of systemdefault matches `eSpawn`.
  return pyx::Equal(Resolved(id), smID_);
}

bool _IsStartMethodChanged(bool bFaultJournalOnChange_) {
  py::object id = QueryHost();
  // A method that cannot be determined counts as changed.
  if (id.is_none()) return true;
  py::object fixed;
  {
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    // Booking precedes the comparison, so the first concrete method becomes the fixed one,
    // compares equal to itself and gives false.
    Book(id);
    if (IsEncounteredFatalError() || RuleFlag(kChanged)) return true;
    fixed = RuleGet(kFixed);
    if (fixed.is_none() || pyx::Equal(id, fixed)) return false;
    // With spawn fixed and fork now in force, the flag is set and true returned. Later calls
    // return true before the comparison, even if the host goes back to spawn, so only the call
    // that sets the flag can log the change.
    RuleSet(kChanged, py::bool_(true));
  }
  if (bFaultJournalOnChange_) {
    journalface::_LogWarning(pyx::Str(_CoreWordingVault::FormatTextPy(
        K::eLogMsg_SpawnModeRule_TID_015, {CompactOrNone(fixed), CompactOrNone(id)})));
  }
  return true;
}

py::object _ToString() {
  py::object init, prv, cur, fixed;
  {
    // The four ids are copied under one hold of the lock, so the text cannot mix two bookings;
    // formatting follows after release.
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    if (IsEncounteredFatalError()) return py::none();
    init = RuleGet(kInit);
    prv = RuleGet(kPrv);
    cur = RuleGet(kCur);
    fixed = RuleGet(kFixed);
  }
  return _CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_007,
                                         {py::str(_SystemInfo::_GetPlatform()), CompactOrNone(init),
                                          CompactOrNone(prv), CompactOrNone(cur), CompactOrNone(fixed)});
}

}  // namespace qyr::spawnmoderule
