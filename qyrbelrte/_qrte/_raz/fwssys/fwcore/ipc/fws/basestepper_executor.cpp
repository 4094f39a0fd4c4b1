// The API executor (one callback of one runnable: construction, call, answer check,
// exception handling) and the external-queue entry.
#include <vector>

#include <pybind11/pybind11.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreforkroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corejournalrelay.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/pacerport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace basestepper;

namespace {

py::handle CoreInvocableClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.base.coreinvocable", "_CoreInvocable"); });
}

py::handle ApiModule() { return pyx::Import("qyrbelrte.api"); }

// A callback wrapper that says it is valid: the runtime's own in C++, another by attribute.
bool ValidInvocable(py::handle cb_) {
  if (const _CoreInvocable* w = pyx::As<_CoreInvocable>(cb_, pyx::exactly)) return w->isValid();
  static const pyx::Name kValid{"isValid"};
  return pyx::IsInstance(cb_, CoreInvocableClass()) && pyx::Attr(cb_, kValid, pyx::truth);
}

// An answer of a command type: the front end's commands or the runtime's own.
bool IsCommand(py::handle v_) {
  static pyx::OnceObject own;
  py::handle ownCls = own.Get([] { return pyx::EnumClass<_EExecutionCmdID>(); });
  if (Py_TYPE(v_.ptr()) == reinterpret_cast<PyTypeObject*>(ownCls.ptr())) return true;
  static const pyx::Name kCmd{"EExecutionCmdID"};
  // After every callback: the front end's class read from its module's dictionary at each
  // use (the module is the one its import keeps), by the look-up where that cannot tell.
  static const py::handle api = ApiModule();
  // The class the dictionary held at the version it has now (any change of the dictionary
  // gives it a new version): a member of exactly that class is a command without the read.
  // Read and written with the GIL held; the class is borrowed from the dictionary.
  static struct {
    uint64_t version = 0;
    PyObject* cls = nullptr;
  } kept;
  py::object frontCls;
  if (Py_IS_TYPE(api.ptr(), &PyModule_Type)) {
    PyObject* d = PyModule_GetDict(api.ptr());
    const uint64_t version = msgids::DictVersion(d);
    if (kept.cls && kept.version == version && Py_TYPE(v_.ptr()) == reinterpret_cast<PyTypeObject*>(kept.cls))
      return true;
    if (PyObject* c = PyDict_GetItemWithError(d, kCmd.get())) {
      frontCls = py::reinterpret_borrow<py::object>(c);
      kept.cls = PyType_Check(c) ? c : nullptr;
      kept.version = version;
    } else if (PyErr_Occurred()) {
      throw py::error_already_set();
    }
  }
  if (!frontCls) frontCls = pyx::Attr(api, kCmd);
  return pyx::IsInstance(v_, frontCls) || pyx::IsInstance(v_, ownCls);
}

// The formatted traceback of a caught exception, taken while it is the exception being
// handled.
std::string TracebackOf(const py::error_already_set& e_) {
  pyx::HandledException handled(pyx::CaughtException(e_));
  return journalface::_GetFormattedTraceback();
}

// The guide's field of a single execution tag, in the order the selection compares.
std::optional<_ARblApiGuide::Field> CallbackField(int64_t tag_) {
  using T = _ERblApiFuncTag;
  using G = _ARblApiGuide;
  static const std::pair<T, G::Field> rows[] = {
      {T::eRFTRunExecutable, G::kPhxr},          {T::eRFTSetUpExecutable, G::kPhxs},
      {T::eRFTProcessExternalMsg, G::kPhxxm},    {T::eRFTProcessInternalMsg, G::kPhxim},
      {T::eRFTOnTimeoutExpired, G::kNt},         {T::eRFTTearDownExecutable, G::kPhxt},
      {T::eRFTProcessExternalQueue, G::kPhxxq},  {T::eRFTProcessInternalQueue, G::kPhxiq},
      {T::eRFTOnRunProgressNotification, G::kNrp},
  };
  for (const auto& [t, f] : rows) {
    if (static_cast<int64_t>(t) == tag_) return f;
  }
  return std::nullopt;
}

// The member of a value of E in [Lo, Hi], read once (the runtime's enumeration keeps its
// members for the process's life): asked at every callback. Under the GIL.
template <class E, int Lo, int Hi>
py::object KeptMember(E v_) {
  static PyObject* kept[Hi - Lo + 1] = {};
  const int v = static_cast<int>(v_);
  if (v < Lo || v > Hi) return pyx::EnumObject(v_);
  PyObject*& m = kept[v - Lo];
  if (!m) m = pyx::EnumObject(v_).release().ptr();
  return py::reinterpret_borrow<py::object>(m);
}

py::object PhaseMember(_ETaskXPhaseID p_) { return KeptMember<_ETaskXPhaseID, 0, 63>(p_); }

