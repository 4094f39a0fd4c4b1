"""Creation status of the text store: every transition with its diagnostics on stdout."""

import pytest

SINGLETON = "[FwTDB] Violation against singleton of text DB.\n\n"
NO_RETRY = "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n\n"
NO_RECREATE = "[FwTDB] Violation against no-recreation after destroy text DB.\n\n"
UNEXPECTED = "[FwTDB] Unexpected fatal error while trying to create text DB.\n\n"
FAILED = "[FwTDB] Failed to create text DB.\n\n"

# Set-ups that lead to each status (their output is not checked here).
TO_CREATED = "db = DB._CreateDB()\n"
NO_TEXT_AT_0 = "t = cs._LoadWordingTable(); del t[K.eInvalidText]; cs._SetWordingTableOverride(t)\n"
TO_FAILED = NO_TEXT_AT_0 + "DB._CreateDB()\n"
TO_DESTROYED = TO_CREATED + "DB._DestroyDB()\n"

ROWS = [
    # (id, set-up, event, expected stdout of the event, status after)
    ("load", "", "", "", "eTDBIdle"),
    ("idle-create", "", "db = DB(); print(db._dbSize, DB._CreateDB() is db)",
     SINGLETON + "792 True\n", "eTDBCreated"),
    ("idle-create-via-CreateDB", "", "print(DB._CreateDB()._dbSize)", "792\n", "eTDBCreated"),
    ("idle-recreate-flag-has-no-effect", "", "print(DB._CreateDB(bReCreate_=True)._dbSize)", "792\n",
     "eTDBCreated"),
    ("idle-no-text-at-0", NO_TEXT_AT_0, "print(DB._CreateDB())", UNEXPECTED + FAILED + "None\n", "eTDBFailed"),
    ("idle-no-text-at-0-ctor", NO_TEXT_AT_0, "print(DB()._dbSize)", UNEXPECTED + "0\n", "eTDBFailed"),
    ("created-create", TO_CREATED, "print(DB._CreateDB() is db)", SINGLETON + "True\n", "eTDBCreated"),
    ("created-ctor", TO_CREATED, "print(DB(bReCreate_=True)._dbSize)", SINGLETON + "0\n", "eTDBCreated"),
    ("created-destroy", TO_CREATED, "DB._DestroyDB(); print(db._dbSize)", "0\n", "eTDBDestroyed"),
    ("created-store-destroy", TO_CREATED, "db._Destroy()", "", "eTDBDestroyed"),
    ("created-store-destroy-on-failure", TO_CREATED, "db._Destroy(onFailure_=True); print(DB._CreateDB())",
     SINGLETON + "None\n", "eTDBCreated"),
    ("failed-create", TO_FAILED, "print(DB._CreateDB())", NO_RETRY + FAILED + "None\n", "eTDBFailed"),
    ("failed-create-recreate", TO_FAILED, "print(DB._CreateDB(True, True))", NO_RETRY + FAILED + "None\n",
     "eTDBFailed"),
    ("failed-destroy", TO_FAILED, "DB._DestroyDB()", "", "eTDBFailed"),
    ("idle-destroy", "", "DB._DestroyDB()", "", "eTDBIdle"),
    ("destroyed-destroy", TO_DESTROYED, "DB._DestroyDB(); db._Destroy()", "", "eTDBDestroyed"),
    ("destroyed-create", TO_DESTROYED, "print(DB._CreateDB())", NO_RECREATE + FAILED + "None\n",
     "eTDBDestroyed"),
    ("destroyed-recreate", TO_DESTROYED,
     "cs._SetWordingTableOverride(None); n = DB._CreateDB(bReCreate_=True); print(n is not db, n._dbSize)",
     "True 792\n", "eTDBCreated"),
    ("destroyed-recreate-no-text-at-0", TO_DESTROYED + NO_TEXT_AT_0, "print(DB._CreateDB(False, True))",
     UNEXPECTED + FAILED + "None\n", "eTDBFailed"),
]


