#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"

namespace qyr {

_ICoreLetter::~_ICoreLetter() = default;
_ICoreLetterHeader::~_ICoreLetterHeader() = default;

py::object _ICoreLetter::HeaderQuery(py::handle self_, const char* query_) {
  py::object valid = self_.attr("isValid");
  if (!pyx::Truth(valid)) return valid;
  return self_.attr("header").attr(query_);
}

namespace {

// The front end's `DontCare` counts only as a member of its own enumeration.
bool IsFrontEndDontCare(py::handle v_) {
  py::object ids = pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID");
  return pyx::IsInstance(v_, ids) && pyx::Equal(v_, ids.attr("DontCare"));
}

template <class E>
bool IsDontCare(py::handle self_, const char* field_, E dontCare_) {
  if (!pyx::Truth(self_.attr("isValid"))) return false;
  py::object v = self_.attr(field_);
  if (auto m = pyx::EnumMemberOf<E>(v)) return *m == dontCare_;
  return IsFrontEndDontCare(v);
}

}  // namespace

bool _ICoreLetterHeader::IsDontCareCluster(py::handle self_) {
  return IsDontCare(self_, "clusterID", _EMessageCluster::eCDontCare);
}
bool _ICoreLetterHeader::IsDontCareLabel(py::handle self_) {
  return IsDontCare(self_, "labelID", _EMessageLabel::eLDontCare);
}
bool _ICoreLetterHeader::IsDontCareReceiver(py::handle self_) {
  return IsDontCare(self_, "receiverID", _EMessagePeer::ePDontCare);
}

}  // namespace qyr
