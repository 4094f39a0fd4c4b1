"""The message package. It hands out the message definitions of `letterterms` and the
abstract message and header interfaces of `coreletterface` by name; each is imported at
its first use, so importing one module of the package imports no other."""

from qyrbelrte import _LazyExports

_EXPORTS = {
    **dict.fromkeys(("_EMessageType", "_EMessageChannel", "_EMessageCluster", "_EMessageLabel", "_EMessagePeer",
                     "_SubsysMsgUtil", "_MessageCluster"), "letterterms"),
    **dict.fromkeys(("_ICoreLetter", "_ICoreLetterHeader"), "coreletterface"),
}

__all__ = list(_EXPORTS)

__getattr__, __dir__ = _LazyExports(__name__, _EXPORTS)
