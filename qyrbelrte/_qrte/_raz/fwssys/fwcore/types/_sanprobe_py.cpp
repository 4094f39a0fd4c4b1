// Test doubles for the memory-safety passes (tools/ci_selfcheck.sh), never called by the
// suite: each does on purpose what the sanitizers and memcheck must report.
#include <cstdint>
#include <thread>

#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
// Opaque to the optimiser, so that the faults below are really made.
volatile int64_t* volatile gKept = nullptr;
int64_t gShared = 0;

int64_t ReadAfterFree() {
  gKept = new int64_t[4]{1, 2, 3, 4};
  volatile int64_t* p = gKept;
  delete[] gKept;
  return p[1];
}

// Two threads add to one plain integer with no lock: a data race.
int64_t Race(int n) {
  auto add = [n] {
    for (int i = 0; i < n; ++i) gShared = gShared + 1;
  };
  qyr::pyx::GilRelease rel;
  std::thread a(add), b(add);
  a.join();
  b.join();
  return gShared;
}
// An item of a list answered without a reference of its own, as a getter that forgot the
// new reference would: the list's end drops the item's last one, and the caller reads it.
PyObject* MissingNewReference() {
  PyObject* list = Py_BuildValue("[N]", PyLong_FromLongLong(1234567890123LL));
  if (!list) return nullptr;
  PyObject* item = PyList_GET_ITEM(list, 0);
  Py_DECREF(list);
  return item;
}
}  // namespace

PYBIND11_MODULE(_sanprobe, m) {
  m.def("ReadAfterFree", &ReadAfterFree);
  m.def("Race", &Race, pybind11::arg("n") = 100000);
  m.def("MissingNewReference", [] { return pybind11::reinterpret_steal<pybind11::object>(MissingNewReference()); });
}
