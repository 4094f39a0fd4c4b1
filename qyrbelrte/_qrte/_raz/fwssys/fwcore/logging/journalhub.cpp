#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhub.hpp"


#include <array>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootsettings.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/kpikinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/taskviewport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhubstore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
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
py::handle StartupSettingsClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootsettings", "_CoreBootSettings"); });
}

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

void CleanUpInfo(py::handle info) { hopkit::CleanUpIfAny(info); }

// The store's members that a request reads and sets: in C++ on the runtime's own store
// while its class keeps the member, by name on a stand-in or an override.
enum class StoreSlot { kFirstFatal, kSubSeq, kPending };
const pyx::Hop<_JournalHubStore>& StoreSlotHop(StoreSlot which) {
  static const pyx::Hop<_JournalHubStore> hops[] = {pyx::Hop<_JournalHubStore>("firstFatalLog"),
                                                    pyx::Hop<_JournalHubStore>("subSeqXcp"),
                                                    pyx::Hop<_JournalHubStore>("pendingTaskID")};
  return hops[static_cast<int>(which)];
}
py::object StoreRead(py::handle d, StoreSlot which) {
  return hopkit::Value(StoreSlotHop(which), d, [which](_JournalHubStore& s) {
    switch (which) {
      case StoreSlot::kFirstFatal: return s.firstFatalLog();
      case StoreSlot::kSubSeq: return s.subSeqXcp();
      case StoreSlot::kPending: break;
    }
    return s.pendingTaskID();
  });
}
void StoreWrite(py::handle d, StoreSlot which, py::object v) {
  const pyx::Hop<_JournalHubStore>& hop = StoreSlotHop(which);
  if (_JournalHubStore* s = hop.Native(d)) {
    if (which == StoreSlot::kFirstFatal) return s->SetFirstFatalLog(std::move(v));
    if (which == StoreSlot::kSubSeq) return s->SetSubSeqXcp(std::move(v));
  }
  pyx::SetAttr(d, hop.name().c_str(), v);
}
void StoreSetPending(py::handle d, py::object id) {
  static const pyx::Hop<_JournalHubStore> hop("SetPendingTaskID");
  if (_JournalHubStore* s = hop.Native(d)) return s->SetPendingTaskID(std::move(id));
  pyx::Attr(d, hop.name())(id);
}
// `UpdateMaxLogTime()`, with `bFaultJournalTime_=True` or with `bRestart_=True`.
enum class MaxTime { kPlain, kFault, kRestart };
void StoreMaxTime(py::handle d, MaxTime how) {
  static const pyx::Hop<_JournalHubStore> hop("UpdateMaxLogTime");
  if (_JournalHubStore* s = hop.Native(d)) return s->UpdateMaxLogTime(how == MaxTime::kFault, how == MaxTime::kRestart);
  py::object fn = pyx::Attr(d, hop.name());
  if (how == MaxTime::kFault) fn(py::arg("bFaultJournalTime_") = true);
  else if (how == MaxTime::kRestart) fn(py::arg("bRestart_") = true);
  else fn();
}
py::object StoreConf(py::handle d) {
  static const pyx::Hop<_JournalHubStore> hop("logConf");
  return hopkit::Value(hop, d, [](_JournalHubStore& s) { return s.logConf(); });
}

