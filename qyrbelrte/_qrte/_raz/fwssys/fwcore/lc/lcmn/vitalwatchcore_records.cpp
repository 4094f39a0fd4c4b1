// The monitor's records: filing and look-up, the sweep, the alive counter, the cease lists.
#include <algorithm>
#include <limits>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The records and their parts are reached in C++ where they are the runtime's own objects
// whose class keeps the member; by name otherwise (a stand-in, a test double, an override).
using TLB = _LcTLB;
using Stat = _LcStaticTLB;
using Dyn = _LcDynamicTLB;
using Cease = _LcCeaseTLB;

// A record's flags (no none check: the records filed are never none).
enum class RecQ { kValid, kCleanedUp, kTerminated, kTerminatedAfterStart };
bool RecFlag(py::handle rec_, RecQ q_) {
  static const hopkit::FlagRow<TLB> rows[] = {{"isValid", &TLB::isValid},
                                              {"isCleanedUp", &TLB::isCleanedUp},
                                              {"isTerminated", &TLB::isTerminated},
                                              {"isTerminatedAfterStart", &TLB::isTerminatedAfterStart}};
  return hopkit::Flag(rows[static_cast<int>(q_)], rec_);
}

// A record's parts, none for a none record.
py::object StaticOf(py::handle rec_) {
  static const pyx::Hop<TLB> hop("lcStaticTLB");
  return hopkit::Value(hop, rec_, [](TLB& t_) { return t_.lcStaticTLB(); });
}
py::object DynamicOf(py::handle rec_) {
  static const pyx::Hop<TLB> hop("lcDynamicTLB");
  return hopkit::Value(hop, rec_, [](TLB& t_) { return t_.lcDynamicTLB(); });
}
py::object CeaseOf(py::handle rec_) {
  static const pyx::Hop<TLB> hop("lcCeaseTLB");
  return hopkit::Value(hop, rec_, [](TLB& t_) { return t_.lcCeaseTLB(); });
}
py::object StopWatchOf(py::handle rec_) {
  static const pyx::Hop<TLB> hop("stopWatch");
  return hopkit::Value(hop, rec_, [](TLB& t_) { return t_.stopWatch(); });
}
void SetCease(py::handle rec_, py::handle cease_) {
  static const pyx::Hop<TLB> hop("_SetCeaseTLB");
  if (TLB* t = hop.Native(rec_)) return t->_SetCeaseTLB(py::reinterpret_borrow<py::object>(cease_));
  pyx::CallAttr(rec_, hop.name(), cease_);
}

// The static part's flags and badge: false (none) for a none part.
bool StaticValid(py::handle stat_) {
  static const pyx::Hop<Stat> hop("isValid");
  return hopkit::Truth(hop, stat_, [](Stat& s_) { return s_.isValid(); });
}
using lcrecords::StaticXTask;
using lcrecords::BadgeOfStatic;
using lcrecords::BadgeCoreHead;
using lcrecords::BadgeName;
py::object BadgeThreadUID(py::handle badge_) {
  static const pyx::Hop<_JobEmblem> hop("threadUID");
  if (_JobEmblem* e = hop.Native(badge_)) return e->threadUID();
  return pyx::Attr(badge_, hop.name());
}

// The dynamic part: false (none) for a none part.
bool DynamicValid(py::handle dyn_) {
  static const pyx::Hop<Dyn> hop("isValid");
  return hopkit::Truth(hop, dyn_, [](Dyn& d_) { return d_.isValid(); });
}
py::object DynamicState(py::handle dyn_) {
  static const pyx::Hop<Dyn> hop("jobCondition");
  if (Dyn* d = hop.Native(dyn_)) return d->jobCondition();
  return pyx::Attr(dyn_, hop.name());
}

