// The connection's start, state query, terminate, detach, join and its state decoding.
//
// A decoding that finds the child's end takes what it needs out of the connection under
// `__ma` (the token, the record, the host process), gives `__ma` back, reads and unpickles
// the result (the application's code) and reports, then stores the end and tells the agent
// under `__ma` again. Meanwhile it is the connection's decoder: another thread that asks
// for the state waits until the decoder is through, holding no lock of the connection.
// A child's token is looked at only once the child has ended: what a live process's
// segment holds is nobody's result yet.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkinfoswap.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace fl = forklink::detail;
using K = _ECoreWordingKey;
using E = _EPxsTXErrorID;
using S = _EPState;

struct _ForkLink::EndWork {
  bool claimed = false;  // this call finishes the decoding
  bool busy = false;     // another thread finishes one
  bool b = false;        // terminated by command
  bool alive = false;
  // Terminated by command while it still ran: its end is the signal's, which leaves it no
  // exit code of its own, whenever the end is seen.
  bool signalledAlive = false;
  E ready = E::eDontCare;
  py::object xc = py::none();
  py::object st = py::none();     // the state object
  py::object token = py::none();  // taken out for the read
  py::object dx = py::none();     // taken out with the token
  py::object host = py::none();   // taken out for the close
  std::string prefix, label;
  std::shared_ptr<forkends::ChildEnd> end;  // the host process kept while it still runs
};

