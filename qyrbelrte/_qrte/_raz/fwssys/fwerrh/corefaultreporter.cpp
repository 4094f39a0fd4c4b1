#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter_detail.hpp"

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {
namespace jt = journalterms;
namespace jf = journalfault;
namespace qf = qyrfault;
using namespace shortnames;
using EI = _EErrorImpact;
using Target = _CoreFaultReporter::_EDieExceptionTarget;

std::atomic<int> gTarget{-1};  // -1: none
PyObject* gDieCls = nullptr;    // strong, never released

using namespace corefaultreporter::detail;

std::optional<_ELogType> LogTypeOf(py::handle o) { return MemberOf<_ELogType>(o); }

py::object Impact(EI e) { return pyx::EnumObject(e); }

// The log exception kind that a fatal log type is made with; none for the nested kind,
// which report processing makes itself.
std::optional<jf::Kind> KindOf(_ELogType t) {
  switch (t) {
    case _ELogType::FTL:
    case _ELogType::XFTL: return jf::Kind::Fatal;
    case _ELogType::FTL_BU: return jf::Kind::BadUse;
    case _ELogType::FTL_IE: return jf::Kind::ImplError;
    case _ELogType::FTL_NIY: return jf::Kind::NotImplemented;
    case _ELogType::FTL_SOE: return jf::Kind::SystemOpERR;
    case _ELogType::FTL_SOX:
    case _ELogType::XFTL_SOX: return jf::Kind::SystemOpXCP;
    default: return std::nullopt;
  }
}

void CleanUpXcp(const py::object& x) {
  if (!pyx::IsNone(x)) x.attr("CleanUp")();
}

// The text of an exception with its traceback, for an exception that is no longer being
// handled by the interpreter.
py::str TracebackOf(py::handle xcp_) {
  py::list lines = pyx::ImportAttr("traceback", "format_exception")(xcp_);
  return py::str("").attr("join")(lines);
}

// What report processing gives back before it decides the outcome: the snapshot, the
// pending task id and the caller's lock level; the subsequent exception is taken out.
// Each step runs even when an earlier one raised; the first error passes on afterwards.
class Release {
 public:
  Release(py::object store_, py::object info_) : store_(std::move(store_)), info_(std::move(info_)) {}

  // Answers the subsequent exception (none when there was none).
  py::object Run() {
    done_ = true;
    py::object sub = py::none();
    std::exception_ptr first;
    auto step = [&](auto&& f) {
      try {
        f();
      } catch (const py::error_already_set&) {
        if (!first) first = std::current_exception();
      }
    };
    step([&] { CleanUpXcp(info_); });
    if (!pyx::IsNone(store_)) {
      step([&] {
        sub = store_.attr("subSeqXcp");
        store_.attr("subSeqXcp") = py::none();
      });
      step([&] { store_.attr("SetPendingTaskID")(py::none()); });
      step([&] { store_.attr("UnlockApi")(); });
    }
    if (first) std::rethrow_exception(first);
    return sub;
  }
  // On an exception that passes: gives everything back (also the subsequent exception,
  // cleaned up) and lets the exception go on.
  void OnException() {
    if (done_) return;
    try {
      CleanUpXcp(Run());
    } catch (const py::error_already_set&) {
    }
  }

 private:
  py::object store_, info_;
  bool done_ = false;
};

struct Notified {
  bool outcome = false;
  py::object caught;  // the exception that escaped the notification, or none
};
}  // namespace

// ---- report processing ------------------------------------------------------------------

std::optional<_CoreFaultReporter::_EDieExceptionTarget> _CoreFaultReporter::DieXcpTarget() {
  int t = gTarget.load(std::memory_order_acquire);
  if (t < 0) return std::nullopt;
  return static_cast<Target>(t);
}

void _CoreFaultReporter::SetDieXcpTarget(std::optional<_EDieExceptionTarget> t_) {
  gTarget.store(t_ ? static_cast<int>(*t_) : -1, std::memory_order_release);
}

void _CoreFaultReporter::_CleanUp() {
  _VitalBrokerUser::_CleanUp();
  pd_.reset();
}

bool _CoreFaultReporter::_RPSetUp(py::handle data_) {
  auto t = DieXcpTarget();
  if (t && *t != Target::eCoreHead) {
    report::Fatal(EC::VFE_00439);
    return false;
  }
  // Processing without data would fail at its first request.
  if (pyx::IsNone(data_)) {
    report::Fatal(EC::VFE_00436);
    return false;
  }
  pd_.exchange(pyx::BorrowOrNone(data_));
  SetDieXcpTarget(Target::eCoreHead);
  return true;
}

