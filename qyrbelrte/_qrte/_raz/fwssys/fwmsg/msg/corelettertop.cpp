#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/emblemhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterfront.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterenums.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {

using HdrErr = _EMsgHeaderCtorErrorID;
using P = _EMessagePeer;
using namespace shortnames;
using HdrField = _CoreLetterHeader::Field;

py::object Flag(_EFwMsgFlag f_) { return pyx::EnumObject(f_); }
// The mask of a header without a broadcast flag (every header but a broadcast's).
py::object NoFlag() { return letterenums::Object<_EFwMsgFlag::ebfNone>(); }

// The type and channel of a header: the members a header is built with (read once, never
// replaced) known by identity, any other value by the enumeration's look-up.
std::optional<_EMessageType> TypeOf(py::handle v_) {
  if (v_.ptr() == letterenums::Member<_EMessageType::eTIntraProcess>().ptr()) return _EMessageType::eTIntraProcess;
  return pyx::EnumMemberOf<_EMessageType>(v_);
}
std::optional<_EMessageChannel> ChannelOf(py::handle v_) {
  PyObject* o = v_.ptr();
  if (o == letterenums::Member<_EMessageChannel::eChInterTask>().ptr()) return _EMessageChannel::eChInterTask;
  if (o == letterenums::Member<_EMessageChannel::eChIntraTask>().ptr()) return _EMessageChannel::eChIntraTask;
  return pyx::EnumMemberOf<_EMessageChannel>(v_);
}

// The six ids as the constructor received them.
struct HeaderIds {
  py::handle type, channel, cluster, label, sender, receiver;
};

// What the checks worked out: the outcome with the sender, receiver and mask as they stood.
struct CheckedHeader {
  HdrErr outcome = HdrErr::eNone;
  py::object sender, receiver, mask;
  // The ids as passed, no flag.
  explicit CheckedHeader(const HeaderIds& a_)
      : sender(py::reinterpret_borrow<py::object>(a_.sender)),
        receiver(py::reinterpret_borrow<py::object>(a_.receiver)),
        mask(NoFlag()) {}
};

// ---- ids the full checks would pass ---------------------------------------------------------
//
// A send names its ids as plain integers and the runtime's own members: those that are valid
// are known so without the full checks (`_SubsysMsgUtil`), which still judge everything else
// and report a refusal.

// A cluster or label id: a member of exactly the field's own enumeration, or a plain integer
// not below the front end's lowest user-defined id.
template <class E>
bool PlainFieldIdOk(py::handle v_) {
  PyObject* o = v_.ptr();
  if (PyLong_CheckExact(o)) {
    PyObject* min = msgids::Front().minValue().ptr();
    // Two plain integers of 64 bits compare in C++ as the host compares them.
    if (PyLong_CheckExact(min)) {
      int over = 0, minOver = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &over);
      const long long m = PyLong_AsLongLongAndOverflow(min, &minOver);
      if (!over && !minOver) return v >= m;
    }
    const int r = PyObject_RichCompareBool(o, min, Py_GE);
    if (r < 0) PyErr_Clear();
    return r == 1;
  }
  return Py_TYPE(o) == letterenums::Type<E>() && pyx::EnumMemberOf<E>(v_).has_value();
}
// The don't-care member that the header facade puts for the front end's `DontCare`.
bool DontCareMember(py::handle v_, py::handle dontCare_) { return v_.ptr() == dontCare_.ptr(); }

// A peer id: a plain integer that is a task id, or a member of exactly the peer enumeration
// (a broadcast peer is no sender).
bool PlainPeerIdOk(py::handle v_, bool sender_) {
  PyObject* o = v_.ptr();
  if (PyLong_CheckExact(o)) return _JobIDKit::IsValidAppJobID(v_) || _JobIDKit::IsValidCoreJobID(v_);
  if (Py_TYPE(o) != letterenums::Type<P>()) return false;
  const std::optional<P> peer = pyx::EnumMemberOf<P>(v_);
  return peer && !(sender_ && IsBroadcastPeer(*peer));
}

bool ClusterOk(py::handle v_) {
  return DontCareMember(v_, letterenums::Member<_EMessageCluster::eCDontCare>()) ||
         PlainFieldIdOk<_EMessageCluster>(v_) || _SubsysMsgUtil::IsValidClusterID(v_);
}
bool LabelOk(py::handle v_, py::handle cluster_) {
  return DontCareMember(v_, letterenums::Member<_EMessageLabel::eLDontCare>()) || PlainFieldIdOk<_EMessageLabel>(v_) ||
         _SubsysMsgUtil::IsValidLabelID(v_, false, cluster_);
}
bool PeerOk(py::handle v_, bool sender_) {
  return PlainPeerIdOk(v_, sender_) || _SubsysMsgUtil::IsValidPeerID(v_, false, sender_);
}

