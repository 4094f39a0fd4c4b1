// The executor of one callback of an application task on a framework thread.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

using namespace coreworker_detail;

namespace {
using UTag = _EUTaskApiFuncTag;

// The front end's command class as the import's attribute read answers it (a plain
// module's entry), the module kept as the import cache keeps it and the name made once.
py::object FrontCmdClass() {
  static const pyx::Name kName{"EExecutionCmdID"};
  static const py::handle mod = pyx::Import("qyrbelrte.api");
  if (Py_IS_TYPE(mod.ptr(), &PyModule_Type)) {
    if (PyObject* hit = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), kName.get()))
      return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return pyx::Attr(mod, kName);
}

bool IsTag(py::handle v_, UTag t_) {
  return pyx::IsInstance(v_, pyx::EnumClass<UTag>()) && pyx::EnumValueClamped(v_) == static_cast<int64_t>(t_);
}
// The tag's phase: in C++ while the tag's class keeps the runtime's own method (and the
// member holds none of its own), by name otherwise.
py::object PhaseOf(py::handle fid_) {
  static pyx::KeepsCpp<1> keeps({"MapToTaskExecutionPhaseID"},
                                +[] { return reinterpret_cast<PyTypeObject*>(pyx::EnumClass<UTag>().ptr()); });
  static const pyx::Name name("MapToTaskExecutionPhaseID");
  if (keeps(Py_TYPE(fid_.ptr())) && !pyx::OnInstance(fid_, name.get()))
    return pyx::EnumObject(xtaskapi::MapToTaskExecutionPhaseID(pyx::EnumValueClamped(fid_)));
  return fid_.attr(name)();
}
}  // namespace

_XTaskApiExecutor::_XTaskApiExecutor(py::handle apiGuide_, py::handle fid_, py::handle xcpHdlr_) {
  f_.Set(kAf, py::none());
  f_.Set(kAg, py::reinterpret_borrow<py::object>(apiGuide_));
  f_.Set(kHt, py::none());
  f_.Set(kXh, py::reinterpret_borrow<py::object>(xcpHdlr_));
  f_.Set(kFid, py::reinterpret_borrow<py::object>(fid_));
  f_.Set(kXph, py::none());

  auto refuse = [this](std::optional<EC> c_) {
    if (c_) report::Fatal(*c_);
    CleanUp();
  };
  if (!pyx::IsInstance(fid_, pyx::EnumClass<UTag>())) {
    refuse(EC::VFE_00236);
    return;
  }
  if (xcpHdlr_.is_none()) {
    refuse(EC::VFE_00237);
    return;
  }
  if (!pyx::IsInstance<_RUzarApiGuide>(apiGuide_, pyx::raising)) {
    refuse(EC::VFE_00238);
    return;
  }
  static const pyx::Hop<_RUzarApiGuide> worker("_coreWorker");
  py::object thrd = hopkit::Value(worker, apiGuide_, [](_RUzarApiGuide& g) { return g._coreWorker(); });
  if (!pyx::IsInstance<_CoreWorker>(thrd, pyx::raising)) {
    refuse(EC::VFE_00239);
    return;
  }
  static pyx::KeepsCpp<1> executionApi({"isXTaskExecutionAPI"}), na({"_isNA"});
  if (pyx::IsNone(fid_) || !hopkit::EnumTruth<_EUTaskApiFuncTag>(fid_, executionApi, "isXTaskExecutionAPI",
                                                                +[](_EUTaskApiFuncTag t_) { return pyx::Value(t_) != 0; })) {
    refuse(EC::VFE_00240);
    return;
  }
  if (SelectCallback().is_none()) {
    refuse(std::nullopt);
    return;
  }
  py::object phase = PhaseOf(fid_);
  if (!pyx::IsNone(phase) && hopkit::EnumTruth<_ETaskXPhaseID>(phase, na, "_isNA", taskphase::IsNA)) {
    refuse(EC::VFE_00241);
    return;
  }
  f_.Set(kHt, thrd);
  f_.Set(kXph, phase);
}

_XTaskApiExecutor::_XTaskApiExecutor(std::shared_ptr<_RUzarApiGuide> guide_, _EUTaskApiFuncTag tag_,
                                     py::handle thrd_, py::handle xcpHdlr_)
    : guide_(std::move(guide_)) {
  f_.Set(kAf, py::none());
  f_.Set(kAg, py::none());
  f_.Set(kHt, py::none());
  f_.Set(kXh, py::reinterpret_borrow<py::object>(xcpHdlr_));
  f_.Set(kFid, pyx::EnumObject(tag_));
  f_.Set(kXph, py::none());
  if (SelectCallback().is_none()) {
    CleanUp();
    return;
  }
  static pyx::KeepsCpp<1> na({"_isNA"});
  py::object phase = PhaseOf(f_.Get(kFid));
  if (!pyx::IsNone(phase) && hopkit::EnumTruth<_ETaskXPhaseID>(phase, na, "_isNA", taskphase::IsNA)) {
    report::Fatal(EC::VFE_00241);
    CleanUp();
    return;
  }
  f_.Set(kHt, py::reinterpret_borrow<py::object>(thrd_));
  f_.Set(kXph, phase);
}