@pytest.mark.parametrize("setup, event, out, after", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_transition(run_py, setup, event, out, after):
    got = run_py(setup + "print('--')\n" + event + "\nprint(DB._GetCreateStatus().name)\n")
    assert got.split("--\n", 1)[1] == out + after + "\n"


def test_status_accessors_and_kind(run_py):
    out = run_py("""
        st = V.GetCreateStatus()
        print(st is S.eTDBIdle, st.isTDBIdle, st.isTDBCreated, st.isTDBFailed, st.isTDBDestroyed)
        print([(m.name, m.value) for m in S])
        print([[getattr(m, a) for a in ("isTDBIdle", "isTDBCreated", "isTDBFailed", "isTDBDestroyed")] for m in S])
        print(S.eTDBIdle == 0, isinstance(S.eTDBIdle, int), hasattr(S.eTDBIdle, "compactName"))
    """)
    assert out.splitlines() == [
        "True True False False False",
        "[('eTDBIdle', 0), ('eTDBCreated', 1), ('eTDBFailed', 2), ('eTDBDestroyed', 3)]",
        "[[True, False, False, False], [False, True, False, False], [False, False, True, False], "
        "[False, False, False, True]]",
        "False False False",
    ]


def test_tdb_print_adds_one_line_feed(capsys):
    from _raz.fwtdb.corewordingvault import _TDBPrint
    _TDBPrint("[FwTDB] Failed to create text DB.\n")
    _TDBPrint("plain")
    assert capsys.readouterr().out == "[FwTDB] Failed to create text DB.\n\nplain\n"


@pytest.mark.parametrize("destroy", ["DB._DestroyDB()", "db._Destroy()", "db._Destroy(onFailure_=True)",
                                     "V._DestroyDB()"])
def test_text_list_is_the_stores_own_sequence(run_py, destroy):
    """The list that `_fwTextList` hands out is the store's: a holder sees it emptied by destruction."""
    out = run_py(f"""
        V._CreateDB()
        db = DB._CreateDB()
        lst = db._fwTextList
        print(lst is db._fwTextList, type(lst).__name__, len(lst) > 0, lst[K.eMisc_Name.value] is not None,
              db._FwTextDB__isInvalid)
        {destroy}
        print(lst, db._fwTextList, db._dbSize, db._FwTextDB__isInvalid)
    """)
    assert out == "[FwTDB] Violation against singleton of text DB.\n\nTrue list True True False\n[] None 0 True\n"


def test_store_queries(run_py):
    """Availability and look-ups of the store, with a table that lacks one text and holds none for another."""
    out = run_py("""
        t = cs._LoadWordingTable()
        del t[K.eMisc_Name]
        t[K.eMisc_Task] = None
        cs._SetWordingTableOverride(t)
        db = DB._CreateDB(bRelMode_=False)
        print(db._dbSize, len(db._fwTextList), db._fwTextList[K.eMisc_Name.value])
        print(db._IsFwTextAvailable(K.eMisc_Name), db._IsFwTextAvailable(K.eMisc_Task),
              db._IsFwTextAvailable(K.eMisc_User), db._IsFwTextAvailable(3), db._IsFwTextAvailable(None))
        print(db._GetFwText(K.eMisc_Task))
        print(db._GetFwText(K.eMisc_Name))
        print(db._GetFwText(K.eMisc_User) == t[K.eMisc_User])
        print(db._GetFwText(3))
        print(db._GetFwText("eMisc_Main"))
        db._Destroy()
        print(db._dbSize, db._fwTextList, db._IsFwTextAvailable(K.eMisc_User), db._GetFwText(K.eMisc_User),
              db._GetFwText(3))
    """)
    assert out == (
        "791 792 None\n"
        "False True True False False\n"
        "None\n"
        "[FwTDB] Missing text for passed in id: Misc_Name\n\nNone\n"
        "True\n"
        "[FwTDB] Invalid fw text id object: int\n\nNone\n"
        "[FwTDB] Invalid fw text id object: str\n\nNone\n"
        "0 None False None None\n"
    )


def test_release_mode_store_answers_invalid_text_for_other_objects(run_py):
    out = run_py("""
        db = DB._CreateDB(bRelMode_=True)
        print(db._GetFwText(3.5) == cs._LoadWordingTable()[K.eInvalidText])
    """)
    assert out == "[FwTDB] Invalid fw text id object: float\n\nTrue\n"
