// Exception tree: the exception kinds, the abstract root, the implementation root, the
// main runtime exception, the wrapper of a caught host exception and the task exceptions
// raised into application code.
//
// The classes are real exception classes of the host (raised and caught by type), made
// when the module loads. Their data lives in one C++ state object per exception
// (`_QyrXcpState`), held in the impl slot of the root (pyx::MakeClass with an impl slot):
// no attribute write can replace it, and the fields show as read-only properties (`_tb`,
// `_cst`, `_xcpMsg`, `_eXcpType`). Copies and pickles carry the state; every copy, also a
// shallow one, gets a state of its own.
//
// The public queries forward to their hooks through the host's attribute look-up, so a
// subclass (written in C++ in another module, or in Python) that overrides a hook changes
// the public answer. Modules that derive classes of their own use the C++ API below:
// create the class with `MakeSubclass`, keep the class's own fields in the state's `own`
// slots, and run the base part with `FaultInit`.
//
// Misuse of the exception classes is reported as a fatal error with the code FE_00021;
// outside release mode, and only on the main thread, the host's SystemExit follows.
//
// Everything here needs the GIL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_EQYRXCPTYPE_MEMBERS(X)        \
  X(eVSystemExitException, 10)            \
  X(eDieException, 11)                    \
  X(eJournalFault, 12)                    \
  X(eInternalErrorException, 13)          \
  X(eXTaskException, 40)                  \
  X(eXTaskDieException, 41)               \
  X(eBaseException, 100)                  \
  X(eBaseExceptionAssertionErrorr, 101)   \
  X(eBaseExceptionAttributeError, 102)    \
  X(eBaseExceptionNameError, 103)         \
  X(eBaseExceptionOSError, 104)           \
  X(eBaseExceptionPermissionError, 105)   \
  X(eBaseExceptionSyntaxError, 106)       \
  X(eBaseExceptionSystemError, 107)       \
  X(eBaseExceptionSystemExit, 108)        \
  X(eBaseExceptionTypeError, 109)         \
  X(eBaseExceptionFileNotFoundError, 110) \
  X(eBaseExceptionKeyboardInterrupt, 111) \
  X(eBaseExceptionVSystemExit, 112)
QYR_ENUM(_EQyrXcpType, int32_t, QYR_EQYRXCPTYPE_MEMBERS);

// The C++ state of one runtime exception, whatever its class.
class _QyrXcpState {
 public:
  // Fields of the implementation root: traceback, call stack, message, kind. The kind is
  // empty on a root base, and after a clean-up.
  pyx::AnyThreadRef tb, cst, msg;
  std::optional<_EQyrXcpType> kind;
  // The enclosed exception of a runtime exception (`_QyrFault`).
  pyx::AnyThreadRef encl;
  // The class's own fields; each class names its slots (e.g. kWrapTaskID below).
  static constexpr size_t kOwnSlots = 2;
  std::array<pyx::AnyThreadRef, kOwnSlots> own;

  // The fields as a tuple of Python objects, and back (pickling and copying).
  py::tuple Save() const;
  void Restore(py::handle state_);
};

