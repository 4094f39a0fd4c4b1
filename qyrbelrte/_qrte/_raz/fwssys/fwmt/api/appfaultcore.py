"""Stand-in of the application-task error implementation, which lies outside the runtime:
the error value `_XTaskErrorImpl` that an application task's connection builds from the
task's current error entry and the task-error facade answers from."""

__all__ = ["_XTaskErrorImpl"]


class _XTaskErrorImpl:
    """One task error as the application sees it: its unique id, whether it is fatal, its
    message and its error code (none for an anonymous one). Read-only once made."""

    __slots__ = ("__uid", "__bF", "__msg", "__ec")

    def __init__(self, uniqueID_, bFatal_, message_, errCode_=None):
        self.__uid = uniqueID_
        self.__bF = bool(bFatal_)
        self.__msg = message_
        self.__ec = errCode_

    @property
    def _uniqueID(self):
        return self.__uid

    @property
    def _isFatalError(self):
        return self.__bF

    @property
    def _message(self):
        return self.__msg

    @property
    def _errorCode(self):
        return self.__ec

    def __str__(self):
        kind = "fatal error" if self.__bF else "error"
        code = "" if self.__ec is None else f" ({getattr(self.__ec, 'name', self.__ec)})"
        return f"[{self.__uid}] {kind}{code}: {self.__msg}"
