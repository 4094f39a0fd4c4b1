"""Stand-in of the framework main task's interface, which lies outside the runtime.

The main task constructs it without arguments and uses nothing else of it.
"""


class _ICoreHead:
    __slots__ = ()
