#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkfaultcarrier.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::forkfaultcarrier {

namespace {

constexpr int64_t kReserve = 256;
constexpr int64_t kMsgCapWithReason = 512;
constexpr int64_t kCutStep = 32;

constexpr const char* kPxsMsgField = "_PxsException__msg";
constexpr const char* kCode = "_PxsException__code";
constexpr const char* kRsn = "_PxsException__rsn";
constexpr const char* kRsnt = "_PxsException__rsnt";

int64_t DumpSize(py::handle obj_) { return static_cast<int64_t>(py::len(pxs::Dumps(obj_))); }

// A budget as a 64-bit number (a larger one clamped), or none when it is no integer.
std::optional<int64_t> Budget(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return std::numeric_limits<int64_t>::max() / 4;
  if (overflow < 0) return std::numeric_limits<int64_t>::min() / 4;
  return v;
}

const std::string& Mark() {
  static const std::string mark = std::string(_CommonDefines::_CHAR_SIGN_DOT) + _CommonDefines::_CHAR_SIGN_DOT +
                                  _CommonDefines::_CHAR_SIGN_DOT;
  return mark;
}

// The UTF-8 length of a text as the serialiser writes it (lone surrogates passed through).
int64_t Utf8Len(py::handle s_) {
  if (PyUnicode_IS_ASCII(s_.ptr())) return PyUnicode_GET_LENGTH(s_.ptr());
  py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(s_.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw py::error_already_set();
  return static_cast<int64_t>(PyBytes_GET_SIZE(b.ptr()));
}

// The cuts of a text, as cutting 32 characters and appending the mark pass by pass makes
// them: cut k (from 1) keeps the first n - 32 - 29 (k - 1) characters of the text (none
// once that is not positive, the bare mark, which is the last cut). Sizes are measured once
// per cut looked at.
class Cuts {
 public:
  explicit Cuts(py::str text) : n_(static_cast<int64_t>(py::len(text))), text_(std::move(text)) {
    last_ = n_ <= kCutStep ? 1 : 1 + (n_ - kCutStep + kStepLoss - 1) / kStepLoss;
  }
  int64_t Last() const { return last_; }
  py::str At(int64_t k_) const {
    const int64_t keep = std::max<int64_t>(0, n_ - kCutStep - kStepLoss * (k_ - 1));
    return py::str(py::str(text_[py::slice(0, static_cast<py::ssize_t>(keep), 1)]) + py::str(Mark()));
  }
  // The smallest cut in [lo_, hi_] whose size is within `max_` (sizes shrink as k grows
  // there), or none.
  std::optional<std::pair<py::str, int64_t>> First(int64_t lo_, int64_t hi_, int64_t max_) const {
    if (lo_ > hi_) return std::nullopt;
    py::str best = At(hi_);
    int64_t bestSize = DumpSize(best);
    if (bestSize > max_) return std::nullopt;
    while (lo_ < hi_) {
      const int64_t mid = lo_ + (hi_ - lo_) / 2;
      py::str t = At(mid);
      const int64_t size = DumpSize(t);
      if (size <= max_) {
        hi_ = mid;
        best = t;
        bestSize = size;
      } else {
        lo_ = mid + 1;
      }
    }
    return std::make_pair(best, bestSize);
  }
  // The last cut whose UTF-8 length is at least `bytes_` (0 when none).
  int64_t LastAtLeast(int64_t bytes_) const {
    int64_t lo = 0, hi = last_;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo + 1) / 2;
      if (Utf8Len(At(mid)) >= bytes_) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

 private:
  static constexpr int64_t kStepLoss = kCutStep - 3;  // 32 cut, 3 appended
  int64_t n_ = 0;
  py::str text_;
  int64_t last_ = 0;
};

// The serialiser writes a text of 64 KiB or more outside its frame, 9 bytes shorter than
// just below that size: the only place where a shorter text serialises longer. Above and
// below it sizes shrink with the text.
constexpr int64_t kUnframedTextBytes = 64 * 1024;

// The text cut from its end until its serialised size is within `max_`, with the three-dot
// mark after every cut; a text that cannot be serialised is replaced by the type name and
// the fallback text first. Answers the text and its size. The cut is the one that cutting
// pass by pass finds, searched by halving instead of tried in turn (a text of megabytes
// needs a few dozen serialisations, not tens of thousands); a budget below the size of the
// bare mark gives the bare mark.
std::pair<py::str, int64_t> Fit(py::str str_, int64_t max_, const std::string& xcpType_) {
  py::str cur = std::move(str_);
  int64_t size = 0;
  try {
    size = DumpSize(cur);
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    const std::string fallback = _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_PxsException_TID_016);
    cur = py::str(xcpType_.empty() ? fallback : xcpType_ + _CommonDefines::_CHAR_SIGN_SPACE + fallback);
    size = DumpSize(cur);
  }
  if (size <= max_) return {cur, size};
  Cuts cuts(cur);
  const int64_t unframed = max_ >= kUnframedTextBytes ? cuts.LastAtLeast(kUnframedTextBytes) : 0;
  if (auto hit = cuts.First(1, unframed, max_)) return *hit;
  if (auto hit = cuts.First(unframed + 1, cuts.Last(), max_)) return *hit;
  py::str bare = cuts.At(cuts.Last());
  return {bare, DumpSize(bare)};
}

// The exception's fields are its instance attributes: they are what it pickles.
void SetField(py::handle self_, const char* name_, py::handle v_) { pyx::SetAttr(self_, name_, v_); }

// The class of a reason as it can cross: the class itself when the serialiser can refer to
// it, else the nearest built-in class among its bases.
py::object CrossingClass(py::handle cls_) {
  try {
    pxs::Dumps(cls_);
    return py::reinterpret_borrow<py::object>(cls_);
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
  }
  for (py::handle c : py::reinterpret_borrow<py::tuple>(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_mro)) {
    if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(c.ptr()), reinterpret_cast<PyTypeObject*>(PyExc_BaseException)) &&
        pyx::Str(pyx::Attr(c, "__module__"_n)) == "builtins")
      return py::reinterpret_borrow<py::object>(c);
  }
  return py::reinterpret_borrow<py::object>(PyExc_Exception);
}

