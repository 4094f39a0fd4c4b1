"""Text look-ups of the text database, as every log line makes them.

Prints microseconds per look-up: the first look-up of each text, and look-ups of texts
looked up before; asserts nothing about speed.
"""

import time

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwtdb.corewordingvault import _CoreWordingVault, _ECoreWordingKey

ROUNDS = 50


def per_call_us(keys, rounds):
    start = time.perf_counter()
    for _ in range(rounds):
        for k in keys:
            _CoreWordingVault.GetText(k)
    return (time.perf_counter() - start) / (rounds * len(keys)) * 1e6


def main():
    keys = list(_ECoreWordingKey)
    _CoreWordingVault.GetText(keys[0])  # creates the store
    first = per_call_us(keys[1:], 1)
    again = per_call_us(keys, ROUNDS)
    print(f"{len(keys)} texts: first look-up {first:.2f} us, again {again:.2f} us per look-up")


if __name__ == "__main__":
    main()
