#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"

namespace qyr::vitalterms {

bool IsVitalBroker(py::handle obj_) {
  static pyx::OnceObject cls;
  py::handle c = cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", "_IVitalBroker"); });
  return pyx::IsInstance(obj_, c);
}

}  // namespace qyr::vitalterms