// A log entry's members (`_JournalItem`, the error entries `_FaultJournal`): in C++ while the
// entry's class keeps the member, by name otherwise (Python entries and overrides).
bool EntryValid(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("isValid");
  return hopkit::Truth(hop, e, [](_JournalItem& i) { return i.isValid(); });
}
bool EntryIsError(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("isError");
  return hopkit::Truth(hop, e, [](_JournalItem& i) { return i.isError(); });
}
bool EntryHasImpact(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("hasErrorImpact");
  return hopkit::Truth(hop, e, [](_JournalItem& i) { return i.hasErrorImpact(); });
}
py::object EntryImpact(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("errorImpact");
  return hopkit::Value(hop, e, [](_JournalItem& i) { return i.errorImpact(); });
}
py::object EntryUID(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("uniqueID");
  return hopkit::Value(hop, e, [](_JournalItem& i) { return i.uniqueID(); });
}
py::object EntryShortMsg(py::handle e) {
  static const pyx::Hop<_JournalItem> hop("shortMessage");
  return hopkit::Value(hop, e, [](_JournalItem& i) { return i.shortMessage(); });
}
// `_Adapt` with one keyword.
enum class AdaptArg { kShortMsg, kCleanupPermitted, kPhase };
void EntryAdapt(py::handle e, AdaptArg which, py::object v) {
  static const pyx::Hop<_JournalItem> hop("_Adapt");
  py::object none = py::none();
  if (_JournalItem* i = hop.Native(e)) {
    return i->_Adapt(none, which == AdaptArg::kShortMsg ? v : none, none, which == AdaptArg::kCleanupPermitted ? v : none,
                     which == AdaptArg::kPhase ? v : none, none, none);
  }
  py::object fn = pyx::Attr(e, hop.name());
  if (which == AdaptArg::kShortMsg) fn(py::arg("shortMsg_") = v);
  else if (which == AdaptArg::kCleanupPermitted) fn(py::arg("bCleanupPermitted_") = v);
  else fn(py::arg("eTaskExecPhaseID_") = v);
}
void EntrySetImpact(py::handle e, EI v) {
  static const pyx::Hop<_FaultJournal> hop("_SetErrorImpact");
  if (_FaultJournal* f = hop.Native(e)) return f->_SetErrorImpact(pyx::EnumObject(v), py::none());
  pyx::Attr(e, hop.name())(pyx::EnumObject(v));
}
void EntryUpdateImpact(py::handle e, EI v) {
  static const pyx::Hop<_FaultJournal> hop("_UpdateErrorImpact");
  if (_FaultJournal* f = hop.Native(e)) return f->_UpdateErrorImpact(pyx::EnumObject(v));
  pyx::Attr(e, hop.name())(pyx::EnumObject(v));
}
void EntrySetTask(py::handle e, py::object task) {
  static const pyx::Hop<_FaultJournal> hop("_SetTaskInstance");
  if (_FaultJournal* f = hop.Native(e)) return f->_SetTaskInstance(task, false);
  pyx::Attr(e, hop.name())(py::arg("tskInst_") = task);
}
py::object EntryEnclosedBy(py::handle e) {
  static const pyx::Hop<_FaultJournal> hop("_journalFaultEnclosedBy");
  return hopkit::Value(hop, e, [](_FaultJournal& f) { return f._journalFaultEnclosedBy(); });
}

// A task's error record: the runtime's in C++ through the task manager's port, another by
// name (none gives none, or false).
py::object RecordEntry(py::handle r) {
  if (pyx::IsNone(r)) return py::none();
  py::object v;
  if (rosterport::TaskErrorMemberOf(r, rosterport::TaskErrorMember::kEntry, v)) return v;
  return pyx::Attr(r, rosterport::TaskErrorMemberName(rosterport::TaskErrorMember::kEntry));
}
py::object RecordErrorUID(py::handle r) {
  if (pyx::IsNone(r)) return py::none();
  py::object v;
  if (rosterport::TaskErrorMemberOf(r, rosterport::TaskErrorMember::kErrorUID, v)) return v;
  return pyx::Attr(r, rosterport::TaskErrorMemberName(rosterport::TaskErrorMember::kErrorUID));
}
bool RecordFatal(py::handle r) {
  if (pyx::IsNone(r)) return false;
  py::object v;
  if (rosterport::TaskErrorMemberOf(r, rosterport::TaskErrorMember::kFatal, v)) return pyx::Truth(v);
  return pyx::Attr(r, rosterport::TaskErrorMemberName(rosterport::TaskErrorMember::kFatal), pyx::truth);
}
void RecordClear(py::handle r) {
  py::object v;
  if (rosterport::TaskErrorMemberOf(r, rosterport::TaskErrorMember::kClear, v)) return;
  pyx::Attr(r, rosterport::TaskErrorMemberName(rosterport::TaskErrorMember::kClear))();
}

