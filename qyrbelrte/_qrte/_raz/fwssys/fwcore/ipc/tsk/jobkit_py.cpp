#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

PYBIND11_MODULE(jobkit, m) {
  using namespace qyr;
  // A plain class used without instances; every operation is static.
  py::object cls = pyx::MakeClass("_JobKit", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  m.attr("__name__").cast<std::string>());
  pyx::DefStatic(cls, "IsNativeThreadIdSupported", &_JobKit::IsNativeThreadIdSupported);
  pyx::DefStatic(cls, "GetInvalidTaskID", &_JobKit::GetInvalidTaskID);
  pyx::DefStatic(cls, "GetCurPyThreadRuntimeID", &_JobKit::GetCurPyThreadRuntimeID);
  m.attr("_JobKit") = cls;

  // The execution phase of a task (least form: the members and the predicates that the
  // log entry reads).
  {
    pyx::EnumMembers members = {
        {"eNA", py::int_(0)},
        {"eDummyRunningAutoEnclThread", py::int_(11)},
        {"eRunningNonDrivingXTaskSyncThread", py::int_(12)},
        {"eRunningNonDrivingXTaskASyncThread", py::int_(13)},
        {"eFwHandling", py::int_(21)},
        {"eRblSetup", py::int_(31)},
        {"eRblTeardown", py::int_(32)},
        {"eRblRun", py::int_(33)},
        {"eRblProcIntMsg", py::int_(34)},
        {"eRblProcIntQueue", py::int_(35)},
        {"eRblProcExtMsg", py::int_(36)},
        {"eRblProcExtQueue", py::int_(37)},
        {"eRblMisc", py::int_(38)},
        {"eXTaskSetup", py::int_(41)},
        {"eXTaskTeardown", py::int_(42)},
        {"eXTaskRun", py::int_(43)},
        {"eXTaskProcIntMsg", py::int_(44)},
        {"eXTaskProcExtMsg", py::int_(45)},
    };
    py::object prop = py::module_::import("builtins").attr("property");
    auto V = [](py::handle s) { return s.attr("value").cast<int64_t>(); };
    py::dict extra;
    extra["_isNA"] = prop(py::cpp_function([V](py::handle s) { return V(s) == 0; }));
    extra["_isFwHandling"] = prop(py::cpp_function([V](py::handle s) { return V(s) == 21; }));
    extra["_isRunnableExecution"] = prop(py::cpp_function([V](py::handle s) { return V(s) >= 31 && V(s) <= 38; }));
    extra["_isXTaskExecution"] = prop(py::cpp_function([V](py::handle s) { return V(s) >= 41; }));
    py::object base = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
    m.attr("_ETaskXPhaseID") = pyx::MakeEnum(base, "_ETaskXPhaseID", m.attr("__name__").cast<std::string>(), members,
                                             /*unique=*/true, "", extra);
  }
}