// `xcmd::ConvertFrom` of a callback's answer (after every callback): a member of a class that
// the full test found an integer enumeration in the state it has now (its version tag) is
// converted by its value alone. The two classes found last kept; read and written with the
// GIL held.
_EExecutionCmdID AnswerCmd(py::handle v_) {
  static struct {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;
  } kept[2];
  static size_t next = 0;
  PyTypeObject* t = Py_TYPE(v_.ptr());
  const unsigned int tag = pyx::refdetail::VersionTag(t);
  bool known = false;
  for (const auto& k : kept) known = known || (tag != 0 && k.type == t && k.tag == tag);
  if (!known) {
    if (PyBool_Check(v_.ptr()) || !pyx::IsIntEnumMember(v_)) return xcmd::ConvertFrom(v_);
    if (pyx::refdetail::VersionTag(t) != 0) {
      kept[next] = {t, pyx::refdetail::VersionTag(t)};
      next = (next + 1) % 2;
    }
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return xcmd::Abort();
  }
  if (overflow != 0 || v < -1 || v > 2) return xcmd::Abort();
  return static_cast<_EExecutionCmdID>(v);
}
py::object CmdMember(_EExecutionCmdID c_) { return KeptMember<_EExecutionCmdID, -1, 2>(c_); }

}  // namespace

// ---- construction ---------------------------------------------------------------------------

_RunnableApiExecutor::_RunnableApiExecutor(py::handle bUtRbl_, py::handle apiGuide_, py::handle fid_,
                                           py::handle xcpHdlr_) {
  using T = _ERblApiFuncTag;
  f_.Set(kAg, py::reinterpret_borrow<py::object>(apiGuide_));
  f_.Set(kXh, py::reinterpret_borrow<py::object>(xcpHdlr_));
  f_.Set(kFid, py::reinterpret_borrow<py::object>(fid_));
  bTD_ = false;
  std::optional<_EFwErrorCode> refused;
  py::object rbl;
  _ETaskXPhaseID phase = _ETaskXPhaseID::eNA;
  if (!pyx::IsInstance(fid_, TagClass())) {
    refused = _EFwErrorCode::VFE_00135;
  } else {
    this->fid_ = pyx::EnumValueClamped(fid_);
    const int64_t tag = *this->fid_;
    if (xcpHdlr_.is_none()) {
      refused = _EFwErrorCode::VFE_00136;
    } else if (!py::isinstance<_ARblApiGuide>(apiGuide_)) {
      refused = _EFwErrorCode::VFE_00137;
    } else if (rbl = apiGuide_.cast<const _ARblApiGuide&>()._runnable(); !py::isinstance<_AbsRunnable>(rbl)) {
      refused = _EFwErrorCode::VFE_00138;
    } else if (tag < static_cast<int64_t>(T::eRFTRunExecutable) || tag > static_cast<int64_t>(T::eRFTOnRunProgressNotification)) {
      refused = _EFwErrorCode::VFE_00139;
    } else if (SelectCallback().is_none()) {
      CleanUp();  // the selection reported
      return;
    } else if (phase = rblapi::MapToTaskExecutionPhaseID(tag, pyx::Truth(bUtRbl_)); phase == _ETaskXPhaseID::eNA) {
      refused = _EFwErrorCode::VFE_00140;
    }
  }
  if (refused) {
    report::Fatal(*refused);
    CleanUp();
    return;
  }
  f_.Set(kR, std::move(rbl));
  xph_ = phase;
}

py::object _RunnableApiExecutor::SelectCallback() {
  py::object g = f_.Get(kAg);
  if (g.is_none() || !fid_) return py::none();
  std::optional<_ARblApiGuide::Field> field = CallbackField(*fid_);
  if (!field) {
    report::Fatal(_EFwErrorCode::VFE_00146);
    return py::none();
  }
  py::object cb = g.cast<const _ARblApiGuide&>().Get(*field);
  if (cb.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00147);
    return cb;
  }
  f_.Set(kAf, cb);
  return cb;
}

// ---- parameters, text form, clean-up ------------------------------------------------------------

py::object _RunnableApiExecutor::bTD() const { return bTD_ ? py::object(py::bool_(*bTD_)) : py::object(py::none()); }

py::object _RunnableApiExecutor::xph() const { return xph_ ? pyx::EnumObject(*xph_) : py::none(); }

void _RunnableApiExecutor::_SetExecutorParams(py::handle param1_, py::handle param2_, py::handle args_,
                                              py::handle kwargs_) {
  if (!fid_) return;
  f_.Set(kP1, py::reinterpret_borrow<py::object>(param1_));
  f_.Set(kP2, py::reinterpret_borrow<py::object>(param2_));
  f_.Set(kAa, py::reinterpret_borrow<py::object>(args_));
  f_.Set(kAk, py::reinterpret_borrow<py::object>(kwargs_));
}

_AbsRunnable& _RunnableApiExecutor::Runnable() const { return RunnableOf(f_.Get(kR)); }