// The request's snapshot (`_ProxyInfo`) and its task views (`_TaskInfo`), by the same rule
// (through the lifecycle's port).
namespace tv = taskviewport;
py::object InfoCur(py::handle pinfo) { return tv::Value(pinfo, tv::Field::kCur); }
py::object InfoHead(py::handle pinfo) { return tv::Value(pinfo, tv::Field::kHead); }
enum class TaskV { kUID, kName, kXrn, kPhase, kTask, kError, kConn };
py::object TaskView(py::handle cur, TaskV which) {
  static constexpr tv::Field kFields[] = {tv::Field::kUID,  tv::Field::kName,  tv::Field::kXrn, tv::Field::kPhase,
                                          tv::Field::kTask, tv::Field::kError, tv::Field::kConn};
  return tv::Value(cur, kFields[static_cast<int>(which)]);
}
enum class TaskF { kAutoEnclosed, kCeasing, kDriving };
bool TaskViewFlag(py::handle cur, TaskF which) {
  static constexpr tv::Flag kFlags[] = {tv::Flag::kAutoEnclosed, tv::Flag::kCeasing, tv::Flag::kDriving};
  return tv::Truth(cur, kFlags[static_cast<int>(which)]);
}

// One level of the store's API lock taken by a request: given back once, on the exit that
// ends the request, or handed over to the request's follow-up.
class ApiLevel {
 public:
  explicit ApiLevel(py::object store) : store_(std::move(store)) {}
  void Take() {
    static const pyx::Hop<_JournalHubStore> hop("LockApi");
    if (_JournalHubStore* s = hop.Native(store_)) s->LockApi();
    else pyx::Attr(store_, hop.name())();
    held_ = true;
  }
  bool held() const { return held_; }
  void Give() {
    if (!held_) return;
    held_ = false;
    static const pyx::Hop<_JournalHubStore> hop("UnlockApi");
    if (_JournalHubStore* s = hop.Native(store_)) s->UnlockApi();
    else pyx::Attr(store_, hop.name())();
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
  py::object cid = py::none();
  // The runtime's task in C++ through the task manager's port, another by name.
  if (!rosterport::TaskLcCompID(task, cid) && !pyx::IsNone(task)) cid = pyx::Attr(task, "GetLcCompID"_n)();
  if (cid.is_none()) return report::Fatal(EC::VFE_00444);
  if (hub_._PcHasLcCompAnyFailureState(cid, task) || hub_._PcHasLcAnyFailureState()) return;
  EntrySetImpact(errLog, EI::eByFatalError);
  hub_._PcNotifyLcFailure(cid, errLog, task);
}

std::optional<_ELogLevel> _JournalHub::Call::LevelOf(_ELogType lt) const {
  if (_JournalHubStore* s = OwnStore(d_)) {
    py::object conf = s->logConf();
    if (const _LogConfigData* c = OwnConf(conf)) return jt::IsFwApiLogType(lt) ? c->userLogLevel : c->logLevel;
    return MemberOf<_ELogLevel>(pyx::Attr(conf, jt::IsFwApiLogType(lt) ? "userLogLevel" : "logLevel", pyx::orNone));
  }
  py::object conf = StoreConf(d_);
  return MemberOf<_ELogLevel>(pyx::Attr(conf, jt::IsFwApiLogType(lt) ? "userLogLevel" : "logLevel", pyx::orNone));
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
  if (!EntryValid(rec)) {
    hopkit::CleanUpIfAny(rec);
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
      py::object own;
      py::tuple data = rosterport::ProxyInfoReplacementData(tmgr, own)
                           ? py::tuple(own)
                           : py::tuple(pyx::CallAttr(tmgr, "_GetProxyInfoReplacementData"_n));
      tn = data[0];
      flag = data[1];
    }
  }
  _JournalItem::Args a{pyx::EnumObject(lt), tn, py::none(), pyx::BorrowOrNone(shMsg), py::none(), py::none(), py::none(), flag,
                       false};
  auto item = std::make_shared<_JournalItem>(a);
  py::object rec = py::cast(item);
  static pyx::KeepsCpp<1> keeps("isValid");
  if (!(keeps(Py_TYPE(rec.ptr())) ? item->isValid() : pyx::Attr(rec, "isValid"_n, pyx::truth))) {
    hopkit::CleanUpIfAny(rec);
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
                      RecordErrorUID(record)});
  py::str two = _CoreWordingVault::FormatTextPy(K::eJournalHub_CheckLogRequest_Msg_03, {EntryUID(entry), EntryShortMsg(entry)});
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
    // The runtime's exceptions answer their queries by name (Python subclasses alike).
    py::object encl = pyx::Attr(unh, "_enclosedXcp"_n);
    py::object name = encl.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : pyx::Attr(encl.get_type(), "__name__"_n);
    msg = _CoreWordingVault::FormatTextPy(K::eJournalHub_CheckLogRequest_Msg_01,
                                          {name, pyx::Attr(unh, "uniqueID"_n), pyx::Attr(unh, "shortMessage"_n)});
    sysOpX = unh;
  }
  // From here on every exit gives the level of an error request back, or hands it over.
  if (auto g = MemberOf<_ELogType>(grp); g && jt::IsError(*g)) level.Take();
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

  py::object cur = InfoCur(pinfo);
  py::object tid = TaskView(cur, TaskV::kUID);
  py::object entry;
  {
    // The entry's own failures pass on (the request gives its level and snapshot back).
    py::object tn = cur.is_none() ? _GetCurThreadName() : TaskView(cur, TaskV::kName);
    entry = FullEntry(tn, tid, grp, lt, msg, errC, sysOpX, req_.xcpTraceback, TaskView(cur, TaskV::kXrn));
  }
  if (entry.is_none()) return end();

  const bool isErr = EntryIsError(entry);
  if (isErr && !cur.is_none()) {
    EntryAdapt(entry, AdaptArg::kPhase, TaskView(cur, TaskV::kPhase));
    EntrySetTask(entry, TaskView(cur, TaskV::kTask));
  }

  if (createOnly) {
    if (IsFatal(entry)) {
      EntrySetImpact(entry, opt == Opt::eCreateLogOnlyByAbortCmd ? EI::eByAbortCmd : EI::eByFatalError);
      if (!cur.is_none()) EntryAdapt(entry, AdaptArg::kCleanupPermitted, py::bool_(false));
      if (StoreRead(d_, StoreSlot::kFirstFatal).is_none()) StoreWrite(d_, StoreSlot::kFirstFatal, errentry::Clone(entry));
    }
    return end(entry);
  }

  py::object pending = StoreRead(d_, StoreSlot::kPending);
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
    if (!StoreRead(d_, StoreSlot::kSubSeq).is_none()) {
      ReleaseInfo();
      Print(entry);
      level.Give();
      return done;
    }
  } else if (!StoreRead(d_, StoreSlot::kSubSeq).is_none()) {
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

  py::object record = TaskView(cur, TaskV::kError);
  py::object existing = RecordEntry(record);
  if (existing.is_none()) return {pinfo, entry};
  const bool oldFatal = IsFatal(existing), newFatal = IsFatal(entry);
  if (oldFatal && newFatal) {
    EntrySetImpact(entry, EI::eNIByExistingFatalError);
    py::object text = Compose(entry, K::eMisc_Fatal, K::eMisc_Fatal, record);
    EntryAdapt(entry, AdaptArg::kShortMsg, text);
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
    EntryUpdateImpact(existing, EI::eNIByLogTypePrecedence);
    return {pinfo, entry};
  }
  if (TaskViewFlag(cur, TaskF::kAutoEnclosed)) {
    RecordClear(record);
    return {pinfo, entry};
  }
  EntrySetImpact(entry, EI::eNIByExistingUserError);
  py::object text = Compose(entry, K::eMisc_User, RecordFatal(record) ? K::eMisc_Fatal : K::eMisc_User, record);
  EntryAdapt(entry, AdaptArg::kShortMsg, text);
  ReleaseInfo();
  Print(text, Red());
  level.Give();
  return done;
}

