/*
 * Makes one log entry, renders it as text and saves or restores it. Set-up or cloning fills the
 * field store `f_` and the time stamp; the journal line is merely marked pending and made at the
 * first `_journalLine` call, which a clone forces on its source. For text, `_ToString` and
 * `LineText` call `BuildLine`, which takes a compact or full header from `GetHeader` and appends
 * the messages. Headers consult the process-wide switches of `Sw()`, kept as one framework and one
 * user set and changed by `_ClsDepInjection`. Cleaning up drops the log type, and with it the
 * entry's validity.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"

#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobids.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
namespace jt = journalterms;
using K = _ECoreWordingKey;
using JSwitch = _EJournalSwitch;
// Eight fields, the time stamp, four more fields, the record flag, the colour and the record type:
// 8 + 1 + 4 + 3 = 16. It changes together with `SaveState` and `RestoreState`.
constexpr size_t kSavedEntry = 16;  // entries of the entry's part of a saved state

// Switches as stored: -1 none, 0 false, 1 true. [0]: framework set, [1]: user set.
struct Switches {
  // Each flag is atomic by itself, the set is not: a reader during a reconfiguration may see some
  // new and some old values.
  std::atomic<int8_t> set[2][kJournalSwitchCount];
  std::atomic<int8_t> lhe{1};
  Switches() {
    for (auto& s : set[0]) s.store(1);
    // The user set leaves out the unique id, function name, run number, impact and phase.
    const bool user[kJournalSwitchCount] = {false, true, true, true, false, true, true, true, true, false, false, false};
    // The index is the numeric value of `_EJournalSwitch`, so the literal above has to follow that
    // enumeration's order.
    for (int i = 0; i < kJournalSwitchCount; ++i) set[1][i].store(user[i] ? 1 : 0);
  }
};
// Built at first use, so that a static object elsewhere may read the switches before this file's
// own statics are made.
Switches& Sw() {
  static Switches s;
  return s;
}

// A null handle or None gives -1 (not set), which stays distinct from an explicit false (0). The
// truth test runs Python code and may raise.
int8_t Tri(py::handle v) {
  if (!v || v.is_none()) return -1;
  return pyx::Truth(v) ? 1 : 0;
}


// Whether `tpl_` fills as the host's str.format fills it for `n_` plain arguments: only
// "{}" or only "{N}" fields (N below n_), no format options, braces doubled elsewhere.
bool PlainTemplate(const std::string& tpl_, size_t n_) {
  size_t autoCount = 0;
  bool manual = false;
  for (size_t i = 0; i < tpl_.size(); ++i) {
    const char c = tpl_[i];
    // A lone closing brace is an error for str.format; refusing it here leaves the reaction to the
    // host's formatting.
    if (c == '}') {
      if (i + 1 < tpl_.size() && tpl_[i + 1] == '}') {
        ++i;
        continue;
      }
      return false;
    }
    if (c != '{') continue;
    if (i + 1 < tpl_.size() && tpl_[i + 1] == '{') {
      ++i;
      continue;
    }
    // The field runs to the next closing brace. Anything but digits in it, such as a name or a
    // format option, makes the template not plain.
    const size_t close = tpl_.find('}', i + 1);
    if (close == std::string::npos) return false;
    if (close == i + 1) {
      ++autoCount;
    } else {
      size_t idx = 0;
      for (size_t j = i + 1; j < close; ++j) {
        if (tpl_[j] < '0' || tpl_[j] > '9') return false;
        idx = idx * 10 + static_cast<size_t>(tpl_[j] - '0');
      }
      if (idx >= n_) return false;
      manual = true;
    }
    i = close;
  }
  // The host refuses automatic and numbered fields in one text. With two arguments "{0}-{1}" and
  // "{} {}" pass, while "{} {0}" and "{} {} {}" do not.
  return !(manual && autoCount > 0) && autoCount <= n_;
}

// A text of the text database filled with the arguments, as the host's str.format fills
// it; texts and arguments of the plain kinds (texts, integers) in C++.
py::str Fill(K id, std::vector<py::object> args) {
  const std::string tpl = _CoreWordingVault::GetText(id);
  if (PlainTemplate(tpl, args.size())) {
    std::vector<std::string> parts;
    parts.reserve(args.size());
    bool plain = true;
    for (const py::object& a : args) {
      // Exact types only: a subclass may bring its own `__format__`, which the host's formatting
      // would call. A bool is no exact int and takes the host's way too.
      if (PyUnicode_CheckExact(a.ptr())) {
        Py_ssize_t n = 0;
        const char* u = PyUnicode_AsUTF8AndSize(a.ptr(), &n);
        if (!u) {
          PyErr_Clear();  // not encodable (a lone surrogate): the host's own formatting
          plain = false;
          break;
        }
        parts.emplace_back(u, static_cast<size_t>(n));
      } else if (PyLong_CheckExact(a.ptr())) {
        parts.push_back(pyx::Str(a));
      } else {
        plain = false;
        break;
      }
    }
    if (plain) return py::str(pyx::FormatPos(tpl, parts));
  }
  // One argument of another kind, or a template that is not plain, sends the whole text to the
  // host; nothing filled so far is reused.
  return _CoreWordingVault::FormatTextPy(id, args);
}
py::str Cat(const py::str& a, const py::str& b) { return py::str(a + b); }

// Loads without conversion, so a bare integer is not meant to pass for a member. `SetUp` turns an
// empty answer into a fatal report, `LogTypeC` into an exception.
std::optional<_ELogType> LogTypeMemberOf(py::handle o) {
  py::detail::make_caster<_ELogType> c;
  if (pyx::IsNone(o) || !c.load(o, false)) return std::nullopt;
  return static_cast<_ELogType>(c);
}

// The text of an object, split at every line feed, each line behind one tab.
py::str Indented(py::handle o) {
  // "a", line feed, "b", line feed becomes tab "a", line feed, tab "b": the last, empty line
  // leaves just white space, which the rstrip removes. An empty text stays empty.
  py::str lf(_CommonDefines::_CHAR_SIGN_LF), tab(_CommonDefines::_CHAR_SIGN_TAB);
  py::object parts = pyx::Attr(py::str(o), "split"_n)(lf);
  py::str joined = py::str(pyx::CallAttr(py::str(Cat(lf, tab)), "join"_n, parts));
  return py::str(pyx::CallAttr(Cat(tab, joined), "rstrip"_n));
}

// The task kit's enumeration member, through the tasks' port (its module stands above).
py::object PhaseNA() { return rosterport::PhaseNA(); }

// Now in nanoseconds since the epoch; none while the interpreter shuts down.
std::optional<int64_t> NowNS() {
  if (_Py_IsFinalizing()) return std::nullopt;
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

// ---- construction -----------------------------------------------------------------------

_JournalItem::_JournalItem(const Args& args_) { Init(args_); }

_JournalItem::~_JournalItem() = default;

// With `doSkipSetup` the members keep their defaults. A given `cloneby` wins over the other
// arguments, which are then not read.
void _JournalItem::Init(const Args& a) {
  if (a.doSkipSetup) return;
  if (pyx::IsNone(a.cloneby)) {
    SetUp(a);
    return;
  }
  if (!py::isinstance<_JournalItem>(a.cloneby)) {
    CleanUp();
    report::Fatal(_EFwErrorCode::VFE_00433);
    return;
  }
  CopyFrom(a.cloneby);
}

// The log type and the task name are checked before the first write to `f_`, so a refused argument
// leaves no half-filled entry. A task id of the wrong kind is not refused but dropped.
void _JournalItem::SetUp(const Args& a) {
  auto lt = LogTypeMemberOf(a.logType);
  if (!lt) {
    CleanUp();
    report::Fatal(_EFwErrorCode::VFE_00434);
    return;
  }
  py::object tn = pyx::BorrowOrNone(a.taskName);
  if (!tn.is_none()) {
    if (!PyUnicode_Check(tn.ptr())) {
      CleanUp();
      report::Fatal(_EFwErrorCode::VFE_00435);
      return;
    }
    // A name of blanks counts as no name, so the entry may still be named by its thread below.
    tn = pyx::Attr(tn, "strip"_n)();
    if (py::len(tn) == 0) tn = py::none();
  }
  const bool user = jt::IsFwApiLogType(*lt);
  // Only an explicit false says that no task is involved; a value not given still lets the
  // thread's name in.
  const bool noTask = !pyx::IsNone(a.bXTaskTask) && Tri(a.bXTaskTask) == 0;
  py::object creator = py::none();
  if (tn.is_none() && !noTask) {
    // Named by the thread that makes the entry, never by the one that prints it. The name
    // is a property of the host's thread class (interpreted code): read exit-safe.
    creator = _GetCurThreadName();
    // The creator is kept in `kCtn` even with the switch off, so that `FillTaskName` can still use
    // it if the switch is on when the entry is printed.
    if (SwitchOn(user, JSwitch::TaskName)) tn = creator;
  }
  // Drops a name the caller passed, too.
  if (noTask) tn = py::none();

  py::object sm = pyx::BorrowOrNone(a.shortMsg);
  // A free entry keeps its message as given, blanks included; for the other types a message of
  // blanks ends up as the empty string.
  if (!sm.is_none() && !jt::IsFree(*lt) && PyUnicode_Check(sm.ptr())) {
    sm = pyx::Attr(sm, "strip"_n)();
    if (py::len(sm) == 0) sm = py::none();
  }
  if (sm.is_none()) sm = py::str(_CommonDefines::_STR_EMPTY);
  py::object tid = pyx::BorrowOrNone(a.taskID);
  if (!tid.is_none() && !PyLong_Check(tid.ptr())) tid = py::none();

  f_.Set(kT, pyx::BorrowOrNone(a.logType));
  f_.Set(kMs, sm);
  f_.Set(kMl, pyx::BorrowOrNone(a.longMsg));
  f_.Set(kTn, tn);
  f_.Set(kTid, tid);
  f_.Set(kCtn, creator);
  tst_ = NowNS();
  // A placeholder until `_Adapt` brings the real id; `FullHeader` leaves the id out while this
  // value stands.
  f_.Set(kUid, py::int_(_LogUtil::GetInvalidUniqueID()));
  f_.Set(kXrn, pyx::BorrowOrNone(a.xrn));

  // These predicates read the log type back from `f_`, so the colour can be chosen only after `kT`
  // is stored.
  if (isError()) lrColor_ = _EColorCode::RED;
  else if (isKPI()) lrColor_ = _EColorCode::BLUE;
  else if (isWarning()) lrColor_ = jt::IsUrgentWarning(*lt) ? _EColorCode::RED : _EColorCode::YELLOW;
  else lrColor_ = _EColorCode::NONE;
  lrType_ = jt::ToLRLogType(*lt);
  // The record needs a reference to this entry, and `shared_from_this` does not work while the
  // constructor still runs; hence it is made later, by `_journalLine`.
  lrPending_ = true;
}

// A source that is cleaned up or was never set up leaves this entry without a type, thus invalid,
// and nothing is reported.
void _JournalItem::CopyFrom(py::handle src_) {
  auto* src = EntryPart<_JournalItem>(src_);
  if (!src || !src->isValid()) return;
  // The clone shares the source's record: the source makes it now if it has not yet.
  src->_journalLine(src_);
  for (size_t i = 0; i < kCount; ++i) f_.Set(i, src->f_.Get(i));
  lr_ = src->lr_;
  tst_ = src->tst_;
  // Left pending, the clone would make a second record in `_journalLine` and lose the shared one.
  lrPending_ = false;
  lrColor_ = src->lrColor_;
  lrType_ = src->lrType_;
}

// ---- switches ---------------------------------------------------------------------------

std::optional<bool> _JournalItem::Switch(bool bUserSet_, _EJournalSwitch s_) {
  // The acquire load pairs with the release stores of `_ClsDepInjection`. A switch at -1 is
  // answered as nullopt, not as off.
  int8_t v = Sw().set[bUserSet_ ? 1 : 0][static_cast<int>(s_)].load(std::memory_order_acquire);
  if (v < 0) return std::nullopt;
  return v == 1;
}

std::optional<bool> _JournalItem::_isLogHighlightingEnabled() {
  int8_t v = Sw().lhe.load(std::memory_order_acquire);
  if (v < 0) return std::nullopt;
  return v == 1;
}

void _JournalItem::_ClsDepInjection(py::handle bHLMode_, py::handle bUserFmt_, py::handle includeUniqueID_,
                                    py::handle includeTimestamp_, py::handle includeTaskName_,
                                    py::handle includeTaskID_, py::handle includeFuncName_,
                                    py::handle includeFileName_, py::handle includeLineNo_,
                                    py::handle includeCallstack_, py::handle includeRaisedByInfo_,
                                    py::handle includeEuNum_, py::handle includeErrImp_,
                                    py::handle includeExecPhase_) {
  // A given highlighting mode makes this a call for that one flag: the remaining arguments are
  // ignored and both sets stay as they are.
  if (!pyx::IsNone(bHLMode_)) {
    Sw().lhe.store(Tri(bHLMode_), std::memory_order_release);
    return;
  }
  const bool user = Tri(bUserFmt_) == 1;
  auto& set = Sw().set[user ? 1 : 0];
  // Read every value first: a truth test that raises changes nothing.
  const int8_t callstack = pyx::IsNone(includeCallstack_) ? (user ? 0 : 1) : Tri(includeCallstack_);
  // In the order of `_EJournalSwitch` from the unique id to `RaisedByInfo`, since the loop below
  // stores by index. These nine are overwritten at every such call: one left out becomes -1,
  // except the call stack, which falls back to off for the user set and on for the framework set.
  const int8_t vals[] = {Tri(includeUniqueID_), Tri(includeTimestamp_), Tri(includeTaskName_),
                         Tri(includeTaskID_),   Tri(includeFuncName_),  Tri(includeFileName_),
                         Tri(includeLineNo_),   callstack,              Tri(includeRaisedByInfo_)};
  const std::pair<JSwitch, py::handle> optional[] = {
      {JSwitch::EuNum, includeEuNum_}, {JSwitch::ErrorImpact, includeErrImp_}, {JSwitch::TExecPhase, includeExecPhase_}};
  int8_t optVals[3];
  // -2 marks an argument that was not given. Unlike the nine above, these three then keep their
  // present value.
  for (int i = 0; i < 3; ++i) optVals[i] = pyx::IsNone(optional[i].second) ? -2 : Tri(optional[i].second);
  for (int i = 0; i <= static_cast<int>(JSwitch::RaisedByInfo); ++i) set[i].store(vals[i], std::memory_order_release);
  for (int i = 0; i < 3; ++i)
    if (optVals[i] != -2) set[static_cast<int>(optional[i].first)].store(optVals[i], std::memory_order_release);
}

// ---- queries ----------------------------------------------------------------------------

std::optional<_ELogType> _JournalItem::LogTypeC() const {
  // No type means cleaned up or never set up. `_Adapt` and `RestoreState` store the type
  // unchecked, so a wrong object shows up here, as a type error.
  py::object t = f_.Get(kT);
  if (t.is_none()) return std::nullopt;
  auto lt = LogTypeMemberOf(t);
  if (!lt) throw py::type_error("the log type of the entry is no _ELogType member: " + pyx::Repr(t));
  return lt;
}

py::object _JournalItem::_logTypeGrpID() const {
  auto lt = LogTypeC();
  return lt ? pyx::EnumObject(_LogUtil::GetLogTypeGroup(*lt)) : py::object(py::none());
}

bool _JournalItem::isFwApiLog() const {
  auto lt = LogTypeC();
  return lt && jt::IsFwApiLogType(*lt);
}

bool _JournalItem::isError() const {
  auto lt = LogTypeC();
  return lt && jt::IsError(_LogUtil::GetLogTypeGroup(*lt));
}

// The group of the type is compared, not the type, so the variants within a group answer alike. An
// entry without a type answers false.
#define QYR_GROUP_IS(fn, member)                                      \
  bool _JournalItem::fn() const {                                     \
    auto lt = LogTypeC();                                             \
    return lt && _LogUtil::GetLogTypeGroup(*lt) == _ELogType::member; \
  }
QYR_GROUP_IS(isUserError, ERR)
QYR_GROUP_IS(isFatalError, FTL)
QYR_GROUP_IS(isKPI, KPI)
QYR_GROUP_IS(isWarning, WNG)
QYR_GROUP_IS(isFreeLog, FREE)
#undef QYR_GROUP_IS

py::object _JournalItem::message() const {
  py::object sm = f_.Get(kMs);
  return sm.is_none() ? f_.Get(kMl) : sm;
}

py::object _JournalItem::fileName() const {
  py::object fp = filePath();
  if (fp.is_none()) return fp;
  py::object path = pyx::Attr(pyx::Import("os"), "path"_n);
  // A symbolic link is resolved first, so the name is that of the file it points to.
  return pyx::Attr(path, "basename"_n)(pyx::Attr(path, "realpath"_n)(fp));
}

py::str _JournalItem::timestampMS() const { return py::str(_LogUtil::GetLogTimestamp(tst_)); }

py::object _JournalItem::taskXPhase() const {
  // An unset phase reads as the NA member, because `FullHeader` reads attributes of the result
  // without testing for none.
  py::object x = f_.Get(kXph);
  return x.is_none() ? PhaseNA() : x;
}

bool _JournalItem::IsMyTaskError(py::handle myTID_) const {
  if (!isError() || pyx::IsNone(myTID_)) return false;
  // Python equality, not identity: equal ids held in two integer objects match.
  return pyx::BorrowOrNone(myTID_).equal(dtaskUID());
}

// ---- operations -------------------------------------------------------------------------

py::object _JournalItem::_Clone() {
  report::UserError(_EFwErrorCode::VUE_00038);
  return py::none();
}

void _JournalItem::_SetCleanUpPermission(py::handle) {}

// None means "leave as it is", so a field cannot be reset to none this way. The colour and type of
// the record stay as set-up chose them, even with a new log type.
void _JournalItem::_Adapt(py::handle logType_, py::handle shortMsg_, py::handle uniqueID_,
                          py::handle bCleanupPermitted_, py::handle eTaskExecPhaseID_, py::handle taskName_,
                          py::handle taskID_) {
  // A cleaned-up entry stays ended: a new log type would make it valid again.
  if (_isCleanedUp()) return;
  if (!pyx::IsNone(logType_)) f_.Set(kT, pyx::BorrowOrNone(logType_));
  if (!pyx::IsNone(shortMsg_)) f_.Set(kMs, pyx::BorrowOrNone(shortMsg_));
  if (!pyx::IsNone(uniqueID_)) f_.Set(kUid, pyx::BorrowOrNone(uniqueID_));
  if (!pyx::IsNone(bCleanupPermitted_)) _SetCleanUpPermission(bCleanupPermitted_);
  if (!pyx::IsNone(eTaskExecPhaseID_)) f_.Set(kXph, pyx::BorrowOrNone(eTaskExecPhaseID_));
  if (!pyx::IsNone(taskName_)) f_.Set(kTn, pyx::BorrowOrNone(taskName_));
  if (!pyx::IsNone(taskID_)) f_.Set(kTid, pyx::BorrowOrNone(taskID_));
}

// Makes the record on the first call and hands out the same one afterwards. Without `self_` the
// entry must already be owned by a shared pointer. The pending flag falls after the construction,
// so one that throws is tried again at the next call.
std::shared_ptr<_JournalLine> _JournalItem::_journalLine(py::handle self_) {
  if (lrPending_ && isValid()) {
    py::object self = self_ ? pyx::BorrowOrNone(self_)
                            : py::cast(std::static_pointer_cast<_JournalItem>(shared_from_this()));
    lr_ = std::make_shared<_JournalLine>(self, pyx::EnumObject(lrColor_), pyx::EnumObject(lrType_));
    lrPending_ = false;
  }
  return lr_;
}

void _JournalItem::_CleanUp() {
  // The record is only let go of, not cleaned up.
  std::shared_ptr<_JournalLine> lr = std::move(lr_);
  // The record sits in a local by now, so a last reference to it is released on return, when the
  // fields are already cleared.
  lrPending_ = false;
  tst_.reset();
  f_.Clear();
}

// ---- text form --------------------------------------------------------------------------

bool _JournalItem::UserSet() const {
  auto lt = LogTypeC();
  return lt && jt::IsFwApiLogType(*lt);
}

// Not a pure query: the creator's name kept by `SetUp` becomes the entry's task name for good.
// False means there is no name to print.
bool _JournalItem::FillTaskName() {
  if (!f_.IsNone(kTn)) return true;
  py::object creator = f_.Get(kCtn);
  if (creator.is_none()) return false;
  f_.Set(kTn, creator);
  return true;
}

py::object _JournalItem::TypeTag() {
  py::object grp = _logTypeGrpID();
  if (grp.is_none()) return py::none();
  _ELogType g = grp.cast<_ELogType>();
  if (g == _ELogType::FREE) return py::none();
  const bool user = UserSet();
  py::object name;
  if (user) {
    // A user entry is tagged with the member whose value is the group's value negated, or with the
    // group's own name if there is no such member.
    auto mirror = jt::LogTypeFromValue(-static_cast<int64_t>(jt::Value(g)));
    name = py::str(mirror ? jt::Name(*mirror) : jt::Name(g));
  } else {
    name = py::str(jt::CompactName(g));
  }
  py::object impact = errorImpact();
  if (!SwitchOn(user, JSwitch::ErrorImpact) || impact.is_none()) return name;
  // At least three upper-case hex digits: 10 gives 00A, 255 gives 0FF, 4660 gives 1234.
  py::object hex = pyx::Attr(py::str("{0:03X}"), "format"_n)(pyx::Attr(impact, "value"_n));
  return Fill(K::eMisc_Shared_FmtStr_011, {name, hex});
}

py::object _JournalItem::CompactHeader() {
  py::object tag = TypeTag();
  if (tag.is_none()) return tag;
  const bool user = UserSet();
  const bool ts = SwitchOn(user, JSwitch::Timestamp);
  // The order matters: with the switch off `FillTaskName` is not run and the entry stays unnamed.
  const bool tn = SwitchOn(user, JSwitch::TaskName) && FillTaskName();
  if (!ts && !tn) return Fill(K::eMisc_Shared_FmtStr_010, {tag});
  py::str res = ts ? Fill(K::eMisc_Shared_FmtStr_020, {timestampMS()})
                   : py::str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET);
  res = Cat(res, Fill(K::eMisc_Shared_FmtStr_022, {tag}));
  if (tn) res = Cat(res, Fill(K::eMisc_Shared_FmtStr_010, {f_.Get(kTn)}));
  return res;
}

py::object _JournalItem::FullHeader() {
  py::object tag = TypeTag();
  if (tag.is_none()) return tag;
  bool user = UserSet();
  // A framework entry made outside runnable execution and framework handling is laid out by the
  // user set: phase `eXTaskRun` (43) or `eNA` (0) switches over, `eRblRun` (33) does not. The tag
  // above still follows the entry's own set.
  if (!user) {
    py::object ph = taskXPhase();
    if (std::optional<_ETaskXPhaseID> p = pyx::EnumMemberOf<_ETaskXPhaseID>(ph))
      user = !taskphase::IsRunnableExecution(*p) && !taskphase::IsFwHandling(*p);
    else
      user = !py::bool_(pyx::Attr(ph, "_isRunnableExecution"_n)) && !py::bool_(pyx::Attr(ph, "_isFwHandling"_n));
  }
  std::array<bool, kJournalSwitchCount> on{};
  // One snapshot, so that a reconfiguration meanwhile cannot change the layout halfway through the
  // header.
  for (int i = 0; i < kJournalSwitchCount; ++i) on[i] = SwitchOn(user, static_cast<JSwitch>(i));
  // References into `on`, by the enumeration's order: clearing one below clears the snapshot's
  // switch, not the shared one.
  bool &uidOn = on[0], &tsOn = on[1], &tnOn = on[2], &tidOn = on[3], &fnOn = on[4], &fileOn = on[5];
  if (dtaskUID().is_none()) tidOn = false;
  if (tnOn && !FillTaskName()) tnOn = false;
  if (functionName().is_none()) fnOn = false;
  if (fileOn && fileName().is_none()) fileOn = false;
  if (uidOn && uniqueID().equal(py::int_(_LogUtil::GetInvalidUniqueID()))) uidOn = false;

  py::str res = uidOn ? Fill(K::eMisc_Shared_FmtStr_010, {uniqueID()}) : py::str(_CommonDefines::_STR_EMPTY);
  // This short form also leaves out the error code, which is added further down.
  if (!tsOn && !tnOn && !tidOn && !fnOn && !fileOn) return Cat(res, Fill(K::eMisc_Shared_FmtStr_010, {tag}));
  res = Cat(res, tsOn ? Fill(K::eMisc_Shared_FmtStr_020, {timestampMS()})
                      : py::str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET));
  py::object ec = _errorCode2String();
  res = Cat(res, ec.is_none() ? Fill(K::eMisc_Shared_FmtStr_022, {tag}) : Fill(K::eMisc_Shared_FmtStr_021, {tag, ec}));
  // The `EuNum` and phase parts belong to the task's piece, so without a task name or id they are
  // not shown, whatever their switches say.
  if (!tnOn && !tidOn) return res;
  py::str task(_CommonDefines::_STR_EMPTY);
  if (tnOn) task = Cat(task, Fill(K::eMisc_Shared_FmtStr_006, {f_.Get(kTn)}));
  if (tidOn) {
    if (tnOn) task = Cat(task, py::str(_CommonDefines::_CHAR_SIGN_COLON));
    task = Cat(task, Fill(K::eMisc_Shared_FmtStr_006, {dtaskUID()}));
  }
  if (on[static_cast<int>(JSwitch::EuNum)]) {
    py::object xrn = f_.Get(kXrn);
    task = Cat(task, Fill(K::eMisc_Shared_FmtStr_018,
                          {xrn.is_none() ? py::object(py::str(_CommonDefines::_CHAR_SIGN_DASH)) : xrn}));
  }
  if (isError() && on[static_cast<int>(JSwitch::TExecPhase)])
    task = Cat(task, Fill(K::eMisc_Shared_FmtStr_019, {pyx::Attr(taskXPhase(), "value"_n)}));
  return Cat(res, Fill(K::eMisc_Shared_FmtStr_010, {task}));
}

py::object _JournalItem::GetHeader() {
  // Errors get the full header even when the compact format is enabled.
  if (isError() || !_IsCompactOutputFormatEnabled()) return FullHeader();
  return CompactHeader();
}

py::str _JournalItem::BuildLine() {
  py::object hdr = GetHeader();
  py::str text = hdr.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : py::str(hdr);
  py::object sm = shortMessage(), lm = longMessage();
  // With both messages missing, a header is closed by a blank and a dash; with no header either,
  // the text stays empty.
  if (!sm.is_none() && !lm.is_none()) text = Cat(text, Fill(K::eMisc_Shared_FmtStr_017, {sm, lm}));
  else if (!sm.is_none()) text = Cat(text, Fill(K::eMisc_Shared_FmtStr_016, {sm}));
  else if (!lm.is_none()) text = Cat(text, Fill(K::eMisc_Shared_FmtStr_016, {lm}));
  else if (!hdr.is_none()) text = Cat(text, py::str(std::string(_CommonDefines::_CHAR_SIGN_SPACE) + _CommonDefines::_CHAR_SIGN_DASH));
  // Without a header there is nothing to be set apart from, so leading white space goes, including
  // that of a free entry's own message.
  if (hdr.is_none()) text = py::str(pyx::Attr(text, "lstrip"_n)());
  // The parts below are for fatal errors. The call stack and the causing exception have switches;
  // a nested exception is shown whenever there is one.
  if (!isFatalError()) return text;

  const bool user = UserSet();
  py::object cs = callstack();
  if (!cs.is_none() && SwitchOn(user, JSwitch::Callstack))
    text = Cat(text, Fill(K::eJournalItem_ToString_01, {pyx::Attr(py::str(cs), "rstrip"_n)()}));
  py::object rb = _causedBySystemException();
  if (!rb.is_none() && SwitchOn(user, JSwitch::RaisedByInfo)) text = Cat(text, Fill(K::eJournalItem_ToString_02, {Indented(rb)}));
  py::object nx = _nestedLogXcp();
  if (!nx.is_none()) text = Cat(text, Fill(K::eJournalItem_ToString_03, {Indented(nx)}));
  return text;
}

py::str _JournalItem::LineText() {
  py::str text = BuildLine();
  // A text whose UTF-8 form exists is what the encoding round trip gives back unchanged.
  if (PyUnicode_CheckExact(text.ptr()) && PyUnicode_AsUTF8AndSize(text.ptr(), nullptr)) return text;
  // The failed encoding has left a Python error set, which must be gone before further calls into
  // the interpreter.
  PyErr_Clear();
  return py::str(pyx::Attr(text, "encode"_n)("utf-8", "backslashreplace").cast<std::string>());
}

// A free entry answers false although it is no error; nullopt is kept for an entry without a type.
std::optional<bool> _JournalItem::IsNonErrorType() const {
  auto lt = LogTypeC();
  if (!lt) return std::nullopt;
  return !jt::IsFree(*lt) && !jt::IsError(*lt);
}

std::string _JournalItem::_ToString() {
  py::object b = pyx::Attr(BuildLine(), "encode"_n)("utf-8", "backslashreplace");
  return b.cast<std::string>();
}

py::object _JournalItem::Field(size_t i_) const {
  // The fields are held in the order of the names, the time stamp (kTst) apart.
  constexpr size_t kTst = 7;
  // Checked first, as the index is shifted below: 3 reads slot 3, 7 is the time stamp and 8 reads
  // slot 7.
  if (i_ >= std::size(kFieldNames)) throw py::index_error("no such field of a log entry");
  if (i_ != kTst) return f_.Get(i_ < kTst ? i_ : i_ - 1);
  if (!tst_) return py::none();
  // The time stamp as the host's local date and time, to the microsecond.
  constexpr int64_t kNS = 1000000000;
  // Division rounds towards zero, so times before the epoch are corrected down: -1 ns gives second
  // -1 and 999999 microseconds, not a negative fraction.
  const int64_t sec = *tst_ / kNS - (*tst_ % kNS < 0 ? 1 : 0);
  const int64_t us = (*tst_ - sec * kNS) / 1000;
  py::object dt = pyx::Attr(pyx::Import("datetime"), "datetime"_n);
  // Whole seconds are converted and the microseconds put in afterwards, which avoids the rounding
  // of a floating-point time.
  return pyx::Attr(pyx::CallAttr(dt, "fromtimestamp"_n, sec), "replace"_n)(py::arg("microsecond") = us);
}

// ---- pickling ---------------------------------------------------------------------------

py::tuple _JournalItem::SaveState() const {
  py::object tst = tst_ ? py::object(py::int_(*tst_)) : py::object(py::none());
  // The record itself is not saved, just whether there is or would be one.
  const bool hasRecord = lrPending_ || lr_ != nullptr;
  return py::make_tuple(f_.Get(kT), f_.Get(kFp), f_.Get(kFn), f_.Get(kMl), f_.Get(kMs), f_.Get(kNo), f_.Get(kTn),
                        f_.Get(kTid), tst, f_.Get(kUid), f_.Get(kXph), f_.Get(kXrn), f_.Get(kCtn), hasRecord,
                        static_cast<int32_t>(lrColor_), static_cast<int32_t>(lrType_));
}

size_t _JournalItem::RestoreState(py::tuple s) {
  // Refused before the first write, so a short tuple leaves the entry unchanged. Longer ones pass:
  // the returned index, 16, tells the caller where its own items begin.
  if (s.size() < kSavedEntry) throw py::type_error("invalid state of a log entry");
  size_t i = 0;
  // The order is that of the tuple in `SaveState`; a change to one needs the same change in the
  // other.
  for (size_t k : {kT, kFp, kFn, kMl, kMs, kNo, kTn, kTid}) f_.Set(k, s[i++]);
  py::object tst = s[i++];
  tst_ = tst.is_none() ? std::nullopt : std::optional<int64_t>(tst.cast<int64_t>());
  for (size_t k : {kUid, kXph, kXrn, kCtn}) f_.Set(k, s[i++]);
  // A record of its own, with the colour and type decided at the set-up.
  lrPending_ = s[i++].cast<bool>() && isValid();
  // The flag above is read before validity is tested, so the index has moved on even for an
  // invalid entry.
  lrColor_ = static_cast<_EColorCode>(s[i++].cast<int32_t>());
  lrType_ = static_cast<_ELRType>(s[i++].cast<int32_t>());
  return i;
}

}  // namespace qyr
