"""The runtime's failure record read as data (internal; shared by the package's front ends).

The gate's `eGetLcFailure` answers a record whose text names the root cause: the failed
task's id (`LcFailure[501002] of XTask, ...`), the fatal line, and, for a task whose callback
raised, the exception under "Raised by:" (`[1]ConnectionError: text`) followed by its
traceback, each line indented by a tab. `read` takes these apart without changing what the
record says; a record of another shape gives what it has (None for the rest).
"""

from __future__ import annotations

import re
from typing import Any, NamedTuple, Optional

__all__ = ["Failure", "read"]

# The failed task's id, and the first line of what raised ("[1]ValueError: text").
_TASK_OF_RECORD = re.compile(r"LcFailure\[(\d+)\]")
_RAISED_BY = re.compile(r"^\s*\[\d+\]([\w.<>]+): ?(.*)$")


class Failure(NamedTuple):
    """A failure record's parts: `task` the id of the task whose failure ended the run (None
    when no task caused it), `exc_type` the name of the exception's class as the record gives
    it (None when nothing raised), `message` the exception's text (else the record's error
    message), `traceback` the traceback's text (empty without one), `code` the runtime's
    error code and `text` the whole record."""

    task: Optional[int]
    exc_type: Optional[str]
    message: str
    traceback: str
    code: Optional[int]
    text: str


def read(record: Any) -> Failure:
    """The parts of `record` (what `eGetLcFailure` answers)."""
    text = str(record)
    code = getattr(record, "errorCode", None)
    message = str(getattr(record, "errorMessage", None) or "")
    found = _TASK_OF_RECORD.search(text)
    task = int(found.group(1)) if found else None
    exc_type: Optional[str] = None
    tb: list[str] = []
    lines = text.splitlines()
    at = next((i for i, line in enumerate(lines) if line.strip() == "Raised by:"), None)
    if at is not None and at + 1 < len(lines):
        raised = _RAISED_BY.match(lines[at + 1])
        if raised:
            exc_type, message = raised.group(1), raised.group(2)
        for line in lines[at + 2:]:
            if not line.startswith("\t"):
                break
            tb.append(line[1:])
    return Failure(task, exc_type, message, "\n".join(tb), code if isinstance(code, int) else None, text)
