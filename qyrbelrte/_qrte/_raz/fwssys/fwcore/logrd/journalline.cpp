#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalline.hpp"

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

template <class E>
std::optional<E> MemberOf(py::handle o) {
  py::detail::make_caster<E> c;
  if (!o || o.is_none() || !c.load(o, false)) return std::nullopt;
  return static_cast<E>(c);
}
}  // namespace

py::object _JournalLine::ProviderClass() {
  if (!gProviderCls) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalline");
  return py::reinterpret_borrow<py::object>(gProviderCls ? gProviderCls : Py_None);
}

void _JournalLine::SetProviderClass(py::handle cls) { gProviderCls = cls.inc_ref().ptr(); }

_JournalLine::_JournalLine(py::object rec_, py::object color_, py::object logType_)
    : c_(color_ ? color_ : pyx::EnumObject(_EColorCode::NONE)),
      r_(std::move(rec_)),
      t_(logType_ ? logType_ : pyx::EnumObject(_ELRType::LR_FREE)) {}

std::optional<_ELRType> _JournalLine::RecType() const { return MemberOf<_ELRType>(t_.get()); }
std::optional<_EColorCode> _JournalLine::RecColor() const { return MemberOf<_EColorCode>(c_.get()); }

py::object _JournalLine::_recToStr() const {
  py::object item = r_.get();
  if (item.is_none() || PyUnicode_Check(item.ptr())) return item;
  return py::getattr(item, "_recStr", py::none());
}

void _JournalLine::_CleanUp() {
  py::object item = r_.get();
  if (item.is_none()) return;
  auto t = RecType();
  if (!(t && IsErrorLR(*t)) && pyx::IsInstance(item, ProviderClass())) item.attr("_CleanUpLE")();
  // Dropped after the provider's release, which may read the record once more.
  py::object c = c_.exchange(py::object()), r = r_.exchange(py::object()), tt = t_.exchange(py::object());
}

}  // namespace qyr
