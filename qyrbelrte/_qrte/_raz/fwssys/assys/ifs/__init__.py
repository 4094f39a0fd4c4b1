"""The interface package. It hands out the child-process interfaces of `forkweaveface` by
name; the module is imported at the first use of one, so importing one module of the
package imports no other."""

import importlib

_EXPORTS = dict.fromkeys(("_IForkEnvoy", "_IXProcConn", "_ICoreForkRoster"), "forkweaveface")

__all__ = list(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
