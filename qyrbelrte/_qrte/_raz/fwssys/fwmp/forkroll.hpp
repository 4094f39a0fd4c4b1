#pragma once
// The child processes started in this run, for the live view (`qyrbelrte.view`): each
// child's names, process id and start, and its agent referred to weakly (what the agent
// says of its state and exit code is asked when the view looks). Filed once per start;
// the list's lock is a leaf. Needs the GIL where it reads an agent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _AbsSlotsObject;
class _XProcessAgent;

namespace forkroll {

struct Child {
  std::weak_ptr<_AbsSlotsObject> agent;
  std::string alias, name;
  int64_t pid = 0;
  int64_t startedNS = 0;  // ticks
};

// `a_` has just started its child.
void Started(_XProcessAgent& a_);
// The children started in this run, oldest first (the most recent few hundred).
std::vector<Child> Children();
// A new framework run: the children of the one before are forgotten.
void NewRun();
// `child process "primes" (pid 1234), started 6.0 s ago` for the agent `agent_` (or the
// connection's label `label_` where the agent is not in the list).
std::string Describe(py::handle agent_, const std::string& label_ = std::string());

}  // namespace forkroll
}  // namespace qyr