// The task manager and badges: the runtime's own classes in C++, stand-ins by attribute.
bool IsBadBadge(py::handle badge_) {
  return badge_.is_none() || !jobhops::BadgeFlag(badge_, jobhops::BadgeQ::kValid);
}

// ---- badges kept per thread --------------------------------------------------------------
//
// A send's header asks for the calling task's badge and the receiver's by id, which the
// task manager finds through its rows. Its answer stays the same while no row is filed or
// taken out (`RowsEpoch`) and no task state, lifecycle mode or service run state changes
// (`jobstate::Epoch`): the header keeps the last answers of its thread for that long, only
// from exactly the runtime's task manager, only answers that are badges, never across a
// fork, and weakly. The badge's validity and queue flags are asked at every use.
struct KeptBadges {
  pyx::Memo<msgids::WeakAnswer> cur{"the calling task's badge (tKeptBadges)"};
  pyx::MemoRing<msgids::WeakAnswer, 4> byId{"a task's badge by id (tKeptBadges)"};
};
thread_local pyx::ThreadHeap<KeptBadges> tKeptBadges;

// The runtime's own task manager (its implementation class exactly): only its answers are kept.
bool OwnRoster(py::handle tm_) { return jobrosterfront::IsOwnRoster(tm_); }

// The kept badge under `k_` while it lives, else null; verify mode asks `ask_` afresh.
template <class Kept, class Ask>
py::object KeptBadge(const Kept& kept_, const pyx::MemoKey& k_, Ask&& ask_) {
  py::object b;
  auto stands = [&b](const msgids::WeakAnswer& a_) {
    b = a_.Target();
    return bool(b);
  };
  return kept_.Find(k_, stands, ask_) ? b : py::object();
}

// The badge `b_` kept weakly under `k_`: an object the task manager answered for a task
// (none is asked again; a class without weak references is not kept).
template <class Kept>
void KeepBadge(Kept& kept_, const std::optional<pyx::MemoKey>& k_, py::handle b_) {
  if (!k_ || b_.is_none()) return;
  msgids::WeakAnswer a{msgids::WeakRefTo(b_)};
  if (!a.ref.empty()) kept_.Keep(*k_, std::move(a));
}

py::object BadgeOf(py::handle tm_, py::handle taskID_) {
  static pyx::Hop<_TaskManager> hop("GetJobEmblem");
  _TaskManager* t = hop.Native(tm_);
  if (!t) return pyx::Attr(tm_, hop.name())(taskID_, py::arg("bDoWarn_") = false);
  const long long id = msgids::KeyableID(taskID_);
  std::optional<pyx::MemoKey> key;
  if (id != 0 && OwnRoster(tm_)) key = msgids::MemoKeyNow(tm_, true).Count(static_cast<uint64_t>(id));
  auto asked = [&] { return t->GetJobEmblem(py::reinterpret_borrow<py::object>(taskID_), py::bool_(false)); };
  KeptBadges& kept = *tKeptBadges;
  if (key)
    if (py::object b = KeptBadge(kept.byId, *key, asked)) return b;
  py::object b = asked();
  KeepBadge(kept.byId, key, b);
  return b;
}

py::object CurBadge(py::handle tm_) {
  static pyx::Hop<_TaskManager> hop("GetCurJobEmblem");
  _TaskManager* t = hop.Native(tm_);
  if (!t) return pyx::Attr(tm_, hop.name())();
  std::optional<pyx::MemoKey> key;
  if (OwnRoster(tm_)) key = msgids::MemoKeyNow(tm_, true);
  auto asked = [t] { return t->GetCurJobEmblem(); };
  KeptBadges& kept = *tKeptBadges;
  if (key)
    if (py::object b = KeptBadge(kept.cur, *key, asked)) return b;
  py::object b = asked();
  KeepBadge(kept.cur, key, b);
  return b;
}

// The badge of the task that `given_` names: a peer (whose task's id then replaces `id_`)
// or a task id (a member of an integer enumeration reduced to its value in `id_`). None or
// an invalid badge when there is no such task.
// `msgids::PlainValue`: a plain integer is its own value.
py::object PlainOf(py::handle v_) {
  return PyLong_CheckExact(v_.ptr()) ? py::reinterpret_borrow<py::object>(v_) : msgids::PlainValue(v_);
}

// Two plain integers (as tested) equal; of 64 bits compared in C++ as the host compares them.
bool EqualPlain(py::handle a_, py::handle b_) {
  int aOver = 0, bOver = 0;
  const long long a = PyLong_AsLongLongAndOverflow(a_.ptr(), &aOver);
  const long long b = PyLong_AsLongLongAndOverflow(b_.ptr(), &bOver);
  if (!aOver && !bOver) return a == b;
  return pyx::Equal(a_, b_);
}

