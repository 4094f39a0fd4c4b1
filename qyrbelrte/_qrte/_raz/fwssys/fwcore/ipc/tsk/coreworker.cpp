// The framework thread object: its records, construction, queries, log prefixes and
// clean-up.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"

#include <atomic>
#include <string>
#include <array>
#include <typeinfo>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworkerplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/envoyport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

namespace qyr {

namespace coreworker_detail {

py::object StateObj(S s_) {
  // The states' module once: the import keeps a module for good.
  static std::atomic<bool> loaded{false};
  if (!loaded.load(std::memory_order_acquire)) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition");
    loaded.store(true, std::memory_order_release);
  }
  return pyx::EnumObject(s_);
}

py::object CmdObj(_EExecutionCmdID c_) { return pyx::EnumObject(c_); }

bool ScrNOK(py::handle scr_) {
  static pyx::KeepsCpp<1> keeps({"_isScrNOK"});
  return !pyx::IsNone(scr_) && hopkit::EnumTruth<_ETaskSelfCheckResultID>(scr_, keeps, "_isScrNOK", selfcheck::IsScrNOK);
}


std::string TracebackOf(const py::error_already_set& e_) {
  py::object val = e_.value();
  if (e_.trace() && val) PyException_SetTraceback(val.ptr(), e_.trace().ptr());
  PyObject* prev = PyErr_GetHandledException();
  PyErr_SetHandledException(val.ptr());
  std::string tb;
  try {
    tb = journalface::_GetFormattedTraceback();
  } catch (...) {
    PyErr_SetHandledException(prev);
    Py_XDECREF(prev);
    throw;
  }
  PyErr_SetHandledException(prev);
  Py_XDECREF(prev);
  return tb;
}

py::object RouteXcp(const py::error_already_set& e_) {
  std::string tb = TracebackOf(e_);
  py::object xcp = e_.value();
  py::object taskXcpCls = pyx::ImportAttr("qyrbelrte.api", "ITaskException");
  const bool taskXcp = pyx::IsInstance(xcp, taskXcpCls);
  if (taskXcp ? qyrfault::_IsXTXcp(xcp) : qyrfault::IsRuntimeXcp(xcp)) return xcp;
  return qyrfault::WrapHostException(xcp, py::str(tb));
}

std::optional<S> StateOf(_AbsCoreJob& t_) {
  if (t_._isInvalid()) return std::nullopt;
  py::object st = t_._tskState();
  if (st.is_none() || !pyx::IsInstance<_JobCondition>(st, pyx::raising)) return std::nullopt;
  return st.cast<_JobCondition&>()._GetStateID();
}

py::object CallWith(py::handle f_, py::handle args_, py::handle kwargs_) {
  py::tuple a = args_.is_none() ? py::tuple() : py::tuple(py::reinterpret_borrow<py::object>(args_));
  py::dict kw = kwargs_.is_none() ? py::dict() : py::dict(py::reinterpret_borrow<py::object>(kwargs_));
  return CallPhase(f_, a, kw);
}

py::object CallPhase(py::handle f_, py::handle args_, py::handle kwargs_) {
  // The agent's own phase runs its adapter right here: no frames of the marker's call and
  // the binding's dispatch between the thread's body and the application's callback. A C++
  // error is the host's as the binding would have made it.
  py::object out;
  bool own = false;
  pyx::ExitSafe([&] {
    return jobhops::AsBound([&] {
      own = envoyport::CallOwnPhase(f_, args_, kwargs_, out);
      return py::object();
    });
  });
  if (own) return out;
  return pyx::ExitSafeCallArgs(f_, args_, kwargs_);
}

py::object GuideReturnedCmd(py::handle guide_, py::handle xcmd_, bool noConvert_) {
  static const pyx::Hop<_RUzarApiGuide> hop("_SetGetReturnedExecCmd");
  if (_RUzarApiGuide* g = hop.Native(guide_); g && !pyx::OnInstance(guide_, hop.name().get()))
    return g->_SetGetReturnedExecCmd(xcmd_, !noConvert_);
  py::object fn = pyx::Attr(guide_, hop.name());
  return noConvert_ ? fn(xcmd_, py::arg("bApplyConvertBefore_") = false) : fn(xcmd_);
}

py::object HeldGuideRecord(const std::shared_ptr<_RUzarApiGuide>& guide_, py::handle xcmd_, bool noConvert_) {
  if (!guide_) return py::none();
  static hopkit::ClassKeeps<_RUzarApiGuide> keeps("_SetGetReturnedExecCmd");
  if (keeps()) return guide_->_SetGetReturnedExecCmd(xcmd_, !noConvert_);
  return GuideReturnedCmd(pyx::CastNew(guide_), xcmd_, noConvert_);
}

bool GuideProvides(py::handle guide_, bool setUp_) {
  static const pyx::Hop<_RUzarApiGuide> setUp("isProvidingSetUpXTask"), tearDown("isProvidingTearDownXTask");
  if (setUp_) return hopkit::Truth(setUp, guide_, [](_RUzarApiGuide& g) { return g.isProvidingSetUpXTask(); });
  return hopkit::Truth(tearDown, guide_, [](_RUzarApiGuide& g) { return g.isProvidingTearDownXTask(); });
}

bool HeldGuideProvides(const std::shared_ptr<_RUzarApiGuide>& guide_, bool setUp_) {
  static hopkit::ClassKeeps<_RUzarApiGuide> setUp("isProvidingSetUpXTask"), tearDown("isProvidingTearDownXTask");
  if (guide_ && (setUp_ ? setUp() : tearDown()))
    return setUp_ ? guide_->isProvidingSetUpXTask() : guide_->isProvidingTearDownXTask();
  return GuideProvides(guide_ ? pyx::CastNew(guide_) : py::object(py::none()), setUp_);
}

std::optional<_EExecutionCmdID> CommandOf(py::handle v_) {
  if (!v_ || !pyx::IsInstance(v_, pyx::EnumClass<_EExecutionCmdID>())) return std::nullopt;
  return static_cast<_EExecutionCmdID>(pyx::EnumValueClamped(v_));
}

}  // namespace coreworker_detail

