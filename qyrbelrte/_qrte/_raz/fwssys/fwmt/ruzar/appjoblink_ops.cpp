// The connection's requests: start, stop and cancel, join, messages and queue processing
// through the driving task's send operator, and the task's own error.
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"

namespace qyr {

using namespace appjoblink_detail;

namespace {

// The task manager's requests for this connection: in C++ on the runtime's own manager
// whose class keeps the member, by attribute otherwise (a stand-in, an override, a member
// replaced on the manager).
using TmHop = pyx::Hop<_TaskManager>;
template <class F, class G>
py::object OnTm(py::handle tm_, const TmHop& hop_, F&& native_, G&& byName_) {
  if (_TaskManager* t = jobhops::NativeOf(hop_, tm_)) return jobhops::AsBound([&] { return native_(*t); });
  return byName_(pyx::Attr(tm_, hop_.name()));
}

py::object StartOn(py::handle tm_, const py::object& self_) {
  static const TmHop hop("StartRUzar");
  return OnTm(tm_, hop, [&](_TaskManager& t) { return t.StartRUzar(self_, py::none()); },
              [&](py::object m) { return py::object(m(self_)); });
}

}  // namespace

namespace {

// The runtime's own proxy while its class keeps the mode queries and the manager's
// availability and getter, and the instance holds none of them: its fields answer them.
const _VitalBroker* OwnPlainBroker(py::handle proxy_) {
  static pyx::KeepsCpp<4> keeps({"_PxyIsVitalBrokerModeNormal", "_PxyIsVitalBrokerModeShutdown",
                                 "_PxyIsJobRosterAvailable", "_PxyGetJobRoster"},
                                &pyx::BoundType<_VitalBroker>);
  return keeps.Typed<_VitalBroker>(proxy_);
}

// The texts of the checks that start, stop and join share, in their order.
struct RefusalTexts {
  K unavailable{};  // framework or task manager unavailable
  K notNormal{};    // lifecycle proxy not in normal mode
};

}  // namespace

bool _AppJobLink::Refused(Op op_, Label& label_) {
  const RefusalTexts t = op_ == Op::eStart  ? RefusalTexts{K::eLogMsg_AppJobLink_TID_001, K::eLogMsg_AppJobLink_TID_003}
                         : op_ == Op::eStop ? RefusalTexts{K::eLogMsg_AppJobLink_TID_016, K::eLogMsg_AppJobLink_TID_018}
                                            : RefusalTexts{K::eLogMsg_AppJobLink_TID_021, K::eLogMsg_AppJobLink_TID_022};
  if (isFwUnavailable()) {
    journalface::_XLogWarning(Text(t.unavailable, {label_.get()}));
    return true;
  }
  if (op_ == Op::eStart) {
    // Also a task that has run to its end: a connection starts its task once.
    if (StatePredicate(utxstate::IsStarted)) {
      journalface::_LogWarning(Text(K::eLogMsg_AppJobLink_TID_004, {Capitalized(label_.get())}));
      return true;
    }
  } else if (isCoreJobDisconnected()) {
    const bool stop = op_ == Op::eStop;
    journalface::_LogErrorEC(stop ? EC::UE_00013 : EC::UE_00014,
                             Text(stop ? K::eLogMsg_AppJobLink_TID_019 : K::eLogMsg_AppJobLink_TID_007, {label_.get()}));
    return true;
  }
  // The shutdown and normal checks read the mode once: nothing runs between them. The
  // runtime's own proxy answers the manager's availability from that reading too.
  AdoptProviderBroker();
  const _VitalBroker* own = OwnPlainBroker(_PcGetVitalBroker());
  const ModeSeen mode = own ? own->ModeBitsNow() : ModeSeenNow();
  if (mode.shutdown) return true;
  if (!mode.normal) {
    journalface::_LogWarning(Text(t.notNormal, {label_.get()}));
    return true;
  }
  const bool available = own ? pyx::Truth(_VitalBroker::RosterAvailability(
                                   own->isInvalid() ? py::object(py::none()) : own->Field(_VitalBroker::kTm)))
                             : _PcIsJobRosterAvailable();
  if (!available) {
    journalface::_XLogWarning(Text(t.unavailable, {label_.get()}));
    return true;
  }
  if (op_ == Op::eJoin && _PcIsLcMonShutdownEnabled()) {
    journalface::_LogWarning(Text(K::eLogMsg_AppJobLink_TID_023, {label_.get()}));
    return true;
  }
  return false;
}

// ---- start and stop ---------------------------------------------------------------------------

namespace {
// A Ctrl+C that the task manager's request took on the main thread as its failure goes on
// to the application here, as one that came a moment later would (the request's answer is
// dropped then).
py::object RaiseTakenBreak(py::object res_) {
  py::object x = rosterbreak::Take();
  if (!x) return res_;
  PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(x.ptr())));
  PyObject* tb = PyException_GetTraceback(x.ptr());
  PyErr_Restore(type, x.release().ptr(), tb);
  throw py::error_already_set();
}
}  // namespace