py::object _XTaskApiExecutor::GuideObj() const { return guide_ ? pyx::CastNew(guide_) : f_.Get(kAg); }

py::object _XTaskApiExecutor::SelectCallback() {
  if (isInvalid_()) return py::none();
  py::object fid = f_.Get(kFid);
  // The guide's phase callback, in C++ while the guide's class keeps the property.
  using G = _RUzarApiGuide;
  static const pyx::Hop<G> run("runXTask"), setUp("setUpXTask"), tearDown("tearDownXTask");
  const pyx::Hop<G>* hop = nullptr;
  py::object (G::*get)() const = nullptr;
  // The tag's value, read once (none: no member of the tag class).
  const int64_t v = pyx::IsInstance(fid, pyx::EnumClass<UTag>()) ? pyx::EnumValueClamped(fid) : 0;
  if (v == static_cast<int64_t>(UTag::eXFTRunXTask)) {
    hop = &run, get = &G::runXTask;
  } else if (v == static_cast<int64_t>(UTag::eXFTSetUpXTask)) {
    hop = &setUp, get = &G::setUpXTask;
  } else if (v == static_cast<int64_t>(UTag::eXFTTearDownXTask)) {
    hop = &tearDown, get = &G::tearDownXTask;
  } else {
    report::Fatal(EC::VFE_00243);
    return py::none();
  }
  // A guide held in C++ is of the guide's own class.
  static hopkit::ClassKeeps<G> keepsRun("runXTask"), keepsSetUp("setUpXTask"), keepsTearDown("tearDownXTask");
  hopkit::ClassKeeps<G>& keeps = hop == &run ? keepsRun : hop == &setUp ? keepsSetUp : keepsTearDown;
  py::object cb = guide_ && keeps() ? (guide_.get()->*get)()
                                    : hopkit::Value(*hop, GuideObj(), [get](G& g) { return (g.*get)(); });
  if (cb.is_none()) {
    report::Fatal(EC::VFE_00244);
    return py::none();
  }
  f_.Set(kAf, cb);
  return cb;
}

_CoreWorker* _XTaskApiExecutor::Thread() const {
  py::object t = f_.Get(kHt);
  return t.is_none() ? nullptr : &t.cast<_CoreWorker&>();
}

namespace {

// The steps of a callback's execution around the call live in frames of their own, so that
// the frames below the application's callback stay small: a waiting task's thread then
// touches no more stack pages than a host thread waiting the same way.

// The start arguments are read at each call from the thread's card: the runtime's own card in
// C++ while its class keeps both; by name otherwise (a missing member stands for none). As
// the call takes them: a tuple and a dictionary.
[[gnu::noinline]] void StartArgsOf(_CoreWorker& thrd_, py::object& args_, py::object& kwargs_) {
  static pyx::KeepsCpp<2> startArgs({"args", "kwargs"});
  py::object a, kw;
  if (std::shared_ptr<_JobTimeSheet> held = thrd_.HeldCard(); held && startArgs(pyx::BoundType<_JobTimeSheet>())) {
    a = held->args(), kw = held->kwargs();
  } else if (py::object card = thrd_._xcard(); _JobTimeSheet* c = startArgs.Typed<_JobTimeSheet>(card)) {
    a = c->args(), kw = c->kwargs();
  } else {
    a = pyx::Attr(card, "args", pyx::orValue(py::none()));
    kw = pyx::Attr(card, "kwargs", pyx::orValue(py::none()));
  }
  args_ = a.is_none() ? py::tuple() : py::tuple(a);
  kwargs_ = kw.is_none() ? py::dict() : py::dict(kw);
}

// The callback of the tag called: the tear-down at most once.
[[gnu::noinline]] py::object CallCallback(_CoreWorker& thrd_, py::handle cb_, py::handle fid_,
                                          const std::shared_ptr<_RUzarApiGuide>& held_, py::handle guide_,
                                          std::atomic<int8_t>& bTD_) {
  if (IsTag(fid_, UTag::eXFTTearDownXTask)) {
    if (bTD_.load(std::memory_order_acquire) == 1) return CmdObj(xcmd::Stop());
    bTD_.store(1, std::memory_order_release);
    return CallPhase(cb_, py::tuple());
  }
  // The start arguments read here rather than in a frame of their own between this one and
  // the callback.
  if (!IsTag(fid_, UTag::eXFTSetUpXTask) && (held_ ? HeldGuideProvides(held_, true) : GuideProvides(guide_, true)))
    return CallPhase(cb_, py::tuple());
  py::object args, kwargs;
  StartArgsOf(thrd_, args, kwargs);
  return CallPhase(cb_, args, kwargs);
}

// The callback's answer checked and recorded; `abort_` tells that it asks for an abort.
[[gnu::noinline]] py::object AfterCallback(_CoreWorker& thrd_, py::handle thrdObj_,
                                           const std::shared_ptr<_RUzarApiGuide>& held_, py::handle guide_,
                                           py::object res_, bool& abort_) {
  // The answer's type: none, a command of the front end or of the runtime, or a boolean.
  if (!res_.is_none() && !pyx::IsInstance(res_, FrontCmdClass()) &&
      !CommandOf(res_) && !PyBool_Check(res_.ptr())) {
    py::object ctx = thrd_._GetTaskApiContext();
    py::object ctxName = ctx.attr("compactName"_n);
    std::string typeName = pyx::Str(py::type::of(res_).attr("__name__"_n));
    std::string ctxText = pyx::Str(_GeneralTools::_DeCapialize(ctxName));
    journalface::_LogErrorEC(EC::UE_00258, Fmt(K::eMisc_Shared_BAD_XCMD_RETURN_TYPE, {typeName, ctxText}));
    res_ = CmdObj(xcmd::Stop());
  }
  thrd_._SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
  const bool scrNOK = coreworker_detail::ScrNOK(thrd_._selfCheckResult());
  if (scrNOK) res_ = CmdObj(xcmd::MapExecState2ExecCmdID(thrdObj_));
  res_ = held_ ? HeldGuideRecord(held_, res_, false) : GuideReturnedCmd(guide_, res_, false);
  static pyx::KeepsCpp<1> abort({"isAbort"});
  abort_ = !scrNOK && !pyx::IsNone(res_) &&
           hopkit::EnumTruth<_EExecutionCmdID>(res_, abort, "isAbort", +[](_EExecutionCmdID c_) { return xcmd::IsAbort(c_); });
  return res_;
}

// An error out of the callback: a Ctrl+C on the main thread stops the run, anything else goes
// to the executor's handler.
[[gnu::noinline, gnu::cold]] py::object OnCallbackError(_XTaskApiExecutor& x_, _CoreWorker& thrd_,
                                                         const py::error_already_set& e_,
                                                         const std::shared_ptr<_RUzarApiGuide>& held_,
                                                         py::handle guide_) {
  if (!thrd_.TakeMainThreadBreak_(e_, thrd_.CurrentWork())) return x_.HandleXcp_(RouteXcp(e_));
  thrd_._SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
  return (held_ ? pyx::CastNew(held_) : py::reinterpret_borrow<py::object>(guide_))
      .attr("_SetGetReturnedExecCmd"_n)(CmdObj(xcmd::Stop()));
}

[[gnu::noinline, gnu::cold]] _EExecutionCmdID NoCallback() {
  report::Fatal(EC::VFE_00242);
  return xcmd::Abort();
}

}  // namespace