_AbsRunnable& _RunnableApiExecutor::RunnableOf(const py::object& r_) {
  if (_AbsRunnable* p = pyx::As<_AbsRunnable>(r_)) return *p;
  return r_.cast<_AbsRunnable&>();  // raises as the cast does
}

py::object _RunnableApiExecutor::Text() const {
  if (!fid_) return py::none();
  return _CoreWordingVault::FormatTextPy(
      _ECoreWordingKey::eMisc_Shared_FmtStr_002,
      {py::str(ClassNameOf(*this)), Runnable()._runnableName(), Attr(f_.Get(kFid), "functionName")});
}

py::object _RunnableApiExecutor::LogPrefix() const {
  if (!fid_) return py::none();
  return _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eMisc_Shared_FmtStr_003,
                                         {Runnable()._runnableName(), Attr(f_.Get(kFid), "functionName")});
}

std::string _RunnableApiExecutor::_ToString() {
  py::object t = Text();
  return t.is_none() ? std::string() : t.cast<std::string>();
}

void _RunnableApiExecutor::_CleanUp() {
  f_.Clear();
  fid_.reset();
  bTD_.reset();
  xph_.reset();
}

// ---- run ----------------------------------------------------------------------------------------

py::object _RunnableApiExecutor::HandleXcp(py::handle xcp_) {
  py::object h = f_.Get(kXh);
  return h.is_none() ? h : h(xcp_);
}

void _RunnableApiExecutor::ProcXRAbort() {
  if (!fid_) return;  // unusable: no runnable to act on
  _AbsRunnable& r = Runnable();
  r._SetJobCondition(pyx::EnumObject(_JobCondition::_EState::eFailedByXCmdReturn));
  r._CheckNotifyLcFailure();
}

namespace {
// Whether `func_` is the member `name_` that T's bound class defines.
template <class T>
bool IsBoundMember(PyObject* func_, PyObject* name_) {
  PyTypeObject* own = pyx::BoundType<T>();
  if (!own) return false;
  PyObject* m = _PyType_Lookup(own, name_);
  if (m && PyInstanceMethod_Check(m)) m = PyInstanceMethod_GET_FUNCTION(m);
  return m && m == func_;
}
template <class T>
bool IsBoundRunExecutable(PyObject* func_) {
  return IsBoundMember<T>(func_, PYX_INTERNED("_RunExecutable"));
}

// The application runnable's external message step called C++ to C++ where the guide's
// callback is a method bound to the runnable `rbl_` (the pacer's port decides the rest: a
// subclass's override, a function put in its place or a callback of another object is
// called through Python).
std::optional<py::object> OwnExternalMsgStep(const py::object& af_, PyObject* rbl_, py::handle msg_, py::handle cb_) {
  PyObject* af = af_.ptr();
  if (!PyMethod_Check(af) || PyMethod_GET_SELF(af) != rbl_) return std::nullopt;
  PyObject* fn = PyMethod_GET_FUNCTION(af);
  if (!PyCFunction_Check(fn)) return std::nullopt;
  return pacerport::OwnExternalMsgStep(fn, rbl_, msg_, cb_);
}

// A start card with no arguments: the runtime's own card read in C++; empty for another.
bool NoStartArgs(py::handle card_) {
  _JobTimeSheet* c = pyx::As<_JobTimeSheet>(card_, pyx::exactly);
  if (!c) return false;
  py::object a = c->args(), k = c->kwargs();
  return PyTuple_CheckExact(a.ptr()) && PyTuple_GET_SIZE(a.ptr()) == 0 && PyDict_CheckExact(k.ptr()) &&
         PyDict_GET_SIZE(k.ptr()) == 0;
}
}  // namespace

// The run executable of the runtime's own services, called C++ to C++: the guide's callback
// is the bound method of this runnable whose function its bound class defines (an override,
// a function put in its place or a callback of another object is called through Python).
std::optional<py::object> _RunnableApiExecutor::OwnRunExecutable(const py::object& af_, _AbsRunnable& r_) {
  PyObject* af = af_.ptr();
  if (!PyMethod_Check(af)) return std::nullopt;
  py::handle self = PyMethod_GET_SELF(af);
  if (self.ptr() != f_.Get(kR).ptr()) return std::nullopt;
  PyObject* fn = PyMethod_GET_FUNCTION(af);
  if (!PyCFunction_Check(fn)) return std::nullopt;
  std::optional<_ERblType> t = r_.rblType();
  if (!(t && rbltype::IsXTaskRunnable(*t)) && !NoStartArgs(r_._xcard())) return std::nullopt;
  // Exit-safe as the call through Python was: the host may end the thread inside.
  if (IsBoundRunExecutable<_CoreLoop>(fn)) {
    if (_CoreLoop* l = pyx::As<_CoreLoop>(self)) return pyx::ExitSafe([l] { return l->_RunExecutable(); });
  } else if (IsBoundRunExecutable<_CoreRelay>(fn)) {
    if (_CoreRelay* d = pyx::As<_CoreRelay>(self))
      return py::object(py::bool_(pyx::ExitSafe([d] { return d->_RunExecutable(); })));
  } else if (IsBoundRunExecutable<_CoreForkRoster>(fn)) {
    if (_CoreForkRoster* p = pyx::As<_CoreForkRoster>(self)) return pyx::ExitSafe([p] { return p->_RunExecutable(); });
  } else if (IsBoundRunExecutable<_CoreJournalRelay>(fn)) {
    if (_CoreJournalRelay* j = pyx::As<_CoreJournalRelay>(self))
      return pyx::ExitSafe([j] { return j->_RunExecutable(); });
  }
  return std::nullopt;
}

