// A task badge's flags, id and name as the messages and the tasks read them on every send:
// in C++ on the runtime's own badge class while it keeps the member, by attribute for any
// other object. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobemblem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::jobhops {

// A task badge's flags and id.
enum class BadgeQ { kValid, kDrivingXTask, kExtQueue, kIntQueue, kRcTask };
inline bool BadgeFlag(py::handle badge_, BadgeQ q_) {
  using E = _JobEmblem;
  static const hopkit::FlagRow<E> rows[] = {{"isValid", &E::isValid},
                                            {"isDrivingXTask", &E::isDrivingXTask},
                                            {"isSupportingExternalQueue", &E::isSupportingExternalQueue},
                                            {"isSupportingInternalQueue", &E::isSupportingInternalQueue},
                                            {"isRcTask", &E::isRcTask}};
  return hopkit::Flag(rows[static_cast<int>(q_)], badge_);
}

inline py::object BadgeTaskID(py::handle badge_) {
  static pyx::Hop<_JobEmblem> hop("dtaskUID");
  if (const _JobEmblem* e = hop.Native(badge_)) return e->dtaskUID();
  return pyx::Attr(badge_, hop.name());
}
// The badge's `dtaskName`, none for a none badge.
inline py::object BadgeName(py::handle badge_) {
  static const pyx::Hop<_JobEmblem> hop("dtaskName");
  return hopkit::Value(hop, badge_, [](_JobEmblem& e_) { return e_.dtaskName(); });
}

}  // namespace qyr::jobhops
