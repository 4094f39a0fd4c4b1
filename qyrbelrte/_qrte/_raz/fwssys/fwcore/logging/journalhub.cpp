#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhub.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobrostercore.hpp"

#include <array>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhubstore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalline.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
namespace jt = journalterms;
using EC = _EFwErrorCode;
using EI = _EErrorImpact;
using K = _ECoreWordingKey;
using Opt = _EJournalFaceOperationOption;

using namespace corefaultreporter::detail;


bool IsFatal(py::handle entry) { return corefaultreporter::IsFatalEntry(entry); }
py::handle CounterClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("collections", "Counter"); });
}
py::object Red() { return pyx::EnumObject(_EColorCode::RED); }
const char* kJournalhubModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalhub";

// The runtime's own store and configuration, read in C++ while their classes keep the
// members read here; a stand-in or a class with a Python override is asked by name.
_JournalHubStore* OwnStore(py::handle d) {
  static pyx::KeepsCpp<4> keeps({"logConf", "isCompactOutputFormatEnabled", "counter", "AddJournalItem"});
  return keeps.Typed<_JournalHubStore>(d);
}
const _LogConfigData* OwnConf(py::handle conf) {
  static pyx::KeepsCpp<3> keeps({"logLevel", "userLogLevel", "isReleaseModeEnabled"});
  return keeps.Typed<_LogConfigData>(conf);
}

void CleanUpInfo(py::handle info) {
  if (!pyx::IsNone(info)) pyx::BorrowOrNone(info).attr("CleanUp")();
}

// One level of the store's API lock taken by a request: given back once, on the exit that
// ends the request, or handed over to the request's follow-up.
class ApiLevel {
 public:
  explicit ApiLevel(py::object store) : store_(std::move(store)) {}
  void Take() {
    store_.attr("LockApi")();
    held_ = true;
  }
  bool held() const { return held_; }
  void Give() {
    if (!held_) return;
    held_ = false;
    store_.attr("UnlockApi")();
  }
  // The follow-up owns the level from now on.
  void HandOver() { held_ = false; }
  // On an exception that passes: the level goes back, a failure to do so does not hide it.
  void GiveQuietly() {
    try {
      Give();
    } catch (const py::error_already_set&) {
    }
  }

 private:
  py::object store_;
  bool held_ = false;
};
}  // namespace

// ---- one request ------------------------------------------------------------------------

class _JournalHub::Call {
 public:
  Call(_JournalHub& hub, const Request& req) : hub_(hub), req_(req), d_(hub.d_.get()) {}

  py::object Run(py::handle opOpts_);  // the body (__HelperE)

 private:
  std::optional<_ELogLevel> LevelOf(_ELogType lt) const;  // __HelperD
  py::object FullEntry(py::handle tn, py::handle tid, py::handle grp, _ELogType lt, py::handle shMsg,
                       py::handle errc, py::handle sysOpX, py::handle xcpTB, py::handle xrn);  // __HelperA
  py::object CompactEntry(py::handle grp, _ELogType lt, py::handle shMsg);           // __HelperB
  std::pair<py::object, py::object> ErrorPath(py::handle grp, _ELogType lt, Opt opt, ApiLevel& level);  // __HelperC
  py::object GoOn(py::object errLog, _ELogType lt, Opt opt, ApiLevel& level);
  void Warn(K id, py::handle code);
  py::object Compose(py::handle entry, K newKind, K oldKind, py::handle record);

  // Prints through the store (forwarded when the manager ended meanwhile); a request that
  // finds the manager ended before it has a record is printed by the plain logging front.
  void Print(py::handle buf, py::handle color = py::none());
  void PlainPrint();
  bool StoreEnded() const;
  // Ends the request's snapshot once (also on the exit of an exception).
  void ReleaseInfo();
  void ClearOwnPendingTask();
  void NotifyLcFailure(py::handle errLog, py::handle task);

  _JournalHub& hub_;
  const Request& req_;
  py::object d_;
  py::object pinfo_ = py::none();
  bool infoDone_ = false;  // ended, or handed over to report processing
};

bool _JournalHub::Call::StoreEnded() const {
  if (_JournalHubStore* s = pyx::As<_JournalHubStore>(d_)) return !s->isValid();
  return false;
}

void _JournalHub::Call::PlainPrint() {
  plainjournalface::_VPrintPy(req_.logType, pyx::BorrowOrNone(req_.msg), pyx::BorrowOrNone(req_.errCode));
}

void _JournalHub::Call::Print(py::handle buf, py::handle color) { _JournalHubStore::PrintOrForward(d_, buf, color); }

void _JournalHub::Call::ReleaseInfo() {
  if (infoDone_) return;
  infoDone_ = true;
  CleanUpInfo(pinfo_);
}

// A pending task id is cleared only by the thread that set it, and never while another
// thread handles an error (it holds the API lock then; this one does not wait for it).
void _JournalHub::Call::ClearOwnPendingTask() {
  if (py::isinstance<_JournalHubStore>(d_)) d_.cast<_JournalHubStore&>().ClearOwnPendingTaskID();
}

void _JournalHub::Call::NotifyLcFailure(py::handle errLog, py::handle task) {
  py::object cid = pyx::IsNone(task) ? py::none() : pyx::BorrowOrNone(task).attr("GetLcCompID")();
  if (cid.is_none()) return report::Fatal(EC::VFE_00444);
  if (hub_._PcHasLcCompAnyFailureState(cid, task) || hub_._PcHasLcAnyFailureState()) return;
  pyx::BorrowOrNone(errLog).attr("_SetErrorImpact")(pyx::EnumObject(EI::eByFatalError));
  hub_._PcNotifyLcFailure(cid, errLog, task);
}

