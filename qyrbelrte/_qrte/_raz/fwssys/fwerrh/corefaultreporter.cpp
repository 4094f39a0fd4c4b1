#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter_detail.hpp"

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/hubstoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/taskviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/taskxcpport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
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

// An exception's or a record's clean-up (exceptions are Python classes: by name).
void CleanUpXcp(const py::object& x) { hopkit::CleanUpIfAny(x); }

// The text of an exception with its traceback, for an exception that is no longer being
// handled by the interpreter.
py::str TracebackOf(py::handle xcp_) {
  py::list lines = pyx::ImportAttr("traceback", "format_exception")(xcp_);
  return pyx::CallAttr(py::str(""), "join"_n, lines);
}

// The runtime objects the processing reaches: the record store, the proxy's task infos and
// their emblems, task error records and the error entry, through hopkit (none gives none).
py::object RpEmblem(py::handle info_) {
  return taskviewport::Value(info_, taskviewport::Field::kEmblem);
}
// A right (or the auto-enclosed mark) of a task info's emblem.
// The runtime's emblem in C++ through the task manager's port, another object by name.
bool RpEmblemHas(py::handle info_, rosterport::EmblemField f_) {
  py::object emb = RpEmblem(info_);
  if (pyx::IsNone(emb)) return false;
  if (py::object v = rosterport::EmblemFieldOf(emb, f_)) return pyx::Truth(v);
  return pyx::Attr(emb, rosterport::EmblemFieldName(f_), pyx::truth);
}
bool RpHasImpact(py::handle errLog_, bool none_) {
  static const pyx::Hop<_JournalItem> has("hasErrorImpact", pyx::HopKind::kVirtual),
      hasNo("hasNoErrorImpact", pyx::HopKind::kVirtual);
  if (none_) return hopkit::Truth(hasNo, errLog_, [](_JournalItem& j) { return j.hasNoErrorImpact(); });
  return hopkit::Truth(has, errLog_, [](_JournalItem& j) { return j.hasErrorImpact(); });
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
      const hubstoreport::Table& hs = hubstoreport::Get();
      step([&] { if (hs.takeSubSeqXcp) sub = hs.takeSubSeqXcp(store_); });
      step([&] { if (hs.clearPendingTaskID) hs.clearPendingTaskID(store_); });
      step([&] { if (hs.unlockApi) hs.unlockApi(store_); });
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
    if (RpEmblemHas(cur, rosterport::EmblemField::kDieXcpTarget)) curImp = EI::eByFatalError;
    else report::Fatal(EC::VFE_00455);
  } else if (fatal) {
    curImp = EI::eByFatalError;
    if (RpEmblemHas(head, rosterport::EmblemField::kDieXcpDelegateTarget)) mainImp = EI::eByFatalError;
    else report::Fatal(EC::VFE_00456);
  } else {
    curImp = EI::eByUserError;
    if (withHead && RpEmblemHas(head, rosterport::EmblemField::kErrorObserver)) mainImp = EI::eByUserError;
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
  static const pyx::Name notify("_OnErrorNotification");
  py::object te = taskviewport::Value(info, taskviewport::Field::kError);
  // The runtime's task error record in C++ through the task manager's port, another by name.
  py::object answer;
  if (rosterport::NotifyTaskError(te, errLog, answer)) return answer;
  return pyx::CallAttr(te, notify, errLog);
}

// The error entry's impact set, with the main task's impact lock when given.
void RpSetImpact(const py::object& errLog, py::handle impact, py::handle mutex) {
  static const pyx::Hop<_FaultJournal> hop("_SetErrorImpact");
  if (_FaultJournal* j = hop.Native(errLog)) return j->_SetErrorImpact(impact, mutex ? mutex : py::handle(Py_None));
  if (!mutex) pyx::CallAttr(errLog, hop.name(), impact);
  else pyx::Attr(errLog, hop.name())(impact, py::arg("mtxErrImpact_") = mutex);
}

