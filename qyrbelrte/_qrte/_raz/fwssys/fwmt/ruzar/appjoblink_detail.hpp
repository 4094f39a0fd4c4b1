// What the files of the connection share: the module name and the texts (the user task's),
// capitalisation and the scope of the data mutex.
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjoblink.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::appjoblink_detail {

using EC = _EFwErrorCode;
using K = _ECoreWordingKey;

// The module's name and the texts: those of the user task's files.
using appjob_detail::kLinkModule;
using appjob_detail::LinkClass;
using appjob_detail::Text;

// The first character upper case, the others lower case (the host's capitalisation).
inline std::string Capitalized(const std::string& s_) {
  return py::str(py::str(s_).attr("capitalize")()).cast<std::string>();
}

// The data mutex held for a scope: the mutex that the connection held when the scope began
// (none: nothing taken). `owns()` is false when the connection was invalid or its mutex was
// cleaned up while this thread waited.
class DataScope {
 public:
  explicit DataScope(const _AppJobLink& c_) : h_(std::shared_ptr<_LockKitBase>(c_.DataMutex())) {}
  bool owns() const { return h_.owns(); }

 private:
  _LockKitHold h_;
};

}  // namespace qyr::appjoblink_detail