_EExecutionCmdID _XTaskApiExecutor::_Execute(py::handle /*abortState_*/) {
  if (isInvalid_()) return xcmd::Abort();
  py::object cb = f_.Get(kAf);
  if (cb.is_none()) return NoCallback();
  py::object thrdObj = f_.Get(kHt);
  _CoreWorker& thrd = thrdObj.cast<_CoreWorker&>();
  py::object fid = f_.Get(kFid);
  // The guide as it is now, kept through the call (a clean-up may come meanwhile).
  const std::shared_ptr<_RUzarApiGuide> held = guide_;
  py::object guide = held ? py::object() : f_.Get(kAg);
  py::object res;
  try {
    thrd._SetTaskXPhase(f_.Get(kXph));
    res = CallCallback(thrd, cb, fid, held, guide, bTD_);
    bool abort = false;
    res = AfterCallback(thrd, thrdObj, held, guide, std::move(res), abort);
    if (abort) procXRAbort_();
  } catch (py::error_already_set& e) {
    res = OnCallbackError(*this, thrd, e, held, guide);
  }
  return xcmd::ConvertFrom(res);
}

void _XTaskApiExecutor::procXRAbort_() {
  _CoreWorker* t = Thread();
  if (!t) return;
  t->_CheckSetJobCondition(StateObj(S::eFailedByXCmdReturn), false);
  t->_CheckNotifyLcFailure();
}

py::object _XTaskApiExecutor::logPrefix_() const {
  if (isInvalid_()) return py::none();
  _CoreWorker* t = Thread();
  py::object name = t ? t->dtaskName() : py::object(py::none());
  return py::str(Fmt(K::eMisc_Shared_FmtStr_003, {pyx::Str(name), pyx::Str(f_.Get(kFid).attr("functionName"_n))}));
}

py::object _XTaskApiExecutor::_ToStringPy() const {
  if (isInvalid_()) return py::none();
  _CoreWorker* t = Thread();
  py::object name = t ? t->dtaskName() : py::object(py::none());
  return py::str(Fmt(K::eMisc_Shared_FmtStr_002, {ClassNameOf(*this), pyx::Str(name),
                                                  pyx::Str(f_.Get(kFid).attr("functionName"_n))}));
}

std::string _XTaskApiExecutor::_ToString() {
  py::object t = _ToStringPy();
  return t.is_none() ? std::string() : t.cast<std::string>();
}

void _XTaskApiExecutor::_CleanUp() {
  for (size_t i : {kAf, kAg, kHt, kXh, kFid, kXph}) f_.Set(i, py::none());
  std::shared_ptr<_RUzarApiGuide> held = std::move(guide_);
  bTD_.store(-1, std::memory_order_release);
}

}  // namespace qyr
