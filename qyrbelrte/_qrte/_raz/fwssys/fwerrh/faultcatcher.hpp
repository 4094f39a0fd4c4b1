// Per-task error handler: the error bin (a task's current error and a clone of its first
// fatal error), the table of foreign error bins of a task that observes other tasks, the
// callback ids, and the handler `_FaultCatcher`, the base through which every framework
// task and runnable takes in its errors, processes them and is asked how it goes on.
//
// Error log entries are read through their Python attributes, so that an entry class
// derived in Python answers with its own overrides. The bins and the table lock the mutex
// of their holder: the owner's data mutex for the own bin, the handler's own mutex for the
// table and all its bins. Nothing here raises of its own; refusals are fatal reports of
// the plain logging front. Every member needs the GIL; waits for a mutex release it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The answer to recording an error entry in a bin, a table or the handler.
#define QYR_EERRBINOPRESULT_MEMBERS(X)     \
  X(eErrBinOpResultOverwriteError, -4)     \
  X(eErrBinOpResultDuplicateInsertion, -3) \
  X(eErrBinOpResultInvalidObject, -2)      \
  X(eErrBinOpResultImplError, -1)          \
  X(eErrBinOpResultSuccess, 0)             \
  X(eErrBinOpResultEntryAdded, 1)
QYR_ENUM(_EErrBinOpResult, int32_t, QYR_EERRBINOPRESULT_MEMBERS);

namespace errbinop {
using R = _EErrBinOpResult;
constexpr bool IsSuccess(R r) { return pyx::Value(r) > pyx::Value(R::eErrBinOpResultImplError); }
constexpr bool IsFailed(R r) { return !IsSuccess(r); }
constexpr bool IsDuplicate(R r) { return r == R::eErrBinOpResultDuplicateInsertion; }
// What the handler's intake counts as taken.
constexpr bool IsTaken(R r) { return IsSuccess(r) || IsDuplicate(r); }
}  // namespace errbinop

// Why the error processing calls the owning task back.
#define QYR_EFAULTCATCHERCBID_MEMBERS(X)      \
  X(eAbortTaskDueToUnexpectedCall, 3041)      \
  X(eProcessCoreHeadLcFailure, 3052)          \
  X(eProcessObservedForeignFatalErrors, 3061) \
  X(eAbortTaskDueToLcFailure, 3071)
QYR_ENUM(_EFaultCatcherCBID, int32_t, QYR_EFAULTCATCHERCBID_MEMBERS);

// ----------------------------------------------------------------------------------------
// Error bin
// ----------------------------------------------------------------------------------------

class _PcErrorBin : public _AbsSlotsObject {
 public:
  // `ma_` is the holder's mutex (not checked: a value that is no `_Mutex` locks nothing).
  // A refused entry leaves the bin cleaned up and invalid (reported).
  _PcErrorBin(py::handle ownerTID_, py::handle binTID_, py::handle ma_, py::handle errorEntry_);

  static bool _IsRegistrableEE(py::handle ownerTID_, py::handle ee_, py::handle binTID_ = py::none());

  bool isValid() const { return !ht_.get().is_none(); }
  bool isForeignBin() const;
  py::object ownerTaskID() const { return ht_.get(); }
  py::object binTaskID() const { return bt_.get(); }
  py::object firstFatalError();
  py::object currentError();
  _EErrBinOpResult SetCurrentError(py::handle errorEntry_, bool bForce_ = false);
  void ClearCurError();

  // The text form; none while invalid.
  std::optional<std::string> Text();
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

  // A private field for inspection ("b", "ht", "bt", "ma", "f", "p"), none while unset.
  py::object Field(std::string_view name_) const;

 private:
  // The resolution check; the caller holds the mutex.
  void CheckOnPendingResolution();
  // Drops an entry that the bin owns: forced in a foreign bin when `bForcedIfForeign_`.
  void DisposeOf(py::handle entry_, bool bForcedIfForeign_);

  pyx::AnyThreadRef b_, ht_, bt_, f_, p_;
  std::shared_ptr<_Mutex> ma_;
};

// ----------------------------------------------------------------------------------------
// Foreign error bin table
// ----------------------------------------------------------------------------------------

class _PcFEBinTable : public _AbsSlotsObject {
 public:
  // Refused (reported, cleaned up, invalid): an owner id that is no integer (VFE_00511), a
  // lock that is no `_Mutex` (VFE_00512).
  _PcFEBinTable(py::handle ownerTID_, py::handle ma_);

  bool isValid() const { return !ht_.get().is_none(); }
  py::object ownerTaskID() const { return ht_.get(); }
  int64_t feeBinTableSize();
  bool isEmpty() { return feeBinTableSize() == 0; }
  _EErrBinOpResult AddForeginErrorEntry(py::handle fee_, bool bForce_ = false);
  // The pending entries in table order, or none when there is none.
  py::object GetAllPending(bool bFatalErrorsOnly_ = true);

  std::optional<std::string> Text();
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

  // A private field for inspection ("t", "ht", "ma"), none while unset.
  py::object Field(std::string_view name_) const;

