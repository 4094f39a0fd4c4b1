// The checks of a send or broadcast request and the build of its message (`__HelperB`).
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwctrl/coregatelinkside.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

namespace qyr::letterpost {

namespace {

using K = _ECoreWordingKey;
using Code = _EFwErrorCode;
using Args = std::vector<py::object>;

std::string Text(K k_, const Args& args_) { return _CoreWordingVault::FormatTextPy(k_, args_).cast<std::string>(); }
void Refuse(Code c_, K k_, const Args& args_) { journalface::_LogErrorEC(c_, Text(k_, args_)); }

py::object Str(const std::string& s_) { return py::str(s_); }
py::object TypeName(py::handle obj_) { return py::type::handle_of(obj_).attr("__name__"); }
py::object IdText(py::handle id_) { return Str(_SubsysMsgUtil::StringizeID(id_)); }

bool Flag(py::handle obj_, const char* name_) { return pyx::Truth(obj_.attr(name_)); }

// A member of the front end's predefined ids that equals `name_`.
bool IsPredefined(py::handle id_, const char* name_) {
  return pyx::IsInstance(id_, ApiType("EXmsgPredefinedID")) && pyx::Equal(id_, PredefinedID(name_));
}

// The framework's shutdown has begun (the run-state record the shared state holds).
bool ShutdownBegun() {
  py::object rs = corecommons::_HMDivCF();
  return !rs.is_none() && pyx::Truth(rs.attr("_HMLZAC")());
}

bool LessThanOne(py::handle v_) {
  const int r = PyObject_RichCompareBool(v_.ptr(), py::int_(1).ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// What the checks leave for the build.
struct Checked {
  py::object mid, sndXT, sndID, rcvID, min;
  Args texts;  // label, cluster, sender and receiver as texts
};

// The build of a checked request: payload, header, message (66.104).
py::object Build(const Checked& c_, py::handle lblID_, py::handle clrID_, py::handle payload_, bool bInternal_) {
  const py::handle failed = _LetterPostCore::FailedTuple();
  const Args six = {c_.mid, c_.texts[0], c_.texts[1], c_.texts[2], c_.texts[3], c_.min};
  py::object pld = py::reinterpret_borrow<py::object>(payload_);
  bool built = false;  // a payload object made here from the application's map
  if (pyx::IsInstance(payload_, ApiType("IXPayload"))) {
    if (!Flag(pld, "isValidPayload")) {
      Refuse(Code::UE_00157, K::eLogMsg_QyrMsgMgrImpl_TID_026, six);
      return py::reinterpret_borrow<py::object>(failed);
    }
    if (LessThanOne(pld.attr("numParameters"))) {
      pld = py::none();
      journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_024, six));
    }
  } else if (PyDict_Check(payload_.ptr())) {
    const Py_ssize_t n = PyDict_Size(payload_.ptr());
    if (n < 1) {
      pld = py::none();
      journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_024, six));
    } else {
      pld = gatecore::_HMCP(payload_);
      if (pld.is_none() || !Flag(pld, "isValidPayload") || !pyx::Equal(pld.attr("numParameters"), py::int_(n))) {
        // The map stays the application's.
        if (!pld.is_none()) pld.attr("DetachContainer")();
        Refuse(Code::UE_00158, K::eLogMsg_QyrMsgMgrImpl_TID_030,
               {c_.mid, ApiType("IXPayload").attr("__name__"), py::int_(n), c_.texts[0], c_.texts[1], c_.texts[2],
                c_.texts[3], c_.min});
        return py::reinterpret_borrow<py::object>(failed);
      }
      built = true;
    }
  } else if (!payload_.is_none()) {
    if (Flag(pld, "isCustomMarshalingRequired") && !msgids::FeatureSwitch("_IsCustomPayloadSerDesEnabled")) {
      Refuse(Code::UE_00156, K::eLogMsg_QyrMsgMgrImpl_TID_033, {c_.mid});
      return py::reinterpret_borrow<py::object>(failed);
    }
  }
  auto release = [&] {
    if (built) pld.attr("DetachContainer")();
  };