py::object _AppJobLink::_StartRUzar(py::args args_, py::kwargs kwargs_, py::handle self_) {
  if (isInvalid() || isUtDisconnected()) return py::bool_(false);
  Label label(*this);
  if (Refused(Op::eStart, label)) return py::bool_(false);
  // The held card is kept for the call: a clean-up meanwhile takes it out.
  std::shared_ptr<_JobTimeSheet> held = xcc_;
  py::object card = held ? py::object() : Get(kXc);
  py::object xp = Get(kXp);
  if ((!held && card.is_none()) || xp.is_none()) return py::bool_(false);  // cleaned up meanwhile
  static const pyx::Hop<_JobTimeSheet> setArgs("_SetStartArgs");
  static hopkit::ClassKeeps<_JobTimeSheet> keepsSetArgs("_SetStartArgs");
  _JobTimeSheet* c = nullptr;
  if (held) {
    if (keepsSetArgs()) {
      c = held.get();
    } else {
      card = pyx::CastNew(held);
    }
  } else {
    c = jobhops::NativeOf(setArgs, card);
  }
  if (c) {
    jobhops::AsBound([&] {
      c->_SetStartArgs(args_, kwargs_);
      return py::object();
    });
  } else {
    pyx::Attr(card, setArgs.name())(*args_, **kwargs_);
  }
  const bool sync = appjobcfg::Flag(xp, appjobcfg::Q::kSyncTask);
  // An asynchronous start holds the API mutex while the task manager waits for the new
  // thread's start; a synchronous one runs the task on this thread and holds nothing.
  std::optional<_LockKitHold> ma;
  if (!sync) {
    ma.emplace(ApiMutex());
    if (!ma->owns()) return py::bool_(false);
  }
  py::object tm = _PcGetJobRoster();
  if (tm.is_none()) return py::bool_(false);
  auto self = [&] { return self_ ? py::reinterpret_borrow<py::object>(self_) : Self(); };
  rosterbreak::Take();  // not this request's
  if (!sync) return RaiseTakenBreak(StartOn(tm, self()));
  // Ctrl+C or SystemExit that ended the run on the main thread (booked there, the task
  // stopped): the framework stops in order, and a SystemExit goes on to the caller with its
  // exit status. What an earlier run left without such a request is not this run's.
  syncrunbreak::Take();
  py::object res;
  try {
    res = StartOn(tm, self());
  } catch (py::error_already_set&) {
    if (syncrunbreak::Take().any) pyx::Quietly([] { coregatelinkside::_APStopFW(); });
    throw;
  }
  syncrunbreak::Taken brk = syncrunbreak::Take();
  if (!brk.any) return RaiseTakenBreak(res);
  coregatelinkside::_APStopFW();
  if (!brk.exit) return RaiseTakenBreak(res);
  PyObject* x = brk.exit.release().ptr();
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(x))), x, PyException_GetTraceback(x));
  throw py::error_already_set();
}

py::object _AppJobLink::_StopRUzar(bool bCancel_, bool bCleanupDriver_) {
  if (isInvalid() || isUtDisconnected()) return py::bool_(false);
  Label label(*this);
  if (Refused(Op::eStop, label)) return py::bool_(false);
  _LockKitHold ma(ApiMutex());
  if (!ma.owns()) return py::bool_(false);
  std::optional<Verdict> v = Check(bCancel_ ? _EJobActsID::eCancel : _EJobActsID::eStop);
  if (!v) return py::bool_(false);  // the snapshot went with a clean-up
  if (v->notApplicable || v->ignorable) return py::bool_(v->ignorable);
  // A synchronous stop runs on the task's own thread: the mutex is given first.
  if (v->synchronous) ma.Give();
  py::object tm = _PcGetJobRoster();
  if (tm.is_none()) return py::bool_(false);
  static const TmHop hop("StopRUzar");
  py::object self = Self();
  rosterbreak::Take();  // not this request's
  return RaiseTakenBreak(OnTm(
      tm, hop, [&](_TaskManager& t) { return t.StopRUzar(self, py::bool_(bCancel_), py::bool_(bCleanupDriver_), py::none()); },
      [&](py::object m) {
        return py::object(m(self, py::arg("bCancel_") = bCancel_, py::arg("bCleanupDriver_") = bCleanupDriver_));
      }));
}

