// Helpers that the runnable-driven task and the framework thread share for their start,
// stop and join: failure paths, the operation pre-check, the requesting task's bookmark and
// a scope on a task's mutex.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"

namespace qyr::corejobkit {

// Runs `body_`; an exception of it runs `onFailure_` and then passes on. The unwinding by
// which the host ends a thread at exit passes untouched.
template <class B, class F>
QYR_UNWIND_HANDLER auto OnFailure(B&& body_, F&& onFailure_) {
  try {
    return body_();
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    throw;
#endif
  } catch (...) {
    onFailure_();
    throw;
  }
}

// Runs `body_`, then `always_` on every way out (but the host's ending of the thread).
template <class B, class A>
auto Always(B&& body_, A&& always_) {
  if constexpr (std::is_void_v<decltype(body_())>) {
    OnFailure(body_, always_);
    always_();
  } else {
    auto r = OnFailure(body_, always_);
    always_();
    return r;
  }
}

// The operation pre-check of a start, stop or join: the caller's, brought up to date, or a
// new one that the operation owns.
class PreCheck {
 public:
  PreCheck(_AbsCoreJob& task_, _EJobActsID op_, py::handle given_);
  // The answer of an operation that the pre-check settles (not applicable: false,
  // ignorable: true), else empty; a pre-check made here is cleaned up either way.
  std::optional<bool> Settled();

 private:
  bool own_ = false;
  py::object pc_;
  bool kept_ = false;  // an own pre-check decided in C++ alone (no object made)
  std::optional<_EJobActsCTID> verdict_;
};

// The bookmark of the requesting task `curTask_` while a task that drives an application
// task acts on its behalf; nothing for any other task or without a requesting task.
class Bookmark {
 public:
  Bookmark(_AbsCoreJob& task_, py::handle curTask_);
  // Runs `f_` with the bookmark set to `bm_`, and puts the earlier one back on every way out.
  template <class F>
  auto During(_EFwApiBookmarkID bm_, F&& f_) {
    if (!cur_) return f_();
    Set(pyx::EnumObject(bm_));
    return Always(std::forward<F>(f_), [this] { Set(saved_); });
  }
  // The same in two steps, each under the mutex `mtx_` (a Python object; none: no mutex).
  void Mark(py::handle mtx_, _EFwApiBookmarkID bm_);
  void Restore(py::handle mtx_);

 private:
  void Set(py::handle bm_);
  py::object cur_, saved_;
};

}  // namespace qyr::corejobkit
