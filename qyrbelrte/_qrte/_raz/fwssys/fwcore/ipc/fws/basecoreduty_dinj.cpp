#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

namespace qyr {

py::object _AbsFwService::_DepInjection(py::handle dinjCmd_, py::handle fwSID_, py::handle lstFwcIDs_) {
  if (pyx::Truth(dinjCmd_.attr("isDeInject"))) {
    _CFwsTable::_CleanUpTable();
    return py::none();
  }
  if (!fwSID_.is_none()) return _CFwsTable::_GetFwsInstance(fwSID_);
  if (!lstFwcIDs_.is_none()) _CFwsTable::_InitTable(lstFwcIDs_);
  return py::none();
}

}  // namespace qyr
