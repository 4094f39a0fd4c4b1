// Test-only module: raises and catches the runtime's exceptions from C++, the way runtime
// code does, so that tests can show both directions through the C++ API.
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/journalfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/taskxcpport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
namespace qf = qyr::qyrfault;
namespace jf = qyr::journalfault;
}  // namespace

PYBIND11_MODULE(_faultprobe, m) {
  pyx::ImportRuntime({"fwssys.fwerrh.logs.journalfault"});

  // Wraps a host exception as a catcher does and raises the wrapper.
  m.def("RaiseWrapped", [](py::object hostXcp_, py::object taskID_) {
    qf::Raise(qf::WrapHostException(hostXcp_, py::str("traceback"), taskID_));
  }, py::arg("hostXcp_"), py::arg("taskID_") = py::none());
  // Builds a log exception of the kind with the given index (0 to 5) and raises it.
  m.def("RaiseLogFault", [](int kind_, py::object shortMsg_) {
    jf::NewArgs a;
    a.shortMsg = shortMsg_;
    if (static_cast<jf::Kind>(kind_) == jf::Kind::SystemOpXCP) a.sysOpXcp = py::reinterpret_borrow<py::object>(PyExc_OSError)();
    qf::Raise(jf::New(static_cast<jf::Kind>(kind_), a));
  }, py::arg("kind_"), py::arg("shortMsg_") = py::none());
  // Calls `fn_` and catches what it raises as the runtime's handlers do: answers
  // (caught as a runtime exception, caught as a _QyrFault, the exception); any other
  // exception passes on.
  m.def("CatchRuntime", [](py::object fn_) -> py::tuple {
    try {
      fn_();
    } catch (py::error_already_set& e) {
      if (!e.matches(qf::_QyrXcpRootBase())) throw;
      return py::make_tuple(true, e.matches(qf::_QyrFault()), e.value());
    }
    return py::make_tuple(false, false, py::none());
  }, py::arg("fn_"));
  // Moves the entry of a log exception into a nested error, as report processing does.
  m.def("NestErrors", [](py::object main_, py::object nested_) { return jf::NewNestedError(main_, nested_); });
  // The facades as the parts below the gate make them, through their ports.
  m.def("TaskXcpFacade", [](py::object txcp_) { return taskxcpport::MakeFacade(txcp_); });
  m.def("TaskErrorFacade", [](py::object terr_) { return facadeport::Get().taskError(terr_); });
}
