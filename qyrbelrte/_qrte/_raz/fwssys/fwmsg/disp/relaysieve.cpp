/*
 * Builds, checks and compares filters made of six message ids and a default flag. The factories go
 * through `Make`, which fills in absent ids and constructs the filter; the constructor runs
 * `Check`, stores the ids only when they pass, and otherwise cleans up and reports the refusal in
 * text. `Keep` then turns an invalid filter into null for the caller. The queries test validity
 * first, so an invalid filter answers false, or has no hash. Equality and hash walk the same
 * fields and both take in the default flag, which keeps them consistent with each other.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"

#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using FltErr = _EDFCtorErrID;
using FltField = _DispatchFilter::Field;
using namespace shortnames;
using Ch = _EMessageChannel;
using P = _EMessagePeer;

// The six ids and the flag as the constructor received them.
struct Ids {
  // Borrowed handles: the struct holds no reference, so it may be used only while the
  // constructor's arguments live. That covers both the checks and the text report after them.
  py::handle type, channel, cluster, label, sender, receiver;
  bool bDefault = false;
};

// The checks, in their fixed order; the first failure ends them. They report by code
// only; the text report of a refusal is the caller's.
FltErr Check(const Ids& a_) {
  // The common failure step of the first four checks.
  auto fail = [](FltErr e_) {
    // Comes on top of the code that the failing check may have reported itself: a bad type yields
    // UE_00148 and then VFE_00523. An outcome that is no constructor error is replaced by
    // eInvalidParams, so `fail` does not let a refusal pass as success.
    report::Fatal(EC::VFE_00523);
    return IsDFCtorError(e_) ? e_ : FltErr::eInvalidParams;
  };
  if (pyx::EnumMemberOf<_EMessageType>(a_.type) != _EMessageType::eTIntraProcess) {
    report::UserError(EC::UE_00148);
    return fail(FltErr::eBadMsgType);
  }
  // Empty when the value is no member of the channel enum; an empty optional differs from all
  // three channels below, so such a value is refused just as the don't-care channel is.
  const auto ch = pyx::EnumMemberOf<Ch>(a_.channel);
  if (ch != Ch::eChInterTask && ch != Ch::eChIntraTask && ch != Ch::eChCustom) {
    report::UserError(EC::UE_00149);
    return fail(FltErr::eBadMsgChannel);
  }
  // A receiver that cannot even be compared with the sender is no equal one.
  if (ch == Ch::eChIntraTask && !pyx::FalseOnPyError([&] { return pyx::Equal(a_.receiver, a_.sender); })) {
    report::Fatal(EC::VFE_00522);
    return fail(FltErr::eBadInternalMsgFilter);
  }
  // The label is judged together with its cluster, and `||` stops at the first failure, so the
  // cluster has passed by the time the label is looked at. The eNone handed to `fail` comes out as
  // eInvalidParams.
  if (!_SubsysMsgUtil::IsValidClusterID(a_.cluster) || !_SubsysMsgUtil::IsValidLabelID(a_.label, false, a_.cluster) ||
      !_SubsysMsgUtil::IsValidPeerID(a_.sender, false, true) || !_SubsysMsgUtil::IsValidPeerID(a_.receiver)) {
    return fail(FltErr::eNone);
  }
  // Empty when the receiver is a plain number such as a task id; the broadcast test and the
  // default-filter test below both build on that.
  const auto receiver = pyx::EnumMemberOf<P>(a_.receiver);
  if (receiver && IsBroadcastPeer(*receiver)) {
    // With the switch on, a broadcast receiver is accepted at once and the default-filter test is
    // not reached. The refusals from here on return their code directly instead of through `fail`,
    // so VFE_00523 is not reported with them.
    if (msgids::FeatureSwitch("_IsNegativeDispatchFiltersEnabled")) return FltErr::eNone;
    report::UserError(EC::VUE_00039);
    return FltErr::eCodingMismatchBroadcastDispatchFilter;
  }
  if (a_.bDefault) {
    // All don't care but the receiver, which is a task id given as a number.
    const bool allDontCare = pyx::EnumMemberOf<_EMessageCluster>(a_.cluster) == _EMessageCluster::eCDontCare &&
                             pyx::EnumMemberOf<_EMessageLabel>(a_.label) == _EMessageLabel::eLDontCare &&
                             pyx::EnumMemberOf<P>(a_.sender) == P::ePDontCare;
    // `PyLong_Check` also accepts subclasses of int, which an enum member can be, hence the extra
    // test that the receiver is no peer member. Receiver 1234 with cluster, label and sender at
    // don't care passes; the same receiver with a specific label is refused.
    if (!allDontCare || !PyLong_Check(a_.receiver.ptr()) || receiver) {
      report::UserError(EC::VUE_00040);
      return FltErr::eBadDefaultDispatchFilter;
    }
  }
  return FltErr::eNone;
}

// The text report of a refusal: the lead-in with the outcome's number, then the outcome's
// own text.
void ReportRefusal(FltErr e_, const Ids& a_) {
  const std::string outcome = std::to_string(static_cast<int>(e_));
  const std::string lead = _CoreWordingVault::FormatText(K::eLogMsg_DispatchFilter_TID_001, {outcome});
  auto id = [](py::handle v) { return _SubsysMsgUtil::StringizeID(v); };
  auto text = [&](K key_, std::initializer_list<std::string> args_) {
    // The lead always goes first, so the arguments listed at each case start at the second place
    // of the text.
    std::vector<std::string> args{lead};
    args.insert(args.end(), args_);
    return _CoreWordingVault::FormatText(key_, args);
  };
  switch (e_) {
    case FltErr::eBadMsgType:
    case FltErr::eBadMsgChannel:
      return journalface::_LogFatalEC(
          EC::FE_00031,
          text(K::eLogMsg_DispatchFilter_TID_002, {msgids::NumberText(a_.type), msgids::NumberText(a_.channel)}));
    case FltErr::eInvalidParams:
      return journalface::_LogErrorEC(
          EC::UE_00120, text(K::eLogMsg_DispatchFilter_TID_003,
                               {msgids::NumberText(a_.type), msgids::NumberText(a_.channel), id(a_.cluster),
                                id(a_.label), id(a_.sender), id(a_.receiver)}));
    case FltErr::eBadInternalMsgFilter:
      return journalface::_LogFatalEC(EC::FE_00031, text(K::eLogMsg_DispatchFilter_TID_004,
                                                           {msgids::NumberText(a_.channel), id(a_.sender),
                                                            id(a_.receiver)}));
    case FltErr::eBadDefaultDispatchFilter:
      return journalface::_LogErrorEC(EC::UE_00120, text(K::eLogMsg_DispatchFilter_TID_005,
                                                           {id(a_.cluster), id(a_.label), id(a_.sender),
                                                            id(a_.receiver)}));
    case FltErr::eCodingMismatchBroadcastDispatchFilter:
      return journalface::_LogErrorEC(EC::UE_00120, text(K::eLogMsg_DispatchFilter_TID_006,
                                                           {id(a_.cluster), id(a_.label), id(a_.sender),
                                                            id(a_.receiver)}));
    // Takes the outcomes that have no text of their own.
    default: return journalface::_LogFatalEC(EC::FE_00031, text(K::eLogMsg_DispatchFilter_TID_007, {outcome}));
  }
}


// The value given, or the default for an absent one.
template <class M>
py::object OrDefault(py::handle v_, M default_) {
  // Only a null handle or None counts as absent; a given 0 is kept and left to the checks.
  return (!v_ || v_.is_none()) ? pyx::EnumObject(default_) : py::reinterpret_borrow<py::object>(v_);
}

// A new filter, handed out only when valid: a refused one is cleaned up and dropped.
std::shared_ptr<_DispatchFilter> Keep(std::shared_ptr<_DispatchFilter> f_) {
  if (f_->isValid()) return f_;
  f_->CleanUp();
  return nullptr;
}

std::shared_ptr<_DispatchFilter> Make(bool bDefault_, py::handle t_, py::handle ch_, py::handle c_, py::handle l_,
                                      py::handle s_, py::handle r_) {
  // Tested here although the constructor tests it too: there the switch merely leaves an object
  // without ids, here the caller gets null.
  if (msgids::FeatureSwitch("_IsSubsysMsgDisabled")) return nullptr;
  return Keep(std::make_shared<_DispatchFilter>(
      OrDefault(t_, _EMessageType::eTIntraProcess), OrDefault(ch_, Ch::eChInterTask),
      OrDefault(c_, _EMessageCluster::eCDontCare), OrDefault(l_, _EMessageLabel::eLDontCare),
      OrDefault(s_, P::ePDontCare), OrDefault(r_, P::ePDontCare), bDefault_));
}

// The fields in the order in which equality compares them and the hash adds them up.
constexpr FltField kCompareOrder[] = {FltField::kType, FltField::kCluster, FltField::kLabel, FltField::kSender, FltField::kChannel, FltField::kReceiver};

}  // namespace

// ---- construction -------------------------------------------------------------------------

_DispatchFilter::_DispatchFilter(py::handle typeID_, py::handle channelID_, py::handle clusterID_,
                                 py::handle labelID_, py::handle senderID_, py::handle receiverID_,
                                 bool bDefaultFilter_) {
  // No checks and no report in this case; the object stays without ids.
  if (msgids::FeatureSwitch("_IsSubsysMsgDisabled")) return;
  const Ids a{typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bDefaultFilter_};
  const FltErr e = Check(a);
  if (IsDFCtorError(e)) {
    // Cleaning up first does not harm the report, which reads the caller's arguments through `a`
    // and not the fields.
    CleanUp();
    ReportRefusal(e, a);
    return;
  }
  // Each field takes a reference of its own, so the ids outlive the caller's arguments.
  f_.Set(kType, py::reinterpret_borrow<py::object>(typeID_));
  f_.Set(kCluster, py::reinterpret_borrow<py::object>(clusterID_));
  f_.Set(kLabel, py::reinterpret_borrow<py::object>(labelID_));
  f_.Set(kSender, py::reinterpret_borrow<py::object>(senderID_));
  f_.Set(kChannel, py::reinterpret_borrow<py::object>(channelID_));
  f_.Set(kReceiver, py::reinterpret_borrow<py::object>(receiverID_));
  // Stored last and with release order: a thread that reads this value with acquire also sees the
  // six ids set before it. Keep it after them.
  bD_.store(bDefaultFilter_ ? 1 : 0, std::memory_order_release);
}

std::shared_ptr<_DispatchFilter> _DispatchFilter::CreateDispatchFilter(py::handle typeID_, py::handle channelID_,
                                                                       py::handle clusterID_, py::handle labelID_,
                                                                       py::handle senderID_,
                                                                       py::handle receiverID_) {
  return Make(false, typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_);
}

// The receiver has to be given here: left absent it becomes ePDontCare, a peer member, which the
// check of default filters refuses, and the result is null.
std::shared_ptr<_DispatchFilter> _DispatchFilter::_CreateDefaultDispatchFilter(py::handle typeID_,
                                                                               py::handle channelID_,
                                                                               py::handle clusterID_,
                                                                               py::handle labelID_,
                                                                               py::handle senderID_,
                                                                               py::handle receiverID_) {
  return Make(true, typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_);
}

// Null for an invalid filter. The copy is built by the constructor, so the ids are checked anew
// under the switches as they then answer: a broadcast filter accepted while negative filters were
// enabled yields null once they are not.
std::shared_ptr<_DispatchFilter> _DispatchFilter::Clone() const {
  if (!isValid()) return nullptr;
  return Keep(std::make_shared<_DispatchFilter>(Get(kType), Get(kChannel), Get(kCluster), Get(kLabel), Get(kSender),
                                                Get(kReceiver)));
}

// ---- queries ------------------------------------------------------------------------------

bool _DispatchFilter::isDefaultDispatchFilter() const { return isValid() && bD_.load(std::memory_order_acquire) == 1; }

bool _DispatchFilter::isDontCareType() const {
  return isValid() && pyx::EnumMemberOf<_EMessageType>(Get(kType)) == _EMessageType::eTDontCare;
}

namespace {
// False also for an invalid filter, so a no from one channel query does not imply a yes from
// another.
bool ChannelIs(const _DispatchFilter& f_, Ch ch_) {
  return f_.isValid() && pyx::EnumMemberOf<Ch>(f_.Get(FltField::kChannel)) == ch_;
}

// The receiver is the peer for which `pred_` holds (a plain number never is).
template <class Pred>
bool ReceiverPeer(const _DispatchFilter& f_, Pred pred_) {
  if (!f_.isValid()) return false;
  const auto peer = pyx::EnumMemberOf<P>(f_.Get(FltField::kReceiver));
  return peer && pred_(*peer);
}
}  // namespace

bool _DispatchFilter::isDontCareChanel() const { return ChannelIs(*this, Ch::eChDontCare); }
bool _DispatchFilter::isInternalMessageFilter() const { return ChannelIs(*this, Ch::eChIntraTask); }
bool _DispatchFilter::isExternalMessageFilter() const { return ChannelIs(*this, Ch::eChInterTask); }
bool _DispatchFilter::isCustomMessageFilter() const { return ChannelIs(*this, Ch::eChCustom); }

// Meant for the cluster, label, sender and receiver fields: the default case compares with the
// peer enum's don't-care member, which fits only the last two. Validity is tested before
// `dontCare_` is asked, so nothing held there can answer for an invalid filter.
bool _DispatchFilter::IsDontCareField(Field i_, PyObject* frontCls_) const {
  if (!isValid()) return false;
  return dontCare_.Get(i_, frontCls_, [&] {
    py::object v = Get(i_);
    switch (i_) {
      case kCluster: return msgids::IsDontCareID(v, _EMessageCluster::eCDontCare);
      case kLabel: return msgids::IsDontCareID(v, _EMessageLabel::eLDontCare);
      default: return msgids::IsDontCareID(v, P::ePDontCare);
    }
  });
}
bool _DispatchFilter::isDontCareCluster() const { return IsDontCareField(kCluster, msgids::Front().cls.ptr()); }
bool _DispatchFilter::isDontCareLabel() const { return IsDontCareField(kLabel, msgids::Front().cls.ptr()); }
bool _DispatchFilter::isDontCareSender() const { return IsDontCareField(kSender, msgids::Front().cls.ptr()); }
bool _DispatchFilter::isDontCareReceiver() const { return IsDontCareField(kReceiver, msgids::Front().cls.ptr()); }

bool _DispatchFilter::isBroadcastFilter() const { return ReceiverPeer(*this, IsBroadcastPeer); }
bool _DispatchFilter::isGlobalBroadcastFilter() const {
  return ReceiverPeer(*this, [](P p) { return p == P::ePGlobalBroadcast; });
}
bool _DispatchFilter::isFwBroadcastFilter() const {
  return ReceiverPeer(*this, [](P p) { return p == P::ePFwBroadcast; });
}
bool _DispatchFilter::isXTaskBroadcastFilter() const {
  return ReceiverPeer(*this, [](P p) { return p == P::ePXTaskBroadcast; });
}

// ---- identity -----------------------------------------------------------------------------

bool _DispatchFilter::Equals(py::handle other_) const {
  if (!isValid()) return false;
  auto* other = dynamic_cast<const _DispatchFilter*>(_AOCommon::AsRoot(other_));
  // The cast gives null for an object that is no filter, which therefore compares unequal instead
  // of raising.
  if (!other || !other->isValid()) return false;
  for (FltField i : kCompareOrder) {
    if (!pyx::Equal(Get(i), other->Get(i))) return false;
  }
  // A default filter and a plain one with the same six ids are different filters.
  return bD_.load(std::memory_order_acquire) == other->bD_.load(std::memory_order_acquire);
}

// Adds the flag and the six field hashes, then hashes the sum. With field hashes 1 to 6 the sum is
// 21 for a plain filter and 22 for a default one. Addition ignores order, so swapping the sender
// and receiver ids gives the same hash; `Equals` tells such filters apart.
std::optional<int64_t> _DispatchFilter::HashValue() const {
  if (!isValid()) return std::nullopt;
  uint64_t sum = 0;  // wraps as the signed 64-bit sum would
  sum += bD_.load(std::memory_order_acquire) == 1 ? 1 : 0;
  for (FltField i : kCompareOrder) {
    const Py_hash_t h = PyObject_Hash(Get(i).ptr());
    // Python signals a failed hash by -1 with an error set, for instance for an unhashable id; the
    // error goes on to the caller.
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Widened as signed first, so a negative hash subtracts: -2 becomes 2^64 - 2, and adding that
    // takes 2 off the sum.
    sum += static_cast<uint64_t>(static_cast<int64_t>(h));
  }
  // Hashing the sum as a Python int brings it into the range of values Python allows for a hash; a
  // sum of -1, reserved for errors, comes out as -2.
  const Py_hash_t h = PyObject_Hash(py::int_(static_cast<int64_t>(sum)).ptr());
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<int64_t>(h);
}

// ---- text form and clean-up ---------------------------------------------------------------

std::string _DispatchFilter::ToText(bool bValuesOnly_) const {
  // Only four ids enter the text. Filters that differ just in type, channel or the default flag
  // read the same, so the text cannot serve as a key.
  auto id = [this](FltField i) { return _SubsysMsgUtil::StringizeID(Get(i)); };
  const std::string values = _CoreWordingVault::FormatText(
      K::eMisc_Shared_FmtStr_026, {id(kCluster), id(kLabel), id(kSender), id(kReceiver)});
  if (bValuesOnly_) return values;
  return _CoreWordingVault::FormatText(K::eMessageFilter_ToString_01, {values});
}

// Setting None releases the references to the ids. The flag's -1 is a third state beside 0 (plain)
// and 1 (default), and `dontCare_` is reset last, as its answers were drawn from the ids just
// dropped.
void _DispatchFilter::_CleanUp() {
  for (FltField i : {kCluster, kLabel, kReceiver, kSender, kType, kChannel}) f_.Set(i, py::none());
  bD_.store(-1, std::memory_order_release);
  dontCare_.Reset();
}

}  // namespace qyr
