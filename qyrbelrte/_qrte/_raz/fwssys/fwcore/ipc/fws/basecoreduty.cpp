/*
 * Keeps the process-wide table of core services, builds and registers services in it, and tracks
 * each service's run state in a small counter. A service under construction is checked, built as a
 * runnable, entered in the table under the id derived from its kind, and given its counter;
 * clean-up undoes this in turn. Readers work on a shared snapshot of the table, whose rows stay
 * fixed while the entries behind them change. A singleton helper pairs one instance with its job
 * profile, and the hops at the end call runnables directly when Python has not replaced the
 * methods.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using Row = std::pair<int32_t, std::shared_ptr<_CFwsEntry>>;
using Rows = std::vector<Row>;

// The table: absent (null) until defined; replaced as a whole, never changed in place.
struct Table {
  std::mutex m;  // leaf: guards the pointer only
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eWhole};
  std::shared_ptr<const Rows> rows;
};

// The table is never deleted, so no destructor runs at process exit while a late caller may still
// use it or its entries still hold Python objects.
Table& TheTable() {
  static Table* t = new Table();  // lives as long as the process
  return *t;
}

// Copies the pointer under the lock and lets the caller walk the rows without it. A table dropped
// meanwhile stays alive for that caller, but its entries are shared, so instance changes made
// later do show through.
std::shared_ptr<const Rows> Snapshot() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  return t.rows;
}

// The class is tested before the value is read, so a plain integer is refused even if its number
// equals a service id.
std::optional<int32_t> IdValue(py::handle fwSID_) {
  if (!pyx::IsInstance(fwSID_, pyx::EnumClass<_EFwsID>())) return std::nullopt;
  return static_cast<int32_t>(pyx::EnumValueClamped(fwSID_));
}

// Null means either that no table is defined or that the id is not listed; callers that care must
// tell the two apart themselves.
std::shared_ptr<_CFwsEntry> Find(const std::shared_ptr<const Rows>& rows_, int32_t id_) {
  if (!rows_) return nullptr;
  for (const Row& r : *rows_)
    if (r.first == id_) return r.second;
  return nullptr;
}

// The id of a request that the table defines; a value that is no service id is reported
// (VFE_00155).
std::optional<int32_t> ValidRequest(py::handle fwSID_, const std::shared_ptr<const Rows>& rows_) {
  // Two refusals differ here: a value of the wrong type is reported as a fatal error, while a
  // proper id missing from the table gives an empty answer without any report.
  std::optional<int32_t> id = IdValue(fwSID_);
  if (!id) {
    report::Fatal(_EFwErrorCode::VFE_00155);
    return std::nullopt;
  }
  if (!Find(rows_, *id)) return std::nullopt;
  return id;
}

py::handle TimeSheetClass() {
  static pyx::OnceObject c;
  return c.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobtimesheet", "_JobTimeSheet"); });
}

}  // namespace

// ---- run-state counter ------------------------------------------------------------------

_HCDRS::_HCDRS(std::shared_ptr<_Mutex> mm_) : md_(std::move(mm_)) {}

// `fm_` covers just the pointer. It is released before the returned mutex is taken, so the two are
// not held together here.
std::shared_ptr<_Mutex> _HCDRS::Lock() const {
  std::lock_guard<std::mutex> g(fm_);
  return md_;
}

bool _HCDRS::Under(const std::function<void(int64_t&)>& op_) const {
  // The lock is read once: a clean-up meanwhile leaves this operation its own share.
  std::shared_ptr<_Mutex> md = Lock();
  if (!md) return false;
  _LockKitHold hold(md);
  // Validity is tested after the lock is gained, because the state may have changed during the
  // wait. On a refusal the operation does not run and the counter keeps its value.
  if (!hold.owns() || isInvalid()) return false;
  int64_t v = c_.load(std::memory_order_acquire);
  op_(v);
  c_.store(v, std::memory_order_release);
  return true;
}

int64_t _HCDRS::Read(int64_t invalid_) const {
  // A query needs no take of the lock: each change stores the counter whole (one atomic
  // word) under the lock, so a read sees it as it was before or after a change, as a read
  // under the lock would; an invalid counter or lock answers as the refused take did.
  std::shared_ptr<_Mutex> md = Lock();
  if (!md || !md->_isValid()) return invalid_;
  return c_.load(std::memory_order_acquire);
}

// The defaults of a refused read: not started, expired, not in its first cycle.
bool _HCDRS::hpDrsAA() const { return Read(-1) != -1; }

// The counter encodes the state: -1 is not started, 0 is the first cycle, larger values are later
// cycles, and -2 or less means expired. A refused read supplies -2 here, so a counter without a
// lock counts as expired.
bool _HCDRS::hpDrsAB() const { return Read(-2) < -1; }

bool _HCDRS::hpDrsAC() const { return Read(-1) == 0; }

void _HCDRS::_HMDrsBA() {
  // Counts on in the direction of the current state: 0 becomes 1, -2 becomes -3, and -1 becomes 0,
  // which also marks the start.
  Under([](int64_t& c) { c = c < -1 ? c - 1 : c + 1; });
}

void _HCDRS::_HMDrsBB(bool bExpired_) {
  Under([bExpired_](int64_t& c) {
    // Expiry turns 5 into -2 but leaves -1 alone, so a service that never started does not become
    // expired. The other direction moves only -1 to 0; a counter at -2 or below is not revived.
    if (bExpired_ && c > -1) c = -2;
    if (!bExpired_ && c == -1) c = 0;
  });
  jobstate::Bump();  // a service that waits quietly counts its cycles from now on
}

void _HCDRS::_CleanUp() {
  c_.store(-2, std::memory_order_release);
  // Declared before the guard, so it is destroyed after it: this share of the mutex is given up
  // once `fm_` is free again. Later reads find no lock and give their refused answers.
  std::shared_ptr<_Mutex> old;
  std::lock_guard<std::mutex> g(fm_);
  old.swap(md_);
}

// ---- table entry --------------------------------------------------------------------------

_CFwsEntry::_CFwsEntry(py::handle fwSID_) {
  f_.Set(kInst, py::none());
  f_.Set(kSid, py::reinterpret_borrow<py::object>(fwSID_));
}

// Snapshots may still hold this entry, so it is emptied in place and such a holder then finds no
// instance in it.
void _CFwsEntry::CleanUp() {
  f_.Set(kInst, py::none());
  f_.Set(kSid, py::none());
}

// ---- table ---------------------------------------------------------------------------------

void _AbsFwService::_CFwsTable::_InitTable(py::handle lstFwcIDs_) {
  // A table once defined stays as it is until _CleanUpTable removes it; a second list is ignored.
  if (Snapshot()) return;
  py::list ids;
  if (lstFwcIDs_.is_none()) {
    for (auto id : {_EFwsID::eCoreLoop, _EFwsID::eCoreJournalRelay, _EFwsID::eCoreRelay, _EFwsID::eCoreForkRoster,
                    _EFwsID::eFwsTmrMgr})
      ids.append(pyx::EnumObject(id));
  } else {
    ids = py::list(py::reinterpret_borrow<py::object>(lstFwcIDs_));
  }
  auto rows = std::make_shared<Rows>();
  for (py::handle e : ids) {
    std::optional<int32_t> id = IdValue(e);
    if (!id) {
      // Reading ends at the first element that is no service id. The ids before it still form the
      // table: from A, B, a string and C, the rows A and B remain.
      report::Fatal(_EFwErrorCode::VFE_00153);
      break;
    }
    auto entry = std::make_shared<_CFwsEntry>(e);
    bool known = false;
    for (Row& r : *rows) {
      if (r.first != *id) continue;
      r.second = entry;  // a fresh entry at the place of the first mention
      known = true;
    }
    if (!known) rows->emplace_back(*id, std::move(entry));
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  // Tested again under the lock, since two threads can both pass the first check and build rows.
  // The first to arrive installs its table and the other's rows are dropped.
  if (!t.rows) t.rows = std::move(rows);
}

void _AbsFwService::_CFwsTable::_CleanUpTable() {
  std::shared_ptr<const Rows> rows;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.m);
    rows.swap(t.rows);
  }
  // The entries are emptied after the lock is released. Letting go of a Python object can run
  // Python code that comes back to this table, and `m` is not recursive.
  if (!rows) return;
  for (const Row& r : *rows) r.second->CleanUp();
}

bool _AbsFwService::_CFwsTable::_IsValidRequest(py::handle fwSID_) {
  return ValidRequest(fwSID_, Snapshot()).has_value();
}

bool _AbsFwService::_CFwsTable::_IsDefinedFws(py::handle fwSID_, bool /*bWarn_*/) { return _IsValidRequest(fwSID_); }