std::optional<_ELogLevel> _JournalHub::Call::LevelOf(_ELogType lt) const {
  if (_JournalHubStore* s = OwnStore(d_)) {
    py::object conf = s->logConf();
    if (const _LogConfigData* c = OwnConf(conf)) return jt::IsFwApiLogType(lt) ? c->userLogLevel : c->logLevel;
    return MemberOf<_ELogLevel>(pyx::AttrOrNone(conf, jt::IsFwApiLogType(lt) ? "userLogLevel" : "logLevel"));
  }
  py::object conf = pyx::AttrOrNone(d_, "logConf");
  return MemberOf<_ELogLevel>(pyx::AttrOrNone(conf, jt::IsFwApiLogType(lt) ? "userLogLevel" : "logLevel"));
}

py::object _JournalHub::Call::FullEntry(py::handle tn, py::handle tid, py::handle grp, _ELogType lt, py::handle shMsg,
                                        py::handle errc, py::handle sysOpX, py::handle xcpTB, py::handle xrn) {
  auto g = MemberOf<_ELogType>(grp);
  const int32_t abs = jt::AbsValue(lt);
  if (abs >= jt::Value(_ELogType::FTL) && g != _ELogType::FTL) {
    report::Fatal(EC::VFE_00453);
    return py::none();
  }
  py::object rec;
  if (abs >= jt::Value(_ELogType::ERR)) {
    rec = _CoreFaultReporter::_CreateFaultJournal(tn, tid, grp, pyx::EnumObject(lt), shMsg, py::none(), errc, sysOpX,
                                                   xcpTB, xrn);
  } else {
    _JournalItem::Args a{pyx::EnumObject(lt), pyx::BorrowOrNone(tn), pyx::BorrowOrNone(tid), pyx::BorrowOrNone(shMsg), py::none(),
                         py::none(),          pyx::BorrowOrNone(xrn), py::none(), false};
    rec = py::cast(std::make_shared<_JournalItem>(a));
  }
  if (rec.is_none()) return rec;
  if (!pyx::Truth(rec.attr("isValid"))) {
    rec.attr("CleanUp")();
    return py::none();
  }
  hub_.CountAndKeep(grp, rec);
  return rec;
}

py::object _JournalHub::Call::CompactEntry(py::handle grp, _ELogType lt, py::handle shMsg) {
  py::object tn = py::none();
  py::object flag = hub_._isReleaseModeEnabled() ? py::object(py::bool_(false)) : py::object(py::none());
  if (hub_._PcIsVitalBrokerSet()) {
    py::object tmgr = hub_._PcGetTJobRoster();
    if (!tmgr.is_none()) {
      // Asked for every line: the runtime's own task manager in C++.
      static pyx::KeepsCpp<1> keeps("_GetProxyInfoReplacementData");
      _JobRosterCore* jr = keeps.Typed<_JobRosterCore>(tmgr);
      py::tuple data = jr ? py::tuple(jr->_GetProxyInfoReplacementData())
                          : py::tuple(tmgr.attr("_GetProxyInfoReplacementData")());
      tn = data[0];
      flag = data[1];
    }
  }
  _JournalItem::Args a{pyx::EnumObject(lt), tn, py::none(), pyx::BorrowOrNone(shMsg), py::none(), py::none(), py::none(), flag,
                       false};
  auto item = std::make_shared<_JournalItem>(a);
  py::object rec = py::cast(item);
  static pyx::KeepsCpp<1> keeps("isValid");
  if (!(keeps(Py_TYPE(rec.ptr())) ? item->isValid() : pyx::Truth(rec.attr("isValid")))) {
    rec.attr("CleanUp")();
    return py::none();
  }
  hub_.CountAndKeep(grp, rec);
  return rec;
}

void _JournalHub::Call::Warn(K id, py::handle code) {
  hub_._AddLog(Request{pyx::EnumObject(_ELogType::WNG), _CoreWordingVault::FormatTextPy(id, {py::str(pyx::BorrowOrNone(code))}), {}, {}, {}, {}});
}

py::object _JournalHub::Call::Compose(py::handle entry, K newKind, K oldKind, py::handle record) {
  py::str one = _CoreWordingVault::FormatTextPy(K::eJournalHub_CheckLogRequest_Msg_02,
                     {py::str(_CoreWordingVault::GetText(newKind)), py::str(_CoreWordingVault::GetText(oldKind)),
                      pyx::AttrOrNone(record, "currentErrorUniqueID")});
  py::str two = _CoreWordingVault::FormatTextPy(K::eJournalHub_CheckLogRequest_Msg_03, {pyx::AttrOrNone(entry, "uniqueID"), pyx::AttrOrNone(entry, "shortMessage")});
  return py::str(one + two);
}

