#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relayoutlets.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relaysetupport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

// The more severe of two results (error types only ever raise it).
_ELRType Worse(_ELRType a, const _JournalLine& rec) {
  auto t = rec.RecType();
  if (t && IsErrorLR(*t) && static_cast<int32_t>(*t) > static_cast<int32_t>(a)) return *t;
  return a;
}

}  // namespace

py::str relayoutlets::Writable(const py::str& text_) {
  if (PyUnicode_AsUTF8AndSize(text_.ptr(), nullptr)) return text_;
  PyErr_Clear();
  py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text_.ptr(), "utf-8", "backslashreplace"));
  if (!b) throw py::error_already_set();
  auto text = py::reinterpret_steal<py::str>(PyUnicode_FromEncodedObject(b.ptr(), "utf-8", "strict"));
  if (!text) throw py::error_already_set();
  return text;
}

// ---- sink base ---------------------------------------------------------------------------

_LogSinkBase::_LogSinkBase(int64_t capacity_) {
  if (capacity_ < 1) throw py::value_error("capacity_ must be a positive whole number");
  c_ = capacity_;
  buf_.emplace();
}

void _LogSinkBase::Bound() {
  if (!buf_ || !c_) return;
  while (static_cast<int64_t>(buf_->size()) > *c_) {
    buf_->pop_front();
    ++dropped_;
  }
}

void _LogSinkBase::AddLR(const _JournalLine& logRec_) {
  if (IsInvalid()) return;
  JournalLinePtr copy = _JournalLine::CopyOf(logRec_);  // may call Python: the buffer is looked at afterwards
  if (IsInvalid()) return;
  buf_->push_back(std::move(copy));
  Bound();
}

std::vector<JournalLinePtr> _LogSinkBase::Buffered() const {
  if (!buf_) return {};
  return std::vector<JournalLinePtr>(buf_->begin(), buf_->end());
}

_ELRType _LogSinkBase::Flush() {
  Settle();
  if (IsInvalid()) return _ELRType::LR_FREE;
  std::vector<JournalLinePtr> batch(std::make_move_iterator(buf_->begin()), std::make_move_iterator(buf_->end()));
  buf_->clear();
  _ELRType result = FlushBatch(std::move(batch), true);
  Settle();
  return result;
}

_ELRType _LogSinkBase::Flush(const std::vector<JournalLinePtr>& backlog_) {
  Settle();
  if (IsInvalid()) return _ELRType::LR_FREE;
  _ELRType result = FlushBatch(backlog_, false);
  Settle();
  return result;
}

_ELRType _LogSinkBase::Flush(const JournalLinePtr& logRec_) {
  Settle();
  if (IsInvalid() || !logRec_) return _ELRType::LR_FREE;
  {
    FlushScope writing(*this);
    BeforeWrite();
    _FlushLR(logRec_);
  }
  Settle();
  return Worse(_ELRType::LR_FREE, *logRec_);
}

QYR_UNWIND_HANDLER _ELRType _LogSinkBase::FlushBatch(std::vector<JournalLinePtr> batch_,
                                                     bool fromBuffer_) {
  FlushScope writing(*this);
  if (!batch_.empty()) BeforeWrite();
  _ELRType result = _ELRType::LR_FREE;
  for (size_t i = 0; i < batch_.size(); ++i) {
    const JournalLinePtr& rec = batch_[i];
    if (!rec) continue;
    if (size_t many = WriteMany(batch_, i)) {
      for (size_t j = i; j < i + many && j < batch_.size(); ++j)
        if (batch_[j]) result = Worse(result, *batch_[j]);
      i += many - 1;
      continue;
    }
    result = Worse(result, *rec);
    bool written = false;
    try {
      written = _FlushLR(rec);
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended: nothing may call Python now
#endif
    } catch (...) {
      // The record whose write raised is given up (it would raise again and block the
      // ones after it); the rest stays for the next flush.
      KeepRest(batch_, i + 1, fromBuffer_);
      throw;
    }
    if (!written) {
      KeepRest(batch_, i, fromBuffer_);
      break;
    }
  }
  return result;
}