bool _AbsFwService::_CFwsTable::_IsActiveFws(py::handle fwSID_) {
  // The definedness test comes first, so a value that is no id is reported once and not again by
  // the lookup.
  return _IsDefinedFws(fwSID_, true) && !_GetFwsInstance(fwSID_).is_none();
}

py::object _AbsFwService::_CFwsTable::_GetFwsInstance(py::handle fwSID_) {
  // One snapshot serves both the check and the lookup, so a table removed in between cannot make
  // them disagree.
  std::shared_ptr<const Rows> rows = Snapshot();
  std::optional<int32_t> id = ValidRequest(fwSID_, rows);
  if (!id) return py::none();
  std::shared_ptr<_CFwsEntry> e = Find(rows, *id);
  return e ? e->fwsInst() : py::none();
}

int64_t _AbsFwService::_CFwsTable::_GetSize(bool bActiveOnly) {
  std::shared_ptr<const Rows> rows = Snapshot();
  if (!rows) return 0;
  if (!bActiveOnly) return static_cast<int64_t>(rows->size());
  int64_t n = 0;
  for (const Row& r : *rows) n += r.second->fwsInst().is_none() ? 0 : 1;
  return n;
}

py::list _AbsFwService::_CFwsTable::_HMDivCC() {
  py::list out;
  std::shared_ptr<const Rows> rows = Snapshot();
  // Entries without an instance contribute None, which keeps the list in table order and length;
  // callers have to skip those.
  if (rows)
    for (const Row& r : *rows) out.append(r.second->fwsInst());
  return out;
}

