/*
 * Gives the exceptions that carry a fatal log entry their behaviour: creation, nesting, cloning,
 * comparison, text and clean-up. The entry sits in the kEntry slot of the exception's state and is
 * linked back to the exception, so each side can reach the other. C++ callers create exceptions by
 * calling the registered Python classes. Init either adopts a given entry or builds one, then
 * initialises the general fault part with the entry's message; nesting and cloning both end in
 * such an adoption.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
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
// A slot is null until RegisterClass fills it. A kind's class sits at 1 plus the kind's value,
// which leaves the first slot outside the kinds.
PyObject* gEntryClasses[1 + kKindCount] = {};  // strong references, never released

py::object LT(_ELogType t) { return pyx::EnumObject(t); }
// For none this yields NoneType, so a misuse message can still name what was passed.
py::object XcpClassName(py::handle o) { return pyx::Attr(py::type::handle_of(pyx::BorrowOrNone(o)), "__name__"_n); }

// The enclosed entry is the runtime's fatal log: its members in C++ unless its class
// replaces them, another object by name. The exceptions' own members are the fault
// classes' hooks, which the kinds redefine: read by name.
const pyx::Hop<_JournalItem>& EntryHop(int which_) {
  // EntryMember indexes this array, so both must be changed together and in the same order.
  static const pyx::Hop<_JournalItem> hops[] = {
      pyx::Hop<_JournalItem>("isInvalid"), pyx::Hop<_JournalItem>("message"),
      pyx::Hop<_JournalItem>("shortMessage"), pyx::Hop<_JournalItem>("logType"),
      pyx::Hop<_JournalItem>("_causedBySystemException", pyx::HopKind::kVirtual),
      pyx::Hop<_JournalItem>("CleanUp")};
  return hops[which_];
}
enum EntryMember { kIsInvalid, kMessage, kShortMessage, kLogType, kCausedBy, kCleanUp };

py::object EntryGet(py::handle fe_, EntryMember m_) {
  const pyx::Hop<_JournalItem>& hop = EntryHop(m_);
  _JournalItem* j = hop.Native(fe_);
  if (!j) return pyx::Attr(fe_, hop.name());
  // Only for members that are read: kCleanUp would fall into the default branch and return the
  // cause. Cleaning goes through EntryCleanUp.
  switch (m_) {
    case kIsInvalid: return py::bool_(j->isInvalid());
    case kMessage: return j->message();
    case kShortMessage: return j->shortMessage();
    case kLogType: return j->logType();
    default: return j->_causedBySystemException();
  }
}
bool EntryInvalid(py::handle fe_) { return pyx::Truth(EntryGet(fe_, kIsInvalid)); }
void EntryCleanUp(py::handle fe_) {
  if (_JournalItem* j = EntryHop(kCleanUp).Native(fe_)) return static_cast<_AORoot&>(*j).CleanUp();
  pyx::CallAttr(fe_, EntryHop(kCleanUp).name());
}

py::object ClassAt(int i) {
  if (!gEntryClasses[i]) pyx::Import(kJournalfaultModule);
  // If the import did not fill the slot, this throws rather than handing a null class to the
  // caller.
  if (!gEntryClasses[i]) throw std::runtime_error("journalfault: classes not registered");
  return py::reinterpret_borrow<py::object>(gEntryClasses[i]);
}

// Type names by log type, in the order in which they are looked up.
struct TypeName {
  Kind kind{};
  _ELogType logType;
  K text{};
};
// The fatal row must stay first because ToString uses it as the last resort. The lookup loops do
// not stop at a match, so where several rows fit, the later one wins.
constexpr TypeName kTypeNames[] = {
    {Kind::Fatal, _ELogType::FTL, K::eJournalFault_TypeName_Fatal},
    {Kind::BadUse, _ELogType::FTL_BU, K::eJournalFault_TypeName_BadUse},
    {Kind::ImplError, _ELogType::FTL_IE, K::eJournalFault_TypeName_ImplError},
    {Kind::NotImplemented, _ELogType::FTL_NIY, K::eJournalFault_TypeName_NotImplemented},
    {Kind::SystemOpERR, _ELogType::FTL_SOE, K::eJournalFault_TypeName_SystemOpERR},
    {Kind::SystemOpXCP, _ELogType::FTL_SOX, K::eJournalFault_TypeName_SystemOpXCP},
    {Kind::NestedError, _ELogType::FTL_NERR, K::eJournalFault_TypeName_NestedError},
};


// Callers do not count on this leaving by exception: they mark the input as refused, or keep the
// entry at none, and carry on.
void Misuse(K id, std::vector<py::object> args) { qf::ReportMisuse(qf::MisuseText(id, args)); }

std::shared_ptr<_QyrXcpState> XcpStateOf(py::handle self) { return qf::State(self); }
}  // namespace

// ---- C++ API ----------------------------------------------------------------------------

py::object _JournalFault() { return ClassAt(detail::kBase); }
py::object KindClass(Kind k_) { return ClassAt(1 + static_cast<int>(k_)); }
bool IsJournalFault(py::handle obj_) { return pyx::IsInstance(obj_, _JournalFault()); }

py::object New(Kind k_, const NewArgs& a) {
  // The nested kind is built from two exceptions, not from the keyword arguments assembled here.
  if (k_ == Kind::NestedError) throw std::invalid_argument("journalfault::New: use NewNestedError");
  py::dict kw;
  for (auto [name, v] : {std::pair{"errCode_", &a.errCode}, {"taskName_", &a.taskName}, {"taskID_", &a.taskID},
                         {"shortMsg_", &a.shortMsg}, {"longMsg_", &a.longMsg}, {"xrn_", &a.xrn},
                         {"initByFE_", &a.initByFE}})
    kw[name] = pyx::BorrowOrNone(*v);
  kw["bFwApiLog_"] = py::bool_(a.bFwApiLog);
  // Only this kind receives the system exception and its traceback, as leading positional
  // arguments; for the others those two members of the arguments are not used.
  if (k_ == Kind::SystemOpXCP) return KindClass(k_)(pyx::BorrowOrNone(a.sysOpXcp), pyx::BorrowOrNone(a.xcpTraceback), **kw);
  return KindClass(k_)(**kw);
}

py::object NewNestedError(py::handle mainXcp_, py::handle nestedXcp_) {
  return KindClass(Kind::NestedError)(pyx::BorrowOrNone(mainXcp_), pyx::BorrowOrNone(nestedXcp_));
}

py::object EnclosedFatalEntry(py::handle xcp_) { return pyx::Attr(xcp_, "_enclosedFatalEntry"_n); }
py::object DetachEnclosedFatalEntry(py::handle xcp_) { return pyx::CallAttr(xcp_, "_DetachEnclosedFatalEntry"_n); }

// ---- methods ----------------------------------------------------------------------------

namespace detail {

void RegisterClass(int which_, py::handle cls_) { gEntryClasses[which_] = cls_.inc_ref().ptr(); }

void Init(py::handle self_, py::handle logType_, py::handle errCode_, py::handle taskName_, py::handle taskID_,
          py::handle shortMsg_, py::handle longMsg_, py::handle sysOpXcp_, py::handle xcpTraceback_,
          py::handle initByFE_, py::handle xrn_) {
  auto st = qf::EnsureState(self_);
  // Emptied before the checks, so that an exception thrown by a misuse report leaves no earlier
  // entry in the slot.
  st->own[kEntry].reset();
  py::object lt = pyx::IsNone(logType_) ? LT(_ELogType::FTL) : pyx::BorrowOrNone(logType_);
  bool ok = true;
  py::object fatalLogCls = faultjournal::_FatalLogClass();
  if (!pyx::IsNone(initByFE_)) {
    // The class is checked before validity, since isInvalid can only be expected on a fatal log.
    if (!pyx::IsInstance(initByFE_, fatalLogCls)) {
      ok = false;
      Misuse(K::eLogMsg_JournalFault_TID_001, {XcpClassName(initByFE_)});
    } else if (EntryInvalid(initByFE_)) {
      ok = false;
      Misuse(K::eLogMsg_JournalFault_TID_002, {});
    }
  }
  // This holds for an adopted entry too: its cause must be passed along even though the entry
  // already carries one.
  if (pyx::LoadedAs<_ELogType>(lt) == _ELogType::FTL_SOX && pyx::IsNone(sysOpXcp_)) {
    ok = false;
    Misuse(K::eLogMsg_JournalFault_TID_003, {});
  }

  py::object entry = py::none();
  if (ok && !pyx::IsNone(initByFE_)) {
    // An adopted entry is taken as it stands; the code, task, texts and system exception passed
    // beside it are not applied.
    entry = pyx::BorrowOrNone(initByFE_);
  } else if (ok) {
    py::object sysXcp = py::none();
    // An exception of the runtime goes in unchanged, while a host exception is wrapped first. The
    // entry needs the wrapped form because cloning the entry calls Clone on its cause.
    if (!pyx::IsNone(sysOpXcp_))
      sysXcp = pyx::IsInstance(sysOpXcp_, qf::_QyrBaseException()) ? pyx::BorrowOrNone(sysOpXcp_)
                                                                   : qf::WrapHostException(sysOpXcp_, xcpTraceback_, taskID_);
    entry = fatalLogCls(lt, py::arg("errCode_") = pyx::BorrowOrNone(errCode_), py::arg("taskName_") = pyx::BorrowOrNone(taskName_),
                        py::arg("taskID_") = pyx::BorrowOrNone(taskID_), py::arg("shortMsg_") = pyx::BorrowOrNone(shortMsg_),
                        py::arg("longMsg_") = pyx::BorrowOrNone(longMsg_), py::arg("qyrBaseXcp_") = sysXcp,
                        py::arg("cloneby_") = py::none(), py::arg("xrn_") = pyx::BorrowOrNone(xrn_));
    // A new entry can come out invalid when its own constructor refuses the arguments. It is ended
    // here, and the exception goes on without an entry.
    if (EntryInvalid(entry)) {
      EntryCleanUp(entry);
      entry = py::none();
    }
  }
  // Refused input stores none here. The exception is still initialised below, with a dash as its
  // message.
  st->own[kEntry].exchange(entry);
  py::object msg = py::str(_CommonDefines::_CHAR_SIGN_DASH);
  if (!entry.is_none()) {
    msg = EntryGet(entry, kMessage);
    // The back link lets the entry find its exception when it is cloned or asked for its nested
    // exception. For an entry taken over from another exception, it replaces the link to the
    // former owner.
    static const pyx::Hop<_FatalLog> setFault("_SetJournalFault");
    if (_FatalLog* fl = setFault.Native(entry)) fl->_SetJournalFault(self_);
    else pyx::CallAttr(entry, setFault.name(), pyx::BorrowOrNone(self_));
  }
  qf::FaultInit(self_, pyx::EnumObject(_EQyrXcpType::eJournalFault), msg, py::none(), py::none());
}

void NestedInit(py::handle self_, py::handle mainXcp_, py::handle nestedXcp_) {
  py::object entry = py::none();
  // The order matters: the enclosed entry is read only after the class check has passed. The main
  // exception loses its entry only when all four checks succeed, so a refused call leaves it
  // intact.
  if (!IsJournalFault(mainXcp_)) {
    Misuse(K::eLogMsg_JournalFault_TID_005, {XcpClassName(mainXcp_)});
  } else if (EnclosedFatalEntry(mainXcp_).is_none()) {
    Misuse(K::eLogMsg_JournalFault_TID_006, {XcpClassName(mainXcp_)});
  } else if (!IsJournalFault(nestedXcp_)) {
    Misuse(K::eLogMsg_JournalFault_TID_007, {XcpClassName(nestedXcp_)});
  } else if (EnclosedFatalEntry(nestedXcp_).is_none()) {
    Misuse(K::eLogMsg_JournalFault_TID_008, {});
  } else {
    // The entry changes owner: the main exception lets go of it, so that one entry
    // never has two owners that clean it up or unlink it.
    entry = DetachEnclosedFatalEntry(mainXcp_);
  }
  // After a refused check the entry is none, and Init then builds a fresh one of the nested type.
  // The return below leaves that entry unadapted and does not enclose the nested exception.
  Init(self_, LT(_ELogType::FTL_NERR), py::none(), py::none(), py::none(), py::none(), py::none(), py::none(),
       py::none(), entry, py::none());
  if (entry.is_none() || pyx::Attr(self_, "xcpType"_n).is_none()) return;
  // Built before _Adapt replaces the short message, because it includes the entry's previous one.
  py::str shortMsg = _CoreWordingVault::FormatTextPy(K::eMisc_Shared_FmtStr_009,
                                                     {XcpClassName(self_), EntryGet(entry, kShortMessage)});
  static const pyx::Hop<_JournalItem> adapt("_Adapt");
  py::object none = py::none();
  if (_JournalItem* e = adapt.Native(entry)) e->_Adapt(LT(_ELogType::FTL_NERR), shortMsg, none, none, none, none, none);
  else pyx::Attr(entry, adapt.name())(py::arg("logType_") = LT(_ELogType::FTL_NERR), py::arg("shortMsg_") = shortMsg);
  pyx::CallAttr(self_, "_SetEnclosedLogXcp"_n, pyx::BorrowOrNone(nestedXcp_));
}

bool LogTypeIs(py::handle self_, _ELogType t_) {
  py::object fe = EnclosedFatalEntry(self_);
  // Without an entry the answer is false for whatever type is asked.
  return !fe.is_none() && EntryGet(fe, kLogType).equal(LT(t_));
}

py::object EntryQuery(py::handle self_, const char* prop_) {
  py::object fe = EnclosedFatalEntry(self_);
  return fe.is_none() ? fe : pyx::Attr(fe, prop_);  // the query's own name, on the entry
}

py::object CloneBase(py::handle cls_, py::handle self_) {
  py::object fe = EnclosedFatalEntry(self_);
  if (fe.is_none()) return py::none();
  static const pyx::Hop<_FatalLog> clone("_Clone", pyx::HopKind::kVirtual);
  _FatalLog* own = clone.Native(fe);
  // The true flag stops a loop: without it, an entry linked to an exception would ask that
  // exception to clone itself, which leads back here.
  py::object copy = own ? own->CloneFL(true, fe) : pyx::Attr(fe, clone.name())(py::arg("bCalledByLogXcp_") = true);
  if (copy.is_none()) return copy;
  py::object made;
  if (pyx::Attr(self_, "isNestedErrorException"_n, pyx::truth)) {
    // The copy is already the entry of a nested error: it is enclosed as it is, and the
    // copy of the nested exception is enclosed beside it.
    py::object nested = pyx::Attr(self_, "_nestedLogXcp"_n);
    py::object nestedCopy = nested.is_none() ? nested : pyx::CallAttr(nested, "Clone"_n);
    // The constructor is bypassed because it expects a main and a nested exception, whereas here
    // the entry is already prepared and goes straight to Init.
    made = pyx::CallAttr(cls_, "__new__"_n, pyx::BorrowOrNone(cls_));
    Init(made, LT(_ELogType::FTL_NERR), py::none(), py::none(), py::none(), py::none(), py::none(), py::none(),
         py::none(), copy, py::none());
    if (!nestedCopy.is_none()) qf::detail::FaultSetEnclosedLogXcp(made, nestedCopy);
  } else if (pyx::Attr(self_, "isSystemOperationRaisedException"_n, pyx::truth)) {
    // Init demands a cause for this type even with an entry given, so a clone of it is passed. The
    // copied entry already holds its own clone.
    py::object bx = EntryGet(fe, kCausedBy);
    made = pyx::BorrowOrNone(cls_)(bx.is_none() ? bx : pyx::CallAttr(bx, "Clone"_n), py::none(), py::arg("initByFE_") = copy);
  } else {
    made = pyx::BorrowOrNone(cls_)(EntryGet(copy, kLogType), py::arg("initByFE_") = copy);
  }
  // If the new exception did not accept the copy, nobody owns that copy, so both are cleaned up
  // separately and the caller gets none.
  if (EnclosedFatalEntry(made).is_none()) {
    hopkit::CleanUp(made);
    EntryCleanUp(copy);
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
  // Two exceptions without entries count as equal; one without and one with an entry do not. With
  // an entry here, the entry decides, by a valid unique id that both share.
  if (mine.is_none()) return theirs.is_none();
  static const pyx::Hop<_FatalLog> equal("_IsEqual");
  if (const _FatalLog* fl = equal.Native(mine)) return fl->_IsEqual(theirs);
  return pyx::Truth(pyx::CallAttr(mine, equal.name(), theirs));
}

py::object ToString(py::handle self_) {
  py::object fe = EnclosedFatalEntry(self_);
  if (fe.is_none() || EntryInvalid(fe)) return py::none();
  py::object lt = EntryGet(fe, kLogType);
  auto ltc = pyx::LoadedAs<_ELogType>(lt);
  const TypeName* row = nullptr;
  // An exact match of the type comes first; the looser comparison below runs only when this finds
  // nothing.
  for (const auto& r : kTypeNames)
    if (lt.equal(LT(r.logType))) row = &r;
  // Types without a row of their own take the row of the type they mirror (the types of
  // the application API), else the row of the exception's kind.
  if (!row && ltc)
    for (const auto& r : kTypeNames)
      if (journalterms::AbsValue(*ltc) == journalterms::AbsValue(r.logType)) row = &r;
  if (!row) {
    // Raising is switched off so that an unknown type still gets a text.
    qf::ReportMisuse(qf::MisuseText(K::eLogMsg_JournalFault_TID_004, {lt}), /*bMayRaise_=*/false);
    row = &kTypeNames[0];
    // Starting from the fatal row, a later kind that also fits replaces it: an instance of both
    // the Fatal and the BadUse class is shown as BadUse.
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
    // The entry may put off its own end, when its clean-up permission is withheld or on the first
    // request to a shared record. The exception lets go of it all the same, so a second call finds
    // no entry and cleans only the general fault part.
    EntryCleanUp(fe);
    st->own[kEntry].reset();
  }
  qf::detail::FaultCleanUp(self_);
}

}  // namespace detail
}  // namespace qyr::journalfault
