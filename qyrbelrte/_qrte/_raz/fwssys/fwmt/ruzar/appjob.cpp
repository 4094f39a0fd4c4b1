// The user task's construction: its refusals, the configuration booking with the naming,
// main-task, alias, callback and run-phase checks, the mirror and the connection.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingsaddon.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

using namespace appjob_detail;

bool appjob_detail::FwStopping() {
  py::object rs = corecommons::_HMDivCF();
  if (rs.is_none()) return false;
  // Asked twice per task made: the runtime's own run-state record in C++.
  static const pyx::Hop<_HCSLZ> begun{"_HMLZAC", pyx::HopKind::kVirtual};
  if (const _HCSLZ* r = begun.Native(rs)) return r->_HMLZAC();
  return pyx::Truth(pyx::Attr(rs, begun.name())());
}

namespace {

// ---- the main-task mark --------------------------------------------------------------------

// The mark itself is the class attribute; the claim of a construction that passed the
// main-task rule and has not ended yet lives here. The leaf lock guards the claim alone:
// the attribute is read and written outside it, so a claim is made before the mark is
// tested and dropped after the mark is set.
struct MainMark {
  std::mutex m;  // leaf: no Python under it
  bool claimed = false;
  pyx::ForkLock<std::mutex> fork{m, pyx::EForkLock::eWhole};
};

// The task's own class, resolved once: its class attributes stay there (tests may write them).
py::handle JobClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kModule, "_AppJob"); });
}

MainMark& MainMarkSlot() {
  static auto* mark = new MainMark();  // never destroyed: constructions may run at exit
  return *mark;
}

constexpr const char* kMarkAttr = "_AppJob__sgltnID";

// A construction's claim on the mark: given up unless the task is complete.
class MainClaim {
 public:
  MainClaim() = default;
  MainClaim(const MainClaim&) = delete;
  MainClaim& operator=(const MainClaim&) = delete;
  ~MainClaim() { Drop(); }

  // False when another construction holds the claim or a main task holds the mark (an
  // integer).
  bool Claim() {
    {
      std::lock_guard<std::mutex> g(MainMarkSlot().m);
      if (MainMarkSlot().claimed) return false;
      MainMarkSlot().claimed = mine_ = true;
    }
    if (!PyLong_Check(pyx::Attr(Class(), kMarkAttr).ptr())) return true;
    Drop();
    return false;
  }

  void Commit(py::handle xtInst_) {
    pyx::SetAttr(Class(), kMarkAttr, py::int_(reinterpret_cast<uintptr_t>(xtInst_.ptr())));
    Drop();
  }

 private:
  static py::handle Class() { return JobClass(); }
  void Drop() {
    if (!mine_) return;
    std::lock_guard<std::mutex> g(MainMarkSlot().m);
    MainMarkSlot().claimed = mine_ = false;
  }
  bool mine_ = false;
};

// ---- the checks ------------------------------------------------------------------------------

// The classes a construction checks against or makes, resolved once (their module imported
// first, as the look-up by name did).
py::handle JobTaskConfigFace() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kWeaveFace, "_ITaskConfig"); });
}
py::handle JobAgentFace() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kWeaveFace, "_IUTAgent"); });
}
py::handle JobAddonClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kAddonModule, "_JobSettingsAddon"); });
}
py::handle JobMirrorClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kTermsModule, "_RUzarMirror"); });
}

// A part made by its class: the runtime's own class is built in C++ (no keyword matching),
// a class put in its place or a replaced constructor is called as before.
template <class T>
py::object NewPart(py::handle cls_, py::handle xtCfg_) {
  if (pyx::IsOwnClass<T>(cls_)) {
    auto made = std::make_shared<T>();
    made->Construct(xtCfg_, py::bool_(false), py::none());
    return py::cast(made);
  }
  return cls_(py::arg("xtCfg_") = xtCfg_);
}

// The mirror's members the construction uses, in C++ while the mirror's class keeps them.
using MirrorHop = pyx::Hop<_RUzarMirror>;
const MirrorHop& MirrorAlias() {
  static const MirrorHop h("mrAliasName");
  return h;
}

// What the checks of one construction share.
struct Ctor {
  py::object xf;  // the application's task object
  MainClaim& main;
};

