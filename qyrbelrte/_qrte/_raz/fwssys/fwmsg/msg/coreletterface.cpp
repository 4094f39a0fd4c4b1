/*
 * Implements the interface queries that can be settled from a message's or header's attributes.
 * Each asks `isValid` first and reads further only when that is true, so an invalid object's
 * header or id fields are never touched.
 */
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

// The three public tests differ only in field name and don't-care member; an invalid header
// answers false, even if its field is don't-care.
template <class E>
bool IsDontCare(py::handle self_, const char* field_, E dontCare_) {
  if (!pyx::Truth(self_.attr("isValid"))) return false;
  return msgids::IsDontCareID(self_.attr(field_), dontCare_);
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
