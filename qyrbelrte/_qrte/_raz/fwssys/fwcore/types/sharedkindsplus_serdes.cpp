#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalfaceport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace sharedkindsplus_detail;

// ---- serialiser ----------------------------------------------------------------------

namespace {

py::handle Pickle() { return pyx::Import("pickle"); }

// A failure of the host serialisation: an exception derived from Exception. Keyboard
// interrupts and exit requests pass on.
bool IsSerFailure(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// The formatted traceback of a caught exception, taken while it is the exception being
// handled.
std::string TracebackOf(const py::error_already_set& e) {
  pyx::HandledException handled(pyx::CaughtException(e));
  return journalfaceport::_GetFormattedTraceback();
}

std::string Text(_ECoreWordingKey k) { return _CoreWordingVault::GetText(k); }
std::string Fmt(_ECoreWordingKey k, std::vector<std::string> args) { return _CoreWordingVault::FormatText(k, args); }

bool IsBytes(py::handle o) { return o && PyBytes_Check(o.ptr()); }

// The dumps of None in every protocol the host knows; never released.
py::tuple NoneDumps() {
  static PyObject* dumps = nullptr;
  if (!dumps) {
    int highest = pyx::Attr(Pickle(), "HIGHEST_PROTOCOL"_n).cast<int>();
    py::tuple t(static_cast<size_t>(highest + 1));
    for (int p = 0; p <= highest; ++p) t[static_cast<size_t>(p)] = pyx::Attr(Pickle(), "dumps"_n)(py::none(), p);
    if (!dumps) dumps = t.release().ptr();
  }
  return py::reinterpret_borrow<py::tuple>(dumps);
}

// Where the file ends after the dumps written so far (they are flushed first), or an
// empty object when the file cannot tell (a pipe, for instance).
py::object EndOfWholeDumps(py::handle fh) {
  try {
    pyx::Attr(fh, "flush"_n)();
    return pyx::Attr(fh, "tell"_n)();
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    return py::object();
  }
}

// Cuts the file back to `end` after a write that failed half-way; a file that cannot be
// cut stays as it is.
void CutBack(py::handle fh, py::handle end) {
  try {
    pyx::Attr(fh, "seek"_n)(end);
    pyx::Attr(fh, "truncate"_n)();
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
  }
}

py::object Dumps(py::handle obj) { return pyx::Attr(Pickle(), "dumps"_n)(obj, _SerDes::ProtocolVersion()); }
py::object Loads(py::handle data) { return pyx::Attr(Pickle(), "loads"_n)(data); }

}  // namespace

int _SerDes::ProtocolVersion() {
  static int v = -1;
  if (v < 0) {
    // The host's highest protocol (`pickle.HIGHEST_PROTOCOL`), known without importing
    // `pickle` (with `re` and its parts), which only a serialisation needs.
    static_assert(PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x030E0000, "the host's highest protocol");
    const int highest = 5;
    // The protocol must be a member of _EPPVersion (a look-up that fails keeps the module
    // from loading).
    v = pyx::Attr(pyx::EnumClass<_EPPVersion>()(highest), "value"_n).cast<int>();
  }
  return v;
}

_SerDes::_SerDes(py::object filePath_, py::object) : path_(std::move(filePath_)) {}

bool _SerDes::IsNoneDump(py::handle data_) {
  if (!IsBytes(data_)) return false;
  for (auto d : NoneDumps()) {
    int eq = PyObject_RichCompareBool(data_.ptr(), d.ptr(), Py_EQ);
    if (eq < 0) {
      PyErr_Clear();
      return false;
    }
    if (eq == 1) return true;
  }
  return false;
}

py::object _SerDes::SerializeObject(py::handle obj_, bool bTreatAsUserError_, bool bAllowNone_) {
  if ((!obj_ || obj_.is_none()) && !bAllowNone_) {
    report::TwinFatal(_EFwErrorCode::FE_00932);
    return py::none();
  }
  try {
    return Dumps(obj_ ? obj_ : py::none());
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_003,
                          {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), pyx::Str(e.value())});
    if (bTreatAsUserError_) {
      journalfaceport::_LogErrorEC(_EFwErrorCode::UE_00111, msg);
    } else {
      journalfaceport::_LogFatalEC(_EFwErrorCode::FE_00045, msg);
    }
    return py::none();
  }
}

py::object _SerDes::DeserializeData(py::handle data_, bool bTreatAsUserError_) {
  if (!IsBytes(data_)) {
    report::TwinFatal(_EFwErrorCode::FE_00434);
    return py::none();
  }
  try {
    return Loads(data_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_004,
                          {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), pyx::Str(e.value())});
    if (bTreatAsUserError_) {
      journalfaceport::_LogErrorEC(_EFwErrorCode::UE_00112, msg);
    } else {
      journalfaceport::_LogFatalEC(_EFwErrorCode::FE_00046, msg);
    }
    return py::none();
  }
}