// A callback of the task object as the checks ask it: its value, or (`unbound`) the class's
// function or marker that a look-up would bind to the object, whose method is never none and
// answers its name from it.
struct TaskCallback {
  py::object v;
  bool unbound = false;
  bool isNone() const { return !unbound && v.is_none(); }
};
// Defined with the default-callback test below.
py::object UnboundQualifiedName(py::handle owner_, py::handle attr_);
bool IsDefaultQualifiedName(const py::object& qn_);

// A callback of the task object by method name; none when it has no such attribute (as
// getattr with a default: any failure of the look-up gives none). Asked by the interned
// name without making the host's error for a missing one.
TaskCallback Callback(const Ctor& c_, _EUTaskApiID id_) {
  // The names are fixed in the code (as the agent's hidden phases take them): each id's
  // interned name found once.
  static PyObject* interned[5] = {};
  const int at = static_cast<int>(id_);
  PyObject* n = at >= 0 && at < 5 ? interned[at] : nullptr;
  if (!n) {
    const char* name = xtaskapi::FunctionName(id_);
    n = pyx::refdetail::InternedName(name);  // kept for the process's life
    if (!n) {
      PyErr_Clear();
      return {py::getattr(c_.xf, name, py::none())};
    }
    if (at >= 0 && at < 5) interned[at] = n;
  }
  // The agents' phase operations are marked methods of their class: found in C++, not bound
  // (the checks ask only whether there is one and its name).
  if (TaskCallback f; hookjobenvoy::FindMarked(c_.xf, n, f.v, f.unbound)) return f;
  PyObject* found = nullptr;
  if (_PyObject_LookupAttr(c_.xf.ptr(), n, &found) < 0) PyErr_Clear();
  return {found ? py::reinterpret_steal<py::object>(found) : py::object(py::none())};
}
bool Own(const Ctor& c_, const TaskCallback& cb_) {
  if (cb_.isNone()) return false;
  return !(cb_.unbound ? IsDefaultQualifiedName(UnboundQualifiedName(c_.xf, cb_.v)) : _AppJob::IsDefaultCallback(cb_.v));
}
// The method's name, made only for a report.
std::string Method(_EUTaskApiID id_) { return xtaskapi::FunctionName(id_); }

// Naming: a generated alias, or the booked index appended to one that ends with "_".
bool HelperB(const Ctor&, const appjobcfg::Direct& ext_) {
  if (!ext_.Flag(appjobcfg::Q::kValid)) return false;
  py::object alias = ext_.Value(appjobcfg::V::kAlias);
  py::object booked = appjobcfg::Booked(ext_.cfg(), true);
  // The index's text: a plain integer's made only where a name takes it (its text has no
  // other effect), any other value's at once as before.
  py::object index;
  auto text = [&]() -> const py::object& {
    if (!index) index = py::str(booked);
    return index;
  };
  if (!PyLong_CheckExact(booked.ptr())) text();
  if (alias.is_none()) {
    const bool queue = ext_.Flag(appjobcfg::Q::kExtQueue) || ext_.Flag(appjobcfg::Q::kIntQueue);
    const bool rc = appjobcfg::IsRcTask(ext_.cfg());
    K prefix = queue ? (rc ? K::eMisc_TNPrefix_CRCTask : K::eMisc_TNPrefix_CXTask)
                     : (rc ? K::eMisc_TNPrefix_RCTask : K::eMisc_TNPrefix_XTask);
    ext_.SetValue(appjobcfg::V::kAlias, py::str(Text(prefix) + text().cast<std::string>()));
  } else if (EndsWithUnderscore(alias)) {
    ext_.SetValue(appjobcfg::V::kAlias, py::str(pyx::Str(alias) + pyx::Str(text())));
  }
  return ext_.Flag(appjobcfg::Q::kValid);
}

// `text_.strip()` for a plain text, by the host's own whitespace test (the text itself when
// nothing is stripped, as the host answers); a text subclass's own `strip` is called.
py::object Stripped(py::handle text_) {
  if (!PyUnicode_CheckExact(text_.ptr())) return text_.attr("strip"_n)();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text_.ptr());
  const int kind = PyUnicode_KIND(text_.ptr());
  const void* data = PyUnicode_DATA(text_.ptr());
  Py_ssize_t b = 0, e = n;
  while (b < e && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, b))) ++b;
  while (e > b && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, e - 1))) --e;
  if (b == 0 && e == n) return py::reinterpret_borrow<py::object>(text_);
  PyObject* s = PyUnicode_Substring(text_.ptr(), b, e);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

