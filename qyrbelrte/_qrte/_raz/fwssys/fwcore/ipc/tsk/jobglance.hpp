#pragma once
// A look at a running task for the live view (`qyrbelrte.view`) and for the lines that say
// what a wait waits for: its id, alias, state, and the callback it is in and since when
// (its phase and the moment its lifecycle record took that phase). Nothing is held across
// a look; each part is read as its owner keeps it (the runtime's own objects in C++, any
// other by name, quietly). Also the application task's tally for its run on its thread
// (`jobtally::Run`), opened and closed by the task's run. Needs the GIL.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _AbsCoreJob;

namespace jobglance {

struct Look {
  int64_t tid = 0;
  std::string name;   // the tag its lines show (AppTask_501001)
  std::string alias;  // empty: none known
  std::optional<int> state;
  std::string stateName;  // "Running", ...
  std::optional<int> phase;
  std::string phaseName;  // "XTaskProcExtMsg", ...
  const char* callback = nullptr;  // "setup", "run", "teardown", "onMessage"; null: in none
  int64_t sinceNS = 0;             // the phase's start (ticks); 0: not known
};
Look LookAt(py::handle task_);
// `task 501002 "sink" (Running, in its onMessage callback for 12.3 s)`.
std::string Describe(const Look& look_, int64_t nowNS_);
std::string Describe(py::handle task_);
// The same for the application task of id `tid_` as the task manager's table has it now
// (its id and alias alone where it is not there).
std::string DescribeID(int64_t tid_);
// The same for an application's task object (its `taskUID`).
std::string DescribeAppTask(py::handle xtask_);
// The callback that a task in phase `phase_` is in (null: none).
const char* CallbackOf(int phase_);
// The compact names of a task state and phase value ("Running", "XTaskRun"); empty when no
// member has the value.
std::string StateName(int state_);
std::string PhaseName(int phase_);

// The tally of the application task of id `tid_` and connection `conn_` for its run on the
// calling thread, with its queue's marks (null: no queue). Nothing for a task without a
// connection (the framework's own).
void OpenRun(std::optional<jobtally::Run>& run_, py::handle tid_, py::handle conn_,
             std::shared_ptr<const jobtally::QueueMarks> queue_ = nullptr);
// Files the state the run ended in.
void CloseRun(std::optional<jobtally::Run>& run_, _AbsCoreJob& job_);

// The application tasks in the task manager's table now, each with its agent: copied under
// the table's lock, asked after it is given back.
std::vector<std::pair<py::object, py::object>> AppTasks();

}  // namespace jobglance
}  // namespace qyr