// The dict is new on each call, so changing it leaves the table alone, but its values are the live
// entries.
py::object _AbsFwService::_CFwsTable::TableView() {
  std::shared_ptr<const Rows> rows = Snapshot();
  if (!rows) return py::none();
  py::dict d;
  for (const Row& r : *rows) d[py::int_(r.first)] = py::cast(r.second);
  return d;
}

void _AbsFwService::_CFwsTable::_SetFwsInst(py::handle fwSID_, py::handle fwc_) {
  std::shared_ptr<const Rows> rows = Snapshot();
  std::optional<int32_t> id = ValidRequest(fwSID_, rows);
  if (!id) return;
  // The two subsystem checks apply before the instance is looked at, so they also refuse a request
  // to clear the entry with None.
  if (*id == static_cast<int32_t>(_EFwsID::eCoreRelay) && corecommons::_IsSubsysMsgDisabled()) {
    report::Fatal(_EFwErrorCode::VFE_00957);
    return;
  }
  if (*id == static_cast<int32_t>(_EFwsID::eCoreForkRoster) && corecommons::_IsSubsysMPDisabled()) {
    report::Fatal(_EFwErrorCode::VFE_00958);
    return;
  }
  if (!fwc_.is_none() && !py::isinstance<_AbsFwService>(fwc_)) {
    report::Fatal(_EFwErrorCode::VFE_00151);
    return;
  }
  // The id was validated against these same rows, so the entry exists. Clearing is unconditional,
  // whereas setting an occupied entry is reported and the instance registered first stays.
  std::shared_ptr<_CFwsEntry> e = Find(rows, *id);
  if (fwc_.is_none()) {
    e->SetInst(py::none());
  } else if (!e->SetInstIfNone(fwc_)) {
    report::Fatal(_EFwErrorCode::VFE_00152);
  }
}

// ---- service ------------------------------------------------------------------------------