// One main task for the life of the process.
bool HelperD(const Ctor& c_, const appjobcfg::Direct& ext_) {
  if (!ext_.Flag(appjobcfg::Q::kMainTask) || c_.main.Claim()) return true;
  journalface::_XLogErrorEC(EC::UE_00167, Text(K::eLogMsg_AppJob_TID_006));
  return false;
}

bool HelperE(const Ctor&, const appjobcfg::Direct& ext_) {
  py::object alias = ext_.Value(appjobcfg::V::kAlias);
  if (alias.is_none()) {
    ext_.SetValue(appjobcfg::V::kAlias, py::str(kClassName));
    return true;
  }
  if (!PyUnicode_Check(alias.ptr())) {
    journalface::_XLogErrorEC(EC::UE_00168, Text(K::eLogMsg_AppJob_TID_007, {_GeneralTools::_TypeName(alias)}));
    return false;
  }
  py::str stripped(Stripped(alias));
  if (py::len(stripped) == 0) {
    ext_.SetValue(appjobcfg::V::kAlias, _GeneralTools::_DeCapialize(py::str(kClassName)));
    journalface::_XLogWarning(Text(K::eLogMsg_AppJob_TID_008, {stripped.cast<std::string>()}));
    return true;
  }
  if (!_JobKit::IsValidAliasName(stripped)) {
    journalface::_XLogErrorEC(EC::UE_00268, Text(K::eLogMsg_AppJob_TID_029, {stripped.cast<std::string>()}));
    return false;
  }
  return true;
}

// Set-up, tear-down and internal queue: a callback the configuration enables must exist; an
// own one it does not enable is noted.
bool PhaseCheck(const Ctor& c_, const appjobcfg::Direct& ext_, _EUTaskApiID id_, appjobcfg::Q flag_, K note_, EC missing_) {
  const TaskCallback cb = Callback(c_, id_);
  if (!ext_.Flag(flag_)) {
    if (Own(c_, cb)) journalface::_XLogDebug(Text(note_, {kClassName, Method(id_)}));
    return true;
  }
  if (!cb.isNone()) return true;
  journalface::_XLogErrorEC(missing_, Text(K::eLogMsg_AppJob_TID_011, {kClassName, Method(id_)}));
  return false;
}

bool HelperF(const Ctor& c_, const appjobcfg::Direct& ext_) {
  return PhaseCheck(c_, ext_, _EUTaskApiID::eProcessInternalMessage, appjobcfg::Q::kIntQueue,
                    K::eLogMsg_AppJob_TID_010, EC::UE_00170);
}

bool HelperG(const Ctor& c_, const appjobcfg::Direct& ext_) {
  const auto id = _EUTaskApiID::eProcessExternalMessage;
  const TaskCallback cb = Callback(c_, id);
  if (!ext_.Flag(appjobcfg::Q::kExtQueue)) {
    if (Own(c_, cb)) journalface::_XLogDebug(Text(K::eLogMsg_AppJob_TID_012, {kClassName, Method(id)}));
    if (!ext_.Flag(appjobcfg::Q::kExtBlocking)) return true;
    journalface::_XLogErrorEC(EC::UE_00171, Text(K::eLogMsg_AppJob_TID_013, {kClassName}));
    return false;
  }
  if (!cb.isNone()) return true;
  journalface::_XLogErrorEC(EC::UE_00172, Text(K::eLogMsg_AppJob_TID_011, {kClassName, Method(id)}));
  return false;
}

