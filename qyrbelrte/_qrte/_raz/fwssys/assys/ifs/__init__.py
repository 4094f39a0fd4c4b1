# The interface package: the child-process interfaces are bound here, so that the modules
# that use them load them through the package.
from .forkweaveface import _ICoreForkRoster, _IForkEnvoy, _IXProcConn  # noqa: F401