std::pair<py::object, py::object> _JournalHub::Call::ErrorPath(py::handle grp, _ELogType lt, Opt opt, ApiLevel& level) {
  py::object pinfo = pinfo_;
  const std::pair<py::object, py::object> done{py::none(), py::none()};
  const bool createOnly = static_cast<int32_t>(opt) > static_cast<int32_t>(Opt::eSetErrorOnly);
  if (pinfo.is_none() && !createOnly) {
    report::Fatal(EC::VFE_00447);
    return done;
  }
  py::object msg = req_.msg, sysOpX = req_.sysOpXcp;
  if (!pyx::IsNone(req_.unhQyrBaseXcp)) {
    py::object unh = req_.unhQyrBaseXcp;
    py::object encl = unh.attr("_enclosedXcp");
    py::object name = encl.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : encl.get_type().attr("__name__");
    msg = _CoreWordingVault::FormatTextPy(K::eJournalHub_CheckLogRequest_Msg_01, {name, unh.attr("uniqueID"), unh.attr("shortMessage")});
    sysOpX = unh;
  }
  // From here on every exit gives the level of an error request back, or hands it over.
  if (pyx::AttrTruthIfGiven(grp, "isError")) level.Take();
  if (StoreEnded()) {
    // Waited for the lock while the manager ended: printed plainly, not lost.
    ReleaseInfo();
    level.Give();
    PlainPrint();
    return done;
  }
  auto end = [&](py::object entry = py::none()) {
    ReleaseInfo();
    level.Give();
    return std::pair<py::object, py::object>{py::none(), entry};
  };

  py::object errC = pyx::BorrowOrNone(req_.errCode);
  if (auto m = MemberOf<_EFwErrorCode>(errC)) errC = py::int_(toSInt(*m));
  auto code = [&]() -> std::optional<int64_t> {
    if (!PyLong_Check(errC.ptr()) || PyBool_Check(errC.ptr())) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(errC.ptr(), &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return v;
  }();
  if (errC.is_none() || (code && _LogErrorCode::_IsAnonymousErrorCode(*code))) {
    errC = py::none();
  } else if (!code || _LogErrorCode::_IsInvalidErrorCode(*code)) {
    Warn(K::eMisc_Shared_Logging_001, errC);
  } else if (jt::IsFwApiLogType(lt)) {
    if (!_LogErrorCode::_IsValidApiErrorCode(*code) && opt == Opt::eStrictEcMatch) Warn(K::eMisc_Shared_Logging_002, errC);
  } else if (!_LogErrorCode::_IsValidFwErrorCode(*code)) {
    Warn(K::eMisc_Shared_Logging_003, errC);
  }

  py::object cur = pyx::AttrOrNone(pinfo, "curTaskInfo");
  py::object tid = pyx::AttrOrNone(cur, "dtaskUID");
  py::object entry;
  {
    // The entry's own failures pass on (the request gives its level and snapshot back).
    py::object tn = cur.is_none() ? _GetCurThreadName() : cur.attr("dtaskName");
    entry = FullEntry(tn, tid, grp, lt, msg, errC, sysOpX, req_.xcpTraceback, pyx::AttrOrNone(cur, "xrNumber"));
  }
  if (entry.is_none()) return end();

  const bool isErr = pyx::Truth(entry.attr("isError"));
  if (isErr && !cur.is_none()) {
    entry.attr("_Adapt")(py::arg("eTaskExecPhaseID_") = cur.attr("taskXPhase"));
    entry.attr("_SetTaskInstance")(py::arg("tskInst_") = cur.attr("_taskInst"));
  }

  if (createOnly) {
    if (IsFatal(entry)) {
      entry.attr("_SetErrorImpact")(pyx::EnumObject(opt == Opt::eCreateLogOnlyByAbortCmd ? EI::eByAbortCmd : EI::eByFatalError));
      if (!cur.is_none()) entry.attr("_Adapt")(py::arg("bCleanupPermitted_") = false);
      if (d_.attr("firstFatalLog").is_none()) d_.attr("firstFatalLog") = entry.attr("Clone")();
    }
    return end(entry);
  }

  py::object pending = d_.attr("pendingTaskID");
  if (!pending.is_none()) {
    if (opt == Opt::eSetErrorOnly) {
      ReleaseInfo();
      report::Fatal(EC::VFE_00449);
      level.Give();
      return done;
    }
    if (!tid.equal(pending)) {
      ReleaseInfo();
      report::Fatal(EC::VFE_00450);
      level.Give();
      return done;
    }
    if (!d_.attr("subSeqXcp").is_none()) {
      ReleaseInfo();
      Print(entry);
      level.Give();
      return done;
    }
  } else if (!d_.attr("subSeqXcp").is_none()) {
    report::Fatal(EC::VFE_00451);
    return end();
  }

  if (!isErr) {
    ReleaseInfo();
    if (opt == Opt::eSetErrorOnly) {
      level.Give();
      report::Fatal(EC::VFE_00452);
      return done;
    }
    Print(entry);
    level.Give();
    return done;
  }

  py::object record = pyx::AttrOrNone(cur, "taskError");
  py::object existing = pyx::AttrOrNone(record, "_currentErrorEntry");
  if (existing.is_none()) return {pinfo, entry};
  const bool oldFatal = IsFatal(existing), newFatal = IsFatal(entry);
  if (oldFatal && newFatal) {
    entry.attr("_SetErrorImpact")(pyx::EnumObject(EI::eNIByExistingFatalError));
    py::object text = Compose(entry, K::eMisc_Fatal, K::eMisc_Fatal, record);
    entry.attr("_Adapt")(py::arg("shortMsg_") = text);
    ReleaseInfo();
    Print(text, Red());
    level.Give();
    return done;
  }
  if (oldFatal) {
    ReleaseInfo();
    Print(entry, Red());
    level.Give();
    return done;
  }
  if (newFatal) {
    existing.attr("_UpdateErrorImpact")(pyx::EnumObject(EI::eNIByLogTypePrecedence));
    return {pinfo, entry};
  }
  if (pyx::AttrTruthIfGiven(cur, "isAutoEnclosed")) {
    record.attr("ClearError")();
    return {pinfo, entry};
  }
  entry.attr("_SetErrorImpact")(pyx::EnumObject(EI::eNIByExistingUserError));
  py::object text = Compose(entry, K::eMisc_User, pyx::AttrTruthIfGiven(record, "isFatalError") ? K::eMisc_Fatal : K::eMisc_User, record);
  entry.attr("_Adapt")(py::arg("shortMsg_") = text);
  ReleaseInfo();
  Print(text, Red());
  level.Give();
  return done;
}

py::object _JournalHub::Call::GoOn(py::object errLog, _ELogType lt, Opt opt, ApiLevel& level) {
  py::object pinfo = pinfo_;
  const bool fatal = IsFatal(errLog);
  py::object first = d_.attr("firstFatalLog");
  if (!first.is_none() && !pyx::Truth(first.attr("isValid"))) d_.attr("firstFatalLog") = py::none();
  if (fatal) {
    errLog.attr("_Adapt")(py::arg("bCleanupPermitted_") = false);
    if (d_.attr("firstFatalLog").is_none()) d_.attr("firstFatalLog") = errLog.attr("Clone")();
  }
  auto finish = [&] {
    ReleaseInfo();
    level.Give();
    d_.attr("UpdateMaxLogTime")();
    return py::object(py::none());
  };

  if (!d_.attr("pendingTaskID").is_none()) {
    // An error of the task whose error is being processed: kept for that processing.
    if (fatal) d_.attr("subSeqXcp") = errLog.attr("_journalFaultEnclosedBy");
    else Print(errLog);
    return finish();
  }

  py::object cur = pinfo.attr("curTaskInfo"), head = pinfo.attr("coreHeadInfo");
  py::object task = pyx::AttrOrNone(cur, "_taskInst");
  const bool mainCeasing = pyx::AttrTruthIfGiven(head, "isInLcCeaseMode");
  const bool autoEncl = pyx::AttrTruthIfGiven(cur, "isAutoEnclosed");
  const bool direct = autoEncl ? (fatal || mainCeasing) : (mainCeasing || pyx::AttrTruthIfGiven(cur, "isInLcCeaseMode"));

  if (direct) {
    // Printed whatever the lifecycle's state: only whether it is told depends on that.
    Print(errLog);
    const bool notify = fatal && (pyx::Truth(errLog.attr("hasErrorImpact")) || errLog.attr("errorImpact").is_none());
    py::object sub = d_.attr("subSeqXcp");
    d_.attr("subSeqXcp") = py::none();
    ReleaseInfo();
    level.Give();
    if (!sub.is_none()) sub.attr("CleanUp")();
    // The lifecycle is told once the API lock is given back: its proxy's locks come first.
    if (notify) NotifyLcFailure(errLog, task);
    d_.attr("UpdateMaxLogTime")();
    return py::none();
  }

  d_.attr("SetPendingTaskID")(pyx::AttrOrNone(cur, "dtaskUID"));
  // Report processing gives the level, the pending task id and the snapshot back.
  level.HandOver();
  infoDone_ = true;
  py::object res = hub_._RPProcessFaultJournal(errLog, pinfo, jt::IsFwApiLogType(lt), !pyx::IsNone(req_.unhQyrBaseXcp),
                                               pyx::EnumObject(opt));
  d_.attr("UpdateMaxLogTime")(py::arg("bFaultJournalTime_") = true);
  return autoEncl ? py::object(py::none()) : res;
}

py::object _JournalHub::Call::Run(py::handle opOpts_) {
  if (d_.is_none()) return py::none();
  Opt opt = pyx::IsNone(opOpts_) ? Opt::eDontCare : MemberOf<Opt>(opOpts_).value_or(Opt::eDontCare);
  if (plainjournalface::_IsVSystemExitEnabled()) plainjournalface::_SetVSystemExitStatus(false);
  if (!pyx::IsNone(req_.unhQyrBaseXcp) &&
      (!pyx::IsInstance(req_.unhQyrBaseXcp, qyrfault::_QyrBaseException()) || req_.unhQyrBaseXcp.attr("uniqueID").is_none())) {
    report::Fatal(EC::VFE_00442);
    return py::none();
  }
  auto lt = MemberOf<_ELogType>(req_.logType);
  if (!lt) {
    report::Fatal(EC::VFE_00443);
    return py::none();
  }
  if (StoreEnded()) {
    // The manager ended since this request came in: printed plainly, not lost.
    PlainPrint();
    return py::none();
  }
  auto lvl = LevelOf(*lt);
  auto grpC = lvl ? _LogUtil::GetEnabledLogTypeGroup(*lt, *lvl) : std::nullopt;
  if (!grpC) return py::none();
  py::object grp = pyx::EnumObject(*grpC);

  if (opt == Opt::ePrintXcpOnly) {
    py::str text = _CoreWordingVault::FormatTextPy(K::eJournalHub_AddLog_FmtStr_01,
                        {py::str(_LogUtil::GetLogTimestamp()), _GetCurThreadName(), py::str(pyx::BorrowOrNone(req_.msg))});
    Print(text, Red());
    return py::none();
  }
  _JournalHubStore* own = OwnStore(d_);
  if (!jt::IsFree(*grpC) && !jt::IsError(*grpC) &&
      (own ? _JournalHubStore::isCompactOutputFormatEnabled() : pyx::Truth(d_.attr("isCompactOutputFormatEnabled")))) {
    py::object e = CompactEntry(grp, *lt, req_.msg);
    if (!e.is_none()) Print(e);  // an entry refused at its creation reported why
    return py::none();
  }
  const bool enclosing = _AutoEnclosedThreadsBag::_IsProcessingCurPyThread();
  const bool above = static_cast<int32_t>(opt) > static_cast<int32_t>(Opt::eSetErrorOnly);
  if (enclosing && !above) {
    plainjournalface::_VPrintPy(req_.logType, pyx::BorrowOrNone(req_.msg), pyx::BorrowOrNone(req_.errCode));
    return py::none();
  }
  if (hub_._PcIsVitalBrokerSet() && !enclosing) {
    pinfo_ = hub_._PcGetCurProxyInfo();
    // A task's escaped exception stays its fatal error also after the main task ended its
    // run (a tear-down while the lifecycle stops): printed plainly, its failure would name
    // no cause and the exception's text would be lost.
    if (pinfo_.is_none() && !pyx::IsNone(req_.unhQyrBaseXcp)) {
      if (auto* b = pyx::As<_VitalBroker>(hub_._PcGetVitalBroker())) pinfo_ = b->EscapedXcpProxyInfo();
    }
  }
  if (pinfo_.is_none() && !above) {
    ClearOwnPendingTask();
    plainjournalface::_VPrintPy(req_.logType, pyx::BorrowOrNone(req_.msg), pyx::BorrowOrNone(req_.errCode));
    return py::none();
  }

  d_.attr("UpdateMaxLogTime")(py::arg("bRestart_") = true);
  ApiLevel level(d_);
  try {
    auto [handed, entry] = ErrorPath(grp, *lt, opt, level);
    if (handed.is_none()) {
      d_.attr("UpdateMaxLogTime")();
      return entry;
    }
    return GoOn(entry, *lt, opt, level);
  } catch (...) {
    // Whatever passes, no level and no snapshot of this request stays behind.
    try {
      ReleaseInfo();
    } catch (const py::error_already_set&) {
    }
    level.GiveQuietly();
    throw;
  }
}

// ---- the manager ------------------------------------------------------------------------

_JournalHub::_JournalHub() : countLock_(std::make_shared<_RecursiveLockNoGil>(_LockRank(ELockRank::eLeaf))) {}

_JournalHub::~_JournalHub() = default;

void _JournalHub::CountAndKeep(py::handle logTypeGrpID_, const py::object& rec_) {
  auto g = MemberOf<_ELogType>(logTypeGrpID_);
  py::object d = d_.get();
  if (d.is_none()) return;
  {
    // Requests of several threads count without the API lock: one count at a time.
    std::shared_ptr<_RecursiveLockNoGil> lock = countLock_;
    std::unique_lock<_RecursiveLockNoGil> lk(*lock);
    _JournalHubStore* own = OwnStore(d);
    py::object counter = own ? own->counter() : py::object(d.attr("counter"));
    py::int_ key(g ? jt::AbsValue(*g) : 0);
    if (PyDict_CheckExact(counter.ptr()) || py::isinstance(counter, CounterClass())) {
      // The host's counting map: a missing key counts 0, as its own look-up answers.
      PyObject* cur = PyDict_GetItemWithError(counter.ptr(), key.ptr());  // borrowed
      if (!cur && PyErr_Occurred()) throw py::error_already_set();
      py::object next = cur ? py::reinterpret_steal<py::object>(PyNumber_Add(cur, py::int_(1).ptr())) : py::int_(1);
      if (!next || PyDict_SetItem(counter.ptr(), key.ptr(), next.ptr()) < 0) throw py::error_already_set();
    } else {
      counter[key] = py::int_(counter.attr("get")(key, 0)) + py::int_(1);
    }
  }
  if (_JournalHubStore* own = OwnStore(d)) own->AddJournalItem(rec_);
  else d.attr("AddJournalItem")(rec_);
}

py::object _JournalHub::_AddLog(const Request& req_, py::handle journalFaceOpOption_) {
  return Call(*this, req_).Run(journalFaceOpOption_);
}

bool _JournalHub::_AddRuntimeLog(_ELogType lt_, py::handle msg_, py::handle errCode_, py::handle sysOpXcp_,
                                 py::handle xcpTraceback_) {
  py::object d = d_.get();
  if (d.is_none() || (py::isinstance<_JournalHubStore>(d) && !d.cast<_JournalHubStore&>().isValid())) return false;
  py::object conf = d.attr("logConf");
  if (conf.is_none()) return false;
  auto lvl = MemberOf<_ELogLevel>(conf.attr(jt::IsFwApiLogType(lt_) ? "userLogLevel" : "logLevel"));
  auto grpC = lvl ? _LogUtil::GetEnabledLogTypeGroup(lt_, *lvl) : std::nullopt;
  if (!grpC) return true;  // below the level: taken, not printed
  py::object grp = pyx::EnumObject(*grpC);
  py::object msg = pyx::BorrowOrNone(msg_);
  if (_AutoEnclosedThreadsBag::_IsProcessingCurPyThread()) {
    // A thread being enclosed prints plainly, as the manager's requests from it do.
    plainjournalface::_VPrintPy(pyx::EnumObject(lt_), msg, pyx::BorrowOrNone(errCode_));
    return true;
  }
  // The code as the line shows it: a member by its signed number; one without text none.
  py::object code = pyx::BorrowOrNone(errCode_);
  if (auto m = MemberOf<_EFwErrorCode>(code)) code = py::int_(toSInt(*m));
  if (PyLong_Check(code.ptr()) && !PyBool_Check(code.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(code.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    else if (!overflow && _LogErrorCode::_IsAnonymousErrorCode(v)) code = py::none();
  }
  // Made for the calling thread by its name: no task snapshot, so no task manager lock.
  py::object tn = _GetCurThreadName();
  py::object entry;
  if (jt::AbsValue(lt_) >= jt::Value(_ELogType::ERR)) {
    entry = _CoreFaultReporter::_CreateFaultJournal(tn, py::none(), grp, pyx::EnumObject(lt_), msg, py::none(), code,
                                                   pyx::BorrowOrNone(sysOpXcp_), pyx::BorrowOrNone(xcpTraceback_), py::none());
  } else if (pyx::Truth(d.attr("isCompactOutputFormatEnabled"))) {
    py::object flag = _isReleaseModeEnabled() ? py::object(py::bool_(false)) : py::object(py::none());
    _JournalItem::Args a{pyx::EnumObject(lt_), tn, py::none(), msg, py::none(), py::none(), py::none(), flag, false};
    entry = py::cast(std::make_shared<_JournalItem>(a));
  } else {
    _JournalItem::Args a{pyx::EnumObject(lt_), tn, py::none(), msg, py::none(), py::none(), py::none(), py::none(), false};
    entry = py::cast(std::make_shared<_JournalItem>(a));
  }
  if (entry.is_none()) return true;  // the entry's refusal was reported where it was made
  if (!pyx::Truth(entry.attr("isValid"))) {
    entry.attr("CleanUp")();
    return true;
  }
  CountAndKeep(grp, entry);
  if (IsFatal(entry) && d.attr("firstFatalLog").is_none()) {
    py::object clone = entry.attr("Clone")();
    if (d.attr("firstFatalLog").is_none()) d.attr("firstFatalLog") = clone;
    else if (!clone.is_none()) clone.attr("CleanUp")();
  }
  _JournalHubStore::PrintOrForward(d, entry);
  return true;
}

void _JournalHub::Construct(py::handle self_, py::handle lcpxy_, py::handle startupCfg_) {
  if (!_AbsJournalHub::_sgltn().is_none()) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00437);
  }
  const bool argsOk = py::isinstance<_IVitalBroker>(lcpxy_) &&
                      !pyx::Truth(lcpxy_.cast<_IVitalBroker&>()._PxyHasLcAnyFailureState()) &&
                      pyx::IsInstance(startupCfg_, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootsettings",
                                                                   "_CoreBootSettings")) &&
                      pyx::Truth(pyx::BorrowOrNone(startupCfg_).attr("_isValid"));
  if (!argsOk) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00438);
  }
  py::object store = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalhubstore", "_JournalHubStore")(
      py::arg("startupCfg_") = pyx::BorrowOrNone(startupCfg_));
  d_.exchange(store);
  if (store.attr("logConf").is_none()) return DoCleanUp(true);  // the store reported why
  _PcSetVitalBroker(lcpxy_);
  if (!_RPSetUp(store)) return DoCleanUp(true);
  bool raised = false;
  try {
    py::str msg = _CoreWordingVault::FormatTextPy(K::eJournalHub_AddLog_FmtStr_02, {py::str(ToString())});
    // Through the object: a subclass's own request entry takes the first line too.
    pyx::BorrowOrNone(self_).attr("_AddLog")(pyx::EnumObject(_ELogType::DBG), py::arg("msg_") = msg);
  } catch (const py::error_already_set&) {
    raised = true;  // the system exit of the plain logging front included; not passed on
  }
  if (raised) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00440);
  }
  // Published only while no other manager is: one constructed meanwhile on another thread
  // keeps its place and this one is the second instance.
  if (!_AbsJournalHub::_sgltn().is_none()) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00437);
  }
  _AbsJournalHub::_SetSgltn(self_);
  journalroute::ResetPlainLines();  // the summary counts the lines of this manager's life
  if (auto kpi = _KpiLogBook::_GetStartupKPI()) kpi->AddKPI(pyx::EnumObject(_ELcKpiID::eJournalFaceCreate));
}

