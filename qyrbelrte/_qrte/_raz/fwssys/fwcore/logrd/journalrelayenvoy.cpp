#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"

#include <string>

namespace qyr {

namespace {
// UTF-8 of a text (unencodable characters escaped), or the text form of anything else.
std::string TextOf(py::handle o) {
  if (!PyUnicode_Check(o.ptr())) return pyx::Str(o);
  Py_ssize_t n = 0;
  if (const char* s = PyUnicode_AsUTF8AndSize(o.ptr(), &n)) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  py::bytes b = py::reinterpret_steal<py::bytes>(PyUnicode_AsEncodedString(o.ptr(), "utf-8", "backslashreplace"));
  if (!b) { PyErr_Clear(); return std::string(); }
  return std::string(b);
}
}  // namespace

std::shared_ptr<_JournalRelayEnvoy> _JournalRelayEnvoy::_GetInstance() {
  // Built once; never destroyed, so late prints during interpreter shutdown stay safe.
  static auto* inst = new std::shared_ptr<_JournalRelayEnvoy>(std::make_shared<_JournalRelayEnvoy>());
  return *inst;
}

void _JournalRelayEnvoy::_PutLR(py::handle lrec_, py::handle color_, py::handle logType_) {
  std::string text;
  if (lrec_ && !lrec_.is_none()) text = TextOf(lrec_);
  _EColorCode color = _EColorCode::NONE;
  py::detail::make_caster<_EColorCode> cc;
  if (color_ && cc.load(color_, false) && IsColor(static_cast<_EColorCode>(cc))) color = static_cast<_EColorCode>(cc);
  _ELRType lt = _ELRType::LR_FREE;
  py::detail::make_caster<_ELRType> lc;
  if (logType_ && lc.load(logType_, true)) lt = static_cast<_ELRType>(lc);
  _PutLR(text, color, lt);
}

void _JournalRelayEnvoy::_PutLR(std::string_view text, _EColorCode color_, _ELRType /*logType_*/) {
  py::gil_scoped_acquire gil;
  auto lk = pyx::UniqueLockNoGil(l_);
  py::object out = pyx::Import("sys").attr("stdout");
  if (out.is_none()) return;
  std::string line;
  const char* seq = IsColor(color_) ? ColorSequence(color_) : nullptr;
  if (seq && py::bool_(out.attr("isatty")())) {
    line.append(seq).append(text).append(ColorSequence(_EColorCode::END));
  } else {
    line.append(text);
  }
  line += '\n';
  out.attr("write")(py::str(line));
}

}  // namespace qyr
