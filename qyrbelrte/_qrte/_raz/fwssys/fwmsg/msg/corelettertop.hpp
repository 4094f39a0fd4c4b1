// The framework message header: type, channel, cluster, label, sender, receiver and the
// broadcast flag of one framework message. Its constructor enforces the addressing rules
// of the messaging system on the calling thread: it checks the ids, resolves a sender or
// receiver given as a peer (or as a member of another integer enumeration) into the task
// id that the task manager knows, sets the broadcast flag, and reports a refused
// combination. A refused header is no error object: it stays invalid (all fields none),
// and its creator tests `isValid` and drops it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The outcome of the constructor's checks: none, or the check that failed. Its number
// is part of the report text.
#define QYR_EMSGHEADERCTORERRORID_MEMBERS(X)                                                       \
  X(eNone, 0)                                                                                      \
  X(eInvalidMsgID, 1)                                                                              \
  X(eBadMsgType, 2)                                                                                \
  X(eBadMsgChannel, 3)                                                                             \
  X(eBroadcastAsSender, 4) /* never an outcome: the sender check refuses a broadcast peer first */ \
  X(eDifferentPeersForInternalMsg, 5)                                                              \
  X(eFetchingJobRoster, 6)                                                                         \
  X(eFetchingCurJobEmblem, 7)                                                                      \
  X(eFetchingSenderJobEmblem, 8)                                                                   \
  X(eFetchingReceiverJobEmblem, 9)                                                                 \
  X(eMissingSpecificLabelForUnspecifiedReceiver, 10)                                               \
  X(eSenderMissingExtQueueSupport, 11)                                                             \
  X(eSenderMissingIntQueueSupport, 12)                                                             \
  X(eReceiverMissingExtQueueSupport, 13)                                                           \
  X(eReceiverMissingForDirectAddressing, 14)
QYR_ENUM(_EMsgHeaderCtorErrorID, int32_t, QYR_EMSGHEADERCTORERRORID_MEMBERS);

inline bool IsHeaderError(_EMsgHeaderCtorErrorID e) { return e != _EMsgHeaderCtorErrorID::eNone; }
// No task manager, or a calling thread without a task badge: refused without a report.
inline bool IsIgnorableHeaderError(_EMsgHeaderCtorErrorID e) {
  return e == _EMsgHeaderCtorErrorID::eFetchingJobRoster || e == _EMsgHeaderCtorErrorID::eFetchingCurJobEmblem;
}

// The broadcast flags of a header (`_CoreLetterHeader._EFwMsgFlag`); a header holds at most one.
#define QYR_EFWMSGFLAG_MEMBERS(X) \
  X(ebfNone, 0)                   \
  X(ebfGlobalBroadcast, 1)        \
  X(ebfFwBroadcast, 2)            \
  X(ebfXTaskBroadcast, 4)
QYR_ENUM(_EFwMsgFlag, int32_t, QYR_EFWMSGFLAG_MEMBERS);

class _CoreLetterHeader : public _ICoreLetterHeader {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kCluster, kLabel, kSender, kType, kChannel, kReceiver, kMask, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__c", "__l", "__s", "__t", "__ch", "__r", "__bm"};

  // Checks (unless `bSkipCheck_`) and stores the ids. A refusal is reported (except for no
  // task manager and a calling thread that it does not know as a task) and leaves the
  // header cleaned up. Needs the GIL; what a collaborator raises passes.
  _CoreLetterHeader(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
                    py::handle senderID_, py::handle receiverID_, bool bSkipCheck_ = false);
  // An empty header that a restore fills (unpickling).
  struct RestoreTag {};
  explicit _CoreLetterHeader(RestoreTag) {}
  // What the constructor does (with the checks), on a record that its clean-up emptied and
  // that was never shown to Python (a header facade's spare): live again, then filled.
  void Refill(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
              py::handle senderID_, py::handle receiverID_);

  // The operations of `_EFwMsgFlag`, on any mask value; the type checks and their reports
  // are the bit-mask helpers'.
  static bool IsBroadcast(py::handle eFwMsgBitMask_);
  static bool IsGlobalBroadcast(py::handle eFwMsgBitMask_);
  static bool IsFwBroadcast(py::handle eFwMsgBitMask_);
  static bool IsXTaskBroadcast(py::handle eFwMsgBitMask_);
  static py::object AddFwMsgBitFlag(py::handle eFwMsgBitMask_, py::handle eFwMsgBitFlag_);

  bool isValid() const { return valid_.load(std::memory_order_acquire); }
  bool isInternalMsg() const;
  bool isBroadcastMsg() const;
  bool isGlobalBroadcastMsg() const;
  bool isFwBroadcastMsg() const;
  bool isXTaskBroadcastMsg() const;
  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  // Whether the cluster, label, sender or receiver is a don't-care id (its own enumeration's
  // member or the front end's `DontCare` of `frontCls_`, which is `msgids::Front().cls`);
  // false for an invalid header.
  bool IsDontCareField(Field i_, PyObject* frontCls_) const;

  // Value equality: this header is valid, `other_` is a valid framework header, and the
  // seven fields are equal pairwise.
  bool Equals(py::handle other_) const;
  bool Equals(const _CoreLetterHeader& other_) const;
  // None for an invalid header (it has no hash value).
  std::optional<int64_t> Hash() const;
  // A new header built with the checks from the stored values; null when this header is
  // invalid or the copy is refused (reported by its constructor).
  std::shared_ptr<_CoreLetterHeader> Clone() const;

  // The values text, or it wrapped in the header's text form.
  std::string ToText(bool bValuesOnly_) const;
  std::string _ToString() override { return ToText(false); }
  void _CleanUp() override;

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);
  // The fields in order, read in one hold.
  std::array<py::object, kFieldCount> Fields() const;
  // The restore of a header that is not cleaned up from its fields (borrowed), in one hold.
  void Adopt(PyObject* const (&fields_)[kFieldCount]);
  // The ids a dispatch look-up keys on (sender, receiver, cluster, label) as the build took
  // them in: each a plain number (no member) or the cluster's or label's don't-care member;
  // not `known` when one is neither or the fields came another way. Under the GIL.
  struct PlainIds {
    bool known = false;
    std::array<PyObject*, 4> members{};
    std::array<long long, 4> ids{};
  };
  const PlainIds& plainIds() const { return plain_; }
  // The ids (sender, receiver, cluster, label) as PlainIds takes them in; not `known` when
  // one is neither a plain number nor the cluster's or label's don't-care member.
  static PlainIds PlainIdsOf(const py::handle (&ids_)[4]);

 private:
  void Fill(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
            py::handle senderID_, py::handle receiverID_, bool bSkipCheck_);
  // Takes in the fields just set: the broadcast flags as bits, the don't-care answers
  // forgotten.
  void Learn();
  // The same where the caller set the mask `mask_` itself (a record only its builder holds).
  void Learn(PyObject* mask_);

  pyx::RefFields<kFieldCount> f_;
  // The mask's bits while it is exactly an `_EFwMsgFlag` (the runtime's own class, whose
  // bit test is this one), else -1: the bit-mask helpers answer.
  int64_t maskBits_ = -1;
  // Whether the mask is set (the validity, read some thirty times per message), taken in
  // with the fields.
  std::atomic<bool> valid_{false};
  msgids::DontCareMemo dontCare_;
  PlainIds plain_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EMsgHeaderCtorErrorID)
QYR_PY_ENUM_CASTER(qyr::_EFwMsgFlag)
