// The dispatcher's run cycle: the back log retried every 20 ms on the service's own task.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace corerelay;

namespace {

// A back-logged message lost to a full back log (its drop has a line of its own, not the
// receivers' tally), counted for the live view for each receiver of `targets_`.
void CountDrops(py::handle targets_) {
  if (targets_.is_none()) return;
  for (py::handle t : targets_) {
    long long v = 0;
    if (py::object tid = AgentTaskID(t); msgids::PlainInt64(tid.ptr(), v)) jobtally::DroppedFor(v, 1);
  }
}

// The order of the retries: by message unique id, as its absolute value (the creation
// order: framework messages carry their number negated), ties in queue order.
int64_t RetryOrder(py::handle entry_) {
  const int64_t uid = pyx::IndexAsInt64(EntryParts(entry_).Field(_DispBackJournalItem::kUid, "_msgUID"_n));
  return uid == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : std::llabs(uid);
}

// An entry that leaves the back log ends here (not left to the collector), the runtime's
// own kept for the next back-logged message.
void Done(py::object& entry_) {
  EntryParts(entry_).CleanUp();
  _DispBackJournalItem::Recycle(std::move(entry_));
}

// Entries that leave the back log unretried as the service ends: counted for their
// receivers.
void Discard(std::vector<py::object>& batch_, size_t from_, DropTally& dropped_) {
  for (size_t i = from_; i < batch_.size(); ++i) {
    dropped_.CountEntry(batch_[i]);
    Done(batch_[i]);
  }
}

// A receiving runnable whose external queue is still full: its messages go on waiting
// without a push that its queue could only refuse again (and warn about each cycle).
bool QueueStillFull(py::handle agent_) {
  static const pyx::Hop<_AbsRunnable> hop("_xqueue");
  // A runnable whose class keeps the runtime's query is one without the cast's look.
  const _AbsRunnable* r = hop.Native(agent_);
  if (!r && !letterstate::As<_AbsRunnable>(agent_)) return false;
  py::object xq = r ? r->_xqueue() : pyx::Attr(agent_, hop.name());
  if (const _CoreFifo* q = _CoreFifo::Exactly(xq)) return q->isFull();
  return !xq.is_none() && pyx::Attr(xq, "isFull"_n, pyx::truth);  // a queue of another class answers itself
}

// The entry's targets become `retry_` (the old list emptied in place), without counting a
// failed cycle against them. An entry of another class is asked through its own update.
// Answers whether the targets are `retry_` as it was given.
bool KeepWaiting(py::handle entry_, _DispBackJournalItem* own_, py::list retry_) {
  if (_DispBackJournalItem* e = own_ ? own_ : _DispBackJournalItem::FromPy(entry_)) {
    e->KeepTargets(retry_);
    return true;
  }
  pyx::CallAttr(entry_, "_UpdateDispTargetList"_n, retry_);
  return false;
}

}  // namespace

bool _CoreRelay::QuietPause(int64_t periodMS_) {
  // Not on the main thread (signals arrive in short slices there) nor without a period.
  if (periodMS_ <= 0 || PyGILState_GetThisThreadState() == nullptr || _PyOS_IsMainThread()) return false;
  // Read before the looks, its own state among them: a stop requested after the cycle's
  // state test ends the pause at once instead of being slept through.
  const uint64_t epoch = jobstate::Epoch();
  if (_isInvalid() || _isInLcCeaseMode() || !_isRunning()) return false;
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) return false;  // its cycles count now
  py::object iqObj = f_.Get(kIq);
  _CoreFifo* iq = _CoreFifo::Exactly(iqObj);
  if (!iq) return false;
  if (iq->qsize() != 0) {
    // Messages wait in the back log: retried at the period, or at once when a receiver
    // takes messages out of its queue (room for them).
    relayroom::AwaitKick(std::chrono::milliseconds(periodMS_));
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  const py::object own = _dTask();
  {
    pyx::GilRelease nogil;  // the queue object stays alive with `iqObj`, the task with `own`
    // One wait for the whole pause: a message, a change of its own task's state (a stop
    // request) or of a task with a registration (the purge's looks), of what every task
    // looks at or a step of the stop or shutdown (the service takes part in it) ends it at
    // once.
    iq->WaitForArrivalOrChange(std::chrono::milliseconds(periodMS_) * kQuietPeriods, epoch,
                               own.is_none() ? nullptr : own.ptr(), true);
  }
  // The periods the pause stood for, as the purge counts them.
  const int64_t waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  cyclesSincePurge_ += static_cast<int>(std::clamp<int64_t>(waited / periodMS_ + 1, 1, kQuietPeriods)) - 1;
  return true;
}

