"""Stand-in of the log redirection service's interface, which lies outside the runtime.

The redirection agent calls only these operations of the service it is handed; the
lifecycle manager switches the service into post-mortem mode when it joins the framework.
`_AddLR` and `_FlushBacklog` must have written or copied what they need of the records by
the time they return: the agent cleans the records up right afterwards.
"""


class _ILogRDService:
    __slots__ = ()

    def _IsPMEnabled(self):
        """Whether post-mortem mode is on (every record is written at once)."""
        raise NotImplementedError

    def _EnablePM(self):
        """Switches post-mortem mode on for good, writing out what the sinks hold."""
        raise NotImplementedError

    def _AddLR(self, logRec_):
        """Takes one printed record (a `_JournalLine`)."""
        raise NotImplementedError

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        """Takes the records held during the start-up, oldest first, and the highlighting
        switch in effect."""
        raise NotImplementedError