// ---- join -------------------------------------------------------------------------------------

namespace {

// The join's effective time-out: none for no limit, a `_Timeout`, or empty when the span
// was refused (reported by the time-out itself). `owned` marks one made here.
struct JoinTimeout {
  py::object value = py::none();
  bool owned = false;
  bool refused = false;
  ~JoinTimeout() {
    if (owned && value && !value.is_none()) pyx::Quietly([this] { hopkit::CleanUp(value); });
  }
};

// 0 (and 0.0) stay no limit; a span converts as every join's does (an integer counts
// milliseconds, a floating-point number seconds, infinity and a span beyond the longest wait
// no limit); NaN is refused.
void Effective(py::handle timeout_, JoinTimeout& out_) {
  if (!pyx::Truth(timeout_)) return;
  std::shared_ptr<_Timeout> t = _Timeout::JoinSpanToTimeout(timeout_);
  if (!t) {
    out_.refused = true;
    return;
  }
  out_.value = py::cast(t);
  out_.owned = true;
}

}  // namespace

py::object _AppJobLink::_JoinRUzar(py::handle timeout_) {
  if (isInvalid() || isUtDisconnected()) return py::bool_(false);
  Label label(*this);
  if (Refused(Op::eJoin, label)) return py::bool_(false);
  JoinTimeout to;
  if (!timeout_.is_none()) {
    const bool isTimeout = pyx::IsInstance<_Timeout>(timeout_, pyx::raising);
    // A truth value is no span: refused as every join refuses it.
    const bool isInt = PyLong_Check(timeout_.ptr()) && !PyBool_Check(timeout_.ptr());
    const bool isFloat = PyFloat_Check(timeout_.ptr());
    if (!isTimeout && !isInt && !isFloat) {
      journalface::_LogErrorEC(EC::UE_00015,
                               Text(K::eLogMsg_AppJobLink_TID_002, {_GeneralTools::_TypeName(timeout_), label.get()}));
      return py::bool_(false);
    }
    if (!isTimeout && PyObject_RichCompareBool(timeout_.ptr(), py::int_(0).ptr(), Py_LT) == 1) {
      journalface::_LogErrorEC(EC::UE_00016, Text(K::eLogMsg_AppJobLink_TID_012, {pyx::Str(timeout_), label.get()}));
      return py::bool_(false);
    }
    if (isTimeout) {
      to.value = py::reinterpret_borrow<py::object>(timeout_);
    } else {
      Effective(timeout_, to);
      if (to.refused) return py::bool_(false);
    }
  }
  _LockKitHold ma(ApiMutex());
  if (!ma.owns()) return py::bool_(false);
  std::optional<Verdict> v = Check(_EJobActsID::eJoin);
  if (!v) return py::bool_(false);
  if (v->notApplicable || v->ignorable) return py::bool_(v->ignorable);
  if (v->synchronous) ma.Give();
  py::object tm = _PcGetJobRoster();
  if (tm.is_none()) return py::bool_(false);
  static const TmHop hop("JoinRUzar");
  py::object self = Self();
  return OnTm(tm, hop, [&](_TaskManager& t) { return t.JoinRUzar(self, to.value, py::none()); },
              [&](py::object m) { return py::object(m(self, py::arg("timeout_") = to.value)); });
}

// ---- messages ---------------------------------------------------------------------------------

