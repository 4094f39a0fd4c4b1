#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

const char* ColorSequence(_EColorCode c) {
  switch (c) {
    case _EColorCode::END: return "\x1b[0m";
    case _EColorCode::GREEN: return "\x1b[32m";
    case _EColorCode::BLUE: return "\x1b[34m";
    case _EColorCode::RED: return "\x1b[31m";
    case _EColorCode::YELLOW: return "\x1b[33m";
    case _EColorCode::NONE: break;
  }
  return nullptr;
}

namespace {
PyObject* gProviderCls = nullptr;  // strong, never released
}  // namespace

py::str TextFormOf(py::handle o) {
  if (!o || o.is_none()) return py::str("");
  if (PyUnicode_Check(o.ptr())) return py::reinterpret_borrow<py::str>(o);
  return py::str(o);
}

py::object _JournalLine::ProviderClass() {
  if (!gProviderCls) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalline");
  return py::reinterpret_borrow<py::object>(gProviderCls ? gProviderCls : Py_None);
}

void _JournalLine::SetProviderClass(py::handle cls) { gProviderCls = cls.inc_ref().ptr(); }

_JournalLine::_JournalLine(py::object rec_, py::object color_, py::object logType_)
    : c_(color_ ? color_ : pyx::EnumObject(_EColorCode::NONE)),
      r_(std::move(rec_)),
      t_(logType_ ? logType_ : pyx::EnumObject(_ELRType::LR_FREE)) {}

std::shared_ptr<_JournalLine> _JournalLine::OfText(py::object text_, _EColorCode color_, _ELRType logType_) {
  return std::make_shared<_JournalLine>(std::move(text_), pyx::EnumObject(color_), pyx::EnumObject(logType_));
}

std::shared_ptr<_JournalLine> _JournalLine::CopyOf(const _JournalLine& rec_) {
  // Text first, as a sink reads a record: a provider builds it at this moment.
  py::str text = rec_.RecText();
  return std::make_shared<_JournalLine>(std::move(text), rec_._recColor(), rec_._recType());
}

std::optional<_ELRType> _JournalLine::RecType() const { return pyx::EnumMemberOf<_ELRType>(t_.get()); }
std::optional<_EColorCode> _JournalLine::RecColor() const { return pyx::EnumMemberOf<_EColorCode>(c_.get()); }

bool _JournalLine::IsErrorType() const {
  auto t = RecType();
  return t && IsErrorLR(*t);
}

py::object _JournalLine::_recToStr() const {
  py::object item = r_.get();
  if (item.is_none() || PyUnicode_Check(item.ptr())) return item;
  // The runtime's own entry builds its line in C++; any other provider, a subclass or a
  // class whose text members were replaced is asked by name.
  static pyx::KeepsCpp<3> keeps({"_recStr", "ToString", "_ToString"});
  if (Py_TYPE(item.ptr()) == pyx::BoundType<_JournalItem>()) {
    if (_JournalItem* e = keeps.Typed<_JournalItem>(item)) return e->LineText();
  }
  return pyx::Attr(item, "_recStr", pyx::orValue(py::none()));
}

py::str _JournalLine::RecText() const { return TextFormOf(_recToStr()); }

void _JournalLine::_CleanUp() {
  if (r_.empty() || cleaning_) return;
  struct Done {
    _JournalLine& self;
    ~Done() {
      self.cleaning_ = false;
      // Dropped after the provider's release, which may read the record once more; as
      // any-thread drops, since this also runs while a thread is being unwound.
      self.c_ = pyx::AnyThreadRef();
      self.r_ = pyx::AnyThreadRef();
      self.t_ = pyx::AnyThreadRef();
    }
  } done{*this};
  cleaning_ = true;
  py::object item = r_.get();
  if (IsErrorType() || PyUnicode_Check(item.ptr())) return;
  static pyx::KeepsCpp<1> keeps("_CleanUpLE");
  if (Py_TYPE(item.ptr()) == pyx::BoundType<_JournalItem>()) {
    if (_JournalItem* e = keeps.Typed<_JournalItem>(item)) return e->_CleanUpLE();
  }
  if (pyx::IsInstance(item, ProviderClass())) pyx::Attr(item, "_CleanUpLE"_n)();
}

}  // namespace qyr
