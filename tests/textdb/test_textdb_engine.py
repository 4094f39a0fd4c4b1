"""The engine: creation at the first look-up, time stamps, fallbacks, destruction."""

FAILED_CREATION = ("[FwTDB] Unexpected fatal error while trying to create text DB.\n\n"
                   "[FwTDB] Failed to create text DB.\n\n")


def test_first_look_up_creates_the_store_after_its_time_stamp(run_py):
    out = run_py("""
        print(V._GetDBTimestamps(), V.IsTextAvailable(K.eMisc_Main), V.GetCreateStatus().name)
        print(V.GetText(K.ePreDefinedMethod_CleanUp), V.GetCreateStatus().name)
        first, created = V._GetDBTimestamps()
        print(type(first).__name__, type(created).__name__, first <= created, V.IsTextAvailable(K.eMisc_Main))
        print(V._CreateDB(False), V._GetDBTimestamps() == (first, created))
        V.GetText(K.eMisc_Main)
        print(V._GetDBTimestamps()[0] == first)
    """)
    assert out.splitlines() == [
        "(None, None) False eTDBIdle",
        "_CleanUp eTDBCreated",
        "int int True True",
        "True True",
        "True",
    ]


def test_start_up_creation_before_any_look_up(run_py):
    out = run_py("""
        print(V._CreateDB(True), V._GetDBTimestamps()[0], type(V._GetDBTimestamps()[1]).__name__)
        print(V.GetText(K.eEUTaskApiID_RunXTask))
    """)
    assert out == "True None int\nRunXTask\n"


def test_failed_creation_is_final_and_answers_the_identifier_name(run_py):
    out = run_py("""
        t = cs._LoadWordingTable(); del t[K.eInvalidText]; cs._SetWordingTableOverride(t)
        print(V.GetText(K.ePreDefinedMethod_CleanUp))
        print(V.GetText(K.ePreDefinedMethod_ToString), V.GetCreateStatus().name)
        cs._SetWordingTableOverride(None)
        print(V._CreateDB(), V._CreateDB(True, True), V.GetText(K.ePreDefinedMethod_CleanUp))
        print(V.GetText(7))
    """)
    assert out == (FAILED_CREATION + "ePreDefinedMethod_CleanUp\n"
                   "ePreDefinedMethod_ToString eTDBFailed\n"
                   "False False ePreDefinedMethod_CleanUp\n"
                   "eInvalidText\n")


def test_destroyed_store_answers_fallbacks_until_recreated(run_py):
    out = run_py("""
        print(V.GetText(K.ePreDefinedMethod_IsEqual))
        V._DestroyDB()
        print(V.GetCreateStatus().name, V.IsTextAvailable(K.eMisc_Main), V.GetText(K.ePreDefinedMethod_IsEqual))
        print(V._CreateDB(), V.GetText(K.ePreDefinedMethod_IsEqual))
        print(V._CreateDB(bReCreate_=True), V.GetText(K.ePreDefinedMethod_IsEqual))
        V._DestroyDB(); V._DestroyDB()
        print(V.GetCreateStatus().name)
    """)
    assert out == ("_IsEqual\n"
                   "eTDBDestroyed False ePreDefinedMethod_IsEqual\n"
                   "False ePreDefinedMethod_IsEqual\n"
                   "True _IsEqual\n"
                   "eTDBDestroyed\n")


def test_a_recreated_store_answers_its_own_texts_not_those_deciphered_before(run_py):
    # The second store holds another identifier's stored text there: it fails authentication
    # at every look-up instead of answering the text the first store deciphered.
    out = run_py("""
        print(V.GetText(K.ePreDefinedMethod_IsEqual), V.GetText(K.ePreDefinedMethod_IsEqual))
        t = cs._LoadWordingTable(); t[K.ePreDefinedMethod_IsEqual] = t[K.ePreDefinedMethod_CleanUp]
        cs._SetWordingTableOverride(t)
        V._DestroyDB()
        print(V._CreateDB(bReCreate_=True), V.GetText(K.ePreDefinedMethod_CleanUp))
        print(V.GetText(K.ePreDefinedMethod_IsEqual))
        print(V.GetText(K.ePreDefinedMethod_IsEqual))
    """)
    failed = "[FwTDB] Failed to decipher text for passed in id: PreDefinedMethod_IsEqual (authentication failed)\n\n"
    assert out == ("_IsEqual _IsEqual\n"
                   "True _CleanUp\n" + (failed + "ePreDefinedMethod_IsEqual\n") * 2)


def test_a_gap_in_the_table_shifts_no_other_text(run_py):
    out = run_py("""
        t = cs._LoadWordingTable()
        del t[K.eEUTaskApiID_SetUpXTask]
        t[K.eEUTaskApiID_TearDownXTask] = None
        cs._SetWordingTableOverride(t)
        print([V.GetText(K(148 + k)) for k in range(5)])
        print(V.IsTextAvailable(K.eEUTaskApiID_SetUpXTask), V.IsTextAvailable(K.eEUTaskApiID_TearDownXTask))
    """)
    assert out == ("[FwTDB] Missing text for passed in id: EUTaskApiID_SetUpXTask\n\n"
                   "[FwTDB] Missing text for passed in id: EUTaskApiID_TearDownXTask\n\n"
                   "['RunXTask', 'eEUTaskApiID_SetUpXTask', 'eEUTaskApiID_TearDownXTask', "
                   "'ProcessInternalMessage', 'ProcessExternalMessage']\n"
                   "False True\n")


def test_an_object_that_is_no_identifier_gets_the_invalid_text(run_py):
    out = run_py("""
        print(V.GetText(5))
        print(V.GetText(K.eInvalidText.name))
        print(V.IsTextAvailable(0), V.IsTextAvailable(K.eInvalidText))
    """)
    invalid = "<invalid text identifier>"
    assert out == (f"[FwTDB] Invalid fw text id object: int\n\n{invalid}\n"
                   f"[FwTDB] Invalid fw text id object: str\n\n{invalid}\n"
                   "False True\n")


def test_vault_object_carries_no_data():
    from _raz.fwtdb.corewordingvault import _CoreWordingVault
    v = _CoreWordingVault()
    try:
        v.anything = 1
    except AttributeError:
        pass
    else:
        raise AssertionError("the vault took an attribute")
