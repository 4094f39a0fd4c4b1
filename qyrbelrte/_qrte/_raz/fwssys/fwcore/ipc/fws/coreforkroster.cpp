#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreforkroster.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The process table: absent until first used, in order of registration.
struct ProcTable {
  std::mutex m;  // leaf: the container's changes and copies
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eWhole};
  bool exists = false;
  std::vector<ProcRow> rows;
};

ProcTable& TheProcTable() {
  static auto* t = new ProcTable();  // lives as long as the process
  return *t;
}

// A copy of the rows; with `bCreate_`, an absent table is made empty first.
std::vector<ProcRow> Rows(bool bCreate_) {
  ProcTable& t = TheProcTable();
  std::lock_guard<std::mutex> g(t.m);
  if (bCreate_) t.exists = true;
  return t.rows;
}

_FwsSingleton& Sgl() {
  static auto* s = new _FwsSingleton();  // lives as long as the process
  return *s;
}


py::handle XProcConnClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface", "_IXProcConn"); });
}

// A child-process agent's flags (`_isAttachedToFW`, `_isStarted`, `_isTerminated`).
enum class RosterAgentQ { kAttached, kStarted, kTerminated };
bool RosterAgentFlag(py::handle agent_, RosterAgentQ q_) {
  using A = _XProcessAgent;
  static const hopkit::FlagRow<A> rows[] = {{"_isAttachedToFW", &A::_isAttachedToFW},
                                            {"_isStarted", &A::_isStarted},
                                            {"_isTerminated", &A::_isTerminated}};
  return !pyx::IsNone(agent_) && hopkit::Flag(rows[static_cast<int>(q_)], agent_);
}

// A runtime agent whose child was terminated and still runs: its entry stays (joinable)
// until the process has ended, which this look reaps.
bool RosterEndPending(py::handle agent_) {
  _XProcessAgent* a = pyx::As<_XProcessAgent>(agent_);
  return a && a->EndPending();
}

// The connection's `_xprocessAgent`.
py::object RosterConnAgent(py::handle conn_) {
  static const pyx::Hop<_ForkLink> hop("_xprocessAgent");
  if (const _ForkLink* l = hop.Native(conn_)) return l->_xprocessAgent();
  return pyx::Attr(conn_, hop.name());
}

// The host process object of a runtime agent's child (none for an agent or connection of
// another class, or without one).
py::object RosterHostProcess(py::handle agent_) {
  const _XProcessAgent* a = pyx::As<_XProcessAgent>(agent_);
  if (!a) return py::none();
  py::object conn = a->FieldValue(_XProcessAgent::kXpc);
  const _ForkLink* l = pyx::As<_ForkLink>(conn);
  return l ? l->FieldValue(_ForkLink::kH) : py::object(py::none());
}

// How long the stop waits for its running children in all.
constexpr int64_t kStopGraceMS = 300;

// A negative process id as a connection holds it before its registration.
std::optional<int64_t> NegativePUID(py::handle puid_) {
  if (!PyLong_Check(puid_.ptr()) || PyBool_Check(puid_.ptr())) return std::nullopt;
  const int64_t v = pyx::IndexAsInt64(puid_);
  if (v >= 0) return std::nullopt;
  return v;
}

}  // namespace

// ---- singleton and construction ---------------------------------------------------------------

py::object _CoreForkRoster::Singleton() { return Sgl().Instance(); }
py::object _CoreForkRoster::Profile() { return Sgl().Profile(); }

py::object _CoreForkRoster::_GetInstance(bool bCreate_) {
  return Sgl().GetInstance(py::type::of<_CoreForkRoster>(), bCreate_, _EFwErrorCode::VFE_00952);
}