py::object _AppJobLink::_SendXMsg(py::handle xmsg_, bool built_) {
  // Read before the checks: a change meanwhile keeps nothing.
  const uint64_t links = linkepoch::Link();
  // The way the last send found stands while nothing it read has changed; the mirror is
  // connected then (its field changes with a counted change only).
  const auto fits = [&] {
    return way_.links != 0 && way_.links == linkepoch::Link() && xdc_.get() == way_.data && !way_.data->isInvalid() &&
           md_ && md_->_isValid() && Py_TYPE(way_.op) == way_.opType &&
           pyx::refdetail::VersionTag(way_.opType) == way_.opTag;
  };
  // A task without an external queue is asked whether the message is internal: only one
  // the send built just now is known not to be.
  const bool kept = fits() && (way_.msgX || built_);
  if (!kept) way_.links = 0;
  if ((!kept && isUtDisconnected()) || !ModeNormalNow()) return py::bool_(false);
  // Asked again: the mode's query may have run Python.
  if (kept && fits()) {
    if (!way_.msgX && corecommons::_IsSenderExternalQueueSupportMandatory()) {
      report::Fatal(EC::VFE_00943);
      return py::bool_(false);
    }
    pyx::memo::Check("the connection's send way (_AppJobLink::_SendXMsg)", false, [this] { return isUtDisconnected(); });
    // Held for the send, as the snapshot's read holds it.
    const py::object op = py::reinterpret_borrow<py::object>(way_.op);
    relayroute::Note(relayroute::kLink, op);
    if (way_.worker) return way_.worker->SendMessage(xmsg_, nullptr);
    return way_.runnable->_SendMessage(xmsg_, built_);
  }
  way_.links = 0;
  if (isCoreJobDisconnected()) {
    journalface::_LogErrorEC(EC::UE_00178, Text(K::eLogMsg_AppJobLink_TID_030, {GetFormattedUTLabel()}));
    return py::bool_(false);
  }
  py::object op;
  // The header's view of a message of the runtime's own class, found not internal: the
  // framework thread's send takes it as read.
  std::optional<letterview::Header> notInternal;
  auto internal = [&]() {
    if (built_) return false;
    const letterview::Letter msg(xmsg_);
    const _LetterCore* own = msg.own();
    if (!own) return msg.isInternalMsg();
    // As the message's query answers: false while invalid, else its header's.
    if (!own->isValid()) return false;
    if (notInternal.emplace(msg.header()).isInternal()) {
      notInternal.reset();
      return true;
    }
    return false;
  };
  // The snapshot's answer: its state, its kind and its send operator (none: refused).
  auto take = [&](const _UTConnData& d_) {
    std::optional<_EUTaskXState> s = pyx::EnumMemberOf<_EUTaskXState>(d_.ruzarXState());
    if (!s || utxstate::IsAborting(*s)) return false;
    if (!pyx::Truth(d_.isMsgXTask())) {
      if (internal()) {
        report::Fatal(EC::VFE_00942);
        return false;
      }
      if (corecommons::_IsSenderExternalQueueSupportMandatory()) {
        report::Fatal(EC::VFE_00943);
        return false;
      }
    }
    op = d_._msgOperator();
    return true;
  };
  std::shared_ptr<_UTConnData> keep;
  const _UTConnData* plain = nullptr;
  if (const _UTConnData* free = SnapshotUnlocked(keep)) {
    if (!take(*free)) return py::bool_(false);
    plain = free;
  } else {
    DataScope scope(*this);
    if (!scope.owns()) return py::bool_(false);
    // A snapshot emptied by a clean-up meanwhile counts as missing. The one held in C++, or
    // its C++ part by the class's cached offset (the object held for the scope); the
    // holder's cast otherwise.
    std::shared_ptr<_UTConnData> held = xdc_;
    const py::object xd = held ? py::object(py::none()) : Get(kXd);
    _UTConnData* d = held ? held.get() : xd.is_none() ? nullptr : pyx::As<_UTConnData>(xd);
    if (!d && !xd.is_none()) d = (held = Data()).get();
    if (!d || d->isInvalid()) {
      report::Fatal(EC::VFE_00024);
      return py::bool_(false);
    }
    if (!take(*d)) return py::bool_(false);
  }
  // A task recorded without a send operator takes no message.
  if (op.is_none()) return py::bool_(false);
  // The send operator: the framework thread or the runnable, in C++ where its class keeps
  // the operation.
  static pyx::Hop<_CoreWorker> worker("_SendMessage");
  static pyx::Hop<_AbsRunnable> runnable("_SendMessage");
  _CoreWorker* w = worker.Native(op);
  _AbsRunnable* r = w ? nullptr : runnable.Native(op);
  // Kept for the snapshot held in C++ of a task with its data (taken once, so its operator
  // and kind stay until the clean-up), the operator's class at a version tag.
  const py::object msgX = plain ? plain->isMsgXTask() : py::object(py::none());
  if ((w || r) && plain && plain == xdc_.get() && !msgX.is_none() && !plain->dtaskUID().is_none() &&
      op.ptr() == plain->_msgOperator().ptr())
    if (const unsigned int tag = pyx::refdetail::VersionTag(Py_TYPE(op.ptr()))) {
      way_.msgX = pyx::Truth(msgX);
      way_.data = plain;
      way_.op = op.ptr();
      way_.opType = Py_TYPE(op.ptr());
      way_.opTag = tag;
      way_.worker = w;
      way_.runnable = r;
      way_.links = links;
    }
  if (w) {
    relayroute::Note(relayroute::kLink, op);
    return w->SendMessage(xmsg_, notInternal ? &*notInternal : nullptr);
  }
  if (r) {
    relayroute::Note(relayroute::kLink, op);
    return r->_SendMessage(xmsg_, built_);
  }
  return pyx::Attr(op, worker.name())(xmsg_);
}