bool _JournalHub::_isReleaseModeEnabled() const {
  py::object d = d_.get();
  if (d.is_none()) return false;
  _JournalHubStore* own = OwnStore(d);
  py::object conf = own ? own->logConf() : py::object(d.attr("logConf"));
  if (const _LogConfigData* c = OwnConf(conf)) return c->isReleaseModeEnabled;
  return pyx::AttrTruthIfGiven(conf, "isReleaseModeEnabled");
}

py::object _JournalHub::LogLevel() const { return pyx::AttrOrNone(pyx::AttrOrNone(d_.get(), "logConf"), "logLevel"); }
py::object _JournalHub::UserLogLevel() const { return pyx::AttrOrNone(pyx::AttrOrNone(d_.get(), "logConf"), "userLogLevel"); }

std::string _JournalHub::_ToString() {
  if (!isValid()) return std::string(_CommonDefines::_STR_EMPTY);
  py::object self = py::cast(std::static_pointer_cast<_JournalHub>(std::static_pointer_cast<_AbsSlotsObject>(shared_from_this())));
  auto name = [](py::object lvl) -> py::object { return lvl.is_none() ? lvl : lvl.attr("compactName"); };
  return _CoreWordingVault::FormatTextPy(K::eJournalHub_ToString_01, {self.get_type().attr("__name__"), name(LogLevel()), name(UserLogLevel())})
      .cast<std::string>();
}