py::object _RunnableApiExecutor::CallWithStartArgs(const py::object& af_) {
  _AbsRunnable& r = Runnable();
  std::optional<_ERblType> t = r.rblType();
  py::object card = r._xcard();
  if ((t && rbltype::IsXTaskRunnable(*t)) || card.is_none()) return pyx::ExitSafeCall(af_);
  return pyx::ExitSafeCallArgs(af_, py::tuple(Attr(card, "args")), py::dict(Attr(card, "kwargs")));
}

namespace {
// The rare ways of a call, out of the hot line of every callback's.
[[gnu::noinline, gnu::cold]] void OnTimeoutCall(const py::object& af_, const py::object& p1_, const py::object& aa_,
                                                const py::object& ak_, py::object& result_) {
  if (p1_.is_none() || aa_.is_none() || ak_.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00142);
    return;
  }
  py::list a;
  a.append(p1_);
  for (py::handle x : py::tuple(aa_)) a.append(x);
  result_ = pyx::ExitSafeCallArgs(af_, py::tuple(a), py::dict(ak_));
}

// A callback's answer of another type than a command or a truth value: logged, a stop.
[[gnu::noinline, gnu::cold]] void BadReturn(_AbsRunnable& r_, py::object& result_) {
  py::object ctx = _GeneralTools::_DeCapialize(Attr(r_._GetTaskApiContext(), "compactName"));
  journalface::_LogErrorEC(
      _EFwErrorCode::UE_00259,
      FormatPy(_ECoreWordingKey::eMisc_Shared_BAD_XCMD_RETURN_TYPE, {Attr(py::type::of(result_), "__name__"), ctx}));
  result_ = Cmd(xcmd::Stop());
}
}  // namespace

void _RunnableApiExecutor::Guarded(py::object& result_, std::optional<_EExecutionCmdID>& cmd_) {
  using T = _ERblApiFuncTag;
  // The fields a call reads, in one hold.
  auto [rbl, af, p1, p2, ag] = f_.GetSome(kR, kAf, kP1, kP2, kAg);
  _AbsRunnable& r = RunnableOf(rbl);
  r._RblSetTaskXPhase(PhaseMember(*xph_));
  const auto tag = static_cast<T>(*fid_);
  switch (tag) {
    case T::eRFTSetUpExecutable:
      result_ = CallWithStartArgs(af);
      break;
    case T::eRFTOnTimeoutExpired:
      OnTimeoutCall(af, p1, f_.Get(kAa), f_.Get(kAk), result_);
      break;
    case T::eRFTProcessInternalMsg:
    case T::eRFTProcessExternalMsg:
      if (p1.is_none()) report::Fatal(_EFwErrorCode::VFE_00143);
      else if (!p2.is_none() && !ValidInvocable(p2)) {
        report::Fatal(_EFwErrorCode::VFE_00144);
      } else if (std::optional<py::object> own = tag == T::eRFTProcessExternalMsg
                                                     ? OwnExternalMsgStep(af, rbl.ptr(), p1, p2)
                                                     : std::nullopt) {
        result_ = std::move(*own);
      } else {
        result_ = pyx::ExitSafeCall(af, p1, p2);
      }
      break;
    case T::eRFTOnRunProgressNotification:
      if (p1.is_none()) report::Fatal(_EFwErrorCode::VFE_00145);
      else result_ = pyx::ExitSafeCall(af, p1);
      break;
    case T::eRFTTearDownExecutable:
      if (bTD_.value_or(false)) {
        result_ = Cmd(xcmd::Stop());
      } else {
        bTD_ = true;  // before the call: a tear-down that raises is not called again
        result_ = pyx::ExitSafeCall(af);
      }
      break;
    case T::eRFTRunExecutable:
      if (std::optional<py::object> own = OwnRunExecutable(af, r)) result_ = std::move(*own);
      else result_ = CallWithStartArgs(af);
      break;
    default:
      result_ = CallWithStartArgs(af);
      break;
  }

  AfterCall(rbl, ag, r, result_, cmd_);
}