// Run phase: a blocking external queue replaces it; otherwise the application's own run
// callback is required. Either way its use must match the configuration.
bool HelperH(const Ctor& c_, const appjobcfg::Direct& ext_) {
  const auto id = _EUTaskApiID::eRunXTask;
  const TaskCallback cb = Callback(c_, id);
  bool used = false;
  if (ext_.Flag(appjobcfg::Q::kExtQueue) && ext_.Flag(appjobcfg::Q::kExtBlocking)) {
    if (Own(c_, cb)) journalface::_XLogWarning(Text(K::eLogMsg_AppJob_TID_022, {kClassName, Method(id)}));
  } else {
    if (!Own(c_, cb)) {
      journalface::_XLogErrorEC(EC::UE_00173, Text(K::eLogMsg_AppJob_TID_011, {kClassName, Method(id)}));
      return false;
    }
    used = true;
  }
  if (used == ext_.Flag(appjobcfg::Q::kRunPhase)) return true;
  journalface::_XLogFatalEC(EC::FE_00922, Text(K::eLogMsg_AppJob_TID_015, {kClassName, Method(id)}));
  return false;
}

bool HelperI(const Ctor& c_, const appjobcfg::Direct& ext_) {
  return PhaseCheck(c_, ext_, _EUTaskApiID::eSetUpXTask, appjobcfg::Q::kSetupPhase, K::eLogMsg_AppJob_TID_016,
                    EC::UE_00174);
}

bool HelperJ(const Ctor& c_, const appjobcfg::Direct& ext_) {
  return PhaseCheck(c_, ext_, _EUTaskApiID::eTearDownXTask, appjobcfg::Q::kTeardownPhase, K::eLogMsg_AppJob_TID_017,
                    EC::UE_00175);
}

// True for a value below 0 (`orZero_`: at most 0); a value that does not compare is none.
bool Below(py::handle v_, bool orZero_) {
  // A plain integer's sign is its size's (what its comparison with 0 answers, no code run).
  if (PyLong_CheckExact(v_.ptr())) return orZero_ ? Py_SIZE(v_.ptr()) <= 0 : Py_SIZE(v_.ptr()) < 0;
  int r = PyObject_RichCompareBool(v_.ptr(), py::int_(0).ptr(), orZero_ ? Py_LE : Py_LT);
  if (r < 0) PyErr_Clear();
  return r == 1;
}

bool HelperK(const Ctor&, const appjobcfg::Direct& ext_) {
  if (!Below(ext_.Value(appjobcfg::V::kRunFreqMS), false)) return true;
  journalface::_XLogErrorEC(EC::UE_00176,
                            Text(K::eLogMsg_AppJob_TID_018, {pyx::Str(ext_.cfg().attr("runPhaseFrequencyMS"_n)), kClassName}));
  return false;
}

bool HelperL(const Ctor&, const appjobcfg::Direct& ext_) {
  if (!Below(ext_.Value(appjobcfg::V::kMaxProcMS), true)) return true;
  journalface::_XLogErrorEC(
      EC::UE_00177, Text(K::eLogMsg_AppJob_TID_021, {pyx::Str(ext_.cfg().attr("runPhaseMaxProcessingTimeMS"_n)), kClassName}));
  return false;
}

// The configuration booking: the extension (made here unless given) with its booked id,
// checked in order; none and none after a refusal. `direct_` is left with the checks' reach
// of the extension's record (each use checks again that it still holds).
std::pair<py::object, py::object> HelperM(const Ctor& c_, py::handle xtcfg_, std::optional<appjobcfg::Direct>& direct_) {
  std::pair<py::object, py::object> refused{py::none(), py::none()};
  if (!pyx::IsInstance(xtcfg_, JobTaskConfigFace()) || !appjobcfg::Flag(xtcfg_, appjobcfg::Q::kValid)) {
    journalface::_XLogErrorEC(EC::UE_00165, Text(K::eLogMsg_AppJob_TID_003, {_GeneralTools::_TypeName(xtcfg_)}));
    return refused;
  }
  const bool given = pyx::IsInstance<_JobSettingsAddon>(xtcfg_, pyx::raising);
  py::object ext = given ? py::reinterpret_borrow<py::object>(xtcfg_) : NewPart<_JobSettingsAddon>(JobAddonClass(), xtcfg_);
  bool failed = false;
  // The checks' run of reads and writes through one look-up of the record (its own validity
  // read among them).
  const appjobcfg::Direct& direct = direct_.emplace(ext);
  if (!direct.Flag(appjobcfg::Q::kValid)) {
    journalface::_XLogErrorEC(EC::UE_00166, Text(K::eLogMsg_AppJob_TID_004, {pyx::Str(ext)}));
    failed = true;
  } else {
    static const pyx::Hop<_JobSettingsAddon> book("_BookTaskID");
    if (_JobSettingsAddon* a = book.Native(ext); a && !pyx::OnInstance(ext, book.name().get())) {
      a->_BookTaskID();
    } else {
      pyx::Attr(ext, book.name())();
    }
    using Check = bool (*)(const Ctor&, const appjobcfg::Direct&);
    for (Check check : {HelperB, HelperD, HelperE, HelperF, HelperG, HelperH, HelperI, HelperJ, HelperK, HelperL}) {
      if (!check(c_, direct)) {
        failed = true;
        break;
      }
    }
  }
  if (!failed) return {ext, py::reinterpret_borrow<py::object>(xtcfg_)};
  if (!given) ext.attr("_CleanUp"_n)();
  return refused;
}

}  // namespace