namespace {

py::object StateObj(S s_) { return forkcondition::StateObject(s_); }

unsigned long ThisThread() { return PyThread_get_thread_ident(); }

// Probes a host process taken out of the connection and closes it once it has ended (the
// close proper without waiting), else keeps it until its end: (alive, exit code).
py::tuple CloseTaken(py::handle h_, const std::string& label_, bool terminated_,
                     std::shared_ptr<forkends::ChildEnd>& end_) {
  py::tuple probe = _ForkLink::FetchExitCode(h_);
  if (!pyx::Truth(probe[0])) fl::CloseHost(h_);
  else end_ = forkends::Keep(h_, label_, terminated_);
  return probe;
}

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A duplicate of the host process's end descriptor (readable once the process has ended),
// -1 when it has none. A duplicate stays valid when the host process object is closed
// meanwhile.
int fl::DupSentinel(py::handle h_) {
  if (h_.is_none()) return -1;
  try {
    py::object s = pyx::Attr(h_, "sentinel"_n);
    if (!PyLong_Check(s.ptr())) return -1;
    return ::dup(static_cast<int>(pyx::IndexAsInt64(s)));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return -1;
  }
}

// Waits until `fd_` is readable or `span_` has passed, with the GIL given up; on the main
// thread a signal ends the park and its handlers run (a Ctrl+C raises). Without a
// descriptor it simply waits the span.
void fl::WaitEnd(int fd_, std::chrono::nanoseconds span_) {
  static pyx::Event never;  // a bounded wait that only the time ends
  if (fd_ < 0) {
    never.Wait(span_);
    return;
  }
  const auto deadline = pyx::WaitClock::now() + span_;
  bool pollable = true;
  if (pyx::AwaitReadable(fd_, deadline, &pollable) == pyx::WaitEnd::kRaised) throw py::error_already_set();
  // A descriptor that cannot be waited on: the rest of the span as a plain wait.
  if (!pollable) never.WaitUntil(deadline);
}

void _ForkLink::EndAfterMutex(const std::shared_ptr<_Mutex>& ma_) {
  CleanUp();
  if (ma_) ma_->CleanUp();
}

void _ForkLink::WaitDecodeIdle() { idle_.Wait(std::chrono::nanoseconds::max()); }

bool _ForkLink::SettleDecode(const std::shared_ptr<_Mutex>& ma_, EndWork& w_, py::object& state_) {
  if (w_.busy) {
    WaitDecodeIdle();
    return false;
  }
  if (w_.claimed) state_ = FinishDecode(ma_, w_);
  if (fl::IsTerminated(state_)) {
    CleanUpLink(true);
    EndAfterMutex(ma_);
  }
  return true;
}

// ---- state query, start, terminate, detach ---------------------------------------------------

py::object _ForkLink::_GetPState(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return py::none();
  if (!_PcIsVitalBrokerModeNormal()) return py::none();
  for (;;) {
    EndWork w;
    py::object state;
    {
      _LockKitHold hold(ma);
      if (!isValid()) return py::none();  // cleaned up while this call waited
      state = BeginDecode(false, w);
    }
    if (!SettleDecode(ma, w, state)) continue;
    return state;
  }
}

bool _ForkLink::_StartProcess(py::handle self_, py::args args_, py::kwargs kwargs_) {
  if (!isValid()) return false;
  py::object st = f_.Get(kSt);
  std::optional<S> cur = st.is_none() ? std::nullopt : fl::StateOf(fl::LinkStateID(st));
  if (!cur || forkcondition::IsPStarted(*cur)) return false;
  py::object pmi = PmiInst();
  if (pmi.is_none()) return false;
  _LockKitHold hold(Mutex());
  if (!hold.owns()) return false;
  py::object dx = f_.Get(kDx);
  if (!fl::LinkRecordSetArgs(dx, args_, kwargs_)) return false;
  if (!_PcIsVitalBrokerSet()) {
    {
      lockrank::Crossing registration(ELockCrossing::eStartRegistration);
      pyx::CallAttr(pmi, "_AddProcess"_n, self_, f_.Get(kU));
    }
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
  fl::StartHost(h);
  f_.Set(kN, pyx::Attr(h, "name"_n));
  forkends::NoteStarted(h, ProcessLabel());
  fl::LinkSetStateID(st, StateObj(S::ePRunning));
  return true;
}

bool _ForkLink::_TerminateProcess(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return false;
  bool sent = false, signalledAlive = false;
  for (;;) {
    EndWork w;
    py::object state;
    {
      _LockKitHold hold(ma);
      if (!isValid()) return sent;
      const unsigned long d = decoder_.load();
      if (d != 0 && d != ThisThread()) {
        w.busy = true;
      } else {
        std::optional<S> cur = fl::StateOf(fl::LinkStateID(f_.Get(kSt)));
        if (!cur || !forkcondition::IsPStarted(*cur)) return false;
        if (forkcondition::IsPTerminated(*cur)) return true;
        if (!sent) {
          py::object h = f_.Get(kH);
          // Looked at before the signal: a child that had ended by itself keeps its code.
          signalledAlive = pyx::Truth(FetchExitCode(h)[0]);
          pyx::CallAttr(h, "terminate"_n);
          sent = true;
        }
        w.signalledAlive = signalledAlive;
        state = BeginDecode(true, w);
      }
    }
    if (!SettleDecode(ma, w, state)) continue;
    return true;
  }
}

py::object _ForkLink::_DetachFromFW(py::handle /*self_*/) {
  std::shared_ptr<_Mutex> ma = Mutex();
  if (!ma) return py::none();
  for (;;) {
    EndWork w;
    py::object state;
    {
      _LockKitHold hold(ma);
      if (!isValid()) return py::none();
      const unsigned long d = decoder_.load();
      if (d != 0 && d != ThisThread()) {
        w.busy = true;
      } else {
        f_.Set(kA, py::none());
        state = BeginDecode(false, w);
        if (!w.claimed) CleanUpLink(true);
      }
    }
    if (w.busy) {
      WaitDecodeIdle();
      continue;
    }
    if (w.claimed) {
      state = FinishDecode(ma, w);
      _LockKitHold hold(ma);
      CleanUpLink(true);
    }
    EndAfterMutex(ma);
    return state;
  }
}

// ---- state decoding --------------------------------------------------------------------------

py::object _ForkLink::BeginDecode(bool bTermByCmd_, EndWork& w_) {
  py::object stObj = f_.Get(kSt);
  py::object cur = fl::LinkStateID(stObj);
  std::optional<S> curS = fl::StateOf(cur);
  if (!curS) return cur.is_none() ? cur : py::object(py::none());
  const unsigned long me = ThisThread();
  const unsigned long d = decoder_.load();
  if (d == me) return cur;  // asked again from inside this thread's own decoding
  if (d != 0) {
    w_.busy = true;
    return py::none();
  }
  if (!forkcondition::IsPStarted(*curS) || forkcondition::IsPTerminated(*curS)) return cur;
  if (f_.IsNone(kN)) f_.Set(kN, pyx::Attr(f_.Get(kH), "name"_n));

  py::tuple probe = FetchExitCode(f_.Get(kH));
  w_.alive = pyx::Truth(probe[0]);
  w_.xc = w_.signalledAlive ? py::object(py::none()) : py::object(probe[1]);
  // A child that still runs has handed nothing back yet, whatever its segment holds.
  if (!bTermByCmd_ && w_.alive) return cur;
  w_.b = bTermByCmd_;
  w_.st = stObj;
  w_.prefix = MessagePrefix();
  w_.label = ProcessLabel();
  if (w_.b) {
    // The looks of an ended child run all the same; their answer is not used.
    if (py::object t = f_.Get(kT); !w_.alive && !t.is_none()) {
      for (int count = 1; count <= 3; ++count) {
        if (pyx::EnumMemberOf<E>(fl::LinkTokenReady(t)).value_or(E::eLowLevelTokenError) != E::eDontCare) break;
      }
    }
    fl::LinkUnsetHost(stObj);
    w_.host = f_.Take(kH);
  } else {
    // The child has ended: what its token holds is final, so the looks need no pause.
    py::object t = f_.Get(kT);
    for (int count = 1;; ++count) {
      py::object r = fl::LinkTokenReady(t);
      w_.ready = pyx::EnumMemberOf<E>(r).value_or(E::eLowLevelTokenError);
      if (w_.ready != E::eDontCare || count >= 3) break;
    }
    if (w_.ready != E::eDontCare && w_.ready != E::eLowLevelTokenError) {
      w_.token = f_.Take(kT);
      w_.dx = f_.Take(kDx);
      if (!f_.IsNone(kH)) {
        fl::LinkUnsetHost(stObj);
        w_.host = f_.Take(kH);
      }
    }
  }
  decoder_.store(me);
  idle_.Clear();
  w_.claimed = true;
  return py::none();
}

py::object _ForkLink::FinishDecode(const std::shared_ptr<_Mutex>& ma_, EndWork& w_) {
  // The claim ends on every way out, an exception included, and wakes the waiters.
  struct Release {
    _ForkLink& l;
    ~Release() {
      l.decoder_.store(0);
      l.idle_.Set();
    }
  } release{*this};
  const std::string& prefix = w_.prefix;
  py::object xc = w_.xc;
  py::object sd = py::none();
  std::optional<S> next;

  // The token read: the payload, a child-process exception, or none.
  auto readToken = [&]() -> py::object {
    py::object t = w_.token;
    if (t.is_none()) return py::none();
    py::object xcpCls = fl::FaultClass("_PxsException");
    py::object r;
    try {
      r = fl::LinkTokenRead(t);
    } catch (py::error_already_set& e) {
      if (e.matches(xcpCls)) return e.value();
      throw;
    }
    if (r.is_none() || pyx::IsInstance(r, fl::ExitDataClass()) ||
        pyx::IsInstance(r, xcpCls)) {
      return r;
    }
    return fl::FaultClass("_PxsPSException")(
        py::arg("msg_") = prefix + fl::Text(K::eLogMsg_ForkLink_TID_016, {py::str(pxs::TypeName(r))}),
        py::arg("code_") = pyx::IntOf(E::eUnexpectedTokenPayload));
  };

  if (w_.b) {
    py::tuple closed = CloseTaken(w_.host, w_.label, true, w_.end);
    if (!w_.signalledAlive) xc = closed[1];
    if (pyx::Truth(closed[0])) {
      report::UrgentWarning(prefix + fl::Text(K::eLogMsg_ForkLink_TID_014, {py::int_(300)}), true);
    } else {
      journalface::_LogWarning(prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_015));
    }
  }
  if (w_.ready != E::eDontCare) {
    next = S::ePFailed;
    if (w_.ready == E::eLowLevelTokenError) {
      xc = pyx::IntOf(E::eLowLevelTokenError);
      journalface::_LogErrorEC(_EFwErrorCode::UE_00249, prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_017));
    } else {
      py::object pld = readToken();
      if (!w_.dx.is_none()) fl::LinkRecordCleanUp(w_.dx);
      if (!w_.host.is_none()) xc = CloseTaken(w_.host, w_.label, false, w_.end)[1];
      if (pyx::IsInstance(pld, fl::FaultClass("_PxsException"))) {
        xc = pyx::Attr(pld, "code"_n);
        const bool parentSide = pyx::IsInstance(pld, fl::FaultClass("_PxsPSException"));
        journalface::_LogErrorEC(
            parentSide ? _EFwErrorCode::UE_00115 : _EFwErrorCode::UE_00254,
            prefix + fl::Text(parentSide ? K::eLogMsg_ForkLink_TID_008 : K::eLogMsg_ForkLink_TID_020, {py::str(pld)}) +
                pxs::ReasonTraceback(pld));
        // The record travels on to the agent, which keeps it as the process's exception.
        sd = pld;
      } else if (pld.is_none()) {
        if (xc.is_none()) xc = pyx::IntOf(E::eWriteRteToken);
        journalface::_LogErrorEC(_EFwErrorCode::UE_00253, prefix + _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_019));
      } else {
        // The record as the child wrote it: the runtime's own, else read by name.
        const _ChildProcExitData* rec = pyx::As<_ChildProcExitData>(pld, pyx::exactly);
        sd = rec ? rec->exitData() : pyx::Attr(pld, "exitData"_n);
        xc = rec ? rec->exitCode() : pyx::Attr(pld, "exitCode"_n);
        if (pyx::IsInstance(sd, fl::FaultClass("_PxsTSException"))) {
          xc = pyx::Attr(sd, "code"_n);
          journalface::_LogErrorEC(_EFwErrorCode::UE_00255,
                                   prefix + fl::Text(K::eLogMsg_ForkLink_TID_006, {py::str(sd)}) + pxs::ReasonTraceback(sd));
        } else if (!(rec ? rec->isProcessSucceeded() : pyx::Attr(pld, "isProcessSucceeded"_n, pyx::truth))) {
          py::object id = rec ? rec->errorID() : pyx::Attr(pld, "errorID"_n);
          journalface::_LogErrorEC(_EFwErrorCode::UE_00116,
                                   prefix + fl::Text(K::eLogMsg_ForkLink_TID_007, {pyx::Attr(id, "compactName"_n)}));
        } else {
          next = S::ePDone;
        }
      }
    }
  } else if (w_.b || !w_.alive) {
    std::string msg;
    const int64_t term = -static_cast<int64_t>(SIGTERM);
    if (!PyLong_Check(xc.ptr())) {
      msg = prefix + fl::Text(K::eLogMsg_ForkLink_TID_010, {py::str(xc), pyx::IntOf(E::eInvalidExitCodeByHostProc)});
      xc = pyx::IntOf(E::eInvalidExitCodeByHostProc);
    } else {
      const bool isTerm = pyx::IndexAsInt64(xc) == term;
      msg = prefix + fl::Text(K::eLogMsg_ForkLink_TID_011,
                              {isTerm ? py::object(py::str(forkterms::_FromInt2Str(xc))) : xc});
    }
    const int64_t code = pyx::IndexAsInt64(xc);
    if (code == 0) {
      next = w_.b ? S::ePTermByCmd : S::ePDone;
      journalface::_LogWarning(msg);
    } else if (w_.b || code == term) {
      next = S::ePTermByCmd;
      journalface::_LogWarning(msg);
    } else {
      next = S::ePFailed;
      journalface::_LogErrorEC(_EFwErrorCode::UE_00247, msg);
    }
  }

  // The end is stored and the agent told under the mutex; who asks meanwhile waits for it.
  _LockKitHold hold(ma_);
  py::object stObj = w_.st;
  py::object nextObj = next ? StateObj(*next) : fl::LinkStateID(stObj);
  if (nextObj.is_none()) return nextObj;
  if (!pyx::Equal(nextObj, fl::LinkStateID(stObj))) fl::LinkSetStateID(stObj, nextObj);
  if (fl::IsTerminated(nextObj)) {
    if (py::object a = f_.Get(kA); !a.is_none()) {
      // Before the end is recorded: the agent's join that sees it waits for the process.
      if (w_.end) fl::LinkAgentKeepsEnd(a, w_.end);
      fl::LinkAgentTerminated(a, nextObj, xc, sd);
    }
  }
  return nextObj;
}