namespace {
// The self-check member found last and its answer: a member of exactly the runtime's class
// lives with the class, for the process. Read and written with the GIL held.
PyObject* gScrSeen = nullptr;
bool gScrSeenNOK = false;

// Whether the self-check result `res_` (of the runtime's own task where `own_`) is a failure,
// learnt afresh: out of the line of every callback, which finds the member seen last.
[[gnu::noinline, gnu::cold]] bool ScrNOKAfresh(const py::object& res_, bool own_) {
  static const pyx::Name kScrNOK{"_isScrNOK"};
  const std::optional<_ETaskSelfCheckResultID> s = own_ ? pyx::EnumMemberOf<_ETaskSelfCheckResultID>(res_) : std::nullopt;
  const bool nok = s ? selfcheck::IsScrNOK(*s) : pyx::Attr(res_, kScrNOK, pyx::truth);
  static pyx::OnceObject scrCls;
  if (s && Py_TYPE(res_.ptr()) == reinterpret_cast<PyTypeObject*>(
               scrCls.Get([] { return pyx::EnumClass<_ETaskSelfCheckResultID>(); }).ptr())) {
    gScrSeen = res_.ptr();
    gScrSeenNOK = nok;
  }
  return nok;
}

// The self-check result of a task that is not exactly the runtime's, read by name.
[[gnu::noinline, gnu::cold]] py::object ScrByName(const py::object& task_, const pyx::Name& name_) {
  return pyx::Attr(task_, name_);
}

// A guide that is not exactly the runtime's, cast through the binding.
[[gnu::noinline, gnu::cold]] _ARblApiGuide& GuideOf(const py::object& ag_) { return ag_.cast<_ARblApiGuide&>(); }
}  // namespace

void _RunnableApiExecutor::AfterCall(const py::object& rbl, const py::object& ag, _AbsRunnable& r, py::object& result_,
                                     std::optional<_EExecutionCmdID>& cmd_) {
  if (!result_.is_none() && !PyBool_Check(result_.ptr()) && !IsCommand(result_)) [[unlikely]]
    BadReturn(r, result_);

  static const py::handle fwHandling = pyx::EnumObject(_ETaskXPhaseID::eFwHandling).release();
  r._RblSetTaskXPhase(fwHandling);
  // Without owning task there is no self-check result: it counts as not failed.
  py::object task = r._dTask();
  static const pyx::Hop<_AbsCoreJob> scr("_selfCheckResult");
  bool scrNOK = false;
  if (!task.is_none()) {
    // Read after every callback: the runtime's own task and result member in C++.
    _AbsCoreJob* j = scr.Native(task);
    py::object res = j ? j->_selfCheckResult() : ScrByName(task, scr.name());
    if (j && res.ptr() == gScrSeen) [[likely]]
      scrNOK = gScrSeenNOK;
    else
      scrNOK = ScrNOKAfresh(res, j != nullptr);
  }
  if (scrNOK) [[unlikely]]
    result_ = Cmd(xcmd::MapExecState2ExecCmdID(rbl));
  _ARblApiGuide* guide = pyx::As<_ARblApiGuide>(ag);
  // Converted once: the guide stores the command's member, whose conversion is the command.
  const _EExecutionCmdID cmd = AnswerCmd(result_);
  result_ = (guide ? *guide : GuideOf(ag))._SetGetReturnedExecCmd(CmdMember(cmd), false);
  if (scrNOK) [[unlikely]]
    return;
  if (xcmd::IsAbort(cmd)) [[unlikely]]
    ProcXRAbort();
  cmd_ = cmd;
}

py::object basestepper::ExceptionToHandle(const py::error_already_set& e_) {
  py::object xcp = e_.value();
  py::object taskXcp = ApiModule().attr("ITaskException"_n);
  const bool ours = qyrfault::IsRuntimeXcp(xcp) || pyx::IsInstance(xcp, taskXcp);
  const std::string tb = TracebackOf(e_);
  if (!ours || (pyx::IsInstance(xcp, taskXcp) && !qyrfault::_IsXTXcp(xcp))) {
    xcp = qyrfault::WrapHostException(xcp, py::str(tb), py::none());
  }
  return xcp;
}

py::object _RunnableApiExecutor::HandleCaught(const py::error_already_set& e_) {
  return HandleXcp(basestepper::ExceptionToHandle(e_));
}

py::object _RunnableApiExecutor::_Execute() {
  if (!fid_) return f_.Get(kEr);
  ExecuteCmd();
  return f_.Get(kEr);
}

