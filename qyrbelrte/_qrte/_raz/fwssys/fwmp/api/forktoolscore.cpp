/*
 * Answers start-method questions by guarding them, asking the policy and converting the result.
 * Questions about the current method or the defined names need an available framework; the system
 * default and the name mapping need only multiprocessing enabled. A failed guard gives none or
 * false. Policy calls share one helper that picks the C++ function or a Python replacement, and
 * ids cross between the public and runtime classes by integer value, so both classes must agree on
 * their numbers.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/forktoolscore.hpp"

#include <type_traits>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::forktoolscore {

namespace {

using K = _ECoreWordingKey;

// The classes, resolved at their first use.
#define QYR_FORKTOOLS_CLASS(fn, module, name)                      \
  py::handle fn() {                                               \
    static pyx::OnceObject cls;                                   \
    return cls.Get([] { return pyx::ImportAttr(module, name); }); \
  }
QYR_FORKTOOLS_CLASS(Policy, "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule", "_SpawnModeRule")
QYR_FORKTOOLS_CLASS(RuntimeIds, "qyrbelrte._qrte._raz.fwssys.fwmp.api.spawnmoderule", "_EProcessStartMethodID")
QYR_FORKTOOLS_CLASS(PublicIds, "qyrbelrte.api", "EProcessStartMethodID")
QYR_FORKTOOLS_CLASS(GateRoot, "qyrbelrte._qrte._raz.fwssys.fwctrl.coregateroot", "_CoreGateRoot")
#undef QYR_FORKTOOLS_CLASS

// A static member of a runtime class: its C++ function unless the class has it replaced
// (then the replacement, by name).
template <class Cpp, class... A>
py::object ToolOp(py::handle cls_, pyx::KeepsCpp<1>& keeps_, const pyx::Name& name_, Cpp cpp_, A&&... args_) {
  // The type check guards the cast: if the resolved object is not a class, the operation is called
  // on it by name.
  if (PyType_Check(cls_.ptr()) && keeps_(reinterpret_cast<PyTypeObject*>(cls_.ptr()))) return cpp_();
  return pyx::CallAttr(cls_, name_, std::forward<A>(args_)...);
}
// The policy's operation `name_`: its C++ function unless the class has it replaced.
template <class Cpp, class... A>
py::object PolicyOp(const pyx::Name& name_, Cpp cpp_, A&&... args_) {
  // Each lambda has its own type, so each call site gets its own static, bound to the name of its
  // first call. Passing one callable for two operations would test the second under the first
  // one's name.
  static pyx::KeepsCpp<1> keeps(name_.c_str());  // one per operation (each its own instantiation)
  return ToolOp(Policy(), keeps, name_, [&]() -> py::object {
    auto r = cpp_();
    // Python objects pass through; a plain bool is wrapped so that both paths return an object.
    if constexpr (std::is_base_of_v<py::handle, decltype(r)>) return r;
    else return py::bool_(r);
  }, std::forward<A>(args_)...);
}

// True when the multiprocessing subsystem is disabled (warned about once, by corecommons).
bool MPDisabled() { return corecommons::_WarnOnDisabledSubsysMP(false, K::eMisc_Shared_Disabled_Subsys_MP); }

// The member of `cls_` with the integer value of `id_`.
py::object ByValue(py::handle cls_, py::handle id_) { return cls_(py::int_(py::reinterpret_borrow<py::object>(id_))); }

bool Negative(py::handle id_) { return (py::int_(py::reinterpret_borrow<py::object>(id_)) < py::int_(0)); }

using FwAvailableFn = bool (*)();
constinit FwAvailableFn gFwAvailable = nullptr;

}  // namespace

void FillFwAvailable(bool (*query_)()) { gFwAvailable = query_; }

// Disabled multiprocessing ends the question before the gate is asked. An unavailable framework is
// logged at each call, so callers just return.
bool IsFWAvailable() {
  if (MPDisabled()) return false;
  static pyx::KeepsCpp<1> keeps("FwApiIsFwAvailable");
  static const pyx::Name kName{"FwApiIsFwAvailable"};
  // A replacement on the gate's class wins even when the port is filled; the filled query serves
  // only while the class keeps its own function.
  bool avail = pyx::Truth(ToolOp(GateRoot(), keeps, kName, [] {
    return gFwAvailable ? py::object(py::bool_(gFwAvailable())) : pyx::CallAttr(GateRoot(), kName);
  }));
  if (!avail) journalface::_LogWarning(_CoreWordingVault::GetText(K::eLogMsg_ForkToolsCore_TID_002));
  return avail;
}

bool _MPIsCurrentStartMethod(py::handle smID_) {
  if (MPDisabled() || !IsFWAvailable()) return false;
  py::handle pub = PublicIds();
  // The public type is required even where the integer would match: a plain number is logged as an
  // error and answered with false.
  if (!pyx::IsInstance(smID_, pub)) {
    py::str msg = _CoreWordingVault::FormatTextPy(K::eLogMsg_ForkToolsCore_TID_001,
                                                  {pyx::Attr(py::type::handle_of(smID_), "__name__"_n),
                                                   pyx::Attr(pub, "__name__"_n)});
    journalface::_LogErrorEC(_EFwErrorCode::UE_00118, pyx::Str(msg));
    return false;
  }
  // The policy accepts only its own id class, so the id is rebuilt there from its integer.
  py::object id = ByValue(RuntimeIds(), smID_);
  return pyx::Truth(PolicyOp("_IsCurrentStartMethod"_n, [&] { return spawnmoderule::_IsCurrentStartMethod(id); }, id));
}

py::object _MPGetSystemDefaultStartMethodID() {
  if (MPDisabled()) return py::none();
  return ByValue(PublicIds(), PolicyOp("_GetSystemDefaultStartMethodID"_n, [] { return spawnmoderule::_GetSystemDefaultStartMethodID(); }));
}

bool _MPIsValidStartMethodName(py::handle smName_) {
  if (MPDisabled() || !PyUnicode_Check(smName_.ptr())) return false;
  py::object names = _MPGetDefinedStartMethdsNameList();
  if (names.is_none()) return false;
  // The comparison is exact: a name with blanks around it does not match here, although the
  // policy's mapping strips them.
  for (py::handle n : names) {
    if (pyx::Equal(n, smName_)) return true;
  }
  return false;
}

py::object _MPGetDefinedStartMethdsNameList() {
  if (!IsFWAvailable()) return py::none();
  return PolicyOp("_GetDefinedStartMethdsNameList"_n, [] { return spawnmoderule::_GetDefinedStartMethdsNameList(); });
}

py::object _MPGetCurrentStartMethodID() {
  if (!IsFWAvailable()) return py::none();
  py::object id = PolicyOp("_GetCurrentStartMethodID"_n, [] { return spawnmoderule::_GetCurrentStartMethodID(); });
  // A negative id is never converted to the public class; here it becomes none, while the name
  // mapping returns it as the policy gave it.
  if (id.is_none() || Negative(id)) return py::none();
  return ByValue(PublicIds(), id);
}

py::object _MPGetCurrentStartMethodName() {
  if (!IsFWAvailable()) return py::none();
  py::object id = PolicyOp("_GetCurrentStartMethodID"_n, [] { return spawnmoderule::_GetCurrentStartMethodID(); });
  // An id that cannot be told gives a dash, while an unavailable framework gives none, so the two
  // cases stay distinct.
  if (id.is_none()) return py::str(_CommonDefines::_CHAR_SIGN_DASH);
  return pyx::Attr(id, "compactName"_n);
}

py::object _MPMapStartMethodToID(py::handle smName_) {
  if (MPDisabled()) return py::none();
  py::object name = py::reinterpret_borrow<py::object>(smName_);
  // Without a name, the public default's member name is mapped in lower case, for example
  // "SystemDefault" as "systemdefault".
  if (name.is_none()) name = pyx::CallAttr(pyx::Attr(pyx::Attr(PublicIds(), "SystemDefault"_n), "name"_n), "lower"_n);
  py::object id = PolicyOp("_MapStartMethodToID"_n, [&] { return spawnmoderule::_MapStartMethodToID(name); }, name);
  if (id.is_none()) return id;
  if (Negative(id)) return id;
  return ByValue(PublicIds(), id);
}

py::object _MPCurrentStartMethodAsString() {
  if (!IsFWAvailable()) return py::none();
  return PolicyOp("_ToString"_n, [] { return spawnmoderule::_ToString(); });
}

}  // namespace qyr::forktoolscore
