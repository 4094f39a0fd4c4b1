// The callback guides of application tasks and runnables.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include <cctype>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/envoyport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace jobkit_detail;
using pyx::IsInstance;
using K = _ECoreWordingKey;

// ----------------------------------------------------------------------------------------
// Callback guides
// ----------------------------------------------------------------------------------------

namespace {

py::object XTag(int64_t v) { return pyx::EnumObject<_EUTaskApiFuncTag>(static_cast<_EUTaskApiFuncTag>(v)); }
py::object RblTag(int64_t v) { return pyx::EnumObject<_ERblApiFuncTag>(static_cast<_ERblApiFuncTag>(v)); }

// The exclusion list of a mask: its set bits as integers; none when no bit is set.
py::object ExclusionList(py::handle mask) {
  py::object l = _EBitMask::GetIntegerBitFlagsList(mask);
  if (l.is_none() || py::len(l) == 0) return py::none();
  return l;
}

bool IsExcluded(py::handle exclusion, int64_t tag) {
  return !exclusion.is_none() && Contains(exclusion, py::int_(tag));
}

std::string RStrip(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// The text of one mask: a head with the label and the mask in hexadecimal, then one line
// per named tag that is set, each led by a tab. `tags` pairs each tag with its name.
template <class Tags>
std::string MaskBlock(py::handle mask, K label, const Tags& tags) {
  py::object hex = py::reinterpret_steal<py::object>(PyNumber_ToBase(mask.ptr(), 16));
  if (!hex) throw py::error_already_set();
  std::string head =
      _CoreWordingVault::FormatText(K::eMisc_Shared_FmtStr_005, {_CoreWordingVault::GetText(label), pyx::Str(hex)});
  uint64_t bits = LowBits(mask);
  std::string list;
  for (const auto& [tag, name] : tags) {
    if (bits & static_cast<uint64_t>(tag)) {
      list += _CommonDefines::_CHAR_SIGN_TAB;
      list += name;
      list += _CommonDefines::_CHAR_SIGN_LF;
    }
  }
  list = RStrip(std::move(list));
  if (list.empty()) return head;
  return head + _CommonDefines::_CHAR_SIGN_LF + list;
}

// The guide's text: the API mask's block under the class name; the long form adds the
// block of the exclusion mask when there is one.
template <class Tags>
py::object GuideText(const char* className, py::handle mask, py::handle exclMask, bool bCompact_, const Tags& tags) {
  if (mask.is_none()) return py::none();
  std::string text = _CoreWordingVault::FormatText(
      K::eMisc_Shared_FmtStr_004,
      {className, _CoreWordingVault::GetText(K::eMisc_Shared_ApiGuide_ApiMask),
       MaskBlock(mask, K::eMisc_Shared_ApiGuide_ApiMask, tags)});
  if (!bCompact_ && !exclMask.is_none()) {
    text += _CoreWordingVault::GetText(K::eMisc_Shared_NewlineTab);
    text += MaskBlock(exclMask, K::eMisc_Shared_ApiGuide_ExcludedApiMask, tags);
  }
  return py::str(text);
}

// Whether a guide's API mask (none when the guide failed or was cleaned up) holds a bit of `bits`.
bool MaskHas(py::handle mask, uint64_t bits) { return !mask.is_none() && (LowBits(mask) & bits) != 0; }

// The bit-mask test of a tag against a guide's API mask; false, without a report, while it is none.
bool MaskProvides(py::handle mask, py::handle apiFTag_) {
  if (mask.is_none()) return false;
  // Two members of the tag enumeration itself (a flag class of plain integers): the test
  // the bit-mask check makes of them, without its list of one flag.
  PyObject* tags = pyx::EnumClass<_EUTaskApiFuncTag>().ptr();
  if (Py_TYPE(mask.ptr()) == reinterpret_cast<PyTypeObject*>(tags) && Py_TYPE(apiFTag_.ptr()) == Py_TYPE(mask.ptr())) {
    int om = 0, ot = 0;
    const long long m = PyLong_AsLongLongAndOverflow(mask.ptr(), &om);
    const long long t = PyLong_AsLongLongAndOverflow(apiFTag_.ptr(), &ot);
    if (om == 0 && ot == 0 && !PyErr_Occurred()) return (m & t) != 0;
    PyErr_Clear();
  }
  return _EBitMask::IsEnumBitFlagSet(mask, apiFTag_);
}

std::string TextOrEmpty(py::handle text) { return text.is_none() ? std::string() : text.cast<std::string>(); }

py::object StoreExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  if (bApplyConvertBefore_) return pyx::EnumObject<_EExecutionCmdID>(xcmd::ConvertFrom(xcmd_));
  return py::reinterpret_borrow<py::object>(xcmd_);
}

// Fixed names: made once.
const std::vector<std::pair<_EUTaskApiFuncTag, std::string>>& XTaskTagNames() {
  static const std::vector<std::pair<_EUTaskApiFuncTag, std::string>> names{
      {_EUTaskApiFuncTag::eXFTRunXTask, xtaskapi::FunctionName(_EUTaskApiID::eRunXTask)},
      {_EUTaskApiFuncTag::eXFTSetUpXTask, xtaskapi::FunctionName(_EUTaskApiID::eSetUpXTask)},
      {_EUTaskApiFuncTag::eXFTTearDownXTask, xtaskapi::FunctionName(_EUTaskApiID::eTearDownXTask)}};
  return names;
}

std::vector<std::pair<_ERblApiFuncTag, std::string>> RblTagNames() {
  std::vector<std::pair<_ERblApiFuncTag, std::string>> out;
  for (int i = 0; i < 12; ++i) out.emplace_back(rblapi::kTags[i], rblapi::FunctionName(static_cast<_ERblApiID>(i)));
  return out;
}

}  // namespace

