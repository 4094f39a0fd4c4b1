// Callback sets: an application task defined by plain callables (set-up, run, tear-down,
// external and internal message) or by one phased instance whose methods are those
// callbacks. Each accepted callable becomes a callback record `_XCallback`; the set
// `_HookVariant` checks every record's parameter list against its kind and the combination
// of kinds against the task's messaging flags, and answers the record of each kind.
//
// Refusals are reported once through journalface and leave the set invalid; construction
// raises nothing of its own. The application's callables are reached through their
// wrappers (`_CoreInvocable`) by attribute, so stand-in wrappers answer alike.
//
// No lock is taken. An agent may clean a set up while its task's thread calls a record:
// every query, call and look-up therefore reads the field it uses once, and a record whose
// clean-up has begun answers a call with none instead of reaching its wrapper.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

class _CoreInvocable;

#define QYR_EXCALLBACKID_MEMBERS(X) \
  X(eSetup, 0)                      \
  X(eRun, 1)                        \
  X(eTeardown, 2)                   \
  X(eProcExtMsg, 3)                 \
  X(eProcIntMsg, 4)
QYR_ENUM(_EXCallbackID, int32_t, QYR_EXCALLBACKID_MEMBERS);

// The names that the set looks up on a phased instance and the front end's phased-execution
// interface classes whose own methods it drops. Fixed here; the text database holds the
// same texts (checked when the module loads).
namespace hookvariant {
inline constexpr const char* kPhasedIfClass = "IPhasedXFrame";
inline constexpr const char* kPhasedRefIfClass = "IPhasedXFrameRef";
inline constexpr const char* kRunMethod = "RunXTask";
inline constexpr const char* kSetupMethod = "SetUpXTask";
inline constexpr const char* kTeardownMethod = "TearDownXTask";
inline constexpr const char* kProcExtMsgMethod = "ProcessExternalMessage";
inline constexpr const char* kProcIntMsgMethod = "ProcessInternalMessage";

// A report's text made on its first use (a set's task class name is needed only for a
// refusal).
class LazyText {
 public:
  explicit LazyText(std::function<std::string()> f) : make_(std::move(f)) {}
  const std::string& operator()() const {
    if (!text_) text_ = make_();
    return *text_;
  }

 private:
  std::function<std::string()> make_;
  mutable std::optional<std::string> text_;
};
}  // namespace hookvariant

// One callback record: the kind, the wrapper of the application's callable (owned) and the
// generic flag (the callable takes the task object first), all as given.
class _XCallback final : public _AbsSlotsObject {
 public:
  enum Field : size_t { kId, kCbif, kBG };

  _XCallback(py::object id_, py::object cbif_, py::object bGeneric_);
  // A record of a wrapper the set has just made: held in C++, its Python object made when
  // Python reads the wrapper (the same one while it is alive).
  _XCallback(py::object id_, std::shared_ptr<_CoreInvocable> cbif_, py::object bGeneric_);
  // The same for a kind the set names itself (its member stored, the kind known).
  _XCallback(_EXCallbackID id_, std::shared_ptr<_CoreInvocable> cbif_, py::object bGeneric_);

  bool isValid() const { return !f_.IsNone(kId); }
  py::object field(Field i) const { return i == kCbif ? Wrapper() : f_.Get(i); }
  // The kind as held (none after clean-up).
  py::object callbackID() const { return f_.Get(kId); }
  // The kind as a member, or empty for none and for a value that is no member.
  std::optional<_EXCallbackID> kind() const;
  bool Is(_EXCallbackID k) const { return kind() == k; }
  // The generic flag as stored; false for an invalid record.
  py::object isGeneric() const;
  // An attribute of the wrapper (callbackName, ifsoruce, ifSpecType, _callbackFunction);
  // none for an invalid record.
  py::object WrapperAttr(const char* name_) const;
  // WrapperAttr("_callbackFunction"), in C++ on the runtime's own wrapper.
  py::object CallbackFunction() const;

  // Calls the wrapper with exactly the given arguments; none once invalid or cleaning up.
  py::object Call(py::args args_, py::kwargs kwargs_);
  // The same with positional arguments only (see `_CoreInvocable::CallV`).
  py::object CallV(PyObject* const* argv_, size_t n_, bool offset_ = false);
  // What `CallV` would call (`_CoreInvocable::TargetV`); false where it answers none.
  bool TargetV(PyObject* const* argv_, size_t n_, py::object& callee_, size_t& skip_);
  bool CheckCallbackSignature(py::handle rctClassName_);
  bool CheckCallbackSignature(const std::string& rctClassName_);
  bool CheckCallbackSignature(const hookvariant::LazyText& rctClassName_);