// The cease record's flags (raising for none, as the look-up does).
enum class CeaseQ { kDeceased, kEndingCease };
bool CeaseFlag(py::handle cease_, CeaseQ q_) {
  static const hopkit::FlagRow<Cease> rows[] = {{"_isDeceased", &Cease::_isDeceased},
                                                {"_isEndingCease", &Cease::_isEndingCease}};
  return hopkit::Flag(rows[static_cast<int>(q_)], cease_);
}
// Its validity, false for none.
bool CeaseValid(py::handle cease_) {
  static const pyx::Hop<Cease> hop("isValid");
  return hopkit::Truth(hop, cease_, [](Cease& c_) { return c_.isValid(); });
}
py::object CeaseState(py::handle cease_) {
  static const pyx::Hop<Cease> hop("ceaseState");
  if (Cease* c = hop.Native(cease_)) return py::cast(c->ceaseState());
  return pyx::Attr(cease_, hop.name());
}
void CeaseUpdate(py::handle cease_, bool bEnding_) {
  static const pyx::Hop<Cease> hop("UpdateCeaseState");
  if (Cease* c = hop.Native(cease_)) return c->UpdateCeaseState(bEnding_);
  pyx::CallAttr(cease_, hop.name(), bEnding_);
}
void CeaseCount(py::handle cease_) {
  static const pyx::Hop<Cease> hop("IncrementCeaseAliveCounter");
  if (Cease* c = hop.Native(cease_)) {
    c->IncrementCeaseAliveCounter();
    return;
  }
  pyx::CallAttr(cease_, hop.name());
}

// A task object's validity, false for none.
bool TaskValid(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("isValid");
  return hopkit::Truth(hop, task_, [](_AbsCoreJob& j_) { return j_.isValid(); });
}
// A timing card's validity, false for none.
bool CardValid(py::handle card_) {
  static const pyx::Hop<_JobTimeSheet> hop("isValid");
  return hopkit::Truth(hop, card_, [](_JobTimeSheet& c_) { return c_.isValid(); });
}

// A card held in C++ asked in C++ while its class keeps the member.
bool HeldCardValid(const std::shared_ptr<_JobTimeSheet>& card_) {
  static hopkit::ClassKeeps<_JobTimeSheet> keeps("isValid");
  return keeps() ? card_->isValid() : CardValid(pyx::CastNew(card_));
}

// The record filed under `key_`, or null (the data mutex held).
using Index = std::unordered_map<int64_t, std::shared_ptr<_LcTLB>>;
std::shared_ptr<_LcTLB> FiledRec(const Index& ix_, int64_t key_) {
  auto it = ix_.find(key_);
  return it == ix_.end() ? nullptr : it->second;
}
// The same as its Python object (made when it has none), or an empty object.
py::object Filed(const Index& ix_, int64_t key_) {
  std::shared_ptr<_LcTLB> t = FiledRec(ix_, key_);
  return t ? pyx::CastNew(t) : py::object();
}

// The summary of a sweep handed over, with its report.
void Publish(py::handle tlbSum_, const std::shared_ptr<_TlbSummary>& fresh_, py::object report_) {
  if (auto* sum = pyx::As<_TlbSummary>(tlbSum_, pyx::exactly)) {
    if (fresh_) sum->_Update(*fresh_);
    sum->setLifeSignAlarmReport(std::move(report_));
    return;
  }
  if (fresh_) pyx::CallAttr(tlbSum_, "_Update"_n, fresh_);
  pyx::SetAttr(tlbSum_, "lifeSignAlarmReport", report_);
}
}  // namespace

// ---- filing and look-up -----------------------------------------------------------------

py::object _LcMonitorImpl::_CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                                      py::handle bRUzar_) {
  return pyx::CastNew(CreateRecord(tskInst_, tskBadg_, xcard_, bRUzar_));
}

std::shared_ptr<_LcTLB> _LcMonitorImpl::CreateRecord(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                                                     py::handle bRUzar_,
                                                     const std::shared_ptr<_JobTimeSheet>& heldCard_,
                                                     _LcFirstUpdate* first_) {
  if (!isValid()) return nullptr;
  if (!TaskValid(tskInst_)) return nullptr;
  if (tskBadg_.is_none()) return nullptr;
  py::object uid = jobhops::BadgeTaskID(tskBadg_);
  if (uid.is_none() || !PyLong_Check(uid.ptr())) return nullptr;
  if (!(heldCard_ ? HeldCardValid(heldCard_) : CardValid(xcard_))) return nullptr;
  const int64_t key = pyx::IndexAsInt64(uid);
  std::shared_ptr<_LcTLB> result;
  bool refused = false;
  {
    _LockKitHold hold(md_);
    if (!hold.owns()) return nullptr;
    if (std::shared_ptr<_LcTLB> filed = FiledRec(ix_, key)) return filed;
    auto made = std::make_shared<_LcTLB>(tskInst_, tskBadg_, xcard_, bRUzar_, heldCard_, first_);
    if (!made->isValid()) {
      hopkit::CleanUpHeld(made);
      refused = true;
    } else {
      tt_.emplace_back(key, made);
      ix_.emplace(key, made);
      lcrecords::Touch();
      // The main task's record is read by Python (the alive counter): its object made now.
      if (made->NamesCoreHead()) f_.Set(kMain, pyx::CastNew(made));
      result = std::move(made);
    }
  }
  if (refused) report::Fatal(_EFwErrorCode::VFE_00418);
  return result;
}