py::object _JournalHub::Call::GoOn(py::object errLog, _ELogType lt, Opt opt, ApiLevel& level) {
  py::object pinfo = pinfo_;
  const bool fatal = IsFatal(errLog);
  py::object first = StoreRead(d_, StoreSlot::kFirstFatal);
  if (!first.is_none() && !EntryValid(first)) StoreWrite(d_, StoreSlot::kFirstFatal, py::none());
  if (fatal) {
    EntryAdapt(errLog, AdaptArg::kCleanupPermitted, py::bool_(false));
    if (StoreRead(d_, StoreSlot::kFirstFatal).is_none()) StoreWrite(d_, StoreSlot::kFirstFatal, errentry::Clone(errLog));
  }
  auto finish = [&] {
    ReleaseInfo();
    level.Give();
    StoreMaxTime(d_, MaxTime::kPlain);
    return py::object(py::none());
  };

  if (!StoreRead(d_, StoreSlot::kPending).is_none()) {
    // An error of the task whose error is being processed: kept for that processing.
    if (fatal) StoreWrite(d_, StoreSlot::kSubSeq, EntryEnclosedBy(errLog));
    else Print(errLog);
    return finish();
  }

  py::object cur = InfoCur(pinfo), head = InfoHead(pinfo);
  py::object task = TaskView(cur, TaskV::kTask);
  const bool mainCeasing = TaskViewFlag(head, TaskF::kCeasing);
  const bool autoEncl = TaskViewFlag(cur, TaskF::kAutoEnclosed);
  const bool direct = autoEncl ? (fatal || mainCeasing) : (mainCeasing || TaskViewFlag(cur, TaskF::kCeasing));

  if (direct) {
    // Printed whatever the lifecycle's state: only whether it is told depends on that.
    Print(errLog);
    const bool notify = fatal && (EntryHasImpact(errLog) || EntryImpact(errLog).is_none());
    py::object sub = StoreRead(d_, StoreSlot::kSubSeq);
    StoreWrite(d_, StoreSlot::kSubSeq, py::none());
    ReleaseInfo();
    level.Give();
    hopkit::CleanUpIfAny(sub);
    // The lifecycle is told once the API lock is given back: its proxy's locks come first.
    if (notify) NotifyLcFailure(errLog, task);
    StoreMaxTime(d_, MaxTime::kPlain);
    return py::none();
  }

  StoreSetPending(d_, TaskView(cur, TaskV::kUID));
  // Report processing gives the level, the pending task id and the snapshot back.
  level.HandOver();
  infoDone_ = true;
  py::object res = hub_._RPProcessFaultJournal(errLog, pinfo, jt::IsFwApiLogType(lt), !pyx::IsNone(req_.unhQyrBaseXcp),
                                               pyx::EnumObject(opt));
  StoreMaxTime(d_, MaxTime::kFault);
  return autoEncl ? py::object(py::none()) : res;
}

