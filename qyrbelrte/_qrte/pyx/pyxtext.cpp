// Texts: positional formatting, str and repr, exceptions as texts.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions or uses what only that layer defines.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qyr::pyx {

// ---- texts -----------------------------------------------------------------------------

std::string FormatPos(std::string_view fmt, const std::vector<std::string>& args) {
  // Explicit numbers leave the running count alone: with args a and b, "{}{1}{}" gives "abb", as
  // the second "{}" takes index 1.
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '{') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '{') { out += '{'; ++i; continue; }
      size_t close = fmt.find('}', i + 1);
      // An opening brace without a closing one ends the parsing: the rest is copied as it stands.
      if (close == std::string_view::npos) { out.append(fmt.substr(i)); break; }
      std::string_view inner = fmt.substr(i + 1, close - i - 1);
      size_t idx = 0;
      bool ok = true;
      if (inner.empty()) {
        idx = next++;
      } else {
        for (char d : inner) {
          if (d < '0' || d > '9') { ok = false; break; }
          idx = idx * 10 + static_cast<size_t>(d - '0');
        }
      }
      // A field that is no plain number, or whose index has no argument, stays in the text with
      // its braces: "{5}" with two args remains "{5}".
      if (ok && idx < args.size()) {
        out += args[idx];
      } else {
        out.append(fmt.substr(i, close - i + 1));
      }
      i = close;
    } else if (c == '}' && i + 1 < fmt.size() && fmt[i + 1] == '}') {
      out += '}';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes over the reference to `o`. Null means that the str or repr call raised; that error is
// dropped, so the caller gets "<?>" and no pending error.
static std::string SafeText(PyObject* o) {
  if (!o) { PyErr_Clear(); return "<?>"; }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  // Copied before the release below, since `s` points into the object's own buffer. The length is
  // passed so that embedded NULs survive.
  std::string r = s ? std::string(s, static_cast<size_t>(n)) : "<?>";
  if (!s) PyErr_Clear();
  Py_DECREF(o);
  return r;
}

std::string Str(py::handle obj) { return SafeText(PyObject_Str(obj.ptr())); }
std::string Repr(py::handle obj) { return SafeText(PyObject_Repr(obj.ptr())); }

// `format_exc` reads the exception being handled, not a pending one, so it must be in place first,
// as HandledException does.
std::string FormatCurrentException() {
  try {
    py::object fmt = py::module_::import("traceback").attr("format_exc");
    return fmt().cast<std::string>();
  } catch (const py::error_already_set&) {
    return std::string();
  }
}

std::string FormatException(const py::error_already_set& e) {
  const auto orNone = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none()); };
  try {
    py::object fmt = ImportAttr("traceback", "format_exception");
    py::object lines = ExitSafeCall(fmt, orNone(e.type()), orNone(e.value()), orNone(e.trace()));
    return py::str("").attr("join")(lines).cast<std::string>();
  } catch (const std::exception&) {
    // Formatting itself failed: the value's own text stands in for the traceback.
    if (PyErr_Occurred()) PyErr_Clear();
    return e.value() ? Str(e.value()) : std::string(e.what());
  }
}

HandledException::HandledException(py::handle exc) : saved_(PyErr_GetHandledException()) {
  PyErr_SetHandledException(exc.ptr());
}

HandledException::~HandledException() {
  // The setter takes its own reference, so the saved one is still released here. None clears the
  // handled exception when there was none before.
  PyErr_SetHandledException(saved_ ? saved_ : Py_None);
  Py_XDECREF(saved_);
}

py::object CaughtException(const py::error_already_set& e) {
  py::object val = e.value();
  if (e.trace() && val) PyException_SetTraceback(val.ptr(), e.trace().ptr());
  return val;
}

// Call only inside a catch block: the bare `throw` needs a current exception, else the program
// terminates.
QYR_UNWIND_HANDLER void RaiseAsBinding() {
  try {
    throw;
  } catch (py::error_already_set&) {
    throw;
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds this way and must go on; glibc aborts if it is swallowed.
    throw;
#endif
  } catch (...) {
    // The module's own translators go before the shared ones. The one that matches sets the Python
    // error, which `error_already_set` then picks up.
    if (!py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) &&
        !py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
      PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
    throw py::error_already_set();
  }
}

}  // namespace qyr::pyx