namespace {
// Runs `f_` on the calling thread's task info (none when there is no current task) with a
// snapshot that ends on every exit; `neutral_` without a snapshot.
template <class F>
py::object OnCurrentTask(const _VitalBrokerUser& client_, py::object neutral_, F&& f_) {
  py::object info = client_._PcGetCurProxyInfo();
  if (info.is_none()) return neutral_;
  py::object r;
  try {
    r = std::forward<F>(f_)(info.attr("curTaskInfo"));
  } catch (...) {
    CleanUpInfo(info);
    throw;
  }
  CleanUpInfo(info);
  return r;
}

// The application task connection of a task that is not ceasing and drives one, or none.
py::object XTaskConnection(py::handle cur) {
  if (pyx::IsNone(cur) || pyx::AttrTruthIfGiven(cur, "isInLcCeaseMode") || !pyx::AttrTruthIfGiven(cur, "isDrivingXTask")) return py::none();
  return pyx::BorrowOrNone(cur).attr("utConn");
}
}  // namespace

py::object _JournalHub::_GetCurrentXTaskError() {
  if (!isValid()) return py::none();
  py::object conn = OnCurrentTask(*this, py::none(), XTaskConnection);
  return conn.is_none() ? conn : conn.attr("_currentError");
}

bool _JournalHub::_ClearCurrentXTaskError() {
  if (!isValid()) return false;
  py::object conn = OnCurrentTask(*this, py::none(), XTaskConnection);
  return !conn.is_none() && pyx::Truth(conn.attr("_ClearCurrentError")());
}

