"""Stored texts: enciphered at build time, deciphered at each look-up, authenticated per identifier."""

import os
import secrets

import pytest

from _raz.fwtdb.corewordingkey import _ECoreWordingKey as K
from _raz.fwtdb.corewordingstore import _LoadWordingTable
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V

from tdb_support import KEY_FILE, PKG_DIR, source_texts

UNDECIPHERABLE = "[FwTDB] Failed to decipher text for passed in id: {} ({})\n\n"


def test_every_text_round_trips_through_the_enciphered_table():
    texts = source_texts()
    table = _LoadWordingTable()
    assert list(table) == list(K)
    for member in K:
        plain, stored = texts[member.name], table[member]
        assert isinstance(stored, str)
        assert len(stored) == 2 * (len(plain.encode()) + 16)
        # A text of a few bytes may turn up in random hex by chance; longer ones may not.
        if len(plain.encode()) >= 4:
            assert plain.encode().hex() not in stored
        assert V._HexDecode(member, stored) == plain
        assert V.GetText(member) == plain, member.name


def test_loader_hands_out_a_fresh_table_each_time():
    t = _LoadWordingTable()
    t.clear()
    assert len(_LoadWordingTable()) == 792


def test_names_the_runtime_looks_up_are_exact():
    exact = {
        K.ePreDefinedMethod_CleanedUp: "_bCleanedUp", K.ePreDefinedMethod_CleanUp: "_CleanUp",
        K.ePreDefinedMethod_ToString: "_ToString", K.ePreDefinedMethod_IsEqual: "_IsEqual",
        K.ePreDefinedMethod_CleanUpByOwnerRequest: "_CleanUpByOwnerRequest",
        K.ePreDefinedMethod_XRNumber: "xrNumber", K.ePreDefinedMethod_JobEmblem: "jobEmblem",
        K.ePreDefinedMethod_TaskError: "taskError", K.eMisc_Shared_Builtin_FuncName_Call: "__call__",
        K.eEUTaskApiID_RunXTask: "RunXTask", K.eEUTaskApiID_SetUpXTask: "SetUpXTask",
        K.eEUTaskApiID_TearDownXTask: "TearDownXTask",
        K.eEUTaskApiID_ProcessInternalMessage: "ProcessInternalMessage",
        K.eEUTaskApiID_ProcessExternalMessage: "ProcessExternalMessage",
        K.eMisc_PyParserArgAction_Store: "store", K.eMisc_PyParserArgAction_StoreTrue: "store_true",
        K.eMisc_PyParserArgAction_StoreFalse: "store_false",
    }
    assert {k: V.GetText(k) for k in exact} == exact


def test_swapped_or_tampered_texts_fail_authentication():
    table = _LoadWordingTable()
    a, b = K.eMisc_Main, K.eMisc_Name
    with pytest.raises(ValueError, match="authentication failed"):
        V._HexDecode(a, table[b])
    stored = table[a]
    flipped = stored[:-1] + ("0" if stored[-1] != "0" else "1")
    with pytest.raises(ValueError, match="authentication failed"):
        V._HexDecode(a, flipped)
    cut = stored[:-2]
    with pytest.raises(ValueError, match="authentication failed"):
        V._HexDecode(a, cut)


@pytest.mark.parametrize("form, ok", [
    (lambda h: h.upper(), True),
    (lambda h: " ".join(h[i:i + 2] for i in range(0, len(h), 2)) + "\n", True),
    (lambda h: "\t" + h[:4] + "\r\n" + h[4:], True),
    (lambda h: h[:1] + " " + h[1:], False),      # white space inside a pair
    (lambda h: h[:-1], False),                   # a digit without its partner
    (lambda h: h[:-2] + "zz", False),            # not hexadecimal
    (lambda h: h[:30], False),                   # shorter than the tag
])
def test_hex_forms(form, ok):
    stored = _LoadWordingTable()[K.ePreDefinedMethod_ToString]
    if ok:
        assert V._HexDecode(K.ePreDefinedMethod_ToString, form(stored)) == "_ToString"
    else:
        with pytest.raises(ValueError):
            V._HexDecode(K.ePreDefinedMethod_ToString, form(stored))


def test_hex_decode_argument_kinds():
    assert V._HexDecode(K.eMisc_Main, None) is None
    assert V._HexDecode(K.eMisc_Main, b"00") is None
    with pytest.raises(TypeError):
        V._HexDecode(1, _LoadWordingTable()[K.eMisc_Main])