using namespace coreworker_detail;

namespace {

constexpr const char* kPlanModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.coreworkerplan";
constexpr const char* kFaultModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobfault";
constexpr const char* kEmblemModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobemblem";

py::object NewMutexObj(const _LockRank& rank_) { return pyx::CastNew(std::make_shared<_Mutex>(false, rank_)); }

void CleanUpIfAny(py::handle obj_) {
  if (obj_ && !obj_.is_none()) hopkit::CleanUp(obj_);
}

// Whether the tag's bit is set in a mask that is a member of the tag class holding a plain
// value; none for any other mask (asked as before).
std::optional<bool> MaskBitOf(py::handle mask_, _EUTaskApiFuncTag tag_) {
  if (!mask_ || Py_TYPE(mask_.ptr()) != reinterpret_cast<PyTypeObject*>(pyx::EnumClass<_EUTaskApiFuncTag>().ptr()))
    return std::nullopt;
  int overflow = 0;
  const long long m = PyLong_AsLongLongAndOverflow(mask_.ptr(), &overflow);
  if (overflow != 0 || (m == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return (m & pyx::Value(tag_)) != 0;
}

// The text of a task id: a plain int's digits as its `str` writes them, anything else by `str`.
std::string IdText(py::handle id_) {
  if (PyLong_CheckExact(id_.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(id_.ptr(), &overflow);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return std::to_string(v);
    PyErr_Clear();
  }
  return pyx::Str(id_);
}

// The card behind an object that is a `_JobTimeSheet`, without the caster's look-ups (it
// raises as the cast does where the object only claims the class).
_JobTimeSheet& CardOf(py::handle card_) {
  if (_JobTimeSheet* c = pyx::As<_JobTimeSheet>(card_)) return *c;
  return card_.cast<_JobTimeSheet&>();
}

// A given timing card that can be used: a valid `_JobTimeSheet`.
bool IsUsableCard(py::handle card_) {
  return !card_.is_none() && pyx::IsInstance<_JobTimeSheet>(card_, pyx::raising) && CardOf(card_).isValid();
}

}  // namespace

// ---- records ----------------------------------------------------------------------------

_CoreWorker::_UTRefs::_UTRefs(py::handle utConn_) {
  static const pyx::Hop<_IUTaskConn> agent("_utAgent", pyx::HopKind::kVirtual);
  a_.Set(0, hopkit::Value(agent, utConn_, [](_IUTaskConn& c) { return c._utAgent(); }));
}

_CoreWorker::_XTaskExecutorTable::_XTaskExecutorTable(py::object dictExecutors_) {
  dx_.Set(0, std::move(dictExecutors_));
}

_CoreWorker::_XTaskExecutorTable::_XTaskExecutorTable(Held held_) : held_(std::move(held_)), isHeld_(true) {}

py::object _CoreWorker::_XTaskExecutorTable::executors() {
  if (isHeld_) {
    // A copy: the objects' making may run Python code that reads the table.
    const Held held = held_;
    py::dict dx;
    for (const auto& [tag, x] : held) dx[pyx::EnumObject(tag)] = pyx::CastNew(x);
    dx_.Set(0, dx);
    held_.clear();
    isHeld_ = false;
  }
  return dx_.Get(0);
}

bool _CoreWorker::_XTaskExecutorTable::HeldFor(_EUTaskApiFuncTag tag_, std::shared_ptr<_XTaskApiExecutor>& out_) const {
  if (!isHeld_) return false;
  for (const auto& [tag, x] : held_)
    if (tag == tag_) {
      out_ = x;
      return true;
    }
  out_.reset();
  return true;
}

py::object _CoreWorker::_XTaskExecutorTable::_GetApiExecutor(py::handle fid_) const {
  if (isHeld_) {
    if (!pyx::IsInstance(fid_, pyx::EnumClass<_EUTaskApiFuncTag>())) return py::none();
    const int64_t v = pyx::EnumValueClamped(fid_);
    std::shared_ptr<_XTaskApiExecutor> found;
    for (const auto& [tag, x] : held_)
      if (pyx::Value(tag) == v) found = x;
    return found ? pyx::CastNew(found) : py::object(py::none());
  }
  py::object dx = dx_.Get(0);
  if (dx.is_none() || !pyx::IsInstance(fid_, pyx::EnumClass<_EUTaskApiFuncTag>())) return py::none();
  // The map is kept as given: any mapping serves; what is no mapping holds no executor.
  if (PyDict_CheckExact(dx.ptr())) {
    PyObject* x = PyDict_GetItemWithError(dx.ptr(), fid_.ptr());
    if (!x && PyErr_Occurred()) throw py::error_already_set();
    return x ? py::reinterpret_borrow<py::object>(x) : py::object(py::none());
  }
  py::object get = py::getattr(dx, "get"_n, py::none());
  return get.is_none() ? py::object(py::none()) : get(fid_);
}

void _CoreWorker::_XTaskExecutorTable::_CleanUp() {
  if (isHeld_) {
    Held held = std::move(held_);
    held_.clear();
    for (auto& entry : held) hopkit::CleanUpHeld(entry.second);
    return;
  }
  py::object dx = dx_.Get(0);
  if (dx.is_none()) return;
  if (PyDict_CheckExact(dx.ptr())) {
    // The table made at construction: its executors, then emptied, without method calls.
    // Mostly it holds one, which needs no list.
    py::object first;
    std::vector<py::object> more;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dx.ptr(), &pos, &k, &v)) {
      if (!first) {
        first = py::reinterpret_borrow<py::object>(v);
      } else {
        more.push_back(py::reinterpret_borrow<py::object>(v));
      }
    }
    if (first) CleanUpIfAny(first);
    for (py::object& ex : more) CleanUpIfAny(ex);
    PyDict_Clear(dx.ptr());
  } else if (py::object values = py::getattr(dx, "values"_n, py::none()); !values.is_none()) {
    for (py::handle ex : py::list(values())) CleanUpIfAny(ex);
  }
  if (!PyDict_CheckExact(dx.ptr())) {
    if (py::object clear = py::getattr(dx, "clear"_n, py::none()); !clear.is_none()) clear();
  }
  dx_.Set(0, py::none());
}

// ---- fields -----------------------------------------------------------------------------

_CoreWorker::~_CoreWorker() = default;

std::optional<bool> _CoreWorker::_bA() {
  const int8_t v = bA_;
  if (v < 0) return std::nullopt;
  return v == 1;
}

// ---- construction -----------------------------------------------------------------------

void _CoreWorker::Construct(py::handle self_, py::handle fwthrdPrf_, py::handle ruzarConn_, py::handle taskName_,
                            py::handle enclHThrd_, py::handle bAEnclHThrd_, py::handle bASEnclHThrd_,
                            py::handle thrdTgtCIF_, bool bCoreHead_, py::handle args_, py::handle kwargs_,
                            py::handle tpAttrs_, py::handle txCard_) {
  // Steps 3, 4: the data mutex, then the task-state mutex.
  py::object md = NewMutexObj(_LockRank(ELockRank::eTaskData));
  f_.Set(kMd, md);
  hasMd_.store(!md.is_none(), std::memory_order_release);
  // The state mutex is held in C++: its Python object only when Python reads it.
  auto tstMtx = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTaskState));
  SetStateMutexHeld(tstMtx, typeid(*this) == typeid(_CoreWorker));

  // Step 5: the profile in use and the task state.
  const bool bBuilt = fwthrdPrf_.is_none();
  py::object prof;
  if (bBuilt) {
    prof = pyx::ImportAttr(kPlanModule, "_CoreWorkerProfile")(
        py::arg("ruzarConn_") = ruzarConn_, py::arg("taskName_") = taskName_, py::arg("enclHThrd_") = enclHThrd_,
        py::arg("bASEnclHThrd_") = bASEnclHThrd_, py::arg("thrdTgtCIF_") = thrdTgtCIF_, py::arg("args_") = args_,
        py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_);
  } else {
    prof = py::reinterpret_borrow<py::object>(fwthrdPrf_);
  }
  // The profile's queries in C++ when its class keeps them all; a profile whose class
  // overrides one (or replaces it on the instance) is asked through Python.
  using WP = _CoreWorkerProfile;
  static pyx::KeepsCpp<12> profKeeps({"isValid", "taskRightsMask", "isEnclosingPyThread", "enclosedPyThread",
                                      "isEnclosingStartupThread", "isAutoStartEnclHThrdEnabled", "dtaskName",
                                      "utConn", "Freeze", "isFrozen", "args", "kwargs"});
  WP* wp = nullptr;
  auto pFlag = [&](const char* name_, bool (WP::*fn_)() const) {
    return wp ? (wp->*fn_)() : pyx::Attr(prof, name_, pyx::truthIfGiven);
  };
  auto pValue = [&](const char* name_, py::object (WP::*fn_)() const) {
    return wp ? (wp->*fn_)() : pyx::Attr(prof, name_);
  };
  std::optional<EC> refused;
  static const jobhops::ModuleMember profCls(kPlanModule, "_CoreWorkerProfile");
  if (!pyx::IsInstance(prof, profCls.Get())) {
    refused = EC::VFE_00229;
  } else if (wp = profKeeps.Typed<WP>(prof);
             !pFlag("isValid", &WP::isValid) || pValue("taskRightsMask", &WP::taskRightsMask).is_none()) {
    refused = EC::VFE_00230;
  } else if (pFlag("isEnclosingPyThread", &WP::isEnclosingPyThread) &&
             !pyx::Truth(pValue("enclosedPyThread", &WP::enclosedPyThread).attr("is_alive"_n)())) {
    refused = EC::VFE_00231;
  }
  if (refused) {
    report::Fatal(*refused);
    if (bBuilt) CleanUpIfAny(prof);
    CleanUpOnCtorFailure_(py::none(), py::none(), py::none(), py::none(), py::none(), py::none(), md);  // F1
    return;
  }
  py::object state = pyx::CastNew(_JobCondition::CreateHeld(self_, std::move(tstMtx), this));
  py::object ownPrf = bBuilt ? prof : py::object(py::none());

  // Step 6: a given card must be usable (before the connection's card is looked at).
  if (!txCard_.is_none() && !IsUsableCard(txCard_)) {
    report::Fatal(EC::VFE_00210);
    CleanUpOnCtorFailure_(py::none(), py::none(), py::none(), py::none(), ownPrf, py::none(), md);  // F2
    return;
  }

  // Steps 7, 8: the connection, the agent references, the card to copy and the task id.
  py::object conn = pValue("utConn", &WP::utConn);
  // The agent references: the agent read here; their object made only for a failure's
  // clean-up or when Python asks.
  bool withRefs = false;
  py::object agent = py::none();
  auto utr = [&] {
    return withRefs ? pyx::CastNew(std::make_shared<_UTRefs>(_UTRefs::OfAgent{}, agent)) : py::object(py::none());
  };
  py::object cardToCopy = py::reinterpret_borrow<py::object>(txCard_);
  // The runtime's own connection's card as it holds it in C++ (no Python object made for it).
  std::shared_ptr<_JobTimeSheet> heldToCopy;
  py::object cfg = py::none();
  py::object taskID;
  EC cardCode = EC::VFE_00210;
  if (!conn.is_none()) {
    static const pyx::Hop<_IUTaskConn> xCard("_xCard", pyx::HopKind::kVirtual),
        taskConfig("_taskConfig", pyx::HopKind::kVirtual), utAgent("_utAgent", pyx::HopKind::kVirtual);
    agent = hopkit::Value(utAgent, conn, [](_IUTaskConn& c) { return c._utAgent(); });
    withRefs = true;
    py::object connCard;
    if (_IUTaskConn* l = xCard.Native(conn)) {
      heldToCopy = l->HeldCard();
      if (!heldToCopy) connCard = l->_xCard();
    } else {
      connCard = pyx::Attr(conn, xCard.name());
    }
    if (heldToCopy ? !heldToCopy->isValid() : !IsUsableCard(connCard)) {
      report::Fatal(EC::VFE_00211);
      CleanUpOnCtorFailure_(py::none(), py::none(), py::none(), utr(), ownPrf, py::none(), md);  // F3
      return;
    }
    cardToCopy = heldToCopy ? py::object(py::none()) : connCard;
    cardCode = EC::VFE_00211;
    cfg = hopkit::Value(taskConfig, conn, [](_IUTaskConn& c) { return c._taskConfig(); });
    taskID = appjobcfg::Booked(cfg, false);
    appjobcfg::Booked(cfg, true);
  } else {
    py::object mask = pValue("taskRightsMask", &WP::taskRightsMask);
    taskID = _JobKit::GetNextTaskID(pyx::Attr(mask, "hasAppJobRight", pyx::truthIfGiven),
                                    pFlag("isEnclosingStartupThread", &WP::isEnclosingStartupThread),
                                    pyx::Truth(bAEnclHThrd_))[py::int_(0)];
  }

  // Step 9: the kind.
  _ETaskType kind;
  if (!thrdTgtCIF_.is_none()) {
    kind = _ETaskType::eCCoreWorker;
  } else if (bCoreHead_) {
    kind = _ETaskType::eCoreHeadThread;
  } else if (conn.is_none()) {
    kind = _ETaskType::eCoreWorker;
  } else {
    kind = !cfg.is_none() && appjobcfg::Flag(cfg, appjobcfg::Q::kMainTask) ? _ETaskType::eMainXTaskThread : _ETaskType::eXTaskThread;
  }
  const bool bRcTask = !conn.is_none() && !cfg.is_none() && appjobcfg::IsRcTask(cfg);

  // Step 10: the generated name (the profile's own name would be used only if names were
  // not generated, which they always are).
  K prefix = K::eMisc_TNPrefix_DThread;
  if (tasktype::IsXTaskThread(kind)) prefix = bRcTask ? K::eMisc_TNPrefix_RCTask : K::eMisc_TNPrefix_XTask;
  py::object name = py::str(Word(prefix) + IdText(taskID));
  if (!_AbsFwProfile::_IsAutoGeneratedTaskNameEnabled() && !pValue("dtaskName", &WP::dtaskName).is_none())
    name = pValue("dtaskName", &WP::dtaskName);

  // Step 11: freeze the profile.
  if (wp) {
    wp->WP::Freeze(taskID, name);
  } else {
    prof.attr("Freeze"_n)(taskID, name);
  }
  if (!pFlag("isFrozen", &WP::isFrozen)) {
    CleanUpOnCtorFailure_(py::none(), py::none(), py::none(), utr(), ownPrf, py::none(), md);  // F4
    return;
  }

  // Step 12: the auto-start decision.
  const bool bAEncl = pyx::Truth(bAEnclHThrd_);
  const bool bEncl = pFlag("isEnclosingPyThread", &WP::isEnclosingPyThread);
  bool bAutoStart = false;
  if (!bAEncl && bEncl) {
    bAutoStart = bASEnclHThrd_.is_none() ? pyx::Truth(pValue("isAutoStartEnclHThrdEnabled", &WP::isAutoStartEnclHThrdEnabled))
                                         : pyx::Truth(bASEnclHThrd_);
  }
  if (bAutoStart && !_JobKit::IsCurPyThread(pValue("enclosedPyThread", &WP::enclosedPyThread))) {
    report::Fatal(EC::VFE_00212);
    CleanUpOnCtorFailure_(py::none(), py::none(), py::none(), utr(), ownPrf, py::none(), md);  // F5
    return;
  }

  // Step 13: the host thread, enclosed or new (not started).
  py::object host, nid = py::none();
  if (bEncl) {
    host = pValue("enclosedPyThread", &WP::enclosedPyThread);
    if (_JobKit::IsNativeThreadIdSupported()) nid = _JobKit::GetPyThreadNID(host);
  } else {
    host = NewHostThread(self_, name);
  }

  // Step 14: the badge. The parts below are made by the classes their modules hold now: the
  // runtime's own class is built in C++, a stand-in put there is called as before.
  static const jobhops::ModuleMember badgeMember(kEmblemModule, "_JobEmblem");
  py::object badgeCls = badgeMember.Get();
  py::object threadUID = _JobKit::GetPyThreadUID(host);
  py::object rights = pValue("taskRightsMask", &WP::taskRightsMask);
  py::object enclStartup = wp ? py::object(py::bool_(wp->isEnclosingStartupThread()))
                              : py::object(prof.attr("isEnclosingStartupThread"_n));
  py::object badge =
      pyx::IsOwnClass<_JobEmblem>(badgeCls)
          ? pyx::CastNew(std::make_shared<_JobEmblem>(name, taskID, threadUID, nid, bEncl, pyx::EnumObject(kind), rights,
                                                  pyx::Truth(enclStartup), bAEncl, bRcTask, py::none(), false, false))
          : badgeCls(py::arg("taskName_") = name, py::arg("taskID_") = taskID, py::arg("threadUID_") = threadUID,
                     py::arg("taskType_") = pyx::EnumObject(kind), py::arg("trMask_") = rights,
                     py::arg("threadNID_") = nid, py::arg("bEnclHThrd_") = bEncl, py::arg("bEnclSThrd_") = enclStartup,
                     py::arg("bAEnclHThrd_") = bAEncl, py::arg("bRcTask_") = bRcTask);
  if (EmblemValue(badge, "dtaskUID").is_none()) {
    CleanUpOnCtorFailure_(py::none(), py::none(), badge, utr(), ownPrf, py::none(), md);  // F6
    return;
  }

  // Step 15: the error-notification callable (none for a plain target thread). While the
  // callable's class and this thread's class keep their own members, the error record
  // makes it when it is first read or called (most tasks report no error).
  py::object cif = py::none();
  static const jobhops::ModuleMember cifMember("qyrbelrte._qrte._raz.fwssys.fwcore.base.coreinvocable", "_CoreInvocable");
  static pyx::KeepsCpp<1> onErrorKeeps({"_OnTENotification"});
  static hopkit::ClassKeeps<_CoreInvocable> cifCleanUp("CleanUp"), cifOwnCleanUp("_CleanUp"), cifValidKept("isValid");
  bool bDeferCif = false;
  auto makeCif = [&]() -> bool {
    py::object cifCls = cifMember.Get();
    py::object onError = py::reinterpret_borrow<py::object>(self_).attr("_OnTENotification"_n);
    cif = pyx::IsOwnClass<_CoreInvocable>(cifCls) ? pyx::CastNew(std::make_shared<_CoreInvocable>(onError)) : cifCls(onError);
    static const pyx::Hop<_CoreInvocable> cifValid("isValid");
    if (!hopkit::Truth(cifValid, cif, [](_CoreInvocable& c) { return c.isValid(); })) {
      CleanUpOnCtorFailure_(py::none(), cif, badge, utr(), ownPrf, py::none(), md);  // F7
      return false;
    }
    return true;
  };
  if (kind != _ETaskType::eCCoreWorker) {
    bDeferCif = pyx::IsOwnClass<_CoreInvocable>(cifMember.Get()) && onErrorKeeps.Typed<_CoreWorker>(self_) &&
                cifCleanUp() && cifOwnCleanUp() && cifValidKept();
    if (!bDeferCif && !makeCif()) return;
  }

  // Step 16: the error record.
  // The badge's right in C++ while its class keeps the property (the flag table of the
  // badge's own flags does not hold the rights).
  static const hopkit::FlagRow<_JobEmblem> listener{"hasForeignErrorListnerTaskRight",
                                                    &_JobEmblem::hasForeignErrorListnerTaskRight};
  const bool extended = !pyx::IsNone(badge) && hopkit::Flag(listener, badge);
  static const jobhops::ModuleMember extendedCls(kFaultModule, "_TaskErrorExtended"), plainCls(kFaultModule, "_CoreJobFault");
  py::object errCls = (extended ? extendedCls : plainCls).Get();
  py::object err;
  if (extended ? pyx::IsOwnClass<_TaskErrorExtended>(errCls) : pyx::IsOwnClass<_CoreJobFault>(errCls)) {
    if (bDeferCif) {
      const _CoreJobFault::DeferredCallable later;
      err = extended ? pyx::CastNew(std::make_shared<_TaskErrorExtended>(md, badge, later, self_))
                     : pyx::CastNew(std::make_shared<_CoreJobFault>(md, badge, later, self_));
    } else {
      err = extended ? pyx::CastNew(std::make_shared<_TaskErrorExtended>(md, badge, cif))
                     : pyx::CastNew(std::make_shared<_CoreJobFault>(md, badge, cif));
    }
  } else {
    // A stand-in record is given the callable made now.
    if (bDeferCif && !makeCif()) return;
    err = errCls(md, badge, py::arg("teCBIF_") = cif);
  }
  static const pyx::Hop<_CoreJobFault> errBadge("jobEmblem");
  if (hopkit::Value(errBadge, err, [](_CoreJobFault& f) { return f.jobEmblem(); }).is_none()) {
    CleanUpOnCtorFailure_(err, cif, badge, utr(), ownPrf, py::none(), md);  // F8
    return;
  }

  // Step 17: the card (a copy of the one to copy, or a new one; none for an automatically
  // enclosed thread given none). A copy that cannot be made fails like an unusable card.
  // Held in C++ (its Python object made when Python asks).
  std::shared_ptr<_JobTimeSheet> card;
  if (heldToCopy || !cardToCopy.is_none()) {
    card = (heldToCopy ? *heldToCopy : CardOf(cardToCopy))._Clone();
    if (!card) {
      report::Fatal(cardCode);
      CleanUpOnCtorFailure_(err, cif, badge, utr(), ownPrf, py::none(), md);
      return;
    }
  } else if (!bAEncl) {
    _JobTimeSheet::Args a;
    a.runPhaseFreqMS_ = bEncl ? py::object(py::int_(0)) : py::object(py::none());
    card = _JobTimeSheet::Create(a);
  }

  // Step 18: the start arguments of a thread that drives no application task.
  if (card && !EmblemTruth(badge, "isDrivingXTask")) {
    py::object a = pValue("args", &WP::args), kw = pValue("kwargs", &WP::kwargs);
    card->_SetStartArgs(a.is_none() ? py::tuple() : py::tuple(a), kw.is_none() ? py::dict() : py::dict(kw));
  }

  // Steps 19 to 21: the base's parts, the API mutex, the thread's own fields.
  Set_utConn(conn);
  Set_dHThrd(host);
  Set_tskBadge(badge);
  Set_tskError(err);
  Set_tskState(state);
  apiMtx_.store(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eTaskApi)), std::memory_order_release);
  xcc_ = std::move(card);
  f_.Set(kTp, prof);
  bA_ = bBuilt ? 1 : 0;
  hasUtr_ = withRefs;
  f_.Set(kUtr, agent);

  // Step 22: the guide and the executor table of an application task.
  if (withRefs) {
    py::object tags = pyx::EnumClass<_EUTaskApiFuncTag>();
    // The tag enumeration's mask operations and execution check as bound, in C++ while its
    // class keeps them (a replacement on the class is called).
    static pyx::KeepsCpp<3> tagKeeps({"DefaultApiMask", "AddApiFuncTag", "isXTaskExecutionAPI"});
    const bool ownTags = tagKeeps(reinterpret_cast<PyTypeObject*>(tags.ptr()));
    // With the class's own operations the mask is the members' values or-ed in C++ (the
    // member for that value is the one the flag class's `|` answers).
    long long bits = pyx::Value(_EUTaskApiFuncTag::eNone);
    py::object mask = ownTags ? py::object() : py::object(tags.attr("DefaultApiMask"_n)());
    auto addTag = [&](_EUTaskApiFuncTag t_) {
      if (ownTags)
        bits |= pyx::Value(t_);
      else
        mask = tags.attr("AddApiFuncTag"_n)(mask, pyx::EnumObject(t_));
    };
    static const pyx::Name kConfig{"taskConfig"};
    py::object tcfg = workerplan::AgentQuery(agent, kConfig);
    const bool given = !tcfg.is_none();
    if (!(given && appjobcfg::Flag(tcfg, appjobcfg::Q::kSetupPhase))) addTag(_EUTaskApiFuncTag::eXFTSetUpXTask);
    if (!(given && appjobcfg::Flag(tcfg, appjobcfg::Q::kTeardownPhase))) addTag(_EUTaskApiFuncTag::eXFTTearDownXTask);
    if (ownTags) mask = pyx::EnumObject(static_cast<_EUTaskApiFuncTag>(bits));
    // The guide is held in C++ (its Python object made when Python asks) and asked in C++
    // unless its class was patched.
    auto made = std::make_shared<_RUzarApiGuide>(self_, mask);
    static hopkit::ClassKeeps<_RUzarApiGuide> keepsMask("apiMask"), keepsProvides("_IsProvidingApiFunction"),
        keepsWorker("_coreWorker");
    static const pyx::Name kMaskName{"apiMask"}, kProvidesName{"_IsProvidingApiFunction"};
    if ((keepsMask() ? made->apiMask() : py::object(pyx::CastNew(made).attr(kMaskName))).is_none()) {
      hopkit::CleanUpHeld(made);
      CleanUpOnCtorFailure_(err, cif, badge, utr(), ownPrf, py::none(), md);  // F9
      return;
    }
    guide_ = made;
    // The executors of the runtime's own tags on the guide's own thread are made in C++ and
    // held so; anything else is made as a Python object, in a map.
    const bool heldExecutors = ownTags && keepsWorker();
    _XTaskExecutorTable::Held held;
    py::dict executors;
    py::object handler = py::reinterpret_borrow<py::object>(self_).attr("_HandleXcp"_n);
    for (_EUTaskApiFuncTag tag : {_EUTaskApiFuncTag::eNone, _EUTaskApiFuncTag::eXFTRunXTask,
                                  _EUTaskApiFuncTag::eXFTSetUpXTask, _EUTaskApiFuncTag::eXFTTearDownXTask}) {
      if (ownTags && tag == _EUTaskApiFuncTag::eNone) continue;
      const bool ownProvides = keepsProvides();
      // The guide's own test with the tag class's own operations: the mask's bit, read in C++
      // while the mask is a member of the tag class.
      const std::optional<bool> bit = ownTags && ownProvides ? MaskBitOf(made->apiMask(), tag) : std::nullopt;
      if (bit == false) continue;
      py::object member = pyx::EnumObject(tag);
      if (!ownTags && !pyx::Attr(member, "isXTaskExecutionAPI", pyx::truthIfGiven)) continue;
      if (!bit && !(ownProvides ? made->_IsProvidingApiFunction(member)
                                : pyx::Truth(pyx::CastNew(made).attr(kProvidesName)(member))))
        continue;
      if (heldExecutors) {
        held.emplace_back(tag, std::make_shared<_XTaskApiExecutor>(made, tag, self_, handler));
      } else {
        executors[member] = pyx::CastNew(std::make_shared<_XTaskApiExecutor>(pyx::CastNew(made), member, handler));
      }
    }
    xtorTable_ = heldExecutors ? std::make_shared<_XTaskExecutorTable>(std::move(held))
                               : std::make_shared<_XTaskExecutorTable>(executors);
  }

  // Step 23: the application side takes the thread.
  if (!conn.is_none()) {
    lockrank::Crossing attach(ELockCrossing::eFirstAttach);
    static const pyx::Hop<_IUTaskConn> update("_UpdateUTD", pyx::HopKind::kVirtual);
    _IUTaskConn* link = update.Native(conn);
    if (!(link ? link->_UpdateUTD(self_) : pyx::Truth(pyx::Attr(conn, update.name())(self_)))) {
      CleanUp();  // F10
      return;
    }
  }

  // Step 24: the error handler, on the data mutex.
  _SetUpPcEH(md);
  if (_isForeignErrorListener().is_none()) {
    CleanUp();  // F11
    return;
  }

  // Step 25: an automatically enclosed thread runs from now on.
  if (bAEncl) {
    _CheckSetJobCondition(StateObj(S::eRunning), false);
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eDummyRunningAutoEnclThread));
    return;
  }
  // Step 26.
  if (bAutoStart) SyncStart_();
}