// The text that stands for a reason that cannot cross: its text form, after its class
// name when a stand-in class carries it, and its notes.
py::str CrossingText(py::handle xcp_, bool bStandIn_) {
  std::string text = pyx::Str(py::str(xcp_));
  if (bStandIn_) text = pxs::TypeName(xcp_) + ": " + text;
  py::object notes = pyx::Attr(xcp_, "__notes__", pyx::orValue(Py_None));
  if (PyList_Check(notes.ptr()))
    for (py::handle n : notes)
      if (PyUnicode_Check(n.ptr())) text += "\n" + pyx::Str(n);
  return py::str(text);
}

void Fill(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_,
          bool bCrossing_ = false) {
  // The class-wide budget is the base class's attribute as it stands (tests set it).
  py::object budget = maxXPS_.is_none() ? pyx::Attr(pxs::FaultClass("_PxsException"), "_PxsException__MAX_XPS", pyx::orValue(Py_None))
                                        : py::reinterpret_borrow<py::object>(maxXPS_);
  std::optional<int64_t> maxXps = Budget(budget);
  if (!maxXps || *maxXps <= 0) return;
  const bool bXcp = PyExceptionInstance_Check(xcp_.ptr());
  const int64_t rest = *maxXps - kReserve;
  const int64_t msgDmpSize = bXcp ? kMsgCapWithReason : rest;
  if (rest <= 0 || msgDmpSize > rest) return;
  if (PyLong_Check(code_.ptr())) SetField(self_, kCode, code_);
  py::str msg;
  if (PyUnicode_Check(msg_.ptr()) && py::len(pyx::CallAttr(msg_, "strip"_n)) > 0) {
    msg = pyx::CallAttr(msg_, "strip"_n);
  } else {
    msg = py::str(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_PxsException_TID_001));
  }
  auto [fitted, share] = Fit(msg, msgDmpSize, std::string());
  SetField(self_, kPxsMsgField, fitted);
  const int64_t xcpDmpSize = rest - share;
  if (!bXcp || xcpDmpSize <= 0) return;
  py::handle xcpType = py::type::handle_of(xcp_);
  SetField(self_, kRsn, xcp_);
  SetField(self_, kRsnt, xcpType);
  std::optional<int64_t> dmpLen;
  try {
    dmpLen = DumpSize(xcp_);
  } catch (py::error_already_set& e) {
    if (!bCrossing_ || !pxs::IsOrdinary(e)) throw;
  }
  if (!dmpLen) {
    py::object crossing = CrossingClass(xcpType);
    SetField(self_, kRsnt, crossing);
    SetField(self_, kRsn, Fit(CrossingText(xcp_, !crossing.is(xcpType)), xcpDmpSize, pxs::TypeName(xcp_)).first);
  } else if (*dmpLen > xcpDmpSize) {
    SetField(self_, kRsn, Fit(py::str(xcp_), xcpDmpSize, pxs::TypeName(xcp_)).first);
  }
}

}  // namespace

void ExceptionInit(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_) {
  for (const char* f : {kPxsMsgField, kRsn, kRsnt, kCode}) SetField(self_, f, py::none());
  Fill(self_, msg_, code_, xcp_, maxXPS_);
  pyx::CallAttr(PyExc_Exception, "__init__"_n, self_, pyx::Attr(py::type::handle_of(self_), "__name__"_n));
}

void RefillCrossing(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_) {
  for (const char* f : {kPxsMsgField, kRsn, kRsnt, kCode}) SetField(self_, f, py::none());
  Fill(self_, msg_, code_, xcp_, maxXPS_, true);
}

py::str ToText(py::handle self_) {
  using K = _ECoreWordingKey;
  py::object code = pyx::Attr(self_, kCode, pyx::orValue(Py_None));
  py::object codeText = code.is_none() ? py::object(py::str(_CommonDefines::_CHAR_SIGN_DASH)) : code;
  py::str cls = pyx::Attr(py::type::handle_of(self_), "__name__"_n);
  py::str text = _CoreWordingVault::FormatTextPy(
      K::eLogMsg_PxsException_TID_002,
      {py::object(cls[py::slice(1, PY_SSIZE_T_MAX, 1)]), codeText, pyx::Attr(self_, kPxsMsgField, pyx::orValue(Py_None))});
  py::object rsnt = pyx::Attr(self_, kRsnt, pyx::orValue(Py_None));
  if (rsnt.is_none()) return text;
  return py::str(text + _CoreWordingVault::FormatTextPy(K::eLogMsg_PxsException_TID_003,
                                                        {pyx::Attr(rsnt, "__name__"_n), pyx::Attr(self_, kRsn, pyx::orValue(Py_None))}));
}

py::object Serialize(py::handle self_) {
  try {
    return pxs::Dumps(self_);
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    return py::none();
  }
}

}  // namespace qyr::forkfaultcarrier
