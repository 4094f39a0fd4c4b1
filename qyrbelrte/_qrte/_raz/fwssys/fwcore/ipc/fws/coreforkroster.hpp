// Child-process manager: the framework service (kind eFwProcMgrRbl, id eCoreForkRoster) that
// keeps the table of the application's child processes, one entry per registered process
// holding its agent. Every 40 ms its cycle polls the agents and drops the entries of
// processes that ended or left the framework; the lifecycle manager gets the joinable
// agents from it; its tear-down detaches every agent still registered. One instance per
// process, created with its task profile by `_GetInstance(bCreate_=True)`.
//
// The table is class-wide and guarded by the instance's table lock `__md` (a runtime
// mutex), which the registration takes after its registration lock `__ma`. The agents and
// connections are reached through typed hops (a stand-in or an override by name) and asked
// from a copy of the rows with no lock of the manager held (asking may decode a child's
// end: its result unpickled, reports made); the purge takes `__md` again only to remove the
// rows it found ended. The C++ container of the table has a
// leaf lock of its own for its changes and copies, so a reader never sees it half changed.
// Members need the GIL; every wait for a mutex releases it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"

namespace qyr {

// One entry of the process table: the agent of one child process, referred to.
class _ProcEntry : public _AbsSlotsObject {
 public:
  explicit _ProcEntry(py::handle xpa_) { a_.Set(0, py::reinterpret_borrow<py::object>(xpa_)); }
  py::object _xpAgent() const { return a_.Get(0); }
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override { a_.Set(0, py::none()); }

 private:
  pyx::RefFields<1> a_;  // __xpa
};

using ProcRow = std::pair<int64_t, std::shared_ptr<_ProcEntry>>;

class _CoreForkRoster : public _AbsFwService, public _ICoreForkRoster {
 public:
  _CoreForkRoster() = default;

  void ConstructRoster(py::handle self_);
  static py::object _GetInstance(bool bCreate_);

  py::object _RunExecutable();
  // With no child process in the table, the cycles wait for the next registration or a
  // task's state change, at most kQuietPeriods periods.
  bool QuietPause(int64_t periodMS_) override;
  static constexpr int kQuietPeriods = 25;
  py::object _TearDownExecutable();
  bool _AddProcess(py::handle xprocConn_, py::handle puid_);
  py::object _GetJoinableList(py::handle lstPIDs_);

  // The class-wide table as a new dictionary (id to entry), made empty first when absent.
  static py::dict GetTable();
  static py::list GetProcEntryList(bool bRemovableOnly_, bool bJoiniableOnly_);
  // The table as it is: a new dictionary, none while absent.
  static py::object TableView();
  static py::object Singleton();
  static py::object Profile();

  std::shared_ptr<_Mutex> RegistrationLock() const;
  std::shared_ptr<_Mutex> TableLock() const;

  py::object ToStringRoster() const;
  void _CleanUp() override;

 private:
  // The ids whose entries are removable (`bRemovable_`) or joinable, in table order; the
  // agents are asked without the table's leaf lock.
  static std::vector<int64_t> Classify(bool bRemovable_, bool bJoinable_);
  // The rows of `rows_` that are removable or joinable, asked without any lock held.
  static std::vector<ProcRow> ClassifyRows(const std::vector<ProcRow>& rows_, bool bRemovable_, bool bJoinable_);

  mutable std::mutex fm_;  // leaf: guards the pointers below only
  std::shared_ptr<_Mutex> ma_, md_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
  pyx::Event added_;  // a process was registered (the quiet pause's end)
};

}  // namespace qyr
