// The IPC deputy `_SSDeputyIPC`: carries a dependency-injection command out by walking the
// IPC configuration entities in definition order, choosing those of the target scope and
// the command (the class's three scope lists), and running each chosen entity's action on
// the class-level state of the IPC subsystem (service table, lock-ownership guard, task ids,
// task manager, connections' references, API access point, failure record's silent mode).
// The classes acted on are resolved once; their injection entries (`_DepInjection`) and the
// shared state's policy functions are read by name at each call, since tests replace them.
// The scope lists are the class's attributes, read at each walk. No lock (see the base).
// The connection modules a start needs for nothing else (the task connection, the
// child-process token manager and connection) are not loaded for an injection: while the
// module is not loaded the deputy holds the injection back (the child-process connection's
// slot is C++ state and is set at once), and the module's initialisation carries it out.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"

namespace qyr {

class _SSDeputyIPC : public _VitalWardDelegate {
 public:
  explicit _SSDeputyIPC(std::optional<int64_t> ppass_) : _VitalWardDelegate(ppass_) {}
  // The base's checks with the IPC id and full IPC, then the class's scope lists (made by
  // the first construction of the process).
  void Construct(py::handle self_, py::handle ppass_);

  py::object _ProcDeputyCmd(py::object tgtScope_, py::object dinjCmd_, py::object subsysCfg_) override;
};

namespace wardchannel {
// Called at the end of the modules' initialisation (under the GIL): the injection held back
// (the task connection's class is kept for the injections after).
void OnTaskConnLoaded(py::handle linkCls_);
void OnTokenMgrLoaded(py::handle module_);
// The key the task connection's injection entry asks for: the hash of its class.
py::object TaskConnAccessKey(py::handle linkCls_);
}  // namespace wardchannel

}  // namespace qyr
