// Dispatch filters: which messages a receiver wants. This form holds a filter's six ids
// and default flag, its validity and kind queries, equality by content, the default
// filter of a receiving task and the clean-up; it matches no messages yet.
#pragma once

#include <array>
#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _DispatchFilter : public _AbsSlotsObject {
 public:
  enum Id : size_t { kType, kChannel, kCluster, kLabel, kSender, kReceiver, kIdCount };

  // Valid when the type is an `_EMessageType` and the channel an `_EMessageChannel`
  // member; any other filter is cleaned up at once and stays invalid.
  _DispatchFilter(py::handle typeID_, py::handle channelID_, py::handle clusterID_, py::handle labelID_,
                  py::handle senderID_, py::handle receiverID_, bool bDefaultFilter_ = false);

  // None when messaging is switched off; else the default filter of a receiving task:
  // intra-process messages on the inter-task channel to `receiverID_`, cluster, label and
  // sender don't care. Null when that filter is not valid.
  static std::shared_ptr<_DispatchFilter> _CreateDefaultDispatchFilter(py::handle receiverID_);

  bool isValid() const { return valid_; }
  bool isDefaultFilter() const { return valid_ && def_; }
  bool isCustomMessageFilter() const;
  bool isInternalMessageFilter() const;
  py::object Get(Id i) const { return ids_[i].get(); }
  // Equal content: both valid, the same six ids and the same default flag.
  bool Equals(const _DispatchFilter& other_) const;
  py::int_ Hash() const;

  std::string _ToString() override;
  void _CleanUp() override;

 private:
  bool ChannelIs(int32_t ch_) const;

  std::array<pyx::AnyThreadRef, kIdCount> ids_;
  bool def_ = false;
  bool valid_ = false;
};

}  // namespace qyr
