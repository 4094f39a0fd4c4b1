/*
 * Condenses framework task states into application states and keeps the mirror's record of a task.
 * Queries about the connection or the state text ask a live connection first and fall back on what
 * the mirror stored. Updates replace the fields one by one and then raise the link count, which
 * ends answers kept elsewhere, such as a runnable's kept agent. The task-owned data takes a
 * separate path under the mirror's recursive lock.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/linkepoch.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace utxstate {

U FromJobState(_JobCondition::_EState s_) {
  using S = _JobCondition::_EState;
  // Stop and cancel states are picked out before the comparison below. It is strict, so
  // eProcessingStopped would otherwise reach the cast by number instead of becoming eUTStopping.
  switch (s_) {
    case S::ePendingStopRequest:
    case S::eProcessingStopped:
      return U::eUTStopping;
    case S::ePendingCancelRequest:
    case S::eProcessingCanceled:
      return U::eUTCanceling;
    default:
      break;
  }
  // The first six states share their values; every later one is a failure or an abort.
  return s_ > S::eProcessingStopped ? U::eUTAborting : static_cast<U>(static_cast<int32_t>(s_));
}

std::string ToString(U s_, bool bDetached_) {
  using K = _ECoreWordingKey;
  // Stays in force for eUTAborting, the one state that no branch below matches.
  K id = K::eEUTaskXState_ToString_07;
  if (s_ < U::eUTRunning) {
    id = K::eEUTaskXState_ToString_02;
  } else if (IsRunning(s_)) {
    id = K::eEUTaskXState_ToString_03;
  } else if (IsDone(s_)) {
    id = K::eEUTaskXState_ToString_04;
  } else if (IsCanceled(s_)) {
    id = K::eEUTaskXState_ToString_08;
  } else if (IsFailed(s_)) {
    id = K::eEUTaskXState_ToString_05;
  } else if (IsStopping(s_)) {
    id = K::eEUTaskXState_ToString_06;
  } else if (IsCanceling(s_)) {
    id = K::eEUTaskXState_ToString_09;
  }
  std::string text = _CoreWordingVault::GetText(id);
  // A detached eUTRunning (2) gets text 03 followed by the suffix; a detached eUTDone (3) gets
  // text 04 alone, as 3 to 5 are final whether or not a connection exists.
  if (bDetached_ && !IsTerminated(s_)) text += _CoreWordingVault::GetText(K::eEUTaskXState_ToString_01);
  return text;
}

}  // namespace utxstate

// The cast in FromJobState rests on this: a change that moves the framework's eFailed away from 5
// stops the build here.
static_assert(static_cast<int32_t>(_JobCondition::_EState::eFailed) == static_cast<int32_t>(_EUTaskXState::eUTFailed),
              "the first six states convert by value");

// State, connection, task name and id are not set here; the queries below treat them as none until
// the first update brings them.
_RUzarMirror::_RUzarMirror(py::handle aa_, py::handle xtCfg_, py::handle aliasName_, py::handle bRcTM_)
    : l_(std::make_shared<_RecursiveLockNoGil>()) {
  fields_.Set(kA, Ref(aa_));
  fields_.Set(kAn, Ref(aliasName_));
  fields_.Set(kBR, Ref(bRcTM_));
  fields_.Set(kSr, pyx::EnumObject(_ETaskSelfCheckResultID::eScrNA));
  fields_.Set(kXp, Ref(xtCfg_));
}

// pred_ and name_ must ask the same question, since the kind of the stored object alone decides
// which of them answers.
bool _RUzarMirror::StatePredicate(bool (*pred_)(_EUTaskXState), const char* name_) const {
  py::object st = Get(kUst);
  if (st.is_none()) return false;
  if (std::optional<_EUTaskXState> s = pyx::EnumMemberOf<_EUTaskXState>(st)) return pred_(*s);
  // A state of another kind answers for itself.
  return pyx::Truth(pyx::Attr(st, name_));
}

bool _RUzarMirror::mrIsConnected() const {
  // Read on every query of the task: the runtime's own connection in C++.
  static const pyx::Hop<_AppJobLink> connected("_isUTConnected");
  // The local object owns a reference, so a detach on another thread cannot free the connection
  // while it is being asked.
  py::object c = Get(kC);
  if (c.is_none()) return false;
  if (_AppJobLink* l = connected.Native(c)) return l->isUtConnected();
  return pyx::Attr(c, connected.name(), pyx::truth);
}

py::object _RUzarMirror::mrRUzarName() const {
  py::object n = Get(kN);
  return n.is_none() ? Get(kAn) : n;
}

py::object _RUzarMirror::StateText() const {
  // The connection read once: a detach between test and use leaves the stored state.
  py::object c = Get(kC);
  if (!c.is_none() && pyx::Truth(c.attr("_isUTConnected"_n))) return c.attr("_utXStateToString"_n);
  py::object st = Get(kUst);
  if (st.is_none()) return py::str(_CommonDefines::_STR_NONE);
  if (std::optional<_EUTaskXState> s = pyx::EnumMemberOf<_EUTaskXState>(st)) {
    // Reached only when no connected connection answered, hence the fixed true.
    return py::str(utxstate::ToString(*s, true));
  }
  return st.attr("_ToString"_n)(py::arg("bDetached_") = true);
}

std::string _RUzarMirror::_ToString() const {
  return pyx::FormatPos(_CoreWordingVault::GetText(_ECoreWordingKey::eAppJobLink_XTaskMirror_ToString_01),
                        {pyx::Str(mrRUzarName()), pyx::Str(StateText())});
}

void _RUzarMirror::Set_mrTaskCompUID(py::handle info_) {
  // The tuple test comes first, so the class is looked up only for other kinds of value. A refused
  // value is dropped without an error.
  if (!PyTuple_Check(info_.ptr()) && !pyx::IsInstance(info_, pyx::ImportAttr("qyrbelrte.api", "CompoundTUID"))) return;
  fields_.SetIfNone(kCuid, Ref(info_));
}

void _RUzarMirror::_MrUpdateConn(py::handle cc_, py::handle aa_, py::handle bSyncTask_) {
  fields_.Set(kA, Ref(aa_));
  fields_.Set(kC, Ref(cc_));
  fields_.Set(kBS, Ref(bSyncTask_));
  // The count moves after the writes. If it moved first, an answer could be built from the old
  // fields, carry the new count and pass as current.
  linkepoch::BumpLink();
}

void _RUzarMirror::_MrUpdateTaskID(py::handle tuid_, py::handle tname_) {
  fields_.Set(kN, Ref(tname_));
  fields_.Set(kUid, Ref(tuid_));
  linkepoch::BumpLink();
}

void _RUzarMirror::_MrUpdateJobCondition(py::handle xtState_, bool bDetach_) {
  // A test-only mutant leaves the detach's counts out, for the check of the kept answers.
  const bool count = !bDetach_ || !pyx::memo::LeftOutByTest("mirror-detach-count");
  // The state is stored before the connection is cleared, so a reader that no longer finds a
  // connection already gets the state of this update.
  fields_.Set(kUst, Ref(xtState_));
  if (count) linkepoch::BumpLink();
  if (!bDetach_) return;
  fields_.Set(kA, py::none());
  fields_.Set(kC, py::none());
  // An answer kept since the first count may borrow the agent that was just let go, so the
  // clearing needs a count of its own.
  if (count) linkepoch::BumpLink();
}

py::object _RUzarMirror::_MrGetUData(bool bDeser_) {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  py::object d = Get(kUd);
  if (bDeser_ && udSer_ && PyBytes_Check(d.ptr())) return _SerDes::DeserializeData(d, true);
  return d;
}

void _RUzarMirror::_MrSetUData(py::handle tskData_, bool bSer_) {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  py::object v = Ref(tskData_);
  bool ser = false;
  if (bSer_) {
    // Bytes given for serialisation count as serialised already; a failed serialisation
    // (reported) stores none.
    if (!PyBytes_Check(v.ptr())) v = _SerDes::SerializeObject(v, true, true);
    ser = !v.is_none();
  }
  fields_.Set(kUd, std::move(v));
  // Data and flag change together under the lock and only after serialisation has ended; an
  // exception from it leaves the earlier pair as it was.
  udSer_ = ser;
}

}  // namespace qyr
