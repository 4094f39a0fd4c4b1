#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::spawnmoderule {

namespace {

using namespace shortnames;

constexpr const char* kSpawnmoderuleModule = "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule";
constexpr const char* kKnown = "_SpawnModeRule__KNOWN_START_METHODS_NAME_LIST";
constexpr const char* kAllowNone = "_SpawnModeRule__bGETTER_RETURNS_NONE_IF_SM_NOT_FIXED";
constexpr const char* kInit = "_SpawnModeRule__INIT_SM_ID";
constexpr const char* kCur = "_SpawnModeRule__curSmID";
constexpr const char* kPrv = "_SpawnModeRule__prvSmID";
constexpr const char* kFixed = "_SpawnModeRule__fixedSmID";
constexpr const char* kFatal = "_SpawnModeRule__bFatalError";
constexpr const char* kChanged = "_SpawnModeRule__bSmChangeDetected";

// Held across each booking: the ids and flags change together. Process-wide, never freed.
_RecursiveLockNoGil& BookLock() {
  static auto* l = new _RecursiveLockNoGil();
  return *l;
}

py::object Rule() { return pyx::ImportAttr(kSpawnmoderuleModule, "_SpawnModeRule"); }
py::object Ids() { return pyx::ImportAttr(kSpawnmoderuleModule, "_EProcessStartMethodID"); }
py::object Member(const char* name_) { return Ids().attr(name_); }

py::object Get(const char* attr_) { return py::getattr(Rule(), attr_, py::none()); }
void Set(const char* attr_, py::handle v_) { py::setattr(Rule(), attr_, v_); }
bool Flag(const char* attr_) { return pyx::Truth(Get(attr_)); }

py::object CompactOrNone(py::handle id_) {
  return id_.is_none() ? py::object(py::str(_CommonDefines::_STR_NONE)) : py::object(id_.attr("compactName"));
}

// The name of the start method in force as the host tells it, "systemdefault" for none.
py::object HostName() {
  py::object name = pyx::Import("multiprocessing")
                        .attr("get_start_method")(py::arg("allow_none") = pyx::Truth(Get(kAllowNone)));
  if (name.is_none()) name = Member("eSystemDefault").attr("compactName");
  return name;
}

// Books a fetched id (the lock held by the caller).
void Book(py::handle id_) {
  if (Get(kInit).is_none()) {
    Set(kCur, id_);
    Set(kPrv, id_);
    Set(kInit, id_);
  }
  py::object cur = Get(kCur);
  if (!pyx::Equal(id_, cur)) {
    Set(kPrv, cur);
    Set(kCur, id_);
  }
  if (!pyx::Equal(id_, Member("eSystemDefault")) && Get(kFixed).is_none()) Set(kFixed, id_);
}

// The host's start method mapped to its id (none when it cannot be), without booking.
py::object QueryHost() {
  if (IsEncounteredFatalError()) return py::none();
  py::object id = _MapStartMethodToID(HostName());
  if (id.is_none() || IsEncounteredFatalError()) return py::none();
  return id;
}

py::object Resolved(py::object id_) {
  if (pyx::Equal(id_, Member("eSystemDefault"))) return _GetSystemDefaultStartMethodID();
  return id_;
}

}  // namespace

bool IsEncounteredFatalError() { return Flag(kFatal); }

py::object _GetSystemDefaultStartMethodID() {
  if (_SystemInfo::_IsPlatformLinux()) {
    return Member(_SystemInfo::_IsPyVersionSupportedFTPython() ? "eForkServer" : "eFork");
  }
  return Member("eSpawn");
}

py::list _GetDefinedStartMethdsNameList() {
  py::list out;
  for (py::handle n : pyx::Import("multiprocessing").attr("get_all_start_methods")()) {
    py::object id = _MapStartMethodToID(n);
    if (!id.is_none()) out.append(id.attr("compactName"));
  }
  return out;
}

py::object _MapStartMethodToID(py::handle smName_) {
  if (!PyUnicode_Check(smName_.ptr())) return py::none();
  py::str name = smName_.attr("strip")();
  if (py::len(name) == 0) return py::none();
  if (!pyx::Truth(Get(kKnown).attr("__contains__")(name))) {
    py::object text = _ToString();
    journalface::_LogWarning(pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_008, {name, text})));
    return py::none();
  }
  for (py::handle m : Ids()) {
    if (pyx::Equal(m.attr("compactName"), name)) return py::reinterpret_borrow<py::object>(m);
  }
  {
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    Set(kFatal, py::bool_(true));
  }
  py::object text = _ToString();  // none from here on
  journalface::_LogFatalEC(_EFwErrorCode::FE_00048,
                           pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_009, {name, text})));
  return py::none();
}

py::object FetchCurrentStartMethodID() {
  py::object id = QueryHost();
  if (id.is_none()) return id;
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
        {py::type::handle_of(smID_).attr("__name__"), py::str("EProcessStartMethodID")});
    journalface::_LogErrorEC(_EFwErrorCode::UE_00119, pyx::Str(msg));
    return false;
  }
  py::object id = FetchCurrentStartMethodID();
  if (id.is_none()) return false;
  return pyx::Equal(Resolved(id), smID_);
}

bool _IsStartMethodChanged(bool bFaultJournalOnChange_) {
  py::object id = QueryHost();
  if (id.is_none()) return true;
  py::object fixed;
  {
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    Book(id);
    if (IsEncounteredFatalError() || Flag(kChanged)) return true;
    fixed = Get(kFixed);
    if (fixed.is_none() || pyx::Equal(id, fixed)) return false;
    Set(kChanged, py::bool_(true));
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
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    if (IsEncounteredFatalError()) return py::none();
    init = Get(kInit);
    prv = Get(kPrv);
    cur = Get(kCur);
    fixed = Get(kFixed);
  }
  return _CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_007,
                                         {py::str(_SystemInfo::_GetPlatform()), CompactOrNone(init),
                                          CompactOrNone(prv), CompactOrNone(cur), CompactOrNone(fixed)});
}

}  // namespace qyr::spawnmoderule