py::object _CoreWorker::_CreateThread(py::handle fwthrdPrf_, py::handle ruzarConn_, py::handle taskName_,
                                      py::handle enclHThrd_, py::handle bAEnclHThrd_, py::handle bASEnclHThrd_,
                                      py::handle thrdTgtCIF_, py::handle args_, py::handle kwargs_,
                                      py::handle tpAttrs_) {
  // The bound class with its bound constructor is built in C++; an `__init__` replaced on
  // the class is called with the keywords as before.
  py::object cls = py::reinterpret_borrow<py::object>(pyx::TypeOf<_CoreWorker>());
  py::object thrd;
  if (pyx::IsOwnClass<_CoreWorker>(cls)) {
    auto made = std::make_shared<_CoreWorker>();
    thrd = pyx::CastNew(made);
    jobhops::AsBound([&] {
      made->Construct(thrd, fwthrdPrf_, ruzarConn_, taskName_, enclHThrd_, bAEnclHThrd_, bASEnclHThrd_, thrdTgtCIF_,
                      false, args_, kwargs_, tpAttrs_, py::none());
      return py::object();
    });
  } else {
    thrd = cls(py::arg("fwthrdPrf_") = fwthrdPrf_, py::arg("ruzarConn_") = ruzarConn_, py::arg("taskName_") = taskName_,
               py::arg("enclHThrd_") = enclHThrd_, py::arg("bAEnclHThrd_") = bAEnclHThrd_,
               py::arg("bASEnclHThrd_") = bASEnclHThrd_, py::arg("thrdTgtCIF_") = thrdTgtCIF_, py::arg("args_") = args_,
               py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_);
  }
  if (jobhops::Badge(thrd).is_none()) {
    hopkit::CleanUp(thrd);
    return py::none();
  }
  return thrd;
}

