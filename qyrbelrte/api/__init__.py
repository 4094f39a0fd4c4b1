"""Stand-in of the front end's public API module (the front end is not part of the runtime).

It holds only what the runtime needs of the front end's public interface so far.
"""

from enum import IntEnum, unique


def _none_property(self):
    return None


def _declares(*names):
    """Class decorator: the interface declares read-only properties `names`, answering none
    until an implementation supplies their getters."""
    def declare(cls):
        for name in names:
            setattr(cls, name, property(_none_property))
        return cls
    return declare


@unique
class EExecutionCmdID(IntEnum):
    """The public execution command with which application callbacks answer."""

    ABORT = -1
    CANCEL = 0
    STOP = 1
    CONTINUE = 2


@_declares("uniqueID", "message", "errorCode", "callstack", "traceback")
class ITaskException(Exception):
    """The public task exception of the front end, which the runtime passes on unchanged;
    an implementation supplies its five readings."""


@unique
class EXmsgPredefinedID(IntEnum):
    """The public predefined message ids: `DontCare` (any cluster, label or receiver) lies
    below `Broadcast` (the broadcast receiver), `MainTask` (the application's main task)
    above it; the application's own cluster and label ids start at `MinUserDefinedID`.
    No member equals a framework message id or a task id."""

    DontCare = -3
    Broadcast = -2
    MainTask = -1
    MinUserDefinedID = 1


@_declares("msgUniqueID", "msgHeader", "msgPayload")
class IMessage:
    """The public message interface of the front end: what a task's message callback
    receives for an application-level message (its unique id, header and payload)."""

    __slots__ = ()

    def __init__(self):
        pass


@_declares("isInternalMessage", "isBroadcastMessage", "msgLabel", "msgCluster", "msgSender", "msgReceiver")
class IMessageHeader:
    """The public header of a received message: whether it stayed inside its sending task,
    whether it was broadcast, its label, cluster, sender and receiver."""

    __slots__ = ()

    def __init__(self):
        pass


class IPayload:
    """The public payload interface of the front end: a table of named parameters that
    travels inside a message. An implementation replaces every member; it keeps a fixed
    attribute set, as the interface does."""

    __slots__ = ()

    def __init__(self):
        pass

    @property
    def isValidPayload(self):
        return False

    @property
    def isMarshalingRequired(self):
        return None

    @property
    def isCustomMarshalingRequired(self):
        return False

    @property
    def numParameters(self):
        return 0

    def IsIncludingParameter(self, paramkey_):
        return False

    def GetParameter(self, paramkey_):
        return None

    def DetachContainer(self):
        return None


class IXPayload(IPayload):
    """The public payload class interface of the front end: a payload that, when it needs
    marshaling, is detached from its container before the message is released."""

    __slots__ = ()

    @property
    def payloadContainer(self):
        return None


# The twenty-two queries, in the order of the task facade.
@_declares("isAttachedToFW", "isDetachedFromFW", "isStarted", "isPendingRun", "isRunning", "isDone",
           "isCanceled", "isFailed", "isTerminated", "isTerminating", "isStopping", "isCanceling",
           "isSyncTask", "isFirstRunPhaseIteration", "taskUID", "taskName", "aliasName", "taskCompoundUID",
           "currentRunPhaseIterationNo", "isErrorFree", "isFatalErrorFree", "currentError")
class ITask:
    """The public task interface of the front end: the life-cycle operations, the state and
    identity queries, task-owned data, the current error and the self checks of a task
    object. An implementation replaces the members it answers; the bodies here answer none.
    No attributes of its own, so an implementation with a fixed attribute set has no
    per-instance dictionary."""

    __slots__ = ()

    def __init__(self):
        pass

    def Start(self, *args_, **kwargs_):
        return None

    def Stop(self):
        return None

    def Cancel(self):
        return None

    def Join(self, maxWaitTime_=None):
        return None

    def DetachFromFW(self):
        return None

    def GetTaskOwnedData(self, bDeserialize_=True):
        return None

    def SetTaskOwnedData(self, taskOwnedData_, bSerialize_=False):
        return None

    def ClearCurrentError(self):
        return None

    def SetError(self, errorMsg_):
        return None

    def SetErrorEC(self, errorMsg_, errorCode_):
        return None

    def SetFatalError(self, errorMsg_):
        return None

    def SetFatalErrorEC(self, errorMsg_, errorCode_):
        return None

    def SelfCheck(self):
        return None

    def ToString(self):
        return None


@_declares("isMainTask", "isPrivilegedTask", "isSyncTask", "aliasName", "isRunPhaseEnabled",
           "isSetupPhaseEnabled", "isTeardownPhaseEnabled", "isInternalQueueEnabled", "isExternalQueueEnabled",
           "isExternalQueueBlocking", "isCyclicRunPhase", "isSingleCycleRunPhase", "runPhaseFrequencyMS",
           "runPhaseMaxProcessingTimeMS")
class ITaskProfile:
    """The public task-profile interface of the front end: fourteen read-only answers about a
    task's configuration. An implementation replaces them; the bodies here answer none."""

    __slots__ = ()

    def __init__(self):
        pass