py::object _JournalHub::Call::Run(py::handle opOpts_) {
  if (d_.is_none()) return py::none();
  Opt opt = pyx::IsNone(opOpts_) ? Opt::eDontCare : MemberOf<Opt>(opOpts_).value_or(Opt::eDontCare);
  if (plainjournalface::_IsVSystemExitEnabled()) plainjournalface::_SetVSystemExitStatus(false);
  if (!pyx::IsNone(req_.unhQyrBaseXcp) &&
      (!pyx::IsInstance(req_.unhQyrBaseXcp, qyrfault::_QyrBaseException()) || pyx::Attr(req_.unhQyrBaseXcp, "uniqueID"_n).is_none())) {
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
      (own ? _JournalHubStore::isCompactOutputFormatEnabled() : pyx::Attr(d_, "isCompactOutputFormatEnabled"_n, pyx::truth))) {
    py::object e = CompactEntry(grp, *lt, req_.msg);
    if (!e.is_none()) Print(e);  // an entry refused at its creation reported why
    return py::none();
  }
  const bool enclosing = rosterport::EnclosingCurThread();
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
      pinfo_ = taskviewport::EscapedXcpInfo(hub_._PcGetVitalBroker());
    }
  }
  if (pinfo_.is_none() && !above) {
    ClearOwnPendingTask();
    plainjournalface::_VPrintPy(req_.logType, pyx::BorrowOrNone(req_.msg), pyx::BorrowOrNone(req_.errCode));
    return py::none();
  }

  StoreMaxTime(d_, MaxTime::kRestart);
  ApiLevel level(d_);
  try {
    auto [handed, entry] = ErrorPath(grp, *lt, opt, level);
    if (handed.is_none()) {
      StoreMaxTime(d_, MaxTime::kPlain);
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
    py::object counter = own ? own->counter() : pyx::Attr(d, "counter"_n);
    py::int_ key(g ? jt::AbsValue(*g) : 0);
    if (PyDict_CheckExact(counter.ptr()) || py::isinstance(counter, CounterClass())) {
      // The host's counting map: a missing key counts 0, as its own look-up answers.
      PyObject* cur = PyDict_GetItemWithError(counter.ptr(), key.ptr());  // borrowed
      if (!cur && PyErr_Occurred()) throw py::error_already_set();
      py::object next = cur ? py::reinterpret_steal<py::object>(PyNumber_Add(cur, py::int_(1).ptr())) : py::int_(1);
      if (!next || PyDict_SetItem(counter.ptr(), key.ptr(), next.ptr()) < 0) throw py::error_already_set();
    } else {
      counter[key] = py::int_(pyx::CallAttr(counter, "get"_n, key, 0)) + py::int_(1);
    }
  }
  if (_JournalHubStore* own = OwnStore(d)) own->AddJournalItem(rec_);
  else pyx::CallAttr(d, "AddJournalItem"_n, rec_);
}

