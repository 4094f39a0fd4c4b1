// Verify mode of the kept answers and the port of the test mutants (pyxmemo.hpp).
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qyr::pyx::memo {

namespace {
bool EnvOn(const char* name_) {
  const char* v = std::getenv(name_);
  return v && *v && std::strcmp(v, "0") != 0;
}
}  // namespace

std::atomic<uint64_t> gRunEpoch{1};
std::atomic<uint64_t> gRouteEpoch{1};
const bool gVerifying = EnvOn("QYR_MEMO_VERIFY");

std::atomic<LeavesOutFn> gLeavesOut{nullptr};

void Differs(const char* cache_) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, "qyrbelrte: a kept answer differs from the one asked afresh: %s\n", cache_);
  if (n > 0)
    pyx::detail::WriteFatalLine(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  std::abort();
}

namespace detail {
namespace {
// What a class's going erases: an entry of a `ClassMemo`'s map.
struct Eraser {
  void (*erase)(void*, PyTypeObject*, const void*) = nullptr;
  void* map = nullptr;
  PyTypeObject* type = nullptr;
  const void* part = nullptr;
};
// The weak reference's callback: the entry erased, the reference (held for it) let go.
PyObject* EraseKept(PyObject* self_, PyObject* ref_) {
  if (auto* e = static_cast<Eraser*>(PyCapsule_GetPointer(self_, nullptr))) e->erase(e->map, e->type, e->part);
  Py_DECREF(ref_);
  Py_RETURN_NONE;
}
PyMethodDef gEraseKept{"_erase_kept_answer", EraseKept, METH_O, nullptr};
void DropEraser(PyObject* c_) { delete static_cast<Eraser*>(PyCapsule_GetPointer(c_, nullptr)); }
}  // namespace

bool EraseWithClass(PyTypeObject* t_, void (*erase_)(void*, PyTypeObject*, const void*), void* map_,
                    const void* part_) {
  auto* e = new Eraser{erase_, map_, t_, part_};
  PyObject* cap = PyCapsule_New(e, nullptr, &DropEraser);
  if (!cap) {
    delete e;
    PyErr_Clear();
    return false;
  }
  PyObject* cb = PyCFunction_New(&gEraseKept, cap);
  Py_DECREF(cap);
  if (!cb) {
    PyErr_Clear();
    return false;
  }
  PyObject* ref = PyWeakref_NewRef(reinterpret_cast<PyObject*>(t_), cb);  // held until the callback
  Py_DECREF(cb);
  if (!ref) {
    PyErr_Clear();
    return false;
  }
  return true;
}
}  // namespace detail

}  // namespace qyr::pyx::memo