void _AbsFwService::Refuse(_EFwErrorCode code_) {
  report::Fatal(code_);
  CleanUp();
}

void _AbsFwService::ConstructService(py::handle self_, py::handle rblType_, py::handle rblXM_,
                                     py::handle runLogAlert_, py::handle txCard_) {
  // Set to none before the first check: a refusal further down then cleans up a service without an
  // id, and _CleanUp leaves the table entry of any other service untouched.
  sid_.Set(0, py::none());
  // The names that every service must provide: the list of this class itself.
  py::object names = py::type::of<_AbsFwService>().attr("GetMCApiMNL"_n)();
  const int64_t have = _GeneralTools::_GetNumAttributes(self_, names, true);
  // The test for none stands before `py::len`, which would raise on it. With ten required names, a
  // service offering nine is refused.
  if (names.is_none() || have != static_cast<int64_t>(py::len(names))) return Refuse(_EFwErrorCode::VFE_00157);

  std::optional<_ERblType> kind = pyx::EnumMemberOf<_ERblType>(rblType_);
  if (!kind || !rbltype::IsFwRunnable(*kind)) return Refuse(_EFwErrorCode::VFE_00158);

  py::object card = py::reinterpret_borrow<py::object>(txCard_);
  // A card made here is also cleaned up here, right after Construct has read it. A card passed in
  // remains the caller's to clean up.
  const bool ownCard = card.is_none();
  if (ownCard) card = TimeSheetClass()();
  const int64_t active = _CFwsTable::_GetSize(true);
  Construct(self_, rblType_, py::none(), rblXM_, runLogAlert_, card, false);
  if (ownCard) hopkit::CleanUp(card);
  if (_isInvalid()) return Refuse(_EFwErrorCode::VFE_00159);

  std::optional<_EFwsID> sidv = rbltype::ToFwcID(*kind);
  py::object sid = sidv ? pyx::EnumObject(*sidv) : py::object(py::none());
  if (!sid.is_none()) _CFwsTable::_SetFwsInst(sid, self_);
  // Registration returns nothing, so success is judged by its effect: with 2 active services
  // before, there must be 3 now. If the entry was already taken the count stays 2 and this service
  // is refused. The check relies on no other service coming or going between the two counts.
  const bool holds = !sid.is_none() && !_CFwsTable::_GetFwsInstance(sid).is_none() &&
                     _CFwsTable::_GetSize(true) == active + 1;
  if (!holds) return Refuse(_EFwErrorCode::VFE_00160);

  // The counter shares the service's data mutex. It is built first and then swapped in under
  // `sm_`, which covers just the pointer.
  auto ssm = std::make_shared<_HCDRS>(_GetDataMutex());
  {
    std::lock_guard<std::mutex> g(sm_);
    ssm_ = std::move(ssm);
  }
  // The id is set last, after every check has passed; from here on clean-up takes the service out
  // of the table.
  sid_.Set(0, std::move(sid));
}

std::optional<_EFwsID> _AbsFwService::FwsID() const { return pyx::EnumMemberOf<_EFwsID>(_fwSID()); }

std::shared_ptr<_HCDRS> _AbsFwService::_fwSSM() const {
  std::lock_guard<std::mutex> g(sm_);
  return ssm_;
}

// Base names come first, then the class's own; a source that is none is skipped and duplicates are
// kept, which matters because ConstructService compares the attribute count with the length of
// such a list.
py::list _AbsFwService::JoinApiNames(py::handle baseCls_, py::handle own_) {
  py::list out;
  py::object base = baseCls_.attr("_GetMCApiMNL"_n)();
  for (py::handle names : {py::handle(base), own_}) {
    if (names.is_none()) continue;
    for (py::handle n : names) out.append(n);
  }
  return out;
}

py::list _AbsFwService::_GetMCApiMNL() {
  // The attribute is named in its mangled form, as private class attributes are stored. If it is
  // missing, the list holds the base names alone.
  return JoinApiNames(py::type::of<_AbsRunnable>(),
                      py::getattr(py::type::of<_AbsFwService>(), "_AbsFwService__mcamn"_n, py::none()));
}

