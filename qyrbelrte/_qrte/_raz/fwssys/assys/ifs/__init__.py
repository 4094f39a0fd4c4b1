"""The interface package. It hands out the child-process interfaces of `forkweaveface` by
name; the module is imported at the first use of one, so importing one module of the
package imports no other."""

from qyrbelrte import _LazyExports

_EXPORTS = dict.fromkeys(("_IForkEnvoy", "_IXProcConn", "_ICoreForkRoster"), "forkweaveface")

__all__ = list(_EXPORTS)
__getattr__, __dir__ = _LazyExports(__name__, _EXPORTS)
