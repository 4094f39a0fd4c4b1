#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::journalfault {

namespace {
namespace qf = qyr::qyrfault;
using K = _ECoreWordingKey;
constexpr const char* kJournalfaultModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.journalfault";
PyObject* gEntryClasses[1 + kKindCount] = {};  // strong references, never released

py::object LT(_ELogType t) { return pyx::EnumObject(t); }
py::object XcpClassName(py::handle o) { return pyx::BorrowOrNone(o).get_type().attr("__name__"); }

py::object ClassAt(int i) {
  if (!gEntryClasses[i]) pyx::Import(kJournalfaultModule);
  if (!gEntryClasses[i]) throw std::runtime_error("journalfault: classes not registered");
  return py::reinterpret_borrow<py::object>(gEntryClasses[i]);
}

// Type names by log type, in the order in which they are looked up.
struct TypeName {
  Kind kind;
  _ELogType logType;
  K text;
};
constexpr TypeName kTypeNames[] = {
    {Kind::Fatal, _ELogType::FTL, K::eJournalFault_TypeName_Fatal},
    {Kind::BadUse, _ELogType::FTL_BU, K::eJournalFault_TypeName_BadUse},
    {Kind::ImplError, _ELogType::FTL_IE, K::eJournalFault_TypeName_ImplError},
    {Kind::NotImplemented, _ELogType::FTL_NIY, K::eJournalFault_TypeName_NotImplemented},
    {Kind::SystemOpERR, _ELogType::FTL_SOE, K::eJournalFault_TypeName_SystemOpERR},
    {Kind::SystemOpXCP, _ELogType::FTL_SOX, K::eJournalFault_TypeName_SystemOpXCP},
    {Kind::NestedError, _ELogType::FTL_NERR, K::eJournalFault_TypeName_NestedError},
};


void Misuse(K id, std::vector<py::object> args) { qf::ReportMisuse(qf::MisuseText(id, args)); }

std::shared_ptr<_QyrXcpState> XcpStateOf(py::handle self) { return qf::State(self); }
}  // namespace

// ---- C++ API ----------------------------------------------------------------------------

py::object _JournalFault() { return ClassAt(detail::kBase); }
py::object KindClass(Kind k_) { return ClassAt(1 + static_cast<int>(k_)); }
bool IsJournalFault(py::handle obj_) { return pyx::IsInstance(obj_, _JournalFault()); }

py::object New(Kind k_, const NewArgs& a) {
  if (k_ == Kind::NestedError) throw std::invalid_argument("journalfault::New: use NewNestedError");
  py::dict kw;
  for (auto [name, v] : {std::pair{"errCode_", &a.errCode}, {"taskName_", &a.taskName}, {"taskID_", &a.taskID},
                         {"shortMsg_", &a.shortMsg}, {"longMsg_", &a.longMsg}, {"xrn_", &a.xrn},
                         {"initByFE_", &a.initByFE}})
    kw[name] = pyx::BorrowOrNone(*v);
  kw["bFwApiLog_"] = py::bool_(a.bFwApiLog);
  if (k_ == Kind::SystemOpXCP) return KindClass(k_)(pyx::BorrowOrNone(a.sysOpXcp), pyx::BorrowOrNone(a.xcpTraceback), **kw);
  return KindClass(k_)(**kw);
}

py::object NewNestedError(py::handle mainXcp_, py::handle nestedXcp_) {
  return KindClass(Kind::NestedError)(pyx::BorrowOrNone(mainXcp_), pyx::BorrowOrNone(nestedXcp_));
}

py::object EnclosedFatalEntry(py::handle xcp_) { return pyx::Attr(xcp_, "_enclosedFatalEntry"); }
py::object DetachEnclosedFatalEntry(py::handle xcp_) { return pyx::Attr(xcp_, "_DetachEnclosedFatalEntry")(); }

// ---- methods ----------------------------------------------------------------------------