py::object _JournalHub::_GetCurrentXTaskErrorEntry(py::handle xuErrUniqueID_) {
  if (!isValid()) return py::none();
  if (pyx::IsNone(xuErrUniqueID_) || !PyLong_Check(xuErrUniqueID_.ptr()) || PyBool_Check(xuErrUniqueID_.ptr()))
    return py::none();
  return OnCurrentTask(*this, py::none(), [&](py::handle cur) -> py::object {
    if (pyx::IsNone(cur) || pyx::AttrTruthIfGiven(cur, "isInLcCeaseMode")) return py::none();
    py::object entry = pyx::AttrOrNone(pyx::AttrOrNone(cur, "taskError"), "_currentErrorEntry");
    if (entry.is_none()) {
      report::Fatal(EC::VFE_00445);
      return entry;
    }
    if (!py::object(entry.attr("uniqueID")).equal(pyx::BorrowOrNone(xuErrUniqueID_))) {
      report::Fatal(EC::VFE_00446);
      return py::none();
    }
    return entry;
  });
}

namespace {
// Serialises the creation of the manager; never destroyed (a thread may still be in it when
// the process ends).
_RecursiveLockNoGil& InstanceLock() {
  static auto* l = new _RecursiveLockNoGil();
  return *l;
}
}  // namespace