void _CoreForkRoster::ConstructRoster(py::handle self_) {
  if (!Sgl().Instance().is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00951);
    return;
  }
  py::kwargs kw;
  kw["runPhaseFreqMS_"] = 40;
  kw["cceaseFreqMS_"] = 20;
  ConstructServiceOf(self_, _ERblType::eFwProcMgrRbl, kw);
  if (_isInvalid()) {
    CleanUp();
    return;
  }
  auto ma = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eForkApi));
  auto md = std::make_shared<_Mutex>(false, _LockRank(ELockRank::eForkTable));
  std::lock_guard<std::mutex> g(fm_);
  ma_ = std::move(ma);
  md_ = std::move(md);
}

std::shared_ptr<_Mutex> _CoreForkRoster::RegistrationLock() const {
  std::lock_guard<std::mutex> g(fm_);
  return ma_;
}

std::shared_ptr<_Mutex> _CoreForkRoster::TableLock() const {
  std::lock_guard<std::mutex> g(fm_);
  return md_;
}

// ---- table ------------------------------------------------------------------------------------

py::dict _CoreForkRoster::GetTable() {
  py::dict d;
  for (const ProcRow& r : Rows(true)) d[py::int_(r.first)] = py::cast(r.second);
  return d;
}

py::object _CoreForkRoster::TableView() {
  {
    ProcTable& t = TheProcTable();
    std::lock_guard<std::mutex> g(t.m);
    if (!t.exists) return py::none();
  }
  return GetTable();
}

std::vector<int64_t> _CoreForkRoster::Classify(bool bRemovable_, bool bJoinable_) {
  std::vector<int64_t> out;
  for (const ProcRow& r : ClassifyRows(Rows(true), bRemovable_, bJoinable_)) out.push_back(r.first);
  return out;
}

std::vector<ProcRow> _CoreForkRoster::ClassifyRows(const std::vector<ProcRow>& rows_, bool bRemovable_,
                                                   bool bJoinable_) {
  std::vector<ProcRow> out;
  for (const ProcRow& r : rows_) {
    py::object agent = r.second->_xpAgent();
    bool removable = agent.is_none(), joinable = false;
    if (!removable) {
      if (!RosterAgentFlag(agent, RosterAgentQ::kAttached)) {
        removable = true;
      } else if (RosterAgentFlag(agent, RosterAgentQ::kTerminated)) {
        // A runtime agent that holds no end answers so while its state cannot be read (the
        // lifecycle left its normal mode): its entry waits for the tear-down's detach,
        // which ends its connection (the child's result segment removed, the child named
        // if it still runs).
        static const pyx::Hop<_XProcessAgent> asked("_isTerminated");
        const _XProcessAgent* own = asked.Native(agent);
        removable = !own || own->HoldsEnd();
      }
      removable = removable && !RosterEndPending(agent);
    }
    if (!removable) joinable = RosterAgentFlag(agent, RosterAgentQ::kStarted);
    if ((removable && bRemovable_) || (joinable && bJoinable_)) out.push_back(r);
  }
  return out;
}

py::list _CoreForkRoster::GetProcEntryList(bool bRemovableOnly_, bool bJoiniableOnly_) {
  py::list out;
  for (int64_t id : Classify(bRemovableOnly_, bJoiniableOnly_)) out.append(py::int_(id));
  return out;
}

// ---- run cycle, registration, joinable list ---------------------------------------------------

py::object _CoreForkRoster::_RunExecutable() {
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) {
    if (ssm->hpDrsAB()) return py::bool_(false);
    ssm->_HMDrsBA();
  }
  // The agents are asked from a copy of the rows, with no lock of the manager held: asking
  // decodes a child's end (its result unpickled, reports made), which must not hold up a
  // registration. Only the removal takes the table lock, for rows still holding the entry
  // that was asked about.
  const std::vector<ProcRow> gone = ClassifyRows(Rows(true), true, false);
  if (!gone.empty()) {
    std::vector<std::shared_ptr<_ProcEntry>> released;
    {
      _LockKitHold hold(TableLock());
      ProcTable& t = TheProcTable();
      std::lock_guard<std::mutex> g(t.m);
      for (const ProcRow& r : gone) {
        for (auto it = t.rows.begin(); it != t.rows.end(); ++it) {
          if (it->first != r.first || it->second != r.second) continue;
          released.push_back(std::move(it->second));
          t.rows.erase(it);
          break;
        }
      }
    }
    // The agents are not touched: the entries only let go of them.
    for (auto& e : released) e->CleanUp();
  }
  // Children let go of by their connections while they still ran: reaped once ended.
  forkends::ReapEnded();
  return py::bool_(fwshops::IsRunning(PySelfOf(*this)));
}

