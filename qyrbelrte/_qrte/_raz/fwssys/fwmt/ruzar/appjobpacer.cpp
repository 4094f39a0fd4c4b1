#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobpacer.hpp"

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/pacerport.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {
using T = _ERblApiFuncTag;
using EC = _EFwErrorCode;
constexpr const char* kPacerWeaveFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";

// The interfaces the pacer checks against, resolved once (their module imported first).
enum Face { kTaskConfig, kTaskConn, kAgent, kFaceCount };
bool Is(py::handle o_, Face face_) {
  static const char* const names[kFaceCount] = {"_ITaskConfig", "_IUTaskConn", "_IUTAgent"};
  static pyx::OnceObject classes[kFaceCount];
  return pyx::IsInstance(o_, classes[face_].Get([face_] { return pyx::ImportAttr(kPacerWeaveFace, names[face_]); }));
}
py::object Call(py::handle fn_, py::handle args_, py::handle kwargs_) {
  py::tuple a = args_.is_none() ? py::tuple() : py::tuple(py::reinterpret_borrow<py::object>(args_));
  py::dict k = kwargs_.is_none() ? py::dict() : py::dict(py::reinterpret_borrow<py::object>(kwargs_));
  return fn_(*a, **k);
}
}  // namespace

py::object _AppJobPacer::_GetMCApiMNL() {
  py::list names;
  for (py::object part : {py::object(py::type::of<_AbsRunnable>().attr("_GetMCApiMNL"_n)()),
                          py::object(py::type::of<_AppJobPacer>().attr("_AppJobPacer__mcamn"_n))}) {
    if (!part.is_none()) names.attr("extend"_n)(part);
  }
  return names;
}

bool _AppJobPacer::HelperB(py::handle self_, py::handle uta_) {
  // Always this class's list, whatever the class of the runnable.
  py::object names = py::type::of<_AppJobPacer>().attr("GetMCApiMNL"_n)();
  const int64_t found = _GeneralTools::_GetNumAttributes(self_, names, true);
  if (!PyList_Check(names.ptr()) || found != static_cast<int64_t>(PyList_GET_SIZE(names.ptr()))) {
    report::Fatal(EC::VFE_00171);
    return false;
  }
  py::object cfg = uta_.attr("taskConfig"_n);
  if (!Is(cfg, kTaskConfig)) return true;
  const bool xq = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kExtQueue);
  bR_ = xq ? !appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kExtBlocking) : true;
  bS_ = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kSetupPhase);
  bT_ = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kTeardownPhase);
  bPIM_ = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kIntQueue);
  bPXM_ = appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kExtQueue);
  return true;
}

py::object _AppJobPacer::HelperA(py::handle utsk_) {
  py::object cfg = utsk_.attr("taskConfig"_n);
  if (!Is(cfg, kTaskConfig) || !appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kValid)) {
    report::Fatal(EC::VFE_00165);
    return py::none();
  }
  cfg = utsk_.attr("taskConfig"_n);
  auto v = [](T t) { return static_cast<int64_t>(t); };
  int64_t mask = v(T::eRFTProcessInternalQueue) | v(T::eRFTOnRunProgressNotification);
  if (!appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kIntQueue)) mask |= v(T::eRFTProcessInternalMsg);
  if (!appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kExtQueue)) {
    mask |= v(T::eRFTProcessExternalMsg) | v(T::eRFTProcessExternalQueue);
  } else {
    mask |= v(T::eRFTProcessExternalQueue);
    if (appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kExtBlocking)) mask |= v(T::eRFTRunExecutable);
  }
  if (!appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kSetupPhase)) mask |= v(T::eRFTSetUpExecutable);
  if (!appjobcfg::FlagIfGiven(cfg, appjobcfg::Q::kTeardownPhase)) mask |= v(T::eRFTTearDownExecutable);
  return pyx::EnumClass<T>()(mask);
}

