#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitfast.hpp"

#include <cmath>
#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace qyr {
namespace {

using Span = _LkCore::Span;

[[noreturn]] void Raise(PyObject* type, const char* msg) {
  PyErr_SetString(type, msg);
  throw py::error_already_set();
}

double TimeoutSeconds(py::handle t) {
  double v = py::float_(py::reinterpret_borrow<py::object>(t)).cast<double>();
  if (std::isnan(v)) Raise(PyExc_ValueError, "timeout value must be a number");
  return v;
}

Span CheckedSpan(double sec) {
  if (sec > _LkTimeoutMaxSec()) Raise(PyExc_OverflowError, "timeout value is too large");
  return _LkSecondsToSpan(sec);
}

std::string Addr(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

std::string QualName(py::handle self) {
  py::handle t = py::type::handle_of(self);
  return pyx::Str(t.attr("__module__")) + "." + pyx::Str(t.attr("__qualname__"));
}


// ---- the calls of every take and give, without pybind11's dispatcher ------------------

using lkfast::Args;
using lkfast::Call;
using lkfast::Self;

bool Truthy(PyObject* o) {
  int r = PyObject_IsTrue(o);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

PyObject* Bool(bool b) { return PyBool_FromLong(b ? 1 : 0); }

PyObject* BaseTake(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"syncPeer_"};
  PyObject* a[1];
  if (!Args("Take", args, nargs, kw, names, 1, a)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] {
    std::shared_ptr<_LockKitBase> peer;
    bool bad = false;
    if (a[0] && a[0] != Py_None) {
      py::detail::make_caster<std::shared_ptr<_LockKitBase>> c;
      if (c.load(a[0], false)) peer = py::detail::cast_op<std::shared_ptr<_LockKitBase>>(c);
      else bad = true;
    }
    _LkSignalScope sig;
    return Bool(s->_TakeOp(_LockKitBase::_ETakeOp::eTake, _LkCore::kInfinite, peer, bad));
  });
}

PyObject* BaseTakeNowait(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("TakeNowait", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] { return Bool(s->TakeNowait()); });
}

PyObject* BaseGive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("Give", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LockKitBase>(self);
  if (!s) return nullptr;
  return Call([&] { return Bool(s->Give()); });
}

PyObject* SemAcquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"blocking", "timeout"};
  PyObject* a[2];
  if (!Args("acquire", args, nargs, kw, names, 2, a)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    const bool blocking = !a[0] || Truthy(a[0]);
    const bool noTimeout = !a[1] || a[1] == Py_None;
    Span span = Span::zero();
    if (!blocking) {
      if (!noTimeout) Raise(PyExc_ValueError, "can't specify timeout for non-blocking acquire");
    } else if (noTimeout) {
      span = _LkCore::kInfinite;
    } else {
      span = CheckedSpan(TimeoutSeconds(a[1]));
    }
    _LkSignalScope sig;
    return Bool(s->Take(span));
  });
}

PyObject* SemEnter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("__enter__", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    _LkSignalScope sig;
    return Bool(s->Take(_LkCore::kInfinite));
  });
}

void SemGive(_LkSemCore& s, int64_t n) {
  if (n < 1) Raise(PyExc_ValueError, "n must be one or more");
  switch (s.Give(n)) {
    case _LkSemCore::EGive::eGiven: return;
    case _LkSemCore::EGive::eAboveBound: Raise(PyExc_ValueError, "Semaphore released too many times");
    case _LkSemCore::EGive::eOverflow: Raise(PyExc_OverflowError, "semaphore value out of range");
    case _LkSemCore::EGive::eClosed: Raise(PyExc_RuntimeError, "the semaphore was cleaned up");
  }
}

PyObject* SemRelease(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"n"};
  PyObject* a[1];
  if (!Args("release", args, nargs, kw, names, 1, a)) return nullptr;
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    int64_t n = 1;
    if (a[0]) n = pyx::IndexAsInt64(a[0]);
    SemGive(*s, n);
    Py_RETURN_NONE;
  });
}

PyObject* SemExit(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  auto* s = Self<_LkSemCore>(self);
  if (!s) return nullptr;
  return Call([&] {
    SemGive(*s, 1);
    Py_RETURN_NONE;
  });
}

PyObject* RLockAcquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const char* const names[] = {"blocking", "timeout"};
  PyObject* a[2];
  if (!Args("acquire", args, nargs, kw, names, 2, a)) return nullptr;
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    const bool blocking = !a[0] || Truthy(a[0]);
    const double t = a[1] ? TimeoutSeconds(a[1]) : -1.0;
    if (!blocking && t != -1.0) Raise(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
    if (t < 0.0 && t != -1.0) Raise(PyExc_ValueError, "timeout value must be positive");
    const Span span = !blocking ? Span::zero() : (t == -1.0 ? _LkCore::kInfinite : CheckedSpan(t));
    _LkSignalScope sig;
    return Bool(l->Take(_JobKit::GetCurPyThreadRuntimeID(), span));
  });
}