py::object ResolveTask(py::handle tm_, py::handle given_, bool peer_, py::object& id_) {
  if (!peer_) {
    id_ = PlainOf(given_);
    return BadgeOf(tm_, id_);
  }
  py::object badge = BadgeOf(tm_, given_);
  if (!IsBadBadge(badge)) id_ = jobhops::BadgeTaskID(badge);
  return badge;
}

// The calling task's badge `cur_` when the task id `given_` names that task (its id then in
// `id_`), else null: the row by id would be the calling thread's own row.
py::object OwnBadge(py::handle cur_, py::handle given_, py::object& id_) {
  py::object id = PlainOf(given_);
  if (!PyLong_CheckExact(id.ptr())) return py::object();
  py::object own = jobhops::BadgeTaskID(cur_);
  if (!own || !PyLong_CheckExact(own.ptr()) || !EqualPlain(own, id)) return py::object();
  id_ = id;
  return py::reinterpret_borrow<py::object>(cur_);
}

// What a passed check found of the runtime's own task manager: the kept badges' key read
// before the look-ups, the calling task's badge, the sender's (null where it is the calling
// task's) and the receiver's.
struct FoundBadges {
  bool own = false;
  pyx::MemoKey key;
  py::object cur, snd, rcv;
};

// The checks, in their fixed order; the first failure ends them. They only compute and
// report by code; the text report of a failure is the caller's.
CheckedHeader CheckHeaderIds(const HeaderIds& a_, FoundBadges* found_ = nullptr) {
  CheckedHeader r(a_);
  auto refuse = [&r](EC code_, HdrErr outcome_) {
    report::Fatal(code_);
    r.outcome = outcome_;
    return r;
  };

  // The arguments: a failed check ends with the ids as passed and no flag.
  const auto channel = ChannelOf(a_.channel);
  bool argsOk = false;
  if (TypeOf(a_.type) != _EMessageType::eTIntraProcess) {
    r.outcome = HdrErr::eBadMsgType;
    report::UserError(EC::UE_00002);
  } else if (channel != _EMessageChannel::eChInterTask && channel != _EMessageChannel::eChIntraTask &&
             channel != _EMessageChannel::eChCustom) {
    r.outcome = HdrErr::eBadMsgChannel;
    report::UserError(EC::UE_00003);
  } else {
    argsOk = ClusterOk(a_.cluster) && LabelOk(a_.label, a_.cluster) && PeerOk(a_.sender, true) &&
             PeerOk(a_.receiver, false);
  }
  if (!argsOk) {
    return refuse(EC::VFE_00542, r.outcome == HdrErr::eNone ? HdrErr::eInvalidMsgID : r.outcome);
  }

  // The addressing rules, on the ids as passed.
  const bool internal = channel == _EMessageChannel::eChIntraTask;
  const auto senderPeer = letterenums::MemberOf<P>(a_.sender);
  const auto receiverPeer = letterenums::MemberOf<P>(a_.receiver);
  if (internal && !pyx::Equal(a_.receiver, a_.sender)) return refuse(EC::VFE_00544, HdrErr::eDifferentPeersForInternalMsg);

  // The task manager and the calling task: without them nothing is reported.
  py::object tm = _JobRoster();
  if (tm.is_none()) {
    r.outcome = HdrErr::eFetchingJobRoster;
    return r;
  }
  if (found_ && OwnRoster(tm)) {
    found_->own = true;
    found_->key = msgids::MemoKeyNow(tm, true);
  }
  py::object cur = CurBadge(tm);
  if (IsBadBadge(cur)) {
    r.outcome = HdrErr::eFetchingCurJobEmblem;
    return r;
  }

  // The sender: the don't-care peer is the calling task; another peer and a task id must
  // name a task with a valid badge.
  py::object sBadge = cur;
  if (senderPeer == P::ePDontCare) {
    r.sender = jobhops::BadgeTaskID(cur);
  } else if (py::object own = senderPeer ? py::object() : OwnBadge(cur, a_.sender, r.sender)) {
    sBadge = own;  // the calling task itself (what a send names): its row is not looked up again
  } else {
    sBadge = ResolveTask(tm, a_.sender, senderPeer.has_value(), r.sender);
    if (IsBadBadge(sBadge))
      return refuse(senderPeer ? EC::VFE_00546 : EC::VFE_00547, HdrErr::eFetchingSenderJobEmblem);
  }

  // An internal message stays with its sender: the receiver is the resolved sender.
  if (internal) {
    if (!jobhops::BadgeFlag(sBadge, jobhops::BadgeQ::kIntQueue))
      return refuse(EC::VFE_00548, HdrErr::eSenderMissingIntQueueSupport);
    r.receiver = r.sender;
    return r;
  }
  if (!jobhops::BadgeFlag(sBadge, jobhops::BadgeQ::kExtQueue) &&
      msgids::FeatureSwitch("_IsSenderExternalQueueSupportMandatory"))
    return refuse(EC::VFE_00549, HdrErr::eSenderMissingExtQueueSupport);

  // The receiver.
  if (receiverPeer == P::ePDontCare) {
    if (!msgids::FeatureSwitch("_IsAnonymousAddressingEnabled"))
      return refuse(EC::VFE_00550, HdrErr::eReceiverMissingForDirectAddressing);
    return r;
  }
  if (receiverPeer && IsBroadcastPeer(*receiverPeer)) {
    if (pyx::EnumMemberOf<_EMessageLabel>(a_.label) == _EMessageLabel::eLDontCare)
      return refuse(EC::VFE_00551, HdrErr::eMissingSpecificLabelForUnspecifiedReceiver);
    const _EFwMsgFlag kind = *receiverPeer == P::ePGlobalBroadcast ? _EFwMsgFlag::ebfGlobalBroadcast
                             : *receiverPeer == P::ePFwBroadcast   ? _EFwMsgFlag::ebfFwBroadcast
                                                                   : _EFwMsgFlag::ebfXTaskBroadcast;
    r.mask = _CoreLetterHeader::AddFwMsgBitFlag(r.mask, Flag(kind));
    return r;
  }
  py::object rBadge = ResolveTask(tm, a_.receiver, receiverPeer.has_value(), r.receiver);
  if (IsBadBadge(rBadge))
    return refuse(receiverPeer ? EC::VFE_00552 : EC::VFE_00553, HdrErr::eFetchingReceiverJobEmblem);
  if (!jobhops::BadgeFlag(rBadge, jobhops::BadgeQ::kExtQueue))
    return refuse(EC::VFE_00554, HdrErr::eReceiverMissingExtQueueSupport);
  if (found_) {
    found_->cur = cur;
    if (sBadge.ptr() != cur.ptr()) found_->snd = sBadge;
    found_->rcv = rBadge;
  }
  return r;
}