// Sets the impact and notifies the main task's record, then the current task's; an
// exception of the host that escapes is held as the caught exception (interrupts and
// exits pass on).
Notified SetImpactAndNotify(const py::object& errLog, py::handle cur, py::handle head, EI curImp,
                            std::optional<EI> mainImp) {
  Notified n;
  try {
    if (!mainImp) {
      RpSetImpact(errLog, Impact(curImp), py::handle());
      n.outcome = pyx::Truth(NotifyTask(cur, errLog));
    } else {
      RpSetImpact(errLog, Impact(*mainImp), taskviewport::Value(head, taskviewport::Field::kImpactMutex));
      n.outcome = pyx::Truth(NotifyTask(head, errLog));
      if (n.outcome && !RpHasImpact(errLog, true)) n.outcome = pyx::Truth(NotifyTask(cur, errLog));
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    n.outcome = false;
    py::object x = e.value();
    if (pyx::IsInstance(x, qf::TaskXcpInterface()) || qf::IsRuntimeXcp(x)) n.caught = x;
    else n.caught = qf::WrapHostException(x, TracebackOf(x), taskviewport::Value(cur, taskviewport::Field::kUID));
  }
  return n;
}

// A processing that failed by an exception is a fatal error of the reporting task: it is
// reported and the task's lifecycle component is notified as failed.
void ReportProcessingFailure(const _CoreFaultReporter& rp, const py::object& errLog, py::handle cur,
                             const py::object& caught) {
  plainjournalface::_LogSysExceptionEC(EC::VFE_00448, pyx::Str(caught));
  py::object task = taskviewport::Value(cur, taskviewport::Field::kTask);
  // The task's component id where the task has one (a task of any kind may be given).
  py::object getCid = pyx::Attr(task, "GetLcCompID", pyx::orValue(Py_None));
  py::object cid = getCid.is_none() ? py::object(py::none()) : getCid();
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
    py::object phase = pyx::Attr(jf::EnclosedFatalEntry(logXcp), "taskXPhase", pyx::orNone);
    xtask = pyx::Attr(phase, "_isXTaskExecution", pyx::truthIfGiven);  // an enumeration member's property
  }
  py::object x;
  if (xtask) {
    py::object impl = qf::_XTaskXcpImpl()(
        py::arg("uid_") = pyx::Attr(logXcp, "uniqueID"_n), py::arg("xm_") = pyx::Attr(logXcp, "message"_n),
        py::arg("ec_") = pyx::Attr(logXcp, "errorCode"_n), py::arg("tb_") = pyx::Attr(logXcp, "traceback"_n),
        py::arg("cst_") = pyx::Attr(logXcp, "callstack"_n), py::arg("bDieXcp_") = true, py::arg("clone_") = py::none());
    x = taskxcpport::MakeFacade(impl);
  } else {
    x = corefaultreporter::_DieException()(py::arg("enclLogXcp_") = logXcp);
  }
  const bool ok = pyx::IsInstance(x, qf::TaskXcpInterface()) || jf::IsJournalFault(x) ||
                  corefaultreporter::IsDieException(x) ||
                  jf::IsJournalFault(pyx::Attr(x, "_enclosedLogXcp", pyx::orValue(Py_None)));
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
    py::object cur = taskviewport::Value(info, taskviewport::Field::kCur);
    py::object head = taskviewport::Value(info, taskviewport::Field::kHead);
    const bool fatal = corefaultreporter::IsFatalEntry(errLog);
    if (fatal && RpEmblemHas(cur, rosterport::EmblemField::kAutoEnclosed)) {
      // Not processed here; everything the caller handed over is given back all the same.
      report::Fatal(EC::VFE_00979);
      CleanUpXcp(release.Run());
      return py::none();
    }
    auto [ci, mi] = Evaluate(fatal, cur, head);
    curImp = ci;
    // A fatal error that no task error record keeps is printed: it never ends unseen.
    auto print = [&] {
      if (auto f = hubstoreport::Get().print) f(store, errLog);
    };
    auto printLost = [&] {
      if (fatal && !pyx::IsNone(store)) print();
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
      if (RpHasImpact(errLog, false)) {
        static const pyx::Hop<_FaultJournal> update("_UpdateErrorImpact");
        if (_FaultJournal* j = update.Native(errLog)) j->_UpdateErrorImpact(Impact(EI::eNIByProcessingFailure));
        else pyx::CallAttr(errLog, update.name(), Impact(EI::eNIByProcessingFailure));
      }
      return py::none();
    }
    if (RpHasImpact(errLog, true)) return py::none();  // the subsequent exception is let go of
    const bool setErrorOnly =
        MemberOf<_EJournalFaceOperationOption>(journalFaceOpOption_) == _EJournalFaceOperationOption::eSetErrorOnly;
    if (setErrorOnly || bUnhandledQyrBaseXcp_) {
      CleanUpXcp(sub);
      return py::none();
    }
    if (*curImp == EI::eByUserError) {
      CleanUpXcp(sub);
      if (!pyx::IsNone(store)) print();
      return py::none();
    }
    static const pyx::Hop<_FaultJournal> enclosedBy("_journalFaultEnclosedBy", pyx::HopKind::kVirtual);
    py::object logXcp = hopkit::Value(enclosedBy, errLog, [](_FaultJournal& j) { return j._journalFaultEnclosedBy(); });
    return ChooseException(logXcp, Impact(*curImp), bXtLog_, sub);
  } catch (...) {
    release.OnException();
    throw;
  }
}

// ---- die exception ----------------------------------------------------------------------

namespace corefaultreporter {

bool IsFatalEntry(py::handle entry_) {
  if (pyx::IsNone(entry_)) return false;
  static const pyx::Hop<_JournalItem> hop("logType");
  auto lt = LogTypeOf(hopkit::Value(hop, entry_, [](_JournalItem& j) { return j.logType(); }));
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
  py::str msg = py::str("Bad enclosed exception objetc {}.").format(pyx::TypeName(pyx::BorrowOrNone(enclLogXcp_)));
  qf::_RaiseSystemExit(msg);
}

namespace {
// The die exception's members are the fault classes' hooks: read by name (subclasses replace them).
py::object Enclosed(py::handle self_) { return pyx::Attr(self_, "_enclosedLogXcp"_n); }
py::object FromEnclosed(py::handle self_, const pyx::Name& name) {
  py::object x = Enclosed(self_);
  return x.is_none() ? x : pyx::Attr(x, name);
}
}  // namespace

bool DieIsInvalid(py::handle self_) { return Enclosed(self_).is_none(); }
py::object DieShortMessage(py::handle self_) { return FromEnclosed(self_, "shortMessage"_n); }
py::object DieUniqueID(py::handle self_) { return FromEnclosed(self_, "uniqueID"_n); }
py::object DieTaskID(py::handle self_) { return FromEnclosed(self_, "dtaskUID"_n); }

py::object DieToString(py::handle self_) {
  py::object x = Enclosed(self_);
  if (x.is_none()) return x;
  py::object self = pyx::BorrowOrNone(self_);
  py::str head = py::str("{}[{}]").format(pyx::TypeName(self), pyx::Attr(self, "uniqueID"_n));
  return py::str(head + py::str("\n\n{}").format(pyx::CallAttr(x, "ToString"_n)));
}

void DieCleanUp(py::handle self_) { qf::detail::FaultCleanUp(self_); }

}  // namespace detail
}  // namespace corefaultreporter

}  // namespace qyr
