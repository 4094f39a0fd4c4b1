/*
 * Publishes the two enums and the pre-check class as the Python module jobacts. The runtime
 * modules are imported first, because the enums are built on _FwIntEnum and pybind11 must know a
 * base class before a derived one is bound. Construction goes through Create, Update renews the
 * stored verdict, and the properties only read it.
 */
#include <pybind11/stl.h>
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
}  // namespace

PYBIND11_MODULE(jobacts, m) {
  using ID = _EJobActsID;
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  using CT = _EJobActsCTID;
  using P = _JobActsPreCheck;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.ipc.tsk.jobcondition"});
  py::object fwIntEnum = sk.attr("_FwIntEnum"_n);

  // The queries are the header's own predicates, so Python and C++ cannot disagree on what counts
  // as, say, a restart.
  m.attr("_EJobActsID"_n) = pyx::MakeEnumWith<ID>(
      fwIntEnum, "_EJobActsID", modName,
      {{"eStart", ID::eStart}, {"eRestart", ID::eRestart}, {"eStop", ID::eStop}, {"eCancel", ID::eCancel},
       {"eJoin", ID::eJoin}},
      {{"isStart", jobacts::IsStart},
       {"isRestart", jobacts::IsRestart},
       {"isStop", jobacts::IsStop},
       {"isCancel", jobacts::IsCancel},
       {"isJoin", jobacts::IsJoin}});
  m.attr("_EJobActsCTID"_n) = pyx::MakeEnumWith<CT>(
      fwIntEnum, "_EJobActsCTID", modName,
      {{"eNA", CT::eNA}, {"eIgnore", CT::eIgnore}, {"eSyncOP", CT::eSyncOP}, {"eASyncOP", CT::eASyncOP}},
      {{"isNotApplicable", jobacts::IsNotApplicable},
       {"isIgnorable", jobacts::IsIgnorable},
       {"isSynchronous", jobacts::IsSynchronous},
       {"isASynchronous", jobacts::IsASynchronous}});

  // The holder is a shared_ptr because Create returns one, which the instance then takes over.
  py::class_<P, _AbsSlotsObject, std::shared_ptr<P>> cls(m, "_JobActsPreCheck");
  // Arguments are taken as plain objects so that a wrong kind reaches Create's own checks and
  // yields a cleaned-up pre-check, instead of failing pybind11's argument matching with a
  // TypeError.
  cls.def(py::init([](py::object taskOpID_, py::object tskState_, py::object dhThrd_, py::object bEnclHThrd_,
                       py::object bReportErr_) {
             return P::Create(taskOpID_, tskState_, dhThrd_, bEnclHThrd_, pyx::Truth(bReportErr_));
           }),
           py::arg("taskOpID_"), py::arg("tskState_"), py::arg("dhThrd_"), py::arg("bEnclHThrd_"),
           py::arg("bReportErr_") = true)
      .def_static("IsJoinableHostThread", [](py::object hostThrd_) { return P::IsJoinableHostThread(hostThrd_); },
                  py::arg("hostThrd_"))
      .def_property_readonly("isNotApplicable", &P::isNotApplicable)
      .def_property_readonly("isIgnorable", &P::isIgnorable)
      .def_property_readonly("isSynchronous", &P::isSynchronous)
      .def_property_readonly("isASynchronous", &P::isASynchronous)
      .def("Update",
           [](P& self, py::object taskOpID_, py::object bReportErr_) {
             return self.Update(taskOpID_, pyx::Truth(bReportErr_));
           },
           py::arg("taskOpID_") = py::none(), py::arg("bReportErr_") = true)
      .def("_ToString", [](P& self) -> py::object {
        // Asks ToStringOpt rather than _ToString, so that Python gets None after a clean-up where
        // the C++ hook gives an empty string.
        std::optional<std::string> s = self.ToStringOpt();
        return s ? py::object(py::str(*s)) : py::object(py::none());
      });
  // The private fields, as the class's own code names them.
  pyx::DefReadOnly(cls,
                   "__id", &P::_id,
                   "__idct", &P::_idct,
                   "__tst", &P::_tst,
                   "__dht", &P::_dht,
                   "__bE", &P::_bE);
}