void _CoreWorker::CleanUpOnCtorFailure_(py::handle tskError_, py::handle terrCIF_, py::handle tskBadge_,
                                        py::handle utr_, py::handle fwthrdPrf_, py::handle ma_, py::handle md_) {
  for (py::handle part : {tskError_, terrCIF_, tskBadge_, utr_, fwthrdPrf_, ma_, md_}) CleanUpIfAny(part);
  py::object old[kCount];
  hasMd_.store(false, std::memory_order_release);
  for (size_t i : {kS, kMa, kMd, kTp}) old[i] = f_.Exchange(i, py::object());
  std::shared_ptr<_Mutex> oldMa = apiMtx_.exchange(nullptr, std::memory_order_acq_rel);
  std::shared_ptr<_UTRefs> oldUtr = std::move(utRefs_);
  hasUtr_ = false;
  old[kUtr] = f_.Exchange(kUtr, py::object());
  bA_ = -1;
  _AbsCoreJob::_CleanUp();
  CleanUp();
}

// ---- identity, state queries, log prefixes ----------------------------------------------

py::object _CoreWorker::_xcard() { return xcc_ ? pyx::CastNew(xcc_) : f_.Get(kXc); }

// Where the thread's class is the runtime's own (no Python override of `_xcard`).
std::shared_ptr<_JobTimeSheet> _CoreWorker::HeldCard() const {
  return typeid(*this) == typeid(_CoreWorker) ? xcc_ : nullptr;
}

