// Task error record: the current error of one framework task. Report processing notifies
// the record of each error logged for the task; the record checks the notification, makes
// the entry its current error (a displaced user error loses its impact) and hands it to
// the owner's error callback, which passes it on to the task's error handler. The
// extended record of a task that observes other tasks passes their errors straight on.
//
// The record mutex is the owning task's data mutex (recursive; the record never cleans it
// up); every read and change of the current error happens while holding it. Refusals are
// fatal reports of the plain logging front; nothing is raised of the record's own. Error
// entries and the emblem are read through their Python attributes. Members need the GIL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _CoreJobFault : public _AbsSlotsObject {
 public:
  // A refused construction (reported) leaves every field none: `jobEmblem` tells it.
  _CoreJobFault(py::handle ma_, py::handle jobEmblem_, py::handle teCBIF_ = py::none());
  // The owner's error callable made on first use: `_CoreInvocable(owner_._OnTENotification)`
  // (for an owner whose class keeps that method and a callable class that keeps its own).
  struct DeferredCallable {};
  _CoreJobFault(py::handle ma_, py::handle jobEmblem_, DeferredCallable, py::handle owner_);

  bool isErrorFree();
  bool isUserError();
  bool isFatalError() { return _IsFatalError(false); }
  bool isNoImpactFatalErrorByFrcLinkage() { return _IsFatalError(true); }
  py::object jobEmblem() const { return tb_.get(); }
  py::object dtaskUID() const;
  py::object dtaskName() const;
  py::object currentErrorUniqueID() { return CurrentErrorAttr("uniqueID"); }
  py::object currentErrorShortMessage() { return CurrentErrorAttr("shortMessage"); }
  py::object currentErrorCode();
  bool ClearError();
  std::shared_ptr<_Mutex> _apiMutex() const { return ma_; }
  py::object _currentErrorEntry();

  // Answers the owner callback's answer, false on refusal.
  virtual py::object _OnErrorNotification(py::handle errLog_);
  bool _PreCheckNotification(py::handle errLog_, bool bOwnError_ = true);
  py::object _CallOnTaskErrorIF(py::handle errLog_);

  // Private operations of the class.
  std::string _msgPrefix() const;
  bool _IsFatalError(bool bCheckNoImpactByFrcLinkage_ = false);
  bool _ClearError(bool bOnCleanup_);
  void _CheckResetCurError();

  // The text form; none while the record is cleaned up.
  std::optional<std::string> Text();
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

  // A private field for inspection ("ma", "tb", "cbi", "cee"), none while unset.
  py::object Field(std::string_view name_) const;

 private:
  // The attribute of the current error, none while error free.
  py::object CurrentErrorAttr(const char* name_);
  bool Accept(py::handle mtx_, py::handle jobEmblem_, py::handle teCBIF_, bool bDeferred_);
  // The owner's error callable, made now when it was deferred (none once cleaned up).
  py::object Callable() const;

  // Replaced only with the GIL held; readers take a copy.
  std::shared_ptr<_Mutex> ma_;
  pyx::AnyThreadRef tb_, cee_;
  // The callable is made by its first reader; the owner is held while it is not made yet.
  mutable pyx::AnyThreadRef cbi_, cbiOwner_;
};

// The record of a task that observes the fatal errors of other tasks.
class _TaskErrorExtended : public _CoreJobFault {
 public:
  using _CoreJobFault::_CoreJobFault;
  py::object _OnErrorNotification(py::handle errLog_) override;
};

}  // namespace qyr