py::object _JournalHub::_AddLog(const Request& req_, py::handle journalFaceOpOption_) {
  return Call(*this, req_).Run(journalFaceOpOption_);
}

bool _JournalHub::_AddRuntimeLog(_ELogType lt_, py::handle msg_, py::handle errCode_, py::handle sysOpXcp_,
                                 py::handle xcpTraceback_) {
  py::object d = d_.get();
  if (d.is_none()) return false;
  if (_JournalHubStore* s = pyx::As<_JournalHubStore>(d); s && !s->isValid()) return false;
  py::object conf = StoreConf(d);
  if (conf.is_none()) return false;
  std::optional<_ELogLevel> lvl;
  if (const _LogConfigData* c = OwnConf(conf)) lvl = jt::IsFwApiLogType(lt_) ? c->userLogLevel : c->logLevel;
  else lvl = MemberOf<_ELogLevel>(pyx::Attr(conf, jt::IsFwApiLogType(lt_) ? "userLogLevel" : "logLevel"));
  auto grpC = lvl ? _LogUtil::GetEnabledLogTypeGroup(lt_, *lvl) : std::nullopt;
  if (!grpC) return true;  // below the level: taken, not printed
  py::object grp = pyx::EnumObject(*grpC);
  py::object msg = pyx::BorrowOrNone(msg_);
  if (rosterport::EnclosingCurThread()) {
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
  } else if (OwnStore(d) ? _JournalHubStore::isCompactOutputFormatEnabled() : pyx::Attr(d, "isCompactOutputFormatEnabled"_n, pyx::truth)) {
    py::object flag = _isReleaseModeEnabled() ? py::object(py::bool_(false)) : py::object(py::none());
    _JournalItem::Args a{pyx::EnumObject(lt_), tn, py::none(), msg, py::none(), py::none(), py::none(), flag, false};
    entry = py::cast(std::make_shared<_JournalItem>(a));
  } else {
    _JournalItem::Args a{pyx::EnumObject(lt_), tn, py::none(), msg, py::none(), py::none(), py::none(), py::none(), false};
    entry = py::cast(std::make_shared<_JournalItem>(a));
  }
  if (entry.is_none()) return true;  // the entry's refusal was reported where it was made
  if (!EntryValid(entry)) {
    hopkit::CleanUpIfAny(entry);
    return true;
  }
  CountAndKeep(grp, entry);
  if (IsFatal(entry) && StoreRead(d, StoreSlot::kFirstFatal).is_none()) {
    py::object clone = errentry::Clone(entry);
    if (StoreRead(d, StoreSlot::kFirstFatal).is_none()) StoreWrite(d, StoreSlot::kFirstFatal, clone);
    else hopkit::CleanUpIfAny(clone);
  }
  _JournalHubStore::PrintOrForward(d, entry);
  return true;
}

