// Task operation precheck: how a start, restart, stop, cancel or join request on a task is
// carried out, decided from the task's state and from how the task's host thread relates
// to the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"

namespace qyr {

enum class _EJobActsID : int32_t { eStart = 0, eRestart, eStop, eCancel, eJoin };

enum class _EJobActsCTID : int32_t { eNA = -1, eIgnore, eSyncOP, eASyncOP };

namespace jobacts {
constexpr bool IsStart(_EJobActsID i) { return i == _EJobActsID::eStart; }
constexpr bool IsRestart(_EJobActsID i) { return i == _EJobActsID::eRestart; }
constexpr bool IsStop(_EJobActsID i) { return i == _EJobActsID::eStop; }
constexpr bool IsCancel(_EJobActsID i) { return i == _EJobActsID::eCancel; }
constexpr bool IsJoin(_EJobActsID i) { return i == _EJobActsID::eJoin; }
constexpr bool IsNotApplicable(_EJobActsCTID c) { return c == _EJobActsCTID::eNA; }
constexpr bool IsIgnorable(_EJobActsCTID c) { return c == _EJobActsCTID::eIgnore; }
constexpr bool IsSynchronous(_EJobActsCTID c) { return c == _EJobActsCTID::eSyncOP; }
constexpr bool IsASynchronous(_EJobActsCTID c) { return c == _EJobActsCTID::eASyncOP; }
const char* Name(_EJobActsID i);
const char* Name(_EJobActsCTID c);

// The decision table: the call type of an operation on a task in `state`, whose host
// thread is the calling thread (`bOwnThread_`) or may be joined from it (`bJoinable_`:
// the calling thread, or a thread that is neither the start-up nor the main thread).
_EJobActsCTID Decide(_EJobActsID op_, _JobCondition::_EState state_, bool bOwnThread_, bool bJoinable_);
}  // namespace jobacts

class _JobActsPreCheck : public _AbsSlotsObject {
 public:
  // The precheck as Python constructs it: arguments of the wrong kind are reported
  // (FE_00103) and leave it cleaned up; otherwise it runs its first Update.
  static std::shared_ptr<_JobActsPreCheck> Create(py::handle taskOpID_, py::handle tskState_, py::handle dhThrd_,
                                                  py::handle bEnclHThrd_, bool bReportErr_ = true);

  // The call type that Create (with `op_`) and its first Update would store, without making
  // the object: the same checks and reports; none where Create would refuse the arguments (a
  // pre-check cleaned up so answers false to every query).
  static std::optional<_EJobActsCTID> Verdict(_EJobActsID op_, py::handle tskState_, py::handle dhThrd_,
                                              bool bReportErr_ = true);
  // False for any object that is no host thread, for the calling thread and for the
  // start-up thread; true otherwise.
  static bool IsJoinableHostThread(py::handle hostThrd_);

  bool isNotApplicable() const { return Is(jobacts::IsNotApplicable); }
  bool isIgnorable() const { return Is(jobacts::IsIgnorable); }
  bool isSynchronous() const { return Is(jobacts::IsSynchronous); }
  bool isASynchronous() const { return Is(jobacts::IsASynchronous); }

  // Recomputes, stores and answers the call type for the calling thread; `taskOpID_` (none:
  // keep) re-targets the precheck first. eNA decisions are reported (VUE_00012) when asked.
  _EJobActsCTID Update(py::handle taskOpID_ = py::none(), bool bReportErr_ = true);

  // The text form, none after the clean-up (the hook answers the empty text then).
  std::optional<std::string> ToStringOpt() const;
  std::string _ToString() override { return ToStringOpt().value_or(std::string()); }
  void _CleanUp() override;

  // The fields as stored; all none after the clean-up.
  std::optional<_EJobActsID> _id() const { return id_; }
  std::optional<_EJobActsCTID> _idct() const { return idct_; }
  std::shared_ptr<_JobCondition> _tst() const { return tst_; }
  py::object _dht() const { return dht_.get(); }
  py::object _bE() const { return bE_.get(); }

  // Whether a pre-check that a request makes for itself and drops after it may be asked in
  // C++ alone: the bound class keeps the queries and the clean-up such a request reads (a
  // replacement on the class makes the request build the Python object and ask it).
  static bool OwnUseKept();

  // Use Create(); public for std::make_shared.
  _JobActsPreCheck() = default;

 private:
  bool Is(bool (*pred)(_EJobActsCTID)) const;

  // Guarded by the GIL: a precheck serves one request on one thread at a time.
  std::optional<_EJobActsID> id_;
  std::optional<_EJobActsCTID> idct_;
  std::shared_ptr<_JobCondition> tst_;
  pyx::AnyThreadRef dht_;
  pyx::AnyThreadRef bE_;
};

namespace jobacts {
// A start's verdict that the task manager has just decided in C++ (its own pre-check) on
// this thread, for the task's own start to take instead of deciding again: answered while
// no task state changed since (the process-wide count, read before the state was) and the
// task, its state holder and host thread, their classes and the host thread class are the
// ones it was decided on. Taken out by the first ask either way.
class KeptStart {
 public:
  KeptStart(const void* task_, uint64_t epoch_, py::handle state_, py::handle host_, _EJobActsCTID verdict_);
  ~KeptStart();
  KeptStart(const KeptStart&) = delete;
  KeptStart& operator=(const KeptStart&) = delete;
  static std::optional<_EJobActsCTID> Take(const void* task_, py::handle state_, py::handle host_);

 private:
  KeptStart* outer_ = nullptr;  // the one of a start that encloses this one
  const void* task_ = nullptr;
  uint64_t epoch_ = 0;
  PyObject *state_ = nullptr, *host_ = nullptr, *hostCls_ = nullptr;
  PyTypeObject *stateType_ = nullptr, *hostType_ = nullptr;
  _EJobActsCTID verdict_{};
  bool taken_ = false;
};
}  // namespace jobacts

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EJobActsID)
QYR_PY_ENUM_CASTER(qyr::_EJobActsCTID)
