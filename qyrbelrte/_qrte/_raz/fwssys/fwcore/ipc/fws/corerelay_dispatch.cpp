// Message dispatch on the sender's thread, and the rebuilding of a message from its dumps.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace qyr {

using namespace corerelay;

namespace {

py::object ApiType(const char* name_) { return pyx::ImportAttr("qyrbelrte.api", name_); }

// The payload of a message that travels apart from its dump: taken off the message while
// the message is serialised and the receivers are served, and put back before the
// dispatch answers, on every way out. A runtime message lets go of it and takes it back as
// it was; any other message is asked with `AttachPayload`.
class Apart {
 public:
  explicit Apart(py::handle msg_) : msg_(py::reinterpret_borrow<py::object>(msg_)) {}
  // A way out by an exception puts it back as well; what that raises is shown, not thrown.
  ~Apart() {
    if (!taken_) return;
    pyx::GiveAtScopeEnd("while putting a message's payload back", msg_, [this] { PutBack(); });
  }
  Apart(const Apart&) = delete;
  Apart& operator=(const Apart&) = delete;

  py::object Take() {
    if (auto* parts = letterstate::As<_LetterParts>(msg_)) {
      pld_ = parts->TakePayload();
    } else {
      pld_ = msg_.attr("AttachPayload")(py::none());
    }
    taken_ = true;
    return pld_;
  }
  // Puts the payload back now (once).
  void PutBack() {
    if (!taken_) return;
    taken_ = false;
    if (auto* parts = letterstate::As<_LetterParts>(msg_)) {
      parts->PutPayload(pld_);
    } else if (!pyx::ExitSafeCallMethod(msg_, "AttachPayload", pld_)) {
      throw py::error_already_set();
    }
  }

 private:
  py::object msg_;
  py::object pld_ = py::none();
  bool taken_ = false;
};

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
        UserError(Code::UE_00056, K::eLogMsg_CoreRelay_TID_010, {uid, e.value()});
        return py::none();
      }
      if (!pyx::IsInstance(payload, ApiType("IPayload")) || !Flag(payload, "isValidPayload")) {
        UserError(Code::UE_00057, K::eLogMsg_CoreRelay_TID_011, {uid});
        return py::none();
      }
    } else {
      payload = py::reinterpret_borrow<py::object>(pldDump_);
    }
  }
  py::object msg = pyx::Truth(bXMsg_) ? _SerDes::DeserializeData(msgDump_, true) : _CoreLetter::DeserializeFwMsg(msgDump_);
  if (msg.is_none()) {
    UserError(Code::UE_00058, K::eLogMsg_CoreRelay_TID_009, {uid});
    return msg;
  }
  if (payload) msg.attr("AttachPayload")(payload);
  return msg;
}

// ---- dispatch -------------------------------------------------------------------------------

bool _CoreRelay::_DispatchMessage(py::handle msg_) { return HelperA(msg_) && HelperB(msg_); }

bool _CoreRelay::HelperA(py::handle msg_) {
  if (corecommons::_WarnOnDisabledSubsysMsg()) return false;
  if (_isInvalid() || _isInLcCeaseMode() || !_isRunning() || RunStateSwitchedOn()) {
    report::Fatal(Code::VFE_00063);
    return false;
  }
  if (!py::isinstance<_ICoreLetter>(msg_) || !Flag(msg_, "isValid") || Flag(msg_, "isInternalMsg")) {
    report::Fatal(Code::VFE_00064);
    return false;
  }
  return true;
}

