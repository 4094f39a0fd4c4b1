// Construction of a runnable: its checks, API guide, execution plan and executor table;
// the plan and the table themselves.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace basestepper {

namespace {
constexpr const char* kJobKitModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";
constexpr const char* kJobWeaveFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";
}  // namespace

py::handle TagClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kJobKitModule, "_ERblApiFuncTag"); });
}

py::handle ExecStepClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kJobKitModule, "_ERblExecStepID"); });
}

py::handle DispatchFilterClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaysieve", "_DispatchFilter"); });
}

namespace {

py::handle TimeAlertClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools", "_TimeAlert"); });
}

// The interfaces a task's runnable checks its connection and agent against.
py::handle RblTaskConnFace() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kJobWeaveFace, "_IUTaskConn"); });
}

py::handle RblAgentFace() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr(kJobWeaveFace, "_IUTAgent"); });
}

py::handle JobTimeSheetClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet"); });
}

// The execution plan, from what the guide provides.
py::dict BuildPlan(const _ARblApiGuide& g_) {
  using S = _ERblExecStepID;
  using T = _ERblApiFuncTag;
  const bool run = g_.IsProviding(T::eRFTRunExecutable);
  const bool xq = g_.IsProviding(T::eRFTProcessExternalQueue);
  const bool xm = g_.IsProviding(T::eRFTProcessExternalMsg);
  const bool iq = g_.IsProviding(T::eRFTProcessInternalQueue);
  const bool im = g_.IsProviding(T::eRFTProcessInternalMsg);
  const std::pair<S, bool> steps[] = {
      {S::eSetUpExecutable, g_.IsProviding(T::eRFTSetUpExecutable)},
      {S::eTeardownExecutable, g_.IsProviding(T::eRFTTearDownExecutable)},
      {S::eRunExecutable, !xq},
      {S::eCustomManagedExternalQueue, xq},
      {S::eAutoManagedExternalQueue, !xq && xm && !run},
      {S::eAutoManagedExternalQueue_By_RunExecutable, !xq && xm && run},
      {S::eCustomManagedInternalQueue_By_RunExecutable, iq && run},
      {S::eCustomManagedInternalQueue_By_AutoManagedExternalQueue, iq && !run},
      {S::eAutoManagedInternalQueue_By_RunExecutable, !iq && im && run},
      {S::eAutoManagedInternalQueue_By_AutoManagedExternalQueue, !iq && im && !run},
  };
  py::dict d;
  for (const auto& [step, on] : steps) d[pyx::EnumObject(step)] = py::bool_(on);
  return d;
}

}  // namespace

}  // namespace basestepper

using namespace basestepper;

// ---- construction -----------------------------------------------------------------------

_AbsRunnable::~_AbsRunnable() = default;