 private:
  // The bin of a foreign task that still has a current error (a bin without one is
  // cleaned up and removed); null when there is none. The caller holds the mutex.
  std::shared_ptr<_PcErrorBin> LiveBin(py::handle taskID_);

  pyx::AnyThreadRef t_, ht_;
  std::shared_ptr<_Mutex> ma_;
};

// ----------------------------------------------------------------------------------------
// Per-task error handler
// ----------------------------------------------------------------------------------------

class _FaultCatcher : public _VitalBrokerUser {
 public:
  _FaultCatcher() = default;

  // The callback into the owner, which owners override. The default reports VFE_00487 and
  // answers abort. `curFE_` / `lstFFE_`: empty objects stand for none.
  virtual py::object _ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_);

  // What the handler reads of its owner: the owner provides these (a missing one is none,
  // or false for isAborting); the defaults answer as for a missing one.
  virtual py::object jobEmblem() { return py::none(); }
  virtual py::object xrNumber() { return py::none(); }
  virtual py::object taskError() { return py::none(); }
  virtual bool isAborting() { return false; }
  virtual py::object _GetStoredFFEsList() { return py::none(); }
  // The command for the owner's state; a runnable answers it in C++ while its class keeps
  // the queries it reads.
  virtual _EExecutionCmdID OwnerStateCmd();
  virtual void _UpdateSFFEsPS() {}

  bool isBound() const { return ma_ != nullptr; }
  // None while unbound, else the emblem's foreign-error-listener right.
  py::object _isForeignErrorListener();
  py::object _curOwnError();
  bool _AddError(py::handle euEEntry_);
  // Virtual: a runnable's trampoline hands it to a Python override.
  virtual py::object _ProcErrors(bool bCheckForFEOnly_ = false);
  // The same processing (not the override) answering the command in C++: a callback's
  // answer converted, else the command without its enumeration object.
  _EExecutionCmdID ProcErrorsCmd(bool bCheckForFEOnly_ = false);
  bool _ProcUnhandledXcp(py::handle xcp_);
  void _SetUpPcEH(py::handle ma_);

  // Private properties and operation of the class.
  py::object _myJobEmblem();
  py::object _myXRNumber();
  std::string _myUniqueName();
  _EErrBinOpResult _SetOwnErrorEntry(py::handle ownErrorEntry_, bool bForceOperation_ = false);

  std::optional<std::string> Text();
  std::string _ToString() override { return Text().value_or(std::string()); }
  void _CleanUp() override;

  // A private field for inspection ("ma", "md", "b", "fb"), none while unset.
  py::object Field(std::string_view name_) const;

 private:
  _EErrBinOpResult Intake(py::handle entry_);
  py::object Callback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_);
  // The processing: a callback's answer (as the callback gave it) in `answer_`, else the
  // command in C++ (the owner's state command where nothing is to do).
  _EExecutionCmdID Process(bool bCheckForFEOnly_, py::object& answer_);

  // Replaced only with the GIL held; readers take a copy.
  std::shared_ptr<_Mutex> ma_, md_;
  std::shared_ptr<_PcErrorBin> b_;
  std::shared_ptr<_PcFEBinTable> fb_;
};

// Trampoline: Python owners override the callback and provide the owner attributes.
template <class T = _FaultCatcher>
class PyFaultCatcherT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;

  py::object _ProcErrorHandlerCallback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_ProcErrorHandlerCallback")) {
      py::object id = pyx::EnumObject(cbID_);
      if (cbID_ == _EFaultCatcherCBID::eProcessObservedForeignFatalErrors)
        return ov(id, py::arg("lstFFE_") = Opt(lstFFE_));
      return ov(id, py::arg("curFE_") = Opt(curFE_));
    }
    return T::_ProcErrorHandlerCallback(cbID_, std::move(curFE_), std::move(lstFFE_));
  }
  py::object jobEmblem() override { return Attr("jobEmblem", [this] { return T::jobEmblem(); }); }
  py::object xrNumber() override { return Attr("xrNumber", [this] { return T::xrNumber(); }); }
  py::object taskError() override { return Attr("taskError", [this] { return T::taskError(); }); }
  bool isAborting() override {
    py::object v = pyx::PropertyOverride<T>(this, "isAborting");
    return v ? pyx::Truth(v) : T::isAborting();
  }
  py::object _GetStoredFFEsList() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_GetStoredFFEsList")) return ov();
    return T::_GetStoredFFEsList();
  }
  void _UpdateSFFEsPS() override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_UpdateSFFEsPS")) {
      ov();
      return;
    }
    T::_UpdateSFFEsPS();
  }

 private:
  static py::object Opt(py::object o) { return o ? o : py::none(); }
  template <class F>
  py::object Attr(const char* name_, F fallback_) {
    py::object v = pyx::PropertyOverride<T>(this, name_);
    return v ? v : fallback_();
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EErrBinOpResult)
QYR_PY_ENUM_CASTER(qyr::_EFaultCatcherCBID)
