#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace {
template <class E, E V>
bool Is(E e) {
  return e == V;
}
// The three broadcast peers lie together, from the global one down.
bool IsBroadcast(qyr::_EMessagePeer p) {
  using P = qyr::_EMessagePeer;
  return static_cast<int32_t>(p) <= static_cast<int32_t>(P::ePGlobalBroadcast) &&
         static_cast<int32_t>(p) >= static_cast<int32_t>(P::ePXTaskBroadcast);
}
}  // namespace

PYBIND11_MODULE(letterterms, m) {
  using namespace qyr;
  using T = _EMessageType;
  using C = _EMessageChannel;
  using P = _EMessagePeer;
  py::object fwIntEnum = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
  const std::string mod = m.attr("__name__").cast<std::string>();
  m.attr("_EMessageType") = pyx::MakeEnumWith<T>(
      fwIntEnum, "_EMessageType", mod,
      {{"eTDontCare", T::eTDontCare}, {"eTIntraProcess", T::eTIntraProcess}, {"eTIncoming", T::eTIncoming},
       {"eTOutgoing", T::eTOutgoing}},
      {{"isTDontCare", &Is<T, T::eTDontCare>}, {"isTIntraProcess", &Is<T, T::eTIntraProcess>},
       {"isTIncoming", &Is<T, T::eTIncoming>}, {"isTOutgoing", &Is<T, T::eTOutgoing>}});
  m.attr("_EMessageChannel") = pyx::MakeEnumWith<C>(
      fwIntEnum, "_EMessageChannel", mod,
      {{"eChDontCare", C::eChDontCare}, {"eChIntraTask", C::eChIntraTask}, {"eChInterTask", C::eChInterTask},
       {"eChInterProcess", C::eChInterProcess}, {"eChInterCPU", C::eChInterCPU}, {"eChNetwork", C::eChNetwork},
       {"eChCustom", C::eChCustom}},
      {{"isChDontCare", &Is<C, C::eChDontCare>}, {"isChIntraTask", &Is<C, C::eChIntraTask>},
       {"isChInterTask", &Is<C, C::eChInterTask>}, {"isChInterProcess", &Is<C, C::eChInterProcess>},
       {"isChInterCPU", &Is<C, C::eChInterCPU>}, {"isChNetwork", &Is<C, C::eChNetwork>},
       {"isChCustom", &Is<C, C::eChCustom>}});
  m.attr("_EMessagePeer") = pyx::MakeEnumWith<P>(
      fwIntEnum, "_EMessagePeer", mod,
      {{"ePDontCare", P::ePDontCare}, {"ePGlobalBroadcast", P::ePGlobalBroadcast},
       {"ePFwBroadcast", P::ePFwBroadcast}, {"ePXTaskBroadcast", P::ePXTaskBroadcast},
       {"ePCoreHead", P::ePCoreHead}, {"ePTmrMgr", P::ePTmrMgr}},
      {{"isPDontCare", &Is<P, P::ePDontCare>}, {"isPBroadcast", &IsBroadcast},
       {"isPGlobalBroadcast", &Is<P, P::ePGlobalBroadcast>}, {"isPFwBroadcast", &Is<P, P::ePFwBroadcast>},
       {"isPXTaskBroadcast", &Is<P, P::ePXTaskBroadcast>}, {"isPCoreHead", &Is<P, P::ePCoreHead>},
       {"isPTimerManager", &Is<P, P::ePTmrMgr>}});
}