bool _CoreForkRoster::QuietPause(int64_t periodMS_) {
  if (periodMS_ <= 0 || PyGILState_GetThisThreadState() == nullptr || _PyOS_IsMainThread()) return false;
  // Read before the looks: a change after them ends the pause at once.
  const uint64_t seen = jobstate::Epoch();
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) return false;  // its cycles count now
  {
    ProcTable& t = TheProcTable();
    std::lock_guard<std::mutex> g(t.m);
    if (!t.rows.empty()) return false;  // the children's ends are asked every period
    added_.Clear();
  }
  // One wait for the whole pause: its work, a change of its own task's state (a stop
  // request), of what every task looks at or a step of the stop or shutdown (the service
  // takes part in it) ends it at once. Other tasks' changes are none of its looks here.
  const py::object own = _dTask();
  jobstate::AwaitEventOrChange(added_, seen, std::chrono::milliseconds(periodMS_) * kQuietPeriods,
                               own.is_none() ? nullptr : own.ptr());
  return true;
}

bool _CoreForkRoster::_AddProcess(py::handle xprocConn_, py::handle puid_) {
  if (!fwshops::IsRunning(PySelfOf(*this))) return false;
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) return false;
  const std::string refusal = _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_CoreForkRoster_TID_001);
  if (_PcHasLcAnyFailureState()) {
    journalface::_LogErrorEC(_EFwErrorCode::UE_00237, refusal);
    return false;
  }
  if (_PcIsLcMonShutdownEnabled()) {
    journalface::_LogErrorEC(_EFwErrorCode::UE_00238, refusal);
    return false;
  }
  if (!_PcIsVitalBrokerModeNormal()) return false;
  std::optional<int64_t> puid = NegativePUID(puid_);
  py::object agent =
      pyx::IsInstance(xprocConn_, XProcConnClass()) ? RosterConnAgent(xprocConn_) : py::object(py::none());
  if (agent.is_none() || !puid) {
    report::Fatal(_EFwErrorCode::VFE_00962);
    return false;
  }
  _LockKitHold holdA(RegistrationLock());
  _LockKitHold holdD(TableLock());
  {
    static const pyx::Hop<_VitalBrokerUser> set("_PcSetVitalBroker", pyx::HopKind::kVirtual);
    static const pyx::Hop<_ForkLink> confirm("_ConfirmPUID");
    if (_VitalBrokerUser* u = hopkit::ForCall(set, xprocConn_)) u->_PcSetVitalBroker(_PcGetVitalBroker());
    else pyx::CallAttr(xprocConn_, set.name(), _PcGetVitalBroker());
    if (_ForkLink* l = hopkit::ForCall(confirm, xprocConn_)) l->_ConfirmPUID();
    else pyx::CallAttr(xprocConn_, confirm.name());
  }
  auto entry = std::make_shared<_ProcEntry>(agent);
  std::shared_ptr<_ProcEntry> replaced;
  {
    ProcTable& t = TheProcTable();
    std::lock_guard<std::mutex> g(t.m);
    t.exists = true;
    bool known = false;
    for (ProcRow& r : t.rows) {
      if (r.first != -*puid) continue;
      replaced = std::exchange(r.second, entry);
      known = true;
    }
    if (!known) t.rows.emplace_back(-*puid, std::move(entry));
  }
  added_.Set();
  if (replaced) replaced->CleanUp();
  return true;
}