def test_look_up_of_a_swapped_tampered_or_malformed_text_reports_and_falls_back(run_py):
    out = run_py("""
        t = cs._LoadWordingTable()
        t[K.eEUTaskApiID_RunXTask], t[K.eEUTaskApiID_SetUpXTask] = t[K.eEUTaskApiID_SetUpXTask], t[K.eEUTaskApiID_RunXTask]
        h = t[K.eEUTaskApiID_TearDownXTask]
        t[K.eEUTaskApiID_TearDownXTask] = h[:10] + ("0" if h[10] != "0" else "1") + h[11:]
        t[K.eEUTaskApiID_ProcessInternalMessage] = "not hex"
        cs._SetWordingTableOverride(t)
        print([V.GetText(K(148 + k)) for k in range(5)])
    """)
    assert out == (UNDECIPHERABLE.format("EUTaskApiID_RunXTask", "authentication failed")
                   + UNDECIPHERABLE.format("EUTaskApiID_SetUpXTask", "authentication failed")
                   + UNDECIPHERABLE.format("EUTaskApiID_TearDownXTask", "authentication failed")
                   + UNDECIPHERABLE.format("EUTaskApiID_ProcessInternalMessage", "malformed hexadecimal text")
                   + "['eEUTaskApiID_RunXTask', 'eEUTaskApiID_SetUpXTask', 'eEUTaskApiID_TearDownXTask', "
                   "'eEUTaskApiID_ProcessInternalMessage', 'ProcessExternalMessage']\n")


def test_key_file_is_owner_only_and_not_compiled_in():
    st = KEY_FILE.stat()
    assert st.st_mode & 0o777 == 0o600
    assert st.st_uid == os.getuid()
    settings = dict(line.split(" = ") for line in KEY_FILE.read_text().splitlines() if not line.startswith("#"))
    assert set(settings) == {"key", "nonce_prefix", "nonce_base"}
    key = bytes.fromhex(settings["key"])
    assert len(key) == 32
    for lib in PKG_DIR.rglob("*.so"):
        data = lib.read_bytes()
        assert key not in data and settings["key"].encode() not in data, lib


def _key_file_of(pkg):
    return pkg / "qyrbelrte" / "_qrte" / "_raz" / "fwtdb" / "corewordings.key"


def test_missing_key_material_reports_and_falls_back(run_py, pkg_copy):
    key = _key_file_of(pkg_copy)
    key.unlink()
    out = run_py("print(V.GetText(K.ePreDefinedMethod_CleanUp), V.GetCreateStatus().name)", pkg=pkg_copy)
    cause = f"no key material: {key}: No such file or directory"
    assert out == UNDECIPHERABLE.format("PreDefinedMethod_CleanUp", cause) + "ePreDefinedMethod_CleanUp eTDBCreated\n"


def test_another_key_fails_authentication(run_py, pkg_copy):
    key = _key_file_of(pkg_copy)
    lines = key.read_text().splitlines()
    key.write_text("\n".join(f"key = {secrets.token_hex(32)}" if l.startswith("key") else l for l in lines))
    out = run_py("print(V.GetText(K.ePreDefinedMethod_CleanUp))", pkg=pkg_copy)
    assert out == UNDECIPHERABLE.format("PreDefinedMethod_CleanUp", "authentication failed") + \
        "ePreDefinedMethod_CleanUp\n"


def test_malformed_key_file(run_py, pkg_copy):
    key = _key_file_of(pkg_copy)
    key.write_text("key = 00\nnonce_prefix = 00\nnonce_base = 1\n")
    out = run_py("print(V.GetText(K.eMisc_Main))", pkg=pkg_copy)
    assert out == UNDECIPHERABLE.format("Misc_Main", f"no key material: {key}: bad key") + "eMisc_Main\n"


@pytest.mark.parametrize("keyBytes", [16, 24, 32])
def test_texts_under_each_key_length_decipher_and_authenticate(run_py, pkg_copy, keyBytes):
    # A text enciphered elsewhere (the host's AES-GCM of python3-cryptography) under a key of
    # each length the key file may hold: deciphered to the same text, refused when changed.
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    key = _key_file_of(pkg_copy)
    settings = dict(line.split(" = ") for line in key.read_text().splitlines() if not line.startswith("#"))
    secret = secrets.token_bytes(keyBytes)
    key.write_text(f"key = {secret.hex()}\nnonce_prefix = {settings['nonce_prefix']}\n"
                   f"nonce_base = {settings['nonce_base']}\n")
    member = K.eMisc_Main
    counter = int(settings["nonce_base"]) + member.value
    nonce = bytes.fromhex(settings["nonce_prefix"]) + counter.to_bytes(4, "big")
    plain = "Grüße aus der Kiste, {} und {}"
    stored = AESGCM(secret).encrypt(nonce, plain.encode(), None).hex()
    flipped = stored[:2] + ("0" if stored[2] != "0" else "1") + stored[3:]
    out = run_py(f"""
        print(V._HexDecode(K.{member.name}, {stored!r}))
        try:
            V._HexDecode(K.{member.name}, {flipped!r})
        except ValueError as xcp:
            print(xcp)
        """, pkg=pkg_copy)
    assert out.splitlines()[0] == plain
    assert "authentication failed" in out.splitlines()[1]


def test_the_cipher_library_is_loaded_with_the_first_text_not_with_the_import(run_py):
    # The import (the gate included) deciphers no text, so it maps no cipher library; the
    # first look-up loads it and deciphers as before.
    out = run_py("""
        from qyrbelrte._qrteg._rfwg import gatecore
        def mapped():
            return any("libcrypto" in line for line in open("/proc/self/maps"))
        before = mapped()
        print(before, V.GetText(K.ePreDefinedMethod_CleanUp), mapped())
    """)
    assert out == "False _CleanUp True\n"
