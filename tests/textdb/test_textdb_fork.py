"""Text look-ups in a forked child while other threads of the parent look up texts."""

import pytest

from forkrun import run_fork_script

pytestmark = pytest.mark.timeout(300)


def test_text_look_ups_in_children_forked_while_threads_look_up_texts():
    # C++ callers look up texts without the GIL, so the database's lock may be held by one
    # of them at any fork.
    proc = run_fork_script("""
        from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey
        key = next(iter(_ECoreWordingKey))
        expected = _CoreWordingVault.GetText(key)
        stop = False

        def look_up():
            while not stop:
                probe.LookUpTextsNoGil(200)

        busy = [spawn(look_up) for _ in range(4)]

        def child():
            for _ in range(3):
                assert _CoreWordingVault.GetText(key) == expected

        results = [reap(fork(child)) for _ in range(30)]
        stop = True
        for t in busy:
            t.join(20)
        sys.exit(0 if results == [0] * 30 else f"children: {results}")
    """)
    assert proc.returncode == 0, proc.stderr[-3000:]
