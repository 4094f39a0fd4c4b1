#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr::pyx {
namespace {

// The pybind11 function behind `f` (a function or the instance method that wraps one).
PyCFunctionObject* BoundFunction(PyObject* f, py::detail::function_record*& rec_) {
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  if (!PyCFunction_Check(f)) return nullptr;
  auto* cf = reinterpret_cast<PyCFunctionObject*>(f);
  if (!cf->m_self || !PyCapsule_CheckExact(cf->m_self)) return nullptr;
  auto cap = py::reinterpret_borrow<py::capsule>(cf->m_self);
  if (!py::detail::is_function_record_capsule(cap)) return nullptr;
  rec_ = cap.get_pointer<py::detail::function_record>();
  return rec_ && rec_->def == cf->m_ml ? cf : nullptr;
}

// A default as inspect.signature evaluates it: a literal, or the dotted name of an
// enumeration member that its module hands out again.
bool DefaultText(py::handle v_, std::string& out_) {
  PyObject* o = v_.ptr();
  if (o == Py_None || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyUnicode_CheckExact(o)) {
    out_ = Str(py::repr(v_));
    return true;
  }
  if (!PyLong_Check(o)) return false;
  try {
    py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(o)));
    const std::string mod = Str(type.attr("__module__")), qual = Str(type.attr("__qualname__"));
    const std::string name = Str(v_.attr("_name_"));
    PyObject* found = PyDict_GetItemString(PyImport_GetModuleDict(), mod.c_str());  // borrowed
    if (!found) return false;
    py::object at = py::reinterpret_borrow<py::object>(found);
    size_t from = 0;
    for (size_t dot; (dot = qual.find('.', from)) != std::string::npos; from = dot + 1)
      at = at.attr(qual.substr(from, dot - from).c_str());
    at = at.attr(qual.substr(from).c_str()).attr(name.c_str());
    if (!at.is(v_)) return false;
    out_ = mod + "." + qual + "." + name;
    return true;
  } catch (py::error_already_set&) {
    return false;
  }
}

// The parameters in the host's text-signature form: "(self, /, a, b=None, *args, **kwargs)".
bool SignatureText(const py::detail::function_record* rec_, std::string& out_) {
  if (rec_->next || rec_->is_constructor || rec_->is_new_style_constructor || rec_->is_operator) return false;
  std::string s = "(";
  auto add = [&s](const std::string& p) {
    if (s.size() > 1) s += ", ";
    s += p;
  };
  const size_t named = rec_->nargs - rec_->has_args - rec_->has_kwargs;
  // A method's own object is passed by position only.
  const size_t posOnly = rec_->is_method && rec_->nargs_pos_only == 0 ? 1 : rec_->nargs_pos_only;
  for (size_t i = 0; i < named; ++i) {
    if (i == rec_->nargs_pos) add(rec_->has_args ? "*args" : "*");
    const bool hasRecord = i < rec_->args.size();
    std::string p;
    if (hasRecord && rec_->args[i].name && *rec_->args[i].name)
      p = rec_->args[i].name;
    else if (i == 0 && rec_->is_method)
      p = "self";
    else
      return false;  // pybind11's `argN` cannot be passed by that name
    if (hasRecord && rec_->args[i].value) {
      std::string d;
      if (!DefaultText(rec_->args[i].value, d)) return false;
      p += "=" + d;
    }
    add(p);
    if (i + 1 == posOnly) add("/");
  }
  if (rec_->has_args && named <= rec_->nargs_pos) add("*args");
  if (rec_->has_kwargs) add("**kwargs");
  out_ = s + ")";
  return true;
}

char* Copy(const std::string& s_) {
  char* c = static_cast<char*>(std::malloc(s_.size() + 1));
  if (!c) throw std::bad_alloc();
  std::memcpy(c, s_.c_str(), s_.size() + 1);
  return c;
}

// pybind11 made the record's strings with strdup and frees them with free.
void Replace(const char*& field_, const std::string& s_) {
  char* old = const_cast<char*>(field_);
  field_ = Copy(s_);
  std::free(old);
}
void Replace(char*& field_, const std::string& s_) {
  char* old = field_;
  field_ = Copy(s_);
  std::free(old);
}

