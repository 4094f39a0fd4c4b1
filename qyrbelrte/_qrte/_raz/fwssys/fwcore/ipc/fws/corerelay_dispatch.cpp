// Message dispatch on the sender's thread, and the rebuilding of a message from its dumps.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corecargo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <algorithm>
#include <utility>

namespace qyr {

using namespace corerelay;

namespace {


// The payload of a message that travels apart from its dump: taken off the message while
// the message is serialised and the receivers are served, and put back before the
// dispatch answers, on every way out. A runtime message lets go of it and takes it back as
// it was; any other message is asked with `AttachPayload`.
class Apart {
  // An application message of exactly the runtime's class without the cast through the root.
  static _LetterParts* PartsOf(py::handle msg_) {
    if (_LetterCore* l = pyx::As<_LetterCore>(msg_, pyx::exactly)) return l;
    return letterstate::As<_LetterParts>(msg_);
  }

 public:
  explicit Apart(py::handle msg_) : msg_(py::reinterpret_borrow<py::object>(msg_)), parts_(PartsOf(msg_)) {}
  // A way out by an exception puts it back as well; what that raises is shown, not thrown.
  ~Apart() {
    if (!taken_) return;
    pyx::GiveAtScopeEnd("while putting a message's payload back", msg_, [this] { PutBack(); });
  }
  Apart(const Apart&) = delete;
  Apart& operator=(const Apart&) = delete;

  py::object Take() {
    if (parts_) {
      pld_ = parts_->TakePayload();
    } else {
      pld_ = pyx::CallAttr(msg_, "AttachPayload"_n, py::none());
    }
    taken_ = true;
    return pld_;
  }
  // Puts the payload back now (once).
  void PutBack() {
    if (!taken_) return;
    taken_ = false;
    if (parts_) {
      parts_->PutPayload(pld_);
    } else if (!pyx::ExitSafeCallMethod(msg_, "AttachPayload", pld_)) {
      throw py::error_already_set();
    }
  }

 private:
  py::object msg_;
  _LetterParts* parts_ = nullptr;
  py::object pld_ = py::none();
  bool taken_ = false;
};

// The targets of a dispatch, their list's storage kept on the thread for its next dispatch
// (one nested in it, from a receiver's own push, makes its own). Emptied at each end, so
// the thread's exit frees only the storage.
struct KeptTargets {
  std::vector<py::object> v;
  bool busy = false;
};
thread_local KeptTargets tTargets;

class TargetList {
 public:
  TargetList() : kept_(&tTargets) {
    if (kept_->busy) {
      kept_ = nullptr;
    } else {
      kept_->busy = true;
    }
  }
  ~TargetList() {
    if (!kept_) return;
    // A release that runs Python and dispatches again finds the list still taken.
    kept_->v.clear();
    kept_->busy = false;
  }
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;
  std::vector<py::object>& get() { return kept_ ? kept_->v : own_; }

