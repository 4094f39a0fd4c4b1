// The child's run of `_XProcessTarget`. It runs on the child's main thread, in a child
// that never starts the framework: it takes no runtime lock and logs nothing; what went
// wrong travels in the exit-data record and the exit code.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace fl = forklink::detail;
using K = _ECoreWordingKey;
using E = _EPxsTXErrorID;

namespace {

py::int_ Value(E e_) { return py::int_(static_cast<int32_t>(e_)); }

// The process-wide token guide when its tracking setting is the record's, else a guide of
// this run's own.
py::object SelectGuide(bool tracking_) {
  py::object g = fl::Attr(fl::kTokenModule, "_FwPxsToken").attr("_GetTokenGuide")();
  if (!g.is_none() && pyx::Truth(g.attr("_isTrackingProcessXcp")) == tracking_) return g;
  return fl::Attr(fl::kTokenModule, "_PxsTokenGuide")(py::arg("bXcpTrackingDisabled_") = !tracking_,
                                                      py::arg("bForce_") = true);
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
      errID = pyx::EnumMemberOf<E>(forkterms::_FromInt(e.value().attr("code"), Value(E::eOpenRteToken)))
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
        return disallowed(py::arg("msg_") = msg_, py::arg("code_") = Value(code_),
                          py::arg("xcp_") = py::reinterpret_borrow<py::object>(cause_), py::arg("maxXPS_") = maxXPS);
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
          xc = Value(errID);
          xd = transport(msg, errID, py::none());
        } else {
          const std::string msg =
              fl::Text(K::eLogMsg_XProcessTarget_TID_001, {py::str(pxs::TypeName(x)), py::object(seed.attr("seed"))});
          errID = E::eOtherXcpByChildProcess;
          xc = Value(errID);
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