py::object _CoreForkRoster::_GetJoinableList(py::handle lstPIDs_) {
  if (!fwshops::IsRunning(PySelfOf(*this)) || _PcHasLcAnyFailureState() || _PcIsLcMonShutdownEnabled()) {
    return py::none();
  }
  py::list out;
  // Asked from a copy of the rows, as the purge does.
  for (const ProcRow& r : ClassifyRows(Rows(true), false, true)) {
    py::object agent = r.second->_xpAgent();
    if (agent.is_none()) continue;
    static const pyx::Hop<_XProcessAgent> pidHop("_xprocessPID");
    const _XProcessAgent* a = pidHop.Native(agent);
    py::object pid = a ? a->FieldValue(_XProcessAgent::kPid) : pyx::Attr(agent, pidHop.name());
    if (pid.is_none()) continue;
    if (!lstPIDs_.is_none() && !lstPIDs_.contains(pid)) continue;
    out.append(agent);
  }
  return out;
}

// ---- tear-down, text, clean-up ----------------------------------------------------------------

py::object _CoreForkRoster::_TearDownExecutable() {
  std::vector<ProcRow> rows;
  {
    // The table is emptied under its lock; the agents are detached after it (a detach
    // decodes a child's last state).
    {
      _LockKitHold hold(TableLock());
      ProcTable& t = TheProcTable();
      std::lock_guard<std::mutex> g(t.m);
      rows.swap(t.rows);
      t.exists = false;
    }
    // The children that still run get one wait together (a detach would wait for each in
    // turn): what has not ended by then is let go of at once, named below.
    std::vector<py::object> hosts;
    for (const ProcRow& r : rows) {
      py::object host = RosterHostProcess(r.second->_xpAgent());
      if (!host.is_none()) hosts.push_back(std::move(host));
    }
    forkends::AwaitEnds(hosts, std::chrono::milliseconds(kStopGraceMS));
    hosts.clear();
    const forkends::CloseWithoutWait noWait;
    std::optional<py::error_already_set> failed;
    for (ProcRow& r : rows) {
      py::object agent = r.second->_xpAgent();
      // Every agent is detached, also after one whose detach raised.
      try {
        static const pyx::Hop<_XProcessAgent> detach("_DetachFromFW");
        if (_XProcessAgent* a = hopkit::ForCall(detach, agent)) a->_DetachFromFW();
        else if (!agent.is_none()) pyx::CallAttr(agent, detach.name());
      } catch (py::error_already_set& e) {
        if (!failed) failed = std::move(e);
      }
      r.second->CleanUp();
    }
    // A child that outlives the stop is no longer looked after: said by name.
    forkends::WarnStillRunning(forkends::ESaidAt::eStop);
    if (failed) throw *failed;
  }
  return py::bool_(fwshops::IsRunning(PySelfOf(*this)));
}

py::object _CoreForkRoster::ToStringRoster() const {
  if (_isInvalid()) return py::none();
  py::object sid = _fwSID();
  py::object name = sid.is_none() ? py::object(py::none()) : py::object(sid.attr("compactName"_n));
  return _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eMisc_Shared_FmtStr_005,
                                         {name, py::int_(Rows(true).size())});
}

void _CoreForkRoster::_CleanUp() {
  Sgl().Release(*this);
  std::shared_ptr<_Mutex> ma = RegistrationLock();
  if (ma) {
    {
      // A registration that holds the registration lock finishes first.
      _LockKitHold hold(ma);
      std::shared_ptr<_Mutex> md;
      {
        std::lock_guard<std::mutex> g(fm_);
        md.swap(md_);
        ma_.reset();
      }
      if (md) md->CleanUp();
    }
    ma->CleanUp();
  }
  // Also a manager that never got registered leaves the service table: none is left half
  // made there.
  _AbsFwService::_CleanUp();
}

}  // namespace qyr
