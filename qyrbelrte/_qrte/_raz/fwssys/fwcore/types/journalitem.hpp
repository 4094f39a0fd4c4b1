// The log entry: one accepted log request (log type, messages, task, time stamp, run
// number, unique id) with its printable record, and the text form of a log line (header
// and body) under the class-wide header switches.
//
// An entry is valid exactly while it has a log type. Its constructor never raises on bad
// arguments: it reports through the plain logging front and leaves the entry invalid.
// The fields hold Python objects, as given; all members need the GIL.
//
// Subclasses (the error and fatal entries) construct the entry part with the protected
// default constructor followed by `Init`, override the virtual queries that this class
// answers with neutral values, and save and restore their own fields for pickling by
// extending `SaveState` / `RestoreState`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The twelve header switches, in the order of the switch tuples.
enum class _EJournalSwitch : int {
  UniqueID, Timestamp, TaskName, TaskID, FuncName, FileName, LineNo, Callstack, RaisedByInfo, EuNum, ErrorImpact,
  TExecPhase,
};
inline constexpr int kJournalSwitchCount = 12;

// The entry's constructor for a binding (EntryInit): journalitem_bind.hpp.

// The C++ part of an object of class T (an entry class), or null when the object is of
// another class or was made without its constructor.
template <class T>
T* EntryPart(py::handle obj_) {
  if (!obj_ || !py::isinstance<T>(obj_)) return nullptr;
  try {
    return obj_.cast<T*>();
  } catch (const py::type_error&) {
    return nullptr;
  } catch (const py::cast_error&) {
    return nullptr;
  }
}

class _JournalItem : public _AbsSlotsObject, public _IRDLogRP {
 public:
  // The constructor's arguments (Python objects; an empty object stands for none).
  struct Args {
    py::object logType, taskName, taskID, shortMsg, longMsg, cloneby, xrn, bXTaskTask;
    bool doSkipSetup = false;
  };
  // Tag of the constructor that restores a pickled entry.
  struct RestoreTag {};

  explicit _JournalItem(const Args& args_);
  explicit _JournalItem(RestoreTag) {}
  ~_JournalItem() override;

  // ---- class-wide switches --------------------------------------------------------------
  // A switch as stored: empty for none (which counts as false), else its truth value.
  static std::optional<bool> Switch(bool bUserSet_, _EJournalSwitch s_);
  static bool SwitchOn(bool bUserSet_, _EJournalSwitch s_) { return Switch(bUserSet_, s_).value_or(false); }
  static std::optional<bool> _isLogHighlightingEnabled();
  static bool _IsCompactOutputFormatEnabled() { return true; }
  // The logging deputy's injection; the parameters as _ClsDepInjection takes them.
  static void _ClsDepInjection(py::handle bHLMode_, py::handle bUserFmt_, py::handle includeUniqueID_,
                               py::handle includeTimestamp_, py::handle includeTaskName_, py::handle includeTaskID_,
                               py::handle includeFuncName_, py::handle includeFileName_, py::handle includeLineNo_,
                               py::handle includeCallstack_, py::handle includeRaisedByInfo_,
                               py::handle includeEuNum_, py::handle includeErrImp_, py::handle includeExecPhase_);

  // ---- queries --------------------------------------------------------------------------
  bool isValid() const { return !f_.IsNone(kT); }
  bool isInvalid() const { return !isValid(); }
  bool isFwApiLog() const;
  bool isError() const;
  bool isUserError() const;
  bool isFatalError() const;
  bool isKPI() const;
  bool isWarning() const;
  bool isFreeLog() const;
  py::object logType() const { return f_.Get(kT); }
  py::object uniqueID() const { return f_.Get(kUid); }
  py::object message() const;
  py::object shortMessage() const { return f_.Get(kMs); }
  py::object longMessage() const { return f_.Get(kMl); }
  py::object dtaskName() const { return f_.Get(kTn); }
  py::object dtaskUID() const { return f_.Get(kTid); }
  py::object lineNo() const { return f_.Get(kNo); }
  // The call site: filled by no construction of this class; a subclass may supply it.
  virtual py::object fileName() const;
  virtual py::object filePath() const { return f_.Get(kFp); }
  virtual py::object functionName() const { return f_.Get(kFn); }
  py::str timestampMS() const;
  py::object taskXPhase() const;
  // The group of the log type (an _ELogType member), none without a log type.
  py::object _logTypeGrpID() const;
  py::object _xrNumber() const { return f_.Get(kXrn); }
  bool IsMyTaskError(py::handle myTID_) const;
  bool IsForeignTaskError(py::handle myTID_) const { return !IsMyTaskError(myTID_); }