void _AppJobPacer::ConstructPacer(py::handle self_, py::handle utConn_) {
  py::object mask = py::none();
  bool skip = true;
  py::object agent, card;
  if (!Is(utConn_, kTaskConn)) {
    report::Fatal(EC::VFE_00161);
  } else if ((agent = utConn_.attr("_utAgent"_n)).is_none()) {
    report::Fatal(EC::VFE_00162);
  } else if (!Is(agent, kAgent)) {
    report::Fatal(EC::VFE_00163);
  } else if ((card = utConn_.attr("_xCard"_n)).is_none() || !pyx::Attr(card, "isValid", pyx::truthIfGiven)) {
    report::Fatal(EC::VFE_00164);
  } else if (HelperB(self_, agent)) {
    mask = HelperA(agent);
    skip = mask.is_none();
  }
  mm_ = true;
  if (skip) {
    Construct(self_, py::none(), py::none(), py::none(), py::none(), py::none(), true);
    CleanUp();
    return;
  }
  const bool main = appjobcfg::FlagIfGiven(utConn_.attr("_taskConfig"_n), appjobcfg::Q::kMainTask);
  Construct(self_, pyx::EnumObject(main ? _ERblType::eMainXTaskRbl : _ERblType::eXTaskRbl), utConn_, mask,
            py::none(), utConn_.attr("_xCard"_n), false);
  if (isInvalid_()) CleanUp();
}

py::object _AppJobPacer::ReceiverAgent(bool* own_) {
  static const pyx::Hop<_AppJobLink> agentHop("_utAgent");
  py::object utc = _utConn();
  if (own_) *own_ = agentHop.Native(utc) != nullptr;
  // The count read before the reads it keeps.
  const pyx::MemoKey key = pyx::MemoKey::Now().Of(utc.ptr()).Count(linkepoch::Link()).Type(Py_TYPE(utc.ptr()));
  const auto stands = [](const KeptAgent& k_) {
    const _Mutex* mx = k_.link->DataMutex().get();
    return mx && mx->_isValid();
  };
  const auto fresh = [&] {
    _AppJobLink* l = agentHop.Native(utc);
    return KeptAgent{l, l ? l->_utAgent().ptr() : nullptr};
  };
  if (const KeptAgent* k = keptAgent_.Find(key, stands, fresh)) return py::reinterpret_borrow<py::object>(k->agent);
  keptAgent_.Drop();
  if (utc.is_none()) return utc;
  _AppJobLink* l = agentHop.Native(utc);
  if (!l) return pyx::Attr(utc, agentHop.name());
  // Kept only where the mirror is the runtime's own (its agent read in C++, no Python run).
  const bool own = pyx::As<_RUzarMirror>(l->Get(_AppJobLink::kUtm), pyx::exactly) != nullptr;
  py::object agent = l->_utAgent();
  if (own && !agent.is_none()) keptAgent_.Keep(key, KeptAgent{l, agent.ptr()});
  return agent;
}

py::object _AppJobPacer::ExecuteApiFunc_(_ERblApiFuncTag apiFID_, py::handle msg_, py::handle callback_) {
  if (isInvalid_()) return py::none();
  if (apiFID_ == T::eRFTProcessExternalMsg) {
    if (!bPXM_.value_or(false)) {
      report::Fatal(EC::VFE_00166);
      return py::none();
    }
    if (!_isRunning()) return py::bool_(false);
    if (!callback_.is_none()) return callback_(msg_);
    py::object r;
    // The route's end kept from an earlier message: its callback called directly while the
    // key holds (verify mode reads the agent the way below reads it, and compares).
    if (delivery_.kept()) {
      py::object fresh;
      if (pyx::memo::Verifying()) {
        bool own = false;
        py::object agent = ReceiverAgent(&own);
        if (!own || !appjobenvoy::OwnXtInst(agent, fresh)) fresh = py::object();
      }
      if (delivery_.Deliver(msg_, r, fresh)) return r;
    }
    const uint64_t epoch = pyx::memo::RouteEpoch();
    // The task's own message callback, read from the agent only when it is called.
    static const pyx::Name kXt{"_xtInst"}, kProc{"ProcessExternalMessage"};
    bool ownAgent = false;
    py::object agent = ReceiverAgent(&ownAgent);
    // The runtime's own agent's task object in C++ (its class keeps the getter).
    py::object xt;
    const bool ownXt = appjobenvoy::OwnXtInst(agent, xt);
    if (!ownXt) {
      PyObject* x = PyObject_GetAttr(agent.ptr(), kXt.get());
      if (!x) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        x = py::none().inc_ref().ptr();
      }
      xt = py::reinterpret_steal<py::object>(x);
    }
    // A callback task's agent keeps the runtime's adapter: called in C++ (and kept for the next
    // message where everything on the way to it was the runtime's own).
    hookjobenvoy::KeptDelivery* keep = nullptr;
    if (ownAgent && ownXt) {
      delivery_.Begin(epoch, _utConn(), agent);
      keep = &delivery_;
    }
    if (hookjobenvoy::ProcessExternalMessage(xt, msg_, r, keep)) return r;
    return pyx::Attr(xt, kProc)(msg_);
  }
  py::object xt = py::getattr(_utAgent(), "_xtInst"_n, py::none());
  const bool run = apiFID_ == T::eRFTRunExecutable;
  const bool setup = !run && apiFID_ == T::eRFTSetUpExecutable;
  auto off = [](EC c_) {
    report::Fatal(c_);
    return py::object(py::none());
  };
  if (apiFID_ == T::eRFTProcessExternalMsg) {
    if (!bPXM_.value_or(false)) return off(EC::VFE_00166);
    if (!_isRunning()) return py::bool_(false);
    if (callback_.is_none()) return xt.attr("ProcessExternalMessage"_n)(msg_);
    return callback_(msg_);
  }
  py::object card = _xcard();
  if (setup) {
    if (!bS_.value_or(false)) return off(EC::VFE_00167);
    py::object args = card.attr("args"_n), kwargs = card.attr("kwargs"_n);
    if (!_isRunning()) return py::bool_(false);
    return Call(xt.attr("SetUpXTask"_n), args, kwargs);
  }
  if (apiFID_ == T::eRFTTearDownExecutable) {
    if (!bT_.value_or(false)) return off(EC::VFE_00168);
    if (!_isTerminating()) return py::bool_(false);
    return xt.attr("TearDownXTask"_n)();
  }
  if (run) {
    if (!bR_.value_or(false)) return off(EC::VFE_00169);
    // The start arguments went to the set-up when there is one.
    if (IsProviding(T::eRFTSetUpExecutable)) {
      if (!_isRunning()) return py::bool_(false);
      return xt.attr("RunXTask"_n)();
    }
    py::object args = card.attr("args"_n), kwargs = card.attr("kwargs"_n);
    if (!_isRunning()) return py::bool_(false);
    return Call(xt.attr("RunXTask"_n), args, kwargs);
  }
  return off(EC::VFE_00170);
}

