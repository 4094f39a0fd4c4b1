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


# ---- task and process ids ----------------------------------------------------------------
from collections import namedtuple as _namedtuple

# The id of a task or child process with its index (none for framework tasks); callers
# unpack it into exactly these two values.
CompoundTUID = _namedtuple("CompoundTUID", ["id", "index"])