py::object _SerDes::Serialize(py::handle obj_) {
  if (!obj_ || obj_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00435);
    return py::none();
  }
  try {
    return Dumps(obj_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_005, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00006, msg, e.value(), TracebackOf(e));
    return py::none();
  }
}

py::object _SerDes::Deserialize(py::handle data_) {
  if (!data_ || data_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00436);
    return py::none();
  }
  try {
    return Loads(data_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_006, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00007, msg, e.value(), TracebackOf(e));
    return py::none();
  }
}

bool _SerDes::OpenFile(bool writeMode_) {
  if (path_.empty() || path_.get().is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00438);
    return false;
  }
  if (IsFileOpen(!writeMode_)) {
    if (writeOpened_) {
      journalfaceport::_LogImplErrorEC(_EFwErrorCode::FE_00828, Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_009, {ToString()}));
    } else {
      journalfaceport::_LogImplErrorEC(_EFwErrorCode::FE_00829, Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_010, {ToString()}));
    }
    return false;
  }
  if (IsFileOpen(writeMode_)) return true;
  std::string mode = writeMode_ ? (wroteBefore_ ? _CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND
                                                : _CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE)
                                : _CommonDefines::_CHAR_SIGN_FILE_MODE_READ;
  mode += isBinaryFormat() ? _CommonDefines::_CHAR_SIGN_FILE_MODE_BINARY : _CommonDefines::_STR_EMPTY;
  try {
    py::object fh = pyx::Attr(pyx::Import("builtins"), "open"_n)(path_.get(), mode);
    fh_.exchange(std::move(fh));
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_011, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00010, msg, e.value(), TracebackOf(e));
    return false;
  }
  if (writeMode_) {
    writeOpened_ = true;
    wroteBefore_ = true;
  } else {
    readOpened_ = true;
  }
  return true;
}

bool _SerDes::SerializeToFile(py::handle obj_, bool autoCloseFile_) {
  if (!obj_ || obj_.is_none()) {
    report::TwinFatal(_EFwErrorCode::FE_00437);
    return false;
  }
  // Two threads must not both open the file afresh, nor write into each other's dumps.
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  if (!path_.empty() && !path_.get().is_none()) {
    py::object dir = pyx::Attr(pyx::Import("os.path"), "dirname"_n)(path_.get());
    // A bare file name lives in the working directory: nothing to create.
    if (PyObject_IsTrue(dir.ptr()) == 1) _GeneralTools::_MkDir(dir);
  }
  if (!IsFileOpen(true) && !OpenFile(true)) return false;
  py::object fh = fh_.get();
  py::object end;
  try {
    // The dump is made before anything is written, so a failing object leaves no partial
    // dump in the file.
    py::object data = Dumps(obj_);
    end = EndOfWholeDumps(fh);
    pyx::Attr(fh, "write"_n)(data);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    // A write that failed half-way is cut off, so that later dumps follow the whole ones.
    if (end) CutBack(fh, end);
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_007, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00008, msg, e.value(), TracebackOf(e));
    CloseFile();
    return false;
  }
  // A dump still buffered is written when the file closes; if that fails it was not written.
  if (autoCloseFile_ && !CloseFh()) return false;
  return true;
}

py::object _SerDes::DeserializeFromFile(bool autoCloseFile_) {
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  if (!IsFileOpen(false) && !OpenFile(false)) return py::none();
  py::object res = py::none();
  try {
    res = pyx::Attr(Pickle(), "load"_n)(fh_.get());
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    if (!e.matches(PyExc_EOFError)) {
      std::string msg =
          Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_008, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
      journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00009, msg, e.value(), TracebackOf(e));
    }
    res = py::none();
  }
  if (autoCloseFile_ || res.is_none()) CloseFile();
  return res;
}

void _SerDes::CloseFile() { CloseFh(); }

bool _SerDes::CloseFh() {
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  if (!writeOpened_ && !readOpened_) return true;
  bool wasWriting = writeOpened_;
  py::object fh = fh_.exchange(py::object());
  writeOpened_ = false;
  readOpened_ = false;
  if (!fh || fh.is_none()) return true;
  try {
    pyx::Attr(fh, "close"_n)();
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    // Buffered dumps that cannot be written are lost: say so.
    if (wasWriting) {
      std::string msg =
          Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_007, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
      journalfaceport::_LogSysExceptionEC(_EFwErrorCode::FE_00008, msg, e.value(), TracebackOf(e));
      return false;
    }
  }
  return true;
}

std::string _SerDes::_ToString(bool bPropsOnly_) {
  std::string bf = binaryFormat_ ? "True" : "False";
  py::object path = path_.get();
  std::string text = path.is_none() ? Fmt(_ECoreWordingKey::eSerDes_ToString_03, {bf})
                                    : Fmt(_ECoreWordingKey::eSerDes_ToString_04, {bf, pyx::Str(path)});
  if (!bPropsOnly_) text = Fmt(_ECoreWordingKey::eSerDes_ToString_02, {text});
  return text;
}

void _SerDes::_CleanUp() {
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  CloseFile();
  path_.exchange(py::none());
}

}  // namespace qyr