// ---- application-task callback guide ---------------------------------------------------

_RUzarApiGuide::_RUzarApiGuide(py::handle fwthrd_, py::handle xtXM_) {
  try {
    Discover(fwthrd_, xtXM_);
  } catch (...) {
    CleanUp();
    throw;
  }
}

void _RUzarApiGuide::Discover(py::handle fwthrd_, py::handle xtXM_) {
  if (fwthrd_.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00245);
    CleanUp();
    return;
  }
  py::object exclusion = py::none();
  uint64_t excludedBits = 0;
  if (!xtXM_.is_none()) {
    if (!IsInstance(xtXM_, pyx::EnumClass<_EUTaskApiFuncTag>())) {
      report::Fatal(_EFwErrorCode::VFE_00247);
      CleanUp();
      return;
    }
    // A mask of plain bits excludes the tags whose bit it holds, as its list of bits does.
    int overflow = 0;
    const long long bits = PyLong_AsLongLongAndOverflow(xtXM_.ptr(), &overflow);
    if (bits == -1 && PyErr_Occurred()) PyErr_Clear();
    if (overflow == 0 && bits >= 0) {
      excludedBits = static_cast<uint64_t>(bits);
    } else {
      exclusion = ExclusionList(xtXM_);
    }
  }
  f_.Set(kM, XTag(0));
  f_.Set(kHt, py::reinterpret_borrow<py::object>(fwthrd_));
  f_.Set(kXm, py::reinterpret_borrow<py::object>(xtXM_));

  // A thread without connection or agent has no task to look at: no run callback. The
  // runtime's own thread, connection and agent are read in C++ while their classes keep
  // the members; anything else by name (a missing member reads as none).
  static const pyx::Hop<_AbsCoreJob> connHop("_utConn");
  static const pyx::Hop<_IUTaskConn> agentHop("_utAgent", pyx::HopKind::kVirtual);
  _AbsCoreJob* job = connHop.Native(fwthrd_);
  py::object conn = job ? job->_utConn() : pyx::Attr(fwthrd_, "_utConn", pyx::noneIfMissing);
  _IUTaskConn* link = conn.is_none() ? nullptr : agentHop.Native(conn);
  py::object agent = conn.is_none() ? py::object(py::none())
                     : link         ? link->_utAgent()
                                    : pyx::Attr(conn, "_utAgent", pyx::noneIfMissing);
  if (!agent.is_none()) {
    // The agent's task object, read once for the three callbacks.
    py::object inst;
    int64_t mask = 0;
    const std::pair<_EUTaskApiFuncTag, size_t> fields[] = {{_EUTaskApiFuncTag::eXFTRunXTask, kPhxr},
                                                           {_EUTaskApiFuncTag::eXFTSetUpXTask, kPhxs},
                                                           {_EUTaskApiFuncTag::eXFTTearDownXTask, kPhxt}};
    const auto& names = XTaskTagNames();
    for (size_t i = 0; i < std::size(fields); ++i) {
      int64_t tag = static_cast<int64_t>(fields[i].first);
      if ((excludedBits & static_cast<uint64_t>(tag)) != 0 || IsExcluded(exclusion, tag)) continue;
      if (!inst && !envoyport::OwnXtInst(agent, inst)) inst = pyx::Attr(agent, "_xtInst", pyx::noneIfMissing);
      // A phase the agent's class marks is bound in C++ as its own binding binds it; any
      // other attribute is looked up.
      py::object cb;
      PyObject* n = pyx::refdetail::InternedName(names[i].second.c_str());
      if (!n) PyErr_Clear();
      if (!n || !envoyport::BindMarked(inst, n, cb)) cb = pyx::Attr(inst, names[i].second.c_str(), pyx::noneIfMissing);
      if (cb.is_none()) continue;
      mask |= tag;
      f_.Set(kM, XTag(mask));
      f_.Set(fields[i].second, std::move(cb));
    }
  }
  if (!f_.IsNone(kPhxr)) return;
  f_.Set(kM, py::none());
  f_.Set(kHt, py::none());
  f_.Set(kXm, py::none());
  CleanUp();
  report::Fatal(_EFwErrorCode::VFE_00249);
}