template <class Body>
_EExecutionCmdID _RunnableApiExecutor::CallCaught(Body&& body_) {
  py::object result = py::none();
  // The command of the call result as it stands, also when the exception handling raises;
  // converted once where the guarded section did it already for the same result.
  std::optional<_EExecutionCmdID> cmd;
  auto settle = [&] {
    const _EExecutionCmdID c = cmd ? *cmd : xcmd::ConvertFrom(result);
    f_.Set(kEr, CmdMember(c));
    return c;
  };
  try {
    try {
      body_(result, cmd);
    } catch (py::error_already_set& e) {
      cmd.reset();
      result = HandleCaught(e);
    } catch (const std::exception&) {
      cmd.reset();
      // A C++ failure inside the guarded section is handled as its Python exception.
      py::detail::translate_exception(std::current_exception());
      py::error_already_set e;
      result = HandleCaught(e);
    }
  } catch (...) {
    settle();
    throw;
  }
  return settle();
}

_EExecutionCmdID _RunnableApiExecutor::ExecuteCmd() {
  if (!fid_) return xcmd::ConvertFrom(f_.Get(kEr));
  f_.Set(kEr, CmdMember(xcmd::Abort()));
  if (f_.IsNone(kAf)) return xcmd::Abort();
  const _EExecutionCmdID c =
      CallCaught([this](py::object& result_, std::optional<_EExecutionCmdID>& cmd_) { Guarded(result_, cmd_); });
  for (Field f : {kP1, kAa, kAk}) f_.Set(f, py::object());
  return c;
}

std::optional<_EExecutionCmdID> _RunnableApiExecutor::ExecuteOwnStep(_AbsRunnable& r_, py::handle msg_) {
  if (!fid_ || !xph_ || static_cast<_ERblApiFuncTag>(*fid_) != _ERblApiFuncTag::eRFTProcessExternalMsg)
    return std::nullopt;
  auto [rbl, af, ag] = f_.GetSome(kR, kAf, kAg);
  PyObject* a = af.ptr();
  if (!PyMethod_Check(a) || PyMethod_GET_SELF(a) != rbl.ptr()) return std::nullopt;
  PyObject* fn = PyMethod_GET_FUNCTION(a);
  if (!PyCFunction_Check(fn) || pyx::As<_AbsRunnable>(rbl) != &r_ || !r_.OwnsExternalStep(fn)) return std::nullopt;
  // From here as ExecuteCmd and the guarded section run the same call.
  f_.Set(kEr, CmdMember(xcmd::Abort()));
  return CallCaught([&](py::object& result_, std::optional<_EExecutionCmdID>& cmd_) {
    r_._RblSetTaskXPhase(PhaseMember(*xph_));
    // Exit-safe as the call through Python was: the host may end the thread inside.
    try {
      result_ = pyx::ExitSafe([&r_, msg_] { return r_.ExternalStep(msg_); });
    } catch (...) {
      pyx::RaiseAsBinding();
    }
    AfterCall(rbl, ag, r_, result_, cmd_);
  });
}

// ---- external-queue entry ---------------------------------------------------------------------

namespace {

std::array<py::object, _ARBackJournalItem::kFieldCount> EntryFields(py::handle bXMsg_, py::handle msgUID_,
                                                                     py::handle msgDump_, py::handle pldDump_,
                                                                     py::handle bCustomPL_, py::handle customDesCB_,
                                                                     py::handle callback_) {
  using E = _ARBackJournalItem;
  static_assert(E::kM == 0 && E::kCb == 1 && E::kBC == 2 && E::kBX == 3 && E::kUid == 4 && E::kDm == 5 && E::kDp == 6 &&
                E::kCdcb == 7);
  auto own = [](py::handle v_) { return py::reinterpret_borrow<py::object>(v_); };
  return {py::object(), own(callback_), own(bCustomPL_), own(bXMsg_), own(msgUID_), own(msgDump_), own(pldDump_),
          own(customDesCB_)};
}

// Emptied entries kept for new messages. A receiver behind its sender holds a queue full of
// entries and frees them only after the sender made the next ones, so the bound matches the
// rebuilt messages' stock (a queue's worth of both is kept); more are destroyed as usual.
// Read and written with the GIL held; what is kept at the end of the process is left to it.
constexpr size_t kEntryStockMax = 512;

std::vector<PyObject*>& Stock() {
  static auto* stock = [] {  // never destroyed: used until the process ends
    auto* v = new std::vector<PyObject*>();
    v->reserve(kEntryStockMax);
    return v;
  }();
  return *stock;
}

}  // namespace

_ARBackJournalItem::_ARBackJournalItem(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle pldDump_,
                                       py::handle bCustomPL_, py::handle customDesCB_, py::handle callback_) {
  f_.SetFirst(EntryFields(bXMsg_, msgUID_, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_));
}

void _ARBackJournalItem::Refill(std::array<py::object, kFieldCount> fields_,
                                std::shared_ptr<const letterview::Image> image_) {
  f_.SetFirst(std::move(fields_));
  img_ = std::move(image_);
  emptied_ = false;
  keepWhole_ = false;
  ResetCleanupFlag();
}

namespace {
// The clean-up that keeping a message whole put off, and its parts to the stock as usual.
void LetGoMessage(py::object w_) {
  if (!w_) return;
  CleanUpPart<_LetterCore>(w_);
  letterview::Recycle(std::move(w_));
}
}  // namespace

