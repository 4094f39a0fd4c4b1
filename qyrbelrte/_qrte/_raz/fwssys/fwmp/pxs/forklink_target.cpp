// The child's run of `_XProcessTarget`. It runs on the child's main thread, in a child
// that never starts the framework: it takes no runtime lock and logs nothing; what went
// wrong travels in the exit-data record and the exit code.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkfaultcarrier.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {

namespace fl = forklink::detail;
using K = _ECoreWordingKey;
using E = _EPxsTXErrorID;

namespace {


// The process-wide token guide when its tracking setting is the record's, else a guide of
// this run's own.
py::object SelectGuide(bool tracking_) {
  static pyx::KeepsCpp<1> keeps("_GetTokenGuide");
  py::object g = fl::ClassKeeps(fl::TokenClass(), keeps) ? forkjobroster::_GetTokenGuide()
                                                         : pyx::CallAttr(fl::TokenClass(), "_GetTokenGuide"_n);
  if (!g.is_none()) {
    const _PxsTokenGuide* own = pyx::As<_PxsTokenGuide>(g);
    if ((own ? own->isTrackingProcessXcp() : pyx::Attr(g, "_isTrackingProcessXcp"_n, pyx::truth)) == tracking_) return g;
  }
  return py::cast(std::make_shared<_PxsTokenGuide>(!tracking_, true));
}

// Adds the traceback of `x_` (caught with `tb_`) to it as a note, so that its text travels
// where the traceback object cannot; the tail, where the raise is, is kept.
void NoteTraceback(py::handle x_, py::handle tb_) {
  constexpr py::ssize_t kMaxChars = 4096;
  try {
    py::object lines = pyx::ImportAttr("traceback", "format_exception")(py::type::handle_of(x_), x_,
                                                                       tb_ ? tb_ : py::handle(Py_None));
    py::str text = pyx::CallAttr(py::str(""), "join"_n, lines);
    if (py::len(text) > static_cast<size_t>(kMaxChars)) {
      text = py::str(py::str("...\n") + py::str(text[py::slice(-kMaxChars, PY_SSIZE_T_MAX, 1)]));
    }
    pyx::CallAttr(x_, "add_note"_n, pyx::CallAttr(text, "rstrip"_n));
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
  }
}

// A host exception that stands in for `x_` when `x_` cannot be pickled (a class defined
// inside a function, an argument that does not pickle): of its nearest built-in class,
// with its class name, text and notes.
py::object StandIn(py::handle x_) {
  py::str text;
  try {
    text = py::str(pxs::TypeName(x_) + ": " + pyx::Str(py::str(x_)));
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    text = py::str(pxs::TypeName(x_));
  }
  py::object standIn;
  for (py::handle cls : py::reinterpret_borrow<py::tuple>(Py_TYPE(x_.ptr())->tp_mro)) {
    if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), reinterpret_cast<PyTypeObject*>(PyExc_BaseException)))
      continue;
    if (pyx::Str(pyx::Attr(cls, "__module__"_n)) != "builtins") continue;
    try {
      standIn = cls(text);
      break;
    } catch (py::error_already_set& e) {
      if (!pxs::IsOrdinary(e)) throw;
    }
  }
  if (!standIn) standIn = py::handle(PyExc_Exception)(text);
  py::object notes = pyx::Attr(x_, "__notes__", pyx::orValue(Py_None));
  if (PyList_Check(notes.ptr())) pyx::SetAttr(standIn, "__notes__", py::list(notes));
  return standIn;
}

[[noreturn]] void ExitWith(int64_t code_) {
  PyErr_SetObject(PyExc_SystemExit, py::int_(code_).ptr());
  throw py::error_already_set();
}

}  // namespace