py::object _CoreWorker::_ag() const { return guide_ ? pyx::CastNew(guide_) : py::object(py::none()); }

py::object _CoreWorker::_ma() const {
  std::shared_ptr<_Mutex> ma = apiMtx_.load(std::memory_order_acquire);
  return ma ? pyx::CastNew(ma) : py::object(py::none());
}

// Asked about a hundred times per task: the data mutex's presence is mirrored in a flag.
bool _CoreWorker::_isInvalid() { return !hasMd_.load(std::memory_order_acquire); }

bool _CoreWorker::_hpKA() {
  // The guide may hold any value a run step recorded (a boolean, none): only the abort
  // command counts, and nothing here raises.
  if (!guide_) return false;
  static hopkit::ClassKeeps<_RUzarApiGuide> keeps("_xcmdReturn");
  try {
    std::optional<_EExecutionCmdID> c =
        CommandOf(keeps() ? guide_->_xcmdReturn() : py::object(pyx::CastNew(guide_).attr("_xcmdReturn"_n)));
    return c && xcmd::IsAbort(*c);
  } catch (const py::error_already_set&) {
    return false;
  }
}

bool _CoreWorker::_isAutoStartEnclHThrdEnabled() {
  py::object tp = f_.Get(kTp);
  return !tp.is_none() && pyx::Attr(tp, "isAutoStartEnclHThrdEnabled", pyx::truthIfGiven);
}