  // The text form, none for an invalid record.
  py::object ToStringPy() const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The record behind a Python object, or null.
  static _XCallback* FromPy(py::handle obj_);

 private:
  bool CheckSignature(py::handle clsObj_, const std::string* cls_, const hookvariant::LazyText* lazy_ = nullptr);
  // The wrapper held in C++ (null when it is a Python object's or gone).
  std::shared_ptr<_CoreInvocable> Held() const;
  // The wrapper as an object: the field's, else the held one's Python object, else none.
  py::object Wrapper() const;

  // The kind decoded once (the kind field is written only by the constructor and the clean-up):
  // a member's value, kNoKind for none or no member, kAsk where decoding raised (asked again).
  static constexpr int kNoKind = -1, kAsk = -2;
  std::atomic<int> kind_{kAsk};
  pyx::RefFields<3> f_;
  mutable pyx::BriefLock heldM_;
  std::shared_ptr<_CoreInvocable> held_;
};

// A callback set.
class _HookVariant final : public _AbsSlotsObject {
 public:
  enum Field : size_t { kA, kI };

  // Builds the set; a refusal is reported and leaves it invalid.
  _HookVariant(py::handle rctClassName_, py::handle cbRun_ = py::none(), py::handle cbSetup_ = py::none(),
               py::handle cbTeardown_ = py::none(), py::handle cbProcExtMsg_ = py::none(),
               py::handle cbProcIntMsg_ = py::none(), py::handle cbPhXFInst_ = py::none(), bool bMsgCase_ = false,
               bool bBlockingExtQ_ = false, py::handle bGenericParam_ = py::bool_(false),
               bool bIQueueEnabled_ = false);

  bool isValid() const { return !f_.IsNone(kA); }
  py::object field(Field i) const { return f_.Get(i); }
  py::object isGeneric() const;
  int64_t numCallbacks() const;
  // The stored record of a kind, or none; `cid_` that is no kind is reported (VFE_00566)
  // on a valid set.
  py::object GetCallback(py::handle cid_) const;
  py::object GetCallback(_EXCallbackID cid_) const;
  // GetCallback of each of `n_` kinds into `out_`, from one walk of the records.
  void GetCallbacks(const _EXCallbackID* cids_, size_t n_, py::object* out_) const;
  py::object phasedXFInst() const { return f_.Get(kI); }

  py::object ToStringPy() const;
  std::string _ToString() override;
  void _CleanUp() override;

  // The argument check: (error flag, run, set-up, tear-down, external, internal, instance);
  // `_ERR_RET` after a report.
  static py::tuple HelperB(py::handle rctCName_, py::handle cbR_, py::handle cbS_, py::handle cbT_,
                           py::handle cbProcXMsg_, py::handle cbProcIMsg_, py::handle cbXFInst_);
  // True for a callable that one of the phased-execution interface classes defines itself
  // (by the first piece of its qualified name).
  static bool HelperA(py::handle callback_);
  static py::tuple ErrRet();

 private:
  // The records of the set at one moment (empty for an invalid set).
  py::tuple Records() const;
  void HelperC(const hookvariant::LazyText& rctCName_, py::handle cbR_, py::handle cbS_, py::handle cbT_,
               py::handle cbProcXMsg_, py::handle cbProcIMsg_, py::handle cbXFInst_, bool bMsg_,
               bool bBlockingExtQ_, py::handle bGenericParam_, bool bIQueueEnabled_);
  // Steps after the argument check and the phased class: records, duplicates, signatures
  // and kind rules (`cbs_` the five callbacks in argument order); `recs` holds the records
  // made so far.
  void Collect(const hookvariant::LazyText& rctCName_, const py::handle (&cbs_)[5], const py::object& inst_, py::list& recs,
               bool bMsg_, bool bBlockingExtQ_, py::handle bGenericParam_, bool bIQueueEnabled_);
  bool KindRules(const hookvariant::LazyText& rctCName_, bool bMsg_, bool bBlockingExtQ_, bool bIQueueEnabled_);
  void Invalidate();

  pyx::RefFields<2> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EXCallbackID)