// ---- the last passed checks of a plain header, kept per thread ----------------------------
//
// A send's header names the same cluster, label, sender and receiver each time. The checks
// of such ids (plain task ids, the cluster and label a plain number or the don't-care
// member) pass again while they are the same objects, the front end's lowest user id is the
// one they were compared with, the task manager's kept badges' key holds (its look-ups
// would answer the badges found) and those badges still stand: of the runtime's own class
// keeping the members read, valid, the receiver's taking external messages and the
// sender's too unless the switch asked then allows it, read at every use. The answer then
// is the ids as given without a flag, as the checks would give it.
// The key: the kept badges' key, then the cluster, label, sender and receiver as given and
// the lowest user id, by identity (held while kept).
using HeaderKey = pyx::BasicMemoKey<11, 5>;
// The badges a pass found (weakly; `snd` empty where the sender is the calling task) and
// the plain ids. Verify mode compares a pass with the checks asked afresh passing.
struct HeaderPass {
  msgids::WeakAnswer cur, snd, rcv;
  _CoreLetterHeader::PlainIds plain;
  friend bool operator==(bool freshPass_, const HeaderPass&) { return freshPass_; }
};
struct KeptHeader {
  pyx::Memo<HeaderPass, HeaderKey> pass{"the checks of this thread's last header (tHeader)"};
};
thread_local pyx::ThreadHeap<KeptHeader> tHeader;

// The runtime's badge class while it keeps the members the checks read, else null.
PyTypeObject* OwnBadgeClass() {
  PyTypeObject* t = pyx::BoundType<_JobEmblem>();
  static pyx::KeepsCpp<3> keeps({"isValid", "isSupportingExternalQueue", "dtaskUID"});
  return t && keeps(t) ? t : nullptr;
}

// A badge of exactly that class `own_` standing as the checks ask it of the calling task,
// the sender or the receiver.
enum class BadgeRole { kCur, kSender, kReceiver };
bool BadgeStands(PyTypeObject* own_, py::handle b_, BadgeRole role_) {
  if (Py_TYPE(b_.ptr()) != own_) return false;
  const _JobEmblem* e = pyx::As<_JobEmblem>(b_, pyx::exactly);
  if (!e || !e->isValid()) return false;
  switch (role_) {
    case BadgeRole::kCur: return true;
    case BadgeRole::kSender:
      return e->isSupportingExternalQueue() || !msgids::FeatureSwitch("_IsSenderExternalQueueSupportMandatory");
    default: return e->isSupportingExternalQueue();
  }
}

