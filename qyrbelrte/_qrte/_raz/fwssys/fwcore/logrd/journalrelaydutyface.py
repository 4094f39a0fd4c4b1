"""Stand-in of the log redirection service's interface, which lies outside the runtime.

The redirection agent calls only these two operations of the service it is handed. Both
must have written or copied what they need of the records by the time they return: the
agent cleans the records up right afterwards.
"""


class _ILogRDService:
    __slots__ = ()

    def _AddLR(self, logRec_):
        """Takes one printed record (a `_JournalLine`)."""
        raise NotImplementedError

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        """Takes the records held during the start-up, oldest first, and the highlighting
        switch in effect."""
        raise NotImplementedError