namespace {

// The last answer for a plain-text qualified name against a plain list or tuple of plain
// texts, kept with the name, the container and its items (all held, so no address is
// reused): while the container holds the same items the answer is the same.
struct DefaultAnswer {
  PyObject* name = nullptr;
  PyObject* names = nullptr;
  PyObject* items = nullptr;  // a tuple of the container's items then
  bool answer = false;

  bool Holds(PyObject* name_, PyObject* names_) const {
    if (!name || name_ != name || names_ != names) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(items);
    if (PyList_CheckExact(names_)) {
      if (PyList_GET_SIZE(names_) != n) return false;
      for (Py_ssize_t i = 0; i < n; ++i)
        if (PyList_GET_ITEM(names_, i) != PyTuple_GET_ITEM(items, i)) return false;
    }
    return true;  // a tuple: the same object holds the same items
  }
  void Keep(PyObject* name_, PyObject* names_, bool answer_) {
    if (!PyUnicode_CheckExact(name_)) return;
    PyObject* t = PyList_CheckExact(names_) ? PyList_AsTuple(names_) : Py_NewRef(names_);
    if (!t) {
      PyErr_Clear();
      return;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(t); ++i)
      if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(t, i))) {
        Py_DECREF(t);
        return;
      }
    PyObject *oldName = name, *oldNames = names, *oldItems = items;
    name = Py_NewRef(name_), names = Py_NewRef(names_), items = t, answer = answer_;
    Py_XDECREF(oldName);
    Py_XDECREF(oldNames);
    Py_XDECREF(oldItems);
  }
};
DefaultAnswer gDefaultAnswer;  // with the GIL held

// Whether the method type's own attributes hold a `__qualname__` (then a method answers that,
// not its function's). A type whose attributes cannot change answers once for good.
bool MethodTypeHoldsQualname() {
  static const pyx::Name kQualname{"__qualname__"};
  static const bool immutable = PyType_HasFeature(&PyMethod_Type, Py_TPFLAGS_IMMUTABLETYPE);
  static const bool held = _PyType_Lookup(&PyMethod_Type, kQualname.get()) != nullptr;
  return immutable ? held : _PyType_Lookup(&PyMethod_Type, kQualname.get()) != nullptr;
}

// `getattr(cb_, "__qualname__", None)`: a method bound to a plain function answers its
// function's name, which neither the method's class nor the function's can shadow.
py::object QualifiedName(py::handle cb_) {
  if (Py_IS_TYPE(cb_.ptr(), &PyMethod_Type)) {
    PyObject* fn = PyMethod_GET_FUNCTION(cb_.ptr());
    if (PyFunction_Check(fn) && !MethodTypeHoldsQualname())
      return py::reinterpret_borrow<py::object>(reinterpret_cast<PyFunctionObject*>(fn)->func_qualname);
  }
  return py::getattr(cb_, "__qualname__"_n, py::none());
}

