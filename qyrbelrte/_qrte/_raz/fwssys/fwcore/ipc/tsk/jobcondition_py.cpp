/*
 * Exposes the task state holder to Python, with its state enum nested in the class. One predicate
 * table feeds both the enum and the holder's getters, so the two share the same range tests. A
 * predicate getter reads the state anew through _GetState, so two getters asked in turn may see
 * different states.
 */
#include <pybind11/stl.h>
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
}  // namespace

PYBIND11_MODULE(jobcondition, m) {
  using S = _JobCondition::_EState;
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // Must run before the class is declared: pybind11 throws when a class names a base type that is
  // not registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.jobkit", "fwssys.fwcore.ipc.tsk.basecorejob"});

  py::class_<_JobCondition, _AbsSlotsObject, std::shared_ptr<_JobCondition>> cls(m, "_JobCondition");

  py::object states = pyx::MakeListedEnum<_JobCondition::_EState_Members>(
      sk.attr("_FwIntEnum"_n), "_EState", modName, {std::begin(taskstate::kPredicates), std::end(taskstate::kPredicates)},
                                           true, "_JobCondition._EState");
  cls.attr("_EState"_n) = states;

  cls.def(py::init([](py::object taskInst_, py::object mtx_, py::object eStateID_) {
            return _JobCondition::Create(taskInst_, mtx_, eStateID_);
          }),
          py::arg("taskInst_"), py::arg("mtx_"), py::arg("eStateID_") = py::none())
      .def_property_readonly("isValid", &_JobCondition::isValid);
  for (const auto& [name, pred] : taskstate::kPredicates) {
    // An invalid holder has no state and answers false to every predicate, even isStarted. Several
    // can hold at once: eProcessingCanceled (8) is started, terminating (8 > 5), stopping (5 < 8 <
    // 10) and canceling (6 < 8 < 9), but not aborting, which needs a value above 9.
    cls.def_property_readonly(name, [pred = pred](_JobCondition& self) {
      std::optional<S> s = self._GetState().first;
      return s && pred(*s);
    });
  }
  cls.def("_GetStateID", &_JobCondition::_GetStateID)
      .def("_SetGetStateID", [](_JobCondition& self, py::object eNewStateID_) { return self._SetGetStateID(eNewStateID_); },
           py::arg("eNewStateID_"))
      .def("_ToString", &_JobCondition::_ToString)
      .def_property_readonly("_JobCondition__isInvalid", pyx::Not(&_JobCondition::isValid))
      .def("_JobCondition__GetState",
           [](_JobCondition& self) {
             auto [s, alive] = self._GetState();
             return py::make_tuple(s ? pyx::EnumObject(*s) : py::object(py::none()),
                                   alive ? py::object(py::bool_(*alive)) : py::object(py::none()));
           })
      .def("_JobCondition__UpdateState", &_JobCondition::_UpdateState, py::arg("newState_"));
  pyx::DefReadOnly(cls,
                   "__t", &_JobCondition::_Task,
                   "__ma", &_JobCondition::_StateMutex,
                   "__ai", &_JobCondition::_StateValue);
}