py::object _JournalHub::_GetInstance(py::handle lcpxy_, py::handle startupCfg_) {
  // Callers on several threads get the one manager that the first of them creates.
  std::unique_lock<_RecursiveLockNoGil> lk(InstanceLock());
  if (_AbsJournalHub::_sgltn().is_none()) {
    py::object hub = pyx::ImportAttr(kJournalhubModule, "_JournalHub")(pyx::BorrowOrNone(lcpxy_), pyx::BorrowOrNone(startupCfg_));
    auto& h = hub.cast<_JournalHub&>();
    py::object d = h.d_.get();
    if (d.is_none() || d.attr("logConf").is_none()) {
      h.DoCleanUp(true);
    } else if (_AbsJournalHub::_sgltn().is_none()) {
      _AbsJournalHub::_SetSgltn(hub);
    }
    // A refused object never takes the place of a manager published meanwhile.
  }
  return _AbsJournalHub::_sgltn();
}

void _JournalHub::_ClsDepInjection(py::handle dinjCmd_) {
  // Only the end of the logging subsystem ends the manager; an injection of a running one
  // keeps it.
  auto cmd = MemberOf<_EDepInjCmd>(dinjCmd_);
  if (!cmd || !(depinj::IsDeInject(*cmd) || depinj::IsFinalize(*cmd))) return;
  py::object hub = _AbsJournalHub::GetInstance();
  if (!hub.is_none()) hub.attr("CleanUp")();
}

void _JournalHub::DoCleanUp(bool bSkipVLogCleanup_) {
  py::object d = d_.get();
  if (d.is_none()) return;
  // Under the API lock: a request of another thread in its error stage ends first, and
  // none starts on a manager that is no longer published.
  ApiLevel level(d);
  level.Take();
  try {
    py::object published = _AbsJournalHub::_sgltn();
    if (!published.is_none() && py::isinstance<_JournalHub>(published) && &published.cast<_JournalHub&>() == this)
      _AbsJournalHub::_SetSgltn(py::none());
    _PcSetVitalBroker(py::none(), true);
    d_.reset();
  } catch (...) {
    level.GiveQuietly();
    throw;
  }
  level.HandOver();  // the store's clean-up gives back every level this thread holds
  d.attr("CleanUp")();
  if (!bSkipVLogCleanup_) plainjournalface::_ClearLogHistory();
}

void _JournalHub::_ClearLogHistory() {
  plainjournalface::_ClearLogHistory();
  py::object d = d_.get();
  if (!d.is_none()) d.attr("_ClearLogHistory")();
}

