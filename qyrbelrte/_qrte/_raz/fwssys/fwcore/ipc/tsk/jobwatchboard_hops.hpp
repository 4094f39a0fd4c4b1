// How the records' users (the records themselves and the monitor) reach a record's parts:
// the static record's badge, card and kind, the badge's flag and name, the copies made of a
// task's badge and card, the cease record's counter and time. In C++ where the object is
// the runtime's own whose class keeps the member; by name otherwise (a stand-in, a test
// double, an override). None answers none (false). Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::lcrecords {

// The static record's `jobEmblem`, `xCard` and the truth of `isXTaskTLB`.
inline py::object BadgeOfStatic(py::handle stat_) {
  static const pyx::Hop<_LcStaticTLB> hop("jobEmblem");
  return hopkit::Value(hop, stat_, [](_LcStaticTLB& s_) { return s_.jobEmblem(); });
}
inline py::object CardOfStatic(py::handle stat_) {
  static const pyx::Hop<_LcStaticTLB> hop("xCard");
  return hopkit::Value(hop, stat_, [](_LcStaticTLB& s_) { return s_.xCard(); });
}
inline bool StaticXTask(py::handle stat_) {
  static const pyx::Hop<_LcStaticTLB> hop("isXTaskTLB");
  return hopkit::Truth(hop, stat_, [](_LcStaticTLB& s_) { return pyx::Truth(s_.isXTaskTLB()); });
}

// A badge's `isCoreHead` and `dtaskName`.
inline bool BadgeCoreHead(py::handle badge_) {
  static const pyx::Hop<_JobEmblem> hop("isCoreHead");
  return hopkit::Truth(hop, badge_, [](_JobEmblem& e_) { return e_.isCoreHead(); });
}
using jobhops::BadgeName;

// The copies a static record keeps: `_Clone()` of a badge and of a timing card.
inline py::object BadgeCopy(py::handle badge_) {
  static const pyx::Hop<_JobEmblem> hop("_Clone");
  if (pyx::IsNone(badge_)) return py::none();
  if (_JobEmblem* e = hop.Native(badge_)) return e->_Clone();
  return pyx::CallAttr(badge_, hop.name());
}
inline py::object CardCopy(py::handle card_) {
  static const pyx::Hop<_JobTimeSheet> hop("_Clone");
  if (pyx::IsNone(card_)) return py::none();
  if (_JobTimeSheet* c = hop.Native(card_)) {
    std::shared_ptr<_JobTimeSheet> made = c->_Clone();
    return made ? py::cast(made) : py::object(py::none());
  }
  return pyx::CallAttr(card_, hop.name());
}

// The cease record's `ceaseAliveCounter` and `updateTime`.
inline py::object CeaseCounter(py::handle cease_) {
  static const pyx::Hop<_LcCeaseTLB> hop("ceaseAliveCounter");
  return hopkit::Value(hop, cease_, [](_LcCeaseTLB& c_) {
    std::optional<int64_t> n = c_.ceaseAliveCounter();
    return n ? py::object(py::int_(*n)) : py::object(py::none());
  });
}
inline py::object CeaseTime(py::handle cease_) {
  static const pyx::Hop<_LcCeaseTLB> hop("updateTime");
  return hopkit::Value(hop, cease_, [](_LcCeaseTLB& c_) { return c_.updateTime(); });
}

// The dynamic record's `lcStaticTLB`.
inline py::object StaticOfDynamic(py::handle dyn_) {
  static const pyx::Hop<_LcDynamicTLB> hop("lcStaticTLB");
  return hopkit::Value(hop, dyn_, [](_LcDynamicTLB& d_) { return d_.lcStaticTLB(); });
}

}  // namespace qyr::lcrecords
