"""Stand-in of the front end's public API module (the front end is not part of the runtime).

It holds only what the runtime needs of the front end's public interface so far.
"""

from enum import IntEnum, unique


@unique
class EExecutionCmdID(IntEnum):
    """The public execution command with which application callbacks answer."""

    ABORT = -1
    CANCEL = 0
    STOP = 1
    CONTINUE = 2


class ITaskException(Exception):
    """The public task exception of the front end, which the runtime passes on unchanged."""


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


class IMessage:
    """The public message interface of the front end: what a task's message callback
    receives for an application-level message."""


class IXPayload:
    """The public payload interface of the front end: a payload that travels inside a
    message and, when it needs marshaling, is detached from its container before the
    message is released."""

    @property
    def isMarshalingRequired(self):
        return None

    def DetachContainer(self):
        return None


class ITask:
    """The public task interface of the front end, from which the runtime derives its view
    of a task object."""

    def __init__(self):
        pass

    @property
    def isAttachedToFW(self):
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


@unique
class ELineEnding(IntEnum):
    """The terminator sent after each log line to the TCP peer of the log redirection."""

    NOLE = 0
    LF = 1
    CR = 2
    CRLF = 3