void _AbsRunnable::Construct(py::handle self_, py::handle rblType_, py::handle ruzarConn_, py::handle rblXM_,
                             py::handle runLogAlert_, py::handle txCard_, bool doSkipSetup_) {
  using T = _ERblApiFuncTag;
  if (doSkipSetup_) return;
  py::object card;  // not kept by a failed construction
  auto fail = [&](std::optional<_EFwErrorCode> c_) {
    if (c_) report::Fatal(*c_);
    if (card && !card.is_none()) card.attr("CleanUp"_n)();
    FailCleanUp();
  };

  py::object kind = rblType_.is_none() ? pyx::EnumObject(_ERblType::eUserRbl) : py::reinterpret_borrow<py::object>(rblType_);
  if (!pyx::IsInstance(kind, pyx::EnumClass<_ERblType>())) return fail(_EFwErrorCode::VFE_00091);
  const _ERblType type = kind.cast<_ERblType>();

  if (!runLogAlert_.is_none() && !pyx::IsInstance(runLogAlert_, TimeAlertClass())) return fail(_EFwErrorCode::VFE_00092);

  if (!txCard_.is_none()) {
    if (!pyx::IsInstance(txCard_, JobTimeSheetClass()) || !pyx::Attr(txCard_, "isValid", pyx::truth)) {
      return fail(_EFwErrorCode::VFE_00093);
    }
    card = txCard_.attr("_Clone"_n)();
    // A card that cannot be copied would leave the executors without start arguments.
    if (card.is_none()) return fail(_EFwErrorCode::VFE_00093);
  } else {
    card = JobTimeSheetClass()();
  }

  if (!ruzarConn_.is_none() || rbltype::IsXTaskRunnable(type)) {
    if (!rbltype::IsXTaskRunnable(type) || !pyx::IsInstance(ruzarConn_, RblTaskConnFace())) {
      return fail(_EFwErrorCode::VFE_00095);
    }
    py::object agent = ruzarConn_.attr("_utAgent"_n);
    if (!pyx::IsInstance(agent, RblAgentFace()) || !pyx::Attr(agent, "isAttachedToFW", pyx::truth)) {
      return fail(_EFwErrorCode::VFE_00096);
    }
  }

  py::object mask = py::reinterpret_borrow<py::object>(rblXM_);
  if (corecommons::_IsSubsysMsgDisabled()) {
    if (mask.is_none()) mask = pyx::EnumObject(T::eNone);
    // A mask of the wrong kind stays as it is, for the check below.
    if (pyx::IsInstance(mask, TagClass())) {
      for (T t : {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg, T::eRFTProcessExternalQueue,
                  T::eRFTProcessInternalQueue}) {
        mask = _EBitMask::AddEnumBitFlag(mask, pyx::EnumObject(t));
      }
    }
  }
  if (!mask.is_none() && !pyx::IsInstance(mask, TagClass())) return fail(_EFwErrorCode::VFE_00098);

  ag_ = std::make_shared<_ARblApiGuide>(self_, mask);
  if (ag_->apiMask().is_none()) return fail(std::nullopt);  // reported by the guide
  const _ARblApiGuide& g = *ag_;

  if (rbltype::IsCoreHeadRunnable(type)) {
    for (T t : {T::eRFTRunCeaseIteration, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback}) {
      if (!g.IsProviding(t)) return fail(_EFwErrorCode::VFE_00099);
    }
  }

  const bool run = g.IsProviding(T::eRFTRunExecutable);
  const bool xq = g.IsProviding(T::eRFTProcessExternalQueue);
  const bool xm = g.IsProviding(T::eRFTProcessExternalMsg);
  if (g.IsProviding(T::eRFTProcessInternalMsg) && g.IsProviding(T::eRFTProcessInternalQueue)) {
    return fail(_EFwErrorCode::VFE_00127);
  }
  if (xm && xq) return fail(_EFwErrorCode::VFE_00128);
  if (run && xq) return fail(_EFwErrorCode::VFE_00129);
  if (!run && !xq && !xm) return fail(_EFwErrorCode::VFE_00130);

  xp_ = std::make_shared<_RunnableExecutionPlan>(BuildPlan(g));

  py::dict executors;
  py::object guide = py::cast(ag_);
  py::object handler = self_.attr("_HandleXcp"_n);
  py::bool_ bUtRbl(rbltype::IsXTaskRunnable(type));
  for (T t : rblapi::kTags) {
    if (!rblapi::IsRunnableExecutionAPI(static_cast<int64_t>(t)) || !g.IsProviding(t)) continue;
    py::object tag = pyx::EnumObject(t);
    executors[tag] = py::cast(std::make_shared<_RunnableApiExecutor>(bUtRbl, guide, tag, handler));
  }
  xtors_ = std::make_shared<_RunnableExecutorTable>(executors);
  agObj_.exchange(std::move(guide));
  xpObj_.exchange(py::cast(xp_));
  xtorsObj_.exchange(py::cast(xtors_));

  Commit(type, std::move(card), ruzarConn_);
  if (rbltype::IsFwDispatcherRunnable(type)) {
    py::setattr(PyClass(), "_AbsRunnable__FwDispRbl", self_);
    py::setattr(py::type::of<_ARBackJournalItem>(), "_FwDispInst", self_);
  }
}

void _AbsRunnable::Commit(_ERblType type_, py::object card_, py::handle conn_) {
  t_ = type_;
  md_ = std::make_shared<_Mutex>();
  xc_.exchange(std::move(card_));
  utc_.exchange(py::reinterpret_borrow<py::object>(conn_));
}

int _AbsRunnable::_GcVisit(visitproc visit, void* arg) const {
  for (const pyx::AnyThreadRef* r : {&xq_, &iq_, &utc_, &rn_, &tp_, &xc_, &cbr_, &ft_, &agObj_, &xpObj_, &xtorsObj_}) {
    if (int v = r->Visit(visit, arg)) return v;
  }
  return 0;
}