bool PlainInterTask(const HeaderIds& a_) {
  return a_.type.ptr() == letterenums::Member<_EMessageType::eTIntraProcess>().ptr() &&
         a_.channel.ptr() == letterenums::Member<_EMessageChannel::eChInterTask>().ptr();
}

// The key of a header's ids checked against the lowest user id `min_`, under the kept
// badges' key `badges_`.
HeaderKey HeaderKeyOf(const pyx::MemoKey& badges_, const HeaderIds& a_, py::handle min_) {
  return HeaderKey(badges_)
      .Held(a_.cluster.ptr())
      .Held(a_.label.ptr())
      .Held(a_.sender.ptr())
      .Held(a_.receiver.ptr())
      .Held(min_.ptr());
}

// The kept pass of a plain header's ids under `k_`, while its badges stand.
const HeaderPass* KeptPass(const HeaderIds& a_, const HeaderKey& k_, KeptHeader& hk_) {
  PyTypeObject* own = OwnBadgeClass();
  if (!own) return nullptr;
  auto stands = [own](const HeaderPass& p_) {
    const bool snd = !p_.snd.ref.empty();
    py::object cur = p_.cur.Target();
    if (!cur || !BadgeStands(own, cur, snd ? BadgeRole::kCur : BadgeRole::kSender)) return false;
    if (snd) {
      py::object b = p_.snd.Target();
      if (!b || !BadgeStands(own, b, BadgeRole::kSender)) return false;
    }
    py::object rcv = p_.rcv.Target();
    return rcv && BadgeStands(own, rcv, BadgeRole::kReceiver);
  };
  return hk_.pass.Find(k_, stands, [&] { return CheckHeaderIds(a_).outcome == HdrErr::eNone; });
}

void KeepPass(const HeaderIds& a_, const FoundBadges& f_, py::handle min_, const _CoreLetterHeader::PlainIds& p_,
              KeptHeader& hk_) {
  hk_.pass.Drop();
  if (!f_.own || !f_.cur || !f_.rcv || !p_.known || !PlainInterTask(a_)) return;
  if (!PyLong_CheckExact(a_.sender.ptr()) || !PyLong_CheckExact(a_.receiver.ptr()) ||
      !PlainPeerIdOk(a_.sender, true) || !PlainPeerIdOk(a_.receiver, false))
    return;
  if (!(DontCareMember(a_.cluster, letterenums::Member<_EMessageCluster::eCDontCare>()) ||
        PlainFieldIdOk<_EMessageCluster>(a_.cluster)) ||
      !(DontCareMember(a_.label, letterenums::Member<_EMessageLabel::eLDontCare>()) ||
        PlainFieldIdOk<_EMessageLabel>(a_.label)))
    return;
  PyTypeObject* own = OwnBadgeClass();
  if (!own || !BadgeStands(own, f_.cur, f_.snd ? BadgeRole::kCur : BadgeRole::kSender) ||
      (f_.snd && !BadgeStands(own, f_.snd, BadgeRole::kSender)) || !BadgeStands(own, f_.rcv, BadgeRole::kReceiver))
    return;
  HeaderPass p{{msgids::WeakRefTo(f_.cur)}, {}, {msgids::WeakRefTo(f_.rcv)}, p_};
  if (f_.snd) p.snd.ref = msgids::WeakRefTo(f_.snd);
  if (p.cur.ref.empty() || p.rcv.ref.empty() || (f_.snd && p.snd.ref.empty())) return;
  hk_.pass.Keep(HeaderKeyOf(f_.key, a_, min_), std::move(p));
}

