"""Look-ups from several threads at once."""

import threading

import pytest

from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V

from tdb_support import source_texts


@pytest.mark.timeout(120)
def test_concurrent_look_ups_answer_every_text():
    texts = source_texts()
    expected = [texts[m.name] for m in K]
    barrier = threading.Barrier(8)
    errors = []

    def work(seed):
        barrier.wait(timeout=30)
        members = list(K)[seed:] + list(K)[:seed]
        for _ in range(3):
            for m in members:
                if V.GetText(m) != expected[m.value]:
                    errors.append(m.name)

    threads = [threading.Thread(target=work, args=(i * 97,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    assert errors == []


@pytest.mark.timeout(120)
def test_first_look_ups_race_and_destruction_under_load(run_py):
    out = run_py("""
        import threading
        names = {m: m.name for m in K}
        want = {K.ePreDefinedMethod_CleanUp: "_CleanUp", K.eEUTaskApiID_RunXTask: "RunXTask",
                K.eMisc_Shared_Builtin_FuncName_Call: "__call__"}
        barrier = threading.Barrier(9)
        bad, fallbacks, stop = [], [0], threading.Event()

        def reader(first):
            barrier.wait(timeout=30)
            if first:  # all readers hit the idle store together
                bad.extend(k for k, v in want.items() if V.GetText(k) != v)
                return
            while not stop.is_set():
                for k, v in want.items():
                    got = V.GetText(k)
                    if got == names[k]:
                        fallbacks[0] += 1
                    elif got != v:
                        bad.append((k, got))

        first = [threading.Thread(target=reader, args=(True,)) for _ in range(9)]
        for t in first: t.start()
        for t in first: t.join(timeout=60)
        print(V.GetCreateStatus().name, bad)

        barrier.reset()
        readers = [threading.Thread(target=reader, args=(False,)) for _ in range(8)]
        for t in readers: t.start()
        barrier.wait(timeout=30)
        for _ in range(300):
            V._DestroyDB()
            V._CreateDB(True, True)
        stop.set()
        for t in readers: t.join(timeout=60)
        print(V.GetCreateStatus().name, bad, any(t.is_alive() for t in readers + first))
    """)
    assert out == "eTDBCreated []\neTDBCreated [] False\n"