// The function's text behind its signature; answers the signature's parameters (empty
// where there is none).
std::string DocumentFunction(PyCFunctionObject* cf_, py::detail::function_record* rec_, const char* text_) {
  const std::string body = text_ ? text_ : (rec_->doc ? rec_->doc : "");
  if (text_) Replace(rec_->doc, body);
  std::string sig;
  if (SignatureText(rec_, sig)) {
    // The host reads "name(...)\n--\n\n" at the front as the text signature and leaves it
    // out of __doc__.
    Replace(cf_->m_ml->ml_doc, std::string(cf_->m_ml->ml_name) + sig + "\n--\n\n" + body);
    return sig;
  }
  // As pybind11 writes it.
  Replace(cf_->m_ml->ml_doc,
          std::string(rec_->name) + (rec_->signature ? rec_->signature : "") + (body.empty() ? "" : "\n\n" + body));
  return std::string();
}

void SetDoc(py::handle obj_, const char* text_) {
  if (text_ && PyObject_SetAttrString(obj_.ptr(), "__doc__", py::str(text_).ptr()) != 0) throw py::error_already_set();
}

// A text indented under its member's line of a listing.
std::string Indented(const char* text_) {
  std::string out = "\n        ";
  for (const char* c = text_ ? text_ : ""; *c; ++c) out += *c == '\n' ? std::string("\n        ") : std::string(1, *c);
  return out;
}

// A default written with its module and class, as a listing shows it: its last name.
std::string ShortDefaults(const std::string& sig_) {
  std::string out;
  for (size_t i = 0; i < sig_.size(); ++i) {
    out += sig_[i];
    if (sig_[i] != '=') continue;
    size_t end = sig_.find_first_of(",)", i);
    std::string d = sig_.substr(i + 1, end - i - 1);
    if (d.find('.') != std::string::npos && d.find_first_of("'\"") == std::string::npos &&
        !(d[0] >= '0' && d[0] <= '9') && d[0] != '-') {
      out += d.substr(d.rfind('.') + 1);
      i = end - 1;
    }
  }
  return out;
}

// The parameters as a bound member shows them: without its own object.
std::string Unbound(std::string sig_) {
  for (const char* self : {"(self, /, ", "(self, /", "(self, "}) {
    if (sig_.rfind(self, 0) == 0) return "(" + sig_.substr(std::strlen(self));
  }
  return sig_;
}

}  // namespace

void Document(py::handle scope_, const char* summary_, std::initializer_list<MemberDoc> members_) {
  const bool isClass = PyType_Check(scope_.ptr());
  PyObject* dict = isClass ? reinterpret_cast<PyTypeObject*>(scope_.ptr())->tp_dict : PyModule_GetDict(scope_.ptr());
  if (!dict) throw py::error_already_set();
  std::string listing;
  for (const MemberDoc& m : members_) {
    PyObject* member = PyDict_GetItemString(dict, m.name);  // borrowed
    if (!member) throw py::attribute_error(Str(py::repr(scope_)) + " holds no member " + m.name + " to document");
    py::handle obj(member);
    std::string shown;
    py::detail::function_record* rec = nullptr;
    // A static or class method, or a marker that wraps the function (`__wrapped__`, which
    // inspect follows).
    const bool wrapped = PyObject_TypeCheck(member, &PyStaticMethod_Type) || PyObject_TypeCheck(member, &PyClassMethod_Type) ||
                         py::hasattr(obj, "__wrapped__");
    py::object inner = !wrapped ? py::reinterpret_borrow<py::object>(obj)
                       : py::hasattr(obj, "__func__") ? obj.attr("__func__") : obj.attr("__wrapped__");
    if (PyCFunctionObject* cf = BoundFunction(inner.ptr(), rec)) {
      shown = DocumentFunction(cf, rec, m.text);
      if (wrapped) SetDoc(obj, m.text);  // the wrapper keeps a copy of the text it was made with
      if (shown.empty()) shown = "(...)";
      else if (rec->is_method) shown = Unbound(shown);
    } else {
      SetDoc(obj, m.text);
    }
    if (summary_) listing += std::string("\n    ") + m.name + ShortDefaults(shown) + Indented(m.text ? m.text : rec ? rec->doc : "");
  }
  if (summary_) {
    if (!isClass) throw py::type_error("Document: a summary is for a class");
    std::string doc = summary_;
    if (!listing.empty()) doc += "\n\nIts members (help() of each tells more):" + listing;
    scope_.attr("__doc__") = py::str(doc);
  }
}

}  // namespace qyr::pyx