// QualifiedName of the method that binding `attr_` (a function or the runtime's marker) to
// `owner_` makes, without making it: the method's type holds no such name, so the host's
// method look-up answers the attribute's own (a plain function's held name); bound and
// asked where the method's type holds one.
py::object UnboundQualifiedName(py::handle owner_, py::handle attr_) {
  if (!MethodTypeHoldsQualname()) {
    if (PyFunction_Check(attr_.ptr()))
      return py::reinterpret_borrow<py::object>(reinterpret_cast<PyFunctionObject*>(attr_.ptr())->func_qualname);
    return py::getattr(attr_, "__qualname__"_n, py::none());
  }
  PyObject* m = PyMethod_New(attr_.ptr(), owner_.ptr());
  if (!m) throw py::error_already_set();
  return QualifiedName(py::reinterpret_steal<py::object>(m));
}

// The class's default-callback names as the bound metaclass's look-up answers them: read
// from the class's dictionaries where that look-up finds them there and nowhere else (a
// plain list or tuple, which nothing binds, and no attribute of the name on the metaclass);
// asked by name otherwise.
py::object DefaultNames() {
  static const pyx::Name kNames{"_AppJob__lstBCN"};
  py::handle cls = JobClass();
  static PyTypeObject* const bound = py::detail::get_internals().default_metaclass;
  PyTypeObject* meta = Py_TYPE(cls.ptr());
  if (meta == bound) {
    PyObject* v = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), kNames.get());
    if (v && (PyList_CheckExact(v) || PyTuple_CheckExact(v)) && !_PyType_Lookup(meta, kNames.get()))
      return py::reinterpret_borrow<py::object>(v);
  }
  return cls.attr(kNames);
}

}  // namespace

bool _AppJob::IsDefaultCallback(py::handle callback_) {
  if (!callback_ || callback_.is_none()) return false;
  return IsDefaultQualifiedName(QualifiedName(callback_));
}

namespace {

bool IsDefaultQualifiedName(const py::object& qn) {
  if (!PyUnicode_Check(qn.ptr())) return false;
  // The class part of the name: the host's own text operations on a plain text (what its
  // `split` answers), the text's own `split` on a subclass. The names are read from the
  // class at each use (tests replace them), after the name's split.
  py::object first, names;
  if (PyUnicode_CheckExact(qn.ptr())) {
    names = DefaultNames();
    if (gDefaultAnswer.Holds(qn.ptr(), names.ptr())) return gDefaultAnswer.answer;
    const Py_ssize_t dot = PyUnicode_FindChar(qn.ptr(), '.', 0, PyUnicode_GET_LENGTH(qn.ptr()), 1);
    if (dot == -2) throw py::error_already_set();
    first = dot < 0 ? qn : py::reinterpret_steal<py::object>(PyUnicode_Substring(qn.ptr(), 0, dot));
    if (!first) throw py::error_already_set();
  } else {
    first = qn.attr("split"_n)(_CommonDefines::_CHAR_SIGN_DOT)[py::int_(0)];
    names = DefaultNames();
  }
  // A plain list or tuple asked by the host's membership test, which is what its
  // `__contains__` does.
  if (PyList_CheckExact(names.ptr()) || PyTuple_CheckExact(names.ptr())) {
    const int r = PySequence_Contains(names.ptr(), first.ptr());
    if (r < 0) throw py::error_already_set();
    gDefaultAnswer.Keep(qn.ptr(), names.ptr(), r == 1);
    return r == 1;
  }
  return pyx::Truth(names.attr("__contains__"_n)(first));
}

}  // namespace

