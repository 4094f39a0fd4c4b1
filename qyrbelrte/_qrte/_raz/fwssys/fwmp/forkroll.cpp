/*
 * Keeps one process-wide list of started children, oldest first, guarded by a single mutex.
 * `Started` appends a snapshot of the agent's names and process id, `Children` hands out a copy,
 * `NewRun` empties the list and `Describe` searches it to word a report. Agents are held weakly,
 * so an entry can outlive its agent.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkroll.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::forkroll {

namespace {

constexpr size_t kKept = 256;

struct Roll {
  std::mutex m;
  std::deque<Child> children;

  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() {
    pyx::RenewInChild(m);
    pyx::RenewInChild(children);  // a child's own run starts with none
  }
  // Being last, it is constructed after the mutex and the list that its callbacks renew.
  pyx::ForkHook<Roll> hook{this};  // the last member
};

Roll& TheRoll() {
  static Roll* const r = new Roll();  // never destroyed: agents may start children at exit
  return *r;
}

std::string Text(py::handle v_) { return v_ && !v_.is_none() ? pyx::Str(v_) : std::string(); }

}  // namespace

void Started(_XProcessAgent& a_) {
  Child c;
  c.agent = a_.weak_from_this();
  c.startedNS = pyx::clock::TicksNS();
  // The agent is read before the list's lock is taken, so no Python code runs under that lock. A
  // process id that is not an int leaves `pid` at 0.
  pyx::Quietly([&] {
    c.alias = Text(a_.FieldValue(_XProcessAgent::kPan));
    c.name = Text(a_.FieldValue(_XProcessAgent::kPn));
    py::object pid = a_.FieldValue(_XProcessAgent::kPid);
    if (PyLong_Check(pid.ptr())) c.pid = PyLong_AsLongLong(pid.ptr());
  });
  Roll& r = TheRoll();
  std::lock_guard<std::mutex> g(r.m);
  r.children.push_back(std::move(c));
  while (r.children.size() > kKept) r.children.pop_front();
}

std::vector<Child> Children() {
  Roll& r = TheRoll();
  std::lock_guard<std::mutex> g(r.m);
  return {r.children.begin(), r.children.end()};
}

void NewRun() {
  Roll& r = TheRoll();
  std::lock_guard<std::mutex> g(r.m);
  r.children.clear();
}

std::string Describe(py::handle agent_, const std::string& label_) {
  std::string out;
  int64_t since = 0;
  pyx::Quietly([&] {
    const _XProcessAgent* a = pyx::As<_XProcessAgent>(agent_);
    if (!a) return;
    Roll& r = TheRoll();
    std::lock_guard<std::mutex> g(r.m);
    // Newest first, so an agent with several entries gets its latest start. An expired reference
    // locks to null and cannot match a new agent at the same address.
    for (auto it = r.children.rbegin(); it != r.children.rend(); ++it) {
      if (it->agent.lock().get() != static_cast<const _AbsSlotsObject*>(a)) continue;
      out = "child process \"" + (it->alias.empty() ? it->name : it->alias) + "\" (pid " + std::to_string(it->pid) + ")";
      since = it->startedNS;
      break;
    }
  });
  if (out.empty()) out = "child process " + (label_.empty() ? std::string("?") : label_);
  // `since` stays 0 when no entry matched, and the age is then left out.
  if (since > 0) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), ", started %.1f s ago", static_cast<double>(pyx::clock::TicksNS() - since) / 1e9);
    out += buf;
  }
  return out;
}

}  // namespace qyr::forkroll