void _ARBackJournalItem::LetGoWhole() { LetGoMessage(std::move(whole_)); }

void _ARBackJournalItem::CleanUpForRecycle(py::handle self_) {
  keepWhole_ = !_isCleanedUp() && Py_REFCNT(self_.ptr()) == 1;
  CleanUp();
  keepWhole_ = false;
}

py::object _ARBackJournalItem::Make(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_, py::handle pldDump_,
                                    py::handle bCustomPL_, py::handle customDesCB_, py::handle callback_,
                                    std::shared_ptr<const letterview::Image> image_) {
  std::vector<PyObject*>& stock = Stock();
  if (!stock.empty()) {
    py::object o = py::reinterpret_steal<py::object>(stock.back());
    stock.pop_back();
    _ARBackJournalItem* e = pyx::As<_ARBackJournalItem>(o);  // the stock's own
    e->Refill(EntryFields(bXMsg_, msgUID_, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_), std::move(image_));
    return o;
  }
  auto entry = std::make_shared<_ARBackJournalItem>(bXMsg_, msgUID_, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_);
  entry->img_ = std::move(image_);
  // Made without the search for an existing object, with the runtime's own instance set-up
  // (its registered type gets it when the runtime's casters first ask for it; CastNew does not).
  static const bool seeded = pyx::detail::InfoOf<_ARBackJournalItem>() != nullptr;
  (void)seeded;
  return pyx::CastNew(entry);
}

void _ARBackJournalItem::Recycle(py::object entry_) {
  _ARBackJournalItem* e = entry_ ? pyx::As<_ARBackJournalItem>(entry_, pyx::exactly) : nullptr;
  Recycle(std::move(entry_), e);
}

void _ARBackJournalItem::Recycle(py::object entry_, _ARBackJournalItem* e) {
  std::vector<PyObject*>& stock = Stock();
  PyObject* o = entry_.ptr();
  if (!o) e = nullptr;
  // An entry not kept keeps no message whole.
  struct LetGo {
    _ARBackJournalItem* e = nullptr;
    ~LetGo() {
      if (e) e->LetGoWhole();
    }
  } letGo{e};
  if (stock.size() >= kEntryStockMax || !o || Py_REFCNT(o) != 1) return;
  if (reinterpret_cast<py::detail::instance*>(o)->weakrefs) return;
  if (!e || !e->_isCleanedUp()) return;
  // What the destructor would drop, dropped now (a drop may run Python code, which may
  // make or keep entries: the stock is changed only after); nothing left where the
  // clean-up emptied the entry (its fields are read-only from then on).
  if (!e->emptied_) {
    e->f_.Clear();
    e->img_.reset();
  }
  if (stock.size() >= kEntryStockMax || Py_REFCNT(o) != 1) return;
  letGo.e = nullptr;
  stock.push_back(entry_.release().ptr());
}

py::object _ARBackJournalItem::FwDispInst() {
  // Read for every message delivered: the class's attribute by a name made once.
  static const pyx::Name kDisp{"_FwDispInst"};
  PyTypeObject* cls = pyx::BoundType<_ARBackJournalItem>();
  if (!cls) return py::getattr(py::type::of<_ARBackJournalItem>(), kDisp.c_str(), py::none());
  // The answer of the last full look-up while neither the class nor its metaclass changed
  // since (a set or deleted attribute gives a new tag): a plain value found in the class's
  // own chain, which then holds it (borrowed: the chain holds it while the tags hold, as the
  // runnables' dispatcher is kept). Read and written with the GIL held.
  static pyx::Memo<PyObject*> kept("the back log entries' dispatcher (_ARBackJournalItem::FwDispInst)",
                                   "kept-disp-inst");
  PyTypeObject* meta = Py_TYPE(cls);
  const pyx::MemoKey key = pyx::ClassKey(cls).Type(meta);
  auto lookUp = [cls] {
    PyObject* r = PyObject_GetAttr(reinterpret_cast<PyObject*>(cls), kDisp.get());
    if (!r) PyErr_Clear();
    return pyx::HeldObject{py::reinterpret_steal<py::object>(r)};
  };
  if (PyObject* const* v = kept.Find(key, lookUp)) return py::reinterpret_borrow<py::object>(*v);
  PyObject* r = PyObject_GetAttr(reinterpret_cast<PyObject*>(cls), kDisp.get());
  if (!r) {
    PyErr_Clear();  // none for any failed look-up, as a look-up with a default gives
    return py::none();
  }
  if (_PyType_Lookup(cls, kDisp.get()) == r && !Py_TYPE(r)->tp_descr_get && !_PyType_Lookup(meta, kDisp.get()))
    kept.Keep(key, r);
  else
    kept.Drop();
  return py::reinterpret_steal<py::object>(r);
}