// The text report of a refused header: a bad type or channel is a fatal error, every
// other refusal a user error.
void ReportRefusal(const HeaderIds& a_, const CheckedHeader& c_) {
  const std::string prefix =
      _CoreWordingVault::FormatText(K::eLogMsg_MessageHeader_TID_001, {std::to_string(static_cast<int>(c_.outcome))});
  auto id = [](py::handle v) { return _SubsysMsgUtil::StringizeID(v); };
  const std::string sender = id(c_.sender), receiver = id(c_.receiver);
  auto error = [&](K text_, std::initializer_list<std::string> args_) {
    std::vector<std::string> args{prefix};
    args.insert(args.end(), args_);
    journalface::_LogErrorEC(EC::UE_00135, _CoreWordingVault::FormatText(text_, args));
  };
  switch (c_.outcome) {
    case HdrErr::eBadMsgType:
    case HdrErr::eBadMsgChannel:
      journalface::_LogFatalEC(EC::FE_00050,
                               _CoreWordingVault::FormatText(K::eLogMsg_MessageHeader_TID_002,
                                                             {prefix, msgids::NumberText(a_.type),
                                                              msgids::NumberText(a_.channel)}));
      return;
    case HdrErr::eInvalidMsgID:
      return error(K::eLogMsg_MessageHeader_TID_003, {msgids::NumberText(a_.type), msgids::NumberText(a_.channel),
                                                       id(a_.cluster), id(a_.label), sender, receiver});
    case HdrErr::eDifferentPeersForInternalMsg: return error(K::eLogMsg_MessageHeader_TID_005, {sender, receiver});
    case HdrErr::eReceiverMissingForDirectAddressing: return error(K::eLogMsg_MessageHeader_TID_006, {receiver});
    case HdrErr::eFetchingSenderJobEmblem: return error(K::eLogMsg_MessageHeader_TID_007, {sender});
    case HdrErr::eFetchingReceiverJobEmblem: return error(K::eLogMsg_MessageHeader_TID_008, {receiver});
    case HdrErr::eMissingSpecificLabelForUnspecifiedReceiver: return error(K::eLogMsg_MessageHeader_TID_009, {receiver});
    case HdrErr::eSenderMissingExtQueueSupport: return error(K::eLogMsg_MessageHeader_TID_010, {sender});
    case HdrErr::eSenderMissingIntQueueSupport: return error(K::eLogMsg_MessageHeader_TID_011, {sender});
    case HdrErr::eReceiverMissingExtQueueSupport: return error(K::eLogMsg_MessageHeader_TID_012, {receiver});
    default: return;
  }
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

_CoreLetterHeader::_CoreLetterHeader(py::handle typeID_, py::handle channelID_, py::handle clusterID_,
                                     py::handle labelID_, py::handle senderID_, py::handle receiverID_,
                                     bool bSkipCheck_) {
  Fill(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bSkipCheck_);
}

void _CoreLetterHeader::Refill(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
                               py::handle senderID_, py::handle receiverID_) {
  ResetCleanupFlag();
  Fill(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, false);
}

void _CoreLetterHeader::Fill(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
                             py::handle senderID_, py::handle receiverID_, bool bSkipCheck_) {
  const HeaderIds a{typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_};
  // This thread's kept checks, found once (each reach of a thread's own variable is a call).
  KeptHeader& hk = *tHeader;
  // A plain inter-task header's key, read before anything is asked; the lowest user id with it.
  py::object min;
  bool kept = false;
  PlainIds keptPlain;  // copied: what the fields' store runs may keep another pass
  if (!bSkipCheck_ && PlainInterTask(a)) {
    min = py::reinterpret_borrow<py::object>(msgids::Front().minValue());
    py::object tm = _JobRoster();
    if (OwnRoster(tm))
      if (const HeaderPass* hit = KeptPass(a, HeaderKeyOf(msgids::MemoKeyNow(tm, true), a, min), hk)) {
        kept = true;
        keptPlain = hit->plain;
      }
  }
  FoundBadges found;
  const CheckedHeader c = bSkipCheck_ || kept ? CheckedHeader(a) : CheckHeaderIds(a, &found);
  if (!bSkipCheck_ && !kept) {
    if (IsHeaderError(c.outcome)) {
      CleanUp();
      if (!IsIgnorableHeaderError(c.outcome)) ReportRefusal(a, c);
      return;
    }
  }
  static_assert(kCluster == 0 && kLabel == 1 && kSender == 2 && kType == 3 && kChannel == 4 && kReceiver == 5 &&
                kMask == 6 && kFieldCount == 7);
  f_.SetFirst(std::array<py::object, kFieldCount>{
      py::reinterpret_borrow<py::object>(clusterID_), py::reinterpret_borrow<py::object>(labelID_), c.sender,
      py::reinterpret_borrow<py::object>(typeID_), py::reinterpret_borrow<py::object>(channelID_), c.receiver, c.mask});
  Learn(c.mask.ptr());
  if (!isValid()) return;
  if (kept) {
    plain_ = keptPlain;
    return;
  }
  // The values just stored, while they are at hand.
  const py::handle ids[4] = {c.sender, c.receiver, clusterID_, labelID_};
  const PlainIds p = PlainIdsOf(ids);
  if (p.known) plain_ = p;
  if (!bSkipCheck_ && c.outcome == HdrErr::eNone && min) KeepPass(a, found, min, p, hk);
}

_CoreLetterHeader::PlainIds _CoreLetterHeader::PlainIdsOf(const py::handle (&ids_)[4]) {
  PlainIds p;
  for (size_t i = 0; i < 4; ++i) {
    PyObject* o = ids_[i].ptr();
    if (o && PyLong_CheckExact(o)) {
      int over = 0;
      p.ids[i] = PyLong_AsLongLongAndOverflow(o, &over);
      if (over) return PlainIds();
    } else if ((i == 2 && o == letterenums::Member<_EMessageCluster::eCDontCare>().ptr()) ||
               (i == 3 && o == letterenums::Member<_EMessageLabel::eLDontCare>().ptr())) {
      // The member itself (kept alive by its class): a don't-care field, never compared.
      p.members[i] = o;
    } else {
      return PlainIds();
    }
  }
  p.known = true;
  return p;
}

void _CoreLetterHeader::Learn() {
  py::object mask = f_.Get(kMask);
  Learn(mask.ptr());
}

namespace {
// The bits of a mask of exactly the runtime's flag class, else -1.
int64_t MaskBits(PyObject* m_) {
  static pyx::OnceObject flagCls;
  if (Py_TYPE(m_) != reinterpret_cast<PyTypeObject*>(flagCls.Get([] { return pyx::EnumClass<_EFwMsgFlag>(); }).ptr()))
    return -1;
  int overflow = 0;
  const long long bits = PyLong_AsLongLongAndOverflow(m_, &overflow);
  if (bits == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return -1;
  }
  return !overflow && bits >= 0 ? bits : -1;
}
}  // namespace

void _CoreLetterHeader::Learn(PyObject* m) {
  plain_.known = false;
  valid_.store(m != Py_None, std::memory_order_release);
  // The mask of every header but a broadcast's: its member (never replaced) and so its bits
  // found once.
  static PyObject* const none = NoFlag().ptr();
  static const int64_t noneBits = MaskBits(none);
  maskBits_ = m == none ? noneBits : MaskBits(m);
  dontCare_.Reset();
}

bool _CoreLetterHeader::IsDontCareField(Field i_, PyObject* frontCls_) const {
  if (!isValid()) return false;
  return dontCare_.Get(i_, frontCls_, [&] {
    py::object v = f_.Get(i_);
    // The don't-care member itself (what the header facade puts for the front end's
    // `DontCare`) is one without the enumeration's look-up.
    switch (i_) {
      case kCluster:
        return v.ptr() == letterenums::Member<_EMessageCluster::eCDontCare>().ptr() ||
               msgids::IsDontCareID(v, _EMessageCluster::eCDontCare);
      case kLabel:
        return v.ptr() == letterenums::Member<_EMessageLabel::eLDontCare>().ptr() ||
               msgids::IsDontCareID(v, _EMessageLabel::eLDontCare);
      default:
        return v.ptr() == letterenums::Member<P::ePDontCare>().ptr() || msgids::IsDontCareID(v, P::ePDontCare);
    }
  });
}

// ---- flags --------------------------------------------------------------------------------

bool _CoreLetterHeader::IsBroadcast(py::handle eFwMsgBitMask_) {
  py::list kinds;
  for (auto f : {_EFwMsgFlag::ebfFwBroadcast, _EFwMsgFlag::ebfXTaskBroadcast, _EFwMsgFlag::ebfGlobalBroadcast})
    kinds.append(Flag(f));
  return _EBitMask::IsAnyEnumBitFlagSet(eFwMsgBitMask_, kinds, false);
}

bool _CoreLetterHeader::IsGlobalBroadcast(py::handle eFwMsgBitMask_) {
  return _EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, Flag(_EFwMsgFlag::ebfGlobalBroadcast));
}

