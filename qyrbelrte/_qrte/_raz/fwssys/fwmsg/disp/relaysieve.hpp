// Dispatch filters: the pattern under which a receiver asks for messages (type, channel,
// cluster, label, sender, receiver and the default-filter flag), with its construction
// rules, queries, value equality and hash, factories, copy and text form.
//
// The ids are kept as the Python objects passed in: whether a value is a member of a
// message enumeration, of the front end's predefined ids or a plain number decides the
// don't-care and broadcast queries, while equality and hash go by value. A filter has no
// lock: it is written by its constructor and its clean-up only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The outcome of the filter constructor's checks (a host `IntEnum`; never stored).
#define QYR_EDFCTORERRID_MEMBERS(X)            \
  X(eNone, 0)                                  \
  X(eBadMsgType, 1)                            \
  X(eBadMsgChannel, 2)                         \
  X(eInvalidParams, 3)                         \
  X(eBadInternalMsgFilter, 4)                  \
  X(eBadDefaultDispatchFilter, 5)              \
  X(eCodingMismatchBroadcastDispatchFilter, 6)
QYR_ENUM(_EDFCtorErrID, int32_t, QYR_EDFCTORERRID_MEMBERS);

inline bool IsDFCtorError(_EDFCtorErrID e) { return e != _EDFCtorErrID::eNone; }

class _DispatchFilter : public _AbsSlotsObject {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kCluster, kLabel, kSender, kReceiver, kChannel, kType, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__c", "__l", "__s", "__r", "__ch", "__t"};

  // Runs the checks (unless messaging is off: then the filter stays invalid silently and
  // is not cleaned up). A refusal is reported and leaves the filter cleaned up with all
  // fields none; nothing is raised for bad ids. Needs the GIL.
  _DispatchFilter(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
                  py::handle senderID_, py::handle receiverID_, bool bDefaultFilter_ = false);

  // The factories: null while messaging is off and when the constructor refuses. An id
  // that is none takes its default (intra-process, inter-task, don't care otherwise).
  static std::shared_ptr<_DispatchFilter> CreateDispatchFilter(py::handle typeID_, py::handle channelID_,
                                                               py::handle clusterID_, py::handle labelID_,
                                                               py::handle senderID_, py::handle receiverID_);
  static std::shared_ptr<_DispatchFilter> _CreateDefaultDispatchFilter(
      py::handle typeID_ = py::none(), py::handle channelID_ = py::none(), py::handle clusterID_ = py::none(),
      py::handle labelID_ = py::none(), py::handle senderID_ = py::none(), py::handle receiverID_ = py::none());
  // An ordinary filter with the same six ids; null for an invalid filter or a refused copy.
  std::shared_ptr<_DispatchFilter> Clone() const;

  bool isValid() const { return !f_.IsNone(kType); }
  bool isDefaultDispatchFilter() const;
  bool isDontCareType() const;
  bool isDontCareChanel() const;
  bool isDontCareCluster() const;
  bool isDontCareLabel() const;
  bool isDontCareSender() const;
  bool isDontCareReceiver() const;
  // The four above for the cluster, label, sender or receiver field, with the front end's
  // class read by the caller (`msgids::Front().cls`): answered once per class.
  bool IsDontCareField(Field i_, PyObject* frontCls_) const;
  bool isInternalMessageFilter() const;
  bool isExternalMessageFilter() const;
  bool isCustomMessageFilter() const;
  bool isBroadcastFilter() const;
  bool isGlobalBroadcastFilter() const;
  bool isFwBroadcastFilter() const;
  bool isXTaskBroadcastFilter() const;
  py::object Get(Field i_) const { return f_.Get(i_); }

  // Value equality: both valid and the seven fields equal pairwise.
  bool Equals(py::handle other_) const;
  // The sum of the fields' hashes (64 bits, wrapping) hashed once more; empty for an
  // invalid filter, which has no hash value.
  std::optional<int64_t> HashValue() const;

  std::string ToText(bool bValuesOnly_) const;
  std::string _ToString() override { return ToText(false); }
  void _CleanUp() override;
  // The default filter's flag as held (`__bD`); none while invalid.
  std::optional<bool> defaultFlag() const {
    const int8_t v = bD_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<bool>(v == 1);
  }

 private:
  pyx::RefFields<kFieldCount> f_;
  std::atomic<int8_t> bD_{-1};  // -1: none (messaging off, refused or cleaned up)
  msgids::DontCareMemo dontCare_;  // the fields never change once set (the clean-up resets it)
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EDFCtorErrID)