namespace {

// The text of the time between two booked instants of the start-up book, or none when the
// book gives no time delta.
std::optional<std::string> KpiText(const std::shared_ptr<_KpiLogBook>& book, _ELcKpiID lhs, _ELcKpiID rhs, K id) {
  auto delta = book->GetKpiTimeDelta(pyx::EnumObject(lhs), pyx::EnumObject(rhs));
  if (!delta) return std::nullopt;
  py::object parts = delta->timeParts() ? py::cast(delta->timeParts()) : py::object(py::none());
  std::string text = pyx::Str(_CoreWordingVault::FormatTextPy(id, {parts}));
  delta->CleanUp();
  return text;
}
}  // namespace

void _JournalHub::_PrintSummary(bool bLcCall_) {
  py::object d = d_.get();
  if (d.is_none() || _VLoggingImpl::_IsSilentFwLogLevel()) return;
  py::object first = d.attr("firstFatalLog");
  if (!first.is_none() && !pyx::Truth(first.attr("isValid"))) {
    d.attr("firstFatalLog") = py::none();
    first = py::none();
  }
  const bool rel = _isReleaseModeEnabled();
  const std::string lf = _CommonDefines::_CHAR_SIGN_LF;
  const std::string dash = _CommonDefines::_DASH_LINE_LONG;
  const std::string space = _CommonDefines::_CHAR_SIGN_SPACE;
  const std::string gt = _CommonDefines::_CHAR_SIGN_LARGER_THAN;
  const std::string mark = gt + gt + gt;

  // One reading of the counts for both summary lines, in step with the counting requests.
  std::array<std::string, 4> n;
  {
    _JournalHubStore* own = OwnStore(d);
    py::object counter = own ? own->counter() : py::object(d.attr("counter"));
    std::shared_ptr<_RecursiveLockNoGil> lock = countLock_;
    std::unique_lock<_RecursiveLockNoGil> lk(*lock);
    const _ELogType types[] = {_ELogType::FTL, _ELogType::ERR, _ELogType::WNG, _ELogType::INF};
    // The manager's own entries and the lines that the plain logging front printed meanwhile.
    const std::array<int64_t, 4> plain = journalroute::PlainLines();
    for (size_t i = 0; i < n.size(); ++i) {
      py::int_ mine(counter.attr("get")(py::int_(jt::Value(types[i])), 0));
      n[i] = pyx::Str(mine + py::int_(plain[i]));
    }
  }
  const std::string line = _CoreWordingVault::GetText(K::eJournalHub_PrintSummary_FmtStr_01) + n[0] + _CoreWordingVault::GetText(K::eJournalHub_PrintSummary_FmtStr_02) +
                           n[1] + _CoreWordingVault::GetText(K::eJournalHub_PrintSummary_FmtStr_03) + n[2] +
                           _CoreWordingVault::GetText(K::eJournalHub_PrintSummary_FmtStr_04) + n[3] +
                           _CommonDefines::_CHAR_SIGN_RIGHT_PARANTHESIS + lf;

  const bool frame = bLcCall_ && rel;
  std::string out = frame ? lf + dash + lf : std::string(_CommonDefines::_STR_EMPTY);
  out += line;
  if (!rel && !first.is_none()) {
    const std::string block =
        pyx::Str(_CoreWordingVault::FormatTextPy(K::eJournalHub_PrintSummary_FmtStr_06, {first})) + _CoreWordingVault::GetText(K::eJournalHub_PrintSummary_FmtStr_07);
    std::string marked;  // every line of the block behind the marker
    size_t pos = 0;
    for (bool head = true;; head = false) {
      const size_t nl = block.find(lf, pos);
      if (!head) marked += lf + mark + space;
      marked += block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (nl == std::string::npos) break;
      pos = nl + lf.size();
    }
    out += lf + mark + lf + mark + space + marked + lf + mark;
    out += lf + line;
  }
  if (frame) {
    auto book = _KpiLogBook::_GetStartupKPI();
    if (book && book->IsAddedKPI(pyx::EnumObject(_ELcKpiID::eJournalFaceDestroy))) {
      if (auto k = KpiText(book, _ELcKpiID::eJournalFaceDestroy, _ELcKpiID::eTextDBFirstFetch,
                           K::eJournalHub_PrintSummary_FmtStr_11))
        out += *k + lf;
    }
    out += dash + lf;
  }
  d.attr("LMPrint")(py::str(out), py::arg("color_") = first.is_none() ? pyx::EnumObject(_EColorCode::NONE) : Red());
}

void _JournalHub::_CleanUp() {
  if (auto book = _KpiLogBook::_GetStartupKPI()) {
    book->AddKPI(pyx::EnumObject(_ELcKpiID::eJournalFaceDestroy));
    // A manager made before the book has no creation instant in it: no life time to show.
    if (book->IsAddedKPI(pyx::EnumObject(_ELcKpiID::eJournalFaceCreate))) {
      if (auto k = KpiText(book, _ELcKpiID::eJournalFaceDestroy, _ELcKpiID::eJournalFaceCreate,
                           K::eJournalHub_Shutdown_Finished))
        plainjournalface::_LogKPI(*k, true);
    }
  }
  // The run's summary is printed with or without a start-up book (a subclass's own one).
  if (py::function ov = pyx::Override(static_cast<const _JournalHub*>(this), "_PrintSummary"))
    ov(py::arg("bLcCall_") = true);
  else
    _PrintSummary(true);
  DoCleanUp(false);
  _CoreFaultReporter::_CleanUp();
  AbsCleanUp();
}

}  // namespace qyr
