#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"

#include <atomic>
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
constexpr const char* kFatalName = "_SpawnModeRule__bFatalError";
constexpr const char* kChangedName = "_SpawnModeRule__bSmChangeDetected";
// The host's getter answers none while no start method is fixed (the class shows it).
constexpr bool kGetterAnswersNone = true;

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

// The booked ids (first, latest, before, fixed) and the two flags: C++ fields; the class
// shows each as its attribute, written with every change.
enum BookedId : size_t { kInit, kCur, kPrv, kFixed, kIdCount };
constexpr const char* kIdNames[kIdCount] = {"_SpawnModeRule__INIT_SM_ID", "_SpawnModeRule__curSmID",
                                            "_SpawnModeRule__prvSmID", "_SpawnModeRule__fixedSmID"};
struct Booked {
  pyx::RefFields<kIdCount> ids;
  std::atomic<bool> fatal{false}, changed{false};
};
Booked& State() {
  static auto* s = new Booked();  // for the life of the process
  return *s;
}
py::object GetId(BookedId i_) { return State().ids.Get(i_); }
void SetId(BookedId i_, py::handle v_) {
  State().ids.Set(i_, pyx::BorrowOrNone(v_));
  pyx::SetAttr(Rule(), kIdNames[i_], v_);
}
void SetFlag(std::atomic<bool>& flag_, const char* name_, bool v_) {
  flag_.store(v_);
  pyx::SetAttr(Rule(), name_, py::bool_(v_));
}

py::object CompactOrNone(py::handle id_) {
  return id_.is_none() ? py::object(py::str(_CommonDefines::_STR_NONE)) : pyx::Attr(id_, "compactName"_n);
}

// The name of the start method in force as the host tells it, "systemdefault" for none.
py::object HostName() {
  py::object name = pyx::Attr(pyx::Import("multiprocessing"), "get_start_method"_n)(py::arg("allow_none") = kGetterAnswersNone);
  if (name.is_none()) name = pyx::Attr(Member("eSystemDefault"_n), "compactName"_n);
  return name;
}

// Books a fetched id (the lock held by the caller).
void Book(py::handle id_) {
  if (GetId(kInit).is_none()) {
    SetId(kCur, id_);
    SetId(kPrv, id_);
    SetId(kInit, id_);
  }
  py::object cur = GetId(kCur);
  if (!pyx::Equal(id_, cur)) {
    SetId(kPrv, cur);
    SetId(kCur, id_);
  }
  if (!pyx::Equal(id_, Member("eSystemDefault"_n)) && GetId(kFixed).is_none()) SetId(kFixed, id_);
}

// The host's start method mapped to its id (none when it cannot be), without booking.
py::object QueryHost() {
  if (IsEncounteredFatalError()) return py::none();
  py::object id = _MapStartMethodToID(HostName());
  if (id.is_none() || IsEncounteredFatalError()) return py::none();
  return id;
}

py::object Resolved(py::object id_) {
  if (pyx::Equal(id_, Member("eSystemDefault"_n))) return _GetSystemDefaultStartMethodID();
  return id_;
}

}  // namespace

bool IsEncounteredFatalError() { return State().fatal.load(); }

py::object _GetSystemDefaultStartMethodID() {
  if (_SystemInfo::_IsPlatformLinux()) {
    return _SystemInfo::_IsPyVersionSupportedFTPython() ? Member("eForkServer"_n) : Member("eFork"_n);
  }
  return Member("eSpawn"_n);
}

py::list _GetDefinedStartMethdsNameList() {
  py::list out;
  for (py::handle n : pyx::CallAttr(pyx::Import("multiprocessing"), "get_all_start_methods"_n)) {
    py::object id = _MapStartMethodToID(n);
    if (!id.is_none()) out.append(pyx::Attr(id, "compactName"_n));
  }
  return out;
}

py::object _MapStartMethodToID(py::handle smName_) {
  if (!PyUnicode_Check(smName_.ptr())) return py::none();
  py::str name = pyx::CallAttr(smName_, "strip"_n);
  if (py::len(name) == 0) return py::none();
  // The known names are the class's list (read as it stands: it is the class's own value).
  if (!pyx::Truth(pyx::CallAttr(pyx::AttrOr(Rule(), kKnown, Py_None), "__contains__"_n, name))) {
    py::object text = _ToString();
    journalface::_LogWarning(pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_008, {name, text})));
    return py::none();
  }
  for (py::handle m : Ids()) {
    if (pyx::Equal(pyx::Attr(m, "compactName"_n), name)) return py::reinterpret_borrow<py::object>(m);
  }
  {
    std::lock_guard<_RecursiveLockNoGil> g(BookLock());
    SetFlag(State().fatal, kFatalName, true);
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
        {pyx::Attr(py::type::handle_of(smID_), "__name__"_n), py::str("EProcessStartMethodID")});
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
    if (IsEncounteredFatalError() || State().changed.load()) return true;
    fixed = GetId(kFixed);
    if (fixed.is_none() || pyx::Equal(id, fixed)) return false;
    SetFlag(State().changed, kChangedName, true);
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
    init = GetId(kInit);
    prv = GetId(kPrv);
    cur = GetId(kCur);
    fixed = GetId(kFixed);
  }
  return _CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_007,
                                         {py::str(_SystemInfo::_GetPlatform()), CompactOrNone(init),
                                          CompactOrNone(prv), CompactOrNone(cur), CompactOrNone(fixed)});
}

}  // namespace qyr::spawnmoderule