py::object _LcMonitorImpl::_CreateCeaseTLB(py::handle tskID_, py::handle md_, py::handle bEnding_) {
  if (!isValid()) return py::none();
  if (!PyLong_Check(tskID_.ptr()) || PyBool_Check(tskID_.ptr())) return py::none();
  if (!pyx::IsInstance(md_, pyx::TypeOf<_Mutex>())) return py::none();
  const int64_t key = pyx::IndexAsInt64(tskID_);
  py::object result = py::none();
  bool refused = false;
  {
    _LockKitHold hold(this->md_);
    if (!hold.owns()) return py::none();
    py::object rec = Filed(ix_, key);
    if (!rec || !RecFlag(rec, RecQ::kValid)) return py::none();
    auto made = std::make_shared<_LcCeaseTLB>(StaticOf(rec), md_, pyx::Truth(bEnding_));
    py::object ctlb = py::cast(made);
    if (!made->isValid()) {
      hopkit::CleanUp(ctlb);
      refused = true;
    } else {
      SetCease(rec, ctlb);
      result = ctlb;
    }
  }
  if (refused) report::Fatal(_EFwErrorCode::VFE_00419);
  else jobstate::Bump();  // the ceasing gate's wait for the records looks again
  return result;
}

py::object _LcMonitorImpl::_GetCurrentTLB() {
  if (!isValid()) return py::none();
  py::object tid = _JobKit::GetPyThreadUID(_JobKit::GetCurPyThread());
  _LockKitHold hold(md_);
  if (!hold.owns()) return py::none();
  for (const auto& [k, r] : tt_) {
    py::object rec = pyx::CastNew(r);
    py::object stat = StaticOf(rec);
    if (!StaticValid(stat)) continue;
    if (pyx::Equal(BadgeThreadUID(BadgeOfStatic(stat)), tid)) return rec;
  }
  return py::none();
}

bool _LcMonitorImpl::_isCurThreadAttachedToFW() {
  py::object rec = _GetCurrentTLB();
  if (rec.is_none() || !RecFlag(rec, RecQ::kValid)) return false;
  py::object cease = CeaseOf(rec);
  if (CeaseValid(cease)) {
    static const pyx::Hop<Cease> hop("ceaseState");
    if (Cease* c = hop.Native(cease)) {
      const _ELcCeaseTLBState st = c->ceaseState();
      return !ceasestate::IsNone(st) && !ceasestate::IsDeceased(st);
    }
    // A stand-in's state: the value's own predicates.
    py::object st = pyx::Attr(cease, hop.name());
    return !pyx::Attr(st, "_isNone"_n, pyx::truth) && !pyx::Attr(st, "_isDeceased"_n, pyx::truth);
  }
  py::object dyn = DynamicOf(rec);
  if (!DynamicValid(dyn)) return false;
  py::object state = DynamicState(dyn);
  return !state.is_none() && !pyx::Attr(state, "isTerminated"_n, pyx::truth);
}

// ---- the sweep --------------------------------------------------------------------------

struct _LcMonitorImpl::SweepOut {
  std::vector<std::shared_ptr<_LcTLB>> dropped;  // records taken out of the table
  std::vector<py::object> aged;     // task objects that aged out of the clean-up list
};

