// The child's run of `_XProcessTarget`. It runs on the child's main thread, in a child
// that never starts the framework: it takes no runtime lock and logs nothing; what went
// wrong travels in the exit-data record and the exit code.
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
  py::object g = fl::Attr(fl::kTokenModule, "_FwPxsToken").attr("_GetTokenGuide")();
  if (!g.is_none() && pyx::Truth(g.attr("_isTrackingProcessXcp")) == tracking_) return g;
  return fl::Attr(fl::kTokenModule, "_PxsTokenGuide")(py::arg("bXcpTrackingDisabled_") = !tracking_,
                                                      py::arg("bForce_") = true);
}

// Adds the traceback of `x_` (caught with `tb_`) to it as a note, so that its text travels
// where the traceback object cannot; the tail, where the raise is, is kept.
void NoteTraceback(py::handle x_, py::handle tb_) {
  constexpr py::ssize_t kMaxChars = 4096;
  try {
    py::object lines = pyx::ImportAttr("traceback", "format_exception")(py::type::handle_of(x_), x_,
                                                                       tb_ ? tb_ : py::handle(Py_None));
    py::str text = py::str("").attr("join")(lines);
    if (py::len(text) > static_cast<size_t>(kMaxChars)) {
      text = py::str(py::str("...\n") + py::str(text[py::slice(-kMaxChars, PY_SSIZE_T_MAX, 1)]));
    }
    x_.attr("add_note")(text.attr("rstrip")());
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
  for (py::handle cls : py::reinterpret_borrow<py::tuple>(py::type::handle_of(x_).attr("__mro__"))) {
    if (!PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), reinterpret_cast<PyTypeObject*>(PyExc_BaseException)))
      continue;
    if (pyx::Str(cls.attr("__module__")) != "builtins") continue;
    try {
      standIn = cls(text);
      break;
    } catch (py::error_already_set& e) {
      if (!pxs::IsOrdinary(e)) throw;
    }
  }
  if (!standIn) standIn = py::handle(PyExc_Exception)(text);
  py::object notes = py::getattr(x_, "__notes__", py::none());
  if (PyList_Check(notes.ptr())) standIn.attr("__notes__") = py::list(notes);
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
  if (!isValid()) {
    errID = E::eInvalidXprocessTarget;
  } else if (!pyx::IsInstance(rteDX_, fl::Attr(fl::kInfoModule, "_PxsDataExchange")) ||
             !pyx::Truth(rteDX_.attr("isValid"))) {
    errID = E::eInvalidDXParam;
  } else {
    // A failed attach raises the base transport exception (code eAttchToChildProcess), a
    // failed open the child's: either ends the run with the code it carries.
    try {
      rteDX_.attr("AttchToChildProcess")();
      token = fl::Attr(fl::kTokenModule, "_FwPxsTokenMgr").attr("OpenToken")(rteDX_.attr("rteTokenName"));
    } catch (py::error_already_set& e) {
      if (!e.matches(fl::FaultClass("_PxsException"))) throw;
      token = py::none();
      errID = pyx::EnumMemberOf<E>(forkterms::_FromInt(e.value().attr("code"), pyx::IntOf(E::eOpenRteToken)))
                  .value_or(E::eOpenRteToken);
    }
    if (!token.is_none()) {
      py::object disallowed = fl::FaultClass("_PxsTSException");
      py::object xc = py::int_(0), xd = py::none();
      msds = rteDX_.attr("childProcessMaxSDSize");
      guide = SelectGuide(pyx::Truth(rteDX_.attr("isXcpTrackingEnabled")));
      procXD = fl::Attr(fl::kInfoModule, "_ChildProcExitData")();
      const bool tracking = pyx::Truth(guide.attr("_isTrackingProcessXcp"));
      py::object maxXPS = guide.attr("_maxXcpPayloadSize");
      py::object seed = rteDX_.attr("childRteSeed");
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
          // A cause that does not pickle would end the child with a bare traceback.
          if (!pxs::IsOrdinary(e)) throw;
          return make(StandIn(cause_));
        }
      };
      try {
        py::tuple args(py::object(rteDX_.attr("childProcessStartArgs")));
        py::dict kwargs(py::object(rteDX_.attr("childProcessStartKwargs")));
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
              fl::Text(K::eLogMsg_XProcessTarget_TID_001, {py::str(pxs::TypeName(x)), py::object(seed.attr("seed"))});
          py::object code = x.attr("code");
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
              fl::Text(K::eLogMsg_XProcessTarget_TID_001, {py::str(pxs::TypeName(x)), py::object(seed.attr("seed"))});
          errID = E::eOtherXcpByChildProcess;
          xc = pyx::IntOf(errID);
          xd = transport(msg, errID, x);
        }
      }
      procXD.attr("errorID") = pyx::EnumObject(errID);
      procXD.attr("exitCode") = xc;
      procXD.attr("exitData") = xd;
      rteDX_.attr("_CleanUp")();
    }
  }
  int64_t exitCode = static_cast<int32_t>(errID);
  if (!token.is_none() && !procXD.is_none() && !guide.is_none() && !msds.is_none()) {
    // A failed write ends the child with eWriteRteToken whatever the failure records: a
    // failure without a code would otherwise exit 0 and read as success when nothing was
    // written.
    if (!token.attr("_WriteClose")(procXD, guide, msds).is_none()) exitCode = static_cast<int32_t>(E::eWriteRteToken);
  }
  ExitWith(exitCode);
}

}  // namespace qyr