py::object _CoreWorker::_dxUnit() {
  if (!hasUtr_) return py::none();
  return pyx::Attr(UTAgent(), "_xUnit", pyx::orValue(py::none()));
}

py::object _CoreWorker::_daprofile() { return _isInvalid() ? py::object(py::none()) : dthreadProfile_(); }

std::string _CoreWorker::logPrefix_() {
  return Word(K::eMisc_LogPrefix_Thread) + Fmt(K::eMisc_Shared_FmtStr_010, {pyx::Str(dtaskName())});
}

std::string _CoreWorker::_logPrefixCtr() {
  return logPrefix_() + Fmt(K::eMisc_LogPrefix_ExecCounter, {pyx::Str(xrNumber())});
}

py::object _CoreWorker::_GetLcCompID() {
  if (_isInvalid()) return pyx::EnumObject(_ELcCompID::eMiscComp);
  py::object badge = jobEmblem();
  // Asked at each start: both flags of the runtime's own badge read in one step.
  static pyx::KeepsCpp<2> kinds({"isXTaskThread", "isMainXTaskThread"});
  const _JobEmblem* b = kinds.Typed<_JobEmblem>(badge);
  if (b ? b->isXTaskThread() : EmblemTruth(badge, "isXTaskThread")) {
    const bool main = b ? b->isMainXTaskThread() : EmblemTruth(badge, "isMainXTaskThread");
    return pyx::EnumObject(main ? _ELcCompID::eMainXTask : _ELcCompID::eXTask);
  }
  return pyx::EnumObject(isAutoEnclosed() ? _ELcCompID::eUThrd : _ELcCompID::eFwThrd);
}