void _AbsRunnable::_GcClear() {
  for (pyx::AnyThreadRef* r : {&xq_, &iq_, &utc_, &rn_, &tp_, &xc_, &cbr_, &ft_, &agObj_, &xpObj_, &xtorsObj_}) {
    r->reset();
  }
}

void _AbsRunnable::FailCleanUp() {
  if (auto x = std::exchange(xtors_, nullptr)) x->CleanUp();
  if (auto p = std::exchange(xp_, nullptr)) p->CleanUp();
  // A guide that failed has cleaned itself up already and stays attached.
  if (ag_ && !ag_->apiMask().is_none()) std::exchange(ag_, nullptr)->CleanUp();
  _FaultCatcher::_CleanUp();
  CleanUp();  // the runnable counts as cleaned up; its own hook finds it invalid
}

py::handle _AbsRunnable::PyClass() { return py::type::of<_AbsRunnable>(); }

py::object _AbsRunnable::FwDispRbl() {
  // Class-level state, read at each use: a plain value the class's own dictionary holds is
  // what the attribute look-up answers; anything else (a descriptor, a missing entry) is
  // looked up as before.
  static const pyx::Name kName{"_AbsRunnable__FwDispRbl"};
  PyTypeObject* cls = pyx::BoundType<_AbsRunnable>();
  // Read at every send: the plain value found last, while the class keeps the version tag it
  // had then (every set or removal of a class attribute gives it a new one) and in the same
  // run. Borrowed: the class's dictionary holds it while the tag holds. Under the GIL.
  static pyx::Memo<PyObject*> kept("the runnables' dispatcher (_AbsRunnable::FwDispRbl)");
  PyObject* dict = cls ? cls->tp_dict : nullptr;
  auto lookUp = [&] { return dict ? PyDict_GetItemWithError(dict, kName.get()) : nullptr; };
  if (cls)
    if (PyObject* const* v = kept.Find(pyx::MemoKey::Now().Type(cls), lookUp)) return py::reinterpret_borrow<py::object>(*v);
  PyObject* v = lookUp();
  if (!v && PyErr_Occurred()) throw py::error_already_set();
  if (v && !Py_TYPE(v)->tp_descr_get) {
    (void)_PyType_Lookup(cls, kName.get());  // gives the class a tag where it has none
    kept.Keep(pyx::MemoKey::Now().Type(cls), v);
    return py::reinterpret_borrow<py::object>(v);
  }
  kept.Drop();
  return py::getattr(PyClass(), kName.get(), py::none());
}

// ---- execution plan ---------------------------------------------------------------------

_RunnableExecutionPlan::_RunnableExecutionPlan(py::handle dictSteps_) {
  ds_.exchange(py::reinterpret_borrow<py::object>(dictSteps_));
}

py::object _RunnableExecutionPlan::IsIncluding(py::handle eExecStepID_) const {
  py::object ds = ds_.get();
  if (ds.is_none() || !pyx::IsInstance(eExecStepID_, ExecStepClass())) return py::bool_(false);
  int has = PySequence_Contains(ds.ptr(), eExecStepID_.ptr());
  if (has < 0) throw py::error_already_set();
  if (!has) return py::bool_(false);
  return ds[eExecStepID_];
}

bool _RunnableExecutionPlan::IsIncluding(_ERblExecStepID step_) const {
  py::object ds = ds_.get();
  // Asked per batch: a plain dictionary's answer kept while it keeps its version (every
  // change of a dictionary gives it a new one), else its entry read at once (a member of
  // exactly the class).
  const bool plain = PyDict_CheckExact(ds.ptr());
  const int at = pyx::Value(step_) - pyx::Value(_ERblExecStepID::eSetUpExecutable);
  const bool memo = plain && at >= 0 && at < 32;
  if (memo && memo_.Holds(ds.ptr())) {
    if (memo_.known >> at & 1u) return memo_.on >> at & 1u;
  }
  py::object key = pyx::EnumObject(step_);
  if (plain && Py_TYPE(key.ptr()) == reinterpret_cast<PyTypeObject*>(ExecStepClass().ptr())) {
    const uint64_t version = msgids::DictVersion(ds.ptr());
    PyObject* v = PyDict_GetItemWithError(ds.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    const bool on = v && pyx::Truth(v);
    // Kept only for a flag that is a boolean or missing, when the look-up changed nothing.
    if (memo && (!v || PyBool_Check(v)) && msgids::DictVersion(ds.ptr()) == version) {
      memo_.Keep(ds.ptr(), version);
      memo_.known |= 1u << at;
      if (on) memo_.on |= 1u << at;
    }
    return on;
  }
  return pyx::Truth(IsIncluding(key));
}

py::object _RunnableExecutionPlan::Text() const {
  py::object ds = ds_.get();
  if (ds.is_none()) return py::none();
  if (journalface::_IsReleaseModeEnabled()) return py::str("");
  py::str fmt(_CoreWordingVault::GetText(_ECoreWordingKey::eMisc_Shared_FmtStr_032));
  std::string out;
  for (auto item : ds.attr("items"_n)()) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    if (pyx::Truth(kv[1])) out += fmt.attr("format"_n)(kv[0].attr("compactName"_n)).cast<std::string>();
  }
  return py::str(out);
}