bool _CoreRelay::_RunExecutable() {
  if (!_isRunning()) return false;
  if (std::shared_ptr<_HCDRS> ssm = _fwSSM(); ssm && ssm->hpDrsAA()) {
    if (!ssm->hpDrsAB()) ssm->_HMDrsBA();
    return false;
  }
  // The registry guards itself: no lock of the dispatcher for its purge. Its cards are
  // walked when a task's state has changed since the last walk, when a look-up met an
  // invalid target, and otherwise about once a second: an idle framework costs nothing.
  if (py::object tr = f_.Get(kTr); !tr.is_none()) {
    auto& reg = tr.cast<_DispatchRegistry&>();
    const uint64_t epoch = jobstate::Epoch();
    const bool seen = reg.TakeSawInvalid();
    if (epoch != purgedAt_ || seen || ++cyclesSincePurge_ >= kPurgeEvery) {
      purgedAt_ = epoch;
      cyclesSincePurge_ = 0;
      reg._DropInvalidTargets();
    }
  }

  _LockKitHold hold(relaydir::Unowned(dataLock_.get()));
  if (!hold.owns() || closed_.load()) return false;
  auto [iamObj, p, iqObj] = f_.GetSome(kIam, kP, kIq);
  if (iamObj.is_none() || iqObj.is_none()) return false;
  _DeliveryRetryMap& iam = iamObj.cast<_DeliveryRetryMap&>();
  _CoreFifo& iq = iqObj.cast<_CoreFifo&>();
  // Messages whose receiver ended meanwhile, and those the service's end leaves behind.
  DropTally dropped(DropTally::EWhy::eReceiverEnded);
  DropTally left(DropTally::EWhy::eDispatcherEnded);

  const int64_t n = iq.qsize();
  if (n < 1) {
    relayroom::SetBackLogHolds(false);
    ClearList(p);
    return _isRunning();
  }
  // Entries that left the back log by the end of the cycle are room for a waiting sender.
  struct Room {
    _CoreFifo& iq;
    int64_t before = 0;
    ~Room() {
      const int64_t after = iq.qsize();
      relayroom::SetBackLogHolds(after > 0);
      if (after < before) relayroom::Made();
    }
  } room{iq, n};
  // The entries counted, taken in one access.
  std::vector<py::object> batch = iq.PopSomeNowait(static_cast<size_t>(n));
  if (batch.empty()) return _isRunning();
  std::vector<std::pair<int64_t, py::object>> keyed;
  for (py::object& e : batch) keyed.emplace_back(RetryOrder(e), std::move(e));
  // Mostly in order already (entries go back in the order they were retried).
  const auto byOrder = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(keyed.begin(), keyed.end(), byOrder)) std::stable_sort(keyed.begin(), keyed.end(), byOrder);
  batch.clear();
  for (auto& k : keyed) batch.push_back(std::move(k.second));

  // As for a dispatch: the service's state tests of the cycle answer from one read while no
  // state change is counted, its run-state record read once (it is set at the construction).
  const basestepper::KnownStateScope known(*this);
  const _HCDRS* ssm = runState_.get();
  py::list pending;
  // Receivers whose retry failed in this cycle: their later entries wait without a push,
  // so that no newer message overtakes the one that is waiting.
  py::set failed;
  std::vector<py::object> retryIDs;  // an entry's receivers still waiting, in its list's order
  // Entries of the runtime's class that go back to the back log, put back together at the
  // next step that may reach beyond the dispatcher (a push, a warning, a rebuild, a
  // clean-up) and at the end: the queue's order and its warnings come as entry by entry.
  struct Back {
    py::handle e;
    bool kept = false;
    std::vector<py::object> ids;
  };
  std::vector<Back> back;
  std::vector<py::object> backObjs;
  auto waiting = [&](const py::object& tid_) {
    if (!Contains(pending, tid_)) pending.append(tid_);
  };
  // An entry back in the back log: its receivers are listed as waiting (those of its
  // targets `left_` when its own update made them).
  auto wentBack = [&](bool kept_, const std::vector<py::object>& ids_, py::handle left_) {
    if (kept_) {
      for (const py::object& tid : ids_) waiting(tid);
    } else {
      for (py::handle dt : left_) waiting(AgentTaskID(dt));
    }
  };
  // A refused entry is lost with a warning (the queue's count, its receivers, its header).
  auto refused = [&](py::object& entry_) {
    const EntryParts rp(entry_);
    py::object left = rp.Field(_DispBackJournalItem::kAt, "_dispatchTargets"_n);
    py::object msg = rp.Message();
    CountDrops(left);
    Warn(K::eLogMsg_CoreRelay_TID_003, {py::int_(iq.qsize()), py::str(JoinedTaskIDs(left)),
                                        msg.is_none() ? msg : letterview::Letter(msg).header()});
    Done(entry_);
  };
  auto flush = [&]() {
    if (back.empty()) return;
    std::vector<Back> now;
    now.swap(back);
    backObjs.clear();
    for (const Back& b : now) backObjs.push_back(py::reinterpret_borrow<py::object>(b.e));
    const size_t stored = iq.PushSomeNowait(backObjs);
    for (size_t k = 0; k < now.size(); ++k) {
      if (k < stored || iq.PushNowait(now[k].e)) {
        const py::object left =
            now[k].kept ? py::object() : EntryParts(now[k].e).Field(_DispBackJournalItem::kAt, "_dispatchTargets"_n);
        wentBack(now[k].kept, now[k].ids, left);
      } else {
        refused(backObjs[k]);
      }
    }
    backObjs.clear();
  };
  // What waits to go back is put back before an error leaves the cycle, as it was before.
  try {
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!Serving(ssm)) {
        flush();
        Discard(batch, i, left);
        break;
      }
      // Per entry as per dispatch: a receiver's target test and the test before its push
      // read its operating state once.
      relaydir::OperatingPerDispatch operating;
      py::handle e = batch[i];
      const EntryParts ep(e);
      // An entry of the runtime's own class that carries the message's image hands it to a
      // receiver that keeps the runtime's push, as the dispatch does; the dump to any other.
      const _DispBackJournalItem* own = ep.own ? ep.own : _DispBackJournalItem::FromPy(e);
      const std::shared_ptr<const letterview::Image> img = own ? own->Image() : nullptr;
      // The message rebuilt only where something reads it: a receiver handed the message
      // itself, a warning's header (with an image every receiver that keeps the push is
      // handed the image alone). An entry class of its own is asked for it as before.
      if (!ep.own) flush();  // an entry class of its own answers in Python
      py::object m;
      if (!img || !ep.own) {
        flush();
        m = ep.Message();
        if (m.is_none()) {
          Done(batch[i]);  // the rebuild reported
          continue;
        }
      }
      auto message = [&]() -> py::object {
        if (!m) {
          flush();
          m = ep.Message();
        }
        return m;
      };
      auto header = [&]() -> py::object {
        py::object msg = message();
        return msg.is_none() ? msg : letterview::Letter(msg).header();
      };
      using F = _DispBackJournalItem::Field;
      // The dump's bytes only for a receiver that is handed the dump (made once per entry).
      py::object msgArgMade;
      auto msgArg = [&]() -> py::object {
        if (!msgArgMade) {
          py::object d = ep.Field(F::kDm, "_msgDump"_n);
          msgArgMade = d.is_none() ? d : Bytes(d);
        }
        return msgArgMade;
      };
      // The payload's arguments of a push: an entry of the runtime's class whose fields need
      // no Python to read makes them at its first push (an entry that only waits, none).
      py::object bCustom, pldArg, desCb;
      auto pushArgs = [&]() {
        if (bCustom) return;
        bCustom = ep.Field(F::kBC, "_bCustomPayload"_n);
        py::object pld = ep.Field(F::kDp, "_pldDump"_n);
        pldArg = (!pld.is_none() && pyx::Truth(bCustom)) ? Bytes(pld) : pld;
        desCb = ep.Field(F::kCb, "_customDesCallback"_n);
      };
      if (!ep.own) {
        pushArgs();
      } else {
        const py::object bc = ep.own->Get(F::kBC), dp = ep.own->Get(F::kDp);
        const bool plain = (bc.is_none() || PyBool_Check(bc.ptr())) && (dp.is_none() || PyBytes_CheckExact(dp.ptr()));
        if (!plain) pushArgs();
      }

      py::list retry;
      retryIDs.clear();
      bool pushed = false;
      const py::list targets(ep.Field(F::kAt, "_dispatchTargets"_n));
      // The service ends right after a push: the message stays undelivered for the
      // receivers still waiting, the one just refused and those after it.
      auto endsAfterPush = [&](size_t at_, bool refused_) {
        flush();
        for (py::handle w : retry) left.Count(w);
        const size_t size = static_cast<size_t>(PyList_GET_SIZE(targets.ptr()));
        for (size_t k = refused_ ? at_ : at_ + 1; k < size; ++k) left.Count(PyList_GET_ITEM(targets.ptr(), k));
        Done(batch[i]);
        Discard(batch, i + 1, left);
        return false;
      };
      for (size_t at = 0; at < static_cast<size_t>(PyList_GET_SIZE(targets.ptr())); ++at) {
        const py::handle dt = PyList_GET_ITEM(targets.ptr(), at);
        const TargetParts tp(dt);
        const py::object& agent = tp.agent;
        py::object tid = tp.IsValid(dt) ? relaydir::AgentTaskID(agent) : py::object(py::none());
        if (tid.is_none()) {
          flush();
          Warn(K::eLogMsg_CoreRelay_TID_005, {header()});
          dropped.Count(dt);
          continue;
        }
        if (!relaydir::AgentOperating(agent)) {
          flush();
          Warn(K::eLogMsg_CoreRelay_TID_002, {tid, header()});
          dropped.Count(dt);
          iam._RemoveTask(tid);
          continue;
        }
        if (Contains(failed, tid) || QueueStillFull(agent)) {
          retry.append(dt);
          retryIDs.push_back(tid);
          failed.add(tid);
          continue;
        }
        static const pyx::Hop<_AbsRunnable> push("_PushMessage");
        flush();
        pushArgs();
        pushed = true;
        bool abort, nok;
        if (_AbsRunnable* r = img ? push.Native(agent) : nullptr) {
          const _EExecutionCmdID res = r->PushImage(m, img, py::none(), pldArg, bCustom, desCb, tp.Callback(dt));
          abort = xcmd::IsAbort(res);
          nok = !abort && xcmd::IsNOK(res);
          if (!Serving(ssm)) return endsAfterPush(at, abort || nok);
        } else {
          py::object opRes = pyx::Attr(agent, push.name())(message(), msgArg(), pldArg, py::arg("bCustomPL_") = bCustom,
                                                           py::arg("customDesCB_") = desCb,
                                                           py::arg("callback_") = tp.Callback(dt));
          abort = pyx::Attr(opRes, "isAbort"_n, pyx::truth);
          nok = !abort && pyx::Attr(opRes, "isNOK"_n, pyx::truth);
          if (!Serving(ssm)) return endsAfterPush(at, abort || nok);
        }
        if (abort) {
          iam._UpdateMap(tid);
          Warn(K::eLogMsg_CoreRelay_TID_013, {tid, header()});
          dropped.Count(dt);
        } else if (nok) {
          iam._UpdateMap(tid);
          if (relaydir::AgentOperating(agent)) {
            // Its queue is full: the message waits for it, however long it takes.
            retry.append(dt);
            retryIDs.push_back(tid);
            failed.add(tid);
          } else {
            Warn(K::eLogMsg_CoreRelay_TID_002, {tid, header()});
            dropped.Count(dt);
          }
        } else {
          iam._RemoveTask(tid);
        }
      }

      if (retry.empty()) {
        flush();
        Done(batch[i]);
        continue;
      }
      // The receivers still waiting stay the entry's targets; none is given up while it
      // operates (a full queue only delays the message).
      // An entry of the runtime's own class whose every receiver still waits without a push
      // keeps its list.
      const bool unchanged = ep.own && !pushed && PyList_GET_SIZE(retry.ptr()) == PyList_GET_SIZE(targets.ptr());
      if (!ep.own) flush();
      const bool kept = unchanged || KeepWaiting(e, ep.own, retry);
      py::object left = ep.Field(F::kAt, "_dispatchTargets"_n);
      if (left.is_none()) {
        flush();
        Done(batch[i]);
        continue;
      }
      if (ep.own) {
        back.push_back(Back{e, kept, kept ? retryIDs : std::vector<py::object>()});
        continue;
      }
      if (iq.PushNowait(e)) {
        wentBack(kept, retryIDs, left);
      } else {
        CountDrops(left);
        Warn(K::eLogMsg_CoreRelay_TID_003, {py::int_(iq.qsize()), py::str(JoinedTaskIDs(left)), header()});
        Done(batch[i]);
      }
    }
  } catch (...) {
    flush();
    throw;
  }
  flush();
  ClearList(p);
  pyx::CallAttr(p, "extend"_n, pending);
  return _isRunning();
}

}  // namespace qyr