bool _CoreWorker::_PcIsMonitoringLcModeChange() {
  py::object st = dJobConditionID();
  if (st.is_none()) return false;
  auto s = static_cast<S>(pyx::EnumValueClamped(st));
  return taskstate::IsRunning(s) || taskstate::IsStopping(s);
}

py::object _CoreWorker::_PcClientName() { return dtaskName(); }

// ---- clean-up ---------------------------------------------------------------------------

void _CoreWorker::_CleanUp() {
  if (_isInvalid()) return;
  py::object conn = _utConn();
  // A start hand-off still pending has a waiter: it is released, never left to block. The
  // host thread takes it at its start, so the mutex is taken only while one is there.
  if (!f_.IsNone(kS)) GiveSem(TakeStartSem());
  // The application's objects of the task hold each other: their references back to the
  // application's task object are not owned from here on, so that its last reference frees
  // them. What they held goes last.
  envoyport::RingRefs ring;
  if (hasUtr_) ring = envoyport::RingRefs(UTAgent(), conn);
  _AbsCoreJob::_CleanUp();
  if (!conn.is_none()) {
    static const pyx::Hop<_IUTaskConn> disconnect("_DisconnectRUzar", pyx::HopKind::kVirtual);
    if (_IUTaskConn* link = disconnect.Native(conn)) {
      link->_DisconnectRUzar(false);
    } else {
      pyx::Attr(conn, disconnect.name())();
    }
    hopkit::CleanUp(conn);
  }
  hopkit::CleanUpHeld(std::shared_ptr<_XTaskExecutorTable>(std::move(xtorTable_)));
  hopkit::CleanUpHeld(guide_);
  CleanUpIfAny(f_.Get(kXc));
  hopkit::CleanUpHeld(xcc_);
  // The agent references let go of the agent here, their object made or not.
  if (utRefs_)
    hopkit::CleanUpHeld(utRefs_);
  else
    f_.Set(kUtr, py::none());
  py::object tp = f_.Get(kTp);
  if (_bA().value_or(false) && !tp.is_none()) {
    static const pyx::Hop<_CoreWorkerProfile> target("threadTarget");
    const _CoreWorkerProfile* own = target.Native(tp);
    CleanUpIfAny(own ? own->threadTarget() : pyx::Attr(tp, "threadTarget", pyx::orValue(py::none())));
    hopkit::CleanUp(tp);
  }
  py::object old[kCount];
  for (size_t i : {kS, kAg}) old[i] = f_.Exchange(i, py::object());
  std::shared_ptr<_RUzarApiGuide> oldAg = std::move(guide_);
  bA_ = -1;
  for (size_t i : {kTp, kXc}) old[i] = f_.Exchange(i, py::object());
  std::shared_ptr<_JobTimeSheet> oldXc = std::move(xcc_);
  std::shared_ptr<_UTRefs> oldUtr = std::move(utRefs_);
  hasUtr_ = false;
  old[kUtr] = f_.Exchange(kUtr, py::object());
  hopkit::CleanUpHeld(apiMtx_.exchange(nullptr, std::memory_order_acq_rel));
  // The data mutex goes last; it is shared, so a holder elsewhere keeps it alive until it
  // gives it back.
  py::object md = f_.Get(kMd);
  CleanUpIfAny(md);
  hasMd_.store(false, std::memory_order_release);
  f_.Set(kMd, py::none());
}

}  // namespace qyr
