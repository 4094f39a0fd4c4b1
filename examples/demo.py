"""Demo application: imports the runtime and shows what it offers so far."""

import qyrbelrte  # noqa: F401  (installs the short import roots)


def main():
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
    from _raz.fwtdb.corewordingkey import _ECoreWordingKey

    try:
        from _raz.fwssys.fwcore.types.sharedkinds import _FwVersion, _SystemInfo
    except ImportError:
        _FwVersion = _SystemInfo = None

    print("qyrbelrte runtime")
    if _FwVersion is not None:
        print("  runtime version :", _FwVersion._GetRteVersionInfo())
        print("  python version  :", _SystemInfo._GetPythonVer())
        print("  platform        :", _SystemInfo._GetPlatform())
        print("  cpu cores       :", _SystemInfo._GetCpuCoresCount())
    print("  error codes     :", len(_EFwErrorCode))
    print("  text identifiers:", len(_ECoreWordingKey))


if __name__ == "__main__":
    main()
