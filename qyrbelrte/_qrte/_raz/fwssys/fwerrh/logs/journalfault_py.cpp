/*
 * Builds the Python module of the log exceptions at import time: a base class derived from
 * `_QyrFault` and seven subclasses, each given its members here and then registered for the C++
 * side. The constructors pick a log type and end in `Init` or `NestedInit`, which work on the
 * instance passed as `self`. Later queries go from the exception to the entry in its own state
 * slot, mostly by property name through `EntryQuery`. The base class has to exist before the
 * subclasses are made from it, and reading `_enclosedFatalEntry` can empty the slot.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace {
using namespace qyr;
namespace qf = qyr::qyrfault;
namespace jf = qyr::journalfault;
namespace jd = qyr::journalfault::detail;
using jf::Kind;


// The log type is a template argument, so each instance is an ordinary function without captures
// whose address can be bound directly as a property getter.
template <_ELogType T>
bool TypeIs(py::handle self) {
  return jd::LogTypeIs(self, T);
}

py::object LogType(_ELogType t) { return pyx::EnumObject(t); }
bool Flag(py::handle b) { return pyx::Truth(b); }

void DefineBase(py::handle cls) {
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object logType_, py::object errCode_, py::object taskName_,
                                     py::object taskID_, py::object shortMsg_, py::object longMsg_,
                                     py::object sysOpXcp_, py::object xcpTraceback_, py::object initByFE_,
                                     py::object xrn_) {
    jd::Init(self, logType_, errCode_, taskName_, taskID_, shortMsg_, longMsg_, sysOpXcp_, xcpTraceback_, initByFE_, xrn_);
  }, py::arg("logType_") = py::none(), py::arg("errCode_") = py::none(), py::arg("taskName_") = py::none(),
     py::arg("taskID_") = py::none(), py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(),
     py::arg("sysOpXcp_") = py::none(), py::arg("xcpTraceback_") = py::none(), py::arg("initByFE_") = py::none(),
     py::arg("xrn_") = py::none());
  pyx::DefProperty(cls, "isFatalException", &TypeIs<_ELogType::FTL>);
  pyx::DefProperty(cls, "isBadUseException", &TypeIs<_ELogType::FTL_BU>);
  pyx::DefProperty(cls, "isImplErrorException", &TypeIs<_ELogType::FTL_IE>);
  pyx::DefProperty(cls, "isNotImplementedException", &TypeIs<_ELogType::FTL_NIY>);
  pyx::DefProperty(cls, "isSystemOperationErrorException", &TypeIs<_ELogType::FTL_SOE>);
  pyx::DefProperty(cls, "isSystemOperationRaisedException", &TypeIs<_ELogType::FTL_SOX>);
  pyx::DefProperty(cls, "isNestedErrorException", &TypeIs<_ELogType::FTL_NERR>);
  pyx::DefProperty(cls, "errorCode", [](py::handle self) { return jd::EntryQuery(self, "errorCode"); });
  pyx::DefProperty(cls, "shortMessage", [](py::handle self) { return jd::EntryQuery(self, "shortMessage"); });
  pyx::DefClassMethod(cls, "_CloneBase", &jd::CloneBase, py::arg("cls_"), py::arg("self_"));
  pyx::DefProperty(cls, "_enclosedFatalEntry", [](py::handle self) {
    auto st = qf::State(self);
    // `fe` holds a reference of its own, so the entry stays usable in this getter even after the
    // slot is emptied below.
    py::object fe = st->own[jf::kEntry].get();
    if (!fe.is_none() && pyx::Truth(pyx::Attr(fe, "isInvalid"))) {
      st->own[jf::kEntry].reset();  // an entry that was cleaned up elsewhere is forgotten
      return py::object(py::none());
    }
    return fe;
  });
  pyx::DefProperty(cls, "_isClone", [](py::handle self) -> py::object {
    // Goes through the property and not the slot, so an entry that has become invalid is dropped
    // first and the answer is then False.
    py::object fe = pyx::Attr(self, "_enclosedFatalEntry");
    return fe.is_none() ? py::object(py::bool_(false)) : pyx::Attr(fe, "isClone");
  });
  // The Python names on the left are answered by the entry's properties on the right, for example
  // `_taskID` by `dtaskUID`. The lambda copies `prop` by an init capture because the loop variable
  // ends with each round while the getter lives on.
  for (auto [name, prop] : std::initializer_list<std::pair<const char*, const char*>>{
           {"_uniqueID", "uniqueID"}, {"_taskID", "dtaskUID"}, {"_taskName", "dtaskName"}, {"_callstack", "callstack"}})
    pyx::DefProperty(cls, name, [prop = prop](py::handle self) { return jd::EntryQuery(self, prop); });
  pyx::DefMethod(cls, "_IsEqual", &jd::IsEqual, py::arg("rhs_"));
  // Hands the entry to the caller. The slot is emptied before the entry is told to forget its
  // exception, so during that call this exception already answers as one without an entry. The
  // local `fe` keeps the entry alive between the two steps. A second call finds None and returns
  // it.
  pyx::DefMethod(cls, "_DetachEnclosedFatalEntry", [](py::handle self) {
    auto st = qf::State(self);
    py::object fe = st->own[jf::kEntry].get();
    if (fe.is_none()) return fe;
    st->own[jf::kEntry].reset();
    pyx::Attr(fe, "_SetJournalFault")(py::none());
    return fe;
  });
  pyx::DefMethod(cls, "_ToString", &jd::ToString);
  pyx::DefMethod(cls, "_CleanUp", &jd::CleanUp);
  // The private field as it is held (an invalid entry is not dropped by reading it).
  pyx::DefProperty(cls, "_JournalFault__f", [](py::handle self) { return qf::State(self)->own[jf::kEntry].get(); });
}

// Binds `_Clone` once per class, with that class held in the lambda. `CloneBase` is therefore
// given the class being defined here, not the type of the object at the time of the call.
void DefineClone(py::handle cls) {
  py::object own = py::reinterpret_borrow<py::object>(cls);
  pyx::DefMethod(cls, "_Clone", [own](py::handle self) { return jd::CloneBase(own, self); });
}

// The five kinds that differ only by their log type.
void DefinePlain(py::handle cls, _ELogType logType, std::optional<_ELogType> apiLogType) {
  pyx::DefMethod(cls, "__init__", [logType, apiLogType](py::handle self, py::object errCode_, py::object taskName_,
                                                        py::object taskID_, py::object shortMsg_, py::object longMsg_,
                                                        py::object xrn_, py::object initByFE_, py::object bFwApiLog_) {
    // The API flag counts only where a second log type was given. With `bFwApiLog_` true the Fatal
    // kind logs as `XFTL` instead of `FTL`, while BadUse stays `FTL_BU` whatever the flag says.
    _ELogType lt = (apiLogType && Flag(bFwApiLog_)) ? *apiLogType : logType;
    // The Python signature has `xrn_` before `initByFE_`, but `Init` takes them the other way
    // round. As they have the same C++ type, the compiler would accept a mix-up. The two None
    // values stand for the system exception and its traceback, which belong to `SystemOpXCP`.
    jd::Init(self, LogType(lt), errCode_, taskName_, taskID_, shortMsg_, longMsg_, py::none(), py::none(), initByFE_,
             xrn_);
  }, py::arg("errCode_") = py::none(), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
     py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(), py::arg("xrn_") = py::none(),
     py::arg("initByFE_") = py::none(), py::arg("bFwApiLog_") = false);
  DefineClone(cls);
}

// The one kind whose constructor has a required argument besides `self` and still takes the usual
// message arguments: `sysOpXcp_` has no default, so leaving it out is a TypeError in Python.
void DefineSystemOpXCP(py::handle cls) {
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object sysOpXcp_, py::object xcpTraceback_,
                                     py::object errCode_, py::object taskName_, py::object taskID_,
                                     py::object shortMsg_, py::object longMsg_, py::object xrn_, py::object initByFE_,
                                     py::object bFwApiLog_) {
    _ELogType lt = Flag(bFwApiLog_) ? _ELogType::XFTL_SOX : _ELogType::FTL_SOX;
    jd::Init(self, LogType(lt), errCode_, taskName_, taskID_, shortMsg_, longMsg_, sysOpXcp_, xcpTraceback_,
             initByFE_, xrn_);
  }, py::arg("sysOpXcp_"), py::arg("xcpTraceback_") = py::none(), py::arg("errCode_") = py::none(),
     py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(), py::arg("shortMsg_") = py::none(),
     py::arg("longMsg_") = py::none(), py::arg("xrn_") = py::none(), py::arg("initByFE_") = py::none(),
     py::arg("bFwApiLog_") = false);
  pyx::DefProperty(cls, "_causedBySystemException",
                   [](py::handle self) { return jd::EntryQuery(self, "_causedBySystemException"); });
  DefineClone(cls);
}

// Takes two exceptions in place of codes and messages, since `NestedInit` works from what they
// already hold. The nested one is later read back through the inherited `_enclosedLogXcp`, so
// there is no second slot for it.
void DefineNestedError(py::handle cls) {
  pyx::DefMethod(cls, "__init__", &jd::NestedInit, py::arg("mainXcp_"), py::arg("nestedXcp_"));
  pyx::DefProperty(cls, "_nestedLogXcp", [](py::handle self) { return pyx::Attr(self, "_enclosedLogXcp"); });
  DefineClone(cls);
}
}  // namespace

PYBIND11_MODULE(journalfault, m) {
  py::module_ terms = pyx::RuntimeModule("fwssys.fwcore.logging.journalterms");
  py::module_ kinds = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  py::module_ fj = pyx::RuntimeModule("fwssys.fwerrh.logs.faultjournal");
  py::module_ fault = pyx::RuntimeModule("fwssys.fwerrh.qyrfault");
  py::module_ vault = pyx::RuntimeModule("fwtdb.corewordingvault");
  // Names of the modules this one builds on are set as its own attributes, so Python code can
  // import them from here.
  m.attr("_ELogType") = terms.attr("_ELogType");
  m.attr("_CommonDefines") = kinds.attr("_CommonDefines");
  m.attr("_FatalLog") = fj.attr("_FatalLog");
  for (const char* n : {"_EQyrXcpType", "_QyrFault", "_QyrBaseException"}) m.attr(n) = fault.attr(n);
  for (const char* n : {"_ECoreWordingKey", "_CoreWordingVault"}) pyx::ShareAttr(m, vault, n);

  const std::string mod = m.attr("__name__").cast<std::string>();
  // Asking for `_QyrFault` imports its module if the class is not registered yet, so the parent is
  // there when the subclass is made.
  py::object base = qf::MakeSubclass("_JournalFault", qf::_QyrFault(), mod);
  DefineBase(base);
  m.attr("_JournalFault") = base;
  jd::RegisterClass(jd::kBase, base);

  struct Def {
    const char* name = nullptr;
    Kind kind{};
  };
  const Def defs[] = {{"_JournalFaultFatal", Kind::Fatal},
                      {"_JournalFaultBadUse", Kind::BadUse},
                      {"_JournalFaultImplError", Kind::ImplError},
                      {"_JournalFaultNotImplemented", Kind::NotImplemented},
                      {"_JournalFaultSystemOpERR", Kind::SystemOpERR},
                      {"_JournalFaultSystemOpXCP", Kind::SystemOpXCP},
                      {"_JournalFaultNestedError", Kind::NestedError}};
  for (const auto& d : defs) {
    py::object cls = qf::MakeSubclass(d.name, base, mod);
    // There is no default branch: a new kind needs a case here as well as a row in the table, or
    // its class would be published with nothing but the inherited members.
    switch (d.kind) {
      case Kind::Fatal: DefinePlain(cls, _ELogType::FTL, _ELogType::XFTL); break;
      case Kind::BadUse: DefinePlain(cls, _ELogType::FTL_BU, std::nullopt); break;
      case Kind::ImplError: DefinePlain(cls, _ELogType::FTL_IE, std::nullopt); break;
      case Kind::NotImplemented: DefinePlain(cls, _ELogType::FTL_NIY, std::nullopt); break;
      case Kind::SystemOpERR: DefinePlain(cls, _ELogType::FTL_SOE, std::nullopt); break;
      case Kind::SystemOpXCP: DefineSystemOpXCP(cls); break;
      case Kind::NestedError: DefineNestedError(cls); break;
    }
    m.attr(d.name) = cls;
    // Slot 0 belongs to the base class, so a kind goes to its number plus one: `Fatal` (0) to slot
    // 1, `NestedError` (6) to slot 7.
    jd::RegisterClass(1 + static_cast<int>(d.kind), cls);
  }
}
