// Thread profile: the validated, freezable attribute set from which a framework thread is
// made: what it runs (a thread target with its arguments, the connection of the
// application task it drives, or a host thread that it encloses), the task's name, id and
// rights, and whether an enclosed thread starts automatically.
//
// Construction gathers the attributes, checks their combination and has the profile base
// validate them through the class's handler table (registered once per profile class
// name); the handlers check and store the values and set the status. Nothing here raises
// of its own: refusals are reports through twinjournalface and leave the profile invalid.
// The connection, its agent and the task configuration are read through their Python
// attributes. A profile takes no lock: one thread builds, validates and freezes it.
#pragma once

#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

class _CoreWorkerProfile : public _AbsFwProfile {
 public:
  // The keys of the thread profile's own attributes (the texts of eThrdP_AN_ATTR_KEY_*);
  // the others are the base's.
  static constexpr const char* _ATTR_KEY_XTASK_CONN = "ruzarConn";
  static constexpr const char* _ATTR_KEY_THREAD_TARGET = "threadTarget";

  // A profile of kind eThread with status eNone; Construct() completes it.
  _CoreWorkerProfile();

  // The constructor's work on a profile whose Python object is `pySelf_` (arguments that
  // are none count as not given).
  void Construct(py::handle pySelf_, py::handle ruzarConn_, py::handle taskName_, py::handle enclHThrd_,
                 py::handle bASEnclHThrd_, py::handle thrdTgtCIF_, py::handle args_, py::handle kwargs_,
                 py::handle tpAttrs_, py::handle rights_ = py::handle());
  // `rights_` (not none, when given): the task rights as a given dictionary holding only
  // them would bring them, without that dictionary.
  // Construction for C++ callers; read isValid() afterwards.
  static std::shared_ptr<_CoreWorkerProfile> Create(py::handle ruzarConn_ = py::none(),
                                                    py::handle taskName_ = py::none(),
                                                    py::handle enclHThrd_ = py::none(),
                                                    py::handle bASEnclHThrd_ = py::none(),
                                                    py::handle thrdTgtCIF_ = py::none(), py::handle args_ = py::none(),
                                                    py::handle kwargs_ = py::none(),
                                                    py::handle tpAttrs_ = py::none());

  // Queries: none (false) while the profile is not valid.
  bool isEnclosingPyThread() const { return isValid() && !enclosedPyThread().is_none(); }
  bool isEnclosingStartupThread() const;
  // A query of the attribute under one key, the key's text kept once.
#define QYR_PROFILE_QUERY(name_, key_)            \
  py::object name_() const {                     \
    static PyObject* const k = KeptKey(key_);    \
    return Attr(k);                              \
  }
  QYR_PROFILE_QUERY(isAutoStartEnclHThrdEnabled, _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD)
  QYR_PROFILE_QUERY(dtaskUID, _ATTR_KEY_TASK_ID)
  QYR_PROFILE_QUERY(dtaskName, _ATTR_KEY_TASK_NAME)
  QYR_PROFILE_QUERY(taskRightsMask, _ATTR_KEY_TASK_RIGHTS)
  QYR_PROFILE_QUERY(threadTarget, _ATTR_KEY_THREAD_TARGET)
  QYR_PROFILE_QUERY(utConn, _ATTR_KEY_XTASK_CONN)
  QYR_PROFILE_QUERY(enclosedPyThread, _ATTR_KEY_ENCLOSED_PYTHREAD)
  QYR_PROFILE_QUERY(args, _ATTR_KEY_ARGS)
  QYR_PROFILE_QUERY(kwargs, _ATTR_KEY_KWARGS)
#undef QYR_PROFILE_QUERY

  // Freezes with the thread's task id and name; true when frozen now.
  bool Freeze(py::handle thrdID_, py::handle thrdName_);
  bool Freeze() override { return Freeze(py::int_(0), py::none()); }

  // The attribute handlers; each answers isValid() at its end, or false when refused.
  bool SetXTaskConn(py::handle ruzarConn_, py::handle taskName_ = py::none(), py::handle trMask_ = py::none());
  bool SetThreadTarget(py::handle thrdTgtCIF_, py::handle taskName_ = py::none(), py::handle trMask_ = py::none());
  bool SetEnclosedPyThread(py::handle enclHThrd_, py::handle ruzarConn_ = py::none(),
                           py::handle taskName_ = py::none(), py::handle trMask_ = py::none(),
                           py::handle bASEnclHThrd_ = py::none());
  bool SetArgs(py::handle args_);
  bool SetKwargs(py::handle kwargs_);

  bool _isDrivingXTaskTaskProfile() const override { return !utConn().is_none(); }
  bool _CallOwnHandler(py::handle handler_, PyObject* const* argv_, size_t argc_) override;
  // The binding keeps its handler functions (the class's attributes as bound) for the walk.
  static void _KeepOwnHandlers(py::handle cls_);
  void _Validate(py::handle dictAttrs_) override;
  void _CleanUp() override;

  // Whether an enclosed host thread and an application task's connection go together.
  static bool _ValidateRUzarConn(py::handle enclHThrd_ = py::none(), py::handle utConn_ = py::none());

 private:
  py::object Attr(const char* key) const { return _GetProfileAttr(key, false); }
  // The getters' keys: each getter keeps its key's interned text for good, so a read is the
  // dictionary's look-up alone.
  py::object Attr(PyObject* key_) const { return _GetProfileAttr(py::handle(key_), false); }
  static PyObject* KeptKey(const char* key_) { return _KeyObject(key_).release().ptr(); }
  bool EnsureHandlerTable(py::handle cls_) const;
  // Construct's way for a connection alone (with its rights and an enclosed thread or
  // not): the walk without the attribute dictionary. False where it does not apply
  // (nothing done).
  bool ConstructConn(py::handle pySelf_, py::handle ruzarConn_, py::handle taskName_, py::handle enclHThrd_,
                     py::handle bASEnclHThrd_, py::handle thrdTgtCIF_, py::handle args_, py::handle kwargs_,
                     py::handle tpAttrs_, py::handle rights_);
  // The status test of the binding setters: true for a fresh profile, else the refusal is
  // reported and answered false.
  bool Fresh(_EFwErrorCode frozen_, _EFwErrorCode bound_, _EFwErrorCode invalid_);
  // A given name stripped (refused when it is no text or only blanks); `name_` keeps none
  // for a name not given.
  static bool SettleName(py::handle taskName_, py::object& name_);
  // Rights given to a setter that binds a connection: a valid core-job or app-job mask
  // with the application-task right, else `refused_` is reported.
  static bool ConnRights(py::handle trMask_, _EFwErrorCode refused_);
  // Marks the refusal of a setter: the profile becomes invalid.
  bool Refused();
};

namespace workerplan {
// The application agent's query `name_` (`isAttachedToFW`, `taskConfig`): in C++ while the
// agent's class keeps the envoy's own property, by name otherwise.
py::object AgentQuery(py::handle agent_, const pyx::Name& name_);
}  // namespace workerplan

}  // namespace qyr