void _XProcessTarget::Run(py::handle rteDX_) {
  E errID = E::eDontCare;
  py::object token = py::none(), procXD = py::none(), guide = py::none(), msds = py::none();
  // The record is the runtime's (its class checked below); a subclass is read by name.
  _PxsDataExchange* const dx = pyx::As<_PxsDataExchange>(rteDX_, pyx::exactly);
  auto dxField = [&](_PxsDataExchange::Field f_, const pyx::Name& name_) {
    return dx ? dx->FieldValue(f_) : pyx::Attr(rteDX_, name_);
  };
  if (!isValid()) {
    errID = E::eInvalidXprocessTarget;
  } else if (!pyx::As<_PxsDataExchange>(rteDX_) || !(dx ? dx->isValid() : pyx::Attr(rteDX_, "isValid"_n, pyx::truth))) {
    errID = E::eInvalidDXParam;
  } else {
    // A failed attach raises the base transport exception (code eAttchToChildProcess), a
    // failed open the child's: either ends the run with the code it carries.
    try {
      if (dx) _PxsDataExchange::AttchToChildProcess(rteDX_);
      else pyx::CallAttr(rteDX_, "AttchToChildProcess"_n);
      static pyx::KeepsCpp<1> keepsOpen("OpenToken");
      py::object name = dxField(_PxsDataExchange::kT, "rteTokenName"_n);
      token = fl::ClassKeeps(fl::TokenMgrClass(), keepsOpen) ? forkjobroster::OpenToken(name)
                                                             : pyx::CallAttr(fl::TokenMgrClass(), "OpenToken"_n, name);
    } catch (py::error_already_set& e) {
      if (!e.matches(fl::FaultClass("_PxsException"))) throw;
      token = py::none();
      errID = pyx::EnumMemberOf<E>(forkterms::_FromInt(pyx::Attr(e.value(), "code"_n), pyx::IntOf(E::eOpenRteToken)))
                  .value_or(E::eOpenRteToken);
    }
    if (!token.is_none()) {
      py::object disallowed = fl::FaultClass("_PxsTSException");
      py::object xc = py::int_(0), xd = py::none();
      msds = dxField(_PxsDataExchange::kM, "childProcessMaxSDSize"_n);
      guide = SelectGuide(pyx::Truth(dx ? dx->isXcpTrackingEnabled() : pyx::Attr(rteDX_, "isXcpTrackingEnabled"_n)));
      auto exitData = std::make_shared<_ChildProcExitData>();
      procXD = py::cast(exitData);
      const _PxsTokenGuide* g = pyx::As<_PxsTokenGuide>(guide);
      const bool tracking = g ? g->isTrackingProcessXcp() : pyx::Attr(guide, "_isTrackingProcessXcp"_n, pyx::truth);
      py::object maxXPS = g ? py::int_(g->maxXcpPayloadSize()) : pyx::Attr(guide, "_maxXcpPayloadSize"_n);
      py::object seed = dxField(_PxsDataExchange::kC, "childRteSeed"_n);
      auto seedNumber = [&]() -> py::object {
        if (const _PxsSeed* sd = pyx::As<_PxsSeed>(seed)) return py::int_(sd->seed());
        return pyx::Attr(seed, "seed"_n);
      };
      auto transport = [&](const std::string& msg_, E code_, py::handle cause_) -> py::object {
        if (!tracking) return py::none();
        auto make = [&](py::handle cause) {
          return disallowed(py::arg("msg_") = msg_, py::arg("code_") = pyx::IntOf(code_),
                            py::arg("xcp_") = py::reinterpret_borrow<py::object>(cause), py::arg("maxXPS_") = maxXPS);
        };
        if (cause_.is_none()) return make(cause_);
        try {
          return make(cause_);
        } catch (py::error_already_set& e) {
          // A cause that does not pickle would end the child with a bare traceback: it goes
          // as its text and class, as one too large does.
          if (!pxs::IsOrdinary(e)) throw;
        }
        try {
          py::object x = make(py::none());
          forkfaultcarrier::RefillCrossing(x, py::str(msg_), py::int_(pyx::IntOf(code_)), cause_, maxXPS);
          return x;
        } catch (py::error_already_set& e) {
          // Not even its text can be had: a host exception of a built-in class stands in.
          if (!pxs::IsOrdinary(e)) throw;
          return make(StandIn(cause_));
        }
      };
      try {
        py::tuple args(dxField(_PxsDataExchange::kA, "childProcessStartArgs"_n));
        py::dict kwargs(dxField(_PxsDataExchange::kK, "childProcessStartKwargs"_n));
        xd = target()(*args, **kwargs);
        if (pyx::IsInstance(xd, disallowed)) {
          const std::string msg = fl::Text(K::eLogMsg_XProcessTarget_TID_002, {seed, py::str(xd)});
          errID = E::eDisallowedSuppliedDataType;
          xd = transport(msg, errID, py::none());
        } else {
          errID = E::eSuccess;
        }
      } catch (py::error_already_set& e) {
        py::object x = e.value();
        if (!e.matches(disallowed)) NoteTraceback(x, e.trace());
        if (e.matches(PyExc_SystemExit)) {
          const std::string msg =
              fl::Text(K::eLogMsg_XProcessTarget_TID_001, {py::str(pxs::TypeName(x)), seedNumber()});
          py::object code = pyx::Attr(x, "code"_n);
          xc = PyLong_Check(code.ptr()) ? code : py::int_(0);
          errID = E::eSysExitXcpByChildProcess;
          xd = transport(msg, errID, x);
        } else if (pyx::IsInstance(x, disallowed)) {
          const std::string msg = fl::Text(K::eLogMsg_XProcessTarget_TID_003, {seed, py::str(x)});
          errID = E::eDisallowedXcpDataType;
          xc = pyx::IntOf(errID);
          xd = transport(msg, errID, py::none());
        } else {
          const std::string msg =
              fl::Text(K::eLogMsg_XProcessTarget_TID_001, {py::str(pxs::TypeName(x)), seedNumber()});
          errID = E::eOtherXcpByChildProcess;
          xc = pyx::IntOf(errID);
          xd = transport(msg, errID, x);
        }
      }
      exitData->SetErrorID(pyx::EnumObject(errID));
      exitData->SetExitCode(xc);
      exitData->SetExitData(xd);
      if (dx) dx->_CleanUp();
      else pyx::CallAttr(rteDX_, "_CleanUp"_n);
    }
  }
  int64_t exitCode = static_cast<int32_t>(errID);
  if (!token.is_none() && !procXD.is_none() && !guide.is_none() && !msds.is_none()) {
    // A failed write ends the child with eWriteRteToken whatever the failure records: a
    // failure without a code would otherwise exit 0 and read as success when nothing was
    // written.
    static pyx::KeepsCpp<1> keepsWrite("_WriteClose");
    const bool own = PyObject_TypeCheck(token.ptr(), reinterpret_cast<PyTypeObject*>(fl::TokenClass().ptr())) &&
                     keepsWrite(Py_TYPE(token.ptr()));
    py::object failed = own ? forkjobroster::_WriteClose(token, procXD, guide, msds)
                            : pyx::CallAttr(token, "_WriteClose"_n, procXD, guide, msds);
    if (!failed.is_none()) exitCode = static_cast<int32_t>(E::eWriteRteToken);
  }
  ExitWith(exitCode);
}

}  // namespace qyr
