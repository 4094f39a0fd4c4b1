#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"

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
      .def(
          "acquire",
          [](_LkSemCore& s, bool blocking, py::object timeout) {
            Span span = Span::zero();
            if (!blocking) {
              if (!timeout.is_none()) Raise(PyExc_ValueError, "can't specify timeout for non-blocking acquire");
            } else if (timeout.is_none()) {
              span = _LkCore::kInfinite;
            } else {
              span = CheckedSpan(TimeoutSeconds(timeout));
            }
            _LkSignalScope sig;
            return s.Take(span);
          },
          py::arg("blocking") = true, py::arg("timeout") = py::none())
      .def(
          "release",
          [](_LkSemCore& s, int64_t n) {
            if (n < 1) Raise(PyExc_ValueError, "n must be one or more");
            switch (s.Give(n)) {
              case _LkSemCore::EGive::eGiven: return;
              case _LkSemCore::EGive::eAboveBound: Raise(PyExc_ValueError, "Semaphore released too many times");
              case _LkSemCore::EGive::eClosed: Raise(PyExc_RuntimeError, "the semaphore was cleaned up");
            }
          },
          py::arg("n") = 1)
      .def("__enter__",
           [](_LkSemCore& s) {
             _LkSignalScope sig;
             return s.Take(_LkCore::kInfinite);
           })
      .def("__exit__",
           [](_LkSemCore& s, py::args) {
             if (s.Give(1) == _LkSemCore::EGive::eAboveBound)
               Raise(PyExc_ValueError, "Semaphore released too many times");
           })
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

  py::class_<_LkRLockCore, std::shared_ptr<_LkRLockCore>>(m, "_PyRLock")
      .def(py::init<>())
      .def(
          "acquire",
          [](_LkRLockCore& l, bool blocking, py::object timeout) {
            double t = TimeoutSeconds(timeout);
            if (!blocking && t != -1.0) Raise(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
            if (t < 0.0 && t != -1.0) Raise(PyExc_ValueError, "timeout value must be positive");
            Span span = !blocking ? Span::zero() : (t == -1.0 ? _LkCore::kInfinite : CheckedSpan(t));
            _LkSignalScope sig;
            return l.Take(_JobKit::GetCurPyThreadRuntimeID(), span);
          },
          py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("release",
           [](_LkRLockCore& l) {
             if (l.Give(_JobKit::GetCurPyThreadRuntimeID()) != _LkRLockCore::EGive::eGiven)
               Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
           })
      .def("__enter__",
           [](_LkRLockCore& l) {
             _LkSignalScope sig;
             return l.Take(_JobKit::GetCurPyThreadRuntimeID());
           })
      .def("__exit__",
           [](_LkRLockCore& l, py::args) {
             if (l.Give(_JobKit::GetCurPyThreadRuntimeID()) != _LkRLockCore::EGive::eGiven)
               Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
           })
      .def("_is_owned", [](_LkRLockCore& l) { return l.Owner() == _JobKit::GetCurPyThreadRuntimeID(); })
      // The pair that the host's condition variable uses to wait on a recursive lock.
      .def("_release_save",
           [](_LkRLockCore& l) {
             const int64_t tid = _JobKit::GetCurPyThreadRuntimeID();
             int64_t n = l.GiveAll(tid);
             if (n == 0) Raise(PyExc_RuntimeError, "cannot release un-acquired lock");
             return py::make_tuple(n, tid);
           })
      .def("_acquire_restore",
           [](_LkRLockCore& l, py::tuple state) {
             int64_t n = state[0].cast<int64_t>();
             _LkSignalScope sig;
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
          "Take",
          [](_LockKitBase& s, py::object syncPeer_) {
            std::shared_ptr<_LockKitBase> peer;
            bool bad = false;
            if (!syncPeer_.is_none()) {
              if (py::isinstance<_LockKitBase>(syncPeer_)) peer = syncPeer_.cast<std::shared_ptr<_LockKitBase>>();
              else bad = true;
            }
            _LkSignalScope sig;
            return s._TakeOp(_LockKitBase::_ETakeOp::eTake, _LkCore::kInfinite, peer, bad);
          },
          py::arg("syncPeer_") = py::none())
      .def(
          "TakeWait",
          [](_LockKitBase& s, py::object timeout_) {
            _LkSignalScope sig;
            return s.TakeWait(timeout_);
          },
          py::arg("timeout_"))
      .def("TakeNowait", &_LockKitBase::TakeNowait)
      .def("Give", &_LockKitBase::Give)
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
            _LockKitBase::_DepInjection(PyObject_IsTrue(bEnabled_.ptr()) == 1);
          },
          py::arg("dinjCmd_"), py::arg("bEnabled_"));
}
