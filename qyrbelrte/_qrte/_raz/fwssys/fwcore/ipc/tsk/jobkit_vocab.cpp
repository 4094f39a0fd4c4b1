// Task rights and resources; callback ids and tags.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"

namespace qyr {

using namespace jobkit_detail;

// ----------------------------------------------------------------------------------------
// Task rights and resources
// ----------------------------------------------------------------------------------------

std::optional<uint64_t> taskright::ExactMaskValue(py::handle mask_) {
  if (Py_TYPE(mask_.ptr()) != reinterpret_cast<PyTypeObject*>(pyx::EnumClass<_ETaskRightFlag>().ptr()))
    return std::nullopt;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(mask_.ptr(), &overflow);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

namespace {
py::object Right(_ETaskRightFlag r) { return pyx::EnumObject<_ETaskRightFlag>(r); }
py::object Resource(_ETaskResFlag r) { return pyx::EnumObject<_ETaskResFlag>(r); }

// Whether a right is set in a mask that is a member of the rights enumeration itself: the
// answer of the bit-mask test, without its list of one flag and its type checks; none for a
// mask of any other class.
std::optional<bool> OwnRightSet(py::handle mask_, _ETaskRightFlag r_) {
  if (std::optional<uint64_t> m = taskright::ExactMaskValue(mask_)) return taskright::Has(*m, r_);
  return std::nullopt;
}

bool RightSet(py::handle mask_, _ETaskRightFlag r_) {
  if (std::optional<bool> own = OwnRightSet(mask_, r_)) return *own;
  return TaskRights::_IsTaskRightFlagSet(mask_, Right(r_));
}
}  // namespace

py::object TaskRights::_CoreJobRightDefaultMask() { return Right(_ETaskRightFlag::eCoreJob); }

py::object TaskRights::_AppJobRightDefaultMask() { return Right(_ETaskRightFlag::eAppJob); }

py::object TaskRights::_AddCoreJobRightFlag(py::handle trMask_, py::handle trFlags_) {
  py::object m = _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eCoreJob));
  return _EBitMask::AddEnumBitFlag(m, trFlags_);
}

py::object TaskRights::_AddAppJobRightFlag(py::handle trMask_, py::handle trFlags_) {
  if (_IsTaskRightFlagSet(trMask_, Right(_ETaskRightFlag::eCoreJob))) {
    report::Fatal(_EFwErrorCode::VFE_00314);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, trFlags_);
}

py::object TaskRights::_AddXTaskTaskRight(py::handle trMask_) {
  if (!_IsValidTaskRightMask(trMask_)) {
    report::Fatal(_EFwErrorCode::VFE_00315);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eXTaskTask));
}

py::object TaskRights::_AddUnitTestTaskRight(py::handle trMask_) {
  if (!_IsValidTaskRightMask(trMask_)) {
    report::Fatal(_EFwErrorCode::VFE_00316);
    return py::none();
  }
  return _EBitMask::AddEnumBitFlag(trMask_, Right(_ETaskRightFlag::eUTTask));
}

bool TaskRights::_IsValidCoreJobRightMask(py::handle trMask_) {
  return _IsValidTaskRightMask(trMask_) && RightSet(trMask_, _ETaskRightFlag::eCoreJob) &&
         !RightSet(trMask_, _ETaskRightFlag::eAppJob);
}

bool TaskRights::_IsValidAppJobRightMask(py::handle trMask_) {
  return _IsValidTaskRightMask(trMask_) && RightSet(trMask_, _ETaskRightFlag::eAppJob) &&
         !RightSet(trMask_, _ETaskRightFlag::eCoreJob);
}

bool TaskRights::_IsValidTaskRightMask(py::handle trMask_) {
  if (!_GeneralTools::_IsInstance(trMask_, pyx::EnumClass<_ETaskRightFlag>(), true)) return false;
  return (LowBits(trMask_) & taskright::kInvalidBits) == 0;
}

bool TaskRights::_IsTaskRightFlagSet(py::handle trMask_, py::handle trFlags_) {
  return _EBitMask::IsEnumBitFlagSet(trMask_, trFlags_);
}

bool TaskRights::_IsResourceFlagSet(py::handle resMask_, py::handle resFlags_) {
  return _EBitMask::IsEnumBitFlagSet(resMask_, resFlags_);
}

py::object TaskRights::_AddResourceFlag(py::handle resMask_, py::handle resFlags_) {
  return _EBitMask::AddEnumBitFlag(resMask_, resFlags_);
}

