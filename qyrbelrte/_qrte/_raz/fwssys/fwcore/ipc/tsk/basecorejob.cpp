#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"

namespace qyr {

_AbsCoreJob::~_AbsCoreJob() = default;

py::object _AbsCoreJob::dHThrd() { return py::none(); }
py::object _AbsCoreJob::dxUnit() { return py::none(); }
py::object _AbsCoreJob::jobEmblem() { return py::none(); }
py::object _AbsCoreJob::_tstMtx() { return py::none(); }

bool _AbsCoreJob::isEnclosingPyThread() {
  if (_isCleanedUp()) return false;
  py::object emblem = jobEmblem();
  if (emblem.is_none()) return false;
  return pyx::Truth(emblem.attr("isEnclosingPyThread"));
}

}  // namespace qyr
