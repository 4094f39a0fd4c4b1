// The lifecycle dependency manager's module: the run's framework configuration record
// `_FwConfig` and the dependency manager `_LcDepManager`, which owns it, the subsystem
// configuration supervisor and the deputy supervisor, and moves the lifecycle scope one
// checked step at a time.
//
// Both are owner-protected and take no lock: they are built and used on the guard thread
// during the lifecycle manager's set-up and final stop, one call at a time. Their
// collaborators are reached through their Python classes, read at each use. Fields sit in
// one `RefFields` each (Python: the private names `_FwConfig__so`, `_LcDepManager__s`, ...);
// the class attributes (`_FwConfig__CFG_DIR_REL_PATH`, `_LcDepManager__sgltn`) live on the
// Python classes.
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _FwConfig : public _ProtAbsSlotsObject {
 public:
  enum Field : size_t { kSo, kCdp, kSuc, kFieldCount };
  _FwConfig(std::optional<int64_t> ppass_, py::handle suPolicy_, py::handle fwSOpt_);

  bool isValid() const { return !f_.IsNone(kCdp); }
  py::object Get(Field i_) const { return f_.Get(i_); }

  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

 private:
  pyx::RefFields<kFieldCount> f_;
};

class _LcDepManager : public _ProtAbsSlotsObject {
 public:
  enum Field : size_t { kC, kG, kS, kH, kSc, kSd, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__c", "__g", "__s", "__h", "__sc", "__sd"};

  explicit _LcDepManager(std::optional<int64_t> ppass_);
  // The body with its exception guard, once the object has its Python object.
  void Construct(py::handle self_, py::handle suPolicy_, py::handle vitalSentry_, py::handle startOptions_);

  py::object Get(Field i_) const { return f_.Get(i_); }
  bool __isInvalid() const { return f_.IsNone(kH); }
  // An `_EExecutionCmdID` member.
  py::object UpdateLcScope(py::handle tgtScope_, bool bForceReinject_ = false, bool bFinalize_ = false);

  std::optional<std::string> _ToStringOpt() const;
  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

  static py::object Class();

 private:
  bool Body(py::handle self_, py::handle suPolicy_, py::handle vitalSentry_, py::handle startOptions_);
  py::object StartOptionsStep(py::handle token_, py::handle suPolicy_, py::handle startOptions_);
  bool ConfigStep(py::handle token_, py::handle suPolicy_, py::handle fwSOpt_);
  void EndSelf(py::handle self_);

  pyx::RefFields<kFieldCount> f_;
  std::optional<int64_t> ppass_;
};

}  // namespace qyr