void _LogSinkBase::KeepRest(std::vector<JournalLinePtr>& batch_, size_t from_, bool fromBuffer_) {
  if (from_ >= batch_.size() || IsInvalid()) return;
  std::vector<JournalLinePtr> rest;
  rest.reserve(batch_.size() - from_);
  for (size_t i = from_; i < batch_.size(); ++i) {
    if (!batch_[i]) continue;
    if (fromBuffer_) {
      rest.push_back(std::move(batch_[i]));
      continue;
    }
    // A back log belongs to the caller, who may clean its records up: keep copies. A
    // record whose text cannot be read is left out; a pending error is not disturbed.
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    try {
      rest.push_back(_JournalLine::CopyOf(*batch_[i]));
    } catch (const py::error_already_set&) {
    }
    PyErr_Restore(type, value, tb);
  }
  // What was added while the batch was being written is newer: it goes after the rest.
  PutBack(std::move(rest));
}

void _LogSinkBase::PutBack(std::vector<JournalLinePtr> recs_) {
  if (IsInvalid() || recs_.empty()) return;
  buf_->insert(buf_->begin(), std::make_move_iterator(recs_.begin()), std::make_move_iterator(recs_.end()));
  Bound();
}

py::object _LogSinkBase::_ColorText(py::handle txt_, _EColorCode color_, bool bAddEnd_) {
  const char* seq = ColorSequence(color_);
  if (!seq) return py::reinterpret_borrow<py::object>(txt_ ? txt_ : Py_None);
  // Joined as texts of the host: a text that is no valid UTF-8 passes as it is.
  py::object out = py::str(seq) + py::str(txt_ ? txt_ : Py_None);
  if (color_ != _EColorCode::END && bAddEnd_) out = out + py::str(ColorSequence(_EColorCode::END));
  return out;
}

bool _LogSinkBase::_FlushLR(const JournalLinePtr&) { return false; }

void _LogSinkBase::_CleanUp() {
  if (IsInvalid()) return;
  std::deque<JournalLinePtr> dropped;
  dropped.swap(*buf_);
  buf_.reset();
  c_.reset();
}

// ---- console sink ------------------------------------------------------------------------

bool _ConsoleSink::_FlushLR(const JournalLinePtr& logRec_) {
  if (!logRec_) return false;
  // Only plain references from here on: the write may give up the GIL, and a daemon
  // thread that asks for it back while the interpreter exits is ended by the host from
  // inside it; its unwinding must then free nothing.
  PyObject* line = nullptr;
  {
    py::str text = logRec_->RecText();
    if (bH_.value_or(false)) {
      auto color = logRec_->RecColor();
      if (color && IsColor(*color)) text = py::str(_ColorText(text, *color));
    }
    // Lone surrogates (a name decoded with escapes) are written escaped, not refused.
    text = relayoutlets::Writable(text);
    line = PyUnicode_FromFormat("%U\n", text.ptr());
    if (!line) throw py::error_already_set();
  }
  PyObject* out = PySys_GetObject("stdout");  // borrowed; the host's current one
  if (!out || out == Py_None) {
    Py_DECREF(line);
    return true;
  }
  Py_INCREF(out);
  // The host's stream may wait for its output, on a thread that may be ended at exit.
  PyObject* r = pyx::ExitSafe([out, line] { return PyObject_CallMethod(out, "write", "O", line); });
  Py_DECREF(line);
  Py_DECREF(out);
  if (r) {
    Py_DECREF(r);
    return true;
  }
  // An output without a write operation prints nothing; the record counts as written.
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return true;
  }
  throw py::error_already_set();
}

void _ConsoleSink::_CleanUp() {
  if (!isValidSink()) return;
  bH_.reset();
  _LogSinkBase::_CleanUp();
}

// ---- file sink ---------------------------------------------------------------------------

bool _FileSink::isValidSink() { return _IsValidSink() && !l_.empty() && !l_.get().is_none(); }

bool _FileSink::_FlushLR(const JournalLinePtr& logRec_) {
  if (!logRec_ || !isValidSink()) return false;
  py::str text = relayoutlets::Writable(logRec_->RecText());
  // The message alone, no arguments: a "%" in the text passes unchanged.
  pyx::ExitSafeCall(pyx::Attr(l_.get(), "info"_n), text);
  return true;
}

