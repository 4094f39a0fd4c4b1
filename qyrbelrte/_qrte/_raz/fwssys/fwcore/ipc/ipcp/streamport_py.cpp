/*
 * Exposes the stream port and its host and listener sockets to Python as a three-level class
 * chain, together with the named tuple used for addresses. Importing the module creates that tuple
 * class and hands it to the C++ side before the socket classes are registered. Text conversion
 * looks up _ToString on the Python object, so a Python subclass that overrides it also changes
 * str(). The validity test is offered in both senses, the negative one computed from _isValid.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

PYBIND11_MODULE(streamport, m) {
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  // namedtuple would otherwise take the module name from the calling Python frame; giving it
  // explicitly lets pickle and repr place _IpAddress in this module.
  py::object ipAddress = py::module_::import("collections").attr("namedtuple"_n)(
      "_IpAddress", py::make_tuple("ip", "port"), py::arg("module") = modName);
  m.attr("_IpAddress"_n) = ipAddress;
  // C++ receives the very class object published above, so both sides refer to one type and
  // isinstance checks against _IpAddress can hold.
  streamport::SetIpAddressClass(ipAddress);
  // The host's socket class, read at first use: a framework without a TCP sink never loads
  // the socket module.
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    // Python calls a module's __getattr__ only after the ordinary lookup fails. The result is not
    // stored on the module, so each read of _PySocket comes through here again.
    if (name_ == "_PySocket") return pyx::Import("socket").attr("socket"_n);
    // It has to be an AttributeError: hasattr and getattr with a default treat that type alone as
    // a missing name. The throw below carries the error just set back to Python.
    PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%s'", modName.c_str(), name_.c_str());
    throw py::error_already_set();
  });

  py::class_<_StreamPort, std::shared_ptr<_StreamPort>> sp(m, "_StreamPort");
  // The prefixed names are what Python's name mangling makes of __NOLE and __CRLF inside a class
  // called _StreamPort. These are class attributes set once at import; rebinding them in Python
  // leaves the C++ constants unchanged.
  sp.attr("_StreamPort__NOLE"_n) = _StreamPort::_NOLE;
  sp.attr("_StreamPort__CRLF"_n) = _StreamPort::_CRLF;
  sp.attr("_DEFAULT_SEND_TIMEOUT"_n) = _StreamPort::_DEFAULT_SEND_TIMEOUT;
  sp.def(py::init([](py::object pySock_, py::object rpeer_) { return std::make_shared<_StreamPort>(pySock_, rpeer_); }),
         py::arg("pySock_"), py::arg("rpeer_") = py::none())
      .def("__str__", [](py::object self) { return self.attr("_ToString"_n)(); })
      .def_property_readonly("_isValid", &_StreamPort::_isValid)
      .def_property_readonly("_isHostSocket", &_StreamPort::_isHostSocket)
      .def_property_readonly("_isListenerSocket", &_StreamPort::_isListenerSocket)
      .def_property_readonly("_isConnected", &_StreamPort::_isConnected)
      .def_property_readonly("_isBlocking", &_StreamPort::_isBlocking)
      .def_property_readonly("_isNonBlocking", &_StreamPort::_isNonBlocking)
      .def_property_readonly("_isInfiniteBlocking", &_StreamPort::_isInfiniteBlocking)
      .def_property_readonly("_isTimeoutBlocking", &_StreamPort::_isTimeoutBlocking)
      .def_property_readonly("_ip", &_StreamPort::_ip)
      .def_property_readonly("_port", &_StreamPort::_port)
      .def_property_readonly("_peerIP", &_StreamPort::_peerIP)
      .def_property_readonly("_peerPort", &_StreamPort::_peerPort)
      .def_property_readonly("_timeout", &_StreamPort::_timeout)
      .def_property_readonly("_socket", &_StreamPort::_socket)
      .def("_Send", [](_StreamPort& self, py::object msg_, py::object terminator_) { return self._Send(msg_, terminator_); },
           py::arg("msg_"), py::arg("terminator_") = py::none())
      .def("_Close", &_StreamPort::_Close, py::arg("bShutdown_") = true)
      .def("_CleanUp", &_StreamPort::_CleanUp)
      .def("_ToString", &_StreamPort::_ToString)
      .def_property_readonly("_StreamPort__isInvalid", pyx::Not(&_StreamPort::_isValid));

  // pybind11 needs the base registered first and the same holder kind along the chain, so the
  // order of these three registrations matters.
  py::class_<_TCPHostSocket, _StreamPort, std::shared_ptr<_TCPHostSocket>>(m, "_TCPHostSocket")
      .def(py::init<py::object, py::object, py::object, py::object>(), py::arg("ip_"), py::arg("port_"),
           py::arg("timeout_") = py::none(), py::arg("xenvl_") = py::none())
      .def_property_readonly("_hostSocket", &_TCPHostSocket::_hostSocket)
      .def("_CleanUp", &_TCPHostSocket::_CleanUp);

  py::class_<_TCPListenerSocket, _TCPHostSocket, std::shared_ptr<_TCPListenerSocket>> ls(m, "_TCPListenerSocket");
  ls.attr("_DEFAULT_LISTENER_TIMEOUT"_n) = _TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT;
  ls.attr("_MAX_PORT"_n) = _TCPListenerSocket::_MAX_PORT;
  // An omitted timeout_ or xenvl_ reaches the constructor as None; no default is filled in at this
  // level, not even _DEFAULT_LISTENER_TIMEOUT.
  ls.def(py::init<py::object, py::object, py::object, py::object>(), py::arg("ip_"), py::arg("port_"),
         py::arg("timeout_") = py::none(), py::arg("xenvl_") = py::none())
      .def_static("_CheckListenerParams", &_TCPListenerSocket::_CheckListenerParams, py::arg("ip_"), py::arg("port_"),
                  py::arg("timeout_") = py::none())
      .def("_Listen", [](_TCPListenerSocket& self, py::object backlog_) { return self._Listen(backlog_); },
           py::arg("backlog_") = 1)
      .def("_CleanUp", &_TCPListenerSocket::_CleanUp);
}