PyObject* RLockEnter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  if (!Args("__enter__", args, nargs, kw, nullptr, 0, nullptr)) return nullptr;
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    _LkSignalScope sig;
    return Bool(l->Take(_JobKit::GetCurPyThreadRuntimeID()));
  });
}

PyObject* RLockRelease(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  auto* l = Self<_LkRLockCore>(self);
  if (!l) return nullptr;
  return Call([&] {
    if (l->Give(_JobKit::GetCurPyThreadRuntimeID()) != _LkRLockCore::EGive::eGiven)
      Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
    Py_RETURN_NONE;
  });
}

PyMethodDef gBaseTake = lkfast::Def("Take", BaseTake, "Take($self, /, syncPeer_=None)\n--\n\nTakes, waiting without limit.");
PyMethodDef gBaseTakeNowait = lkfast::Def("TakeNowait", BaseTakeNowait, "TakeNowait($self, /)\n--\n\nTakes without waiting.");
PyMethodDef gBaseGive = lkfast::Def("Give", BaseGive, "Give($self, /)\n--\n\nGives one take back.");
PyMethodDef gSemAcquire = lkfast::Def("acquire", SemAcquire, "acquire($self, /, blocking=True, timeout=None)\n--\n\n");
PyMethodDef gSemRelease = lkfast::Def("release", SemRelease, "release($self, /, n=1)\n--\n\n");
PyMethodDef gSemEnter = lkfast::Def("__enter__", SemEnter, "__enter__($self, /)\n--\n\n");
PyMethodDef gSemExit = lkfast::Def("__exit__", SemExit, "__exit__($self, /, *args)\n--\n\n");
PyMethodDef gRLockAcquire = lkfast::Def("acquire", RLockAcquire, "acquire($self, /, blocking=True, timeout=-1)\n--\n\n");
PyMethodDef gRLockRelease = lkfast::Def("release", RLockRelease, "release($self, /)\n--\n\n");
PyMethodDef gRLockEnter = lkfast::Def("__enter__", RLockEnter, "__enter__($self, /)\n--\n\n");
PyMethodDef gRLockExit = lkfast::Def("__exit__", RLockRelease, "__exit__($self, /, *args)\n--\n\n");

// The Python view of a primitive: its most derived class, none for none.
py::object CoreToPy(const std::shared_ptr<_LkCore>& c) {
  if (auto r = std::dynamic_pointer_cast<_LkRLockCore>(c)) return py::cast(r);
  if (auto b = std::dynamic_pointer_cast<_LkBoundedSemCore>(c)) return py::cast(b);
  if (auto s = std::dynamic_pointer_cast<_LkSemCore>(c)) return py::cast(s);
  return py::none();
}

}  // namespace
}  // namespace qyr