namespace detail {

void RegisterClass(int which_, py::handle cls_) { gEntryClasses[which_] = cls_.inc_ref().ptr(); }

void Init(py::handle self_, py::handle logType_, py::handle errCode_, py::handle taskName_, py::handle taskID_,
          py::handle shortMsg_, py::handle longMsg_, py::handle sysOpXcp_, py::handle xcpTraceback_,
          py::handle initByFE_, py::handle xrn_) {
  auto st = qf::EnsureState(self_);
  st->own[kEntry].reset();
  py::object lt = pyx::IsNone(logType_) ? LT(_ELogType::FTL) : pyx::BorrowOrNone(logType_);
  bool ok = true;
  py::object fatalLogCls = faultjournal::_FatalLogClass();
  if (!pyx::IsNone(initByFE_)) {
    if (!pyx::IsInstance(initByFE_, fatalLogCls)) {
      ok = false;
      Misuse(K::eLogMsg_JournalFault_TID_001, {XcpClassName(initByFE_)});
    } else if (pyx::Truth(pyx::Attr(initByFE_, "isInvalid"))) {
      ok = false;
      Misuse(K::eLogMsg_JournalFault_TID_002, {});
    }
  }
  if (pyx::LoadedAs<_ELogType>(lt) == _ELogType::FTL_SOX && pyx::IsNone(sysOpXcp_)) {
    ok = false;
    Misuse(K::eLogMsg_JournalFault_TID_003, {});
  }

  py::object entry = py::none();
  if (ok && !pyx::IsNone(initByFE_)) {
    entry = pyx::BorrowOrNone(initByFE_);
  } else if (ok) {
    py::object sysXcp = py::none();
    if (!pyx::IsNone(sysOpXcp_))
      sysXcp = pyx::IsInstance(sysOpXcp_, qf::_QyrBaseException()) ? pyx::BorrowOrNone(sysOpXcp_)
                                                                   : qf::WrapHostException(sysOpXcp_, xcpTraceback_, taskID_);
    entry = fatalLogCls(lt, py::arg("errCode_") = pyx::BorrowOrNone(errCode_), py::arg("taskName_") = pyx::BorrowOrNone(taskName_),
                        py::arg("taskID_") = pyx::BorrowOrNone(taskID_), py::arg("shortMsg_") = pyx::BorrowOrNone(shortMsg_),
                        py::arg("longMsg_") = pyx::BorrowOrNone(longMsg_), py::arg("qyrBaseXcp_") = sysXcp,
                        py::arg("cloneby_") = py::none(), py::arg("xrn_") = pyx::BorrowOrNone(xrn_));
    if (pyx::Truth(pyx::Attr(entry, "isInvalid"))) {
      pyx::Attr(entry, "CleanUp")();
      entry = py::none();
    }
  }
  st->own[kEntry].exchange(entry);
  py::object msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  if (!entry.is_none()) {
    msg = pyx::Attr(entry, "message");
    pyx::Attr(entry, "_SetJournalFault")(pyx::BorrowOrNone(self_));
  }
  qf::FaultInit(self_, pyx::EnumObject(_EQyrXcpType::eJournalFault), msg, py::none(), py::none());
}

void NestedInit(py::handle self_, py::handle mainXcp_, py::handle nestedXcp_) {
  py::object entry = py::none();
  if (!IsJournalFault(mainXcp_)) {
    Misuse(K::eLogMsg_JournalFault_TID_005, {XcpClassName(mainXcp_)});
  } else if (pyx::Attr(mainXcp_, "_enclosedFatalEntry").is_none()) {
    Misuse(K::eLogMsg_JournalFault_TID_006, {XcpClassName(mainXcp_)});
  } else if (!IsJournalFault(nestedXcp_)) {
    Misuse(K::eLogMsg_JournalFault_TID_007, {XcpClassName(nestedXcp_)});
  } else if (pyx::Attr(nestedXcp_, "_enclosedFatalEntry").is_none()) {
    Misuse(K::eLogMsg_JournalFault_TID_008, {});
  } else {
    // The entry changes owner: the main exception lets go of it, so that one entry
    // never has two owners that clean it up or unlink it.
    entry = pyx::Attr(mainXcp_, "_DetachEnclosedFatalEntry")();
  }
  Init(self_, LT(_ELogType::FTL_NERR), py::none(), py::none(), py::none(), py::none(), py::none(), py::none(),
       py::none(), entry, py::none());
  if (entry.is_none() || pyx::Attr(self_, "xcpType").is_none()) return;
  py::str shortMsg = _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_009,
                                                     {XcpClassName(self_), pyx::Attr(entry, "shortMessage")});
  pyx::Attr(entry, "_Adapt")(py::arg("logType_") = LT(_ELogType::FTL_NERR), py::arg("shortMsg_") = shortMsg);
  pyx::Attr(self_, "_SetEnclosedLogXcp")(pyx::BorrowOrNone(nestedXcp_));
}