// Applies the change to every registered service. Empty table entries fail the type test, and a
// service still under construction has no counter yet and is passed over.
void _AbsFwService::_HMDrsBB(bool bExpired_) {
  for (py::handle svc : _CFwsTable::_HMDivCC()) {
    if (!py::isinstance<_AbsFwService>(svc)) continue;
    if (std::shared_ptr<_HCDRS> c = svc.cast<const _AbsFwService&>()._fwSSM()) c->_HMDrsBB(bExpired_);
  }
}

py::object _AbsFwService::_ClsDepInjection(py::handle dinjCmd_, py::handle fwSID_, py::handle lstFwcIDs_) {
  std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
  // The arguments have a fixed precedence: a de-injection command drops the table whatever else is
  // given, then an id asks for its instance, and a list of ids defines the table only when no id
  // came with it.
  if (cmd && depinj::IsDeInject(*cmd)) {
    _CFwsTable::_CleanUpTable();
    return py::none();
  }
  if (!fwSID_.is_none()) return _GetFwsInstance(fwSID_);
  if (!lstFwcIDs_.is_none()) _CFwsTable::_InitTable(lstFwcIDs_);
  return py::none();
}

void _AbsFwService::ConstructServiceOf(py::handle self_, _ERblType kind_, const py::kwargs& card_) {
  std::shared_ptr<_Timeout> tmo = _Timeout::CreateTimeoutSec(3);
  // Three seconds expressed in nanoseconds, or 0 if the timeout could not be made or gives no
  // value. The timeout serves for this conversion alone and is cleaned up at once.
  const int64_t ns = tmo ? tmo->toNSec().value_or(0) : 0;
  if (tmo) tmo->CleanUp();
  py::object alert = py::cast(std::make_shared<_TimeAlert>(ns));
  py::object card = TimeSheetClass()(**card_);
  ConstructService(self_, pyx::EnumObject(kind_), py::none(), alert, card);
  // ConstructService was handed this card and so leaves it alone; its clean-up falls to this
  // method.
  hopkit::CleanUp(card);
}

py::object _AbsFwService::ToStringFws(bool bVerbose_, py::handle annex_) {
  py::object text = ToStringPy(!bVerbose_);
  // Without a base text the answer stays none, even when an annex is given.
  if (text.is_none() || annex_.is_none()) return text;
  return py::str(text.cast<std::string>() + pyx::Str(annex_));
}

void _AbsFwService::_CleanUp() {
  if (_isInvalid()) return;
  // The counter goes first, so whoever still holds it reads expired while the service is being
  // taken down. The base clean-up comes last, since the steps before it still need the service's
  // own state.
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM()) ssm->_CleanUp();
  py::object sid = sid_.Take(0);
  // A service whose registration failed has no id: the one registered first stays.
  if (!sid.is_none()) _CFwsTable::_SetFwsInst(sid, py::none());
  _AbsRunnable::_CleanUp();
}

// ---- one instance per process ------------------------------------------------------------

bool _FwsSingleton::IsInstance(const _AbsSlotsObject& obj_) const {
  py::object inst = Instance();
  // Compares the addresses of the C++ objects, so a Python class with its own equality cannot pass
  // as the instance.
  return !inst.is_none() && py::isinstance<_AbsSlotsObject>(inst) && &inst.cast<const _AbsSlotsObject&>() == &obj_;
}

