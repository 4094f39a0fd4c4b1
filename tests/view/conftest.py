"""The live view's runs: the framework started through the API gate in fresh interpreters,
behind the end-to-end suite's start probe."""

from e2e.conftest import framework  # noqa: F401  (skips these runs while a start cannot work)