py::object _CoreFaultReporter::_CreateFaultJournal(py::handle taskName_, py::handle taskID_, py::handle logTypeGrpID_,
                                                   py::handle logType_, py::handle shortMsg_, py::handle longMsg_,
                                                   py::handle errCode_, py::handle sysOpXcp_, py::handle xcpTraceback_,
                                                   py::handle xrn_) {
  auto lt = LogTypeOf(logType_);
  if (!lt || jt::AbsValue(*lt) < jt::Value(_ELogType::ERR)) return py::none();
  const bool fatal = jt::AbsValue(*lt) >= jt::Value(_ELogType::FTL);
  if (!fatal) {
    _FaultJournal::FJArgs a{pyx::BorrowOrNone(logType_), pyx::BorrowOrNone(errCode_), pyx::BorrowOrNone(taskName_), pyx::BorrowOrNone(taskID_), pyx::BorrowOrNone(shortMsg_),
                            pyx::BorrowOrNone(longMsg_),  py::none(),        pyx::BorrowOrNone(xrn_),      false};
    return py::cast(std::make_shared<_FaultJournal>(a));
  }
  // The group of every fatal type is FTL, the application API's included.
  auto kind = KindOf(*lt);
  auto grp = LogTypeOf(logTypeGrpID_);
  if (grp != _ELogType::FTL || !kind) {
    report::Fatal(EC::VFE_00453);
    return py::none();
  }
  jf::NewArgs a;
  a.errCode = pyx::BorrowOrNone(errCode_);
  a.taskName = pyx::BorrowOrNone(taskName_);
  a.taskID = pyx::BorrowOrNone(taskID_);
  a.shortMsg = pyx::BorrowOrNone(shortMsg_);
  a.longMsg = pyx::BorrowOrNone(longMsg_);
  a.xrn = pyx::BorrowOrNone(xrn_);
  a.bFwApiLog = jt::IsFwApiLogType(*lt);
  a.sysOpXcp = pyx::BorrowOrNone(sysOpXcp_);
  a.xcpTraceback = pyx::BorrowOrNone(xcpTraceback_);
  return jf::EnclosedFatalEntry(jf::New(*kind, a));
}

