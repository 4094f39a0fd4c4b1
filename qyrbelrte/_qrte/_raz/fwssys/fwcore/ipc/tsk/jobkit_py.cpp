#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

namespace {

using namespace qyr;

py::object Property(py::cpp_function fget) { return py::module_::import("builtins").attr("property")(fget); }

}  // namespace

PYBIND11_MODULE(jobkit, m) {
  const std::string module = m.attr("__name__").cast<std::string>();
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.base.generaltools");
  py::module_ en = py::module_::import("enum");

  m.attr("_PyThread") = py::module_::import("threading").attr("Thread");

  // A plain class used without instances; every operation is static.
  py::object cls = pyx::MakeClass("_JobKit", py::make_tuple(py::module_::import("builtins").attr("object")), module);
  pyx::DefStatic(cls, "IsNativeThreadIdSupported", &_JobKit::IsNativeThreadIdSupported);
  pyx::DefStatic(cls, "GetInvalidTaskID", &_JobKit::GetInvalidTaskID);
  pyx::DefStatic(cls, "GetCurPyThreadRuntimeID", &_JobKit::GetCurPyThreadRuntimeID);
  pyx::DefStatic(cls, "IsStartupThread", [](py::object t) { return _JobKit::IsStartupThread(t); }, py::arg("hthrd_"));
  m.attr("_JobKit") = cls;

  // Task rights and resources.
  {
    using R = _TaskRightMask;
    py::dict extra;
    extra["hasCoreJobRight"] = Property(py::cpp_function([](py::handle s) { return R::Has(s, R::eCoreJob); }));
    extra["hasAppJobRight"] = Property(py::cpp_function([](py::handle s) { return !R::Has(s, R::eCoreJob); }));
    extra["hasXTaskTaskRight"] = Property(py::cpp_function([](py::handle s) { return R::Has(s, R::eXTaskTask); }));
    auto stat = [&extra](const char* name, py::cpp_function f) { extra[name] = py::staticmethod(f); };
    stat("_IsValidTaskRightMask", py::cpp_function([](py::object t) { return R::IsValid(t); }, py::arg("trMask_")));
    stat("_IsValidCoreJobRightMask",
         py::cpp_function([](py::object t) { return R::IsValidCoreJob(t); }, py::arg("trMask_")));
    stat("_IsValidAppJobRightMask",
         py::cpp_function([](py::object t) { return R::IsValidAppJob(t); }, py::arg("trMask_")));
    stat("_AddXTaskTaskRight", py::cpp_function([](py::object t) { return R::AddXTaskTaskRight(t); }, py::arg("trMask_")));
    py::object flags = pyx::MakeEnum(en.attr("IntFlag"), "_ETaskRightFlag", module,
                                     {{"eNone", py::int_(0)},
                                      {"eCoreJob", py::int_(R::eCoreJob)},
                                      {"eAppJob", py::int_(R::eAppJob)},
                                      {"eXTaskTask", py::int_(R::eXTaskTask)},
                                      {"eUTTask", py::int_(2)},
                                      {"eErrorObserver", py::int_(4)},
                                      {"eDieXcpTarget", py::int_(8)},
                                      {"eDieXcpDelegateTarget", py::int_(16)}},
                                     true, "", extra);
    pyx::DefStatic(flags, "_CoreJobRightDefaultMask", [flags] { return flags.attr("eCoreJob"); });
    pyx::DefStatic(flags, "_AppJobRightDefaultMask", [flags] { return flags.attr("eAppJob"); });
    m.attr("_ETaskRightFlag") = flags;
    m.attr("_ETaskResFlag") = pyx::MakeEnum(en.attr("IntFlag"), "_ETaskResFlag", module,
                                            {{"eNone", py::int_(0)}, {"eTimer", py::int_(1)}}, true);
  }

  // Runnable kinds.
  {
    py::dict extra;
    extra["isXTaskRunnable"] = Property(py::cpp_function([](py::handle s) {
      int64_t v = s.attr("value").cast<int64_t>();
      return v == 2752 || v == 2753;
    }));
    m.attr("_ERblType") = pyx::MakeEnum(sk.attr("_FwIntEnum"), "_ERblType", module,
                                        {{"eUserRbl", py::int_(2750)},
                                         {"eUTRbl", py::int_(2751)},
                                         {"eXTaskRbl", py::int_(2752)},
                                         {"eMainXTaskRbl", py::int_(2753)},
                                         {"eFwRbl", py::int_(2754)},
                                         {"eCoreHeadRbl", py::int_(3750)},
                                         {"eFwDsprRbl", py::int_(3752)},
                                         {"eFwProcMgrRbl", py::int_(3753)},
                                         {"eFwLogRDRbl", py::int_(3751)},
                                         {"eFwTmrMgrRbl", py::int_(3754)}},
                                        true, "", extra);
  }
}