PYBIND11_MODULE(lockkitbasis, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobroster");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitwatch");
  const std::string modName = m.attr("__name__").cast<std::string>();

  // ---- the host-like primitives -------------------------------------------------------
  // They keep the host's interface and refusals, so that code written for the host's
  // recursive lock and semaphores runs on them unchanged.

  py::class_<_LkSemCore, std::shared_ptr<_LkSemCore>> sem(m, "_PySemaphore");
  sem.def(py::init<int64_t>(), py::arg("value") = 1)
      .def_property_readonly("_value", &_LkSemCore::Value)
      .def("__repr__", [](py::object self) {
        auto& s = self.cast<_LkSemCore&>();
        std::string v = std::to_string(s.Value());
        if (s.IsBounded()) v += "/" + std::to_string(s.Bound());
        return "<" + QualName(self) + " at " + Addr(&s) + ": value=" + v + ">";
      });
  py::class_<_LkBoundedSemCore, _LkSemCore, std::shared_ptr<_LkBoundedSemCore>>(m, "_PyBoundedSemaphore")
      .def(py::init<int64_t>(), py::arg("value") = 1)
      .def_property_readonly("_initial_value", &_LkSemCore::Bound);

  py::class_<_LkRLockCore, std::shared_ptr<_LkRLockCore>> rlock(m, "_PyRLock");
  rlock.def(py::init<>())
      .def("_is_owned", [](_LkRLockCore& l) { return l.Owner() == _JobKit::GetCurPyThreadRuntimeID(); })
      // The pair that the host's condition variable uses to wait on a recursive lock.
      .def("_release_save",
           [](_LkRLockCore& l) {
             const int64_t tid = _JobKit::GetCurPyThreadRuntimeID();
             int64_t n = l.GiveAll(tid);
             if (n == 0) Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
             return py::make_tuple(n, tid);
           })
      // Not interruptible, as the host's: a signal handler's exception that ended the take
      // would leave the condition's scope without its lock.
      .def("_acquire_restore",
           [](_LkRLockCore& l, py::tuple state) {
             int64_t n = state[0].cast<int64_t>();
             l.TakeDepth(_JobKit::GetCurPyThreadRuntimeID(), n);
           })
      .def("__repr__", [](py::object self) {
        auto& l = self.cast<_LkRLockCore&>();
        auto [owner, depth] = l.State();
        const bool locked = owner != _LkRLockCore::kNoOwner;
        return std::string("<") + (locked ? "locked " : "unlocked ") + QualName(self) +
               " object owner=" + std::to_string(locked ? owner : 0) + " count=" + std::to_string(depth) +
               " at " + Addr(&l) + ">";
      });

  // ---- resource base ------------------------------------------------------------------

  py::class_<_LockKitBase, _AbsSlotsObject, std::shared_ptr<_LockKitBase>> base(m, "_LockKitBase");
  py::object kindCls =
      pyx::MakeEnum(py::module_::import("enum").attr("Enum"), "_ELockKitType", modName,
                    {{"eMutex", py::int_(0)}, {"eSemaphore", py::int_(1)}, {"eBoundedSemaphore", py::int_(2)}},
                    true, "_LockKitBase._ELockKitType");
  pyx::RegisterEnum<_LockKitBase::_ELockKitType>(kindCls);
  base.attr("_ELockKitType") = kindCls;

  base.def(py::init([](py::object eLockKitType_, py::object initialCount_) {
             std::optional<int64_t> n = PyLockKitCount(initialCount_);
             if (!n || !_GeneralTools::_IsInstance(eLockKitType_, pyx::EnumClass<_LockKitBase::_ELockKitType>(), true))
               return std::make_shared<_LockKitBase>(_LockKitBase::_Refused{});
             return std::make_shared<_LockKitBase>(eLockKitType_.cast<_LockKitBase::_ELockKitType>(), *n);
           }),
           py::arg("eLockKitType_"), py::arg("initialCount_") = 0);
  base.def(
          "TakeWait",
          [](_LockKitBase& s, py::object timeout_) {
            _LkSignalScope sig;
            return s.TakeWait(timeout_);
          },
          py::arg("timeout_"))
      .def("_Take",
           [](_LockKitBase& s) {
             _LkSignalScope sig;
             return s._Take();
           })
      .def(
          "_TakeWait",
          [](_LockKitBase& s, py::object timeout_) {
            std::optional<Span> span = _LockKitBase::_TimeoutSpan(timeout_);
            if (!span) return false;
            _LkSignalScope sig;
            return s._TakeWait(*span);
          },
          py::arg("timeout_"))
      .def("_TakeNowait", &_LockKitBase::_TakeNowait)
      .def("_Give", &_LockKitBase::_Give)
      .def("_TryRelease", &_LockKitBase::_TryRelease, py::arg("maxTryNum_") = 1);
  base.def_property_readonly("_initialCount", &_LockKitBase::_initialCount);
  for (PyMethodDef* d : {&gBaseTake, &gBaseTakeNowait, &gBaseGive}) lkfast::AddMethod(base, d);
  for (PyMethodDef* d : {&gSemAcquire, &gSemRelease, &gSemEnter, &gSemExit}) lkfast::AddMethod(sem, d);
  for (PyMethodDef* d : {&gRLockAcquire, &gRLockRelease, &gRLockEnter, &gRLockExit}) lkfast::AddMethod(rlock, d);
  base.def_property_readonly("isMutex", &_LockKitBase::isMutex)
      .def_property_readonly("isSemaphore", &_LockKitBase::isSemaphore)
      .def_property_readonly("isBoundedSemaphore", &_LockKitBase::isBoundedSemaphore)
      .def_property_readonly("isBinarySemaphore", &_LockKitBase::isBinarySemaphore)
      .def_property_readonly("initialCount", &_LockKitBase::initialCount)
      .def_property_readonly("counter", &_LockKitBase::counter)
      .def_property_readonly("_isValid", &_LockKitBase::_isValid)
      .def_property_readonly("_counter", &_LockKitBase::counter)
      // The count and the waiters are one state under the primitive's own lock, so the
      // bookkeeping lock and the resource lock are the same object.
      .def_property_readonly("_resLock", [](_LockKitBase& s) { return CoreToPy(s._resLock()); })
      .def_property_readonly("_apiLock", [](_LockKitBase& s) { return CoreToPy(s._resLock()); })
      .def("_ToString", [](_LockKitBase& s) { return PyTextOrNone(s._ToString()); })
      .def_static("_IsLockKitGuardEnabled", &_LockKitBase::_IsLockKitGuardEnabled)
      .def_static("_HelperA", &_LockKitBase::_HelperA)
      .def_static(
          "_DepInjection",
          [](py::object /*dinjCmd_*/, py::object bEnabled_) {
            _LockKitBase::_DepInjection(Truthy(bEnabled_.ptr()));
          },
          py::arg("dinjCmd_"), py::arg("bEnabled_"));
}
