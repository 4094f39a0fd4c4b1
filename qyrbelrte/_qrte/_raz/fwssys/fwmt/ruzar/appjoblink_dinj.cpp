#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"

namespace qyr {

namespace {
pyx::AnyThreadRef& Prfc() {
  static auto* ref = new pyx::AnyThreadRef();  // never destroyed: read until exit
  return *ref;
}
}  // namespace

bool _AppJobLink::_ClsDepInjection(py::handle /*dinjCmd_*/, py::handle ak_, py::handle prfc_) {
  const bool keyOk = PyLong_Check(ak_.ptr()) && !PyBool_Check(ak_.ptr()) &&
                     py::reinterpret_borrow<py::object>(ak_).equal(py::int_(DepAccessKey(py::type::of<_AppJobLink>())));
  if (!keyOk) {
    report::Fatal(_EFwErrorCode::VFE_00035);
    return false;
  }
  if (prfc_.is_none()) {
    py::object old = Prfc().exchange(py::object());
  } else if (Prfc().get().is_none()) {
    py::object old = Prfc().exchange(py::reinterpret_borrow<py::object>(prfc_));
  }
  return true;
}

py::object _AppJobLink::_prfc() { return Prfc().get(); }

}  // namespace qyr
