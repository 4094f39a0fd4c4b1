// Start-up policy: settles, once per start-up, the policy's bit mask (its one flag: release
// mode), the lifecycle target scope and the absolute path of the runtime package's root
// directory. Owner-protected: its owner's pass becomes the ownership token of the lifecycle
// objects.
//
// The mask and the target scope recorded by the first policy (the class attributes
// `_CoreBootRule__SUP_BM` and `_CoreBootRule__SUP_TS`) bind every later policy of the
// process: a later one that sees another target scope is invalid. The root directory and
// the target scope are asked through the text database's and the lifecycle configuration's
// Python classes at each construction. No lock: created on the start request's thread and
// only read afterwards until its owner ends it (the fields move under their leaf lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _CoreBootRule : public _ProtAbsSlotsObject {
 public:
  enum class _ESUPFlag : int32_t { ebfNone = 0, ebfRM = 1024 };

  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kBm, kTs, kRd, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__bm", "__ts", "__rd"};

  // A pass that is no integer is refused by the base; the policy then stays invalid.
  explicit _CoreBootRule(std::optional<int64_t> ppass_);

  bool isValid() const { return !f_.IsNone(kTs); }
  // Release mode is on in every valid policy, development mode in none.
  bool _isReleaseModeEnabled() const;
  bool _isDevModeEnabled() const { return false; }
  // None while invalid.
  py::object _lcTargetScope() const { return isValid() ? f_.Get(kTs) : py::object(py::none()); }
  py::object _qyrbelRootDir() const { return isValid() ? f_.Get(kRd) : py::object(py::none()); }
  py::object FieldValue(Field i_) const { return f_.Get(i_); }

  // None while invalid, else the empty text.
  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

  static bool _IsRMSet(py::handle eSUPMask_);
  static py::object _AddSUPFlag(py::handle eSUPMask_, py::handle eSUPFlag_);
  // Records the default mask (release mode) for the process unless one is recorded already.
  static void _CheckSetDefaultBM();

 private:
  // The constructor's two steps; false where the construction ends.
  bool RootDirStep();
  void TargetScopeStep();

  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_CoreBootRule::_ESUPFlag)
