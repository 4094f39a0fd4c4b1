#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"

namespace qyr {
namespace forklink {

namespace {
constexpr const char* kSlot = "_ForkLink__pmi";
bool IsRetired(py::handle v_) { return PyLong_Check(v_.ptr()); }
}  // namespace

bool _IsAvailable(py::handle cls_) {
  py::object v = py::getattr(cls_, kSlot, py::none());
  return !v.is_none() && !IsRetired(v);
}

bool _ClsDepInjection(py::handle cls_, py::handle dinjCmd_, py::handle ak_, py::handle pmi_) {
  const bool keyOk = PyLong_Check(ak_.ptr()) && !PyBool_Check(ak_.ptr()) &&
                     py::reinterpret_borrow<py::object>(ak_).equal(py::int_(DepAccessKey(cls_)));
  if (!keyOk) {
    report::Fatal(_EFwErrorCode::VFE_00953);
  } else if (pyx::Truth(dinjCmd_.attr("isDeInject"))) {
    if (_IsAvailable(cls_)) {
      py::object pmi = cls_.attr(kSlot);
      py::setattr(cls_, kSlot, py::int_(reinterpret_cast<uintptr_t>(pmi.ptr())));
      return true;
    }
  } else if (py::getattr(cls_, kSlot, py::none()).is_none() && !pmi_.is_none()) {
    py::setattr(cls_, kSlot, pmi_);
    return true;
  }
  report::Fatal(_EFwErrorCode::VFE_00955);
  return false;
}

}  // namespace forklink
}  // namespace qyr