std::string _RunnableExecutionPlan::_ToString() {
  py::object t = Text();
  return t.is_none() ? std::string() : t.cast<std::string>();
}

void _RunnableExecutionPlan::_CleanUp() {
  py::object ds = ds_.exchange(py::object());
  if (ds && !ds.is_none()) ds.attr("clear"_n)();
}

// ---- executor table ---------------------------------------------------------------------

_RunnableExecutorTable::_RunnableExecutorTable(py::handle dictExecutors_) {
  dx_.exchange(py::reinterpret_borrow<py::object>(dictExecutors_));
}

py::object _RunnableExecutorTable::_GetApiExecutor(py::handle fid_) const {
  py::object dx = dx_.get();
  if (dx.is_none() || !pyx::IsInstance(fid_, TagClass())) return py::none();
  // Several times a cycle: a plain dict read in C++ (its `get` is the dict's own), any
  // other mapping asked.
  if (PyDict_CheckExact(dx.ptr())) {
    PyObject* v = PyDict_GetItemWithError(dx.ptr(), fid_.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
  }
  return dx.attr("get"_n)(fid_);
}

py::object _RunnableExecutorTable::ApiExecutor(_ERblApiFuncTag tag_) const {
  // Asked per batch: the entry of a plain dictionary kept (borrowed: the dictionary holds
  // it) while the dictionary keeps its version.
  py::object dx = dx_.get();
  const int64_t v = pyx::Value(tag_);
  const int at = v > 0 && (v & (v - 1)) == 0 ? __builtin_ctzll(static_cast<unsigned long long>(v)) : -1;
  if (!PyDict_CheckExact(dx.ptr()) || at < 0 || at >= static_cast<int>(std::size(xs_)))
    return _GetApiExecutor(pyx::EnumObject(tag_));
  if (memo_.Holds(dx.ptr()) && (memo_.known >> at & 1u))
    return py::reinterpret_borrow<py::object>(xs_[at] ? xs_[at] : Py_None);
  py::object key = pyx::EnumObject(tag_);
  if (!pyx::IsInstance(key, TagClass())) return py::none();
  const uint64_t version = msgids::DictVersion(dx.ptr());
  PyObject* x = PyDict_GetItemWithError(dx.ptr(), key.ptr());
  if (!x && PyErr_Occurred()) throw py::error_already_set();
  py::object found = py::reinterpret_borrow<py::object>(x ? x : Py_None);
  if (msgids::DictVersion(dx.ptr()) == version) {
    memo_.Keep(dx.ptr(), version);
    memo_.known |= 1u << at;
    xs_[at] = x;
  }
  return found;
}

std::shared_ptr<_RunnableApiExecutor> _RunnableExecutorTable::GetApiExecutor(_ERblApiFuncTag tag_) const {
  py::object x = _GetApiExecutor(pyx::EnumObject(tag_));
  if (!py::isinstance<_RunnableApiExecutor>(x)) return nullptr;
  return x.cast<std::shared_ptr<_RunnableApiExecutor>>();
}

void _RunnableExecutorTable::_CleanUp() {
  py::object dx = dx_.get();
  if (dx.is_none()) return;
  for (auto x : py::list(dx.attr("values"_n)())) x.attr("CleanUp"_n)();
  dx.attr("clear"_n)();
  dx_.reset();
}

}  // namespace qyr