  // Overridden by the error and fatal entries.
  virtual bool _isClone() const { return false; }
  virtual bool _isPendingResolution() const { return false; }
  virtual bool hasErrorImpact() const { return false; }
  virtual bool hasNoErrorImpact() const { return true; }
  virtual bool hasNoImpactByFrcLinkage() const { return false; }
  virtual py::object errorImpact() const { return py::none(); }
  virtual py::object errorCode() const { return py::none(); }
  virtual py::object _errorCode2String() const { return py::none(); }
  virtual py::object callstack() const { return py::none(); }
  virtual py::object _causedBySystemException() const { return py::none(); }
  virtual py::object _nestedLogXcp() const { return py::none(); }
  virtual py::object _taskInstance() const { return py::none(); }

  // ---- operations -----------------------------------------------------------------------
  // A plain entry does not clone: reports VUE_00038 and answers none.
  virtual py::object _Clone();
  virtual void _SetCleanUpPermission(py::handle bCleanupPermitted_);
  virtual void _ForceCleanUp() { CleanUp(); }
  void _CleanUpLE() { CleanUp(); }
  // Replaces each value that is given (not none); checks nothing.
  void _Adapt(py::handle logType_, py::handle shortMsg_, py::handle uniqueID_, py::handle bCleanupPermitted_,
              py::handle eTaskExecPhaseID_, py::handle taskName_, py::handle taskID_);

  // The entry's record (created at its first use, shared with clones), or null.
  // `self_` is the entry's Python object; without it the entry's own is looked up.
  std::shared_ptr<_JournalLine> _journalLine(py::handle self_ = py::handle());

  // ---- text form ------------------------------------------------------------------------
  // The header, or none when the entry has no type tag.
  py::object GetHeader();
  // The log line.
  py::str BuildLine();
  // The log line as `ToString` answers it (a text UTF-8 cannot hold comes with escapes),
  // without the round trip through C++ bytes.
  py::str LineText();
  // Whether the log type is of neither the free nor an error group, as the type member's
  // `isNonError` answers; empty without a log type.
  std::optional<bool> IsNonErrorType() const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The private fields as Python sees them, in declaration order (the record excepted):
  // `__t`, `__fp`, `__fn`, `__no`, `__uid`, `__ml`, `__ms`, `__tst` (a local date and
  // time), `__tn`, `__tid`, `__xrn`, `__xph`.
  static constexpr const char* kFieldNames[] = {"__t",  "__fp", "__fn", "__no",  "__uid", "__ml",
                                                "__ms", "__tst", "__tn", "__tid", "__xrn", "__xph"};
  py::object Field(size_t i_) const;

  // ---- pickling -------------------------------------------------------------------------
  virtual py::tuple SaveState() const;
  // Restores what SaveState gave; answers the number of entries it used.
  virtual size_t RestoreState(py::tuple state_);

 protected:
  _JournalItem() = default;
  // Construction steps after the bases: skip, set-up or clone copy.
  void Init(const Args& args_);
  // For the saved state of a subclass: the base's state followed by the subclass's fields
  // `which_` (in that order); and back, from position `at_` (answers the position after them).
  template <size_t N>
  static py::tuple SaveAfter(py::tuple base_, const pyx::RefFields<N>& f_, std::initializer_list<size_t> which_) {
    py::tuple own(which_.size());
    size_t i = 0;
    for (size_t k : which_) own[i++] = f_.Get(k);
    return py::tuple(base_ + own);
  }
  template <size_t N>
  static size_t RestoreAt(py::tuple state_, size_t at_, pyx::RefFields<N>& f_, std::initializer_list<size_t> which_) {
    if (state_.size() < at_ + which_.size()) throw py::type_error("invalid state of a log entry");
    for (size_t k : which_) f_.Set(k, state_[at_++]);
    return at_;
  }
  // The log type as a member; empty without one, TypeError for an object that is none.
  std::optional<_ELogType> LogTypeC() const;

 private:
  void SetUp(const Args& a);
  void CopyFrom(py::handle src_);
  // The switch set of the entry: the user set for a log type of the application API.
  bool UserSet() const;
  // The task name for the header: the entry's, else the creator's (kept from now on).
  bool FillTaskName();
  py::object TypeTag();
  py::object FullHeader();
  py::object CompactHeader();

