/*
 * Builds the Python extension module through which the callback-defined task agents become
 * importable. Its init body runs in a fixed order: the modules it relies on are imported, then the
 * profile class and the shared agent base are made, then the two agent classes are made from that
 * base, and last the help texts are attached. The base is held in one local object that links the
 * later steps: both agent classes are made from it, the texts are written on it, and its finished
 * doc string is then copied to both. No task logic lives here; the class factories called here
 * supply the behaviour.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"

// The first macro argument becomes part of the exported init symbol (`PyInit_hookjobenvoy`), so it
// has to match the name under which the built library is imported; renaming one without the other
// makes the import fail. The body runs under the GIL while the import is in progress. A C++ or
// Python exception that leaves it is turned by pybind11 into a failed import, so callers do not
// receive a module holding only some of the classes.
PYBIND11_MODULE(hookjobenvoy, m) {
  // Comes before any class is made, so that these modules are already loaded when the factories
  // below run. The names are plain strings that the compiler cannot check: after a module is moved
  // or renamed, a stale entry shows up only when this module is imported. The entries here leave
  // out the `qyrbelrte._qrte._raz` part of the path.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwmt.api.hookvariant", "fwssys.fwmt.jobsettingsaddon",
                      "fwssys.fwmt.ruzar.appjobterms"});
  // Takes the full dotted path, unlike the call above, because this module sits in a different
  // package branch (`_qrteg`). Keep each spelling with its own function when adding an entry.
  pyx::ImportModules({"qyrbelrte._qrteg._rfwg.gatejobs"});
  // This class is independent of the agent classes: no later step here takes it as input, so its
  // place among the factory calls matters only in that it follows the imports.
  m.attr("_RCTaskProfile"_n) = hookjobenvoy::MakeTaskProfileClass(m);
  // Must be made before the agent classes, which take it as an argument. It is kept in a local
  // because four later steps use the same object: the two agent factories, the attaching of the
  // texts and the copying of the doc string. Calling the factory again for any of them would yield
  // a separate class, and the agents would no longer share the documented one.
  py::object base = hookjobenvoy::MakeAgentBaseClass(m);
  // Setting the attribute gives the module its own reference to the class, so the class outlives
  // the local, which is released when the init body ends.
  m.attr("_RCTAgentBase"_n) = base;
  // The last argument selects the variant: false makes the agent for an ordinary task, joined with
  // `_XTask`. The attribute name is used again as text in the loop at the end, which looks the
  // class up on the module, so both spellings have to change together.
  m.attr("_RCTAgent"_n) = hookjobenvoy::MakeAgentClass(m, base, false);
  // True selects the main-task variant, joined with `_XMainTask`. It gets the same `base` object
  // as the class above, so an operation changed on the base reaches both kinds of agent. Both
  // attributes must be set before the closing loop, whose look-up by name would otherwise raise
  // and fail the import.
  m.attr("_RCMTAgent"_n) = hookjobenvoy::MakeAgentClass(m, base, true);

  // An agent that is not valid (its definition was refused, or it was cleaned up) calls nothing
  // and answers the neutral value each text names.
  pyx::Document(
      base,
      "The operations of a callback-defined task's agent (made by the gate's eCreateRCTA), which the\n"
      "application's task object calls. An agent that is not valid (a refused definition) answers\n"
      "False, 0 or None and calls nothing. Time-outs: an int is milliseconds, a float seconds.",
      {
          {"_RcSetUpTask", "The set-up phase (called by the runtime): calls the set-up callback; answers its result\n"
                           "(EExecutionCmdID.STOP once the task is detached)."},
          {"_RcRunTask", "One run cycle (called by the runtime): calls the run callback; answers its result\n"
                         "(EExecutionCmdID.STOP once the task is detached)."},
          {"_RcTearDownTask", "The tear-down phase (called by the runtime): calls the tear-down callback; answers its\n"
                              "result (EExecutionCmdID.STOP once the task is detached)."},
          {"_RcProcExtMsg", "One message (called by the runtime): calls the message callback with xmsg_; answers its\n"
                            "result (EExecutionCmdID.STOP once the task is detached)."},
          {"_RcStart", "Starts the task; the arguments are handed to the run and set-up callbacks. Answers True when\n"
                       "it started (a synchronous task: has run on this thread), False otherwise."},
          {"_RcSendMsg", "Sends a message to rxTask_ (a task id, EXmsgPredefinedID.MainTask or a task object), from\n"
                         "the task's own thread; waits for room at most maxWTime_ (by keyword only: int ms, float s;\n"
                         "None or 0: not at all). Answers the message id, or 0 when refused."},
          {"_RcBroadcastMsg", "Sends a message to every task that takes messages. Answers the message id, or 0 when\n"
                              "refused (messaging disabled, a payload that does not pickle)."},
          {"_RcTriggerExtQProc", "Makes the task process its message queue now. Answers the facade's answer; -1 while\n"
                                 "messaging is disabled."},
          {"_RcCurrentError", "Answers the task's current error (ITaskError), or None; on the task's own thread while\n"
                              "it runs."},
          {"_RcClearCurrentError", "Clears the task's current error (on its own thread). Answers whether it was cleared."},
          {"_RcSetError", "Sets a user error of the task (errorMsg_): the task goes on. Answers None."},
          {"_RcSetErrorEC", "Sets a user error of the task with the error code errCode_. Answers None."},
          {"_RcIsMsgTask", "Answers whether the task takes messages (its task object is an IRCCommTask)."},
          {"_RcSetFatalError", "Sets a fatal error of the task (errorMsg_): the task aborts and the framework shuts\n"
                               "down. Answers None."},
          {"_RcSetFatalErrorEC", "Sets a fatal error of the task with the error code errCode_. Answers None."},
          {"_RcStop", "Asks the task to stop after its current cycle. Answers True when the request was taken."},
          {"_RcCancel", "Asks the task to stop as canceled. Answers True when the request was taken."},
          {"_RcJoin", "Waits until the task has ended, at most maxWTime_ (int ms, float s; None or 0: no limit).\n"
                      "Answers True when it has ended."},
          {"_RcDetachFromFW", "Detaches the task from the framework: no callback is called any more. Answers None."},
          {"_RcSelfCheck", "Answers whether the task may go on (not asked to stop, not failed)."},
          {"_RcSelfCheckSleep", "Checks, sleeps st_ (int ms, float s; None: 20 ms) and checks again. Answers whether the\n"
                                "task may go on (False at once when the first check fails)."},
          {"_RcGetTaskData", "Answers the data the task keeps (deserialised when bDeser_ and stored serialised), or\n"
                             "None."},
          {"_RcSetTaskData", "Keeps tskData_ for the task, pickled first when bSer_. Answers None."},
          {"_RcIsAttachedToFW", "Answers whether the task is attached to the framework."},
          {"_RcIsDetachedFromFW", "Answers whether the task is detached from the framework (also for an agent that is\n"
                                  "not valid)."},
          {"_RcIsMainTask", "Answers whether this is the application's main task."},
          {"_RcIsSyncTask", "Answers whether the task is synchronous (runs on the thread that starts it)."},
          {"_RcIsXQueueBlocking", "Answers whether the task waits for messages instead of running cycles."},
          {"_RcIsStarted", "Answers whether the task has been started."},
          {"_RcIsPendingRun", "Answers whether the task is started and not yet running."},
          {"_RcIsRunning", "Answers whether the task runs."},
          {"_RcIsDone", "Answers whether the task has ended normally."},
          {"_RcIsCanceled", "Answers whether the task has ended as canceled."},
          {"_RcIsFailed", "Answers whether the task has failed or is aborting."},
          {"_RcIsTerminated", "Answers whether the task has ended (done, canceled, failed) or is aborting."},
          {"_RcIsTerminating", "Answers whether the task is stopping or being canceled (not aborting)."},
          {"_RcIsStopping", "Answers whether the task is stopping."},
          {"_RcIsCanceling", "Answers whether the task is being canceled."},
          {"_RcIsErrorFree", "Answers whether the task has no current error."},
          {"_RcIsFatalErrorFree", "Answers whether the task has no fatal current error."},
          {"_RcIsFirstRunPhaseIteration", "Answers whether the run phase is in its first cycle."},
          {"_RcCurrentRunPhaseIterationNo", "Answers the number of the current run cycle (-1 for an agent that is not valid)."},
          {"_RcRunPhaseFrequencyMS", "Answers the run-phase period in milliseconds (-1 for an agent that is not valid)."},
          {"_RcPhasedXFInstance", "Answers the object whose methods serve as the callbacks (cbPhXFInst_), or None."},
          {"_RcTaskUID", "Answers the task's id (known once started), or None."},
          {"_RcTaskName", "Answers the task's name, or None."},
          {"_RcTaskAliasName", "Answers the task's alias name (aliasn_ or a generated one), or None."},
          {"_RcTaskCompUID", "Answers the task's compound id (CompoundTUID), or None."},
          {"_RcTaskProfile", "Answers the task's settings (ITaskProfile), or None."},
      });
  // help() of an agent class shows the same list.
  for (const char* agent : {"_RCTAgent", "_RCMTAgent"}) m.attr(agent).attr("__doc__") = base.attr("__doc__");
}