void _LcMonitorImpl::SweepWalk(py::handle tlbSum_, SweepOut& out_) {
  // The walk writes no report text of its own: the summary gets none.
  py::object report = py::none();
  std::shared_ptr<_TlbSummary> fresh = tlbSum_.is_none() ? nullptr : std::make_shared<_TlbSummary>();
  // The positions in `tt_` of the records to drop, in filing order.
  std::vector<size_t> drop;
  std::vector<py::object> handOver;
  // Read before the looks: a change meanwhile makes the next sweep walk again.
  SweepMemo memo;
  memo.records = lcrecords::Epoch();
  memo.sheets = _JobTimeSheet::ChangeEpoch();
  memo.skippable = true;
  const _LcTLB::Skipped skipped{memo_.skippable ? memo_.skipped : 0, memo_.tickUS};
  // Every record is measured at this one tick, from the end of the last sweep: the walk's own
  // length (thousands of records) is no record's delay.
  const int64_t atUS = _ClockTools::GetCurTicksUS();
  for (size_t i = 0, n = tt_.size(); i < n; ++i) {
    // The records are the monitor's own C++ records (made by `CreateRecord`): asked in C++.
    _LcTLB* t = tt_[i].second.get();
    const _LcTLB::SweepLook look = t->SweepStep(skipped, atUS);
    if (look.drop) {
      memo.skippable = false;
      drop.push_back(i);
      continue;
    }
    if (look.coreHead) continue;
    if (look.terminatedAfterStart) {
      memo.skippable = false;
      py::object task = t->_taskInstance();
      if (look.xtask && TaskValid(task)) handOver.push_back(task);
      continue;
    }
    if (!look.quiet) memo.skippable = false;
    if (look.checked) memo.minTp = memo.minTp ? std::min(*memo.minTp, look.tp) : look.tp;
    if (!fresh) continue;
    fresh->setNumTasks(fresh->numTasks() + 1);
    if (look.xtask) fresh->setNumXTasks(fresh->numXTasks() + 1);
    if (look.running) {
      fresh->setNumRunningTasks(fresh->numRunningTasks() + 1);
      if (look.xtask) fresh->setNumRunningXTasks(fresh->numRunningXTasks() + 1);
    }
  }
  if (fresh) {
    memo.counted = true;
    memo.nt = fresh->numTasks();
    memo.nxt = fresh->numXTasks();
    memo.nrt = fresh->numRunningTasks();
    memo.nrxt = fresh->numRunningXTasks();
  }
  if (!tlbSum_.is_none()) Publish(tlbSum_, fresh, report);
  // One pass for all of them; the others keep their filing order.
  if (!drop.empty()) {
    out_.dropped.reserve(drop.size());
    // From the first dropped position on: the ones before stay where they are.
    size_t keep = drop.front(), next = 0;
    for (size_t i = keep, n = tt_.size(); i < n; ++i) {
      if (next < drop.size() && drop[next] == i) {
        ++next;
        ix_.erase(tt_[i].first);
        out_.dropped.push_back(std::move(tt_[i].second));
        continue;
      }
      if (keep != i) tt_[keep] = std::move(tt_[i]);
      ++keep;
    }
    tt_.erase(tt_.begin() + static_cast<std::ptrdiff_t>(keep), tt_.end());
  }
  if (!handOver.empty()) out_.aged = gc_->TakeAgedItems(handOver);
  // After the records' own measurements: a skipped sweep's tick lies after each of them, and
  // the next walk's spans start here.
  memo.tickUS = _ClockTools::GetCurTicksUS();
  memo_ = memo;
}

bool _LcMonitorImpl::SweepSkipped(py::handle tlbSum_) {
  if (!memo_.skippable || memo_.records != lcrecords::Epoch() || memo_.sheets != _JobTimeSheet::ChangeEpoch())
    return false;
  if (!tlbSum_.is_none() && !memo_.counted) return false;
  const int64_t now = _ClockTools::GetCurTicksUS();
  // The check that the records would make now (the same sums as theirs): an overrun of
  // any record needs the walk.
  if (memo_.minTp && (now - memo_.tickUS) / 1000 - *memo_.minTp > _LcTLB::kLSAT) return false;
  memo_.tickUS = now;
  ++memo_.skipped;
  if (!tlbSum_.is_none()) {
    auto fresh = std::make_shared<_TlbSummary>();
    fresh->setNumTasks(memo_.nt);
    fresh->setNumXTasks(memo_.nxt);
    fresh->setNumRunningTasks(memo_.nrt);
    fresh->setNumRunningXTasks(memo_.nrxt);
    Publish(tlbSum_, fresh, py::none());
  }
  return true;
}

void _LcMonitorImpl::_Update(py::handle tlbSum_) {
  if (!isValid() || (m_.load(std::memory_order_acquire) & Bit(F::ebfCoordSDMode)) != 0) return;
  SweepOut out;
  {
    _LockKitHold hold(md_);
    if (!hold.owns()) return;
    if (SweepSkipped(tlbSum_)) return;
    SweepWalk(tlbSum_, out);
  }
  // The clean-ups run with the data mutex given back: a task's locks come before it.
  for (const std::shared_ptr<_LcTLB>& rec : out.dropped) hopkit::CleanUpHeld(rec);
  for (py::object& task : out.aged) hopkit::CleanUp(task);
}

