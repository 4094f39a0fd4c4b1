from gatelinkkit import empty_ap  # noqa: F401