  // The fields in the order of their private names (the time stamp apart); kCtn: the name
  // of the thread that made the entry, for a header that asks for a task name the entry
  // lacks (none when the entry is to carry no task name).
  enum : size_t { kT, kFp, kFn, kNo, kUid, kMl, kMs, kTn, kTid, kXrn, kXph, kCtn, kCount };
  pyx::RefFields<kCount> f_;
  std::optional<int64_t> tst_;  // nanoseconds since the epoch
  std::shared_ptr<_JournalLine> lr_;
  // The record before its first use: decided at the set-up, made on demand.
  bool lrPending_ = false;
  _EColorCode lrColor_ = _EColorCode::NONE;
  _ELRType lrType_ = _ELRType::LR_FREE;
};

// The trampoline of an entry class T for Python subclasses: the queries that the entry
// answers with neutral values and its overridable operations reach a Python override,
// also where C++ asks them (the log line, `_Adapt`). An override that asks its base
// (`super()`) gets the base's answer.
template <class T>
class PyJournalItemT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;

  bool _isClone() const override { return Flag("_isClone", [this] { return T::_isClone(); }); }
  bool _isPendingResolution() const override {
    return Flag("_isPendingResolution", [this] { return T::_isPendingResolution(); });
  }
  bool hasErrorImpact() const override { return Flag("hasErrorImpact", [this] { return T::hasErrorImpact(); }); }
  bool hasNoErrorImpact() const override {
    return Flag("hasNoErrorImpact", [this] { return T::hasNoErrorImpact(); });
  }
  bool hasNoImpactByFrcLinkage() const override {
    return Flag("hasNoImpactByFrcLinkage", [this] { return T::hasNoImpactByFrcLinkage(); });
  }
  py::object errorImpact() const override { return Value("errorImpact", [this] { return T::errorImpact(); }); }
  py::object errorCode() const override { return Value("errorCode", [this] { return T::errorCode(); }); }
  py::object _errorCode2String() const override {
    return Value("_errorCode2String", [this] { return T::_errorCode2String(); });
  }
  py::object callstack() const override { return Value("callstack", [this] { return T::callstack(); }); }
  py::object _causedBySystemException() const override {
    return Value("_causedBySystemException", [this] { return T::_causedBySystemException(); });
  }
  py::object _nestedLogXcp() const override { return Value("_nestedLogXcp", [this] { return T::_nestedLogXcp(); }); }
  py::object _taskInstance() const override { return Value("_taskInstance", [this] { return T::_taskInstance(); }); }
  py::object fileName() const override { return Value("fileName", [this] { return T::fileName(); }); }
  py::object filePath() const override { return Value("filePath", [this] { return T::filePath(); }); }
  py::object functionName() const override { return Value("functionName", [this] { return T::functionName(); }); }

  py::object _Clone() override { PYX_OVERRIDE_OBJECT(T, "_Clone", T::_Clone()); }
  void _SetCleanUpPermission(py::handle bCleanupPermitted_) override {
    if (py::function ov = pyx::Override(static_cast<const T*>(this), "_SetCleanUpPermission")) {
      ov(py::reinterpret_borrow<py::object>(bCleanupPermitted_));
      return;
    }
    T::_SetCleanUpPermission(bCleanupPermitted_);
  }
  void _ForceCleanUp() override {
    {
      pyx::GilAcquire gil;
      if (py::function ov = pyx::Override(static_cast<const T*>(this), "_ForceCleanUp")) {
        ov();
        return;
      }
    }
    T::_ForceCleanUp();
  }

 private:
  // A property override asked from inside itself (its `super()` reads the bound property,
  // which comes back here) gets the base's answer.
  struct Asking {
    const void* obj = nullptr;
    const char* name = nullptr;
    const Asking* outer = nullptr;
  };
  static inline thread_local const Asking* tAsking = nullptr;

  template <class F>
  py::object Value(const char* name_, F base_) const {
    for (const Asking* a = tAsking; a; a = a->outer)
      if (a->obj == this && std::strcmp(a->name, name_) == 0) return base_();
    py::object v;
    {
      const Asking me{this, name_, tAsking};
      struct Pop {
        const Asking* outer = nullptr;
        ~Pop() { tAsking = outer; }
      } pop{tAsking};
      tAsking = &me;
      v = pyx::PropertyOverride<T>(this, name_);
    }
    return v ? v : base_();
  }
  template <class F>
  bool Flag(const char* name_, F base_) const {
    pyx::GilAcquire gil;
    return pyx::Truth(Value(name_, [&] { return py::object(py::bool_(base_())); }));
  }
};

}  // namespace qyr