py::object _ARBackJournalItem::MsgDump() const {
  py::object dm = Get(kDm);
  if (!dm.is_none() || !img_) return dm;
  return img_->Dump();
}

py::object _ARBackJournalItem::_message() {
  py::object disp = FwDispInst();
  auto [uid, kept, bc, dp] = f_.GetSome(kUid, kM, kBC, kDp);  // one hold for the fields
  if (disp.is_none() || uid.is_none()) return py::none();
  if (!kept.is_none()) return kept;
  py::object m;
  static pyx::Hop<_CoreRelay> rebuild("_DeserializeMsg");
  if (img_ && !pyx::Truth(bc) && rebuild.Native(disp)) {
    // What the dispatcher's rebuild does with a dump of this message, from its image: the
    // message, then the payload that travelled apart attached to it.
    m = whole_ ? img_->Refill(std::move(whole_)) : img_->Rebuild();
    if (!dp.is_none()) pyx::As<_LetterCore>(m)->AttachPayload(dp);
  } else {
    m = disp.attr("_DeserializeMsg"_n)(Get(kBX), Get(kUid), MsgDump(), py::arg("pldDump_") = Get(kDp),
                                     py::arg("bCustomPL_") = Get(kBC), py::arg("customDesCB_") = Get(kCdcb));
  }
  // None keeps the entry rebuildable: the next read asks the dispatcher again.
  if (!m.is_none()) f_.Set(kM, m);
  return m;
}

py::object _ARBackJournalItem::_sortKey() const {
  py::object uid = Get(kUid);
  if (uid.is_none()) return uid;
  PyObject* k = PyNumber_Absolute(uid.ptr());
  if (!k) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(k);
}

namespace {
// A delivered message kept whole (the entry's field and `m_` hold it) once its payload went
// as the clean-up below lets it go first: taken off the message, its container given back.
bool KeepsWholeAfterPayload(py::handle m_) {
  if (!letterview::Keepable(m_, 2, true)) return false;
  _LetterCore* l = pyx::As<_LetterCore>(m_, pyx::exactly);
  // Only the gate's own payload, whose second give-back (the message's clean-up's) does nothing.
  if (py::object pl = l->FieldValue(_LetterParts::kPayload); !pl.is_none() && !facadeport::Get().isOwnPayload(pl)) return false;
  py::object pl = l->TakePayload();
  // Without a payload nothing ran since the look above: it still holds. Giving a container
  // back may run Python, so the message is looked at again then.
  if (pl.is_none()) return true;
  bool taken = false;
  facadeport::Get().takeBackContainer(pl, taken);
  return letterview::KeepsWhole(m_, 2);
}
}  // namespace

void _ARBackJournalItem::_CleanUp() {
  const bool keep = std::exchange(keepWhole_, false);
  py::object whole = std::move(whole_);  // kept from an earlier message, not used since
  // Kept again only where the entry goes to the stock next; else cleaned up here.
  struct Whole {
    _ARBackJournalItem& e;
    py::object& w;
    bool keep = false;
    ~Whole() {
      if (keep && !e.whole_) e.whole_ = std::move(w);
      else LetGoMessage(std::move(w));
    }
  } kept{*this, whole, keep};
  auto [dm, m, dp, bc] = f_.GetSome(kDm, kM, kDp, kBC);  // one hold for the fields
  if (dm.is_none() && !img_) return;
  img_.reset();
  // A message nothing else holds goes on whole to the entry's next message: its clean-up,
  // emptying and stocking, and its taking out of the stock, would change nothing anyone can
  // see (no payload to let go, only the runtime's own clean-ups). The entry's field and `m`
  // hold it.
  if (keep && !whole && !m.is_none() && dp.is_none() && KeepsWholeAfterPayload(m)) {
    f_.Clear();
    emptied_ = true;
    whole = std::move(m);
    return;
  }
  if (!m.is_none()) {
    // A payload handed on unserialised is shared by every receiver of the message: it
    // leaves this receiver's message before that message's clean-up, untouched.
    if (!dp.is_none() && !pyx::Truth(bc)) {
      if (auto* parts = letterstate::As<_LetterParts>(m)) parts->TakePayload();
    }
    // The runtime's own message lets go of its payload in C++; any other is asked.
    _LetterCore* own = pyx::As<_LetterCore>(m, pyx::exactly);
    py::object pl = own ? own->AttachPayload(py::none()) : py::object(m.attr("AttachPayload"_n)(py::none()));
    if (!pl.is_none()) {
      bool taken = false;
      facadeport::Get().takeBackContainer(pl, taken);
    }
    CleanUpPart<_LetterCore>(m);
  }
  // Every field at once: one take of the fields' lock per entry, not one per field.
  f_.Clear();
  emptied_ = true;
  // The message, now held by nothing else, goes back for the next rebuild (anything that
  // still holds it keeps it as it is).
  if (!m.is_none()) letterview::Recycle(std::move(m));
}

}  // namespace qyr