py::object _ForkLink::DecodeState(bool bTermByCmd_) {
  EndWork w;
  py::object state = BeginDecode(bTermByCmd_, w);
  if (w.busy) return fl::LinkStateID(f_.Get(kSt));
  if (!w.claimed) return state;
  // The caller holds the mutex: a recursive take in the store goes through.
  return FinishDecode(Mutex(), w);
}

// ---- join ------------------------------------------------------------------------------------

bool _ForkLink::_JoinProcess(py::handle timeout_) {
  if (!isValid()) return false;
  if (!_PcIsVitalBrokerModeNormal()) return false;
  // An agent that no longer holds its connection may hold the child's end: the decoding on
  // another thread records the end and drops the connection in one go.
  auto endedAlone = [](py::handle a_) {
    return fl::LinkAgentFlag(a_, fl::AgentFlag::kStarted) && fl::LinkAgentFlag(a_, fl::AgentFlag::kTerminated);
  };
  py::object a = f_.Get(kA);
  if (a.is_none()) return false;
  if (!fl::LinkAgentFlag(a, fl::AgentFlag::kAttached)) return endedAlone(a);
  if (!fl::LinkAgentFlag(a, fl::AgentFlag::kStarted) || fl::LinkAgentFlag(a, fl::AgentFlag::kTerminated)) return true;
  const std::optional<int64_t> limitMS = fl::JoinLimitMS(timeout_);
  if (!limitMS) return false;
  const int64_t maxMS = *limitMS;
  using Clock = std::chrono::steady_clock;
  // The poll period bounds each wait; the child's end wakes it at once.
  constexpr std::chrono::milliseconds kSpan{100};
  const std::string label = ProcessLabel();
  FdGuard end{fl::DupSentinel(f_.Get(kH))};
  const auto start = Clock::now();
  const auto limit = std::chrono::milliseconds(maxMS);
  // A long join says what it waits for.
  waitnote::Note note("A join", maxMS > 0 ? std::optional<Clock::time_point>(start + limit) : std::nullopt);
  const auto waitsFor = [&] { return "the end of " + forkroll::Describe(a, label); };
  const auto ranOut = [&] {
    note.RanOut(waitsFor);
    return false;
  };
  int64_t waited = 0;  // without the end's descriptor: whole poll periods
  for (;;) {
    try {
      a = f_.Get(kA);
      if (a.is_none() || fl::LinkAgentFlag(a, fl::AgentFlag::kTerminated)) return true;
      if (!fl::LinkAgentFlag(a, fl::AgentFlag::kAttached)) return endedAlone(a);
      note.Look(waitsFor);
      if (end.fd < 0) {
        _JobKit::SleepMS(kSpan.count());
        waited += kSpan.count();
        if (maxMS > 0 && waited >= maxMS) return ranOut();
        continue;
      }
      std::chrono::nanoseconds span = kSpan;
      if (maxMS > 0) {
        const auto left = limit - (Clock::now() - start);
        if (left <= std::chrono::nanoseconds(0)) return ranOut();
        span = std::min<std::chrono::nanoseconds>(span, left);
      }
      fl::WaitEnd(end.fd, span);
      if (maxMS > 0 && Clock::now() - start >= limit) return ranOut();
    } catch (py::error_already_set& e) {
      return fl::JoinBroken(e, label);
    }
  }
}

std::optional<int64_t> fl::JoinLimitMS(py::handle timeout_) {
  if (timeout_.is_none()) return 0;
  std::shared_ptr<_Timeout> to = _Timeout::JoinSpanToTimeout(timeout_);
  if (!to) return std::nullopt;
  const int64_t ms = to->WaitMS().value_or(0);  // below 1 ms: the shortest wait, never none
  to->CleanUp();
  return ms;
}

bool fl::JoinBroken(py::error_already_set& e_, const std::string& label_) {
  if (e_.matches(PyExc_KeyboardInterrupt)) {
    const std::string prefix = fl::Text(K::eLogMsg_ForkLink_TID_002, {py::str(label_)});
    const std::string mid = fl::Text(K::eLogMsg_ForkLink_TID_012, {py::str(label_)});
    corecommons::_BookKBI(fl::Text(K::eMisc_Shared_KeyboardInterrupt, {py::str(prefix), py::str(mid)}));
    return false;
  }
  const std::string msg = fl::Text(K::eLogMsg_ForkLink_TID_023, {py::str(label_), py::str(e_.value())});
  report::UrgentWarning(msg, true);
  report::Fatal(_EFwErrorCode::VFE_00969);
  return false;
}

}  // namespace qyr
