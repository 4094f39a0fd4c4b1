# The message package: the message enumerations first, then the message interfaces, which
# take the enumerations from here.
from . import letterterms as _letterterms

for _name in dir(_letterterms):
    if _name.startswith("_EMessage"):
        globals()[_name] = getattr(_letterterms, _name)
del _name

from .coreletterface import _ICoreLetter, _ICoreLetterHeader  # noqa: E402,F401
