#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::spawnmoderule {

namespace {

using K = _ECoreWordingKey;

// The enumeration (set at load) and the ids booked by the fetches; the process keeps them
// (a forked child its parent's), under the GIL.
PyObject* gIdCls = nullptr;
struct Booked {
  pyx::AnyThreadRef init, prv, cur, fixed;
};
Booked& Book() {
  static Booked* b = new Booked();  // kept for the life of the process
  return *b;
}

py::handle IdCls() { return gIdCls; }

py::object Member(const char* name_) { return IdCls().attr(name_); }

bool SameMember(py::handle a_, py::handle b_) { return a_.ptr() == b_.ptr(); }

py::object CompactOrNone(const pyx::AnyThreadRef& id_) {
  return id_.empty() ? py::object(py::str(_CommonDefines::_STR_NONE)) : id_.get().attr("compactName");
}

// The start method in force as the host tells it, mapped and booked; none when unknown.
py::object Fetch() {
  py::object name = pyx::Import("multiprocessing").attr("get_start_method")(py::arg("allow_none") = true);
  if (name.is_none()) name = py::str("systemdefault");
  py::object id = _MapStartMethodToID(name);
  if (id.is_none()) return id;
  Booked& b = Book();
  if (b.init.empty()) {
    b.init.exchange(id);
    b.prv.exchange(id);
    b.cur.exchange(id);
  }
  if (!SameMember(id, b.cur.get())) {
    b.prv.exchange(b.cur.get());
    b.cur.exchange(id);
  }
  if (!SameMember(id, Member("eSystemDefault")) && b.fixed.empty()) b.fixed.exchange(id);
  return id;
}

py::object Resolved(py::object id_) {
  if (SameMember(id_, Member("eSystemDefault"))) return _GetSystemDefaultStartMethodID();
  return id_;
}

}  // namespace

void SetIdClass(py::handle cls_) {
  if (!gIdCls) gIdCls = cls_.inc_ref().ptr();
}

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
  for (py::handle m : IdCls()) {
    if (pyx::Equal(m.attr("compactName"), name)) return py::reinterpret_borrow<py::object>(m);
  }
  py::object text = _ToString();
  journalface::_LogWarning(pyx::Str(_CoreWordingVault::FormatTextPy(K::eLogMsg_SpawnModeRule_TID_008, {name, text})));
  return py::none();
}

py::object _GetCurrentStartMethodID() {
  py::object id = Fetch();
  return id.is_none() ? id : Resolved(id);
}

bool _IsCurrentStartMethod(py::handle smID_) {
  if (!pyx::IsInstance(smID_, IdCls())) {
    py::str msg = _CoreWordingVault::FormatTextPy(
        K::eLogMsg_SpawnModeRule_TID_001,
        {py::type::handle_of(smID_).attr("__name__"), py::str("EProcessStartMethodID")});
    journalface::_LogErrorEC(_EFwErrorCode::UE_00119, pyx::Str(msg));
    return false;
  }
  py::object id = Fetch();
  if (id.is_none()) return false;
  return SameMember(Resolved(id), smID_);
}

py::object _ToString() {
  const Booked& b = Book();
  return _CoreWordingVault::FormatTextPy(
      K::eLogMsg_SpawnModeRule_TID_007,
      {py::str(_SystemInfo::_GetPlatform()), CompactOrNone(b.init), CompactOrNone(b.prv), CompactOrNone(b.cur),
       CompactOrNone(b.fixed)});
}

}  // namespace qyr::spawnmoderule