void _JournalHub::Construct(py::handle self_, py::handle lcpxy_, py::handle startupCfg_) {
  if (!_AbsJournalHub::_sgltn().is_none()) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00437);
  }
  static const pyx::Hop<_CoreBootSettings> valid("_isValid");
  auto cfgValid = [&] { return hopkit::Truth(valid, startupCfg_, [](_CoreBootSettings& c) { return c._isValid(); }); };
  const bool argsOk = py::isinstance<_IVitalBroker>(lcpxy_) &&
                      !pyx::Truth(lcpxy_.cast<_IVitalBroker&>()._PxyHasLcAnyFailureState()) &&
                      pyx::IsInstance(startupCfg_, StartupSettingsClass()) && cfgValid();
  if (!argsOk) {
    DoCleanUp(true);
    return report::Fatal(EC::VFE_00438);
  }
  py::object store = py::cast(_JournalHubStore::Create(startupCfg_));
  d_.exchange(store);
  if (StoreConf(store).is_none()) return DoCleanUp(true);  // the store reported why
  _PcSetVitalBroker(lcpxy_);
  if (!_RPSetUp(store)) return DoCleanUp(true);
  bool raised = false;
  try {
    py::str msg = _CoreWordingVault::FormatTextPy(K::eJournalHub_AddLog_FmtStr_02, {py::str(ToString())});
    // Through the object: a subclass's own request entry takes the first line too.
    pyx::Attr(self_, "_AddLog"_n)(pyx::EnumObject(_ELogType::DBG), py::arg("msg_") = msg);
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
  py::object conf = own ? own->logConf() : StoreConf(d);
  if (const _LogConfigData* c = OwnConf(conf)) return c->isReleaseModeEnabled;
  return pyx::Attr(conf, "isReleaseModeEnabled", pyx::truthIfGiven);
}

py::object _JournalHub::LogLevel() const {
  py::object conf = StoreConf(d_.get());
  if (const _LogConfigData* c = OwnConf(conf)) return pyx::EnumObject(c->logLevel);
  return pyx::Attr(conf, "logLevel", pyx::orNone);
}
py::object _JournalHub::UserLogLevel() const {
  py::object conf = StoreConf(d_.get());
  if (const _LogConfigData* c = OwnConf(conf)) return pyx::EnumObject(c->userLogLevel);
  return pyx::Attr(conf, "userLogLevel", pyx::orNone);
}

std::string _JournalHub::_ToString() {
  if (!isValid()) return std::string(_CommonDefines::_STR_EMPTY);
  py::object self = py::cast(std::static_pointer_cast<_JournalHub>(std::static_pointer_cast<_AbsSlotsObject>(shared_from_this())));
  auto name = [](py::object lvl) -> py::object { return lvl.is_none() ? lvl : pyx::Attr(lvl, "compactName"_n); };
  return _CoreWordingVault::FormatTextPy(K::eJournalHub_ToString_01, {pyx::Attr(self.get_type(), "__name__"_n), name(LogLevel()), name(UserLogLevel())})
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
    r = std::forward<F>(f_)(InfoCur(info));
  } catch (...) {
    CleanUpInfo(info);
    throw;
  }
  CleanUpInfo(info);
  return r;
}

// The application task connection of a task that is not ceasing and drives one, or none.
py::object XTaskConnection(py::handle cur) {
  if (pyx::IsNone(cur) || TaskViewFlag(cur, TaskF::kCeasing) || !TaskViewFlag(cur, TaskF::kDriving)) return py::none();
  return TaskView(cur, TaskV::kConn);
}
}  // namespace