py::object TaskRights::_GetRessourcesMask(bool enableTimer_) {
  py::object m = Resource(_ETaskResFlag::eNone);
  if (enableTimer_) m = _AddResourceFlag(m, Resource(_ETaskResFlag::eTimer));
  return m;
}

// ----------------------------------------------------------------------------------------
// Callback ids and tags
// ----------------------------------------------------------------------------------------

const char* xtaskapi::FunctionName(_EUTaskApiID id) {
  switch (id) {
    case _EUTaskApiID::eRunXTask: return "RunXTask";
    case _EUTaskApiID::eSetUpXTask: return "SetUpXTask";
    case _EUTaskApiID::eTearDownXTask: return "TearDownXTask";
    case _EUTaskApiID::eProcessInternalMessage: return "ProcessInternalMessage";
    case _EUTaskApiID::eProcessExternalMessage: return "ProcessExternalMessage";
  }
  return "";
}

_ETaskXPhaseID xtaskapi::MapToTaskExecutionPhaseID(int64_t tag) {
  switch (static_cast<_EUTaskApiFuncTag>(tag)) {
    case _EUTaskApiFuncTag::eXFTRunXTask: return _ETaskXPhaseID::eXTaskRun;
    case _EUTaskApiFuncTag::eXFTSetUpXTask: return _ETaskXPhaseID::eXTaskSetup;
    case _EUTaskApiFuncTag::eXFTTearDownXTask: return _ETaskXPhaseID::eXTaskTeardown;
    default: return _ETaskXPhaseID::eNA;
  }
}

namespace {
const char* const kRblApiNames[] = {
    "eRunExecutable",        "eSetUpExecutable",      "eTearDownExecutable",        "eProcessInternalMsg",
    "eProcessExternalMsg",   "eProcessInternalQueue", "eProcessExternalQueue",      "eOnTimeoutExpired",
    "eOnRunProgressNotification", "ePrepareCeasing",  "eRunCeaseIteration",         "eProcFwcErrorHandlerCallback",
};
}  // namespace

const _ERblApiFuncTag rblapi::kTags[12] = {
    _ERblApiFuncTag::eRFTRunExecutable,         _ERblApiFuncTag::eRFTSetUpExecutable,
    _ERblApiFuncTag::eRFTTearDownExecutable,    _ERblApiFuncTag::eRFTProcessInternalMsg,
    _ERblApiFuncTag::eRFTProcessExternalMsg,    _ERblApiFuncTag::eRFTProcessInternalQueue,
    _ERblApiFuncTag::eRFTProcessExternalQueue,  _ERblApiFuncTag::eRFTOnTimeoutExpired,
    _ERblApiFuncTag::eRFTOnRunProgressNotification, _ERblApiFuncTag::eRFTPrepareCeasing,
    _ERblApiFuncTag::eRFTRunCeaseIteration,     _ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback,
};

std::string rblapi::FunctionName(_ERblApiID id) {
  return std::string(_CommonDefines::_CHAR_SIGN_UNDERSCORE) + (kRblApiNames[static_cast<int>(id)] + 1);
}

_ETaskXPhaseID rblapi::MapToTaskExecutionPhaseID(int64_t tag, bool bRUzar_) {
  using T = _ERblApiFuncTag;
  using P = _ETaskXPhaseID;
  switch (static_cast<T>(tag)) {
    case T::eRFTRunExecutable: return bRUzar_ ? P::eXTaskRun : P::eRblRun;
    case T::eRFTSetUpExecutable: return bRUzar_ ? P::eXTaskSetup : P::eRblSetup;
    case T::eRFTTearDownExecutable: return bRUzar_ ? P::eXTaskTeardown : P::eRblTeardown;
    case T::eRFTOnTimeoutExpired: return P::eRblMisc;
    case T::eRFTProcessExternalMsg: return bRUzar_ ? P::eXTaskProcExtMsg : P::eRblProcExtMsg;
    case T::eRFTProcessInternalMsg: return bRUzar_ ? P::eXTaskProcIntMsg : P::eRblProcIntMsg;
    case T::eRFTProcessExternalQueue: return P::eRblProcExtQueue;
    case T::eRFTProcessInternalQueue: return P::eRblProcIntQueue;
    case T::eRFTOnRunProgressNotification: return P::eRblMisc;
    default: return P::eNA;
  }
}

}  // namespace qyr
