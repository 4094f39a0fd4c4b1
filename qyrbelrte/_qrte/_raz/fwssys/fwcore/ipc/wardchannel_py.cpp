/*
 * Binds the IPC deputy for Python and leaves its class's scope lists at none, the mark by which
 * Construct knows to fill them.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate_bind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardchannel, m) {
  // Loaded first, since pybind11 must know a base type before a class deriving from it is
  // registered.
  pyx::ImportRuntime({"fwssys.fwcore.vitalwarddelegate"});
  auto cls = BindDeputy<_SSDeputyIPC>(
      m, "_SSDeputyIPC", [](py::object self, py::object p) { self.cast<_SSDeputyIPC&>().Construct(self, p); });
  // The scope lists: made by the first construction of the process.
  for (const char* list : {"_SSDeputyIPC__lstPre", "_SSDeputyIPC__lstSemi", "_SSDeputyIPC__lstFull"})
    cls.attr(list) = py::none();
}