py::object _AppJobLink::_TriggerQueueProcessing(py::handle bExtQueue_) {
  if (isUtDisconnected() || !_PcIsVitalBrokerModeNormal()) return py::bool_(false);
  const std::string label = GetFormattedUTLabel();
  py::int_ refused(-1);
  if (isCoreJobDisconnected()) {
    journalface::_XLogWarning(Text(K::eLogMsg_AppJobLink_TID_031, {label}));
    return refused;
  }
  py::object op;
  {
    DataScope scope(*this);
    if (!scope.owns()) return refused;
    // A snapshot emptied by a clean-up meanwhile counts as missing.
    std::shared_ptr<_UTConnData> d = Data();
    if (!d || d->isInvalid()) {
      report::Fatal(EC::VFE_00024);
      return refused;
    }
    if (!pyx::Truth(d->isMsgXTask())) {
      report::Fatal(EC::VFE_00027);
      return refused;
    }
    std::optional<_EUTaskXState> s = pyx::EnumMemberOf<_EUTaskXState>(d->ruzarXState());
    if (!s || !(utxstate::IsRunning(*s) || utxstate::IsStopping(*s))) return refused;
    op = d->_msgOperator();
  }
  if (op.is_none()) return refused;
  return op.attr("_TriggerQueueProc"_n)(bExtQueue_);
}

// ---- the task's own error ------------------------------------------------------------------

namespace {
std::string UidText(py::handle uid_) { return pyx::Str(uid_); }
}  // namespace

bool _AppJobLink::_ClearCurrentError() {
  if (isInvalid() || isUtDisconnected() || isFwUnavailable() || isVitalBrokerUnavailable() ||
      !_PcIsVitalBrokerModeNormal() || !_PcIsJobRosterAvailable())
    return false;
  py::object uid = ruzarUID();
  py::object tm = _PcGetJobRoster();
  if (tm.is_none()) return false;
  if (!pyx::Truth(tm.attr("IsCurTask"_n)(uid))) {
    journalface::_LogWarning(Text(K::eLogMsg_AppJobLink_TID_029, {UidText(uid)}));
    return false;
  }
  py::object rec = tm.attr("GetTaskError"_n)(uid);
  if (rec.is_none()) {
    journalface::_LogWarning(Text(K::eLogMsg_AppJobLink_TID_029, {UidText(uid)}));
    return false;
  }
  py::object badge = rec.attr("jobEmblem"_n);
  if (badge.is_none() || !pyx::Attr(badge, "isDrivingXTask", pyx::truth)) return false;
  if (py::object(rec.attr("currentErrorUniqueID"_n)).is_none()) return true;
  const bool res = pyx::Truth(rec.attr("ClearError"_n)()) && pyx::Attr(rec, "isErrorFree", pyx::truth);
  if (!res) report::Fatal(EC::VFE_00023);
  return res;
}

void _AppJobLink::_SetTaskError(py::handle bFatal_, py::handle errMsg_, py::handle errCode_) {
  if (isInvalid() || isUtDisconnected() || isFwUnavailable() || isVitalBrokerUnavailable() ||
      !_PcIsVitalBrokerModeNormal() || !_PcIsJobRosterAvailable())
    return;
  py::object uid = ruzarUID();
  py::object tm = _PcGetJobRoster();
  if (tm.is_none()) return;
  const bool fatal = pyx::Truth(bFatal_);
  if (!pyx::Truth(tm.attr("IsCurTask"_n)(uid))) {
    journalface::_LogWarning(
        Text(fatal ? K::eLogMsg_AppJobLink_TID_033 : K::eLogMsg_AppJobLink_TID_032, {UidText(uid)}));
    return;
  }
  // Only none selects the setters without a code.
  if (errCode_.is_none()) {
    fatal ? journalfaceroot::_XSetFatalError(errMsg_) : journalfaceroot::_XSetError(errMsg_);
  } else {
    fatal ? journalfaceroot::_XSetFatalErrorEC(errMsg_, errCode_) : journalfaceroot::_XSetErrorEC(errMsg_, errCode_);
  }
}

}  // namespace qyr
