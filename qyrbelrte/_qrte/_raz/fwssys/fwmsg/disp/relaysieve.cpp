#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace qyr {

namespace {
// Don't-care ids of the cluster, label and peer enumerations.
constexpr int kClusterDontCare = -300, kLabelDontCare = -400, kPeerDontCare = -500;
}  // namespace

_DispatchFilter::_DispatchFilter(py::handle typeID_, py::handle channelID_, py::handle clusterID_,
                                 py::handle labelID_, py::handle senderID_, py::handle receiverID_,
                                 bool bDefaultFilter_) {
  const py::handle given[kIdCount] = {typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_};
  if (!pyx::IsInstance(typeID_, pyx::EnumClass<_EMessageType>()) ||
      !pyx::IsInstance(channelID_, pyx::EnumClass<_EMessageChannel>())) {
    CleanUp();
    return;
  }
  for (size_t i = 0; i < kIdCount; ++i) ids_[i].exchange(py::reinterpret_borrow<py::object>(given[i]));
  def_ = bDefaultFilter_;
  valid_ = true;
}

std::shared_ptr<_DispatchFilter> _DispatchFilter::_CreateDefaultDispatchFilter(py::handle receiverID_) {
  if (corecommons::_IsSubsysMsgDisabled()) return nullptr;
  auto f = std::make_shared<_DispatchFilter>(
      pyx::EnumObject(_EMessageType::eTIntraProcess), pyx::EnumObject(_EMessageChannel::eChInterTask),
      py::int_(kClusterDontCare), py::int_(kLabelDontCare), py::int_(kPeerDontCare), receiverID_, true);
  if (!f->isValid()) return nullptr;
  return f;
}

bool _DispatchFilter::ChannelIs(int32_t ch_) const {
  if (!valid_) return false;
  return pyx::EnumValueClamped(ids_[kChannel].get()) == ch_;
}

bool _DispatchFilter::isCustomMessageFilter() const {
  return ChannelIs(static_cast<int32_t>(_EMessageChannel::eChCustom));
}

bool _DispatchFilter::isInternalMessageFilter() const {
  return ChannelIs(static_cast<int32_t>(_EMessageChannel::eChIntraTask));
}

bool _DispatchFilter::Equals(const _DispatchFilter& other_) const {
  if (!valid_ || !other_.valid_ || def_ != other_.def_) return false;
  for (size_t i = 0; i < kIdCount; ++i) {
    int r = PyObject_RichCompareBool(ids_[i].ptr(), other_.ids_[i].ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    if (r == 0) return false;
  }
  return true;
}

py::int_ _DispatchFilter::Hash() const {
  py::tuple t(kIdCount + 1);
  for (size_t i = 0; i < kIdCount; ++i) t[i] = ids_[i].get();
  t[kIdCount] = py::bool_(def_);
  return py::int_(py::hash(t));
}

std::string _DispatchFilter::_ToString() {
  if (!valid_) return std::string();
  std::string s = "_DispatchFilter(";
  for (size_t i = 0; i < kIdCount; ++i) s += (i ? ", " : "") + pyx::Str(ids_[i].get());
  return s + ")";
}

void _DispatchFilter::_CleanUp() {
  valid_ = false;
  for (auto& r : ids_) r.reset();
}

}  // namespace qyr