bool _CoreLetterHeader::IsFwBroadcast(py::handle eFwMsgBitMask_) {
  return _EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, Flag(_EFwMsgFlag::ebfFwBroadcast));
}

bool _CoreLetterHeader::IsXTaskBroadcast(py::handle eFwMsgBitMask_) {
  return _EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, Flag(_EFwMsgFlag::ebfXTaskBroadcast));
}

py::object _CoreLetterHeader::AddFwMsgBitFlag(py::handle eFwMsgBitMask_, py::handle eFwMsgBitFlag_) {
  return _EBitMask::AddEnumBitFlag(eFwMsgBitMask_, eFwMsgBitFlag_);
}

// ---- queries ------------------------------------------------------------------------------

bool _CoreLetterHeader::isInternalMsg() const {
  return isValid() && ChannelOf(f_.Get(kChannel)) == _EMessageChannel::eChIntraTask;
}

namespace {
constexpr int64_t Bit(_EFwMsgFlag f_) { return static_cast<int64_t>(f_); }
constexpr int64_t kAnyBroadcast =
    Bit(_EFwMsgFlag::ebfFwBroadcast) | Bit(_EFwMsgFlag::ebfXTaskBroadcast) | Bit(_EFwMsgFlag::ebfGlobalBroadcast);
}  // namespace

