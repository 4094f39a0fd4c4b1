#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/wardjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate_bind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardjournal, m) {
  // Bound at load: a missing one fails the import.
  pyx::ImportRuntime({"fwssys.fwcore.vitalwarddelegate", "fwssys.fwcore.logging.journalface",
                      "fwssys.fwcore.logging.journalterms", "fwssys.fwcore.logging.journalitem",
                      "fwssys.fwcore.logging.journalhub", "fwssys.fwerrh.qyrfault"});
  BindDeputy<_SSDeputyLogging>(m, "_SSDeputyLogging",
                               [](py::object self, py::object p) { self.cast<_SSDeputyLogging&>().Construct(p); });
}