bool _CoreRelay::HelperB(py::handle msg_) {
  // B. The payload: left in the message (none, or marshalled with it), or handed on apart:
  // as it is (no marshalling) or serialised by its own class.
  Apart apart(msg_);
  py::object pldOrig = msg_.attr("payload");
  py::object pldDump = py::none(), desCb = py::none();
  bool bNonSerDes = false, bCSerDes = false;
  if (!pldOrig.is_none()) {
    if (!Flag(pldOrig, "isMarshalingRequired")) {
      bNonSerDes = true;
      pldOrig = apart.Take();
    } else if (Flag(pldOrig, "isCustomMarshalingRequired")) {
      if (!msgids::FeatureSwitch("_IsCustomPayloadSerDesEnabled")) return false;
      try {
        py::object cls = py::type::of(pldOrig);
        py::object serCb = cls.attr("SerializePayload");
        desCb = cls.attr("DeserializePayload");
        pldDump = serCb(pldOrig);
      } catch (py::error_already_set& e) {
        UserError(Code::UE_00059, K::eLogMsg_CoreRelay_TID_007, {msg_.attr("header"), e.value()});
        return false;
      }
      if (!PyBytes_Check(pldDump.ptr())) {
        UserError(Code::UE_00060, K::eLogMsg_CoreRelay_TID_008, {msg_.attr("header")});
        return false;
      }
      bCSerDes = true;
      pldOrig = apart.Take();
    }
  }

  // C. The message dump, made once.
  py::object dump = Flag(msg_, "isFwMsg") ? _CoreLetter::SerializeFwMsg(msg_) : _SerDes::SerializeObject(msg_, true);
  if (dump.is_none()) return false;  // the serialiser reported

  // D. The targets, under the registry lock.
  py::object header = msg_.attr("header");
  py::object allTgt;
  {
    _LockKitHold hold(f_.Get(kMa));
    py::object tr = f_.Get(kTr);
    // A service closed meanwhile refuses without a report.
    if (!hold.owns() || closed_.load() || tr.is_none()) return false;
    allTgt = tr.cast<const _DispatchRegistry&>()._GetAllDispatchTargets(header);
    if (allTgt.is_none()) {
      UserError(Code::UE_00061, K::eLogMsg_CoreRelay_TID_001, {header});
      return false;
    }
  }

  // E. Delivery, under the data lock to the end.
  _LockKitHold hold(f_.Get(kMd));
  py::object iamObj = f_.Get(kIam), p = f_.Get(kP), iqObj = f_.Get(kIq);
  if (!hold.owns() || closed_.load() || iamObj.is_none() || iqObj.is_none()) return false;
  _DeliveryRetryMap& iam = iamObj.cast<_DeliveryRetryMap&>();

  const bool multi = py::len(allTgt) >= 2;
  py::object msgArg = multi ? Bytes(dump) : dump;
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
  py::list lstP;
  py::dict retryMap;
  for (py::handle dt : allTgt) {
    if (!Serving()) return false;
    py::object dagt = dt.attr("_dispatchAgent");
    py::object atid = Flag(dt, "isValid") ? py::object(dagt.attr("_agentTaskID")) : py::object(py::none());
    if (atid.is_none()) {
      UserError(Code::UE_00150, K::eLogMsg_CoreRelay_TID_005, {header});
      continue;
    }
    if (!Flag(dagt, "_isOperating")) {
      UserError(Code::UE_00151, K::eLogMsg_CoreRelay_TID_002, {atid, header});
      iam._RemoveTask(atid);
      continue;
    }
    if (Contains(p, atid)) {
      // Messages are waiting for it: this one goes behind them.
      lstP.append(dt);
      retryMap[atid] = py::int_(iam._IsThresholdReached(atid) ? 2 : 0);
      continue;
    }
    py::object opRes = dagt.attr("_PushMessage")(msg_, msgArg, pldArg, py::arg("bCustomPL_") = bCustom,
                                                 py::arg("customDesCB_") = desCb,
                                                 py::arg("callback_") = dt.attr("_dispatchCallback"));
    if (!Serving()) return false;
    if (Flag(opRes, "isAbort")) {
      iam._UpdateMap(atid);
      UserError(Code::UE_00152, K::eLogMsg_CoreRelay_TID_013, {atid, header});
    } else if (Flag(opRes, "isNOK")) {
      if (!Flag(dagt, "_isOperating")) {
        iam._UpdateMap(atid);
        UserError(Code::UE_00152, K::eLogMsg_CoreRelay_TID_013, {atid, header});
      } else {
        // A receiver that operates but whose queue is full keeps the message in the back log
        // until it takes it or ends, however many refusals it has counted (the map warns once
        // at its limit): a message accepted here is never dropped in silence.
        iam._UpdateMap(atid);
        lstP.append(dt);
        retryMap[atid] = py::int_(1);
      }
    } else {
      ++numPushed;
      iam._RemoveTask(atid);
    }
  }

  // F. The back log.
  bool backLogged = false;
  if (!lstP.empty()) {
    // Made through the class attribute, as the run cycle and a subclass see the entry.
    py::object bl = PyClass().attr("_DispBackJournalItem")(
        msg_.attr("isQyrMsg"), msg_.attr("uniqueID"), dump, lstP, retryMap, py::arg("pldDump_") = blPld,
        py::arg("bCustomPL_") = bCustom, py::arg("customDesCB_") = desCb);
    if (iqObj.cast<_CoreFifo&>().PushNowait(bl)) {
      backLogged = true;
      for (py::handle dt : lstP) {
        py::object atid = AgentTaskID(dt);
        if (!Contains(p, atid)) p.attr("append")(atid);
      }
    } else {
      const std::string ids = JoinedTaskIDs(lstP);
      bl.attr("CleanUp")();
      Warn(K::eLogMsg_CoreRelay_TID_003, {py::int_(iqObj.cast<_CoreFifo&>().qsize()), py::str(ids), header});
    }
  }
  apart.PutBack();
  return numPushed > 0 || backLogged;
}

}  // namespace qyr
