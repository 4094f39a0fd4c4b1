#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/wardjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate_bind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardjournal, m) {
  // Bound at load: a missing one fails the import.
  pyx::ImportModules({"qyrbelrte._qrte._raz.fwssys.fwcore.vitalwarddelegate",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalitem",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalhub",
                      "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault"});
  BindDeputy<_SSDeputyLogging>(m, "_SSDeputyLogging",
                               [](py::object self, py::object p) { self.cast<_SSDeputyLogging&>().Construct(p); });
}
