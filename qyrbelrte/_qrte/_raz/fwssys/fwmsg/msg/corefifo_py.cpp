#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"

PYBIND11_MODULE(corefifo, m) {
  using namespace qyr;
  using Q = _CoreFifo;
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingvault");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.corecommons");

  py::class_<Q, _AbsSlotsObject, std::shared_ptr<Q>> cls(m, "_CoreFifo");
  py::object opt = pyx::MakeEnum(sk.attr("_FwIntFlag"), "EQOption", modName,
                                 {{"eNone", py::int_(0)}, {"eExceptionOnQueueSize", py::int_(1)},
                                  {"eBlockOnQueueSize", py::int_(2)}},
                                 true, "_CoreFifo.EQOption");
  pyx::RegisterEnum<Q::EQOption>(opt);
  cls.attr("EQOption") = opt;

  auto factory = [&cls](const char* name, std::shared_ptr<Q> (*f)(py::handle, py::handle)) {
    cls.def_static(name, [f](py::object maxSize_, py::object bFIFO_) { return f(maxSize_, bFIFO_); },
                   py::arg("maxSize_") = py::none(), py::arg("bFIFO_") = true);
  };
  cls.def(py::init([](py::object o, py::object s, py::object f) { return std::make_shared<Q>(o, s, f); }),
          py::arg("optFlags_") = py::none(), py::arg("maxSize_") = py::none(), py::arg("bFIFO_") = true)
      .def_static("GetFiniteQueueMinSize", &Q::GetFiniteQueueMinSize)
      .def_static("GetFiniteQueueDefaultSize", &Q::GetFiniteQueueDefaultSize);
  factory("CreateInstance", &Q::CreateInstance);
  factory("CreateInstanceBlockingOnSize", &Q::CreateInstanceBlockingOnSize);
  factory("CreateInstanceExceptionOnSize", &Q::CreateInstanceExceptionOnSize);
  cls.def_property_readonly("isFIFO", &Q::isFIFO)
      .def_property_readonly("capacity", &Q::capacity)
      .def_property_readonly("hasInfiniteSize", &Q::hasInfiniteSize)
      .def_property_readonly("hasFiniteSize", &Q::hasFiniteSize)
      .def_property_readonly("isBlockingOnQueueSize", &Q::isBlockingOnQueueSize)
      .def_property_readonly("isRaisingExceptionOnQueueSize", &Q::isRaisingExceptionOnQueueSize)
      .def_property_readonly("qsize", &Q::qsize)
      .def_property_readonly("isEmpty", &Q::isEmpty)
      .def_property_readonly("isFull", &Q::isFull)
      .def("PushNowait", [](Q& q, py::object e) { return q.PushNowait(e); }, py::arg("elem_"))
      .def("PopNowait", &Q::PopNowait)
      .def("PopBlockingQueue", [](Q& q, py::object t) { return q.PopBlockingQueue(t); }, py::arg("sleepTimeMS_") = py::none());
}