bool _LcMonitorImpl::SampleAlive(AliveSample& out_) {
  if (!isValid()) return false;
  // Each field is read whole (the phase, the flags, the main record), so the guard's sample
  // at every cycle takes neither mutex; the phase is read after the flags, as it is set
  // before the shutdown is enabled.
  out_.enabled = (m_.load(std::memory_order_acquire) & Bit(F::ebfCoordSDMode)) != 0;
  out_.phase = f_.Get(kPhase);
  py::object main = f_.Get(kMain);
  if (main.is_none()) return false;
  // The counters are read with the data mutex given back (a cease counter takes the main
  // task's data mutex).
  static const pyx::Hop<_LcTLB> aliveHop("aliveCounter"), ceaseAliveHop("ceaseAliveCounter");
  const bool cease = out_.enabled && !CeaseOf(main).is_none();
  const pyx::Hop<_LcTLB>& hop = cease ? ceaseAliveHop : aliveHop;
  if (_LcTLB* t = hop.Native(main)) out_.counter = cease ? t->ceaseAliveCounter() : t->aliveCounter();
  else out_.counter = pyx::Attr(main, hop.name());
  return true;
}

py::object _LcMonitorImpl::_GetAliveCounter() {
  AliveSample s;
  if (!SampleAlive(s)) return py::make_tuple(py::none(), py::none(), py::none());
  return py::make_tuple(s.enabled, s.phase, s.counter);
}

// ---- the cease lists --------------------------------------------------------------------

namespace {

// The working state of one wait for the cease records.
struct CeaseWait {
  std::vector<int64_t> fw, xt, finished, waitingIds;
  std::vector<py::object> waitingNames;

