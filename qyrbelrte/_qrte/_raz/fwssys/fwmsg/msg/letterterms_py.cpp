#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace {
template <class E, E V>
bool Is(E e) {
  return e == V;
}
}  // namespace

PYBIND11_MODULE(letterterms, m) {
  using namespace qyr;
  using T = _EMessageType;
  using C = _EMessageChannel;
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
}
