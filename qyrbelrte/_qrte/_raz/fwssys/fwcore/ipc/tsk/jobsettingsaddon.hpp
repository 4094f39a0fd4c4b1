// The configuration an application task runs with: the configuration facade plus what
// only the runtime needs (the task id and index booked before the framework task exists,
// the task mirror a callback-defined task agent made, the callback-defined task instance,
// and the extension flags). Like the facade it takes no lock: it is built, booked and
// frozen on the creating thread and only read afterwards; every member needs the GIL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/backref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobsettingscore.hpp"

namespace qyr {

enum class _ETaskPrfExtFlag : int32_t {
  bfNone = 0,
  bfRcTask = 1,  // the configuration belongs to a callback-defined task
  bfUnitTest = 2,  // never set
};

class _JobSettingsAddon : public _JobSettingsCore {
 public:
  enum Field : size_t { kI, kUtm, kTid, kIdx, kFieldCount };

  _JobSettingsAddon() = default;

  // The construction proper: the copy of `xtCfg_` (reported and cleaned up when refused),
  // then the main-task mark and the callback-defined task's flag.
  void Construct(py::handle xtCfg_, py::handle bMainXT_, py::handle rctInst_);

  // The task instance and the mirror as their objects, also once loosened.
  py::object Get(Field f_) const { return f_ == kI || f_ == kUtm ? backref::Tight(fields_.Get(f_)) : fields_.Get(f_); }
  // The flag mask as held (an `_ETaskPrfExtFlag` value), none once cleaned up.
  py::object _xbm() const;
  bool isRcTask() const;
  void Set_ruzarMirror(py::handle utm_) { fields_.Set(kUtm, py::reinterpret_borrow<py::object>(utm_)); }
  // The task's clean-up: the task instance and the mirror (which hold this object in turn)
  // no longer owned. The references let go are answered, for the caller to drop last.
  std::array<py::object, 2> LoosenBackRefs();
  // While a task's clean-up settles both references at its end (`envoyport::RingRefs`),
  // the loosening above leaves them as they are.
  void SetRingHeld(bool held_) { ringHeld_ = held_; }
  // The field's own value (the object, not loosened) when it is `obj_`.
  bool Holds(Field f_, py::handle obj_) const { return fields_.Get(f_).ptr() == obj_.ptr(); }
  // One of the two references loosened or, where `ends_` (its object about to die), let go
  // (none from here on); the reference let go is answered.
  py::object LetGo(Field f_, bool ends_);
  // Books id and index once (a second call keeps the first booking).
  void _BookTaskID();

  py::object ToString() override;
  py::object CloneProfile() override;
  // Answers this object once copied, none when refused (for an object that Python holds
  // already; `Assign` is the copy itself).
  py::object _AssignProfile(py::handle rhs_) override;
  bool Assign(py::handle rhs_);
  void _CleanUp() override;

  // The extension's references, shown to the garbage collector: the task mirror it carries
  // holds it in turn.
  int _GcVisit(visitproc visit, void* arg) const { return fields_.Visit(visit, arg); }
  void _GcClear() { fields_.Clear(); }

 private:
  void AddFlag(_ETaskPrfExtFlag f_);
  bool ringHeld_ = false;

  std::optional<int32_t> xbm_ = static_cast<int32_t>(_ETaskPrfExtFlag::bfNone);
  pyx::RefFields<kFieldCount> fields_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskPrfExtFlag)