  static bool Has(const std::vector<int64_t>& ids_, int64_t id_) {
    return std::find(ids_.begin(), ids_.end(), id_) != ids_.end();
  }
  std::ptrdiff_t NameAt(py::handle name_) const {
    for (size_t i = 0; i < waitingNames.size(); ++i) {
      if (pyx::Equal(waitingNames[i], name_)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  void Unwait(py::handle name_) {
    std::ptrdiff_t i = NameAt(name_);
    if (i < 0) return;
    waitingNames.erase(waitingNames.begin() + i);
    waitingIds.erase(waitingIds.begin() + i);
  }

  // One look at a record's task (no monitor mutex held: a cease record takes its task's).
  void Examine(int64_t key_, py::handle rec_, py::handle cstate_) {
    if (!RecFlag(rec_, RecQ::kValid) || RecFlag(rec_, RecQ::kCleanedUp) || RecFlag(rec_, RecQ::kTerminated)) return;
    py::object cease = CeaseOf(rec_);
    py::object stat = StaticOf(rec_);
    py::object name = BadgeName(BadgeOfStatic(stat));
    if (Has(fw, key_) || Has(xt, key_) || Has(finished, key_)) return;
    if (cease.is_none()) {
      if (NameAt(name) < 0) {
        waitingNames.push_back(name);
        waitingIds.push_back(key_);
      }
      return;
    }
    if (!CeaseValid(cease) || CeaseFlag(cease, CeaseQ::kDeceased) || CeaseFlag(cease, CeaseQ::kEndingCease)) {
      finished.push_back(key_);
      Unwait(name);
      return;
    }
    Unwait(name);
    if (!pyx::Equal(CeaseState(cease), cstate_)) return;
    (StaticXTask(stat) ? xt : fw).push_back(key_);
  }
};

// The start tick of a record's stopwatch (the oldest possible without one).
int64_t StartTicks(py::handle rec_) {
  static const pyx::Hop<_StopWatch> hop("startTimeTicksUS");
  py::object sw = StopWatchOf(rec_);
  if (const _StopWatch* w = hop.Native(sw)) {
    const std::optional<int64_t> t = w->startTimeTicksUS();
    return t ? *t : std::numeric_limits<int64_t>::min();
  }
  py::object t = pyx::IsNone(sw) ? py::object(py::none()) : pyx::Attr(sw, hop.name());
  return PyLong_Check(t.ptr()) ? pyx::IndexAsInt64(t) : std::numeric_limits<int64_t>::min();
}

}  // namespace

py::object _LcMonitorImpl::_GetCeaseTLBLists(py::handle cstate_, bool bRSorted_) {
  const auto none2 = [] { return py::make_tuple(py::none(), py::none()); };
  if (!isValid()) return none2();
  const int64_t step = Budget("_GetPerSingleStepWaitTimespanMS", _GetPerSingleStepWaitTimespanMS());
  const int64_t total = Budget("_GetPerShutdownPhaseTotalWaitTimespanMS", _GetPerShutdownPhaseTotalWaitTimespanMS());
  const int64_t limit = step > 0 ? total / step : 0;
  const int64_t reportPeriod = 2 * Budget("_GetPerShutdownRequestWaitTimespanMS", _GetPerShutdownRequestWaitTimespanMS());
  const bool releaseMode = plainjournalface::_IsReleaseModeEnabled();
  const bool managedByMR = _isCsdsManagedByMR();

  CeaseWait w;
  bool running = true;
  // One look at the records: false when the table's lock is gone.
  const auto look = [&] {
    std::vector<std::pair<int64_t, py::object>> records;
    {
      _LockKitHold hold(md_);
      if (!hold.owns()) return false;
      for (const auto& [k, r] : tt_) records.emplace_back(k, pyx::CastNew(r));
    }
    for (const auto& [k, rec] : records) w.Examine(k, rec, cstate_);
    return true;
  };
  for (int64_t counter = 0;; ++counter) {
    running = _isCsdsRunning();
    if (!running) break;
    if (!look()) return none2();
    if (w.waitingNames.empty()) break;
    if (counter >= limit) {
      // Logged in every mode: a wait that times out is never silent.
      report::UrgentWarning(
          _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_LcMonitorImpl_TID_003,
                                        {std::to_string(w.waitingNames.size())}),
          true);
      std::vector<py::object> late;
      {
        _LockKitHold hold(md_);
        if (!hold.owns()) return none2();
        for (int64_t id : w.waitingIds) {
          py::object rec = Filed(ix_, id);
          if (!rec) continue;
          if (py::object cease = CeaseOf(rec); !cease.is_none()) late.push_back(cease);
        }
      }
      for (py::object& cease : late) CeaseUpdate(cease, true);
      break;
    }
    if (managedByMR) {
      // Without a main record or its cease record there is no counter to move.
      py::object cease = CeaseOf(_mainTLB());
      if (!cease.is_none()) CeaseCount(cease);
    }
    if (counter > 0 && reportPeriod > 0 && (counter * step) % reportPeriod == 0) {
      std::string text = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_LcMonitorImpl_TID_004,
                                                       {std::to_string(w.waitingIds.size())});
      if (releaseMode) text += _CommonDefines::_CHAR_SIGN_DOT;
      plainjournalface::_LogInfo(text);
    }
    // The step lasts its whole span by the steady clock (the counts above, the time-out and
    // the main task's alive counter go by steps), but a task that files its cease record
    // (a task state change) is looked at at once: the wait ends when the last one came.
    const auto stepEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(step);
    bool done = false;
    for (;;) {
      const uint64_t seen = jobstate::Epoch();
      const auto now = std::chrono::steady_clock::now();
      if (now >= stepEnd ||
          !jobstate::AwaitChange(seen, std::chrono::ceil<std::chrono::milliseconds>(stepEnd - now)))
        break;
      running = _isCsdsRunning();
      if (!running) break;
      if (!look()) return none2();
      if ((done = w.waitingNames.empty())) break;
    }
    if (!running || done) break;
  }
  if (!running) return none2();

  _LockKitHold hold(md_);
  if (!hold.owns()) return none2();
  const auto build = [&](const std::vector<int64_t>& ids_) -> py::object {
    std::vector<std::pair<int64_t, py::object>> recs;
    for (int64_t id : ids_) {
      if (py::object rec = Filed(ix_, id)) recs.emplace_back(bRSorted_ ? StartTicks(rec) : 0, rec);
    }
    if (recs.empty()) return py::none();
    // Latest start first; records that started together keep their order.
    if (bRSorted_) std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    py::list out;
    for (const auto& [ticks, rec] : recs) out.append(CeaseOf(rec));
    return out;
  };
  py::object xt = build(w.xt);
  return py::make_tuple(build(w.fw), xt);
}

}  // namespace qyr
