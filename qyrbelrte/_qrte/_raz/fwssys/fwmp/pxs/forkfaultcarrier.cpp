#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkfaultcarrier.hpp"

#include <limits>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::forkfaultcarrier {

namespace {

constexpr int64_t kReserve = 256;
constexpr int64_t kMsgCapWithReason = 512;
constexpr size_t kCutStep = 32;

constexpr const char* kMsg = "_PxsException__msg";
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

// The text cut from its end until its serialised size is within `max_`, with the three-dot
// mark after every cut; a text that cannot be serialised is replaced by the type name and
// the fallback text. The bare mark ends the cutting. Answers the text and its size.
std::pair<py::str, int64_t> Fit(py::str str_, int64_t max_, const std::string& xcpType_) {
  const std::string mark = std::string(_CommonDefines::_CHAR_SIGN_DOT) + _CommonDefines::_CHAR_SIGN_DOT +
                           _CommonDefines::_CHAR_SIGN_DOT;
  py::str cur = std::move(str_);
  for (;;) {
    int64_t size = 0;
    try {
      size = DumpSize(cur);
    } catch (py::error_already_set& e) {
      if (!pxs::IsOrdinary(e)) throw;
      cur = py::str(xcpType_ + _CommonDefines::_CHAR_SIGN_SPACE +
                    _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_PxsException_TID_016));
      size = DumpSize(cur);
    }
    const size_t len = py::len(cur);
    if (size <= max_ || len <= kCutStep) return {cur, size};
    cur = py::str(cur[py::slice(0, static_cast<py::ssize_t>(len - kCutStep), 1)]) + py::str(mark);
  }
}

void SetField(py::handle self_, const char* name_, py::handle v_) { py::setattr(self_, name_, v_); }

void Fill(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_) {
  py::object budget = maxXPS_.is_none() ? py::getattr(pxs::FaultClass("_PxsException"), "_PxsException__MAX_XPS", py::none())
                                        : py::reinterpret_borrow<py::object>(maxXPS_);
  std::optional<int64_t> maxXps = Budget(budget);
  if (!maxXps || *maxXps <= 0) return;
  const bool bXcp = PyExceptionInstance_Check(xcp_.ptr());
  const int64_t rest = *maxXps - kReserve;
  const int64_t msgDmpSize = bXcp ? kMsgCapWithReason : rest;
  if (rest <= 0 || msgDmpSize > rest) return;
  if (PyLong_Check(code_.ptr())) SetField(self_, kCode, code_);
  py::str msg;
  if (PyUnicode_Check(msg_.ptr()) && py::len(msg_.attr("strip")()) > 0) {
    msg = msg_.attr("strip")();
  } else {
    msg = py::str(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_PxsException_TID_001));
  }
  auto [fitted, share] = Fit(msg, msgDmpSize, std::string());
  SetField(self_, kMsg, fitted);
  const int64_t xcpDmpSize = rest - share;
  if (!bXcp || xcpDmpSize <= 0) return;
  py::handle xcpType = py::type::handle_of(xcp_);
  SetField(self_, kRsn, xcp_);
  SetField(self_, kRsnt, xcpType);
  if (DumpSize(xcp_) > xcpDmpSize) {
    SetField(self_, kRsn, Fit(py::str(xcp_), xcpDmpSize, pxs::TypeName(xcp_)).first);
  }
}

}  // namespace

void ExceptionInit(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_) {
  for (const char* f : {kMsg, kRsn, kRsnt, kCode}) SetField(self_, f, py::none());
  Fill(self_, msg_, code_, xcp_, maxXPS_);
  py::handle(PyExc_Exception).attr("__init__")(self_, py::type::handle_of(self_).attr("__name__"));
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