  py::object hdr = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore", "_XMsgHeaderImpl")(
      clrID_, lblID_, c_.rcvID, c_.sndID, py::arg("bInternal_") = bInternal_);
  if (!Flag(hdr, "isValid")) {
    release();
    hdr.attr("CleanUp")();
    return py::reinterpret_borrow<py::object>(failed);
  }
  py::int_ uid(_CoreLetter::_GetNextUniqueNr());
  py::object res =
      pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore", "_LetterCore")(uid, hdr, py::arg("payld_") = pld);
  if (Flag(res, "isValid")) return py::make_tuple(res, c_.sndXT);
  release();
  hdr.attr("CleanUp")();
  res.attr("CleanUp")();
  return py::reinterpret_borrow<py::object>(failed);
}

}  // namespace

py::object HelperB(py::handle lblID_, py::handle clrID_, py::handle rcvID_, py::handle payload_, bool bInternal_,
                   bool bBroadcast_) {
  const py::object failed = py::reinterpret_borrow<py::object>(_LetterPostCore::FailedTuple());
  // 1, 2: the runtime takes no messages now; internal messages are not supported.
  if (!coregatelinkside::_APIsCoreGateLinked() || !pyx::Truth(coregatelinkside::_APIsLcErrorFree()) || ShutdownBegun()) {
    return failed;
  }
  if (bInternal_ && !msgids::FeatureSwitch("_IsInternalQueueSupportEnabled")) return failed;

  Checked c;
  c.mid = Str(_CoreWordingVault::GetText(K::eLogMsg_QyrMsgMgrImpl_TID_013));
  c.min = PredefinedID("MinUserDefinedID").attr("value");
  // 4, 5: the sender.
  c.sndXT = coregatelinkside::_APGetCurXTask();
  if (c.sndXT.is_none()) {
    journalface::_LogWarning(Text(K::eLogMsg_QyrMsgMgrImpl_TID_014, {c.mid}));
    return failed;
  }
  if (!Flag(c.sndXT.attr("taskConfig"), "isExternalQueueEnabled") &&
      msgids::FeatureSwitch("_IsSenderExternalQueueSupportMandatory")) {
    Refuse(Code::UE_00236, K::eLogMsg_QyrMsgMgrImpl_TID_002, {c.mid});
    return failed;
  }
  // 6: ids and flags.
  c.sndID = c.sndXT.attr("taskUID");
  py::object rcvID = py::reinterpret_borrow<py::object>(rcvID_);
  py::object rcvXT = py::none();
  const bool preDefRcv = pyx::IsInstance(rcvID_, ApiType("EXmsgPredefinedID"));
  const bool dontCareRcv = preDefRcv && pyx::Equal(rcvID_, PredefinedID("DontCare"));
  const bool dontCareLbl = IsPredefined(lblID_, "DontCare");
  const bool dontCareClr = IsPredefined(clrID_, "DontCare");
  // 7: a don't-care receiver.
  if (dontCareRcv) {
    if (!msgids::FeatureSwitch("_IsAnonymousAddressingEnabled")) {
      Refuse(Code::UE_00195, K::eLogMsg_QyrMsgMgrImpl_TID_028, {c.mid, IdText(rcvID)});
      return failed;
    }
    if (dontCareLbl && dontCareClr) {
      Refuse(Code::UE_00196, K::eLogMsg_QyrMsgMgrImpl_TID_029, {c.mid, IdText(lblID_), IdText(clrID_), c.min});
      return failed;
    }
  }
  // 8: a receiver given as a member of an integer enumeration.
  if (!bInternal_ && !bBroadcast_ && msgids::IsIntEnumMember(rcvID)) {
    if (preDefRcv && pyx::Equal(rcvID, PredefinedID("MainTask"))) {
      rcvID = _CoreCommons::_GetMainXTask();
      if (rcvID.is_none()) {
        Refuse(Code::UE_00197, K::eLogMsg_QyrMsgMgrImpl_TID_032, {c.mid});
        return failed;
      }
    } else {
      rcvID = rcvID.attr("value");
    }
  }
  // 9, 10: the receiver by its kind.
  const bool intRcv = PyLong_Check(rcvID.ptr());
  const bool xtaskRcv = pyx::IsInstance(rcvID, pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_IXTask"));
  if (xtaskRcv) {
    if (Flag(rcvID, "isDetachedFromFW") || rcvID.attr("taskUID").is_none()) {
      Refuse(Code::UE_00198, K::eLogMsg_QyrMsgMgrImpl_TID_019, {c.mid, py::reinterpret_borrow<py::object>(rcvID_)});
      return failed;
    }
    rcvXT = rcvID;
    rcvID = rcvID.attr("taskUID");
  } else if (!intRcv) {
    Refuse(Code::UE_00199, K::eLogMsg_QyrMsgMgrImpl_TID_016, {c.mid, TypeName(rcvID_)});
    return failed;
  } else if (pyx::Equal(rcvID, py::int_(0))) {
    rcvID = c.sndID;
  }
  // 11: an external message to the sender itself.
  if (!bInternal_ && !bBroadcast_ && pyx::Equal(rcvID, c.sndID) &&
      !msgids::FeatureSwitch("_IsSelfExternalMessagingEnabled")) {
    Refuse(Code::UE_00200, K::eLogMsg_QyrMsgMgrImpl_TID_031, {c.mid, c.sndID});
    return failed;
  }
  // 12: the receiver resolved.
  const py::object given = py::reinterpret_borrow<py::object>(rcvID_);
  if (bInternal_) {
    if (!Flag(c.sndXT.attr("taskConfig"), "isInternalQueueEnabled")) {
      Refuse(Code::UE_00201, K::eLogMsg_QyrMsgMgrImpl_TID_015, {c.mid, c.sndID});
      return failed;
    }
    rcvID = c.sndID;
    rcvXT = c.sndXT;
  } else if (bBroadcast_) {
    rcvID = PredefinedID("Broadcast");
  } else if (!dontCareRcv) {
    if (!xtaskRcv) {
      if (!_JobKit::IsValidAppJobID(rcvID)) {
        Refuse(Code::UE_00202, K::eLogMsg_QyrMsgMgrImpl_TID_017, {c.mid, given});
        return failed;
      }
      rcvXT = coregatelinkside::_APGetXTask(rcvID);
    }
    if (rcvXT.is_none()) {
      Refuse(Code::UE_00203, K::eLogMsg_QyrMsgMgrImpl_TID_018, {c.mid, given});
      return failed;
    }
    if (!Flag(rcvXT, "isRunning") && !Flag(rcvXT, "isStopping") && !Flag(rcvXT, "isCanceling")) {
      if (!ShutdownBegun()) Refuse(Code::UE_00205, K::eLogMsg_QyrMsgMgrImpl_TID_020, {c.mid, given});
      return failed;
    }
    if (!Flag(rcvXT.attr("taskConfig"), "isExternalQueueEnabled")) {
      Refuse(Code::UE_00206, K::eLogMsg_QyrMsgMgrImpl_TID_021, {c.mid, given});
      return failed;
    }
    rcvID = rcvXT.attr("taskUID");
  }
  c.rcvID = rcvID;
  // 13, 14: label and cluster.
  c.texts = {IdText(lblID_), IdText(clrID_), IdText(c.sndID), IdText(c.rcvID)};
  if (!HelperA(lblID_, clrID_, dontCareLbl, dontCareClr, bBroadcast_)) {
    Refuse(bBroadcast_ ? Code::UE_00207 : Code::UE_00208,
           bBroadcast_ ? K::eLogMsg_QyrMsgMgrImpl_TID_027 : K::eLogMsg_QyrMsgMgrImpl_TID_022,
           {c.mid, c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.min});
    return failed;
  }
  // 15: the payload's kind.
  if (!payload_.is_none() && !pyx::IsInstance(payload_, ApiType("IPayload")) && !PyDict_Check(payload_.ptr())) {
    Refuse(Code::UE_00155, K::eLogMsg_QyrMsgMgrImpl_TID_023,
           {c.mid, ApiType("IPayload").attr("__name__"), py::handle(reinterpret_cast<PyObject*>(&PyDict_Type)).attr("__name__"), TypeName(payload_),
            c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.min});
    return failed;
  }
  return Build(c, lblID_, clrID_, payload_, bInternal_);
}

}  // namespace qyr::letterpost