void _AppJob::Construct(py::handle self_, py::handle uta_, py::handle xtCfg_) {
  if (!pyx::IsInstance(uta_, JobAgentFace())) {
    report::Fatal(EC::VFE_00970);
    return;
  }
  // Silent while the framework stops: the agent drops the task.
  if (FwStopping()) return;
  const bool errorFree = pyx::Truth(coregatelinkside::_APIsLcErrorFree());
  const bool stopping = FwStopping();
  if (stopping || !errorFree) {
    if (stopping) {
      journalface::_XLogErrorEC(EC::UE_00164, Text(K::eLogMsg_AppJob_TID_028));
    } else {
      journalface::_XLogErrorEC(EC::UE_00163, Text(K::eLogMsg_AppJob_TID_027));
    }
    return;
  }
  py::object xf = appjobenvoy::TaskObjectOf(uta_);
  f_.Set(kXf, xf);
  MainClaim main;
  Ctor ctor{xf, main};
  std::optional<appjobcfg::Direct> checked;
  auto [ext, cfg] = HelperM(ctor, xtCfg_, checked);
  if (ext.is_none()) {
    f_.Set(kXf, py::none());
    return;
  }
  static const pyx::Hop<_JobSettingsAddon> extMirror("_ruzarMirror");
  py::object utm = hopkit::Value(extMirror, ext, [](_JobSettingsAddon& a) { return a.Get(_JobSettingsAddon::kUtm); });
  if (utm.is_none()) {
    py::str alias(appjobcfg::Value(ext, appjobcfg::V::kAlias));
    py::handle cls = JobMirrorClass();
    utm = pyx::IsOwnClass<_RUzarMirror>(cls) ? py::cast(std::make_shared<_RUzarMirror>(uta_, xtCfg_, alias, py::bool_(false)))
                                              : cls(uta_, xtCfg_, alias);
  }
  f_.Set(kUtm, utm);
  linkepoch::BumpLink();
  static const MirrorHop compUID("_mrTaskCompUID"), profile("mrRUzarProfile"), updateConn("_MrUpdateConn");
  py::object cuid = _JobKit::NewCompoundTUID(appjobcfg::Booked(ext, false), appjobcfg::Booked(ext, true));
  if (_RUzarMirror* m = compUID.Native(utm); m && !pyx::OnInstance(utm, compUID.name().get())) {
    m->Set_mrTaskCompUID(cuid);
  } else {
    pyx::SetAttr(utm, "_mrTaskCompUID", cuid);
  }
  _RUzarMirror* aliasOwn = MirrorAlias().Native(utm);
  if (aliasOwn && pyx::OnInstance(utm, MirrorAlias().name().get())) aliasOwn = nullptr;
  py::object alias = aliasOwn ? aliasOwn->Get(_RUzarMirror::kAn) : pyx::Attr(utm, MirrorAlias().name());
  if (alias.is_none() || EndsWithUnderscore(alias)) {
    py::str text(appjobcfg::Value(ext, appjobcfg::V::kAlias));
    if (aliasOwn) {
      aliasOwn->Set_mrAliasName(text);
    } else {
      pyx::SetAttr(utm, "mrAliasName", text);
    }
  }
  py::handle linkCls = LinkClass();
  py::object conn = pyx::IsOwnClass<_AppJobLink>(linkCls) ? pyx::CastNew(std::shared_ptr<_AppJobLink>(new _AppJobLink(utm, ext)))
                                                          : linkCls(utm, ext);
  static const pyx::Hop<_AppJobLink> connected("_isUTConnected");
  if (!hopkit::Truth(connected, conn, [](_AppJobLink& l) { return l._isUTConnected(); })) {
    f_.Set(kXf, py::none());
    f_.Set(kUtm, py::none());
    linkepoch::BumpLink();
    journalface::_XLogFatalEC(EC::FE_00921, Text(K::eLogMsg_AppJob_TID_002, {_GeneralTools::_TypeName(self_)}));
    return;
  }
  py::object prof = hopkit::Value(profile, utm, [](_RUzarMirror& m) { return m.Get(_RUzarMirror::kXp); });
  if (!pyx::IsInstance<_JobSettingsAddon>(prof, pyx::raising) && !pyx::Attr(prof, "isFrozen"_n, pyx::truth)) prof.attr("_AssignProfile"_n)(ext);
  // The two reads through the checks' look-up of the record (the given configuration is most
  // often the extension itself).
  const appjobcfg::Direct& dext = *checked;
  if (dext.Flag(appjobcfg::Q::kMainTask)) {
    main.Commit(xf);
    _CoreCommons::_SetMainXTask(xf);
  }
  py::object sync = ext.ptr() == xtCfg_.ptr() ? dext.FlagValue(appjobcfg::Q::kSyncTask)
                                              : appjobcfg::FlagValue(xtCfg_, appjobcfg::Q::kSyncTask);
  if (_RUzarMirror* m = updateConn.Native(utm); m && !pyx::OnInstance(utm, updateConn.name().get())) {
    m->_MrUpdateConn(conn, uta_, sync);
  } else {
    pyx::Attr(utm, updateConn.name())(conn, uta_, sync);
  }
}

}  // namespace qyr
