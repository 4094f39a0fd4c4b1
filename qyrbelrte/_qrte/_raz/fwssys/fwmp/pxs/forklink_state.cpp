// The connection's start, state query, terminate, detach, join and its state decoding.
#include <csignal>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace fl = forklink::detail;
using K = _ECoreWordingKey;
using E = _EPxsTXErrorID;
using S = _EPState;

namespace {

py::object StateObj(S s_) { return forkcondition::StateObject(s_); }
py::int_ Value(E e_) { return py::int_(static_cast<int32_t>(e_)); }

}  // namespace

void _ForkLink::EndAfterMutex(const std::shared_ptr<_Mutex>& ma_) {
  CleanUp();
  if (ma_) ma_->CleanUp();
}

// ---- state query, start, terminate, detach ---------------------------------------------------

py::object _ForkLink::_GetPState(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return py::none();
  if (!_PcIsVitalBrokerModeNormal()) return py::none();
  py::object state;
  {
    _LockKitHold hold(ma);
    if (!isValid()) return py::none();  // cleaned up while this call waited
    state = DecodeState(false);
  }
  if (fl::IsTerminated(state)) {
    CleanUpLink(true);
    EndAfterMutex(ma);
  }
  return state;
}

bool _ForkLink::_StartProcess(py::handle self_, py::args args_, py::kwargs kwargs_) {
  if (!isValid()) return false;
  py::object st = f_.Get(kSt);
  std::optional<S> cur = st.is_none() ? std::nullopt : fl::StateOf(st.attr("GetPStateID")());
  if (!cur || forkcondition::IsPStarted(*cur)) return false;
  py::object pmi = PmiInst();
  if (pmi.is_none()) return false;
  _LockKitHold hold(Mutex());
  if (!hold.owns()) return false;
  py::object dx = f_.Get(kDx);
  if (!pyx::Truth(dx.attr("_SetPStartArgs")(*args_, **kwargs_))) return false;
  if (!_PcIsVitalBrokerSet()) {
    pmi.attr("_AddProcess")(self_, f_.Get(kU));
    if (!_PcIsVitalBrokerSet()) {
      CleanUp();
      return false;
    }
    if (!_PcIsVitalBrokerModeNormal()) {
      journalface::_LogInfo(fl::Text(K::eLogMsg_CoreForkRoster_TID_003, {py::str(ProcessLabel())}));
      return false;
    }
  }
  py::object h = f_.Get(kH);
  h.attr("start")();
  f_.Set(kN, h.attr("name"));
  st.attr("SetGetPStateID")(StateObj(S::ePRunning));
  return true;
}

bool _ForkLink::_TerminateProcess(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return false;
  py::object state;
  {
    _LockKitHold hold(ma);
    if (!isValid()) return false;
    std::optional<S> cur = fl::StateOf(py::object(f_.Get(kSt).attr("GetPStateID")()));
    if (!cur || !forkcondition::IsPStarted(*cur)) return false;
    if (forkcondition::IsPTerminated(*cur)) return true;
    f_.Get(kH).attr("terminate")();
    state = DecodeState(true);
  }
  if (fl::IsTerminated(state)) {
    CleanUpLink(true);
    EndAfterMutex(ma);
  }
  return true;
}

py::object _ForkLink::_DetachFromFW(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return py::none();
  py::object state;
  {
    _LockKitHold hold(ma);
    if (!isValid()) return py::none();
    f_.Set(kA, py::none());
    state = DecodeState(false);
    CleanUpLink(true);
  }
  EndAfterMutex(ma);
  return state;
}

// ---- state decoding --------------------------------------------------------------------------

