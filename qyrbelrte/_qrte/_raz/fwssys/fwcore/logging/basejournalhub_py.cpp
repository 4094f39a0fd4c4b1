#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(basejournalhub, m) {
  using A = _AbsJournalHub;
  py::class_<A, std::shared_ptr<A>>(m, "_AbsJournalHub")
      .def(py::init([] { return std::make_shared<A>(); }))
      .def_property_static(
          "_sgltn", [](py::object) { return A::_sgltn(); }, [](py::object, py::object hub_) { A::_SetSgltn(hub_); })
      .def_static("GetInstance", &A::GetInstance)
      .def("CleanUp", [](A& a) { a.AbsCleanUp(); });
}