def override(method_):
    """The front end's method marker: marks a method as the implementation of an interface
    member and answers it unchanged (a method that takes no attribute stays unmarked)."""
    try:
        method_.__override__ = True
    except (AttributeError, TypeError):
        pass
    return method_


class ITaskError:
    """The public view of a task's current error: whether it is fatal, its unique id, its
    message and its error code; an implementation supplies the four readings."""

    __slots__ = ()

    def __init__(self):
        pass

    @property
    def isFatalError(self):
        return None

    @property
    def uniqueID(self):
        return None

    @property
    def message(self):
        return None

    @property
    def errorCode(self):
        return None


@_declares("isWrappedException", "message", "code", "reason")
class IPTException:
    """The public view of the exception that a child process's target raised."""

    def __init__(self):
        pass


class IPTWrappedException:
    """The public view of a child-process exception whose reason arrived as a text only: the
    class of the original exception and a test for it."""

    def __init__(self):
        pass

    @property
    def reasonType(self):
        return None

    def IsReasonType(self, cls_):
        return None


class IRCTask:
    """The public interface of a callback-defined task."""

    @property
    def taskUID(self):
        return None


class IRCCommTask(IRCTask):
    """The public interface of a callback-defined task that communicates by messages; a
    message sent to it goes to its task id."""

    @property
    def taskUID(self):
        return None


class ILcFailure:
    """The public view of the framework's lifecycle failure: a text form, the error
    message and the error code; an implementation replaces all three."""

    def __init__(self):
        pass

    def __str__(self):
        return ""

    @property
    def errorMessage(self):
        return None

    @property
    def errorCode(self):
        return None


# ---- phased execution ---------------------------------------------------------------------


class IPhasedXFrame:
    """The front end's phased-execution interface: an application object whose methods are
    the phases of a callback-defined task. An implementation overrides the phases it has;
    the runtime takes no method that this class itself defines."""

    def SetUpXTask(self, *args_, **kwargs_):
        return None

    def RunXTask(self, *args_, **kwargs_):
        return None

    def TearDownXTask(self):
        return None

    def ProcessExternalMessage(self, xmsg_):
        return None

    def ProcessInternalMessage(self, xmsg_):
        return None


class IPhasedXFrameRef:
    """The front end's second phased-execution interface, with the same five phases; the
    runtime takes none of the methods that this class itself defines either. It defines
    them itself, not by inheritance: the runtime knows an interface's own method by the
    name of the class that defines it, and an application may derive from both."""

    def SetUpXTask(self, *args_, **kwargs_):
        return None

    def RunXTask(self, *args_, **kwargs_):
        return None

    def TearDownXTask(self):
        return None

    def ProcessExternalMessage(self, xmsg_):
        return None

    def ProcessInternalMessage(self, xmsg_):
        return None


# ---- task and process ids ----------------------------------------------------------------
from collections import namedtuple as _namedtuple

# The id of a task or child process with its index (none for framework tasks); callers
# unpack it into exactly these two values.
CompoundTUID = _namedtuple("CompoundTUID", ["id", "index"])


# ---- runtime configuration policy -----------------------------------------------------


@unique
class ERtePolicyID(IntEnum):
    """The runtime policies the front end may choose before start-up (one bit each, 0..30)."""

    eEnableAutoStop = 0
    eEnableForcedAutoStop = 1
    eEnableTerminalMode = 2
    eDisableSubSystemMessaging = 3
    eDisableSubSystemMultiProcessing = 4
    eDisableExceptionTrackingOfChildProcesses = 5
    eDisableLogRDConsoleSink = 6
    eEnableLogRDFileSink = 7
    eEnableLogRDTcpSink = 8


@_declares("isValid", "isAutoStopEnabled", "isForcedAutoStopEnabled", "isTerminalModeEnabled",
           "isSubSystemMessagingDisabled", "isSubSystemMultiProcessingDisabled",
           "isExceptionTrackingOfChildProcessesDisabled", "isLogRDConsoleSinkDisabled", "isLogRDFileSinkEnabled",
           "isLogRDTcpSinkEnabled")
class IRteConfig:
    """The public view of the runtime configuration policy: whether it is valid and its nine
    switches."""

    __slots__ = ()

    def __init__(self):
        pass


@unique
class ELineEnding(IntEnum):
    """The terminator sent after each log line to the TCP peer of the log redirection."""

    NOLE = 0
    LF = 1
    CR = 2
    CRLF = 3


# ---- child processes -------------------------------------------------------------------


@unique
class EXmpPredefinedID(IntEnum):
    """The public predefined values of child processes: the default maximum size, in bytes,
    of the data that a child process hands back to its parent."""

    DefaultSuppliedDataMaxSize = 10240


@unique
class EProcessStartMethodID(IntEnum):
    """The public ids of the host's process start methods; `SystemDefault` stands for the
    platform's default method."""

    SystemDefault = 0
    Spawn = 1
    Fork = 2
    ForkServer = 3

