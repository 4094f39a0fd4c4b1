/*
 * Builds the Python extension module for tasks when it is first imported. It first copies existing
 * Python classes from the front end and the runtime onto the module, then adds three classes made
 * in C++. The plain task class is made before the main task class, which takes it as an argument,
 * and is then given the help texts for its operations.
 */
#include "qyrbelrte/_qrteg/_rfwg/gatejobs.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"

// The name given here becomes the init function PyInit_gatejobs, so it must match the last part of
// the name the extension is imported under. An exception thrown in the body makes the import fail.
PYBIND11_MODULE(gatejobs, m) {
  // What the module binds, in order: the front end's API, the task interfaces, the logging
  // interface, the runtime configuration, the task agent and the configuration extension.
  py::module_ api = py::module_::import("qyrbelrte.api");
  // These are the same objects as in the front end's module, not copies, so identity and
  // isinstance checks agree across both. A name the front end lacks raises here.
  for (const char* name : {"CompoundTUID", "EExecutionCmdID", "override", "EXmsgPredefinedID", "IMessage", "ITaskError",
                           "IPayload", "ITask"})
    m.attr(name) = api.attr(name);
  // Ends in a dot because bind appends the rest of the module path directly.
  const char* raz = "qyrbelrte._qrte._raz.fwssys.";
  auto bind = [&](const char* module, const char* name) {
    // For "assys.ifs.jobweaveface" and "_IXTask" this imports
    // qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface and sets _IXTask on this module. A second
    // call for the same path finds the module already in sys.modules.
    m.attr(name) = py::module_::import((std::string(raz) + module).c_str()).attr(name);
  };
  bind("assys.ifs.jobweaveface", "_IXTask");
  bind("assys.ifs.jobweaveface", "_ITaskConfig");
  // Set directly because bind would fetch a single attribute out of a module.
  m.attr("journalface"_n) = pyx::RuntimeModule("fwssys.fwcore.logging.journalface");
  bind("fwmt.api.jobsettingscore", "_JobSettingsCore");
  bind("fwmt.api.appjobenvoy", "_AppJobEnvoy");
  bind("fwmt.jobsettingsaddon", "_JobSettingsAddon");

  m.attr("_XTaskConfig"_n) = gatejobs::MakeXTaskConfigClass(m);
  // Held in a local since it is needed twice more: for making the main task class and for
  // attaching the help texts.
  py::object xtask = gatejobs::MakeXTaskClass(m);
  m.attr("_XTask"_n) = xtask;
  m.attr("_XMainTask"_n) = gatejobs::MakeXMainTaskClass(m, xtask);

  // The facade's operations, which a task class of the front end inherits (and help() of a
  // task agent shows as inherited). Time-outs: an int is milliseconds, a float seconds.
  pyx::Document(
      xtask, nullptr,
      {
          {"Start", "Starts the task; the arguments are handed to its set-up and run phases. Answers True when\n"
                    "it started (a synchronous task: has run on this thread)."},
          {"Stop", "Asks the task to stop after its current cycle. Answers True when the request was taken."},
          {"Cancel", "Asks the task to stop as canceled. Answers True when the request was taken."},
          {"Join", "Waits until the task has ended, at most maxWaitTime_ (int ms, float s; None or 0: no\n"
                   "limit). Answers True when it has ended."},
          {"DetachFromFW", "Detaches the task from the framework: its phases are not called any more."},
          {"GetTaskOwnedData", "Answers the data the task keeps (deserialised when bDeserialize_), or None."},
          {"SetTaskOwnedData", "Keeps taskOwnedData_ for the task, pickled first when bSerialize_."},
          {"SendMessage", "Sends a message to rxTask_ (a task id or EXmsgPredefinedID.MainTask), from the task's\n"
                          "own thread. Answers the message id, or 0 when refused."},
          {"BroadcastMessage", "Sends a message to every task that takes messages. Answers the message id, or 0."},
          {"TriggerExternalQueueProcessing", "Makes the task process its message queue now."},
          {"ClearCurrentError", "Clears the task's current error (on its own thread). Answers whether it was cleared."},
          {"SetError", "Sets a user error of the task (errorMsg_): the task goes on."},
          {"SetErrorEC", "Sets a user error of the task with the error code errorCode_."},
          {"SetFatalError", "Sets a fatal error of the task: it aborts and the framework shuts down."},
          {"SetFatalErrorEC", "Sets a fatal error of the task with the error code errorCode_."},
          {"SelfCheck", "Answers whether the task may go on (not asked to stop, not failed)."},
          {"SelfCheckSleep", "Checks, sleeps sleepTime_ (int ms, float s; None: 20 ms) and checks again. Answers\n"
                             "whether the task may go on."},
          {"ToString", "Answers a text naming the task and its state."},
      });
}
