// Task profile: the validated, freezable attribute set from which a framework task is
// created (its runnable, name, id, rights, queues, enclosed host thread, delayed start and
// start arguments).
//
// Every attribute is an entry of the profile base's attribute dictionary, under the key
// constants below. Construction gathers the attributes, checks their combination and has
// the base validate them through the class's handler table (registered once per profile
// class name); the handlers check and store the values and set the status. Nothing here
// raises of its own: refusals are fatal reports through twinjournalface and leave the
// profile invalid. The runnable, the agent of an application task and the task vocabulary
// are reached through their Python attributes.
#pragma once

#include <memory>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"

namespace qyr {

class _CoreJobProfile : public _AbsFwProfile {
 public:
  // The keys of the task profile's own attributes (the texts of the eFwTP_AN_ATTR_KEY_*
  // identifiers); the ones shared with the thread profile are the base's.
  static constexpr const char* _ATTR_KEY_TIMER = "timer";
  static constexpr const char* _ATTR_KEY_RUNNABLE = "runnable";
  static constexpr const char* _ATTR_KEY_EXT_QUEUE = "extQueue";  // private to the class
  static constexpr const char* _ATTR_KEY_INT_QUEUE = "intQueue";  // private to the class
  static constexpr const char* _ATTR_KEY_TIMER_PROFILE = "timerProfile";
  static constexpr const char* _ATTR_KEY_RESOURCES_MASK = "resourcesMask";
  static constexpr const char* _ATTR_KEY_EXTERNAL_QUEUE_SIZE = "externalQueueSize";
  static constexpr const char* _ATTR_KEY_DELAYED_START_TIME_SPAN = "delayedStartTimeSpan";
  static constexpr const char* _ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE = "onSizeBlockingXQueue";
  static constexpr const char* _ATTR_KEY_TIMER_RESOURCE = "timerResource";  // private to the class

  // A profile of kind eTask with status eNone; Construct() completes it.
  _CoreJobProfile();

  // The constructor's work on a profile whose Python object is `pySelf_` (arguments that
  // are none count as not given).
  void Construct(py::handle pySelf_, py::handle rbl_, py::handle taskName_, py::handle rmask_,
                 py::handle delayedStartMS_, py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle args_,
                 py::handle kwargs_, py::handle tpAttrs_);
  // Construction for C++ callers; read isValid() afterwards.
  static std::shared_ptr<_CoreJobProfile> Create(py::handle rbl_ = py::none(), py::handle taskName_ = py::none(),
                                                 py::handle rmask_ = py::none(), py::handle delayedStartMS_ = py::none(),
                                                 py::handle enclHThrd_ = py::none(),
                                                 py::handle bASEnclHThrd_ = py::none(), py::handle args_ = py::none(),
                                                 py::handle kwargs_ = py::none(), py::handle tpAttrs_ = py::none());

  // Queries: neutral answers (none, false, 0) while the profile is not valid.
  bool isEnclosingPyThread() const;
  bool isEnclosingStartupThread() const;
  py::object isAutoStartEnclHThrdEnabled() const { return Attr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD); }
  bool isExternalQueueEnabled() const { return !externalQueue().is_none(); }
  bool isInternalQueueEnabled() const { return !internalQueue().is_none(); }
  bool isExternalQueueOnSizeBlocking() const;
  py::object dtaskUID() const { return Attr(_ATTR_KEY_TASK_ID); }
  py::object dtaskName() const { return Attr(_ATTR_KEY_TASK_NAME); }
  py::object taskRightsMask() const { return Attr(_ATTR_KEY_TASK_RIGHTS); }
  py::object runnable() const { return Attr(_ATTR_KEY_RUNNABLE); }
  py::object resourcesMask() const { return Attr(_ATTR_KEY_RESOURCES_MASK); }
  py::object delayedStartTimeSpanMS() const;
  py::object enclosedPyThread() const { return Attr(_ATTR_KEY_ENCLOSED_PYTHREAD); }
  py::object args() const { return Attr(_ATTR_KEY_ARGS); }
  py::object kwargs() const { return Attr(_ATTR_KEY_KWARGS); }
  py::object timerResource() const { return Attr(_ATTR_KEY_TIMER); }
  py::object timerProfile() const;
  py::object internalQueue() const override { return Attr(_ATTR_KEY_INT_QUEUE); }
  py::object externalQueue() const override { return Attr(_ATTR_KEY_EXT_QUEUE); }
  py::object externalQueueSize() const { return Attr(_ATTR_KEY_EXTERNAL_QUEUE_SIZE); }

  // Freezes with the task's id and name; true when frozen now.
  bool Freeze(py::handle tskID_, py::handle tskName_);
  bool Freeze() override { return Freeze(py::int_(0), py::none()); }

  // The attribute handlers; each answers isValid() at its end, or false when refused.
  bool SetRunnable(py::handle rbl_, py::handle taskName_ = py::none(), py::handle trMask_ = py::none(),
                   py::handle delayedStartMS_ = py::none());
  bool SetEnclosedPyThread(py::handle enclHThrd_, py::handle rbl_, py::handle taskName_ = py::none(),
                           py::handle trMask_ = py::none(), py::handle bASEnclHThrd_ = py::none());
  bool SetResources(py::handle rmask_ = py::none(), py::handle timerResource_ = py::none());
  bool SetArgs(py::handle args_);
  bool SetKwargs(py::handle kwargs_);

  // Whether the runnable drives an application task; none without a runnable (or with a
  // runnable that lost its kind).
  py::object DrivingXTask() const;
  bool _isDrivingXTaskTaskProfile() const override;

  // Private operations of the class.
  bool _ValidateRunnable(py::handle rbl_, py::handle delayedStartMS_ = py::none(), py::handle enclHThrd_ = py::none());
  bool _SetResources(py::handle rbl_, py::handle rmask_ = py::none(), py::handle timerResource_ = py::none());

  void _Validate(py::handle dictAttrs_) override;
  void _CleanUp() override;

 private:
  // Registers the class's handler table at the first construction.
  bool EnsureHandlerTable() const;
  // The attribute under `key`, the status honoured.
  py::object Attr(const char* key) const { return _GetProfileAttr(key, false); }
  py::object RawAttr(const char* key) const { return _GetProfileAttr(key, true); }
  void SetStatus(_EValidationStatus s) { SetProfileStatus(s); }
  // Makes the profile valid and binds the runnable to it.
  void Commit(py::handle rbl_);
  // The rights to store, or none after a refusal; `refusedCode` is reported when given
  // rights do not suit an application-task runnable.
  py::object SettleRights(py::handle rbl_, py::handle trMask_, _EFwErrorCode refusedCode);
  // The steps the runnable and enclosed-thread handlers share, in order: the queues the
  // runnable provides, the name (stripped; `defaultName_` when none is given) and the
  // rights. False at the first refusal (reported).
  bool SettleQueuesNameRights(py::handle rbl_, py::handle taskName_, py::handle defaultName_, py::handle trMask_,
                              _EFwErrorCode rightsCode_, py::object& name_, py::object& rights_);
};

}  // namespace qyr