py::object _FwsSingleton::GetInstance(py::handle cls_, bool bCreate_, _EFwErrorCode profileFault_) {
  py::object inst = Instance();
  if (!inst.is_none() || !bCreate_) return inst;
  inst = py::reinterpret_borrow<py::object>(cls_)();
  // A runnable without a type is one whose construction was refused; it is cleaned up and nothing
  // is stored.
  if (planhops::RblType(inst).is_none()) {
    hopkit::CleanUp(inst);
    return py::none();
  }
  py::dict attrs;
  attrs[_CoreJobProfile::_ATTR_KEY_RUNNABLE] = inst;
  attrs[_CoreJobProfile::_ATTR_KEY_TASK_RIGHTS] = TaskRights::_CoreJobRightDefaultMask();
  // By name: a stand-in profile class may take its place.
  py::object prf = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobplan", "_CoreJobProfile")(
      py::arg("tpAttrs_") = attrs);
  if (!fwshops::ProfileValid(prf)) {
    report::Fatal(profileFault_);
    hopkit::CleanUp(prf);
    // Nothing is registered as the instance: its clean-up takes it out of the service
    // table as well, so no half-made service stays behind.
    hopkit::CleanUp(inst);
    return py::none();
  }
  // Instance and profile are stored together and only after both proved valid, so Release finds
  // either the pair or nothing.
  f_.Set(kInst, inst);
  f_.Set(kPrf, std::move(prf));
  return inst;
}

bool _FwsSingleton::Release(const _AbsSlotsObject& obj_) {
  if (!IsInstance(obj_)) return false;
  // The instance is cleared before the profile is cleaned up. Should that clean-up lead back here,
  // IsInstance already answers false and the second call ends at once.
  f_.Set(kInst, py::none());
  py::object prf = f_.Take(kPrf);
  hopkit::CleanUpIfAny(prf);
  return true;
}

// ---- hops -----------------------------------------------------------------------------------

namespace fwshops {

namespace {
// The runnable behind `rbl_` when its class keeps both members and its instance replaces
// neither, else null.
_AbsRunnable* KeepsBoth(py::handle rbl_, const pyx::Hop<_AbsRunnable>& outer_, const pyx::Hop<_AbsRunnable>& inner_) {
  // The direct route skips the public method and calls the inner one, which is equivalent only if
  // Python has overridden neither. Both lookups must therefore lead to the same object.
  _AbsRunnable* r = hopkit::ForCall(outer_, rbl_);
  return r && hopkit::ForCall(inner_, rbl_) == r ? r : nullptr;
}
}  // namespace

bool IsRunning(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> outer("isRunning"), inner("_isRunning");
  // None counts as not running. Start and Stop have no such test, so their callers must pass a
  // real runnable.
  if (pyx::IsNone(rbl_)) return false;
  if (const _AbsRunnable* r = KeepsBoth(rbl_, outer, inner)) return r->_isRunning();
  return pyx::Attr(rbl_, outer.name(), pyx::truth);
}

bool Start(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> outer("Start"), inner("_Start");
  if (_AbsRunnable* r = KeepsBoth(rbl_, outer, inner)) return pyx::Truth(r->_Start());
  return pyx::Truth(pyx::CallAttr(rbl_, outer.name()));
}

void Stop(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> outer("Stop"), inner("_Stop");
  // The direct call spells out both arguments, while the call by name passes none and leaves them
  // to the public method.
  if (_AbsRunnable* r = KeepsBoth(rbl_, outer, inner)) return r->_Stop(false, true);
  pyx::CallAttr(rbl_, outer.name());
}

py::object Card(py::handle rbl_) {
  static const pyx::Hop<_AbsRunnable> hop("_xcard");
  if (const _AbsRunnable* r = hop.Native(rbl_)) return r->_xcard();
  return pyx::Attr(rbl_, hop.name());
}

py::object CardPeriod(py::handle card_) {
  static const pyx::Hop<_JobTimeSheet> hop("runPhaseFreqMS");
  return hopkit::Value(hop, card_, [](_JobTimeSheet& c_) {
    const std::optional<int64_t> ms = c_.runPhaseFreqMS();
    // A card without a period gives None, which keeps it distinct from a period of 0.
    return ms ? py::object(py::int_(*ms)) : py::object(py::none());
  });
}

bool ProfileValid(py::handle prf_) {
  static const pyx::Hop<_AbsFwProfile> hop("isValid");
  // The profile class is looked up by name in GetInstance and may be a replacement that is no C++
  // profile; such an object is asked through its Python attribute instead.
  if (const _AbsFwProfile* p = hop.Native(prf_)) return p->isValid();
  return pyx::Attr(prf_, hop.name(), pyx::truth);
}

}  // namespace fwshops

}  // namespace qyr