namespace {

// The handler of the policy's file sink, when `logger_` is the policy's logger as the policy
// set it up: enabled for INFO, no filter, not propagating, its one handler the policy's own
// file handler class with the message alone as its format, no filter, level INFO or lower,
// and an open stream. Else none.
py::object PlainFileHandler(py::handle logger_) {
  static pyx::OnceObject handlerCls, formatterCls, loggerCls, infoLevel;
  py::handle hcls = handlerCls.Get([] { return relaysetupport::FileHandlerClass(); });
  py::handle fcls = formatterCls.Get([] { return pyx::ImportAttr("logging", "Formatter"); });
  py::handle lcls = loggerCls.Get([] { return pyx::ImportAttr("logging", "Logger"); });
  py::handle info = infoLevel.Get([] { return pyx::ImportAttr("logging", "INFO"); });
  if (!py::type::handle_of(logger_).is(lcls)) return py::none();
  if (pyx::Truth(pyx::Attr(logger_, "propagate"_n)) || pyx::Truth(pyx::Attr(logger_, "disabled"_n))) return py::none();
  if (py::len(pyx::Attr(logger_, "filters"_n)) != 0) return py::none();
  if (!pyx::Truth(pyx::Attr(logger_, "isEnabledFor"_n)(info))) return py::none();
  py::object handlers = pyx::Attr(logger_, "handlers"_n);
  if (!PyList_CheckExact(handlers.ptr()) || PyList_GET_SIZE(handlers.ptr()) != 1) return py::none();
  py::object h = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(handlers.ptr(), 0));
  if (!py::type::handle_of(h).is(hcls) || py::len(pyx::Attr(h, "filters"_n)) != 0) return py::none();
  if (py::cast<long>(pyx::Attr(h, "level"_n)) > py::cast<long>(info)) return py::none();
  py::object f = pyx::Attr(h, "formatter"_n);
  if (f.is_none() || !py::type::handle_of(f).is(fcls)) return py::none();
  py::object fmt = pyx::Attr(f, "_fmt", pyx::orValue(py::none()));
  if (!PyUnicode_Check(fmt.ptr()) || pyx::Str(fmt) != "%(message)s") return py::none();
  py::object stream = pyx::Attr(h, "stream"_n);
  if (stream.is_none() || !PyUnicode_Check(py::object(pyx::Attr(h, "terminator"_n)).ptr())) return py::none();
  return h;
}

}  // namespace

size_t _FileSink::WriteMany(const std::vector<JournalLinePtr>& batch_, size_t from_) {
  if (from_ + 1 >= batch_.size() || !isValidSink()) return 0;
  py::object h, all;
  try {
    h = PlainFileHandler(l_.get());
    if (h.is_none()) return 0;
    // The message of each record as the policy's handler writes it: one line feed that
    // ends the text dropped, then the handler's terminator.
    py::str term(pyx::Attr(h, "terminator"_n));
    py::list parts;
    for (size_t i = from_; i < batch_.size(); ++i) {
      if (!batch_[i]) continue;
      py::str text = relayoutlets::Writable(batch_[i]->RecText());
      Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
      if (n > 0 && PyUnicode_READ_CHAR(text.ptr(), n - 1) == '\n')
        text = py::reinterpret_steal<py::str>(PyUnicode_Substring(text.ptr(), 0, n - 1));
      parts.append(text);
      parts.append(term);
    }
    all = pyx::Attr(py::str(""), "join"_n)(parts);
  } catch (py::error_already_set&) {
    return 0;  // nothing written: the records go the usual way
  }
  std::optional<pyx::HostLockScope> hold;
  try {
    hold.emplace(h);
  } catch (py::error_already_set&) {
    return 0;
  }
  bool written = false;
  try {
    py::object stream = pyx::Attr(h, "stream"_n);
    if (!stream.is_none()) {
      pyx::ExitSafeCall(pyx::Attr(stream, "write"_n), all);
      written = true;
      pyx::ExitSafeCall(pyx::Attr(h, "flush"_n));
    }
  } catch (py::error_already_set&) {
    // A write that failed before it began goes the usual way (the handler then reports it
    // for each record, as it does); one that failed while flushing counts as written.
  }
  hold->Give();
  return written ? batch_.size() - from_ : 0;
}

void _FileSink::_CleanUp() {
  // Only a valid sink lets go: one without a logger keeps its records (bounded).
  if (!isValidSink()) return;
  // The logger stays with the host's logging facility: only let go here.
  l_ = pyx::AnyThreadRef();
  _LogSinkBase::_CleanUp();
}

}  // namespace qyr