py::object _JournalHub::_GetCurrentXTaskError() {
  if (!isValid()) return py::none();
  py::object conn = OnCurrentTask(*this, py::none(), XTaskConnection);
  if (pyx::IsNone(conn)) return py::none();
  py::object v;
  if (rosterport::ConnCurrentError(conn, false, v)) return v;
  return pyx::Attr(conn, "_currentError"_n);
}

bool _JournalHub::_ClearCurrentXTaskError() {
  if (!isValid()) return false;
  py::object conn = OnCurrentTask(*this, py::none(), XTaskConnection);
  py::object v;
  if (rosterport::ConnCurrentError(conn, true, v)) return pyx::Truth(v);
  return !conn.is_none() && pyx::Truth(pyx::Attr(conn, "_ClearCurrentError"_n)());
}

py::object _JournalHub::_GetCurrentXTaskErrorEntry(py::handle xuErrUniqueID_) {
  if (!isValid()) return py::none();
  if (pyx::IsNone(xuErrUniqueID_) || !PyLong_Check(xuErrUniqueID_.ptr()) || PyBool_Check(xuErrUniqueID_.ptr()))
    return py::none();
  return OnCurrentTask(*this, py::none(), [&](py::handle cur) -> py::object {
    if (pyx::IsNone(cur) || TaskViewFlag(cur, TaskF::kCeasing)) return py::none();
    py::object entry = RecordEntry(TaskView(cur, TaskV::kError));
    if (entry.is_none()) {
      report::Fatal(EC::VFE_00445);
      return entry;
    }
    if (!EntryUID(entry).equal(pyx::BorrowOrNone(xuErrUniqueID_))) {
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
    py::object hub = py::handle(reinterpret_cast<PyObject*>(pyx::BoundType<_JournalHub>()))(pyx::BorrowOrNone(lcpxy_),
                                                                                           pyx::BorrowOrNone(startupCfg_));
    auto& h = hub.cast<_JournalHub&>();
    py::object d = h.d_.get();
    if (d.is_none() || StoreConf(d).is_none()) {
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
  // The clean-up the manager's class resolves (its bases each bind one).
  hopkit::CleanUpIfAny(hub);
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
  hopkit::CleanUpIfAny(d);
  if (!bSkipVLogCleanup_) plainjournalface::_ClearLogHistory();
}

void _JournalHub::_ClearLogHistory() {
  plainjournalface::_ClearLogHistory();
  py::object d = d_.get();
  static const pyx::Hop<_JournalHubStore> hop("_ClearLogHistory");
  if (_JournalHubStore* s = hop.Native(d)) s->_ClearLogHistory();
  else if (!d.is_none()) pyx::Attr(d, hop.name())();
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
  py::object first = StoreRead(d, StoreSlot::kFirstFatal);
  if (!first.is_none() && !EntryValid(first)) {
    StoreWrite(d, StoreSlot::kFirstFatal, py::none());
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
    py::object counter = own ? own->counter() : pyx::Attr(d, "counter"_n);
    std::shared_ptr<_RecursiveLockNoGil> lock = countLock_;
    std::unique_lock<_RecursiveLockNoGil> lk(*lock);
    const _ELogType types[] = {_ELogType::FTL, _ELogType::ERR, _ELogType::WNG, _ELogType::INF};
    // The manager's own entries and the lines that the plain logging front printed meanwhile.
    const std::array<int64_t, 4> plain = journalroute::PlainLines();
    for (size_t i = 0; i < n.size(); ++i) {
      py::int_ mine(pyx::CallAttr(counter, "get"_n, py::int_(jt::Value(types[i])), 0));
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
  py::object color = first.is_none() ? pyx::EnumObject(_EColorCode::NONE) : Red();
  static const pyx::Hop<_JournalHubStore> print("LMPrint");
  if (_JournalHubStore* s = print.Native(d)) s->LMPrint(py::str(out), color);
  else pyx::Attr(d, print.name())(py::str(out), py::arg("color_") = color);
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