py::object _ForkLink::DecodeState(bool bTermByCmd_) {
  py::object stObj = f_.Get(kSt);
  py::object cur = stObj.attr("GetPStateID")();
  std::optional<S> curS = fl::StateOf(cur);
  if (!curS) return cur.is_none() ? cur : py::object(py::none());
  if (!forkcondition::IsPStarted(*curS) || forkcondition::IsPTerminated(*curS)) return cur;
  if (f_.IsNone(kN)) f_.Set(kN, f_.Get(kH).attr("name"));

  // The exit probe comes before the readiness poll: a process that ends between a poll that
  // found nothing and a later probe would otherwise count as ended without result, and its
  // result would be lost.
  py::tuple probe = FetchExitCode(f_.Get(kH));
  const bool alive = pyx::Truth(probe[0]);
  py::object xc = probe[1];
  // The readiness poll: one check of a live process, up to three 50 ms apart of an ended one.
  auto pollReady = [&]() -> E {
    const int maxChecks = alive ? 1 : 3;
    py::object t = f_.Get(kT);
    for (int count = 1;; ++count) {
      py::object r = t.attr("_IsReadyToLoad")();
      E res = pyx::EnumMemberOf<E>(r).value_or(E::eLowLevelTokenError);
      if (res != E::eDontCare || count >= maxChecks) return res;
      _JobKit::SleepMS(50);
    }
  };
  const std::string prefix = MessagePrefix();
  // The token read: the payload, a child-process exception, or none.
  auto readToken = [&]() -> py::object {
    py::object t = f_.Get(kT);
    if (t.is_none()) return py::none();
    py::object xcpCls = fl::FaultClass("_PxsException");
    py::object r;
    try {
      r = t.attr("_ReadUnlink")();
    } catch (py::error_already_set& e) {
      if (e.matches(xcpCls)) return e.value();
      throw;
    }
    if (r.is_none() || pyx::IsInstance(r, fl::Attr(fl::kInfoModule, "_ChildProcExitData")) ||
        pyx::IsInstance(r, xcpCls)) {
      return r;
    }
    return fl::FaultClass("_PxsPSException")(
        py::arg("msg_") = prefix + fl::Text(K::eLogMsg_ForkLink_TID_016, {py::str(pxs::TypeName(r))}),
        py::arg("code_") = Value(E::eUnexpectedTokenPayload));
  };

  E ready = pollReady();
  const bool b = bTermByCmd_;
  py::object sd = py::none();
  std::optional<S> next;
  if (b) {
    ready = E::eDontCare;
    stObj.attr("_UnsetHostProcess")();
    py::tuple closed = CloseHostProc(false);
    xc = closed[1];
    if (pyx::Truth(closed[0])) {
      plainjournalface::_LogUrgentWarning(prefix + fl::Text(K::eLogMsg_ForkLink_TID_014, {py::int_(300)}), true);
    } else {
      journalface::_LogWarning(prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_015));
    }
  }
  if (ready != E::eDontCare) {
    next = S::ePFailed;
    if (ready == E::eLowLevelTokenError) {
      xc = Value(E::eLowLevelTokenError);
      journalface::_LogErrorEC(_EFwErrorCode::UE_00249, prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_017));
    } else {
      py::object pld = readToken();
      if (py::object dx = f_.Get(kDx); !dx.is_none()) dx.attr("_CleanUp")();
      f_.Set(kDx, py::none());
      f_.Set(kT, py::none());
      if (!f_.IsNone(kH)) {
        stObj.attr("_UnsetHostProcess")();
        xc = CloseHostProc(false)[1];
      }
      if (pyx::IsInstance(pld, fl::FaultClass("_PxsException"))) {
        xc = pld.attr("code");
        const bool parentSide = pyx::IsInstance(pld, fl::FaultClass("_PxsPSException"));
        journalface::_LogErrorEC(
            parentSide ? _EFwErrorCode::UE_00115 : _EFwErrorCode::UE_00254,
            prefix + fl::Text(parentSide ? K::eLogMsg_ForkLink_TID_008 : K::eLogMsg_ForkLink_TID_020, {py::str(pld)}));
      } else if (pld.is_none()) {
        if (xc.is_none()) xc = Value(E::eWriteRteToken);
        journalface::_LogErrorEC(_EFwErrorCode::UE_00253, prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_019));
      } else {
        sd = pld.attr("exitData");
        xc = pld.attr("exitCode");
        if (pyx::IsInstance(sd, fl::FaultClass("_PxsTSException"))) {
          xc = sd.attr("code");
          journalface::_LogErrorEC(_EFwErrorCode::UE_00255,
                                   prefix + fl::Text(K::eLogMsg_ForkLink_TID_006, {py::str(sd)}));
        } else if (!pyx::Truth(pld.attr("isProcessSucceeded"))) {
          py::object id = pld.attr("errorID");
          journalface::_LogErrorEC(_EFwErrorCode::UE_00116,
                                   prefix + fl::Text(K::eLogMsg_ForkLink_TID_007, {py::object(id.attr("compactName"))}));
        } else {
          next = S::ePDone;
        }
      }
    }
  } else if (b || !alive) {
    std::string msg;
    const int64_t term = -static_cast<int64_t>(SIGTERM);
    if (!PyLong_Check(xc.ptr())) {
      msg = prefix + fl::Text(K::eLogMsg_ForkLink_TID_010, {py::str(xc), Value(E::eInvalidExitCodeByHostProc)});
      xc = Value(E::eInvalidExitCodeByHostProc);
    } else {
      const bool isTerm = pyx::IndexAsInt64(xc) == term;
      msg = prefix + fl::Text(K::eLogMsg_ForkLink_TID_011,
                              {isTerm ? py::object(py::str(forkterms::_FromInt2Str(xc))) : xc});
    }
    const int64_t code = pyx::IndexAsInt64(xc);
    if (code == 0) {
      next = b ? S::ePTermByCmd : S::ePDone;
      journalface::_LogWarning(msg);
    } else if (b || code == term) {
      next = S::ePTermByCmd;
      journalface::_LogWarning(msg);
    } else {
      next = S::ePFailed;
      journalface::_LogErrorEC(_EFwErrorCode::UE_00247, msg);
    }
  }
  py::object nextObj = next ? StateObj(*next) : py::object(stObj.attr("GetPStateID")());
  if (nextObj.is_none()) return nextObj;
  if (!pyx::Equal(nextObj, py::object(stObj.attr("GetPStateID")()))) stObj.attr("SetGetPStateID")(nextObj);
  if (fl::IsTerminated(nextObj)) {
    if (py::object a = f_.Get(kA); !a.is_none()) a.attr("_OnPTerminated")(nextObj, xc, sd);
  }
  return nextObj;
}

