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
  // Plain references, dropped by hand: the console's calls may give up the GIL, and a
  // daemon thread that asks for it back while the interpreter exits is ended by the host
  // from inside them. Its unwinding must then free nothing (it no longer holds the GIL).
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) return;
  Py_INCREF(out);
  std::string line;
  const char* seq = IsColor(color_) ? ColorSequence(color_) : nullptr;
  bool tty = false;
  if (seq) {
    PyObject* r = PyObject_CallMethod(out, "isatty", nullptr);
    int t = r ? PyObject_IsTrue(r) : -1;
    Py_XDECREF(r);
    if (t < 0) {
      Py_DECREF(out);
      throw py::error_already_set();
    }
    tty = t == 1;
  }
  if (tty) {
    line.append(seq).append(text).append(ColorSequence(_EColorCode::END));
  } else {
    line.append(text);
  }
  line += '\n';
  PyObject* str = PyUnicode_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
  PyObject* r = str ? PyObject_CallMethod(out, "write", "O", str) : nullptr;
  Py_XDECREF(r);
  Py_XDECREF(str);
  Py_DECREF(out);
  if (!r) throw py::error_already_set();
}

}  // namespace qyr