bool _AppJobPacer::QuietPause(int64_t periodMS_) {
  const py::object own = _dTask();
  if (own.is_none()) return false;
  _JobKit::PauseMS(periodMS_, own.ptr(), [this] { return !_isRunning(); });
  return true;
}

void _AppJobPacer::_CleanUp() {
  delivery_.Drop();
  if (isInvalid_()) return;
  mm_.reset();
  bR_.reset();
  bS_.reset();
  bT_.reset();
  bPIM_.reset();
  bPXM_.reset();
  _AbsRunnable::_CleanUp();
}

namespace {
// The pacer's bound class's own `_ProcessExternalMsg` is `fn_` (a subclass's override or a
// function put in its place is not).
bool IsOwnExternalMsgStep(PyObject* fn_) {
  PyTypeObject* own = pyx::BoundType<_AppJobPacer>();
  if (!own) return false;
  PyObject* m = _PyType_Lookup(own, PYX_INTERNED("_ProcessExternalMsg"));
  if (m && PyInstanceMethod_Check(m)) m = PyInstanceMethod_GET_FUNCTION(m);
  return m && m == fn_;
}
}  // namespace

bool _AppJobPacer::OwnsExternalStep(PyObject* fn_) const { return IsOwnExternalMsgStep(fn_); }

py::object _AppJobPacer::ExternalStep(py::handle msg_) {
  return ExecuteApiFunc_(_ERblApiFuncTag::eRFTProcessExternalMsg, msg_, py::none());
}

namespace {
// The run loop's external message step through the pacer's own `_ProcessExternalMsg`, where
// `fn_` is the member the pacer's bound class defines: the port filled when the core library loads.
std::optional<py::object> PacerExternalMsgStep(PyObject* fn_, PyObject* rbl_, py::handle msg_, py::handle cb_) {
  if (!IsOwnExternalMsgStep(fn_)) return std::nullopt;
  _AppJobPacer* p = pyx::As<_AppJobPacer>(rbl_);
  if (!p) return std::nullopt;
  // Exit-safe as the call through Python was: the host may end the thread inside.
  try {
    return pyx::ExitSafe([p, msg_, cb_] { return p->ExecuteApiFunc_(_ERblApiFuncTag::eRFTProcessExternalMsg, msg_, cb_); });
  } catch (...) {
    pyx::RaiseAsBinding();
  }
}
// The class as the module holds it at each pacer made (a test may put another in its place).
py::object PacerClassNow() {
  static const jobhops::ModuleMember cls("qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjobpacer", "_AppJobPacer");
  return cls.Get();
}
[[maybe_unused]] const bool gPacerPortFilled = (pacerport::Fill(&PacerExternalMsgStep), pacerport::FillClass(&PacerClassNow), true);
}  // namespace

}  // namespace qyr
