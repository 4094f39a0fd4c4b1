// The lifecycle run-state record: one per process, telling every part of the runtime
// whether the lifecycle runs normally or failed, whether the framework-service state
// machine and a coordinated shutdown run or are over, and which shutdown phase is current.
// Mask, phase and the by-main-runnable flag live under one recursive lock that waits with
// the GIL released; queries and the one update call nothing but the record's own queries
// under it (Python overrides of a subclass included), so it is a leaf for everybody else.
// The mask is one atomic word that the update stores whole: a bit test reads it without the
// lock, and so does a combination on the runtime's own record (queues ask one per push and
// pop); a Python subclass's combinations ask its queries under the lock as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _HCLZ : public _HCSLZ, public std::enable_shared_from_this<_HCLZ> {
 public:
  #define QYR_HCLZK_MEMBERS(X) \
    X(eRStIdle, 0)             \
    X(eRStLcNormal, 1)         \
    X(eRStLcFailure, 2)        \
    X(eRStFwSSMRunning, 4)     \
    X(eRStFwSSMExpired, 8)     \
    X(eRStCsdsRnunning, 16)    \
    X(eRStCsdsStopped, 32)
  QYR_ENUM(_HCLZK, int32_t, QYR_HCLZK_MEMBERS);

  _HCLZ() = default;
  // The first record registered becomes the singleton for the rest of the process; later
  // ones stay usable and are not it. Call once the record is shared; `self_` is its Python
  // object when it has one.
  static void _Register(const std::shared_ptr<_HCLZ>& rec_, py::handle self_ = py::handle());
  // The singleton record, made (and registered) when there is none.
  static std::shared_ptr<_HCLZ> _HMLZBA();
  // The singleton, null while there is none.
  static std::shared_ptr<_HCLZ> _Singleton();

  // Bit tests and their combinations; a combination asks the record's own queries (so a
  // subclass's answers count) under the lock, which all of them take again.
  bool _HMLZAA() const override { return Has(_HCLZK::eRStLcNormal); }
  bool _HMLZAB() const override { return Has(_HCLZK::eRStLcFailure); }
  bool _HMLZAC() const override;
  bool _HMLZAD() const override;
  bool _HMLZAE() const override { return Has(_HCLZK::eRStFwSSMRunning); }
  bool _HMLZAF() const override { return Has(_HCLZK::eRStFwSSMExpired); }
  bool _HMLZAG() const override;
  bool _HMLZAH() const override { return Has(_HCLZK::eRStCsdsRnunning); }
  bool _HMLZAJ() const override { return Has(_HCLZK::eRStCsdsStopped); }
  // The current shutdown phase, none while no update stored one.
  virtual py::object _HMLZAK() const;
  virtual bool _HMLZBB() const;

  // The one update: the lifecycle condition in every call, then the framework-service
  // state machine and the coordinated shutdown moved forward as far as their state allows,
  // then the phase (with bSDByMR) when one is given. Drops what the state does not allow,
  // silently.
  void _HMLZBC(bool bFailure_ = false, bool bFwssmEnabled_ = false, bool bFwssmExpired_ = false,
               bool bCsdsEnabled_ = false, bool bCsdsStopped_ = false, py::object sdPhase_ = py::none(),
               bool bSDByMR = true);

  // The fields as they are (the private names of Python).
  int32_t _mask() const;
  bool _byMR() const;
  const std::shared_ptr<_RecursiveLockNoGil>& _lock() const { return l_; }

 protected:
  // A record whose queries Python may answer (the trampoline): its combinations ask them.
  struct AsksQueries {};
  explicit _HCLZ(AsksQueries) : own_(false) {}

 private:
  bool Has(_HCLZK f_) const;
  // Either query, the second asked only when the first answers false, under the lock; on
  // the runtime's own record the bit test of both (`bits_`) without it.
  bool Either(bool (_HCLZ::*first_)() const, bool (_HCLZ::*second_)() const, int32_t bits_) const;

  // __l: shared, so that its view (the private field of Python) may outlive a use of it.
  const std::shared_ptr<_RecursiveLockNoGil> l_ = std::make_shared<_RecursiveLockNoGil>();
  std::atomic<int32_t> bm_{0};     // __bm: written whole, under the lock
  const bool own_ = true;          // no Python part answers the queries
  pyx::AnyThreadRef cph_;          // __cph
  bool bMR_ = true;                // __bMR
};

// Trampoline: a Python subclass answers the queries with its own overrides, also where the
// record's combinations ask them.
class PyHCLZ : public _HCLZ {
 public:
  PyHCLZ() : _HCLZ(AsksQueries{}) {}
  bool _HMLZAA() const override {
    if (std::optional<bool> r = Ask("_HMLZAA")) return *r;
    return _HCLZ::_HMLZAA();
  }
  bool _HMLZAB() const override {
    if (std::optional<bool> r = Ask("_HMLZAB")) return *r;
    return _HCLZ::_HMLZAB();
  }
  bool _HMLZAC() const override {
    if (std::optional<bool> r = Ask("_HMLZAC")) return *r;
    return _HCLZ::_HMLZAC();
  }
  bool _HMLZAD() const override {
    if (std::optional<bool> r = Ask("_HMLZAD")) return *r;
    return _HCLZ::_HMLZAD();
  }
  bool _HMLZAE() const override {
    if (std::optional<bool> r = Ask("_HMLZAE")) return *r;
    return _HCLZ::_HMLZAE();
  }
  bool _HMLZAF() const override {
    if (std::optional<bool> r = Ask("_HMLZAF")) return *r;
    return _HCLZ::_HMLZAF();
  }
  bool _HMLZAG() const override {
    if (std::optional<bool> r = Ask("_HMLZAG")) return *r;
    return _HCLZ::_HMLZAG();
  }
  bool _HMLZAH() const override {
    if (std::optional<bool> r = Ask("_HMLZAH")) return *r;
    return _HCLZ::_HMLZAH();
  }
  bool _HMLZAJ() const override {
    if (std::optional<bool> r = Ask("_HMLZAJ")) return *r;
    return _HCLZ::_HMLZAJ();
  }
  bool _HMLZBB() const override {
    if (std::optional<bool> r = Ask("_HMLZBB")) return *r;
    return _HCLZ::_HMLZBB();
  }
  py::object _HMLZAK() const override { PYX_OVERRIDE_OBJECT(_HCLZ, "_HMLZAK", _HCLZ::_HMLZAK()); }

 private:
  // The answer of a Python override of the query, none while there is none.
  std::optional<bool> Ask(const char* name_) const;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_HCLZ::_HCLZK)
