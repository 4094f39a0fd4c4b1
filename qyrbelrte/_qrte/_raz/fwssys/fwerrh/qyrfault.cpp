/*
 * Implements the state, kinds and methods of the runtime's Python exception classes, including the
 * wrapper for host exceptions and the task exceptions. Each instance carries one `_QyrXcpState`,
 * which the init functions fill in a chain that ends in `RootImplInit` and `RootBaseInit` for most
 * classes. Many queries read attributes by name instead of the state, so that overrides in
 * subclasses are heard. Bad arguments do not fail a constructor outright: the object gets default
 * values and the misuse is reported, which may raise SystemExit outside release mode. The class
 * objects sit in a table that is filled on registration and read through `ClassOf`.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

#include <atomic>
#include <cstring>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
using K = _ECoreWordingKey;
constexpr const char* kQyrfaultModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault";
// Has to match the tuple built in `Save`: the kind, four common fields and two own slots make
// seven. A further field needs this number, `Save` and `Restore` changed together.
constexpr size_t kSaved = 7;  // entries of a saved state

}  // namespace

// The kind is saved as its number, or None if there is none, so the tuple does not depend on the
// enum class. The order of the items is the contract with `Restore`, which reads them by index.
py::tuple _QyrXcpState::Save() const {
  py::object k = kind ? py::object(py::int_(static_cast<int32_t>(*kind))) : py::none();
  return py::make_tuple(k, tb.get(), cst.get(), msg.get(), encl.get(), own[0].get(), own[1].get());
}

void _QyrXcpState::Restore(py::handle state_) {
  // Size and type are tested before the first field is touched, so a wrong tuple leaves the
  // present state as it was.
  if (!PyTuple_Check(state_.ptr()) || PyTuple_GET_SIZE(state_.ptr()) != static_cast<Py_ssize_t>(kSaved))
    throw py::type_error("invalid state of a runtime exception");
  py::tuple t = py::reinterpret_borrow<py::tuple>(state_);
  kind.reset();
  if (!t[0].is_none()) {
    // The kind may come as an enum member or as the number that `Save` writes. A number is first
    // looked up in the enum, and if that gives no member the kind stays empty.
    py::object m = qyrfault::KindOf(t[0]) ? py::object(t[0]) : pyx::EnumMemberByValue(pyx::EnumClass<_EQyrXcpType>(),
                                                                                    t[0].cast<long long>());
    if (m) kind = qyrfault::KindOf(m);
  }
  tb.exchange(t[1]);
  cst.exchange(t[2]);
  msg.exchange(t[3]);
  encl.exchange(t[4]);
  own[0].exchange(t[5]);
  own[1].exchange(t[6]);
}

namespace qyrfault {

namespace {
// Starts in release mode, so until `SetReleaseMode(false)` is called a misuse is logged but does
// not raise.
std::atomic<bool> gReleaseMode{true};
PyObject* gXcpClasses[detail::kCount] = {};  // strong references, never released

// Borrows a class from the table. Importing the module is expected to register the classes as a
// side effect. The second test catches an import that returned without doing so, for example one
// that is still under way further up the stack, and gives an error instead of a null pointer.
py::object ClassOf(int which) {
  if (!gXcpClasses[which]) pyx::Import(kQyrfaultModule);
  if (!gXcpClasses[which]) throw std::runtime_error("qyrfault: classes not registered");
  return py::reinterpret_borrow<py::object>(gXcpClasses[which]);
}

py::object KindObject(_EQyrXcpType k) { return pyx::EnumObject(k); }

// The host's main thread (the one its signal handlers run on).
bool IsMainThread() { return _PyOS_IsMainThread() != 0; }

// Texts that go into a log line as UTF-8 (characters that have none are escaped).
std::string Utf8Escaped(py::handle text) {
  PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
  if (!b) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
}

// The kind of a runtime exception: its own state where its class keeps the runtime's way
// to it (`xcpType` and the hooks it forwards to), else what the class's `xcpType` answers.
std::optional<_EQyrXcpType> KindOfFault(py::handle self) {
  static PyObject* const kNames[] = {PYX_INTERNED("xcpType"), PYX_INTERNED("_eExceptionType"),
                                     PYX_INTERNED("_eXcpType")};
  auto* fault = reinterpret_cast<PyTypeObject*>(_QyrFault().ptr());
  bool own = PyObject_TypeCheck(self.ptr(), fault);
  // One override among the three names is enough to give up the short way, because `xcpType` may
  // get its answer from either of the two hooks.
  for (PyObject* n : kNames) own = own && !pyx::Overrides(self, fault, n);
  if (own) {
    if (auto st = StateOf(self)) return st->kind;
  }
  return KindOf(pyx::Attr(self, "xcpType"_n));
}

// A kind flag (`_isLogXcp`, ...) of a runtime exception: `fromKind_` of the kind in its
// state where its class keeps the flag as _QyrFault binds it, what the flag answers by name
// otherwise (a Python override, a subclass that forwards it elsewhere, a stand-in).
template <class F>
bool KindFlag(py::handle xcp_, const pyx::Name& name_, F&& fromKind_) {
  auto* fault = reinterpret_cast<PyTypeObject*>(_QyrFault().ptr());
  // A flag replaced on _QyrFault itself (a patch) is no longer the bound one.
  if (PyObject_TypeCheck(xcp_.ptr(), fault) && !pyx::Overrides(xcp_, fault, name_.get()) &&
      pyx::IsCppMember(_PyType_Lookup(fault, name_.get())))
    return fromKind_(KindOfFault(xcp_));
  return pyx::Attr(xcp_, name_, pyx::truth);
}
// An empty optional compares unequal to every kind, so an exception that has lost its kind in a
// clean-up answers false here.
template <_EQyrXcpType K>
bool Is(std::optional<_EQyrXcpType> k_) { return k_ == K; }

// The anonymous error code of the logging definitions (an integer equal to it).
bool IsAnonymousCode(py::handle ec) {
  // bool is a subclass of int in Python, so without the second test True and False would be taken
  // for error codes.
  if (!PyLong_Check(ec.ptr()) || PyBool_Check(ec.ptr())) return false;
  int overflow = 0;
  // An integer too large for long long gives -1 with `overflow` set and no Python error, so it
  // passes the error test and is turned down by the `overflow` test at the end.
  long long v = PyLong_AsLongLongAndOverflow(ec.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return overflow == 0 && _LogErrorCode::_IsAnonymousErrorCode(v);
}
}  // namespace

py::handle TaskXcpInterface() {
  static pyx::OnceObject cls;
  // The interface is imported when it is first asked for and not when this module loads, so
  // loading does not depend on the API package.
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte.api", "ITaskException"); });
}

bool IsLogFault(py::handle xcp_) { return KindFlag(xcp_, "_isLogXcp"_n, Is<_EQyrXcpType::eJournalFault>); }
bool IsDieFault(py::handle xcp_) { return KindFlag(xcp_, "_isDieXcp"_n, Is<_EQyrXcpType::eDieException>); }
bool IsVSystemExitFault(py::handle xcp_) {
  return KindFlag(xcp_, "_isVSystemExitXcp"_n, Is<_EQyrXcpType::eVSystemExitException>);
}
// Relies on the numbering of the enum: a kind counts as a wrapped host exception when its number
// is that of `eBaseException` or higher. A new kind of another sort must therefore get a lower
// number.
bool IsQyrBaseFault(py::handle xcp_) {
  return KindFlag(xcp_, "isQyrBaseXcp"_n, [](std::optional<_EQyrXcpType> k_) {
    return k_ && static_cast<int32_t>(*k_) >= static_cast<int32_t>(_EQyrXcpType::eBaseException);
  });
}

// ---- kinds ------------------------------------------------------------------------------

const char* KindName(_EQyrXcpType k) {
  switch (k) {
// Builds the case label and the returned text from the same token, so they cannot drift apart. A
// value without a line here yields the empty string, which `CompactName` allows for.
#define QYR_K(n) case _EQyrXcpType::n: return #n;
    QYR_K(eVSystemExitException) QYR_K(eDieException) QYR_K(eJournalFault) QYR_K(eInternalErrorException)
    QYR_K(eXTaskException) QYR_K(eXTaskDieException) QYR_K(eBaseException) QYR_K(eBaseExceptionAssertionErrorr)
    QYR_K(eBaseExceptionAttributeError) QYR_K(eBaseExceptionNameError) QYR_K(eBaseExceptionOSError)
    QYR_K(eBaseExceptionPermissionError) QYR_K(eBaseExceptionSyntaxError) QYR_K(eBaseExceptionSystemError)
    QYR_K(eBaseExceptionSystemExit) QYR_K(eBaseExceptionTypeError) QYR_K(eBaseExceptionFileNotFoundError)
    QYR_K(eBaseExceptionKeyboardInterrupt) QYR_K(eBaseExceptionVSystemExit)
#undef QYR_K
  }
  return "";
}

// Shortens a kind for display. `eBaseExceptionTypeError` lies above `eBaseException` and starts
// with its name, so that prefix goes and TypeError is left. `eJournalFault` loses just its first
// letter and becomes JournalFault, and `eBaseException` itself becomes BaseException.
std::string CompactName(_EQyrXcpType k) {
  static constexpr const char* kBase = "eBaseException";
  std::string name = KindName(k);
  if (static_cast<int32_t>(k) > static_cast<int32_t>(_EQyrXcpType::eBaseException) && name.rfind(kBase, 0) == 0)
    return name.substr(std::strlen(kBase));
  // The empty name is returned as it is, because `substr(1)` on an empty string throws.
  return name.empty() ? name : name.substr(1);
}

// Accepts members of the kind enum and answers nothing for None, for objects of other types and
// for members whose value is no integer. A bare number is turned down too, which is why `Restore`
// looks up the member first.
std::optional<_EQyrXcpType> KindOf(py::handle member_) {
  if (pyx::IsNone(member_)) return std::nullopt;
  if (!pyx::IsInstance(member_, pyx::EnumClass<_EQyrXcpType>())) return std::nullopt;
  py::object v = pyx::EnumMemberValue(member_);
  if (!PyLong_Check(v.ptr())) return std::nullopt;
  return static_cast<_EQyrXcpType>(v.cast<int32_t>());
}

// ---- classes ----------------------------------------------------------------------------

py::object _QyrXcpRootBase() { return ClassOf(detail::kRootBase); }
py::object _QyrXcpRootImpl() { return ClassOf(detail::kRootImpl); }
py::object _QyrFault() { return ClassOf(detail::kFault); }
py::object _QyrBaseException() { return ClassOf(detail::kBaseXcp); }
py::object _XTaskXcpImpl() { return ClassOf(detail::kXTaskImpl); }
py::object _XTaskXcpBase() { return ClassOf(detail::kXTaskBase); }

bool IsRuntimeXcp(py::handle obj_) { return pyx::IsInstance(obj_, _QyrXcpRootBase()); }
bool IsFault(py::handle obj_) { return pyx::IsInstance(obj_, _QyrFault()); }

py::object MakeSubclass(const std::string& name_, py::handle base_, const std::string& module_) {
  // The state slot's shield is a descriptor of the root, which every subclass inherits.
  return pyx::MakeClass(name_, py::make_tuple(base_), module_);
}

// ---- state ------------------------------------------------------------------------------

std::shared_ptr<_QyrXcpState> StateOf(py::handle self_) {
  // Tests from cheap to specific and returns null instead of throwing, so it can be asked about an
  // arbitrary object. `State` is the variant for callers that need a state to go on.
  if (!self_ || !PyExceptionInstance_Check(self_.ptr()) || !IsRuntimeXcp(self_)) return nullptr;
  return pyx::GetImpl<_QyrXcpState>(self_);
}

std::shared_ptr<_QyrXcpState> State(py::handle self_) {
  if (auto st = StateOf(self_)) return st;
  return pyx::RequireImpl<_QyrXcpState>(self_);
}

// Keeps a state that is already there. The init functions call this one after another on the same
// object, and `WrapInit` and `XTaskImplInit` fill their own slots before the base part runs. A
// fresh state at each step would lose those values.
std::shared_ptr<_QyrXcpState> EnsureState(py::handle self_) {
  if (auto st = StateOf(self_)) return st;
  auto st = std::make_shared<_QyrXcpState>();
  pyx::SetImpl(self_, py::cast(st));
  return st;
}

// ---- construction -----------------------------------------------------------------------

void RootBaseInit(py::handle self_, py::handle xcpMsg_) {
  EnsureState(self_);
  // Calls `__init__` on Exception itself and passes `self_` along. Looking it up on the instance
  // would find the subclass's `__init__` again and recurse.
  pyx::CallAttr(PyExc_Exception, "__init__"_n, self_, pyx::BorrowOrNone(xcpMsg_));
}

void RootImplInit(py::handle self_, py::handle eXcpType_, py::handle xcpMsg_, py::handle tb_, py::handle cst_) {
  auto st = EnsureState(self_);
  st->tb.exchange(pyx::BorrowOrNone(tb_));
  st->cst.exchange(pyx::BorrowOrNone(cst_));
  st->msg.exchange(pyx::BorrowOrNone(xcpMsg_));
  // Anything that is not a kind becomes `eBaseException`. The refusals in `FaultInit` and
  // `WrapInit` pass None and so still leave an object with a kind.
  st->kind = KindOf(eXcpType_).value_or(_EQyrXcpType::eBaseException);
  RootBaseInit(self_, xcpMsg_);
}

// Checks the arguments in a fixed order and stops at the first bad one: the kind, the type of the
// message, the type of the traceback, then the enclosed exception. The fields are filled after the
// last check.
void FaultInit(py::handle self_, py::handle eXcpType_, py::handle xcpMsg_, py::handle tb_, py::handle enclXcp_) {
  auto st = EnsureState(self_);
  // Drops an enclosed exception left from an earlier `__init__`, so that a refused object does not
  // keep it.
  st->encl.reset();
  auto kind = KindOf(eXcpType_);
  // The base part is set up before the report because `ReportMisuse` may throw. Whoever still
  // holds the object can then query it.
  auto refuse = [&](K id, std::vector<py::object> args) {
    RootImplInit(self_, py::none(), py::none(), py::none(), py::none());
    ReportMisuse(MisuseText(id, args));
  };
  py::str kname(kind ? KindName(*kind) : "");
  if (!kind) return refuse(K::eLogMsg_QyrFault_TID_001, {pyx::BorrowOrNone(eXcpType_)});
  if (!pyx::IsNone(xcpMsg_) && !PyUnicode_Check(xcpMsg_.ptr()))
    return refuse(K::eLogMsg_QyrFault_TID_002, {kname, pyx::BorrowOrNone(xcpMsg_)});
  if (!pyx::IsNone(tb_) && !PyUnicode_Check(tb_.ptr())) return refuse(K::eLogMsg_QyrFault_TID_003, {kname, pyx::BorrowOrNone(tb_)});
  const bool enclGiven = !pyx::IsNone(enclXcp_);
  if (enclGiven && !PyExceptionInstance_Check(enclXcp_.ptr()))
    return refuse(K::eLogMsg_QyrFault_TID_004, {kname, pyx::BorrowOrNone(enclXcp_)});
  const bool enclFault = enclGiven && IsFault(enclXcp_);
  // A runtime exception may be enclosed if it is a log exception or a virtual system exit. For
  // instance, a die exception is refused. Host exceptions such as ValueError skip this test.
  if (enclFault && !IsLogFault(enclXcp_) && !IsVSystemExitFault(enclXcp_))
    return refuse(K::eLogMsg_QyrFault_TID_005, {kname, pyx::BorrowOrNone(enclXcp_)});

  py::object msg;
  // A given message wins. Otherwise an enclosed runtime exception supplies its `shortMessage` and
  // a host exception its text, so enclosing ValueError("bad") gives the message bad.
  if (!pyx::IsNone(xcpMsg_)) msg = pyx::BorrowOrNone(xcpMsg_);
  else if (enclFault) msg = TextForm(pyx::Attr(enclXcp_, "shortMessage"_n));
  else msg = TextForm(enclXcp_);
  // ValueError() without arguments has an empty text, and the dash stands in for it so the message
  // is not blank.
  if (py::len(msg) == 0) msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  st->encl.exchange(pyx::BorrowOrNone(enclXcp_));
  RootImplInit(self_, eXcpType_, msg, tb_, py::none());
}

// ---- runtime exception ------------------------------------------------------------------

bool IsReleaseMode() { return gReleaseMode.load(std::memory_order_acquire); }
// May be called before the classes are registered. The flag is then set on its own and the class
// attribute is left out.
void SetReleaseMode(bool b) {
  gReleaseMode.store(b, std::memory_order_release);
  // The class attribute shows the mode; the flag above is what the reports read.
  if (gXcpClasses[detail::kFault]) py::setattr(gXcpClasses[detail::kFault], kReleaseModeAttr, py::bool_(b));
}

// Logs first in each case, then raises SystemExit if three things hold together: the caller allows
// it, release mode is off and this is the main thread. Callers must be ready for both a return and
// a throw, so they finish their own state beforehand and return right after.
void ReportMisuse(py::handle msg_, bool bMayRaise_) {
  py::str text = TextForm(msg_);
  plainjournalface::_LogBadUseEC(_EFwErrorCode::FE_00021, Utf8Escaped(text));
  // A SystemExit on another thread would end that thread without a trace.
  if (!bMayRaise_ || IsReleaseMode() || !IsMainThread()) return;
  // The message is the one argument, also when it is none or a tuple.
  py::object x = pyx::BorrowOrNone(PyExc_SystemExit)(pyx::BorrowOrNone(msg_));
  // The instance is made beforehand because Python would spread a tuple set as the error value
  // over several constructor arguments, and would call the constructor without any for None.
  PyErr_SetObject(PyExc_SystemExit, x.ptr());
  throw py::error_already_set();
}

void _RaiseSystemExit(py::handle msg_) { ReportMisuse(msg_, true); }

py::str MisuseText(_ECoreWordingKey id_, const std::vector<py::object>& args_) {
  std::vector<py::object> texts;
  texts.reserve(args_.size());
  // Arguments become text through `TextForm`, so one whose `__str__` fails shows up as a
  // placeholder and does not stop the report about it.
  for (const auto& a : args_) texts.push_back(TextForm(a));
  return _CoreWordingVault::FormatTextPy(id_, texts);
}

py::str TextForm(py::handle obj_) {
  // A null handle is treated like None and gives the text None.
  PyObject* s = PyObject_Str(obj_ ? obj_.ptr() : Py_None);
  if (s) return py::reinterpret_steal<py::str>(s);
  // A text form that fails is shown as unknown; an interrupt or exit passes on.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
  return py::str("<?>");
}

// Text of an exception for use inside reports, where a failure must not hide the report. It tries
// `ToString`, then the stored message, then the short name of the kind, and ends with a dash. A
// `ToString` that returns something other than a string also moves on to the next step.
py::str SafeStr(py::handle self_) {
  try {
    py::object r = pyx::CallAttr(self_, "ToString"_n);
    if (PyUnicode_Check(r.ptr())) return py::reinterpret_steal<py::str>(r.release());
  } catch (py::error_already_set& e) {
    // SystemExit does not derive from Exception, so it needs its own test. It can come from a
    // misuse report inside `ToString`. A KeyboardInterrupt matches neither and is passed on.
    if (!e.matches(PyExc_Exception) && !e.matches(PyExc_SystemExit)) throw;
  }
  if (auto st = StateOf(self_)) {
    py::object m = st->msg.get();
    if (PyUnicode_Check(m.ptr())) return py::reinterpret_steal<py::str>(m.release());
    if (st->kind) return py::str(CompactName(*st->kind));
  }
  return py::str(_CommonDefines::_CHAR_SIGN_DASH);
}

py::object WrapHostException(py::handle baseXcp_, py::handle tb_, py::handle taskID_) {
  return _QyrBaseException()(pyx::BorrowOrNone(baseXcp_), py::arg("tb_") = pyx::BorrowOrNone(tb_), py::arg("taskID_") = pyx::BorrowOrNone(taskID_));
}

void Raise(py::handle xcp_) {
  // The Python error has to be set first, since `error_already_set` picks up the pending error
  // when it is constructed.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr())), xcp_.ptr());
  throw py::error_already_set();
}

// ---- module functions -------------------------------------------------------------------

bool _IsLogXcp(py::handle xx_) { return IsFault(xx_) && IsLogFault(xx_); }

bool _HMETA(py::handle xcp_) {
  if (!pyx::IsInstance(xcp_, TaskXcpInterface())) return false;
  std::string qual = pyx::Str(pyx::Attr(py::type::handle_of(xcp_), "__qualname__"_n));
  // Judges a nested class by its outermost one: Outer.Inner is compared as Outer. Without a
  // separator `find` gives npos and the whole name is compared.
  std::string first = qual.substr(0, qual.find(_CommonDefines::_CHAR_SIGN_DOT));
  return first == kFrontEndTaskXcpClass;
}

bool _IsXTXcp(py::handle xx_) { return _HMETA(xx_) || pyx::IsInstance(xx_, _XTaskXcpBase()); }

// What `_HMETA` accepts counts as a die exception without a further question. For the
// `_XTaskXcpBase` family the object's own `_isDieXcp` decides.
bool _IsXTDieXcp(py::handle xx_) {
  if (_HMETA(xx_)) return true;
  return pyx::IsInstance(xx_, _XTaskXcpBase()) && pyx::Attr(xx_, "_isDieXcp"_n, pyx::truth);
}

// ---- methods of the classes -------------------------------------------------------------

namespace detail {

// The reference taken here keeps the class alive for good, which is what allows `ClassOf` to
// borrow from the table later.
void RegisterClass(int which_, py::handle cls_) { gXcpClasses[which_] = cls_.inc_ref().ptr(); }

// Accepts two forms: a pair of attribute dictionary and saved state, or the attributes alone. None
// stands for a part that is absent. Without a saved state the object keeps the one it has.
void SetStateFrom(py::handle self_, py::handle state_) {
  py::object attrs = pyx::BorrowOrNone(state_), saved = py::none();
  if (PyTuple_Check(state_.ptr()) && PyTuple_GET_SIZE(state_.ptr()) == 2) {
    attrs = pyx::BorrowOrNone(PyTuple_GET_ITEM(state_.ptr(), 0));
    saved = pyx::BorrowOrNone(PyTuple_GET_ITEM(state_.ptr(), 1));
  }
  if (!attrs.is_none()) {
    if (!PyDict_Check(attrs.ptr())) throw py::type_error("invalid state of a runtime exception");
    py::object dict = pyx::Attr(self_, "__dict__"_n);
    if (PyDict_Update(dict.ptr(), attrs.ptr()) != 0) throw py::error_already_set();
  }
  if (saved.is_none()) return;
  // A state of its own, also for a shallow copy: two exceptions never share one.
  auto st = std::make_shared<_QyrXcpState>();
  // Copies by way of the tuple form: the new state is a separate object, while the message,
  // traceback and enclosed exception in it are the same Python objects as in the source.
  st->Restore(saved.cast<std::shared_ptr<_QyrXcpState>>()->Save());
  pyx::SetImpl(self_, py::cast(st));
}

// The numbers 0, 1 and 2 select traceback, callstack and message, and any other number gives the
// kind. The bindings have to use the same numbers.
py::object Field(py::handle self_, int which_) {
  auto st = State(self_);
  switch (which_) {
    case 0: return st->tb.get();
    case 1: return st->cst.get();
    case 2: return st->msg.get();
    default: return st->kind ? KindObject(*st->kind) : py::none();
  }
}

// A die exception counts as a task exception as well, so this is true for both kinds while
// `RootImplIsXTaskDie` is true for one of them.
bool RootImplIsXTask(py::handle self_) {
  auto k = State(self_)->kind;
  return k && (*k == _EQyrXcpType::eXTaskException || *k == _EQyrXcpType::eXTaskDieException);
}

bool RootImplIsXTaskDie(py::handle self_) { return State(self_)->kind == _EQyrXcpType::eXTaskDieException; }

py::object RootImplTypeName(py::handle self_) {
  auto k = State(self_)->kind;
  return k ? py::object(py::str(CompactName(*k))) : py::none();
}

// Equality is identity unless the class offers the hook. Its result is returned as it comes,
// without being turned into a bool.
py::object FaultEq(py::handle self_, py::handle rhs_) {
  py::object hook = pyx::Attr(self_, kIsEqualHook, pyx::orValue(Py_None));
  if (!hook.is_none()) return hook(pyx::BorrowOrNone(rhs_));
  return py::bool_(self_.ptr() == rhs_.ptr());
}

bool FaultIsQyrBaseXcp(py::handle self_) {
  auto k = KindOfFault(self_);
  return k && static_cast<int32_t>(*k) >= static_cast<int32_t>(_EQyrXcpType::eBaseException);
}

bool FaultKindIs(py::handle self_, _EQyrXcpType k_) { return KindOfFault(self_) == k_; }

py::object FaultErrorCode(py::handle self_) {
  // The hooks of the kinds, read by name (each kind answers its own).
  if (pyx::Attr(self_, "uniqueID"_n).is_none()) return py::none();
  if (IsLogFault(self_)) {
    py::object fe = pyx::Attr(self_, "_enclosedFatalEntry"_n);
    return fe.is_none() ? py::none() : pyx::Attr(fe, "errorCode"_n);
  }
  if (IsDieFault(self_)) {
    // A die exception has no code of its own and passes on that of the log exception it encloses.
    py::object lx = pyx::Attr(self_, "_enclosedLogXcp"_n);
    return lx.is_none() ? py::none() : pyx::Attr(lx, "errorCode"_n);
  }
  return py::none();
}

py::object FaultEnclosedFatalEntry(py::handle self_) {
  py::object lx = pyx::Attr(self_, "_enclosedLogXcp"_n);
  return lx.is_none() ? py::none() : pyx::Attr(lx, "_enclosedFatalEntry"_n);
}

py::object FaultEnclosedXcp(py::handle self_) {
  auto st = State(self_);
  py::object e = st->encl.get();
  // A missing unique id marks an enclosed runtime exception as cleaned up elsewhere. Host
  // exceptions have no such id and are returned untested. Reading this property can therefore
  // change the state.
  if (!e.is_none() && IsFault(e) && pyx::Attr(e, "uniqueID"_n).is_none()) {
    // A stale enclosed runtime exception is forgotten.
    st->encl.reset();
    return py::none();
  }
  return e;
}

py::object FaultEnclosedLogXcp(py::handle self_) {
  // Reads by name, so the getter drops a stale exception before the type is tested here. A host
  // exception gives None.
  py::object e = pyx::Attr(self_, "_enclosedXcp"_n);
  return (!e.is_none() && IsFault(e)) ? e : py::none();
}

void FaultCleanUp(py::handle self_) {
  auto st = State(self_);
  // The empty kind marks a finished clean-up, so a repeated call does nothing.
  if (!st->kind) return;
  py::object e = st->encl.get();
  if (!e.is_none() && IsFault(e)) hopkit::CleanUp(e);
  // The old values move into locals and are released when the function ends. By then the kind and
  // the fields are empty, so Python code run by that release meets an exception that is already
  // cleaned up.
  py::object tb = st->tb.exchange(py::object()), msg = st->msg.exchange(py::object());
  st->kind.reset();
  py::object encl = st->encl.exchange(py::object());
}

void FaultSetEnclosedLogXcp(py::handle self_, py::handle enclXcp_) {
  auto st = State(self_);
  // The enclosed exception can be set once. An empty slot and one holding None both count as free,
  // and a second attempt is reported and leaves the first exception in place.
  if (!st->encl.empty() && !st->encl.get().is_none()) {
    ReportMisuse(MisuseText(K::eLogMsg_QyrFault_TID_006, {SafeStr(self_)}));
    return;
  }
  if (!IsFault(enclXcp_) || !IsLogFault(enclXcp_)) {
    auto k = KindOfFault(self_);
    py::object kn = k ? py::object(py::str(CompactName(*k))) : py::none();
    ReportMisuse(MisuseText(K::eLogMsg_QyrFault_TID_007, {kn, pyx::BorrowOrNone(enclXcp_)}));
    return;
  }
  st->encl.exchange(pyx::BorrowOrNone(enclXcp_));
}

// The wrapped-host kind of a host exception (instance tests in the fixed order).
static _EQyrXcpType HostKind(py::handle x) {
  // The order matters because the first match wins. PermissionError and FileNotFoundError derive
  // from OSError and must stand before it, or both would be reported as plain OSError. A
  // ValueError matches no row and gets `eBaseException`.
  const std::pair<PyObject*, _EQyrXcpType> order[] = {
      {PyExc_AssertionError, _EQyrXcpType::eBaseExceptionAssertionErrorr},
      {PyExc_AttributeError, _EQyrXcpType::eBaseExceptionAttributeError},
      {PyExc_PermissionError, _EQyrXcpType::eBaseExceptionPermissionError},
      {PyExc_NameError, _EQyrXcpType::eBaseExceptionNameError},
      {PyExc_FileNotFoundError, _EQyrXcpType::eBaseExceptionFileNotFoundError},
      {PyExc_OSError, _EQyrXcpType::eBaseExceptionOSError},
      {PyExc_SyntaxError, _EQyrXcpType::eBaseExceptionSyntaxError},
      {PyExc_SystemError, _EQyrXcpType::eBaseExceptionSystemError},
      {PyExc_SystemExit, _EQyrXcpType::eBaseExceptionSystemExit},
      {PyExc_TypeError, _EQyrXcpType::eBaseExceptionTypeError},
      {PyExc_KeyboardInterrupt, _EQyrXcpType::eBaseExceptionKeyboardInterrupt},
  };
  for (const auto& [c, k] : order)
    if (pyx::IsInstance(x, c)) return k;
  return _EQyrXcpType::eBaseException;
}

void WrapInit(py::handle self_, py::handle baseXcp_, py::handle tb_, py::handle taskID_) {
  auto st = EnsureState(self_);
  // Clears both slots in case `__init__` runs a second time, so a refusal cannot leave the ids of
  // the earlier run behind.
  st->own[kWrapTaskID].reset();
  st->own[kWrapUniqueID].reset();
  // A refused wrapper keeps the base part's defaults, so that its queries answer.
  auto refuse = [&](K id) {
    st->encl.reset();
    RootImplInit(self_, py::none(), py::none(), py::none(), py::none());
    ReportMisuse(MisuseText(id, {pyx::BorrowOrNone(baseXcp_)}));
  };
  const bool fault = IsFault(baseXcp_);
  // Of the runtime's own exceptions, the virtual system exit is the one that may be wrapped.
  if (fault && !IsVSystemExitFault(baseXcp_)) return refuse(K::eLogMsg_QyrFault_TID_008);
  if (pyx::IsNone(baseXcp_) || !PyExceptionInstance_Check(baseXcp_.ptr())) return refuse(K::eLogMsg_QyrFault_TID_009);
  st->own[kWrapTaskID].exchange(pyx::BorrowOrNone(taskID_));
  // The id is drawn after the checks above, so a wrapper they refuse has none. `WrapClone` and
  // `WrapCleanUp` take the missing id as a sign that there is nothing to do.
  st->own[kWrapUniqueID].exchange(py::int_(_LogUniqueID::_GetNextUniqueID()));
  _EQyrXcpType kind = fault ? _EQyrXcpType::eBaseExceptionVSystemExit : HostKind(baseXcp_);
  // No message is passed, so `FaultInit` derives it from the wrapped exception.
  FaultInit(self_, KindObject(kind), py::none(), tb_, baseXcp_);
}

bool WrapIsEqual(py::handle self_, py::handle rhs_) {
  // Only a live wrapper can equal another.
  if (pyx::IsNone(rhs_) || !pyx::IsInstance(rhs_, _QyrBaseException())) return false;
  if (pyx::Attr(rhs_, "xcpType"_n).is_none()) return false;
  bool res = true;
  // Unique id and task id are left out of the comparison, so a clone can equal its source. Host
  // exceptions normally compare by identity: two wrappers of the same ValueError object can be
  // equal, but wrappers of two separate ValueError("bad") objects are not.
  for (const pyx::Name* a : {&"xcpType"_n, &"message"_n, &"traceback"_n, &"_enclosedXcp"_n})
    res = pyx::Attr(self_, *a).equal(pyx::Attr(rhs_, *a)) && res;
  return res;
}

void WrapSetTaskID(py::handle self_, py::handle taskID_) {
  auto st = State(self_);
  // The first task id stays: after 5 has been set, a later call with 7 changes nothing.
  if (st->own[kWrapTaskID].get().is_none()) st->own[kWrapTaskID].exchange(pyx::BorrowOrNone(taskID_));
}

py::object WrapClone(py::handle self_) {
  // A cleaned-up or refused wrapper has no unique id and nothing to copy.
  if (pyx::Attr(self_, "xcpType"_n).is_none() || pyx::Attr(self_, "uniqueID"_n).is_none()) return py::none();
  py::object c = _QyrBaseException()(pyx::Attr(self_, "_enclosedXcp"_n), py::arg("tb_") = pyx::Attr(self_, "traceback"_n),
                                     py::arg("taskID_") = pyx::Attr(self_, "dtaskUID"_n));
  if (pyx::Attr(c, "xcpType"_n).is_none()) {
    hopkit::CleanUp(c);
    return py::none();
  }
  auto cst = State(c);
  cst->own[kWrapTaskID].exchange(pyx::Attr(self_, "dtaskUID"_n));
  // The constructor drew a new unique id for the copy. It is replaced by that of the source, so
  // both are known under the same id. The wrapped exception is shared, not copied.
  cst->own[kWrapUniqueID].exchange(pyx::Attr(self_, "uniqueID"_n));
  return c;
}

py::str WrapToString(py::handle self_) {
  py::str s = _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_010, {pyx::Attr(self_, "uniqueID"_n)});
  py::object tid = pyx::Attr(self_, "dtaskUID"_n);
  if (!tid.is_none()) s = py::str(s + _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_010, {tid}));
  py::object encl = pyx::Attr(self_, "_enclosedXcp"_n);
  py::object name;
  if (!encl.is_none()) {
    // The name of the wrapped object's type says more than the kind: a wrapped ValueError is shown
    // as ValueError although its kind is `eBaseException`. The kind is the fallback once the
    // wrapped exception is gone.
    name = pyx::Attr(py::type::handle_of(encl), "__name__"_n);
  } else {
    auto k = KindOfFault(self_);
    name = k ? py::object(py::str(CompactName(*k))) : py::object(py::str(_CommonDefines::_STR_NONE));
  }
  py::object tb = pyx::Attr(self_, "traceback"_n);
  py::object trace = tb.is_none() ? py::object(py::str(_CommonDefines::_CHAR_SIGN_DASH)) : tb;
  return py::str(s + _CoreWordingVault::FormatTextPy(K::eQyrFault_QyrBaseException_ToString_01,
                                                     {name, TextForm(pyx::Attr(self_, "message"_n)), TextForm(trace)}));
}

void WrapCleanUp(py::handle self_) {
  auto st = State(self_);
  // Without a unique id the wrapper was cleaned up before, or was refused, and is left as it is.
  if (st->own[kWrapUniqueID].get().is_none()) return;
  st->own[kWrapTaskID].reset();
  st->own[kWrapUniqueID].reset();
  FaultCleanUp(self_);
}

void XTaskImplInit(py::handle self_, py::handle uid_, py::handle xm_, py::handle ec_, py::handle tb_,
                   py::handle cst_, py::handle bDieXcp_, py::handle clone_) {
  auto st = EnsureState(self_);
  st->own[kXTaskEC].reset();
  st->own[kXTaskUID].reset();
  py::object msg, ec, tb, cst, uid;
  bool die = false;
  // With `clone_` given, the values come from it and the other arguments are ignored. They are
  // read by attribute name, so the getters of the source decide what is copied.
  if (!pyx::IsNone(clone_)) {
    msg = pyx::Attr(clone_, "_message"_n);
    ec = pyx::Attr(clone_, "errorCode"_n);
    tb = pyx::Attr(clone_, "_traceback"_n);
    cst = pyx::Attr(clone_, "_callstack"_n);
    uid = pyx::Attr(clone_, "uniqueID"_n);
    die = pyx::Attr(clone_, "_isXTaskDieException"_n, pyx::truth);
  } else {
    msg = pyx::BorrowOrNone(xm_), ec = pyx::BorrowOrNone(ec_), tb = pyx::BorrowOrNone(tb_), cst = pyx::BorrowOrNone(cst_), uid = pyx::BorrowOrNone(uid_);
    die = pyx::Truth(bDieXcp_);
  }
  // The own slots are filled before the base part runs, which works because `EnsureState` in
  // `RootImplInit` finds this same state again.
  st->own[kXTaskEC].exchange(ec);
  st->own[kXTaskUID].exchange(uid);
  RootImplInit(self_, KindObject(die ? _EQyrXcpType::eXTaskDieException : _EQyrXcpType::eXTaskException), msg, tb,
               cst);
}

py::str XTaskImplStr(py::handle self_) {
  py::str s = _CoreWordingVault::FormatTextPy(K::eQyrFault_XTaskExceptionBase_ToString_01,
                                              {TextForm(pyx::Attr(self_, "_uniqueID"_n))});
  py::object ec = pyx::Attr(self_, "_errorCode"_n);
  // The code appears in square brackets after the id, such as [42]. It is left out if there is
  // none or if it is the anonymous code, which would tell the reader nothing.
  if (!ec.is_none() && !IsAnonymousCode(ec))
    s = py::str(s + py::str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET) + TextForm(ec) + py::str("]"));
  s = py::str(s + py::str(_CommonDefines::_CHAR_SIGN_SPACE) + TextForm(pyx::Attr(self_, "_message"_n)));
  py::object cst = pyx::Attr(self_, "_callstack"_n);
  // Trailing white space of the callstack is cut so that the text does not end in blank lines.
  if (!cst.is_none())
    s = py::str(s + _CoreWordingVault::FormatTextPy(K::eJournalItem_ToString_01, {pyx::CallAttr(TextForm(cst), "rstrip"_n)}));
  return s;
}

// An implementation object is used as it is and so shared with whoever passed it. Anything else is
// reduced to its text: ValueError("bad") becomes a new implementation object with the message bad,
// and its type and traceback are not carried over.
py::object XTaskBaseValidate(py::handle xcp_) {
  if (pyx::IsInstance(xcp_, _XTaskXcpImpl())) return pyx::BorrowOrNone(xcp_);
  return _XTaskXcpImpl()(py::arg("xm_") = TextForm(xcp_));
}

void XTaskBaseInit(py::handle self_, py::handle xcp_) {
  auto st = EnsureState(self_);
  st->own[kXTaskView].exchange(XTaskBaseValidate(xcp_));
  // The base gets None because the message belongs to the implementation object stored in the slot
  // above.
  RootBaseInit(self_, py::none());
}

// The slot is None when the state exists but `XTaskBaseInit` has not filled it. A clear TypeError
// is raised then, so callers can use the result without a test of their own.
py::object XTaskBaseImpl(py::handle self_) {
  py::object x = State(self_)->own[kXTaskView].get();
  if (x.is_none()) throw py::type_error("_XTaskXcpBase object not initialised");
  return x;
}

}  // namespace detail
}  // namespace qyrfault
}  // namespace qyr