bool LogTypeIs(py::handle self_, _ELogType t_) {
  py::object fe = pyx::Attr(self_, "_enclosedFatalEntry");
  return !fe.is_none() && pyx::Attr(fe, "logType").equal(LT(t_));
}

py::object EntryQuery(py::handle self_, const char* prop_) {
  py::object fe = pyx::Attr(self_, "_enclosedFatalEntry");
  return fe.is_none() ? fe : pyx::Attr(fe, prop_);
}

py::object CloneBase(py::handle cls_, py::handle self_) {
  py::object fe = pyx::Attr(self_, "_enclosedFatalEntry");
  if (fe.is_none()) return py::none();
  py::object copy = pyx::Attr(fe, "_Clone")(py::arg("bCalledByLogXcp_") = true);
  if (copy.is_none()) return copy;
  py::object made;
  if (pyx::Truth(pyx::Attr(self_, "isNestedErrorException"))) {
    // The copy is already the entry of a nested error: it is enclosed as it is, and the
    // copy of the nested exception is enclosed beside it.
    py::object nested = pyx::Attr(self_, "_nestedLogXcp");
    py::object nestedCopy = nested.is_none() ? nested : pyx::Attr(nested, "Clone")();
    made = pyx::BorrowOrNone(cls_).attr("__new__")(pyx::BorrowOrNone(cls_));
    Init(made, LT(_ELogType::FTL_NERR), py::none(), py::none(), py::none(), py::none(), py::none(), py::none(),
         py::none(), copy, py::none());
    if (!nestedCopy.is_none()) qf::detail::FaultSetEnclosedLogXcp(made, nestedCopy);
  } else if (pyx::Truth(pyx::Attr(self_, "isSystemOperationRaisedException"))) {
    py::object bx = pyx::Attr(fe, "_causedBySystemException");
    made = pyx::BorrowOrNone(cls_)(bx.is_none() ? bx : pyx::Attr(bx, "Clone")(), py::none(), py::arg("initByFE_") = copy);
  } else {
    made = pyx::BorrowOrNone(cls_)(pyx::Attr(copy, "logType"), py::arg("initByFE_") = copy);
  }
  if (pyx::Attr(made, "_enclosedFatalEntry").is_none()) {
    pyx::Attr(made, "CleanUp")();
    pyx::Attr(copy, "CleanUp")();
    return py::none();
  }
  return made;
}

bool IsEqual(py::handle self_, py::handle rhs_) {
  if (!IsJournalFault(rhs_)) return false;
  if (self_.ptr() == rhs_.ptr()) return true;
  py::object mine = XcpStateOf(self_)->own[kEntry].get();
  auto rst = qf::StateOf(rhs_);
  py::object theirs = rst ? rst->own[kEntry].get() : py::none();
  if (mine.is_none()) return theirs.is_none();
  return pyx::Truth(pyx::Attr(mine, "_IsEqual")(theirs));
}

py::object ToString(py::handle self_) {
  py::object fe = pyx::Attr(self_, "_enclosedFatalEntry");
  if (fe.is_none() || pyx::Truth(pyx::Attr(fe, "isInvalid"))) return py::none();
  py::object lt = pyx::Attr(fe, "logType");
  auto ltc = pyx::LoadedAs<_ELogType>(lt);
  const TypeName* row = nullptr;
  for (const auto& r : kTypeNames)
    if (lt.equal(LT(r.logType))) row = &r;
  // Types without a row of their own take the row of the type they mirror (the types of
  // the application API), else the row of the exception's kind.
  if (!row && ltc)
    for (const auto& r : kTypeNames)
      if (journalterms::AbsValue(*ltc) == journalterms::AbsValue(r.logType)) row = &r;
  if (!row) {
    qf::ReportMisuse(qf::MisuseText(K::eLogMsg_JournalFault_TID_004, {lt}), /*bMayRaise_=*/false);
    row = &kTypeNames[0];
    for (const auto& r : kTypeNames)
      if (pyx::IsInstance(self_, KindClass(r.kind))) row = &r;
  }
  return _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_009,
                                         {py::str(_CoreWordingVault::GetText(row->text)), py::str(fe)});
}

void CleanUp(py::handle self_) {
  auto st = XcpStateOf(self_);
  py::object fe = st->own[kEntry].get();
  if (!fe.is_none()) {
    pyx::Attr(fe, "CleanUp")();
    st->own[kEntry].reset();
  }
  qf::detail::FaultCleanUp(self_);
}

}  // namespace detail
}  // namespace qyr::journalfault
