// Records shared by the lifecycle proxy and its clients: the shutdown requests, the proxy's
// operation modes as bit flags, the live view of a framework task (`_TaskInfo`) and the
// pair of views of the calling task and of the framework main task (`_ProxyInfo`).
// The views read their task by attribute at every query (C++ tasks and Python test tasks
// answer alike) and copy nothing. Members need the GIL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// A shutdown request and the shutdown phase that it opens (not interchangeable with the
// integers: its Python class is a plain enumeration).
#define QYR_ELCSDREQUEST_MEMBERS(X) \
  X(eRLcFailure, 40)                \
  X(eRPreShutdown, 51)              \
  X(eRShutdown, 52)
QYR_ENUM(_ELcSDRequest, int32_t, QYR_ELCSDREQUEST_MEMBERS);

namespace lcsdr {
constexpr bool IsFailureHandling(_ELcSDRequest r) { return r == _ELcSDRequest::eRLcFailure; }
constexpr bool IsPreShutdown(_ELcSDRequest r) { return r == _ELcSDRequest::eRPreShutdown; }
constexpr bool IsShutdown(_ELcSDRequest r) { return r == _ELcSDRequest::eRShutdown; }
}  // namespace lcsdr

// The proxy's operation modes as bit flags: one bit per mode of `_ELcOperationModeID`
// that is not negative, at the position of the mode's value.
#define QYR_ELCOPMODEBITFLAG_MEMBERS(X)                                               \
  X(ebfIdle, 0)                                                                       \
  X(ebfLcNormal, 1 << static_cast<int32_t>(_ELcOperationModeID::eLcNormal))           \
  X(ebfLcPreShutdown, 1 << static_cast<int32_t>(_ELcOperationModeID::eLcPreShutdown)) \
  X(ebfLcShutdown, 1 << static_cast<int32_t>(_ELcOperationModeID::eLcShutdown))
QYR_ENUM(_ELcOpModeBitFlag, int32_t, QYR_ELCOPMODEBITFLAG_MEMBERS);

namespace lcopmode {
// Whole-value conversions: a mask of two or more flags is no single mode.
_ELcOperationModeID ToLcOperationModeID(int32_t value_);
std::optional<_ELcSDRequest> ToLcShutdownRequest(int32_t value_);
}  // namespace lcopmode

namespace taskview {
// A framework task's error record (`taskError`): in C++ on the runtime's task classes, by
// name otherwise.
py::object TaskErrorOf(py::handle task_);
}  // namespace taskview

// The live view of one framework task. The framework main task's view carries the main
// task's error-impact mutex (which marks it); every other view carries none.
class _TaskInfo : public _AbsSlotsObject {
 public:
  _TaskInfo(py::object taskInst_, py::object mm_);

  // No task, no badge or no error record (tested in that order).
  bool _isInvalid() const;
  py::object _taskInst() const { return f_.Get(kTask); }
  bool isInLcCeaseMode() const;
  bool isCoreHead() const;
  bool isAutoEnclosed() const { return BadgeFlag("isAutoEnclosed"); }
  bool isEnclosingPyThread() const { return BadgeFlag("isEnclosingPyThread"); }
  bool isDrivingXTask() const { return BadgeFlag("isDrivingXTask"); }
  py::object dtaskUID() const { return BadgeValue("dtaskUID"); }
  py::object dtaskName() const { return BadgeValue("dtaskName"); }
  // The task's members while the view is valid, else none.
  py::object taskError() const;
  py::object jobEmblem() const;
  py::object utConn() const;
  py::object xrNumber() const;
  py::object taskXPhase() const;
  py::object _errorImpactSyncMutex() const;
  // A task with a badge whose host thread lives; the error record is not looked at, and a
  // task without host thread (midway through its clean-up) is not responsive.
  bool _isResponsive() const;

  // The stored fields as they are held (the private names of Python).
  py::object _storedMutex() const { return f_.Get(kMutex); }

  std::string _ToString() override { return "_TaskInfo"; }
  void _CleanUp() override;

 private:
  static constexpr size_t kTask = 0, kMutex = 1;
  bool BadgeFlag(const char* name_) const;
  py::object BadgeValue(const char* name_) const;

  pyx::RefFields<2> f_;
};

// The pair (calling task's view, main task's view) that the proxy hands out for one
// request; empty when no usable pair exists. The main task's view is the proxy's own and
// is never cleaned up by a pair.
class _ProxyInfo : public _AbsSlotsObject {
 public:
  _ProxyInfo() = default;
  // The constructor's rules; a pair that fails one is cleaned up (and stays empty).
  void Build(py::handle curTaskInst_, py::handle coreHeadTaskInfo_, bool bIgnoreCeaseMode_);

  py::object curTaskInfo() const { return f_.Get(kCur); }
  py::object coreHeadInfo() const { return f_.Get(kHead); }

  // No text of its own (the text form is the empty text).
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  // A new pair built by the rules (the proxy's `_PxyGetCurProxyInfo`).
  static std::shared_ptr<_ProxyInfo> Make(py::handle curTaskInst_, py::handle coreHeadTaskInfo_,
                                          bool bIgnoreCeaseMode_ = true);

 private:
  static constexpr size_t kCur = 0, kHead = 1;
  pyx::RefFields<2> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcSDRequest)
QYR_PY_ENUM_CASTER(qyr::_ELcOpModeBitFlag)