namespace qyrfault {

// Names the tree looks up by text, fixed here; the text database holds the same texts
// (ePreDefinedMethod_IsEqual, eLogMsg_QyrFault_TID_010), checked when the module loads.
inline constexpr const char* kIsEqualHook = "_IsEqual";
inline constexpr const char* kFrontEndTaskXcpClass = "_XTskXcp";
// The class attribute of _QyrFault that shows the release mode (`__bRM`).
inline constexpr const char* kReleaseModeAttr = "_QyrFault__bRM";

// Own slots of the classes of this module.
inline constexpr size_t kWrapTaskID = 0, kWrapUniqueID = 1;  // _QyrBaseException
inline constexpr size_t kXTaskEC = 0, kXTaskUID = 1;         // _XTaskXcpImpl
inline constexpr size_t kXTaskView = 0;                      // _XTaskXcpBase

// ---- kinds ------------------------------------------------------------------------------
// The member's name ("eDieException"), "" for a value that is no member.
const char* KindName(_EQyrXcpType k);
// The member's name without its leading "e", or without "eBaseException" for the wrapped
// host kinds above eBaseException.
std::string CompactName(_EQyrXcpType k);
// The kind of a member of _EQyrXcpType; empty for anything else.
std::optional<_EQyrXcpType> KindOf(py::handle member_);

// The kind flags of a runtime exception (`_isLogXcp`, `_isDieXcp`, `_isVSystemExitXcp`,
// `isQyrBaseXcp`) as the runtime reads them: from its state where its class keeps the
// flag, by name otherwise (a Python override, a stand-in). Raise as the look-up does.
bool IsLogFault(py::handle xcp_);
bool IsDieFault(py::handle xcp_);
bool IsVSystemExitFault(py::handle xcp_);
bool IsQyrBaseFault(py::handle xcp_);

// ---- classes ----------------------------------------------------------------------------
// The classes, importing the module on first use.
py::object _QyrXcpRootBase();
py::object _QyrXcpRootImpl();
py::object _QyrFault();
py::object _QyrBaseException();
py::object _XTaskXcpImpl();
py::object _XTaskXcpBase();

// isinstance tests (pyx::IsInstance: a test that cannot be answered counts as false).
bool IsRuntimeXcp(py::handle obj_);  // any object of the tree (_QyrXcpRootBase)
bool IsFault(py::handle obj_);       // a runtime exception (_QyrFault)
// The application API's task exception class (the front end's interface module), resolved
// once.
py::handle TaskXcpInterface();

// A new class of the tree, derived from `base_`: type(name, (base,), ns) with the module
// and a state slot shielded like the base's.
py::object MakeSubclass(const std::string& name_, py::handle base_, const std::string& module_);

// ---- state ------------------------------------------------------------------------------
// The state of an exception of the tree, or null when it has none (made without its
// constructor) or `self_` is no exception of the tree.
std::shared_ptr<_QyrXcpState> StateOf(py::handle self_);
// The same; a missing state raises TypeError ("... not initialised").
std::shared_ptr<_QyrXcpState> State(py::handle self_);
// The state, created empty when missing.
std::shared_ptr<_QyrXcpState> EnsureState(py::handle self_);

// ---- construction -----------------------------------------------------------------------
// The constructors as C++ calls on an instance that is being initialised.
void RootBaseInit(py::handle self_, py::handle xcpMsg_);
void RootImplInit(py::handle self_, py::handle eXcpType_, py::handle xcpMsg_, py::handle tb_, py::handle cst_);
void FaultInit(py::handle self_, py::handle eXcpType_, py::handle xcpMsg_, py::handle tb_, py::handle enclXcp_);

// ---- runtime exception ------------------------------------------------------------------
// The class-wide release mode of _QyrFault (true until the logging deputy sets it).
bool IsReleaseMode();
void SetReleaseMode(bool bRelMode_);
// Reports a misuse of the exception classes: a fatal error with code FE_00021 and the
// text; then, outside release mode and on the main thread when `bMayRaise_`, raises the
// host's SystemExit(msg_) (throws py::error_already_set).
void ReportMisuse(py::handle msg_, bool bMayRaise_ = true);
// `_QyrFault._RaiseSystemExit(msg_)`.
void _RaiseSystemExit(py::handle msg_);
// The text of a misuse report: the wording of `id_` filled with the text forms of `args_`.
py::str MisuseText(_ECoreWordingKey id_, const std::vector<py::object>& args_);

// The exception's text; never raises an Exception and never answers none (the message,
// or the kind's compact name, or "-" stand in for a text form that fails).
py::str SafeStr(py::handle self_);
// The text form of any object (str()); "<?>" when its conversion raises an Exception.
py::str TextForm(py::handle obj_);

// _QyrBaseException(baseXcp_, tb_=tb_, taskID_=taskID_); raises as the class does.
py::object WrapHostException(py::handle baseXcp_, py::handle tb_ = py::none(), py::handle taskID_ = py::none());

// Raises the exception object (throws py::error_already_set); catch it with
// `e.matches(_QyrXcpRootBase())` or a more specific class.
[[noreturn]] void Raise(py::handle xcp_);

// ---- module functions -------------------------------------------------------------------
bool _IsLogXcp(py::handle xx_);
bool _HMETA(py::handle xcp_);
bool _IsXTXcp(py::handle xx_);
bool _IsXTDieXcp(py::handle xx_);

// ---- for the binding --------------------------------------------------------------------
namespace detail {
void RegisterClass(int which_, py::handle cls_);
enum Which { kRootBase, kRootImpl, kFault, kBaseXcp, kXTaskImpl, kXTaskBase, kCount };

// Methods attached by the binding, by class.
// The root's __setstate__: the pickle protocol of pyx::MakeClass, with a state of its own.
void SetStateFrom(py::handle self_, py::handle state_);
py::object Field(py::handle self_, int which_);  // 0 _tb, 1 _cst, 2 _xcpMsg, 3 _eXcpType

bool RootImplIsXTask(py::handle self_);
bool RootImplIsXTaskDie(py::handle self_);
py::object RootImplTypeName(py::handle self_);

py::object FaultEq(py::handle self_, py::handle rhs_);
bool FaultIsQyrBaseXcp(py::handle self_);
py::object FaultErrorCode(py::handle self_);
bool FaultKindIs(py::handle self_, _EQyrXcpType k_);
py::object FaultEnclosedFatalEntry(py::handle self_);
py::object FaultEnclosedXcp(py::handle self_);
py::object FaultEnclosedLogXcp(py::handle self_);
void FaultCleanUp(py::handle self_);
void FaultSetEnclosedLogXcp(py::handle self_, py::handle enclXcp_);

void WrapInit(py::handle self_, py::handle baseXcp_, py::handle tb_, py::handle taskID_);
bool WrapIsEqual(py::handle self_, py::handle rhs_);
void WrapSetTaskID(py::handle self_, py::handle taskID_);
py::object WrapClone(py::handle self_);
py::str WrapToString(py::handle self_);
void WrapCleanUp(py::handle self_);

void XTaskImplInit(py::handle self_, py::handle uid_, py::handle xm_, py::handle ec_, py::handle tb_,
                   py::handle cst_, py::handle bDieXcp_, py::handle clone_);
py::str XTaskImplStr(py::handle self_);
py::object XTaskBaseValidate(py::handle xcp_);
void XTaskBaseInit(py::handle self_, py::handle xcp_);
py::object XTaskBaseImpl(py::handle self_);
}  // namespace detail

}  // namespace qyrfault
}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EQyrXcpType)