bool _CoreLetterHeader::isBroadcastMsg() const {
  if (!isValid()) return false;
  return maskBits_ >= 0 ? (maskBits_ & kAnyBroadcast) != 0 : IsBroadcast(f_.Get(kMask));
}
bool _CoreLetterHeader::isGlobalBroadcastMsg() const {
  if (!isValid()) return false;
  return maskBits_ >= 0 ? (maskBits_ & Bit(_EFwMsgFlag::ebfGlobalBroadcast)) != 0 : IsGlobalBroadcast(f_.Get(kMask));
}
bool _CoreLetterHeader::isFwBroadcastMsg() const {
  if (!isValid()) return false;
  return maskBits_ >= 0 ? (maskBits_ & Bit(_EFwMsgFlag::ebfFwBroadcast)) != 0 : IsFwBroadcast(f_.Get(kMask));
}
bool _CoreLetterHeader::isXTaskBroadcastMsg() const {
  if (!isValid()) return false;
  return maskBits_ >= 0 ? (maskBits_ & Bit(_EFwMsgFlag::ebfXTaskBroadcast)) != 0 : IsXTaskBroadcast(f_.Get(kMask));
}

namespace {
// The fields in the order in which equality compares them and the hash adds them up.
constexpr HdrField kHeaderCompareOrder[] = {HdrField::kMask, HdrField::kType, HdrField::kCluster, HdrField::kLabel, HdrField::kSender, HdrField::kChannel, HdrField::kReceiver};
}  // namespace

bool _CoreLetterHeader::Equals(py::handle other_) const {
  if (!isValid()) return false;
  auto* other = dynamic_cast<const _CoreLetterHeader*>(_AOCommon::AsRoot(other_));
  return other && Equals(*other);
}

bool _CoreLetterHeader::Equals(const _CoreLetterHeader& other_) const {
  if (!isValid() || !other_.isValid()) return false;
  for (HdrField i : kHeaderCompareOrder) {
    if (!pyx::Equal(f_.Get(i), other_.f_.Get(i))) return false;
  }
  return true;
}

std::optional<int64_t> _CoreLetterHeader::Hash() const {
  if (!isValid()) return std::nullopt;
  uint64_t sum = 0;  // wraps as the signed 64-bit sum would
  for (HdrField i : kHeaderCompareOrder) {
    Py_hash_t h = PyObject_Hash(f_.Get(i).ptr());
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    sum += static_cast<uint64_t>(static_cast<int64_t>(h));
  }
  Py_hash_t h = PyObject_Hash(py::int_(static_cast<int64_t>(sum)).ptr());
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<int64_t>(h);
}

std::shared_ptr<_CoreLetterHeader> _CoreLetterHeader::Clone() const {
  if (!isValid()) return nullptr;
  auto copy = std::make_shared<_CoreLetterHeader>(f_.Get(kType), f_.Get(kChannel), f_.Get(kCluster), f_.Get(kLabel),
                                                  f_.Get(kSender), f_.Get(kReceiver));
  if (copy->isValid()) return copy;
  copy->CleanUp();
  return nullptr;
}

// ---- text form and clean-up ---------------------------------------------------------------

std::string _CoreLetterHeader::ToText(bool bValuesOnly_) const {
  auto id = [this](HdrField i) { return _SubsysMsgUtil::StringizeID(f_.Get(i)); };
  const std::string values = _CoreWordingVault::FormatText(
      K::eMisc_Shared_FmtStr_024, {msgids::NumberText(f_.Get(kType)), msgids::NumberText(f_.Get(kChannel)),
                                   id(kCluster), id(kLabel), id(kSender), id(kReceiver)});
  if (bValuesOnly_) return values;
  return _CoreWordingVault::FormatText(K::eMessageHeader_ToString_01, {values});
}

void _CoreLetterHeader::_CleanUp() {
  // Every field emptied in one hold (an empty field reads as none): no mask, so no flags.
  f_.Clear();
  valid_.store(false, std::memory_order_release);
  maskBits_ = -1;
  dontCare_.Reset();
  plain_.known = false;
  _ICoreLetterHeader::_CleanUp();
}

py::tuple _CoreLetterHeader::SaveState() const { return letterstate::SaveFields(f_, _isCleanedUp()); }

std::array<py::object, _CoreLetterHeader::kFieldCount> _CoreLetterHeader::Fields() const {
  static_assert(kFieldCount == 7);
  return f_.GetSome(kCluster, kLabel, kSender, kType, kChannel, kReceiver, kMask);
}

void _CoreLetterHeader::Adopt(PyObject* const (&fields_)[kFieldCount]) {
  std::array<py::object, kFieldCount> v;
  for (size_t i = 0; i < kFieldCount; ++i) v[i] = py::reinterpret_borrow<py::object>(fields_[i]);
  f_.SetFirst(std::move(v));
  Learn(fields_[kMask]);
}

void _CoreLetterHeader::RestoreState(py::tuple state_) {
  if (letterstate::RestoreFields(f_, state_, "a message header")) _MarkCleanedUp();
  Learn();
}

}  // namespace qyr
