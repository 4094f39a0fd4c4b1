// Object base protocol: the roots of runtime objects (single clean-up, text form,
// checked destruction), owner-protected objects, the profile base, the atomic integer,
// bit-mask helpers and the serialiser.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// The cleaned-up flag: unset until the root constructor ran, then live or cleaned up.
enum class CleanupFlag : int8_t { Unset = -1, Live = 0, CleanedUp = 1 };

// Root of nearly every runtime class (fixed set of fields). Subclasses override the
// hooks _CleanUp() (drop references; run at most once through CleanUp()) and _ToString()
// (the text form). Destroying a live object never cleans it up; it is only counted.
class _AbsSlotsObject : public std::enable_shared_from_this<_AbsSlotsObject> {
 public:
  _AbsSlotsObject();
  virtual ~_AbsSlotsObject();
  _AbsSlotsObject(const _AbsSlotsObject&) = delete;
  _AbsSlotsObject& operator=(const _AbsSlotsObject&) = delete;

  // Runs _CleanUp() once in the object's life (until ResetCleanupFlag()).
  virtual void CleanUp();
  // The text form: what _ToString() answers.
  virtual std::string ToString();
  void ResetCleanupFlag();

  CleanupFlag _cleanupFlag() const { return flag_.load(std::memory_order_acquire); }
  bool _isCleanedUp() const { return _cleanupFlag() == CleanupFlag::CleanedUp; }

  // Hooks.
  virtual void _CleanUp() {}
  virtual std::string _ToString() { return std::string(); }

  // Number of objects of either root destroyed while live.
  static int64_t _TotalNumMissingManagedCleanup();

 protected:
  // Test-and-set of the flag: true when this call moved it from live to cleaned up.
  bool _MarkCleanedUp();
  void _SetCleanupFlag(CleanupFlag f) { flag_.store(f, std::memory_order_release); }

 private:
  std::atomic<CleanupFlag> flag_{CleanupFlag::Unset};
};

// Trampoline: lets Python subclasses override the hooks of any runtime class T.
template <class T = _AbsSlotsObject>
class PyAbsSlotsObjectT : public T {
 public:
  using T::T;
  void _CleanUp() override { PYBIND11_OVERRIDE(void, T, _CleanUp, ); }
  std::string _ToString() override { PYBIND11_OVERRIDE(std::string, T, _ToString, ); }
};

}  // namespace qyr