 private:
  KeptTargets* kept_ = nullptr;
  std::vector<py::object> own_;
};

// The runtime's own back-log entry class.
py::handle OwnEntryClass() {
  static const py::handle own = py::detail::get_type_handle(typeid(_DispBackJournalItem), false);
  return own;
}

}  // namespace

// ---- message reconstruction -------------------------------------------------------------

py::object _CoreRelay::_DeserializeMsg(py::handle bXMsg_, py::handle msgUID_, py::handle msgDump_,
                                       py::handle pldDump_, py::handle bCustomPL_, py::handle customDesCB_) {
  const py::object uid = py::reinterpret_borrow<py::object>(msgUID_);
  py::object payload;
  if (!pldDump_.is_none()) {
    if (pyx::Truth(bCustomPL_)) {
      try {
        payload = py::reinterpret_borrow<py::object>(customDesCB_)(pldDump_);
      } catch (py::error_already_set& e) {
        UserError(EC::UE_00056, K::eLogMsg_CoreRelay_TID_010, {uid, e.value()});
        return py::none();
      }
      if (!pyx::IsInstance(payload, pyx::ApiAttr("IPayload")) || !pyx::Attr(payload, "isValidPayload", pyx::truth)) {
        UserError(EC::UE_00057, K::eLogMsg_CoreRelay_TID_011, {uid});
        return py::none();
      }
    } else {
      payload = py::reinterpret_borrow<py::object>(pldDump_);
    }
  }
  py::object msg = pyx::Truth(bXMsg_) ? _SerDes::DeserializeData(msgDump_, true) : _CoreLetter::DeserializeFwMsg(msgDump_);
  if (msg.is_none()) {
    UserError(EC::UE_00058, K::eLogMsg_CoreRelay_TID_009, {uid});
    return msg;
  }
  if (payload) pyx::CallAttr(msg, "AttachPayload"_n, payload);
  return msg;
}

// ---- dispatch -------------------------------------------------------------------------------

bool _CoreRelay::_DispatchMessage(py::handle msg_) { return Dispatch(letterview::Letter(msg_), false); }

bool _CoreRelay::DispatchSent(const letterview::Letter& msg_) { return Dispatch(msg_, msg_.own()); }

bool _CoreRelay::TakesRouted() const {
  return !closed_.load() && retries_ && retries_->IsEmpty() && !relayroom::BackLogHolds() && !_isInvalid() &&
         Serving(runState_.get());
}

py::object _CoreRelay::RoutedTarget(py::handle target_, py::handle agent_) {
  const TargetParts tp(target_);
  static const pyx::Hop<_AbsRunnable> push("_PushMessage");
  if (tp.agent.ptr() != agent_.ptr() || !tp.IsValid(target_) || !relaydir::AgentOperating(tp.agent) ||
      !push.Native(tp.agent) || !tp.Callback(target_).is_none())
    return py::none();
  return tp.TaskID();
}

bool _CoreRelay::RoutedTargets(py::handle header_, std::vector<py::object>& targets_,
                               std::vector<py::object>& agents_) const {
  if (closed_.load() || !registry_ || !registry_->DispatchTargets(header_, targets_)) return false;
  for (const py::object& t : targets_) agents_.push_back(TargetParts(t).agent);
  return true;
}

bool _CoreRelay::Dispatch(const letterview::Letter& msg_, bool bOwnChecked_) {
  // A receiver's operating test answered once for the target tests of this dispatch.
  relaydir::OperatingPerDispatch operating;
  // The service's running test before and after each push: `RunningNow`.
  const _HCDRS* ssm = runState_.get();
  // Why a refusal refused, for the sender's report (the last receiver's reason).
  relayroom::SendNote& note = relayroom::Note();
  note.why = relayroom::Refusal::kDispatcherDown;
  if (!HelperA(msg_, bOwnChecked_, ssm)) return false;
  note.why = relayroom::Refusal::kNone;
  // A refusal that reported its own cause (a payload's serialiser) leaves none.
  const bool ok = HelperB(msg_, ssm);
  if (ok) note.why = relayroom::Refusal::kNone;
  return ok;
}

bool _CoreRelay::HelperA(const letterview::Letter& msg, bool bOwnChecked_, const _HCDRS* ssm_) {
  // A send has just found messaging enabled (its policy is frozen while tasks run).
  if (!bOwnChecked_ && corecommons::_WarnOnDisabledSubsysMsg()) return false;
  if (_isInvalid() || _isInLcCeaseMode() || !RunningNow() || SwitchedOn(ssm_)) {
    report::Fatal(EC::VFE_00063);
    return false;
  }
  // A valid message of the runtime's class keeps the header it was made with.
  const bool bad = bOwnChecked_ ? !msg.isValid()
                                : (!msg.own() && !py::isinstance<_ICoreLetter>(msg.obj())) || !msg.isValid() || msg.isInternalMsg();
  if (bad) {
    report::Fatal(EC::VFE_00064);
    return false;
  }
  return true;
}

bool _CoreRelay::HelperB(const letterview::Letter& msg, const _HCDRS* ssm_) {
  // B. The payload: left in the message (none, or marshalled with it), or handed on apart:
  // as it is (no marshalling) or serialised by its own class.
  const py::handle msg_ = msg.obj();
  Apart apart(msg_);
  py::object pldOrig = msg.payload();
  py::object pldDump = py::none(), desCb = py::none();
  bool bNonSerDes = false, bCSerDes = false;
  // A payload of plain values goes in the message's image, its state taken now as the
  // message's dump would take it, each receiver's copy made from that in C++.
  letterview::PlainPayload plain;
  if (!pldOrig.is_none()) {
    // The runtime's payload answers in C++ while its class keeps the queries; an
    // application's payload by its own.
    static const pyx::Hop<_CoreCargo> marshal("isMarshalingRequired"), custom("isCustomMarshalingRequired");
    // The gate's own payload facade answers both in C++ as well.
    bool ownMarshal = false, ownCustom = false;
    const bool own = facadeport::Get().ownPayloadSwitches(pldOrig, ownMarshal, ownCustom);
    if (!(own ? ownMarshal
              : hopkit::Truth(marshal, pldOrig, [](const _CoreCargo& c) { return pyx::Truth(c.isMarshalingRequired()); }))) {
      bNonSerDes = true;
      pldOrig = apart.Take();
    } else if (own ? ownCustom : hopkit::Truth(custom, pldOrig, [](const _CoreCargo&) { return false; })) {
      if (!msgids::FeatureSwitch("_IsCustomPayloadSerDesEnabled")) return false;
      try {
        py::object cls = py::type::of(pldOrig);
        py::object serCb = pyx::Attr(cls, "SerializePayload"_n);
        desCb = pyx::Attr(cls, "DeserializePayload"_n);
        pldDump = serCb(pldOrig);
      } catch (py::error_already_set& e) {
        UserError(EC::UE_00059, K::eLogMsg_CoreRelay_TID_007, {msg.header(), e.value()});
        return false;
      }
      if (!PyBytes_Check(pldDump.ptr())) {
        UserError(EC::UE_00060, K::eLogMsg_CoreRelay_TID_008, {msg.header()});
        return false;
      }
      bCSerDes = true;
      pldOrig = apart.Take();
    } else if (msg.own()) {
      plain = facadeport::Get().plainPayloadOf(pldOrig);
      if (plain) apart.Take();
    }
  }

  // C. The message dump, made once; an application message of shareable parts travels as
  // its image instead, its dump made only for a receiver that asks for one.
  // The runtime's own message: its header's view made once for the image and the look-up
  // (nothing runs between them); any other message's header is read after the serialiser.
  py::object header;
  std::optional<letterview::Header> view;
  std::shared_ptr<const letterview::Image> img;
  if (msg.own()) {
    header = msg.header();
    img = letterview::Image::Of(msg_, view.emplace(header), plain ? &plain : nullptr);
  }
  // A message of other parts is pickled with its payload.
  if (plain && !img) apart.PutBack();
  py::object dump = py::none();
  if (!img) {
    view.reset();
    dump = msg.isFwMsg() ? _CoreLetter::SerializeFwMsg(msg_) : _SerDes::SerializeObject(msg_, true);
    if (dump.is_none()) return false;  // the serialiser reported
    header = msg.header();
    view.emplace(header);
  }
  auto dumpNow = [&]() -> py::object {
    if (dump.is_none() && img) dump = img->Dump();
    return dump;
  };

  // D. The targets, under the registry's own lock (the registry guards itself, as for the
  // run cycle's purge): a registry cleaned up by the service's close answers none, which
  // refuses without a report as a closed service does.
  TargetList targets;
  std::vector<py::object>& allTgt = targets.get();
  if (closed_.load() || !registry_) {
    relayroom::Note().why = relayroom::Refusal::kDispatcherDown;
    return false;
  }
  if (!registry_->DispatchTargets(*view, allTgt) || allTgt.empty()) {
    if (closed_.load()) return false;
    relayroom::Note().why = relayroom::Refusal::kUnknown;
    UserError(EC::UE_00061, K::eLogMsg_CoreRelay_TID_001, {header});
    return false;
  }
  // The rest of a kept fan-out's broadcast: the receivers it pushed into already are left out.
  if (const std::vector<PyObject*>* served = std::exchange(relayroute::ServedNow().targets, nullptr)) {
    std::erase_if(allTgt, [&](const py::object& t_) {
      return std::find(served->begin(), served->end(), t_.ptr()) != served->end();
    });
    if (allTgt.empty()) return false;
  }

  // E. Delivery, under the data lock to the end; what the close cleans up stays as it is
  // while the lock is held and the service is not closed.
  _LockKitHold hold(relaydir::Unowned(dataLock_.get()));
  if (!hold.owns() || closed_.load() || !retries_ || !backLog_) return false;
  _DeliveryRetryMap& iam = *retries_;
  _CoreFifo& iq = *backLog_;
  const py::handle p = waiting_.ptr();

  const bool multi = allTgt.size() >= 2;
  // The dump every receiver that asks for one gets (made when first needed).
  py::object msgArgMade;
  auto msgArg = [&]() -> py::object {
    if (!msgArgMade) {
      py::object d = dumpNow();
      msgArgMade = d.is_none() || !multi ? d : Bytes(d);
    }
    return msgArgMade;
  };
  py::object pldArg = py::none(), bCustom = py::none(), blPld = py::none();
  if (bNonSerDes) {
    pldArg = blPld = pldOrig;
    bCustom = py::bool_(false);
  } else if (bCSerDes) {
    pldArg = multi ? Bytes(pldDump) : pldDump;
    blPld = pldDump;
    bCustom = py::bool_(true);
  }

  int64_t numPushed = 0;
  // The receivers the message waits for in the back log, and their retry marks: made for
  // the first one.
  py::object lstP, retryMap;
  auto wait = [&](py::handle dt_, py::handle atid_, int mark_) {
    if (!lstP) {
      lstP = py::list();
      retryMap = py::dict();
    }
    if (PyList_Append(lstP.ptr(), dt_.ptr()) != 0 || PyDict_SetItem(retryMap.ptr(), atid_.ptr(), py::int_(mark_).ptr()) != 0)
      throw py::error_already_set();
  };
  static pyx::Hop<_AbsRunnable> push("_PushMessage");
  // A send whose way is recorded: the one push of its image into a runtime receiver.
  const bool imaged = relayroute::Armed() && img && !bNonSerDes && !bCSerDes;
  // A broadcast whose way is recorded: every push of its image, each into a runtime receiver.
  relayroute::Record* const fan = imaged && relayroute::Now().broadcast ? &relayroute::Now() : nullptr;
  const bool recording = imaged && !fan && allTgt.size() == 1;
  bool recorded = false;
  size_t fanned = 0;
  for (const py::object& dtRef : allTgt) {
    const py::handle dt = dtRef;
    if (!Serving(ssm_)) return false;
    const TargetParts tp(dt);
    const py::object& dagt = tp.agent;
    py::object atid = tp.IsValid(dt) ? tp.TaskID() : py::object(py::none());
    relayroom::SendNote& note = relayroom::Note();
    if (atid.is_none()) {
      note.why = relayroom::Refusal::kNotRunning;
      UserError(EC::UE_00150, K::eLogMsg_CoreRelay_TID_005, {header});
      continue;
    }
    if (!relaydir::AgentOperating(dagt)) {
      note.why = relayroom::Refusal::kNotRunning;
      UserError(EC::UE_00151, K::eLogMsg_CoreRelay_TID_002, {atid, header});
      iam._RemoveTask(atid);
      continue;
    }
    if (Contains(p, atid)) {
      // Messages are waiting for it: this one goes behind them.
      note.why = relayroom::Refusal::kBackLogFull;
      wait(dt, atid, iam._IsThresholdReached(atid) ? 2 : 0);
      continue;
    }
    bool abort, nok;
    py::object cb = tp.Callback(dt);
    bool native = false;
    // A waiting send's try to its one receiver that nothing waits for in the back log awaits
    // room in the receiver's queue (until its last try): it leaves the shared back log to
    // the senders that do not wait, and goes without the dispatcher's retry.
    const _AbsRunnable* awaits = nullptr;
    uint64_t roomSeen = 0;
    if (_AbsRunnable* r = push.Native(dagt)) {
      if (note.waits && note.quiet && !multi) {
        awaits = r;
        roomSeen = relayroom::Seen(r);
      }
      // The runnable's own push, in C++: the image where there is one, else the dump.
      py::object arg = img ? py::object(py::none()) : msgArg();
      const _EExecutionCmdID res = r->PushImage(msg_, img, arg, pldArg, bCustom, desCb, cb);
      if (!Serving(ssm_)) return false;
      native = true;
      abort = xcmd::IsAbort(res);
      nok = !abort && xcmd::IsNOK(res);
    } else {
      py::object arg = msgArg();
      if (arg.is_none()) return false;  // the serialiser reported
      py::object opRes = pyx::Attr(dagt, push.name())(msg_, arg, pldArg, py::arg("bCustomPL_") = bCustom,
                                                      py::arg("customDesCB_") = desCb, py::arg("callback_") = cb);
      if (!Serving(ssm_)) return false;
      abort = pyx::Attr(opRes, "isAbort", pyx::truth);
      nok = !abort && pyx::Attr(opRes, "isNOK", pyx::truth);
    }
    if (abort) {
      note.why = relayroom::Refusal::kReceiverRefused;
      iam._UpdateMap(atid);
      UserError(EC::UE_00152, K::eLogMsg_CoreRelay_TID_013, {atid, header});
    } else if (nok) {
      if (!relaydir::AgentOperating(dagt)) {
        note.why = relayroom::Refusal::kNotRunning;
        iam._UpdateMap(atid);
        UserError(EC::UE_00152, K::eLogMsg_CoreRelay_TID_013, {atid, header});
      } else if (awaits) {
        note.why = relayroom::Refusal::kQueueFull;
        note.roomKey = awaits;
        note.roomSeen = roomSeen;
      } else {
        note.why = relayroom::Refusal::kQueueAndBackLogFull;
        // A receiver that operates but whose queue is full keeps the message in the back log
        // until it takes it or ends, however many refusals it has counted (the map warns once
        // at its limit): a message accepted here is never dropped in silence.
        iam._UpdateMap(atid);
        wait(dt, atid, 1);
      }
    } else {
      ++numPushed;
      iam._RemoveTask(atid);
      if (recording && native) {
        relayroute::Record& rec = relayroute::Now();
        rec.target = dtRef;
        rec.atid = atid;
        rec.receiver = dagt;
        rec.callback = cb;
        rec.image = img;
        rec.payload = static_cast<bool>(plain);
        relayroute::NoteClass(dt);
        relayroute::NoteClass(dagt);
        recorded = true;
      } else if (fan && native && cb.is_none()) {
        fan->fan.push_back({dtRef, atid, dagt});
        relayroute::NoteClass(dt);
        relayroute::NoteClass(dagt);
        ++fanned;
      }
    }
  }
  if (recorded && numPushed == 1 && !lstP) relayroute::Note(relayroute::kPushed);
  if (fan && fanned == allTgt.size() && numPushed == static_cast<int64_t>(fanned) && !lstP) {
    fan->image = img;
    fan->payload = static_cast<bool>(plain);
    relayroute::Note(relayroute::kPushed);
  }

  // F. The back log.
  bool backLogged = false;
  if (lstP) {
    // Made through the class attribute, as the run cycle and a subclass see the entry. An
    // entry of exactly the runtime's class keeps the image alone: its dump is made when read.
    int64_t limit = 0;
    const bool ownRecords = OwnRecords(limit);
    py::object entryCls = ownRecords ? py::reinterpret_borrow<py::object>(OwnEntryClass())
                                     : pyx::Attr(PyClass(), "_DispBackJournalItem"_n);
    const bool ownCls = entryCls.ptr() == OwnEntryClass().ptr();
    const bool dumpLater = img && ownCls;
    py::object blDump = dumpLater ? py::object(py::none()) : dumpNow();
    if (!dumpLater && blDump.is_none()) return numPushed > 0;  // the serialiser reported
    py::object isQyr = msg.own() ? py::object(py::bool_(msg.isQyrMsg())) : pyx::Attr(msg_, "isQyrMsg"_n);
    // The runtime's own class is made as its constructor makes it, without the call's
    // argument matching (an entry the run cycle emptied taken again where there is one); a
    // class put in its place is called.
    _DispBackJournalItem* made = nullptr;
    py::object bl = ownCls ? _DispBackJournalItem::Make(isQyr, msg.uniqueID(), blDump, lstP, retryMap, blPld, bCustom, desCb,
                                                        ownRecords ? std::optional<int64_t>(limit) : std::nullopt, made)
                           : entryCls(isQyr, msg.uniqueID(), blDump, lstP, retryMap, py::arg("pldDump_") = blPld,
                                      py::arg("bCustomPL_") = bCustom, py::arg("customDesCB_") = desCb);
    if (img)
      if (_DispBackJournalItem* e = made ? made : _DispBackJournalItem::FromPy(bl)) {
        if (dumpLater) {
          e->SetImageDumpLater(img);
        } else {
          e->SetImage(img);
        }
      }
    if (iq.PushNowait(bl)) {
      backLogged = true;
      relayroom::SetBackLogHolds(true);
      auto waiting = [&](py::handle atid_) {
        if (!Contains(p, atid_)) AppendTo(p, atid_);
      };
      // The runtime's own entry keeps the list and the marks as they were given: the marks'
      // keys are the list's agent task ids in its order. A class of its own is read.
      if (made) {
        Py_ssize_t pos = 0;
        PyObject *atid, *mark;
        while (PyDict_Next(retryMap.ptr(), &pos, &atid, &mark)) waiting(atid);
      } else {
        for (py::handle dt : lstP) waiting(AgentTaskID(dt));
      }
    } else {
      const std::string ids = JoinedTaskIDs(lstP);
      hopkit::CleanUpIfAny(bl);
      _DispBackJournalItem::Recycle(std::move(bl));
      // A waiting send tries again: its last try reports.
      if (!relayroom::Note().quiet) Warn(K::eLogMsg_CoreRelay_TID_003, {py::int_(iq.qsize()), py::str(ids), header});
    }
  }
  apart.PutBack();
  return numPushed > 0 || backLogged;
}

}  // namespace qyr