bool _RUzarApiGuide::isProvidingSetUpXTask() const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(_EUTaskApiFuncTag::eXFTSetUpXTask));
}

bool _RUzarApiGuide::isProvidingTearDownXTask() const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(_EUTaskApiFuncTag::eXFTTearDownXTask));
}

bool _RUzarApiGuide::_IsProvidingApiFunction(py::handle apiFTag_) const { return MaskProvides(f_.Get(kM), apiFTag_); }

py::object _RUzarApiGuide::_SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  py::object v = StoreExecCmd(xcmd_, bApplyConvertBefore_);
  f_.Set(kXcr, v);
  return v;
}

py::object _RUzarApiGuide::_ToStringPy(bool bCompact_) const {
  return GuideText("_RUzarApiGuide", f_.Get(kM), f_.Get(kXm), bCompact_, XTaskTagNames());
}

std::string _RUzarApiGuide::_ToString() { return TextOrEmpty(_ToStringPy(true)); }

void _RUzarApiGuide::_CleanUp() {
  for (size_t i : {kM, kHt, kXm, kXcr}) f_.Set(i, py::none());
  SetRunXTask(py::none());
  SetSetUpXTask(py::none());
  SetTearDownXTask(py::none());
}

// ---- runnable callback guide -----------------------------------------------------------

_ARblApiGuide::_ARblApiGuide(py::handle rbl_, py::handle rblXM_) {
  f_.Set(kR, py::reinterpret_borrow<py::object>(rbl_));
  try {
    Discover(rblXM_);
  } catch (...) {
    CleanUp();
    throw;
  }
}