// ---- join ------------------------------------------------------------------------------------

bool _ForkLink::_JoinProcess(py::handle timeout_) {
  if (!isValid()) return false;
  if (!_PcIsVitalBrokerModeNormal()) return false;
  py::object a = f_.Get(kA);
  if (a.is_none() || !pyx::Truth(a.attr("_isAttachedToFW"))) return false;
  if (!pyx::Truth(a.attr("_isStarted")) || pyx::Truth(a.attr("_isTerminated"))) return true;
  int64_t maxMS = 0;
  if (!timeout_.is_none()) {
    std::shared_ptr<_Timeout> to = _Timeout::TimespanToTimeout(timeout_);
    if (!to) return false;
    maxMS = to->toMSec().value_or(0);
    to->CleanUp();
  }
  constexpr int64_t kSpanMS = 100;
  const std::string label = ProcessLabel();
  const std::string prefix = MessagePrefix();
  for (int64_t waited = 0;;) {
    try {
      a = f_.Get(kA);
      if (a.is_none() || pyx::Truth(a.attr("_isTerminated"))) return true;
      if (!pyx::Truth(a.attr("_isAttachedToFW"))) return false;
      _JobKit::SleepMS(kSpanMS);
      waited += kSpanMS;
      if (maxMS > 0 && waited >= maxMS) return false;
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_KeyboardInterrupt)) {
        const std::string mid = fl::Text(K::eLogMsg_ForkLink_TID_012, {py::str(label)});
        corecommons::_BookKBI(fl::Text(K::eMisc_Shared_KeyboardInterrupt, {py::str(prefix), py::str(mid)}));
        return false;
      }
      const std::string msg = fl::Text(K::eLogMsg_ForkLink_TID_023, {py::str(label), py::str(e.value())});
      plainjournalface::_LogUrgentWarning(msg, true);
      plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00969);
      return false;
    }
  }
}

}  // namespace qyr