namespace {

// The evaluation: the current task's impact and the main task's (none when not involved).
std::pair<std::optional<EI>, std::optional<EI>> Evaluate(bool fatal, py::handle cur, py::handle head) {
  if (_CoreFaultReporter::DieXcpTarget() != Target::eCoreHead) {
    report::Fatal(EC::VFE_00454);
    return {};
  }
  std::optional<EI> curImp, mainImp;
  const bool withHead = !pyx::IsNone(head);
  if (fatal && !withHead) {
    if (pyx::AttrTruthIfGiven(pyx::AttrOrNone(cur, "jobEmblem"), "hasDieXcpTargetTaskRight")) curImp = EI::eByFatalError;
    else report::Fatal(EC::VFE_00455);
  } else if (fatal) {
    curImp = EI::eByFatalError;
    if (pyx::AttrTruthIfGiven(pyx::AttrOrNone(head, "jobEmblem"), "hasDieExceptionDelegateTargetTaskRight")) mainImp = EI::eByFatalError;
    else report::Fatal(EC::VFE_00456);
  } else {
    curImp = EI::eByUserError;
    if (withHead && pyx::AttrTruthIfGiven(pyx::AttrOrNone(head, "jobEmblem"), "hasErrorObserverTaskRight")) mainImp = EI::eByUserError;
  }
  if (!curImp) {
    report::Fatal(EC::VFE_00457);
    return {};
  }
  if (withHead && !mainImp) {
    report::Fatal(EC::VFE_00458);
    return {};
  }
  return {curImp, mainImp};
}

// One task's answer to the notification.
py::object NotifyTask(py::handle info, const py::object& errLog) {
  return pyx::AttrOrNone(info, "taskError").attr("_OnErrorNotification")(errLog);
}

// Sets the impact and notifies the main task's record, then the current task's; an
// exception of the host that escapes is held as the caught exception (interrupts and
// exits pass on).
Notified SetImpactAndNotify(const py::object& errLog, py::handle cur, py::handle head, EI curImp,
                            std::optional<EI> mainImp) {
  Notified n;
  try {
    if (!mainImp) {
      errLog.attr("_SetErrorImpact")(Impact(curImp));
      n.outcome = pyx::Truth(NotifyTask(cur, errLog));
    } else {
      errLog.attr("_SetErrorImpact")(Impact(*mainImp), py::arg("mtxErrImpact_") = pyx::AttrOrNone(head, "_errorImpactSyncMutex"));
      n.outcome = pyx::Truth(NotifyTask(head, errLog));
      if (n.outcome && !pyx::Truth(errLog.attr("hasNoErrorImpact"))) n.outcome = pyx::Truth(NotifyTask(cur, errLog));
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    n.outcome = false;
    py::object x = e.value();
    if (pyx::IsInstance(x, pyx::ImportAttr("qyrbelrte.api", "ITaskException")) || qf::IsRuntimeXcp(x)) n.caught = x;
    else n.caught = qf::WrapHostException(x, TracebackOf(x), pyx::AttrOrNone(cur, "dtaskUID"));
  }
  return n;
}

// A processing that failed by an exception is a fatal error of the reporting task: it is
// reported and the task's lifecycle component is notified as failed.
void ReportProcessingFailure(const _CoreFaultReporter& rp, const py::object& errLog, py::handle cur,
                             const py::object& caught) {
  plainjournalface::_LogSysExceptionEC(EC::VFE_00448, pyx::Str(caught));
  py::object task = pyx::AttrOrNone(cur, "_taskInst");
  py::object cid = py::hasattr(task, "GetLcCompID") ? task.attr("GetLcCompID")() : py::none();
  if (cid.is_none()) return report::Fatal(EC::VFE_00444);
  rp._PcNotifyLcFailure(cid, errLog, task);
}

// The exception for the reporting task (step 6 of the processing).
py::object ChooseException(py::object logXcp, py::handle impact, bool bXtLog, py::object sub) {
  const bool fatalImpact = MemberOf<EI>(impact) == EI::eByFatalError;
  if (!jf::IsJournalFault(logXcp) || !fatalImpact) {
    report::Fatal(EC::VFE_00459);
    return py::none();
  }
  if (!pyx::IsNone(sub)) logXcp = jf::NewNestedError(logXcp, sub);
  bool xtask = bXtLog;
  if (!xtask) {
    py::object phase = pyx::AttrOrNone(jf::EnclosedFatalEntry(logXcp), "taskXPhase");
    xtask = pyx::AttrTruthIfGiven(phase, "_isXTaskExecution");
  }
  py::object x;
  if (xtask) {
    py::object impl = qf::_XTaskXcpImpl()(
        py::arg("uid_") = logXcp.attr("uniqueID"), py::arg("xm_") = logXcp.attr("message"),
        py::arg("ec_") = logXcp.attr("errorCode"), py::arg("tb_") = logXcp.attr("traceback"),
        py::arg("cst_") = logXcp.attr("callstack"), py::arg("bDieXcp_") = true, py::arg("clone_") = py::none());
    x = gatecore::_HMCTX(impl);
  } else {
    x = corefaultreporter::_DieException()(py::arg("enclLogXcp_") = logXcp);
  }
  const bool ok = pyx::IsInstance(x, pyx::ImportAttr("qyrbelrte.api", "ITaskException")) || jf::IsJournalFault(x) ||
                  corefaultreporter::IsDieException(x) ||
                  (py::hasattr(x, "_enclosedLogXcp") && jf::IsJournalFault(x.attr("_enclosedLogXcp")));
  if (!ok) {
    report::Fatal(EC::VFE_00461);
    return py::none();
  }
  return x;
}
}  // namespace

py::object _CoreFaultReporter::_RPProcessFaultJournal(py::handle errLog_, py::handle curPxyInfo_, bool bXtLog_,
                                                      bool bUnhandledQyrBaseXcp_, py::handle journalFaceOpOption_) {
  py::object errLog = pyx::BorrowOrNone(errLog_), info = pyx::BorrowOrNone(curPxyInfo_), store = pd_.get();
  Release release(store, info);
  std::optional<EI> curImp;
  Notified n;
  py::object sub;
  try {
    py::object cur = pyx::AttrOrNone(info, "curTaskInfo"), head = pyx::AttrOrNone(info, "coreHeadInfo");
    const bool fatal = corefaultreporter::IsFatalEntry(errLog);
    if (fatal && pyx::AttrTruthIfGiven(pyx::AttrOrNone(cur, "jobEmblem"), "isAutoEnclosed")) {
      // Not processed here; everything the caller handed over is given back all the same.
      report::Fatal(EC::VFE_00979);
      CleanUpXcp(release.Run());
      return py::none();
    }
    auto [ci, mi] = Evaluate(fatal, cur, head);
    curImp = ci;
    // A fatal error that no task error record keeps is printed: it never ends unseen.
    auto printLost = [&] {
      if (fatal && !pyx::IsNone(store)) store.attr("LMPrint")(errLog);
    };
    if (!curImp) {
      CleanUpXcp(release.Run());
      printLost();
      return py::none();
    }
    n = SetImpactAndNotify(errLog, cur, head, *curImp, mi);
    sub = release.Run();

    if (!n.outcome) {
      CleanUpXcp(sub);
      printLost();
      if (!pyx::IsNone(n.caught)) ReportProcessingFailure(*this, errLog, cur, n.caught);
      if (!pyx::IsNone(n.caught) && !qf::_IsXTXcp(n.caught)) CleanUpXcp(n.caught);
      if (pyx::Truth(errLog.attr("hasErrorImpact"))) errLog.attr("_UpdateErrorImpact")(Impact(EI::eNIByProcessingFailure));
      return py::none();
    }
    if (pyx::Truth(errLog.attr("hasNoErrorImpact"))) return py::none();  // the subsequent exception is let go of
    const bool setErrorOnly =
        MemberOf<_EJournalFaceOperationOption>(journalFaceOpOption_) == _EJournalFaceOperationOption::eSetErrorOnly;
    if (setErrorOnly || bUnhandledQyrBaseXcp_) {
      CleanUpXcp(sub);
      return py::none();
    }
    if (*curImp == EI::eByUserError) {
      CleanUpXcp(sub);
      if (!pyx::IsNone(store)) store.attr("LMPrint")(errLog);
      return py::none();
    }
    return ChooseException(errLog.attr("_journalFaultEnclosedBy"), Impact(*curImp), bXtLog_, sub);
  } catch (...) {
    release.OnException();
    throw;
  }
}

// ---- die exception ----------------------------------------------------------------------

namespace corefaultreporter {

bool IsFatalEntry(py::handle entry_) {
  if (pyx::IsNone(entry_)) return false;
  auto lt = LogTypeOf(pyx::BorrowOrNone(entry_).attr("logType"));
  return lt && jt::IsFatal(jt::Group(*lt));
}

py::object OperationOption(py::handle option_, py::handle alias_, py::handle default_, const char* func_) {
  if (pyx::IsNone(alias_)) return pyx::BorrowOrNone(option_);
  if (!option_.is(default_)) throw py::type_error(std::string(func_) + "() got multiple values for the operation option");
  return pyx::BorrowOrNone(alias_);
}

py::object _DieException() {
  if (!gDieCls) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultreporter");
  return pyx::BorrowOrNone(gDieCls);
}

bool IsDieException(py::handle obj_) { return pyx::IsInstance(obj_, _DieException()); }

namespace detail {

void SetDieExceptionClass(py::handle cls_) { gDieCls = cls_.inc_ref().ptr(); }

void DieInit(py::handle self_, py::handle enclLogXcp_) {
  if (qf::_IsLogXcp(enclLogXcp_))
    return qf::FaultInit(self_, pyx::EnumObject(_EQyrXcpType::eDieException), py::none(), py::none(), enclLogXcp_);
  // Refused: an exception without kind and enclosed exception, invalid from the start.
  qf::RootBaseInit(self_, py::none());
  py::str msg = py::str("Bad enclosed exception objetc {}.").format(pyx::BorrowOrNone(enclLogXcp_).get_type().attr("__name__"));
  qf::_RaiseSystemExit(msg);
}

namespace {
py::object Enclosed(py::handle self_) { return pyx::BorrowOrNone(self_).attr("_enclosedLogXcp"); }
py::object FromEnclosed(py::handle self_, const char* name) {
  py::object x = Enclosed(self_);
  return x.is_none() ? x : x.attr(name);
}
}  // namespace

bool DieIsInvalid(py::handle self_) { return Enclosed(self_).is_none(); }
py::object DieShortMessage(py::handle self_) { return FromEnclosed(self_, "shortMessage"); }
py::object DieUniqueID(py::handle self_) { return FromEnclosed(self_, "uniqueID"); }
py::object DieTaskID(py::handle self_) { return FromEnclosed(self_, "dtaskUID"); }

py::object DieToString(py::handle self_) {
  py::object x = Enclosed(self_);
  if (x.is_none()) return x;
  py::object self = pyx::BorrowOrNone(self_);
  py::str head = py::str("{}[{}]").format(self.get_type().attr("__name__"), self.attr("uniqueID"));
  return py::str(head + py::str("\n\n{}").format(x.attr("ToString")()));
}

void DieCleanUp(py::handle self_) { qf::detail::FaultCleanUp(self_); }

}  // namespace detail
}  // namespace corefaultreporter

}  // namespace qyr
