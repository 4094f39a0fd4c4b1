"""Shared data of the text database tests: source texts, identifiers, paths."""

import re
from pathlib import Path

import qyrbelrte

SRC_FWTDB = Path(__file__).resolve().parents[2] / "qyrbelrte" / "_qrte" / "_raz" / "fwtdb"
PKG_DIR = Path(qyrbelrte.__file__).resolve().parent.parent  # build/pkg
KEY_FILE = PKG_DIR / "qyrbelrte" / "_qrte" / "_raz" / "fwtdb" / "corewordings.key"

PRELUDE = """\
import qyrbelrte
from _raz.fwtdb import corewordingvault as cv, corewordingstore as cs
V = cv._CoreWordingVault
K = cv._ECoreWordingKey
DB = cv._FwTextDB
S = cv._ETextDBCreateStatus
"""


def source_texts():
    """{identifier name: text} of the text source file, with its escapes resolved."""
    out = {}
    for line in (SRC_FWTDB / "corewordings.txt").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, sep, text = line.partition(" = ")
        if not sep:
            name, text = line[:-2], ""
        out[name.strip()] = re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "\\": "\\"}[m.group(1)], text)
    return out


def identifier_names():
    return re.findall(r"^QYR_TK\((\w+)\)", (SRC_FWTDB / "corewordingkey.def").read_text(), re.M)