std::optional<_ARblApiGuide::Field> _ARblApiGuide::FieldOfTag(_ERblApiFuncTag tag) {
  using T = _ERblApiFuncTag;
  switch (tag) {
    case T::eRFTRunExecutable: return kPhxr;
    case T::eRFTSetUpExecutable: return kPhxs;
    case T::eRFTTearDownExecutable: return kPhxt;
    case T::eRFTProcessInternalMsg: return kPhxim;
    case T::eRFTProcessExternalMsg: return kPhxxm;
    case T::eRFTProcessInternalQueue: return kPhxiq;
    case T::eRFTProcessExternalQueue: return kPhxxq;
    case T::eRFTOnTimeoutExpired: return kNt;
    case T::eRFTOnRunProgressNotification: return kNrp;
    case T::eRFTPrepareCeasing: return kCp;
    case T::eRFTRunCeaseIteration: return kCri;
    case T::eRFTProcFwcErrorHandlerCallback: return kNccb;
    default: return std::nullopt;
  }
}

void _ARblApiGuide::Discover(py::handle rblXM_) {
  py::object exclusion = py::none();
  if (!rblXM_.is_none()) {
    if (!IsInstance(rblXM_, pyx::EnumClass<_ERblApiFuncTag>())) {
      report::Fatal(_EFwErrorCode::VFE_00148);
      CleanUp();
      return;
    }
    py::object l = _EBitMask::GetIntegerBitFlagsList(rblXM_);
    if (l.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00149);
      CleanUp();
      return;
    }
    if (py::len(l) > 0) exclusion = l;
  }
  f_.Set(kM, RblTag(0));
  f_.Set(kXm, py::reinterpret_borrow<py::object>(rblXM_));

  py::object rbl = f_.Get(kR);
  int64_t mask = 0;
  for (int i = 0; i < 12; ++i) {
    _ERblApiFuncTag tag = rblapi::kTags[i];
    int64_t t = static_cast<int64_t>(tag);
    if (mask & t) continue;
    if (IsExcluded(exclusion, t)) continue;
    py::object cb = pyx::Attr(rbl, rblapi::FunctionName(static_cast<_ERblApiID>(i)).c_str(), pyx::noneIfMissing);
    if (cb.is_none()) continue;
    mask |= t;
    f_.Set(kM, RblTag(mask));
    auto field = FieldOfTag(tag);
    if (!field) {
      report::Fatal(_EFwErrorCode::VFE_00150);
      f_.Set(kM, py::none());
      f_.Set(kXm, py::none());
      CleanUp();
      return;
    }
    f_.Set(*field, std::move(cb));
  }
}

bool _ARblApiGuide::IsProviding(_ERblApiFuncTag tag) const {
  return MaskHas(f_.Get(kM), static_cast<uint64_t>(tag));
}

bool _ARblApiGuide::_IsProvidingApiFunction(py::handle apiFTag_) const { return MaskProvides(f_.Get(kM), apiFTag_); }

py::object _ARblApiGuide::_SetGetReturnedExecCmd(py::handle xcmd_, bool bApplyConvertBefore_) {
  py::object v = StoreExecCmd(xcmd_, bApplyConvertBefore_);
  f_.Set(kXcr, v);
  return v;
}

py::object _ARblApiGuide::_ToStringPy(bool bCompact_) const {
  return GuideText("_ARblApiGuide", f_.Get(kM), f_.Get(kXm), bCompact_, RblTagNames());
}

std::string _ARblApiGuide::_ToString() { return TextOrEmpty(_ToStringPy(true)); }

void _ARblApiGuide::_CleanUp() {
  for (Field f : {kR, kM, kGt, kCp, kNt, kXm, kCri, kNrp, kXcr, kNcte, kNccb, kPhxr, kPhxs, kPhxt, kPhxxm, kPhxim,
                  kPhxxq, kPhxiq}) {
    f_.Set(f, py::none());
  }
}

}  // namespace qyr
